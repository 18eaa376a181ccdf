#include "nxr_credential_types/credentials_impl.hpp"

#include <fmt/format.h>

#include "nxr_trelk_types/date_time.hpp"

namespace nxr_credential_types::credentials_impl {

Credentials::Credentials(std::string_view access_key_id, std::string_view secret_access_key,
                         std::optional<std::string_view> session_token, std::optional<SystemTime> expires_after,
                         std::string_view provider_name)
    : inner_(std::make_shared<const Inner>(Inner{
          ::base::ZeroizingString(access_key_id), ::base::ZeroizingString(secret_access_key),
          session_token ? std::optional(::base::ZeroizingString(*session_token)) : std::nullopt, expires_after,
          provider_name})) {}

void Credentials::fmt_debug(::base::DebugFormatter& f) const {
  using namespace std::chrono;
  auto s = f.debug_struct("Credentials");
  s.field("provider_name", inner_->provider_name)
      .field("access_key_id", inner_->access_key_id.view())
      .field("secret_access_key", ::base::DebugRedacted{});
  if (!inner_->expires_after) {
    s.field("expires_after", std::string_view("never"));
  } else {
    // The whole seconds as a date-time; the time point's own form before the epoch or when it
    // cannot be formatted.
    const auto since = inner_->expires_after->time_since_epoch();
    const auto secs = floor<seconds>(since);
    std::optional<std::string> text;
    if (since.count() >= 0) {
      auto formatted = nxr_trelk_types::date_time::DateTime::from_secs(secs.count())
                           .fmt(nxr_trelk_types::date_time::TimestampFormat::DateTime);
      if (formatted) text = std::move(*formatted);
    }
    if (text) {
      s.field("expires_after", *text);
    } else {
      s.field_raw("expires_after", fmt::format("SystemTime {{ tv_sec: {}, tv_nsec: {} }}", secs.count(),
                                               duration_cast<nanoseconds>(since - secs).count()));
    }
  }
  s.finish();
}

}  // namespace nxr_credential_types::credentials_impl
