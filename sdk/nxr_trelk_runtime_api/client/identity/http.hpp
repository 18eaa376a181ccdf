#pragma once
// The bearer-token identity data. Its text never appears in debug output, and its storage is
// wiped over its whole capacity when the last copy goes.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "base/debug.hpp"
#include "base/zeroizing_string.hpp"

namespace nxr_trelk_runtime_api::client::identity::http {

class Token {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  Token(std::string_view token, std::optional<SystemTime> expiration)
      : inner_(std::make_shared<const Inner>(Inner{::base::ZeroizingString(token), expiration})) {}

  std::string_view token() const { return inner_->token.view(); }
  const std::optional<SystemTime>& expiration() const { return inner_->expiration; }

  // Token { token: "** redacted **" }: neither the text nor the expiry is shown.
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("Token").field("token", ::base::DebugRedacted{}).finish(); }

 private:
  struct Inner {
    ::base::ZeroizingString token;
    std::optional<SystemTime> expiration;
  };
  std::shared_ptr<const Inner> inner_;
};

}  // namespace nxr_trelk_runtime_api::client::identity::http
