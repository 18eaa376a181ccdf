/*
 * Keeps a sliding record of one transfer in ten time slots and condenses it into a verdict. Polls
 * enter through push_pending and push_bytes_transferred, which first move the ring forward to the
 * given time and then merge the event into the newest slot. report moves the ring forward in the
 * same way, so asking for a verdict changes the logs too. Callers pass the time in, and nothing
 * here locks, so a record shared between threads needs a lock around it.
 */
#include "nxr_trelk_runtime/client/http/body/minimum_throughput/throughput.hpp"

#include <cmath>
#include <limits>

#include "base/panic.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput::throughput {

namespace {

std::string_view label_name(BinLabel label) {
  switch (label) {
    case BinLabel::Empty:
      return "Empty";
    case BinLabel::NoPolling:
      return "NoPolling";
    case BinLabel::Pending:
      return "Pending";
    case BinLabel::TransferredBytes:
      return "TransferredBytes";
  }
  return "Empty";
}

// SystemTime { tv_sec: 1700000000, tv_nsec: 5 }
void debug_system_time(base::DebugFormatter& f, SystemTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  auto sec = ns / 1'000'000'000;
  auto nsec = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch is shifted to keep tv_nsec
  // non-negative: -1 ns becomes tv_sec -1, tv_nsec 999999999.
  if (nsec < 0) {
    nsec += 1'000'000'000;
    sec -= 1;
  }
  f.debug_struct("SystemTime").field("tv_sec", sec).field("tv_nsec", nsec).finish();
}

}  // namespace

double Throughput::bytes_per_second() const {
  // Without this, zero bytes over zero time would be NaN and break the ordering of rates.
  if (per_time_elapsed_ == Duration::zero()) return 0.0;
  return static_cast<double>(bytes_read_) / std::chrono::duration<double>(per_time_elapsed_).count();
}

std::string Throughput::to_string() const {
  double rounded = 0.0;
  if (per_time_elapsed_ != Duration::zero()) rounded = std::round(bytes_per_second() * 1000.0) / 1000.0;
  return base::display_float(rounded) + " B/s";
}

void Throughput::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Throughput").field("bytes_read", bytes_read_).field("per_time_elapsed", per_time_elapsed_).finish();
}

void fmt_debug(base::DebugFormatter& f, BinLabel label) { f.write(label_name(label)); }

void Bin::merge(const Bin& other) {
  // Relies on the numeric order of BinLabel: a slot already filled in as NoPolling still turns
  // into Pending or TransferredBytes when an event arrives later in it.
  if (other.label > label) label = other.label;
  bytes += other.bytes;
}

void Bin::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Bin").field("label", label).field("bytes", bytes).finish();
}

void LogBuffer::push(const Bin& bin) {
  if (length_ == kBins) {
    // Shifting keeps the oldest bin at index 0 and the newest at length_ - 1, where tail_mut looks
    // for it.
    for (std::size_t i = 1; i < kBins; ++i) entries_[i - 1] = entries_[i];
    entries_[kBins - 1] = bin;
  } else {
    entries_[length_++] = bin;
  }
}

void LogBuffer::fill_gaps() {
  // Stops at length_: entries not yet used must stay Empty, since report takes them as the sign
  // that the window is not full.
  for (std::size_t i = 0; i < length_; ++i) {
    if (entries_[i].label == BinLabel::Empty) entries_[i] = Bin{BinLabel::NoPolling, 0};
  }
}

BinCounts LogBuffer::counts() const {
  BinCounts c;
  for (const Bin& b : entries_) {
    switch (b.label) {
      case BinLabel::Empty:
        ++c.empty;
        break;
      case BinLabel::NoPolling:
        ++c.no_polling;
        break;
      case BinLabel::Pending:
        ++c.pending;
        break;
      case BinLabel::TransferredBytes:
        ++c.transferred;
        break;
    }
  }
  return c;
}

std::uint64_t LogBuffer::bytes_transferred() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < length_; ++i) total += entries_[i].bytes;
  return total;
}

void LogBuffer::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("LogBuffer").field("entries", entries_).field("length", length_).finish();
}

bool ThroughputReport::operator==(const ThroughputReport& other) const {
  if (kind_.index() != other.kind_.index()) return false;
  const Throughput* a = transferred();
  const Throughput* b = other.transferred();
  if (a == nullptr) return true;
  // Compares the fields, not the rate: 10 bytes over 10 s differs here from 1 byte over 1 s,
  // though Throughput's own == calls them equal.
  return a->bytes_read() == b->bytes_read() && a->per_time_elapsed() == b->per_time_elapsed();
}

void ThroughputReport::fmt_debug(base::DebugFormatter& f) const {
  std::visit(
      [&f](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, NotEnoughData>) {
          f.write("NotEnoughData");
        } else if constexpr (std::is_same_v<K, NoPolling>) {
          f.write("NoPolling");
        } else if constexpr (std::is_same_v<K, Pending>) {
          f.write("Pending");
        } else if constexpr (std::is_same_v<K, Transferred>) {
          f.debug_tuple("Transferred").field(k.throughput).finish();
        } else {
          f.write("StreamComplete");
        }
      },
      kind_);
}

ThroughputLogs::ThroughputLogs(Duration time_window, SystemTime now) : current_tail_(now) {
  if (time_window <= Duration::zero()) base::panic("cannot create a ThroughputLogs with a zero time window");
  double tenth = std::chrono::duration<double>(time_window).count() / static_cast<double>(LogBuffer::kBins);
  resolution_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(tenth));
  // A window under 10 ns truncates to zero, which catch_up would divide by; 5 ns gives slots of 1
  // ns.
  if (resolution_ <= Duration::zero()) resolution_ = Duration(1);
}

// current_tail_ is the exclusive end of the newest slot. With 100 ms slots and `now` 250 ms past
// the tail, three bins are pushed and the tail moves 300 ms, ending 50 ms after `now`.
void ThroughputLogs::catch_up(SystemTime now) {
  // Still inside the newest slot, or the clock went back: no slot opens, and the event counts
  // toward the newest bin.
  if (now < current_tail_) return;
  // Every slot that has passed gets an empty bin; more than ten of them leave only empty bins,
  // so a long pause costs at most ten pushes.
  auto passed = static_cast<std::uint64_t>((now - current_tail_) / resolution_) + 1;
  std::uint64_t pushes = passed < LogBuffer::kBins ? passed : LogBuffer::kBins;
  for (std::uint64_t i = 0; i < pushes; ++i) buffer_.push(Bin{});
  // Advances by all passed slots, not just the pushed ones; otherwise the tail would lag behind
  // `now` after a long pause.
  current_tail_ += resolution_ * static_cast<Duration::rep>(passed);
  if (!(current_tail_ > now)) base::panic("the newest slot must end after the current time");
}

void ThroughputLogs::push(SystemTime now, const Bin& bin) {
  catch_up(now);
  if (Bin* tail = buffer_.tail_mut()) {
    tail->merge(bin);
  } else {
    // Reached only while the ring is empty and `now` lies before the construction time, so that
    // catch_up opened no slot.
    buffer_.push(bin);
  }
  // The slots skipped by catch_up had no poll; they become NoPolling here, while the newest
  // already carries the event's label.
  buffer_.fill_gaps();
}

void ThroughputLogs::push_pending(SystemTime now) { push(now, Bin{BinLabel::Pending, 0}); }

void ThroughputLogs::push_bytes_transferred(SystemTime now, std::uint64_t bytes) {
  push(now, Bin{BinLabel::TransferredBytes, bytes});
}

// The flag is never reset, so once set, every later report is StreamComplete.
bool ThroughputLogs::mark_complete() { return !std::exchange(stream_complete_, true); }

ThroughputReport ThroughputLogs::report(SystemTime now) {
  if (stream_complete_) return ThroughputReport::StreamComplete{};
  catch_up(now);
  buffer_.fill_gaps();
  BinCounts counts = buffer_.counts();
  // Empty bins remain only until ten slots are in use; with 100 ms slots and a first event at
  // construction, that is 900 ms later.
  if (counts.empty > 0) return ThroughputReport::NotEnoughData{};
  std::uint64_t total = buffer_.bytes_transferred();
  if (resolution_.count() > std::numeric_limits<Duration::rep>::max() / static_cast<Duration::rep>(LogBuffer::kBins)) {
    base::panic("overflow when multiplying duration by scalar");
  }
  Duration window = resolution_ * static_cast<Duration::rep>(LogBuffer::kBins);
  // One slot with data outweighs any number of pending ones: 512 bytes in a single slot of a 1 s
  // window report 512 B/s.
  if (counts.transferred > 0) return ThroughputReport::Transferred{Throughput(total, window)};
  // Here the ten bins are all NoPolling or Pending, so a five to five split counts as NoPolling.
  if (counts.no_polling >= LogBuffer::kBins / 2) return ThroughputReport::NoPolling{};
  if (counts.pending >= LogBuffer::kBins / 2) return ThroughputReport::Pending{};
  return ThroughputReport::NotEnoughData{};
}

void ThroughputLogs::fmt_debug(base::DebugFormatter& f) const {
  std::string tail;
  base::DebugFormatter tf(tail, f.alternate());
  debug_system_time(tf, current_tail_);
  f.debug_struct("ThroughputLogs")
      .field("resolution", resolution_)
      .field_raw("current_tail", tail)
      .field("buffer", buffer_)
      .field("stream_complete", stream_complete_)
      .finish();
}

}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput::throughput
