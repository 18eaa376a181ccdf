#include "nxr_types/app_name.hpp"

#include <atomic>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_types::app_name {

namespace {

constexpr std::string_view log_target = "nxr_types::app_name";

std::atomic<bool> g_warned_long_name{false};

}  // namespace

std::string InvalidAppName::message() const {
  return "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  '\\'' |  "
         "'*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

std::expected<AppName, InvalidAppName> AppName::new_(std::string name) {
  // A header token: ASCII letters, digits and the fifteen marks; any byte from 0x80 is part of
  // a non-ASCII character, never allowed.
  if (!nxr_trelk_runtime_api::http::headers::is_token(name)) {
    return std::unexpected(InvalidAppName{});
  }
  if (name.size() > 50 && !g_warned_long_name.exchange(true)) {
    KIV_WARN("The `app_name` set when configuring the SDK client is recommended to have no more than 50 characters.");
  }
  return AppName(std::move(name));
}

void reset_long_name_warning_for_tests() { g_warned_long_name.store(false); }

}  // namespace nxr_types::app_name
