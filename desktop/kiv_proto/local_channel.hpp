#pragma once
// The reply rules of the desktop socket: every Command is answered by one CommandResponse that
// copies the command's id (absent when the command has none) and sets exactly one response
// member; the reply is written unless the command has `no_response` present and true. Errors
// from the desktop process carry only a message, successes carry nothing.

#include <optional>
#include <string>
#include <string_view>

#include "kiv_proto/local.pb.h"

namespace kiv_proto::local_channel {

// The reply to a command whose kind field is not set (also one that only carried a reserved or
// undeclared number).
inline constexpr std::string_view COMMAND_NONE = "Local ipc command was None";
// The reply to a kind the desktop process does not handle, logged as UNHANDLED_COMMAND_LOG.
inline constexpr std::string_view UNKNOWN_COMMAND = "Unknown command";
inline constexpr std::string_view UNHANDLED_COMMAND_LOG = "Unhandled command";

// Whether the client gets a reply: false only for `no_response` present and true.
bool wants_reply(const ::local::Command& command);

// A reply with the command's id and no member yet.
::local::CommandResponse reply_to(const ::local::Command& command);
// `success` without a message.
::local::CommandResponse success(const ::local::Command& command);
// `error` with the message and no exit code.
::local::CommandResponse error(const ::local::Command& command, std::string message);

// The upper-camel name of a command kind ("OpenUiElement"), or "None".
std::string command_kind_name(const ::local::Command& command);
// The upper-camel name of a hook kind ("FocusedWindowData"), or "None".
std::string hook_kind_name(const ::local::Hook& hook);

}  // namespace kiv_proto::local_channel
