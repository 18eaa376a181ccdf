/*
 * Ends transfers that stay below a minimum rate for a whole grace period. A download body measures
 * its own reads. An upload is measured by ThroughputReadingBody, which writes to an
 * UploadThroughput record, while MaybeUploadThroughputCheckFuture reads the same record beside the
 * running request. Both directions wait in watch_until_failure and leave the verdict to
 * GraceWatch, which asks DownloadReport or UploadReport whether a report counts as a violation.
 * The record must be in the interceptor state before the check future is created, or the request
 * runs unchecked.
 */
#include "nxr_trelk_runtime/client/http/body/minimum_throughput.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "base/time.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/stalled_stream_protection.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput {

namespace {

using nxr_trelk_types::body::BoxError;
using nxr_trelk_types::body::Frame;
using nxr_trelk_types::body::HeaderFields;
using FrameResult = std::optional<std::expected<Frame, BoxError>>;

// The events of the body wrappers and of the download check.
constexpr std::string_view body_target = "nxr_trelk_runtime::client::http::body::minimum_throughput::http_body_0_4";

// Gives back the observed rate when it is too low, for use in the error. The comparison is strict:
// a transfer at exactly the minimum passes, and with a minimum of zero even a stall does.
std::optional<Throughput> violated(const Throughput& observed, const Throughput& minimum, std::string_view target) {
  if (observed.bytes_per_second() < minimum.bytes_per_second()) {
    KIV_LOG_AT(base::log::Level::Debug, target, "current throughput: {} is below minimum: {}", observed.to_string(),
               minimum.to_string());
    return observed;
  }
  return std::nullopt;
}

// Zero bytes in one second: the rate that stands for a stall in place of a measured one.
constexpr Throughput kNothing = Throughput(0, std::chrono::seconds(1));

// "None", "Some(Err(..))", "Some(Ok(Trailers))": the outcome that ended a stream, without the
// trailer values.
std::string outcome_debug(const FrameResult& outcome) {
  if (!outcome) return "None";
  if (!*outcome) return "Some(Err(" + base::debug_string(outcome->error()) + "))";
  if (std::holds_alternative<HeaderFields>(**outcome)) return "Some(Ok(Trailers))";
  return "Some(Ok(Data))";
}

// False for the end, an error and trailers, so callers may take the bytes out of the frame without
// further checks when it is true.
bool is_data(const FrameResult& r) { return r && *r && std::holds_alternative<base::Bytes>(**r); }

// Waits in steps of `interval` (cut short to the end of a running grace period), observing the
// transfer after every step, until the grace watch reports the failure.
template <class Observe>
base::awaitable<Error> watch_until_failure(detail::GraceWatch& grace, const SharedAsyncSleep& sleep_impl,
                                           const SharedTimeSource& time_source, Duration interval,
                                           Observe observe) {
  const bool download = grace.direction() == detail::GraceWatch::Direction::Download;
  for (;;) {
    // Worked out afresh each round, since the last check may have opened a grace period. With an
    // interval of 500 ms and 200 ms of grace left it sleeps 200 ms, so the failure comes when the
    // grace ends and not 300 ms later.
    auto wait = sleep_impl.sleep(grace.next_wait(interval, time_source.now()));
    co_await std::move(wait).wait();
    if (download) KIV_LOG_AT(base::log::Level::Trace, body_target, "sleep future triggered—triggering a wakeup");
    // Read after the sleep and used for both the report and the verdict; the time from before the
    // sleep would still lie ahead of the grace end and cost another round.
    SystemTime now = time_source.now();
    ThroughputReport report = observe(now);
    // The only way out of the loop, so callers race it against the read or the response it
    // watches.
    if (auto err = grace.check(report, now)) co_return std::move(*err);
  }
}

}  // namespace

std::string Error::message() const {
  return "minimum throughput was specified at " + expected_.to_string() + ", but throughput of " +
         actual_.to_string() + " was observed";
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ThroughputBelowMinimum").field("expected", expected_).field("actual", actual_).finish();
}

// For a download, a pending read means that the other side sends nothing, which is judged as a
// rate of zero. No polling means that the reader of the body has paused, and that is not held
// against the transfer.
std::optional<Throughput> DownloadReport::minimum_throughput_violated(const ThroughputReport& report,
                                                                      const Throughput& minimum) {
  if (report.is<ThroughputReport::NotEnoughData>()) {
    KIV_LOG_AT(base::log::Level::Trace, body_target,
               "not enough data to decide if minimum throughput has been violated");
    return std::nullopt;
  }
  if (report.is<ThroughputReport::NoPolling>()) {
    KIV_LOG_AT(base::log::Level::Debug, body_target,
               "the user has stalled; this will not become a minimum throughput violation");
    return std::nullopt;
  }
  if (report.is<ThroughputReport::Pending>()) return violated(kNothing, minimum, body_target);
  if (const Throughput* t = report.transferred()) return violated(*t, minimum, body_target);
  return std::nullopt;
}

// The mirror image of the download check: a pending read means that the source of the body has no
// data yet, which is the user's doing, while no polling means that the connection has stopped
// taking data, which is judged as a rate of zero.
std::optional<Throughput> UploadReport::minimum_throughput_violated(const ThroughputReport& report,
                                                                    const Throughput& minimum) {
  if (report.is<ThroughputReport::NotEnoughData>()) {
    KIV_TRACE("not enough data to decide if minimum throughput has been violated");
    return std::nullopt;
  }
  if (report.is<ThroughputReport::Pending>()) {
    KIV_DEBUG("the user has stalled; this will not become a minimum throughput violation");
    return std::nullopt;
  }
  if (report.is<ThroughputReport::NoPolling>()) return violated(kNothing, minimum, log_target);
  if (const Throughput* t = report.transferred()) return violated(*t, minimum, log_target);
  return std::nullopt;
}

// ---- UploadThroughput ---------------------------------------------------------------------------

UploadThroughput::UploadThroughput(Duration time_window, SystemTime now)
    : state_(std::make_shared<State>(time_window, now)) {}

// Starts the measurement at the first read of the body. If connecting took 3 seconds, the fresh
// logs begin after them and the wait does not lower the rate. Logs that are already complete are
// kept, as new ones would lose that mark. Takes no lock itself: the caller holds the mutex.
void UploadThroughput::State::body_read_at(SystemTime now) {
  if (body_asked_for) return;
  body_asked_for = true;
  if (!logs.is_complete()) logs = ThroughputLogs(window, now);
}

void UploadThroughput::push_pending(SystemTime now) const {
  std::lock_guard lock(state_->mutex);
  state_->body_read_at(now);
  state_->logs.push_pending(now);
}

void UploadThroughput::push_bytes_transferred(SystemTime now, std::uint64_t bytes) const {
  std::lock_guard lock(state_->mutex);
  state_->body_read_at(now);
  state_->logs.push_bytes_transferred(now, bytes);
}

bool UploadThroughput::mark_complete() const {
  std::lock_guard lock(state_->mutex);
  return state_->logs.mark_complete();
}

ThroughputReport UploadThroughput::report(SystemTime now) const {
  std::lock_guard lock(state_->mutex);
  // Before the connection is ready nothing could be sent: not a stall, however long it takes.
  if (!state_->body_asked_for && !state_->logs.is_complete()) return ThroughputReport(ThroughputReport::NotEnoughData{});
  // One long read makes no entries of its own while it waits. Adding a pending entry up to `now`
  // shows that the body was asked and the source is slow; without it the silence could pass for a
  // connection that stopped polling, which is a violation.
  if (state_->reads_outstanding > 0 && !state_->logs.is_complete()) state_->logs.push_pending(now);
  return state_->logs.report(now);
}

Duration UploadThroughput::resolution() const {
  std::lock_guard lock(state_->mutex);
  return state_->logs.resolution();
}

// Must be paired with read_finished: as long as the counter is above zero, every report on an
// incomplete record adds a pending entry.
void UploadThroughput::read_started(SystemTime now) const {
  std::lock_guard lock(state_->mutex);
  state_->body_read_at(now);
  ++state_->reads_outstanding;
  state_->logs.push_pending(now);
}

void UploadThroughput::read_finished() const {
  std::lock_guard lock(state_->mutex);
  --state_->reads_outstanding;
}

void UploadThroughput::fmt_debug(base::DebugFormatter& f) const {
  std::lock_guard lock(state_->mutex);
  f.debug_struct("UploadThroughput").field("logs", state_->logs).finish();
}

// ---- GraceWatch ---------------------------------------------------------------------------------

std::optional<Error> detail::GraceWatch::check(const ThroughputReport& report, SystemTime now) {
  const bool download = direction_ == Direction::Download;
  const Throughput& minimum = options_.minimum_throughput();
  std::optional<Throughput> failing = download ? DownloadReport::minimum_throughput_violated(report, minimum)
                                               : UploadReport::minimum_throughput_violated(report, minimum);
  // A single good report clears both the deadline and the remembered rate, so the next slow spell
  // gets a full grace period of its own.
  if (!failing) {
    failing_throughput_.reset();
    if (grace_end_) {
      if (download) {
        KIV_LOG_AT(base::log::Level::Debug, body_target, "throughput recovered; exiting grace period");
      } else {
        KIV_DEBUG("upload minimum throughput recovered during grace period");
      }
      grace_end_.reset();
    }
    return std::nullopt;
  }
  // An upload reports the first failing rate of its grace period, a download the latest.
  if (!failing_throughput_ || download) failing_throughput_ = *failing;
  if (!grace_end_) {
    if (download) {
      KIV_LOG_AT(base::log::Level::Debug, body_target, "entering minimum throughput grace period");
    } else {
      KIV_DEBUG({{"grace_period", base::dbg(options_.grace_period())}},
                "upload minimum throughput below configured minimum; starting grace period");
    }
    // Set only on the first failing report; later ones must not push it back. With 5 s of grace
    // and a first failure at second 10, a failing check at second 12 passes and one at second 15
    // fails.
    grace_end_ = now + options_.grace_period();
  }
  // With a grace period of zero the deadline is `now` itself, so the first failing report already
  // gives the error.
  if (now < *grace_end_) return std::nullopt;
  if (!download) KIV_DEBUG("grace period ended; timing out request");
  // Copied out before the reset, which would otherwise empty the value the error needs. Clearing
  // both fields lets a later check start from a clean state.
  Throughput actual = *failing_throughput_;
  grace_end_.reset();
  failing_throughput_.reset();
  return Error::throughput_below_minimum(minimum, actual);
}

Duration detail::GraceWatch::next_wait(Duration interval, SystemTime now) const {
  if (!grace_end_) return interval;
  // Negative once the deadline has passed; the clamp turns that into no wait at all.
  auto left = std::chrono::duration_cast<Duration>(*grace_end_ - now);
  return std::clamp(left, Duration::zero(), interval);
}

// ---- MinimumThroughputDownloadBody --------------------------------------------------------------

MinimumThroughputDownloadBody::MinimumThroughputDownloadBody(SharedTimeSource time_source,
                                                             SharedAsyncSleep sleep_impl, SdkBody body,
                                                             MinimumThroughputBodyOptions options)
    : inner_(std::move(body)),
      logs_(options.check_window(), time_source.now()),
      resolution_(logs_.resolution()),
      sleep_impl_(std::move(sleep_impl)),
      time_source_(std::move(time_source)),
      grace_(detail::GraceWatch::Direction::Download, std::move(options)) {}

// Runs beside a single read, but logs_ and grace_ belong to the body. A grace period that began
// during one frame therefore goes on into the next, and a trickle of small chunks does not restart
// it.
base::awaitable<BoxError> MinimumThroughputDownloadBody::watch() {
  auto observe = [this](SystemTime now) {
    // The read is still outstanding: a poll without data.
    KIV_LOG_AT(base::log::Level::Trace, body_target, "received poll pending");
    logs_.push_pending(now);
    return logs_.report(now);
  };
  auto watching = watch_until_failure(grace_, sleep_impl_, time_source_, resolution_, observe);
  Error err = co_await std::move(watching);
  co_return BoxError(std::move(err));
}

base::awaitable<FrameResult> MinimumThroughputDownloadBody::next_frame() {
  // Records the start of the read, so that the wait for this frame counts as polling and not as a
  // pause of the reader.
  logs_.push_pending(time_source_.now());
  auto read = inner_.next_frame();
  auto watchdog = watch();
  auto raced = co_await base::select(std::move(read), std::move(watchdog));
  // Index 1 is the watchdog: the rate stayed too low while the read was waiting, and its error
  // takes the place of the frame.
  if (raced.index() == 1) co_return FrameResult(std::unexpected(std::move(std::get<1>(raced))));
  FrameResult frame = std::move(std::get<0>(raced));
  // The end, an error or the trailers pass at once: nothing more to measure.
  if (!is_data(frame)) co_return frame;

  std::size_t n = std::get<base::Bytes>(**frame).size();
  SystemTime now = time_source_.now();
  KIV_LOG_AT(base::log::Level::Trace, body_target, "received data: {}", n);
  // Entered before the report is made, so this chunk counts in the verdict and can itself lift the
  // rate enough to end a grace period.
  logs_.push_bytes_transferred(now, n);
  ThroughputReport report = logs_.report(now);
  // A grace period that ran out fails the body; the chunk that came with it is dropped.
  if (auto err = grace_.check(report, now)) co_return FrameResult(std::unexpected(BoxError(std::move(*err))));
  co_return frame;
}

// ---- ThroughputReadingBody ----------------------------------------------------------------------

base::awaitable<FrameResult> ThroughputReadingBody::next_frame() {
  // Marks the read outstanding for as long as it runs, also when it is cancelled.
  struct Outstanding {
    // A reference is enough, as the guard lives in a block of next_frame and throughput_ is a
    // member of the body.
    const UploadThroughput& t;
    ~Outstanding() { t.read_finished(); }
  };
  FrameResult frame;
  {
    // Comes before the guard, whose destructor takes back exactly this count.
    throughput_.read_started(time_source_.now());
    Outstanding guard{throughput_};
    frame = co_await inner_.next_frame();
  }
  // Read after the wait, so the bytes are entered at the time they arrived.
  SystemTime now = time_source_.now();
  if (is_data(frame)) {
    std::size_t n = std::get<base::Bytes>(**frame).size();
    KIV_LOG_AT(base::log::Level::Trace, body_target, "received data: {}", n);
    throughput_.push_bytes_transferred(now, n);
    // A connector that sees the end here may not ask for another frame, so the record is closed
    // with the last data and does not wait for a final empty read. The bytes go in first.
    if (inner_.is_end_stream()) {
      KIV_LOG_AT(base::log::Level::Trace, body_target,
                 "stream reported end of stream before Poll::Ready(None) reached; marking stream complete");
      throughput_.mark_complete();
    }
    co_return frame;
  }
  // Reached by the end, an error and trailers alike. Once the record is complete, report adds no
  // more pending entries to it.
  if (throughput_.mark_complete()) {
    KIV_LOG_AT(base::log::Level::Trace, body_target, "stream completed: {}", outcome_debug(frame));
  }
  co_return frame;
}

// ---- MaybeUploadThroughputCheckFuture -----------------------------------------------------------

MaybeUploadThroughputCheckFuture MaybeUploadThroughputCheckFuture::create(
    const nxr_trelk_types::config_bag::ConfigBag& cfg,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
    HttpConnectorFuture future) {
  using nxr_trelk_runtime_api::client::stalled_stream_protection::StalledStreamProtectionConfig;
  const StalledStreamProtectionConfig* config = cfg.load<StalledStreamProtectionConfig>();
  // A missing config counts as disabled, and the future is passed on with no check.
  if (config == nullptr || !config->is_enabled()) {
    KIV_DEBUG("no minimum upload throughput checks");
    return MaybeUploadThroughputCheckFuture(std::move(future), std::nullopt);
  }
  std::optional<UploadThroughput> record;
  // The copy shares its state with the stored record, so what the body wrapper enters while
  // sending is seen by the check.
  if (const auto* stored = cfg.interceptor_state().load<UploadThroughput>()) record = *stored;
  return create_inner(std::move(future), components.sleep_impl(), components.time_source(), std::move(record),
                      MinimumThroughputBodyOptions::from(*config));
}

MaybeUploadThroughputCheckFuture MaybeUploadThroughputCheckFuture::create_inner(
    HttpConnectorFuture future, std::optional<SharedAsyncSleep> sleep_impl,
    std::optional<SharedTimeSource> time_source, std::optional<UploadThroughput> upload_throughput,
    MinimumThroughputBodyOptions options) {
  // The check needs a way to sleep, a clock and a record that the body fills; if one of them is
  // missing, the request runs without it.
  if (!sleep_impl || !time_source || !upload_throughput) {
    return MaybeUploadThroughputCheckFuture(std::move(future), std::nullopt);
  }
  KIV_DEBUG({{"options", base::dbg(options)}}, "applying minimum upload throughput check future");
  // Taken before the record is moved into Check below; afterwards upload_throughput no longer
  // holds it.
  Duration interval = upload_throughput->resolution();
  return MaybeUploadThroughputCheckFuture(
      std::move(future), Check{std::move(*sleep_impl), std::move(*time_source), std::move(*upload_throughput),
                               interval, detail::GraceWatch(detail::GraceWatch::Direction::Upload, std::move(options))});
}

base::awaitable<MaybeUploadThroughputCheckFuture::Outcome> MaybeUploadThroughputCheckFuture::get() && {
  // A result that is there at once is given unchanged, without a check.
  if (!check_ || future_.is_ready()) {
    auto response = std::move(future_).get();
    co_return co_await std::move(response);
  }
  // Moves the check into a local of this coroutine, which stays in place while `observe` and the
  // watchdog hold references into it.
  Check check = std::move(*std::exchange(check_, std::nullopt));
  auto observe = [&check](SystemTime now) { return check.upload_throughput.report(now); };
  auto response = std::move(future_).get();
  auto watchdog = watch_until_failure(check.grace, check.sleep_impl, check.time_source, check.check_interval, observe);
  // Whichever finishes first decides. A response, good or failed, is returned as it came; if the
  // watchdog wins, its error is wrapped as a connector timeout, so callers can treat a stalled
  // upload like other timeouts.
  auto raced = co_await base::select(std::move(response), std::move(watchdog));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return Outcome(std::unexpect,
                    nxr_trelk_runtime_api::client::result::ConnectorError::timeout(BoxError(std::move(std::get<1>(raced)))));
}

}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput
