#include "nxr_trelk_runtime_api/client/retries/classifiers.hpp"

namespace nxr_trelk_runtime_api::client::retries::classifiers {

std::string RetryReason::to_string() const {
  std::string out(nxr_trelk_types::retry::error_kind_text(kind_));
  out += " error";
  if (retry_after_) {
    out += " after ";
    out += ::base::debug_duration(*retry_after_);
  }
  return out;
}

std::string RetryAction::to_string() const {
  switch (kind_) {
    case Kind::NoActionIndicated: return "no action indicated";
    case Kind::RetryIndicated: return "retry " + reason_->to_string();
    case Kind::RetryForbidden: return "retry forbidden";
  }
  return "";
}

void RetryAction::fmt_debug(::base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::NoActionIndicated: f.write("NoActionIndicated"); return;
    case Kind::RetryIndicated: f.debug_tuple("RetryIndicated").field(*reason_).finish(); return;
    case Kind::RetryForbidden: f.write("RetryForbidden"); return;
  }
}

void RetryClassifierPriority::fmt_debug(::base::DebugFormatter& f) const {
  switch (tier_) {
    case Tier::HttpStatusCode: f.write("HttpStatusCodeClassifier"); return;
    case Tier::ModeledAsRetryable: f.write("ModeledAsRetryableClassifier"); return;
    case Tier::TransientError: f.write("TransientErrorClassifier"); return;
    case Tier::Custom: f.debug_tuple("Custom").field(value_).finish(); return;
  }
}

}  // namespace nxr_trelk_runtime_api::client::retries::classifiers
