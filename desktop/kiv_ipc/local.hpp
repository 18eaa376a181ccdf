#pragma once
// The client side of the desktop socket: one command to the running desktop process.
//
//   co_await local::open_ui_element(UiElement::UI_ELEMENT_SETTINGS, "settings/general");
//
// `send_command` works on any connection that can send; it never reads a reply, whatever
// `expects_response` says (the flag only tells the server whether to send one).

#include <expected>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "kiv_ipc/error.hpp"
#include "kiv_ipc/send_message.hpp"
#include "kiv_proto/local.pb.h"

namespace kiv_ipc::local {

// The frame-ready message for a command: a LocalMessage whose `command` is `command` with `id`
// absent and `no_response` set to the negation of `expects_response`.
::local::LocalMessage command_message(::local::Command command, bool expects_response);

// Sends one command (a `Command` whose kind is set; its `id` and `no_response` are replaced).
template <send_message::SendMessage S>
base::awaitable<std::expected<void, Error>> send_command(S& connection, ::local::Command command,
                                                         bool expects_response) {
  auto message = command_message(std::move(command), expects_response);
  auto sent = co_await send_message::send_message(connection, message);
  if (!sent) co_return std::unexpected(Error(std::move(sent).error()));
  co_return std::expected<void, Error>{};
}

// Connects to the desktop socket (3-second limit) and sends the command with `no_response` true.
base::awaitable<std::expected<void, Error>> send_command_to_socket(::local::Command command);

// Asks the running desktop process to open a user-interface element, on `route` when given.
base::awaitable<std::expected<void, Error>> open_ui_element(::local::UiElement element,
                                                            std::optional<std::string> route);

}  // namespace kiv_ipc::local
