#pragma once
// The browser log-in in the background: one task per state runs the log-in a start request hands
// it, while finish requests pick its result up and cancel requests signal it.
//
//   auto state = PkceState<PkceRegistration, PkceClient>::create();   // starts the task
//   auto id = co_await state->start_registration(std::move(registration), client, store);
//   auto done = co_await state->finish_registration(id);    // ok, or a PkceError
//   co_await state->cancel_registration();                  // offers one cancel signal
//
// At most one log-in runs: a newer start closes the results channel of the older one (a finish
// waiting on it ends with RegistrationCancelled), makes its id the current one, and the task
// abandons the older log-in (its wait is dropped, which closes its loopback listener) for the
// newer. A finish that finds a result of another id discards it and goes on waiting for its own.
// The task ends once the state is gone (its registration queue closes).
//
// `Registration` has `finish(const Client&, std::optional<SecretStore>) &&` giving
// awaitable<expected<void, kiv_auth::Error>>, cancel-safe; kiv_auth::pkce::PkceRegistration and
// PkceClient in the program.

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kiv_auth/error.hpp"
#include "kiv_auth/secret_store/mod.hpp"

namespace kiv_desktop_api::requests::auth {

inline constexpr std::string_view log_target = "kiv_desktop_api::requests::auth";

// The failure of finishing a browser log-in.
class PkceError {
 public:
  enum class Kind { InvalidRequestId, RegistrationCancelled, Authorization };

  static PkceError invalid_request_id() { return PkceError(Kind::InvalidRequestId, std::nullopt); }
  static PkceError registration_cancelled() { return PkceError(Kind::RegistrationCancelled, std::nullopt); }
  // The log-in's own failure.
  static PkceError authorization(kiv_auth::Error e) { return PkceError(Kind::Authorization, std::move(e)); }

  Kind kind() const { return kind_; }
  // The log-in's failure of Authorization.
  const std::optional<kiv_auth::Error>& error() const { return error_; }
  // "Invalid request id", "Registration was cancelled", "Error occurred during authorization: "
  // and the log-in error's text.
  std::string message() const;
  // InvalidRequestId, RegistrationCancelled, Authorization(<the log-in error's debug form>)
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  PkceError(Kind kind, std::optional<kiv_auth::Error> error) : kind_(kind), error_(std::move(error)) {}
  Kind kind_;
  std::optional<kiv_auth::Error> error_;
};

// The result a cancelled log-in gives: the custom OAuth error "cancelled".
kiv_auth::Error cancelled_login();

template <class Registration, class Client>
  requires requires(Registration r, const Client& c, std::optional<kiv_auth::SecretStore> s) {
    { std::move(r).finish(c, std::move(s)) } -> std::same_as<base::awaitable<std::expected<void, kiv_auth::Error>>>;
  }
class PkceState {
 public:
  using ClientHandle = std::shared_ptr<const Client>;
  // The end of one log-in, under its request id.
  using Delivery = std::pair<std::string, std::expected<void, kiv_auth::Error>>;

  // A new state with its background task running. The task holds the state's shared parts; it
  // ends when the state is destroyed.
  static std::shared_ptr<PkceState> create() {
    auto [queue_tx, queue_rx] = base::mpsc::bounded<Entry>(1);
    auto [cancel_tx, cancel_rx] = base::mpsc::bounded<std::monostate>(1);
    auto [ended_tx, ended_rx] = base::oneshot::channel<std::monostate>();
    std::shared_ptr<PkceState> state(
        new PkceState(std::move(queue_tx), std::make_shared<Shared>(std::move(cancel_tx)), std::move(ended_rx)));
    base::spawn(run(state->shared_, std::move(queue_rx), std::move(cancel_rx), std::move(ended_tx)), "pkce-registration");
    return state;
  }

  PkceState(const PkceState&) = delete;
  PkceState& operator=(const PkceState&) = delete;

  // Makes the log-in the current one and hands it to the task; gives its new request id (a
  // version-4 UUID). Waits while the task has not yet taken an earlier entry.
  base::awaitable<std::string> start_registration(Registration registration, ClientHandle client,
                                                  std::optional<kiv_auth::SecretStore> store) {
    auto [results_tx, results_rx] = base::mpsc::bounded<Delivery>(1);
    {
      auto guard = co_await shared_->results_tx_mutex.lock();
      // The old sender goes: the old channel is closed, and a result buffered in it is lost.
      shared_->results_tx = std::move(results_tx);
    }
    {
      auto guard = co_await shared_->results_rx_mutex.lock();
      shared_->results_rx = std::move(results_rx);
    }
    std::string request_id = base::Uuid::new_v4().to_string();
    {
      auto guard = co_await shared_->current_id_mutex.lock();
      shared_->current_id = request_id;
    }
    // The task only takes from the queue, and the state holds its sender: it stays open.
    Entry entry{request_id, std::move(registration), std::move(client), std::move(store)};
    auto queueing = queue_tx_.send(std::move(entry));
    (void)co_await std::move(queueing);
    co_return request_id;
  }

  // Waits for the end of the current log-in, which must be `request_id`'s. Results of another id
  // (a superseded log-in that ended while a newer one was being started) are discarded.
  base::awaitable<std::expected<void, PkceError>> finish_registration(std::string request_id) {
    {
      auto guard = co_await shared_->current_id_mutex.lock();
      if (shared_->current_id != request_id) co_return std::unexpected(PkceError::invalid_request_id());
    }
    auto guard = co_await shared_->results_rx_mutex.lock();
    for (;;) {
      auto receiving = shared_->results_rx.recv();
      auto delivery = co_await std::move(receiving);
      if (!delivery) co_return std::unexpected(PkceError::registration_cancelled());
      if (delivery->first != request_id) {
        KIV_DEBUG("Discarding the result of request_id: {} while finishing: {}", delivery->first, request_id);
        continue;
      }
      if (!delivery->second) co_return std::unexpected(PkceError::authorization(std::move(delivery->second).error()));
      co_return std::expected<void, PkceError>{};
    }
  }

  // Offers one cancel signal without waiting; dropped when one is already waiting.
  base::awaitable<void> cancel_registration() {
    auto guard = co_await shared_->cancel_tx_mutex.lock();
    (void)shared_->cancel_tx.try_send(std::monostate{});
  }

  // For tests: whether a finish request holds the results receiver (it waits for a result).
  bool finish_waiting() { return !shared_->results_rx_mutex.try_lock().has_value(); }

  // For tests: puts a result in the current results channel, as the task does when a log-in
  // ends.
  base::awaitable<void> deliver_for_test(std::string request_id, std::expected<void, kiv_auth::Error> result) {
    Delivery delivery(std::move(request_id), std::move(result));
    auto delivering = deliver(*shared_, std::move(delivery), "the results channel is closed");
    co_await std::move(delivering);
  }

  // For tests: destroys the state (the only reference must be `state`) and waits until its task
  // has ended.
  static base::awaitable<void> close(std::shared_ptr<PkceState> state) {
    auto ended = std::move(state->ended_);
    state.reset();
    (void)co_await ended.recv();
  }

 private:
  struct Entry {
    std::string request_id;
    Registration registration;
    ClientHandle client;
    std::optional<kiv_auth::SecretStore> store;
  };

  struct Shared {
    explicit Shared(base::mpsc::BoundedSender<std::monostate> cancel)
        : Shared(base::mpsc::bounded<Delivery>(1), std::move(cancel)) {}
    Shared(std::pair<base::mpsc::BoundedSender<Delivery>, base::mpsc::Receiver<Delivery>> results,
           base::mpsc::BoundedSender<std::monostate> cancel)
        : results_tx(std::move(results.first)), results_rx(std::move(results.second)), cancel_tx(std::move(cancel)) {}

    base::AsyncMutex current_id_mutex;
    std::string current_id;
    base::AsyncMutex results_tx_mutex;
    base::mpsc::BoundedSender<Delivery> results_tx;
    base::AsyncMutex results_rx_mutex;
    base::mpsc::Receiver<Delivery> results_rx;
    base::AsyncMutex cancel_tx_mutex;
    base::mpsc::BoundedSender<std::monostate> cancel_tx;
  };

  PkceState(base::mpsc::BoundedSender<Entry> queue_tx, std::shared_ptr<Shared> shared,
            base::oneshot::Receiver<std::monostate> ended)
      : queue_tx_(std::move(queue_tx)), shared_(std::move(shared)), ended_(std::move(ended)) {}

  static base::awaitable<void> deliver(Shared& shared, Delivery delivery, std::string_view failure) {
    auto guard = co_await shared.results_tx_mutex.lock();
    auto sending = shared.results_tx.send(std::move(delivery));
    if (auto sent = co_await std::move(sending); !sent) KIV_ERROR("{}", failure);
  }

  // The background task. `ended` goes away with the task's frame.
  static base::awaitable<void> run(std::shared_ptr<Shared> shared, base::mpsc::Receiver<Entry> queue,
                                   base::mpsc::Receiver<std::monostate> cancels,
                                   base::oneshot::Sender<std::monostate> ended) {
    (void)ended;
    std::optional<Entry> next;
    for (;;) {
      if (!next) {
        auto receiving = queue.recv();
        auto received = co_await std::move(receiving);
        next = std::move(received);
      }
      if (!next) co_return;  // the state is gone
      Entry entry = std::move(*next);
      next.reset();
      while (cancels.try_recv()) KIV_DEBUG("Ignoring buffered PKCE cancellation attempt");

      auto finishing = std::move(entry.registration).finish(*entry.client, entry.store);
      auto interrupting = base::select(queue.recv(), cancels.recv());
      auto racing = base::select(std::move(finishing), std::move(interrupting));
      auto first = co_await std::move(racing);
      if (auto* ended_login = std::get_if<0>(&first)) {
        Delivery delivery(entry.request_id, std::move(*ended_login));
        auto delivering = deliver(*shared, std::move(delivery), "unknown error occurred finishing PKCE registration");
        co_await std::move(delivering);
        continue;
      }
      auto& interruption = std::get<1>(first);
      if (auto* newer = std::get_if<0>(&interruption)) {
        if (!*newer) co_return;  // the state is gone: the log-in is abandoned
        KIV_DEBUG("Received a new registration for request_id: {} while already processing: {}", (*newer)->request_id,
                  entry.request_id);
        next = std::move(*newer);
        continue;
      }
      // A cancel signal (the state holds the cancel sender, so it never reads as closed here).
      KIV_DEBUG("Cancelling current registration for request_id: {}", entry.request_id);
      Delivery delivery(entry.request_id, std::unexpected(cancelled_login()));
      auto delivering = deliver(*shared, std::move(delivery), "unknown error occurred cancelling PKCE registration");
      co_await std::move(delivering);
    }
  }

  base::mpsc::BoundedSender<Entry> queue_tx_;
  std::shared_ptr<Shared> shared_;
  base::oneshot::Receiver<std::monostate> ended_;
};

}  // namespace kiv_desktop_api::requests::auth
