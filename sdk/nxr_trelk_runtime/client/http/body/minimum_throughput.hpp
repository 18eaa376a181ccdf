#pragma once
// Minimum-throughput guards: a transfer whose rate stays below a minimum for longer than a grace
// period fails instead of hanging the call.
//
// Download: the response body is wrapped in MinimumThroughputDownloadBody. While a read of the
// inner body is outstanding, a watchdog beside it looks at the rate every slot (100 ms with the
// defaults); a peer that sends nothing fails the read with ThroughputBelowMinimum once the grace
// period has run out. A reader that stops reading is never a stall.
//
// Upload: the request body is wrapped in ThroughputReadingBody, which records into the attempt's
// shared UploadThroughput; MaybeUploadThroughputCheckFuture runs the same watchdog beside the
// connector's response and fails the attempt with a connector timeout when the connection stops
// pulling data. A data source that produces nothing is never a stall.
//
// What a slot records: a read outstanding without data is Pending, no read outstanding is
// NoPolling, data is TransferredBytes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput/options.hpp"
#include "nxr_trelk_runtime/client/http/body/minimum_throughput/throughput.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput {

using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_types::body::SdkBody;
using options::MinimumThroughputBodyOptions;
using throughput::Duration;
using throughput::SystemTime;
using throughput::Throughput;
using throughput::ThroughputLogs;
using throughput::ThroughputReport;

inline constexpr std::string_view log_target = "nxr_trelk_runtime::client::http::body::minimum_throughput";

// The failure of a guarded transfer.
class Error {
 public:
  enum class Kind { ThroughputBelowMinimum };

  static Error throughput_below_minimum(Throughput expected, Throughput actual) { return Error(expected, actual); }

  Kind kind() const { return Kind::ThroughputBelowMinimum; }
  const Throughput& expected() const { return expected_; }
  const Throughput& actual() const { return actual_; }

  // "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed"
  std::string message() const;
  // ThroughputBelowMinimum { expected: Throughput { .. }, actual: Throughput { .. } }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Error(Throughput expected, Throughput actual) : expected_(expected), actual_(actual) {}
  Throughput expected_;
  Throughput actual_;
};

// The verdicts of the two directions: the observed rate when it violates the minimum.
struct DownloadReport {
  // NoPolling (the reader stopped reading) never violates; Pending counts as 0 B/s.
  static std::optional<Throughput> minimum_throughput_violated(const ThroughputReport& report,
                                                               const Throughput& minimum);
};
struct UploadReport {
  // Pending (the data source produces nothing) never violates; NoPolling counts as 0 B/s.
  static std::optional<Throughput> minimum_throughput_violated(const ThroughputReport& report,
                                                               const Throughput& minimum);
};

// The upload record of one attempt, shared by the request body (recording) and the check
// beside the connector call (reading); copies share it, also through const handles. Every access
// takes its lock.
//
// It measures only while the body can be sent: until the connection first asks for the body
// (name resolution, connecting, TLS, a stream waiting for its turn) there is nothing to judge,
// and the measuring window opens at that first read.
class UploadThroughput {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<UploadThroughput>;

  UploadThroughput(Duration time_window, SystemTime now);

  void push_pending(SystemTime now) const;
  void push_bytes_transferred(SystemTime now, std::uint64_t bytes) const;
  bool mark_complete() const;
  // The verdict at `now`; a read of the body outstanding at `now` counts as a pending poll.
  ThroughputReport report(SystemTime now) const;
  Duration resolution() const;

  // A read of the request body started (a pending poll) or ended; reads may overlap only in
  // that one ends as the next starts.
  void read_started(SystemTime now) const;
  void read_finished() const;

  // UploadThroughput { logs: ThroughputLogs { .. } }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  struct State {
    mutable std::mutex mutex;
    Duration window;
    ThroughputLogs logs;
    int reads_outstanding = 0;
    bool body_asked_for = false;  // the connection has read the body at least once
    State(Duration window, SystemTime now) : window(window), logs(window, now) {}
    // The first read of the body opens the measuring window at `now`.
    void body_read_at(SystemTime now);
  };
  std::shared_ptr<State> state_;
};

namespace detail {

// The grace-period rule shared by both directions: a violation starts the grace period, a check
// without violation ends it, and a violation still present when it has run out is the failure.
class GraceWatch {
 public:
  enum class Direction { Download, Upload };

  GraceWatch(Direction direction, MinimumThroughputBodyOptions options)
      : direction_(direction), options_(std::move(options)) {}

  // One look at `report`, made at `now`: the error once the grace period has run out.
  std::optional<Error> check(const ThroughputReport& report, SystemTime now);
  // The next wait: `interval`, cut short to the end of a running grace period.
  Duration next_wait(Duration interval, SystemTime now) const;
  bool in_grace_period() const { return grace_end_.has_value(); }
  const MinimumThroughputBodyOptions& options() const { return options_; }
  Direction direction() const { return direction_; }

 private:
  Direction direction_;
  MinimumThroughputBodyOptions options_;
  std::optional<SystemTime> grace_end_;
  std::optional<Throughput> failing_throughput_;
};

}  // namespace detail

// The response body guard.
class MinimumThroughputDownloadBody final : public nxr_trelk_types::body::HttpBody {
 public:
  MinimumThroughputDownloadBody(SharedTimeSource time_source, SharedAsyncSleep sleep_impl, SdkBody body,
                                MinimumThroughputBodyOptions options);

  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, nxr_trelk_types::body::BoxError>>>
  next_frame() override;
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  nxr_trelk_types::body::SizeHint size_hint() const override { return inner_.bounds_on_remaining_length(); }

 private:
  // Runs beside an outstanding read; ends only with the failure.
  base::awaitable<nxr_trelk_types::body::BoxError> watch();

  SdkBody inner_;
  ThroughputLogs logs_;
  Duration resolution_;
  SharedAsyncSleep sleep_impl_;
  SharedTimeSource time_source_;
  detail::GraceWatch grace_;
};

// The request body recorder: passes the inner body on unchanged, recording every read.
class ThroughputReadingBody final : public nxr_trelk_types::body::HttpBody {
 public:
  ThroughputReadingBody(SharedTimeSource time_source, UploadThroughput throughput, SdkBody body)
      : inner_(std::move(body)), time_source_(std::move(time_source)), throughput_(std::move(throughput)) {}

  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, nxr_trelk_types::body::BoxError>>>
  next_frame() override;
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  nxr_trelk_types::body::SizeHint size_hint() const override { return inner_.bounds_on_remaining_length(); }

 private:
  SdkBody inner_;
  SharedTimeSource time_source_;
  UploadThroughput throughput_;
};

// The connector call of an attempt, with the upload check beside it when the attempt's request
// body records its throughput (WithCheck); otherwise the connector's future alone (Direct).
// The outcome is the connector's: a response or its error, or a connector timeout whose source
// is ThroughputBelowMinimum when the connection stopped taking data for longer than the grace
// period.
class MaybeUploadThroughputCheckFuture {
 public:
  using Outcome = std::expected<nxr_trelk_runtime_api::http::Response, nxr_trelk_runtime_api::client::result::ConnectorError>;
  using HttpConnectorFuture = nxr_trelk_runtime_api::client::http::HttpConnectorFuture;

  // Reads the stalled-stream settings from the bag and the upload record from its interceptor
  // state.
  static MaybeUploadThroughputCheckFuture create(
      const nxr_trelk_types::config_bag::ConfigBag& cfg,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      HttpConnectorFuture future);
  // WithCheck when the sleep, the time source and the record are all given.
  static MaybeUploadThroughputCheckFuture create_inner(HttpConnectorFuture future,
                                                       std::optional<SharedAsyncSleep> sleep_impl,
                                                       std::optional<SharedTimeSource> time_source,
                                                       std::optional<UploadThroughput> upload_throughput,
                                                       MinimumThroughputBodyOptions options);

  bool is_direct() const { return !check_.has_value(); }
  // The outcome, once; a second call is a broken invariant ("cannot be called twice").
  base::awaitable<Outcome> get() &&;
  // The connector's outcome when it was there at once (`get` gives it unchanged, without a
  // check), for a caller that takes it without `get`'s task; null otherwise. Moving it out uses
  // it up.
  Outcome* ready() { return future_.ready(); }

 private:
  struct Check {
    SharedAsyncSleep sleep_impl;
    SharedTimeSource time_source;
    UploadThroughput upload_throughput;
    Duration check_interval;
    detail::GraceWatch grace;
  };
  MaybeUploadThroughputCheckFuture(HttpConnectorFuture future, std::optional<Check> check)
      : future_(std::move(future)), check_(std::move(check)) {}

  HttpConnectorFuture future_;
  std::optional<Check> check_;
};

}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput
