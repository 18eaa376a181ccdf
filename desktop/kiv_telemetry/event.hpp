#pragma once
// A telemetry event completed with the login context: the start URL of the stored log-in token
// and a creation time, which every sent event has.
//
//   auto e = co_await AppTelemetryEvent::new_(EventType::UserLoggedIn{});
//   auto f = co_await AppTelemetryEvent::from_event(std::move(event));
//
// The lookup reads the stored token as it is and never refreshes it: a refresh reports a
// telemetry event of its own, which must not start another refresh through this lookup. An
// event that already carries a start URL makes no lookup. A failed lookup is absorbed: the event
// goes without a start URL.

#include <functional>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "kiv_telemetry_core/lib.hpp"

namespace kiv_telemetry::event {

class AppTelemetryEvent {
 public:
  // The kind, with the stored token's start URL and the time taken after the lookup.
  static base::awaitable<AppTelemetryEvent> new_(kiv_telemetry_core::EventType ty);
  // The event completed: its start URL kept (no lookup) or looked up; its time kept or now.
  static base::awaitable<AppTelemetryEvent> from_event(kiv_telemetry_core::Event event);

  const kiv_telemetry_core::Event& event() const { return event_; }
  kiv_telemetry_core::Event into_event() && { return std::move(event_); }
  const kiv_telemetry_core::EventType& ty() const { return event_.ty; }
  const std::optional<std::string>& credential_start_url() const { return event_.credential_start_url; }
  // Always present.
  std::chrono::system_clock::time_point created_time() const { return *event_.created_time; }

  bool operator==(const AppTelemetryEvent&) const = default;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("AppTelemetryEvent").field(event_).finish(); }

 private:
  explicit AppTelemetryEvent(kiv_telemetry_core::Event event) : event_(std::move(event)) {}
  kiv_telemetry_core::Event event_;
};

// The start URL of the stored log-in token, read without refreshing it; none when no token is
// stored, the token has none, or it cannot be read.
base::awaitable<std::optional<std::string>> stored_token_start_url();

namespace testing {

// Replaces the token lookup of both operations until reset (an empty function restores the
// stored-token read).
using StartUrlLookup = std::function<base::awaitable<std::optional<std::string>>()>;
void set_start_url_lookup(StartUrlLookup lookup);

}  // namespace testing

}  // namespace kiv_telemetry::event
