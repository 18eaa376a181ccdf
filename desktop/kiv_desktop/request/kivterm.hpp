#pragma once
// The pages' text insertion into one terminal session's command line: the request becomes an
// insert-text command queued on that session; the terminal wrapper applies the edit.

#include <expected>
#include <string_view>

#include "kiv_desktop/request/mod.hpp"
#include "kiv_remote_ipc/kivterm.hpp"

namespace kiv_desktop::request::kivterm {

// The text a send on a session whose command task has ended fails with.
constexpr std::string_view CLOSED_QUEUE = "sending on a closed channel";

// A page's terminal_session_id in any standard UUID form, or the request error
// "terminal_session_id is not a valid UUID: " + what is wrong with it.
std::expected<kiv_remote_ipc::kivterm::SessionId, kiv_desktop_api::requests::Error> parse_session_id(
    std::string_view text);

// Queues the insertion (or update) on the named session, live or not. Does not wait for the
// terminal wrapper.
RequestResult insert_text(const ::kiv::InsertTextRequest& request, kiv_remote_ipc::kivterm::KivtermState& state);

}  // namespace kiv_desktop::request::kivterm
