/*
 * Turns an account id endpoint mode into text and back, using two name tables indexed by the
 * numeric value of the mode.
 */
#include "nxr_types/endpoint_config.hpp"

#include "base/ascii.hpp"

namespace nxr_types::endpoint_config {

namespace {

// The order must match the enumerators of Inner in both tables, since parse casts an index to
// Inner and as_str and fmt_debug cast back. A new mode needs an entry in each.
constexpr std::string_view kNames[] = {"preferred", "disabled", "required"};
constexpr std::string_view kDebugNames[] = {"Preferred", "Disabled", "Required"};

}  // namespace

std::string AccountIdEndpointModeParseError::message() const {
  std::string out = "error parsing string `";
  out += mode_string_;
  out += "` as `AccountIdEndpointMode`, valid options are: [";
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += kNames[i];
    out += '"';
  }
  out += ']';
  return out;
}

// "REQUIRED" matches index 2 and becomes Inner::Required; an empty text matches nothing and is
// returned in the error.
std::expected<AccountIdEndpointMode, AccountIdEndpointModeParseError> AccountIdEndpointMode::parse(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (base::eq_ignore_ascii_case(text, kNames[i])) return AccountIdEndpointMode(static_cast<Inner>(i));
  }
  return std::unexpected(AccountIdEndpointModeParseError(std::string(text)));
}

std::string_view AccountIdEndpointMode::as_str() const { return kNames[static_cast<int>(inner_)]; }

void AccountIdEndpointMode::fmt_debug(::base::DebugFormatter& f) const { f.write(kDebugNames[static_cast<int>(inner_)]); }

}  // namespace nxr_types::endpoint_config
