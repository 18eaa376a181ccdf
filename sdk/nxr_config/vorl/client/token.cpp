#include "nxr_config/vorl/client/token.hpp"

#include <limits>
#include <variant>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "nxr_config/vorl/client/error.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/expiring_cache.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_config::vorl::client::token {

namespace {

constexpr std::string_view log_target = "nxr_config::vorl::client::token";
constexpr auto kBufferTime = std::chrono::seconds(120);

using nxr_trelk_runtime::client::orchestrator::operation::Operation;
using nxr_trelk_runtime::client::orchestrator::operation::OrchestratorError;
using nxr_trelk_runtime::client::orchestrator::operation::Request;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::IdentityFuture;
using nxr_trelk_types::config_bag::ConfigBag;
using TokenOperation = Operation<std::monostate, TtlToken, TokenError>;

// "+" then digits, as an unsigned 64-bit number; nothing else.
std::optional<std::uint64_t> parse_ttl(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string date_text(SystemTime t) { return nxr_trelk_types::date_time::DateTime::from_system_time(t).to_string(); }

}  // namespace

std::string TokenError::message() const {
  switch (kind_) {
    case Kind::InvalidToken: return "invalid token";
    case Kind::NoTtl: return "token response did not contain a TTL header";
    case Kind::InvalidTtl: return "the returned TTL was invalid";
    case Kind::InvalidParameters: return "invalid request parameters. This indicates an SDK bug.";
    case Kind::Forbidden: return "request forbidden: VORL is disabled or the caller has insufficient permissions.";
    case Kind::UnexpectedStatus: return "VORL token request failed with status " + std::to_string(status_);
  }
  return {};
}

void TokenError::fmt_debug(base::DebugFormatter& f) const {
  static constexpr std::string_view kNames[] = {"InvalidToken",      "NoTtl",     "InvalidTtl",
                                                "InvalidParameters", "Forbidden", "UnexpectedStatus"};
  std::string kind(kNames[static_cast<int>(kind_)]);
  if (kind_ == Kind::UnexpectedStatus) kind += "(" + std::to_string(status_) + ")";
  f.debug_struct("TokenError").field("kind", base::DebugRaw{kind}).finish();
}

void Token::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Token").field("value", "** redacted **").field("expiry", base::DebugRaw{date_text(expiry)}).finish();
}

std::expected<TtlToken, TokenError> parse_token_response(const nxr_trelk_runtime_api::http::Response& response) {
  const std::uint16_t status = response.status().as_u16();
  if (status == 400) return std::unexpected(TokenError(TokenError::Kind::InvalidParameters));
  if (status == 403) return std::unexpected(TokenError(TokenError::Kind::Forbidden));
  const std::optional<std::string_view> ttl_header = response.headers().get(TTL_HEADER);
  if (status < 200 || status > 299) {
    if (!ttl_header) return std::unexpected(TokenError(TokenError::Kind::NoTtl));
    return std::unexpected(TokenError(TokenError::Kind::UnexpectedStatus, status));
  }
  const std::optional<std::string_view> body = response.body().bytes();
  if (!body) base::panic("non-streaming response");
  for (unsigned char c : *body) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::unexpected(TokenError(TokenError::Kind::InvalidToken));
  }
  if (!ttl_header) return std::unexpected(TokenError(TokenError::Kind::NoTtl));
  const std::optional<std::uint64_t> seconds = parse_ttl(*ttl_header);
  // A lifetime the clock cannot hold is no lifetime.
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(SystemTime::duration::max()).count());
  if (!seconds || *seconds > kMaxSeconds) return std::unexpected(TokenError(TokenError::Kind::InvalidTtl));
  return TtlToken{std::string(*body), std::chrono::seconds(static_cast<std::int64_t>(*seconds))};
}

namespace detail {

struct TokenResolverInner {
  explicit TokenResolverInner(TokenOperation op) : operation(std::move(op)) {}
  nxr_trelk_runtime::expiring_cache::ExpiringCache<Token, error::VorlError> cache{kBufferTime};
  TokenOperation operation;
};

}  // namespace detail

namespace {

// One token fetch: the PUT, then the expiry counted from the clock read after it.
base::awaitable<std::expected<std::pair<Token, SystemTime>, error::VorlError>> fetch(
    std::shared_ptr<const detail::TokenResolverInner> inner, nxr_trelk_async::time::SharedTimeSource time_source) {
  auto put = inner->operation.invoke(std::monostate{});
  auto result = co_await std::move(put);
  if (!result) {
    // The answer's body may be a token (a 2xx answer without its TTL): it never travels in an
    // error, whose debug form reaches logs.
    auto failure = std::move(result).error().into_variant();
    std::visit(
        [](auto& rec) {
          if constexpr (requires { rec.raw.take_body(); }) (void)rec.raw.take_body();
        },
        failure);
    using TokenSdkError = nxr_trelk_runtime_api::client::result::SdkError<TokenError, nxr_trelk_runtime_api::http::Response>;
    co_return std::unexpected(error::VorlError::failed_to_load_token(base::BoxError(TokenSdkError(std::move(failure)))));
  }
  const SystemTime now = time_source.now();
  const auto ttl = std::chrono::duration_cast<SystemTime::duration>(result->ttl);
  if (now.time_since_epoch() > SystemTime::duration::max() - ttl) {
    co_return std::unexpected(error::VorlError::failed_to_load_token(base::BoxError(TokenError(TokenError::Kind::InvalidTtl))));
  }
  const SystemTime expiry = now + ttl;
  co_return std::pair<Token, SystemTime>(Token{std::move(result->value), expiry}, expiry);
}

base::awaitable<std::expected<Identity, base::BoxError>> resolve(std::shared_ptr<const detail::TokenResolverInner> inner,
                                                                 nxr_trelk_async::time::SharedTimeSource time_source) {
  const SystemTime now = time_source.now();
  auto cached = co_await inner->cache.yield_or_clear_if_expired(now);
  if (cached) {
    KIV_TRACE({{"buffer_time", base::debug_duration(kBufferTime)}, {"expiration", date_text(cached->expiry)}, {"now", date_text(now)}},
              "loaded VORL token from cache");
    Identity identity(*cached, cached->expiry);
    co_return identity;
  }
  KIV_DEBUG("VORL token cache miss");
  auto loader = [inner, time_source] { return fetch(inner, time_source); };
  auto loaded = co_await inner->cache.get_or_load(std::move(loader));
  if (!loaded) co_return std::unexpected(base::BoxError(std::move(loaded).error()));
  Identity identity(*loaded, loaded->expiry);
  co_return identity;
}

class TokenResolver final : public nxr_trelk_runtime_api::client::identity::ResolveIdentity {
 public:
  explicit TokenResolver(std::shared_ptr<const detail::TokenResolverInner> inner) : inner_(std::move(inner)) {}
  void fmt_debug(base::DebugFormatter& f) const override {
    f.debug_struct("TokenResolver").field("cache", inner_->cache).finish_non_exhaustive();
  }
  IdentityFuture resolve_identity(const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
                                  const ConfigBag&) const override {
    auto time_source = components.time_source();
    if (!time_source) base::panic("time source required for VORL token caching");
    return resolve(inner_, std::move(*time_source));
  }

 private:
  std::shared_ptr<const detail::TokenResolverInner> inner_;
};

class TokenSigner final : public nxr_trelk_runtime_api::client::auth::Sign {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("TokenSigner"); }
  std::expected<void, base::BoxError> sign_http_request(
      nxr_trelk_runtime_api::http::Request& request, const Identity& identity,
      nxr_trelk_runtime_api::client::auth::AuthSchemeEndpointConfig,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&, const ConfigBag&) const override {
    const Token* token = identity.data<Token>();
    if (token == nullptr) base::panic("correct type");
    auto value = nxr_trelk_runtime_api::http::HeaderValue::from_text(token->value);
    if (!value) return std::unexpected(base::BoxError(std::move(value).error()));
    value->set_sensitive(true);
    if (auto appended = request.headers_mut().append(TOKEN_HEADER, std::move(*value)); !appended) {
      return std::unexpected(base::BoxError(std::move(appended).error()));
    }
    return {};
  }
};

class TokenAuthScheme final : public nxr_trelk_runtime_api::client::auth::AuthScheme {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.debug_struct("TokenAuthScheme").field("signer", signer_).finish(); }
  AuthSchemeId scheme_id() const override { return TOKEN_SCHEME_ID(); }
  std::optional<nxr_trelk_runtime_api::client::identity::SharedIdentityResolver> identity_resolver(
      const nxr_trelk_runtime_api::client::auth::GetIdentityResolver& resolvers) const override {
    return resolvers.identity_resolver(scheme_id());
  }
  const nxr_trelk_runtime_api::client::auth::Sign& signer() const override { return signer_; }

 private:
  TokenSigner signer_;
};

}  // namespace

TokenRuntimePlugin TokenRuntimePlugin::new_(SharedRuntimePlugin common, std::chrono::seconds token_ttl) {
  const std::string ttl_text = std::to_string(token_ttl.count());
  auto operation =
      TokenOperation::builder()
          .service_name("vorl")
          .operation_name("get-token")
          .runtime_plugin(std::move(common))
          .no_auth()
          .with_connection_poisoning()
          .serializer<std::monostate>([ttl_text](std::monostate) -> std::expected<Request, base::BoxError> {
            Request request;
            request.set_method(nxr_trelk_runtime_api::http::Method::PUT);
            if (auto set = request.set_uri("/latest/api/token"); !set) return std::unexpected(base::BoxError(std::move(set).error()));
            if (auto h = request.headers_mut().insert(TTL_HEADER, ttl_text); !h) return std::unexpected(base::BoxError(std::move(h).error()));
            return request;
          })
          .deserializer<TtlToken, TokenError>(
              [](const nxr_trelk_runtime_api::http::Response& r) -> std::expected<TtlToken, OrchestratorError<TokenError>> {
                auto parsed = parse_token_response(r);
                if (!parsed) return std::unexpected(OrchestratorError<TokenError>::operation(std::move(parsed).error()));
                return std::move(*parsed);
              })
          .build();
  auto inner = std::make_shared<const detail::TokenResolverInner>(std::move(operation));
  RuntimeComponentsBuilder components("TokenRuntimePlugin");
  components.push_auth_scheme(nxr_trelk_runtime_api::client::auth::SharedAuthScheme(TokenAuthScheme()));
  components.set_auth_scheme_option_resolver(
      nxr_trelk_runtime_api::client::auth::StaticAuthSchemeOptionResolver({TOKEN_SCHEME_ID()}));
  components.set_identity_cache(std::optional(nxr_trelk_runtime::client::identity::cache::IdentityCache::no_cache()));
  components.set_identity_resolver(TOKEN_SCHEME_ID(), TokenResolver(std::move(inner)));
  return TokenRuntimePlugin(std::move(components));
}

}  // namespace nxr_config::vorl::client::token
