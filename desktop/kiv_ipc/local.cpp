/*
 * Sends one command to the desktop process and returns without reading an answer. open_ui_element
 * fills in a command, send_command_to_socket finds the socket, connects and sends, and
 * command_message gives the command its final form. Failures at any of these steps come back as
 * Error, and the connection lasts only for the one call.
 */
#include "kiv_ipc/local.hpp"

#include <chrono>

#include "kiv_ipc/buffered_reader.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_ipc::local {

namespace {
constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(3);
}  // namespace

::local::LocalMessage command_message(::local::Command command, bool expects_response) {
  ::local::LocalMessage message;
  auto* out = message.mutable_command();
  *out = std::move(command);
  // Cleared after the move, so an id set by the caller never reaches the wire.
  out->clear_id();
  out->set_no_response(!expects_response);
  return message;
}

base::awaitable<std::expected<void, Error>> send_command_to_socket(::local::Command command) {
  auto path = kiv_util::directories::desktop_socket_path();
  if (!path) co_return std::unexpected(Error(std::move(path).error()));
  auto reader = co_await BufferedReader<UnixStream>::connect_timeout(std::move(*path), CONNECT_TIMEOUT);
  if (!reader) co_return std::unexpected(Error(std::move(reader).error()));
  // The reader lives in this coroutine's frame, so the connection closes once the send is done.
  co_return co_await send_command(*reader, std::move(command), /*expects_response=*/false);
}

base::awaitable<std::expected<void, Error>> open_ui_element(::local::UiElement element,
                                                            std::optional<std::string> route) {
  ::local::Command command;
  auto* open = command.mutable_open_ui_element();
  open->set_element(element);
  if (route) open->set_route(std::move(*route));
  co_return co_await send_command_to_socket(std::move(command));
}

}  // namespace kiv_ipc::local
