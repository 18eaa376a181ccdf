#pragma once
// The endpoint settings of a client as configuration-bag items: the FIPS and dual-stack flags,
// a fixed endpoint URL, and how the account id takes part in choosing an endpoint.
//
//   layer.store_put(UseFips{true});
//   AccountIdEndpointMode::parse("REQUIRED");   // Required; " required" is an error

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_types::endpoint_config {

// Use FIPS endpoints. UseFips(true)
struct UseFips {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<UseFips>;
  bool value = false;
  bool operator==(const UseFips&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("UseFips").field(value).finish(); }
};

// Use dual-stack endpoints. UseDualStack(false)
struct UseDualStack {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<UseDualStack>;
  bool value = false;
  bool operator==(const UseDualStack&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("UseDualStack").field(value).finish(); }
};

// A fixed endpoint for every request. EndpointUrl("http://127.0.0.1:8080")
struct EndpointUrl {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<EndpointUrl>;
  std::string url;
  bool operator==(const EndpointUrl&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("EndpointUrl").field(url).finish(); }
};

// A text that names no AccountIdEndpointMode; holds the whole text as given.
class AccountIdEndpointModeParseError {
 public:
  explicit AccountIdEndpointModeParseError(std::string mode_string) : mode_string_(std::move(mode_string)) {}
  const std::string& mode_string() const { return mode_string_; }
  // error parsing string ` required` as `AccountIdEndpointMode`, valid options are:
  // ["preferred", "disabled", "required"]
  std::string message() const;
  std::string to_string() const { return message(); }
  // AccountIdEndpointModeParseError { mode_string: " required" }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("AccountIdEndpointModeParseError").field("mode_string", mode_string_).finish();
  }

 private:
  std::string mode_string_;
};

class AccountIdEndpointMode {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<AccountIdEndpointMode>;
  enum class Inner { Preferred, Disabled, Required };

  static constexpr AccountIdEndpointMode preferred() { return AccountIdEndpointMode(Inner::Preferred); }
  static constexpr AccountIdEndpointMode disabled() { return AccountIdEndpointMode(Inner::Disabled); }
  static constexpr AccountIdEndpointMode required() { return AccountIdEndpointMode(Inner::Required); }

  // Compared with the three names regardless of ASCII case, without trimming.
  static std::expected<AccountIdEndpointMode, AccountIdEndpointModeParseError> parse(std::string_view text);

  constexpr Inner inner() const { return inner_; }
  // "preferred", "disabled", "required".
  std::string_view as_str() const;
  std::string to_string() const { return std::string(as_str()); }
  constexpr bool operator==(const AccountIdEndpointMode&) const = default;
  // Preferred / Disabled / Required
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  constexpr explicit AccountIdEndpointMode(Inner inner) : inner_(inner) {}
  Inner inner_;
};

}  // namespace nxr_types::endpoint_config
