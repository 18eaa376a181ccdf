#include "nxr_credential_types/provider/error.hpp"

#include <fmt/format.h>

namespace nxr_credential_types::provider::error {

namespace {

constexpr int kTimedOut = 1;

constexpr detail::ErrorTexts kCredentialsTexts{
    {"CredentialsNotLoaded", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"},
    {"the credential provider was not enabled", "", "the credentials provider was not properly configured",
     "an error occurred while loading credentials", "unexpected credentials error"},
    "credentials provider timed out after ",
};

constexpr detail::ErrorTexts kTokenTexts{
    {"TokenNotLoaded", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"},
    {"the access token provider was not enabled", "", "the access token provider was not properly configured",
     "an error occurred while loading an access token", "unexpected access token providererror"},
    "access token provider timed out after ",
};

// Debug of a cause that is there: its own debug text.
struct CauseDebug {
  const ::base::DynError* cause;
  void fmt_debug(::base::DebugFormatter& f) const { cause->fmt_debug(f); }
};

}  // namespace

std::string detail::ProviderErrorCore::message(const ErrorTexts& texts) const {
  if (kind_ == kTimedOut) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
    return fmt::format("{}{} seconds", texts.timed_out_prefix, secs);
  }
  return std::string(texts.displays[kind_]);
}

void detail::ProviderErrorCore::fmt_debug(::base::DebugFormatter& f, const ErrorTexts& texts,
                                          bool optional_not_loaded_source) const {
  const std::string_view name = texts.names[kind_];
  auto outer = f.debug_tuple(name);
  std::string inner;
  ::base::DebugFormatter inner_f(inner, f.alternate());
  auto record = inner_f.debug_struct(name);
  if (kind_ == kTimedOut) {
    record.field("timeout_duration", timeout_);
  } else if (kind_ == 0 && optional_not_loaded_source) {
    if (source_) {
      record.field_raw("source", [&] {
        std::string out;
        ::base::DebugFormatter sf(out, f.alternate());
        sf.debug_tuple("Some").field(CauseDebug{source_->get()}).finish();
        return out;
      }());
    } else {
      record.field_raw("source", "None");
    }
  } else {
    record.field("source", CauseDebug{source_->get()});
  }
  record.finish();
  outer.field_raw(inner);
  outer.finish();
}

const detail::ErrorTexts& CredentialsError::texts() { return kCredentialsTexts; }
const detail::ErrorTexts& TokenError::texts() { return kTokenTexts; }

}  // namespace nxr_credential_types::provider::error
