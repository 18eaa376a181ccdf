#include "nxr_trelk_types/timeout.hpp"

namespace nxr_trelk_types::timeout {

void CanDisable::fmt_debug(::base::DebugFormatter& f) const {
  switch (state_) {
    case State::Unset: f.write("Unset"); return;
    case State::Disabled: f.write("Disabled"); return;
    case State::Set: f.debug_tuple("Set").field(value_).finish(); return;
  }
}

TimeoutConfig TimeoutConfig::disabled() {
  TimeoutConfig c;
  c.connect_timeout_ = c.read_timeout_ = c.operation_timeout_ = c.operation_attempt_timeout_ = CanDisable::Disabled();
  return c;
}

bool TimeoutConfig::has_timeouts() const {
  return connect_timeout_.is_some() || read_timeout_.is_some() || operation_timeout_.is_some() ||
         operation_attempt_timeout_.is_some();
}

void TimeoutConfig::take_defaults_from(const TimeoutConfig& other) {
  connect_timeout_ = connect_timeout_.merge_from_lower_priority(other.connect_timeout_);
  read_timeout_ = read_timeout_.merge_from_lower_priority(other.read_timeout_);
  operation_timeout_ = operation_timeout_.merge_from_lower_priority(other.operation_timeout_);
  operation_attempt_timeout_ = operation_attempt_timeout_.merge_from_lower_priority(other.operation_attempt_timeout_);
}

void TimeoutConfig::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("TimeoutConfig")
      .field("connect_timeout", connect_timeout_)
      .field("read_timeout", read_timeout_)
      .field("operation_timeout", operation_timeout_)
      .field("operation_attempt_timeout", operation_attempt_timeout_)
      .finish();
}

TimeoutConfig MergeTimeoutConfig::merge_iter(config_bag::ItemIter<MergeTimeoutConfig> iter) {
  std::optional<TimeoutConfig> result;
  while (const auto* item = iter.next()) {
    const TimeoutConfig* config = item->as_set();
    if (config == nullptr) {
      // An explicit unset anywhere switches every timeout off; the walk goes on.
      result = TimeoutConfig::disabled();
    } else if (!result) {
      result = *config;
    } else if (result->has_timeouts()) {
      result->take_defaults_from(*config);
    }
  }
  return result ? *result : TimeoutConfig::disabled();
}

}  // namespace nxr_trelk_types::timeout
