#pragma once
// Throughput measurement of one transfer: a ring of ten time slots covering a sliding window,
// each slot labelled with what happened in it (nothing polled, a poll without data, data).
//
//   ThroughputLogs logs(std::chrono::seconds(1), now);     // ten slots of 100 ms
//   logs.push_pending(now);                                  // a read is waiting for data
//   logs.push_bytes_transferred(later, 512);
//   ThroughputReport r = logs.report(later);                 // the verdict over the window
//
// Recording and reporting allocate nothing; times are wall-clock readings of the transfer's
// time source.

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.hpp"

namespace nxr_trelk_runtime::client::http::body::minimum_throughput::throughput {

using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// A rate: an amount of bytes over a duration.
class Throughput {
 public:
  constexpr Throughput(std::uint64_t bytes_read, Duration per_time_elapsed)
      : bytes_read_(bytes_read), per_time_elapsed_(per_time_elapsed) {}
  static constexpr Throughput new_bytes_per_second(std::uint64_t bytes) {
    return Throughput(bytes, std::chrono::seconds(1));
  }

  std::uint64_t bytes_read() const { return bytes_read_; }
  Duration per_time_elapsed() const { return per_time_elapsed_; }
  // 0.0 over a zero duration.
  double bytes_per_second() const;

  // Compares the rates; NaN never occurs, so this is a total order in practice.
  std::partial_ordering operator<=>(const Throughput& other) const {
    return bytes_per_second() <=> other.bytes_per_second();
  }
  bool operator==(const Throughput& other) const { return bytes_per_second() == other.bytes_per_second(); }

  // The rate to three decimals: "1 B/s", "1.25 B/s", "0.333 B/s".
  std::string to_string() const;
  // Throughput { bytes_read: 1, per_time_elapsed: 1s }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::uint64_t bytes_read_;
  Duration per_time_elapsed_;
};

// What happened in one slot, from weakest to strongest.
enum class BinLabel : std::uint8_t { Empty = 0, NoPolling = 1, Pending = 2, TransferredBytes = 3 };

void fmt_debug(base::DebugFormatter& f, BinLabel label);

struct Bin {
  BinLabel label = BinLabel::Empty;
  std::uint64_t bytes = 0;

  // The stronger label of the two; the bytes add up.
  void merge(const Bin& other);
  bool operator==(const Bin&) const = default;
  // Bin { label: Pending, bytes: 0 }
  void fmt_debug(base::DebugFormatter& f) const;
};

// How many of the ten entries carry each label (unused entries count as Empty).
struct BinCounts {
  std::size_t empty = 0;
  std::size_t no_polling = 0;
  std::size_t pending = 0;
  std::size_t transferred = 0;
  bool operator==(const BinCounts&) const = default;
};

// A ring of exactly ten bins, oldest first.
class LogBuffer {
 public:
  static constexpr std::size_t kBins = 10;

  // Drops the oldest bin when all ten are used.
  void push(const Bin& bin);
  // The newest used bin, or null.
  Bin* tail_mut() { return length_ == 0 ? nullptr : &entries_[length_ - 1]; }
  // Used slots that saw no event become NoPolling.
  void fill_gaps();
  BinCounts counts() const;
  std::uint64_t bytes_transferred() const;
  std::size_t length() const { return length_; }
  const std::array<Bin, kBins>& entries() const { return entries_; }

  // LogBuffer { entries: [...], length: 3 }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::array<Bin, kBins> entries_{};
  std::size_t length_ = 0;
};

// The verdict of one look at the logs.
class ThroughputReport {
 public:
  struct NotEnoughData {};
  struct NoPolling {};
  struct Pending {};
  struct Transferred {
    Throughput throughput;
  };
  struct StreamComplete {};
  using Kind = std::variant<NotEnoughData, NoPolling, Pending, Transferred, StreamComplete>;

  template <class V>
    requires std::is_constructible_v<Kind, V>
  ThroughputReport(V kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(kind_);
  }
  // The throughput of a Transferred report.
  const Throughput* transferred() const {
    const auto* t = std::get_if<Transferred>(&kind_);
    return t ? &t->throughput : nullptr;
  }
  bool operator==(const ThroughputReport& other) const;
  // NotEnoughData / Transferred(Throughput { .. })
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

// The measurement of one transfer.
class ThroughputLogs {
 public:
  // `time_window` must not be zero: ten slots of a tenth of it each, the first opening at `now`.
  ThroughputLogs(Duration time_window, SystemTime now);

  Duration resolution() const { return resolution_; }
  const LogBuffer& buffer() const { return buffer_; }
  bool is_complete() const { return stream_complete_; }

  // A poll that found no data ready.
  void push_pending(SystemTime now);
  // A poll that delivered `bytes`.
  void push_bytes_transferred(SystemTime now, std::uint64_t bytes);
  // Marks the transfer ended; true when it was not marked before.
  bool mark_complete();
  // Moves time forward to `now` and gives the verdict over the last ten slots.
  ThroughputReport report(SystemTime now);

  // ThroughputLogs { resolution: 100ms, current_tail: SystemTime { .. }, buffer: LogBuffer { .. },
  // stream_complete: false }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  void catch_up(SystemTime now);
  void push(SystemTime now, const Bin& bin);

  Duration resolution_;
  SystemTime current_tail_;
  LogBuffer buffer_;
  bool stream_complete_ = false;
};

}  // namespace nxr_trelk_runtime::client::http::body::minimum_throughput::throughput
