#pragma once
// Terminal sessions registered by hand, with the receiving end of each command queue kept, for
// tests of the handlers that queue commands.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "kiv_remote_ipc/kivterm.hpp"

namespace kiv_desktop::testing {

struct Sessions {
  std::shared_ptr<kiv_remote_ipc::kivterm::KivtermState> state =
      std::make_shared<kiv_remote_ipc::kivterm::KivtermState>();
  std::map<kiv_remote_ipc::kivterm::SessionId, base::mpsc::Receiver<kiv_remote_ipc::kivterm::KivtermCommand>> queues;

  // Registers a session (the most recent from now on) and gives its id.
  kiv_remote_ipc::kivterm::SessionId add(std::optional<std::string> id = std::nullopt) {
    auto sid = id ? *kiv_remote_ipc::kivterm::SessionId::parse(*id) : kiv_remote_ipc::kivterm::SessionId::new_v4();
    auto [tx, rx] = base::mpsc::unbounded<kiv_remote_ipc::kivterm::KivtermCommand>();
    auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
    state->insert(kiv_remote_ipc::kivterm::KivtermSession::create(sid, "secret", std::move(tx), std::nullopt,
                                                                  std::move(close_tx)));
    queues.insert_or_assign(sid, std::move(rx));
    return sid;
  }
  // Ends the session's command task: its queue refuses commands from now on.
  void close_queue(const kiv_remote_ipc::kivterm::SessionId& id) { queues.erase(id); }

  // The commands queued on the session so far.
  std::vector<kiv_remote_ipc::kivterm::KivtermCommand> taken(const kiv_remote_ipc::kivterm::SessionId& id) {
    std::vector<kiv_remote_ipc::kivterm::KivtermCommand> out;
    auto it = queues.find(id);
    if (it == queues.end()) return out;
    while (auto c = it->second.try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

// "success", "error reply: <text>" or "request error: <text>".
template <class Result>
std::string outcome(const Result& r) {
  if (!r) return "request error: " + r.error().message();
  if (r->has_error()) return "error reply: " + r->error();
  return r->success() ? "success" : "reply";
}

}  // namespace kiv_desktop::testing
