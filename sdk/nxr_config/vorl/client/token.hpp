#pragma once
// The session token of the instance-metadata client. Every GET carries the header
// "x-nxr-kv7-metadata-token"; the token comes from a PUT of "/latest/api/token" stating its
// lifetime ("x-nxr-kv7-metadata-token-ttl-seconds") and is cached per client until 120 s before
// it expires, with at most one PUT in flight. The machinery is one runtime plugin on the GET
// operation: an auth scheme whose identity is the token, its resolver (the cache and the
// "get-token" operation) and a signer writing the header.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"

namespace nxr_config::vorl::client::token {

using SystemTime = std::chrono::system_clock::time_point;
using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::SharedRuntimePlugin;

inline constexpr std::string_view TOKEN_HEADER = "x-nxr-kv7-metadata-token";
inline constexpr std::string_view TTL_HEADER = "x-nxr-kv7-metadata-token-ttl-seconds";
inline AuthSchemeId TOKEN_SCHEME_ID() { return AuthSchemeId("x-nxr-kv7-metadata-token"); }

class TokenError {
 public:
  enum class Kind { InvalidToken, NoTtl, InvalidTtl, InvalidParameters, Forbidden, UnexpectedStatus };
  explicit TokenError(Kind kind, std::uint16_t status = 0) : kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  // The status of an UnexpectedStatus.
  std::uint16_t status() const { return status_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  // TokenError { kind: NoTtl }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::uint16_t status_;
};

// A cached token; its value never shows in a debug form.
struct Token {
  std::string value;
  SystemTime expiry;
  // Token { value: "** redacted **", expiry: .. }
  void fmt_debug(base::DebugFormatter& f) const;
};

// A token as answered: its value and lifetime.
struct TtlToken {
  std::string value;
  std::chrono::seconds ttl{0};
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("TtlToken").field("value", "** redacted **").field("ttl", ttl).finish();
  }
};

// The answer of the PUT: 400 InvalidParameters, 403 Forbidden; a 2xx answer is a token (a body
// that is a header value, the TTL header "+"-optional decimal seconds); any other status is
// NoTtl without the TTL header and UnexpectedStatus with it, so an error body is never a token.
std::expected<TtlToken, TokenError> parse_token_response(const nxr_trelk_runtime_api::http::Response& response);

namespace detail {
struct TokenResolverInner;
}

// The token plugin of one client: its resolver's cache lives as long as the client.
class TokenRuntimePlugin final : public nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  // `common` is the client's shared plugin (endpoint, HTTP client, timeouts, retries, user
  // agent), which the token operation uses too.
  static TokenRuntimePlugin new_(SharedRuntimePlugin common, std::chrono::seconds token_ttl);

  void fmt_debug(base::DebugFormatter& f) const override { f.write("TokenRuntimePlugin"); }
  nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const RuntimeComponentsBuilder&) const override {
    return components_;
  }

 private:
  explicit TokenRuntimePlugin(RuntimeComponentsBuilder components) : components_(std::move(components)) {}
  RuntimeComponentsBuilder components_;
};

}  // namespace nxr_config::vorl::client::token
