#pragma once
// Timeout settings of a service call: connect and read timeouts for each attempt's connector,
// the attempt timeout and the operation timeout. Each is three-state (set, disabled, unset) so
// that a nearer configuration layer can leave a setting to the layers below it.

#include <chrono>
#include <optional>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_types::timeout {

using Duration = std::chrono::nanoseconds;

// A setting that is Set (a duration), Disabled (off; lower layers are not consulted) or Unset.
class CanDisable {
 public:
  static CanDisable Set(Duration d) { return CanDisable(State::Set, d); }
  static CanDisable Disabled() { return CanDisable(State::Disabled, Duration::zero()); }
  static CanDisable Unset() { return CanDisable(); }
  CanDisable() = default;

  // The duration, only when Set.
  std::optional<Duration> value() const { return state_ == State::Set ? std::optional(value_) : std::nullopt; }
  bool is_some() const { return state_ == State::Set; }
  bool is_disabled() const { return state_ == State::Disabled; }
  bool is_unset() const { return state_ == State::Unset; }
  // An Unset value takes the lower-priority one, whatever its state.
  CanDisable merge_from_lower_priority(const CanDisable& lower) const { return is_unset() ? lower : *this; }

  bool operator==(const CanDisable&) const = default;
  // Set(3.1s) / Disabled / Unset
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  enum class State : unsigned char { Unset, Disabled, Set };
  CanDisable(State s, Duration d) : value_(d), state_(s) {}
  Duration value_ = Duration::zero();
  State state_ = State::Unset;
};

class TimeoutConfigBuilder;

class TimeoutConfig {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<TimeoutConfig>;

  static TimeoutConfigBuilder builder();
  // All four settings Disabled.
  static TimeoutConfig disabled();

  std::optional<Duration> connect_timeout() const { return connect_timeout_.value(); }
  std::optional<Duration> read_timeout() const { return read_timeout_.value(); }
  std::optional<Duration> operation_timeout() const { return operation_timeout_.value(); }
  std::optional<Duration> operation_attempt_timeout() const { return operation_attempt_timeout_.value(); }
  const CanDisable& connect_timeout_setting() const { return connect_timeout_; }
  const CanDisable& read_timeout_setting() const { return read_timeout_; }
  const CanDisable& operation_timeout_setting() const { return operation_timeout_; }
  const CanDisable& operation_attempt_timeout_setting() const { return operation_attempt_timeout_; }

  // At least one setting is Set.
  bool has_timeouts() const;
  // Every Unset setting takes `other`'s value for it.
  void take_defaults_from(const TimeoutConfig& other);

  bool operator==(const TimeoutConfig&) const = default;
  // TimeoutConfig { connect_timeout: .., read_timeout: .., operation_timeout: .., operation_attempt_timeout: .. }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class TimeoutConfigBuilder;
  CanDisable connect_timeout_;
  CanDisable read_timeout_;
  CanDisable operation_timeout_;
  CanDisable operation_attempt_timeout_;
};

class TimeoutConfigBuilder {
 public:
  TimeoutConfigBuilder connect_timeout(Duration d) && {
    config_.connect_timeout_ = CanDisable::Set(d);
    return std::move(*this);
  }
  TimeoutConfigBuilder read_timeout(Duration d) && {
    config_.read_timeout_ = CanDisable::Set(d);
    return std::move(*this);
  }
  TimeoutConfigBuilder operation_timeout(Duration d) && {
    config_.operation_timeout_ = CanDisable::Set(d);
    return std::move(*this);
  }
  TimeoutConfigBuilder operation_attempt_timeout(Duration d) && {
    config_.operation_attempt_timeout_ = CanDisable::Set(d);
    return std::move(*this);
  }
  void set_connect_timeout(std::optional<Duration> d) { config_.connect_timeout_ = d ? CanDisable::Set(*d) : CanDisable::Unset(); }
  void set_read_timeout(std::optional<Duration> d) { config_.read_timeout_ = d ? CanDisable::Set(*d) : CanDisable::Unset(); }
  void set_operation_timeout(std::optional<Duration> d) {
    config_.operation_timeout_ = d ? CanDisable::Set(*d) : CanDisable::Unset();
  }
  void set_operation_attempt_timeout(std::optional<Duration> d) {
    config_.operation_attempt_timeout_ = d ? CanDisable::Set(*d) : CanDisable::Unset();
  }
  // Switches settings off explicitly.
  TimeoutConfigBuilder disable_connect_timeout() && {
    config_.connect_timeout_ = CanDisable::Disabled();
    return std::move(*this);
  }
  TimeoutConfigBuilder disable_read_timeout() && {
    config_.read_timeout_ = CanDisable::Disabled();
    return std::move(*this);
  }
  TimeoutConfigBuilder disable_operation_timeout() && {
    config_.operation_timeout_ = CanDisable::Disabled();
    return std::move(*this);
  }
  TimeoutConfigBuilder disable_operation_attempt_timeout() && {
    config_.operation_attempt_timeout_ = CanDisable::Disabled();
    return std::move(*this);
  }
  // The settings given; every other one Unset.
  TimeoutConfig build() && { return config_; }

 private:
  TimeoutConfig config_;
};

inline TimeoutConfigBuilder TimeoutConfig::builder() { return TimeoutConfigBuilder(); }

// The timeout settings merged over every layer of a bag: a store kind of its own over the
// entries written as TimeoutConfig.
//   TimeoutConfig merged = bag.sourced_get<MergeTimeoutConfig>();
struct MergeTimeoutConfig {
  using StoredType = config_bag::StoreReplace<TimeoutConfig>::StoredType;
  using ReturnedType = TimeoutConfig;
  static TimeoutConfig merge_iter(config_bag::ItemIter<MergeTimeoutConfig> iter);
};

}  // namespace nxr_trelk_types::timeout
