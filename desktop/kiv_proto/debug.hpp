#pragma once
// Debug rendering of every generated message, in the program's debug style:
//
//   LocalMessage { type: Some(Command(Command { id: Some(1), no_response: None,
//                  command: Some(Quit(QuitCommand)) })) }
//
// The message's short name, then each field by name in field-number order: a plain field as its
// value, a field with presence (optional or message-typed) as Some(..) or None, a list as [..],
// a map as {..} (sorted by key), a oneof as Some(Kind(value)) with the member's name in upper
// camel case, an enumeration value by its short name (the value name without the enumeration's
// prefix, in upper camel case) or as the bare number when the enumeration does not declare it,
// bytes as a list of numbers. Credentials are never shown: a handshake's secret is left out, and
// the values of environment variables are replaced by a marker.
//
// Including this header makes every generated message renderable with base::debug_string,
// base::dbg and log fields.

#include <string>
#include <string_view>
#include <type_traits>

#include "base/debug.hpp"

namespace google::protobuf {
class Message;
}

namespace kiv_proto {

void render_message(base::DebugFormatter& f, const google::protobuf::Message& message);

// The debug text of a message (compact form).
std::string message_debug_string(const google::protobuf::Message& message);
// The debug text of one of its oneofs, as a field shows it: "None" or "Some(Kind(value))".
std::string oneof_debug_string(const google::protobuf::Message& message, std::string_view oneof);

// "open_ui_element" -> "OpenUiElement".
std::string upper_camel(std::string_view snake);
// ("UiElement", "UI_ELEMENT_MENU_BAR") -> "MenuBar"; ("Type", "TYPE_DUMP_STATE_KIVTERM") ->
// "DumpStateKivterm".
std::string enum_short_name(std::string_view enum_name, std::string_view value_name);

template <class M>
concept GeneratedMessage = std::is_convertible_v<const M*, const google::protobuf::Message*>;

}  // namespace kiv_proto

// Found by argument-dependent lookup for the message types of each package.
#define KIV_PROTO_DEBUG_HOOK(ns)                                        \
  namespace ns {                                                        \
  template <::kiv_proto::GeneratedMessage M>                            \
  void fmt_debug(::base::DebugFormatter& f, const M& message) {         \
    ::kiv_proto::render_message(f, message);                            \
  }                                                                     \
  }

KIV_PROTO_DEBUG_HOOK(kiv_common)
KIV_PROTO_DEBUG_HOOK(kiv)
KIV_PROTO_DEBUG_HOOK(kivterm)
KIV_PROTO_DEBUG_HOOK(local)
KIV_PROTO_DEBUG_HOOK(remote)
KIV_PROTO_DEBUG_HOOK(mux)
KIV_PROTO_DEBUG_HOOK(stress)

#undef KIV_PROTO_DEBUG_HOOK
