#include "kiv_remote_ipc/remote.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "kiv_ipc/buffered_reader.hpp"
#include "kiv_ipc/listener.hpp"
#include "kiv_ipc/send_message.hpp"
#include "kiv_proto/debug.hpp"

namespace kiv_remote_ipc {

base::awaitable<void> RemoteHookHandler::shell_context(const ::kiv_common::ShellContext&, kivterm::SessionId) {
  co_return;
}

}  // namespace kiv_remote_ipc

namespace kiv_remote_ipc::remote {

constexpr std::string_view log_target = "kiv_remote_ipc::remote";

using kivterm::Clientbound;
using kivterm::KivtermCommand;
using kivterm::KivtermSession;
using kivterm::SessionId;
using ::remote::Hostbound;

namespace {

// ---------------------------------------------------------------------------------------------
// One connection

struct Connection {
  KivtermStateHandle state;
  std::unique_ptr<RemoteHookHandler> handler;
  std::optional<kivterm::OutgoingSender> outgoing;
  kivterm::CloseSender close;
  SessionId session_id;
  bool authenticated = false;
};

std::optional<Clientbound> unknown_packet(const Hostbound& message) {
  KIV_WARN({{"message.packet", kiv_proto::oneof_debug_string(message, "packet")}}, "Received unknown remote packet");
  return std::nullopt;
}

Clientbound handshake_response(bool success) {
  Clientbound out;
  out.mutable_handshake_response()->set_success(success);
  return out;
}

std::optional<Clientbound> handshake(Connection& c, const ::remote::Hostbound_Handshake& hs) {
  if (c.authenticated) return handshake_response(false);
  auto matched = c.state->with_update(c.session_id, [&](KivtermSession& s) {
    if (s.secret != hs.secret()) return false;
    c.authenticated = true;
    s.writer = *c.outgoing;
    s.dead_since.reset();
    s.on_close_tx = c.close;
    return true;
  });
  bool success;
  if (matched) {
    success = *matched;
    if (success) {
      KIV_DEBUG("Client auth for {} accepted because of secret match", hs.id());
    } else {
      KIV_DEBUG("Client auth for {} rejected because of secret mismatch", hs.id());
    }
  } else {
    c.authenticated = true;
    auto [commands_tx, commands_rx] = base::mpsc::unbounded<KivtermCommand>();
    base::spawn(handle_commands(std::move(commands_rx), c.state, c.session_id), "remote command forwarder");
    KIV_DEBUG("Client auth for {} accepted because of new id", hs.id());
    c.state->insert(
        KivtermSession::create(c.session_id, hs.secret(), std::move(commands_tx), *c.outgoing, c.close));
    success = true;
  }
  if (success && hs.has_parent_id()) {
    Clientbound notify;
    notify.mutable_notify_child_session_started()->set_parent_id(hs.parent_id());
    auto registry = c.state->lock();
    for (auto& [id, session] : registry->linked_sessions) {
      if (session.writer) (void)session.writer->send(notify);
    }
  }
  return handshake_response(success);
}

template <class Hook>
using HookOp = base::awaitable<HookResult> (RemoteHookHandler::*)(Hook, SessionId, KivtermStateHandle);

template <class Hook>
base::awaitable<HookResult> run_hook(Connection& c, Hook hook, HookOp<Hook> op) {
  sanitize_fn(hook.has_context() ? hook.mutable_context() : nullptr, c.session_id);
  if (hook.has_context()) co_await c.handler->shell_context(hook.context(), c.session_id);
  co_return co_await ((*c.handler).*op)(std::move(hook), c.session_id, c.state);
}

base::awaitable<std::optional<Clientbound>> hook_request(Connection& c, ::remote::Hostbound_Request& request) {
  if (!c.authenticated) {
    KIV_DEBUG("Client tried to send remote hook without auth");
    co_return std::nullopt;
  }
  HookResult result;
  switch (request.request_case()) {
    case ::remote::Hostbound_Request::kEditBuffer:
      result = co_await run_hook(c, std::move(*request.mutable_edit_buffer()), &RemoteHookHandler::edit_buffer);
      break;
    case ::remote::Hostbound_Request::kPrompt:
      result = co_await run_hook(c, std::move(*request.mutable_prompt()), &RemoteHookHandler::prompt);
      break;
    case ::remote::Hostbound_Request::kPreExec:
      result = co_await run_hook(c, std::move(*request.mutable_pre_exec()), &RemoteHookHandler::pre_exec);
      break;
    case ::remote::Hostbound_Request::kPostExec:
      result = co_await run_hook(c, std::move(*request.mutable_post_exec()), &RemoteHookHandler::post_exec);
      break;
    case ::remote::Hostbound_Request::kInterceptedKey:
      result =
          co_await run_hook(c, std::move(*request.mutable_intercepted_key()), &RemoteHookHandler::intercepted_key);
      break;
    case ::remote::Hostbound_Request::REQUEST_NOT_SET:
      co_return std::nullopt;
  }
  if (!result) {
    KIV_ERROR({{"err", base::DisplayErrorContext(result.error())}}, "Failed processing hook");
    co_return std::nullopt;
  }
  if (!*result) co_return std::nullopt;
  Clientbound reply;
  auto* response = reply.mutable_response();
  *response = std::move(**result);
  if (request.has_nonce()) {
    response->set_nonce(request.nonce());
  } else {
    response->clear_nonce();
  }
  co_return reply;
}

void deliver_response(Connection& c, ::remote::Hostbound_Response& response) {
  if (!c.authenticated || !response.has_nonce()) return;
  auto responder = c.state->with(c.session_id, [&](KivtermSession& s) -> std::optional<kivterm::ResponseSender> {
    auto node = s.response_map.extract(response.nonce());
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  // A waiter that has gone away is no concern of ours.
  if (responder && *responder) (void)(*responder)->send(std::move(response));
}

base::awaitable<std::optional<Clientbound>> handle_packet(Connection& c, Hostbound& message) {
  switch (message.packet_case()) {
    case Hostbound::kHandshake:
      co_return handshake(c, message.handshake());
    case Hostbound::kRequest:
      if (message.request().request_case() == ::remote::Hostbound_Request::REQUEST_NOT_SET) {
        co_return unknown_packet(message);
      }
      co_return co_await hook_request(c, *message.mutable_request());
    case Hostbound::kResponse:
      if (message.response().response_case() == ::remote::Hostbound_Response::RESPONSE_NOT_SET) {
        co_return unknown_packet(message);
      }
      deliver_response(c, *message.mutable_response());
      co_return std::nullopt;
    case Hostbound::kPong: {
      KIV_TRACE({{"session_id", c.session_id}}, "Received pong");
      auto now = base::now();
      c.state->with(c.session_id, [now](KivtermSession& s) { s.last_receive = now; });
      co_return std::nullopt;
    }
    case Hostbound::PACKET_NOT_SET:
      break;
  }
  co_return unknown_packet(message);
}

// How the frame loop of a connection ended.
enum class FramesEnd {
  Closed,  // the close broadcast yielded
  Ended,   // the peer went away or a receive failed (logged)
};

using Reader = kiv_ipc::BufferedReader<kiv_ipc::unix_socket::ReadHalf>;

// Receives and handles the connection's frames, one at a time, until the close broadcast yields
// or the stream ends. It runs for the life of the connection beside a wait for the close (in one
// select), instead of racing every receive against a new wait: the close cancels the receive it
// cuts short. A frame that was received is handled to its end and its reply queued; the handling
// is shielded from that cancellation, and the close is looked for again (in `close_seen`, a
// receiver of its own) before every receive.
base::awaitable<FramesEnd> receive_frames(Connection& c, Reader& reader, CloseReceiver& close_seen) {
  for (;;) {
    if (auto seen = close_seen.try_recv(); seen || seen.error().kind() != base::broadcast::TryRecvError::Kind::Empty) {
      co_return FramesEnd::Closed;
    }
    auto received = co_await reader.recv_message<Hostbound>();
    if (!received) {
      auto cancelled = (co_await boost::asio::this_coro::cancellation_state).cancelled();
      if (cancelled != boost::asio::cancellation_type::none) co_return FramesEnd::Closed;
      if (!received.error().is_disconnect()) KIV_WARN({{"err", received.error()}}, "Failed receiving remote message");
      co_return FramesEnd::Ended;
    }
    if (!*received) {
      KIV_DEBUG("taviterm connection closed");
      co_return FramesEnd::Ended;
    }
    Hostbound message = std::move(**received);
    KIV_TRACE({{"message", base::dbg(message)}}, "Received remote message");
    co_await boost::asio::this_coro::reset_cancellation_state(boost::asio::disable_cancellation());
    auto reply = co_await handle_packet(c, message);
    co_await boost::asio::this_coro::reset_cancellation_state();
    if (reply) (void)c.outgoing->send(std::move(*reply));
  }
}

}  // namespace

void sanitize_fn(::kiv_common::ShellContext* context, const SessionId& session_id) {
  if (context != nullptr) context->set_session_id(session_id.to_string());
}

base::awaitable<std::expected<void, base::Error>> start_remote_ipc(std::filesystem::path socket_path,
                                                                   KivtermStateHandle state,
                                                                   std::shared_ptr<const RemoteHookHandler> handler) {
  auto acceptor = co_await kiv_ipc::listener::bind_listener(socket_path);
  if (!acceptor) {
    KIV_ERROR("Unable to start remote ipc: {}", base::DisplayErrorContext(acceptor.error()));
    co_return std::unexpected(std::move(acceptor).error());
  }
  co_await kiv_ipc::listener::accept_connections(
      *acceptor, {log_target, "remote", kiv_ipc::listener::OnAcceptFailure::Stop},
      [&](kiv_ipc::unix_socket::UnixStream stream) {
        base::spawn(handle_remote_ipc(std::move(stream), state, handler->clone()), "remote ipc connection");
      });
  co_return std::expected<void, base::Error>{};
}

base::awaitable<void> handle_remote_ipc(kiv_ipc::unix_socket::UnixStream stream, KivtermStateHandle state,
                                        std::unique_ptr<RemoteHookHandler> handler) {
  auto [read_half, write_half] = kiv_ipc::unix_socket::split(std::move(stream));
  auto [close_tx, close_rx] = base::broadcast::channel<std::monostate>(1);
  auto close_seen = close_tx.subscribe();
  auto [outgoing_tx, outgoing_rx] = kivterm::outgoing_queue(close_tx);

  auto writer = base::spawn_joinable(
      handle_outgoing(std::move(write_half), std::move(outgoing_rx), close_tx.subscribe(), close_tx),
      "remote outgoing");
  auto pinger = base::spawn_joinable(send_pings(outgoing_tx, close_tx.subscribe()), "remote ping");

  Connection c{std::move(state), std::move(handler), std::move(outgoing_tx), close_tx, SessionId::new_v4()};
  Reader reader(std::move(read_half));

  auto ended = co_await base::select(close_rx.recv(), receive_frames(c, reader, close_seen));
  if (ended.index() == 0 || std::get<1>(ended) == FramesEnd::Closed) {
    if (c.outgoing->overflowed()) {
      KIV_WARN({{"session_id", c.session_id}},
               "Closing the connection of session {}: it does not read what is sent to it and its outgoing "
               "queue is full",
               c.session_id);
    } else {
      KIV_DEBUG("Connection closed");
    }
  }

  (void)close_tx.send(std::monostate{});
  c.outgoing.reset();
  c.state->remove_id(c.session_id);
  if (auto r = co_await pinger.join(); !r) KIV_ERROR({{"err", r.error()}}, "remote ping task join error");
  if (auto r = co_await writer.join(); !r) KIV_ERROR({{"err", r.error()}}, "remote outgoing task join error");
  KIV_INFO("Disconnect from {}", c.session_id);
}

base::awaitable<void> handle_outgoing(kiv_ipc::unix_socket::WriteHalf writer, kivterm::OutgoingReceiver outgoing,
                                      CloseReceiver on_close, kivterm::CloseSender close) {
  for (;;) {
    auto next = co_await base::select(on_close.recv(), outgoing.recv());
    if (next.index() == 0 || !std::get<1>(next)) {
      KIV_DEBUG("remote outgoing task exiting");
      co_return;
    }
    const Clientbound& message = *std::get<1>(next);
    KIV_TRACE({{"message", base::dbg(message)}}, "Sending remote message");
    // A peer that does not read keeps the write pending: the close ends it.
    auto write = kiv_ipc::send_message::send_message(writer, message);
    auto written = co_await base::select(on_close.recv(), std::move(write));
    if (written.index() == 0) {
      KIV_DEBUG("remote outgoing task exiting");
      co_return;
    }
    auto& sent = std::get<1>(written);
    if (!sent) {
      KIV_ERROR({{"err", sent.error()}}, "remote outgoing task send error");
      // Nothing can reach the terminal wrapper any more: end the connection, so that its session
      // goes away with it and its pending requests learn it.
      (void)close.send(std::monostate{});
      co_return;
    }
  }
}

base::awaitable<void> send_pings(kivterm::OutgoingSender outgoing, CloseReceiver on_close) {
  base::Interval interval(PING_PERIOD);
  for (;;) {
    auto next = co_await base::select(interval.tick(), on_close.recv());
    if (next.index() == 1) co_return;
    Clientbound ping;
    ping.mutable_ping();
    (void)outgoing.send(std::move(ping));
  }
}

base::awaitable<void> handle_commands(base::mpsc::Receiver<KivtermCommand> commands, KivtermStateHandle state,
                                      SessionId session_id) {
  while (auto command = co_await commands.recv()) {
    auto converted = std::move(*command).into_request();
    std::optional<std::uint64_t> nonce;
    if (converted.response_tx) {
      auto registered = state->with(session_id, [&](KivtermSession& s) {
        auto n = s.next_nonce();
        s.response_map.insert_or_assign(n, std::move(*converted.response_tx));
        return n;
      });
      // The session is gone: its responder is dropped with `converted`.
      if (!registered) co_return;
      nonce = *registered;
    }
    Clientbound message;
    auto* request = message.mutable_request();
    *request = std::move(converted.request);
    if (nonce) request->set_nonce(*nonce);
    // Taken before the lock: reading the local offset takes the C library's time-zone lock.
    auto now_local = kivterm::OffsetDateTime::now_local();
    auto now = base::now();
    bool is_insert_text = converted.is_insert_text;
    auto found = state->with(session_id, [&](KivtermSession& s) {
      if (!s.writer) return;
      if (!s.writer->send(std::move(message))) return;
      if (is_insert_text && s.current_session_metrics) {
        s.current_session_metrics->num_insertions += 1;
        s.current_session_metrics->end_time = now_local;
      }
      s.last_receive = now;
    });
    if (!found) co_return;
  }
}

}  // namespace kiv_remote_ipc::remote
