/*
 * Turns a page's insert request into an InsertText command and puts it on the queue of the session
 * the request names. The checks run in a fixed order: a type is set, an id is present, the id
 * parses, the session is registered. The first one that fails decides the answer, and nothing is
 * queued unless they all pass.
 */
#include "kiv_desktop/request/kivterm.hpp"

namespace kiv_desktop::request::kivterm {

using kiv_desktop_api::requests::RequestResultImpl;
using kiv_remote_ipc::kivterm::KivtermCommand;
using kiv_remote_ipc::kivterm::KivtermSession;

std::expected<kiv_remote_ipc::kivterm::SessionId, kiv_desktop_api::requests::Error> parse_session_id(
    std::string_view text) {
  auto id = kiv_remote_ipc::kivterm::SessionId::parse_str(text);
  if (!id) return std::unexpected(request_error_value("terminal_session_id is not a valid UUID: " + id.error()));
  return *id;
}

RequestResult insert_text(const ::kiv::InsertTextRequest& request, kiv_remote_ipc::kivterm::KivtermState& state) {
  if (request.type_case() == ::kiv::InsertTextRequest::TYPE_NOT_SET) {
    return RequestResultImpl::error("InsertTextRequest expects a request type");
  }
  KivtermCommand::InsertText insert;
  if (request.has_text()) {
    insert.insertion = request.text();
  } else {
    const auto& update = request.update();
    // Fields the page left out stay unset in the command, so an absent insertion can be told from
    // an empty one.
    if (update.has_insertion()) insert.insertion = update.insertion();
    // The wrapper reads the 64 bits as unsigned: -1 arrives as 18446744073709551615.
    if (update.has_deletion()) insert.deletion = static_cast<std::uint64_t>(update.deletion());
    if (update.has_offset()) insert.offset = update.offset();
    if (update.has_immediate()) insert.immediate = update.immediate();
    if (update.has_insertion_buffer()) insert.insertion_buffer = update.insertion_buffer();
  }
  if (!request.has_terminal_session_id()) return request_error("terminal_session_id is required");
  auto id = parse_session_id(request.terminal_session_id());
  if (!id) return std::unexpected(id.error());
  // The lock is held only for the clone; the send comes after it.
  auto sender = state.with(*id, [](KivtermSession& s) { return s.sender; });
  // An empty result means that no session is registered under the id. This is answered as an error
  // reply, whereas a malformed id and a closed queue come back as request errors through
  // std::unexpected.
  if (!sender) return RequestResultImpl::error("No kivterm sessions");
  if (!sender->send(KivtermCommand(std::move(insert)))) {
    return request_error("Failed sending command to kivterm session: " + std::string(CLOSED_QUEUE));
  }
  return RequestResultImpl::success();
}

}  // namespace kiv_desktop::request::kivterm
