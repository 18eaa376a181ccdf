#include "nxr_config/environment.hpp"

#include "base/ascii.hpp"
#include "base/parse_int.hpp"
#include "base/url.hpp"
#include "nxr_runtime/env_config/property.hpp"

namespace nxr_config::environment {

std::string InvalidUrlValue::message() const {
  return nxr_runtime::env_config::property::redact_url_userinfo(value_) + " is not a valid URL";
}

void InvalidUrlValue::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("InvalidUrlValue")
      .field("value", nxr_runtime::env_config::property::redact_url_userinfo(value_))
      .finish();
}

std::expected<bool, InvalidBooleanValue> parse_bool(std::string_view value) {
  if (base::eq_ignore_ascii_case(value, "true")) return true;
  if (base::eq_ignore_ascii_case(value, "false")) return false;
  return std::unexpected(InvalidBooleanValue(std::string(value)));
}

std::expected<std::uint32_t, InvalidUintValue> parse_uint(std::string_view value) {
  auto v = base::parse_u32(value);
  if (!v) return std::unexpected(InvalidUintValue(std::string(value)));
  return *v;
}

std::expected<std::string, InvalidUrlValue> parse_url(std::string_view value) {
  if (!base::Url::parse(value)) return std::unexpected(InvalidUrlValue(std::string(value)));
  return std::string(value);
}

}  // namespace nxr_config::environment
