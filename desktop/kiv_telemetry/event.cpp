/*
 * Completes telemetry events with a login start URL and a creation time. Both factories share one
 * lookup, which runs the function installed in a process-wide cell if there is one and otherwise
 * reads the secret store.
 */
#include "kiv_telemetry/event.hpp"

#include <memory>
#include <mutex>

#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/secret_store/mod.hpp"

namespace kiv_telemetry::event {

using kiv_telemetry_core::Event;
using kiv_telemetry_core::EventType;

base::awaitable<std::optional<std::string>> stored_token_start_url() {
  auto store = co_await kiv_auth::SecretStore::new_();
  if (!store) co_return std::nullopt;
  // As stored: never a refresh, whose own event would come back here.
  auto token = co_await kiv_auth::mavrin_id::MavrinIdToken::load_stored(*store);
  if (!token || !*token) co_return std::nullopt;
  co_return std::move((*token)->start_url);
}

namespace {

struct LookupCell {
  std::mutex mutex;
  std::shared_ptr<const testing::StartUrlLookup> lookup;
};

LookupCell& lookup_cell() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& cell = *new LookupCell();
  return cell;
}

base::awaitable<std::optional<std::string>> look_up_start_url() {
  std::shared_ptr<const testing::StartUrlLookup> lookup;
  {
    // The lock ends with this block. A std::mutex held across the co_await below could block other
    // threads, or be unlocked on a thread that did not lock it.
    auto& cell = lookup_cell();
    std::lock_guard lock(cell.mutex);
    lookup = cell.lookup;
  }
  // The local shared_ptr keeps the function alive while it is awaited, even if the cell is given
  // another one meanwhile.
  if (lookup) co_return co_await (*lookup)();
  co_return co_await stored_token_start_url();
}

}  // namespace

base::awaitable<AppTelemetryEvent> AppTelemetryEvent::new_(EventType ty) {
  auto url = co_await look_up_start_url();
  co_return AppTelemetryEvent(Event{std::chrono::system_clock::now(), std::move(url), std::move(ty)});
}

base::awaitable<AppTelemetryEvent> AppTelemetryEvent::from_event(Event event) {
  if (!event.credential_start_url) event.credential_start_url = co_await look_up_start_url();
  if (!event.created_time) event.created_time = std::chrono::system_clock::now();
  co_return AppTelemetryEvent(std::move(event));
}

namespace testing {

void set_start_url_lookup(StartUrlLookup lookup) {
  auto& cell = lookup_cell();
  std::lock_guard lock(cell.mutex);
  // An empty function becomes a null pointer, which look_up_start_url takes as the sign to read
  // the store.
  cell.lookup = lookup ? std::make_shared<const StartUrlLookup>(std::move(lookup)) : nullptr;
}

}  // namespace testing

}  // namespace kiv_telemetry::event
