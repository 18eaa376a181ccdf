#include "nxr_config/retry/error.hpp"

namespace nxr_config::retry::error {

std::string RetryConfigError::message() const {
  switch (kind_) {
    case Kind::InvalidRetryMode:
      return "invalid retry configuration";
    case Kind::MaxAttemptsMustNotBeZero:
      return "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater than or "
             "equal to one.";
    case Kind::FailedToParseMaxAttempts:
      break;
  }
  return "failed to parse max attempts";
}

void RetryConfigError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::InvalidRetryMode:
      f.debug_struct("InvalidRetryMode").field("source", *source_).finish();
      return;
    case Kind::MaxAttemptsMustNotBeZero:
      f.write("MaxAttemptsMustNotBeZero");
      return;
    case Kind::FailedToParseMaxAttempts:
      break;
  }
  f.debug_struct("FailedToParseMaxAttempts").field("source", *source_).finish();
}

}  // namespace nxr_config::retry::error
