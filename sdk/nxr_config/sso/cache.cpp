#include "nxr_config/sso/cache.hpp"

#include <cstdint>
#include <span>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_runtime/fs_util.hpp"
#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "tessil_wrapper/digest.hpp"

namespace nxr_config::sso::cache {

namespace {

using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::Token;
using nxr_trelk_json::deserialize::TokenResult;
using nxr_trelk_types::date_time::DateTime;
namespace rfc3339 = nxr_trelk_types::date_time::format::rfc3339;

using Result = std::expected<CachedSsoToken, CachedSsoTokenError>;

struct DebugTime {
  const SystemTime& time;
  void fmt_debug(base::DebugFormatter& f) const { DateTime::from_system_time(time).fmt_debug(f); }
};

struct DebugOptionalTime {
  const std::optional<SystemTime>& time;
  void fmt_debug(base::DebugFormatter& f) const {
    if (!time) {
      f.write("None");
    } else {
      f.debug_tuple("Some").field(DebugTime{*time}).finish();
    }
  }
};

// A secret taken out of an unescaped text; an owned copy made by unescaping is wiped.
base::ZeroizingString secret_of(base::CowStr text) {
  if (text.is_borrowed()) return base::ZeroizingString(text.view());
  std::string owned = std::move(text).into_string();
  base::WipeOnExit wipe(owned);
  return base::ZeroizingString(owned);
}

std::expected<SystemTime, CachedSsoTokenError> parse_time(std::string_view text, std::string_view field,
                                                           std::string_view unrepresentable) {
  auto parsed = rfc3339::parse(text, false);
  if (!parsed) return std::unexpected(CachedSsoTokenError::invalid_field(field, std::move(parsed).error()));
  auto time = parsed->to_system_time();
  if (!time) return std::unexpected(CachedSsoTokenError::other(std::string(unrepresentable)));
  return *time;
}

std::expected<std::string, CachedSsoTokenError> format_time(SystemTime time) {
  auto text = rfc3339::format(DateTime::from_system_time(time));
  if (!text) return std::unexpected(CachedSsoTokenError::failed_to_format_date_time(std::move(text).error()));
  return std::move(*text);
}

std::optional<std::string> home(const Env& env) {
  return nxr_runtime::fs_util::home_dir(env, nxr_runtime::fs_util::Os::real());
}

}  // namespace

void CachedSsoToken::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("CachedSsoToken")
      .field("access_token", base::DebugRedacted{})
      .field("client_id", client_id)
      .field("client_secret", base::DebugRedacted{})
      .field("expires_at", DebugTime{expires_at})
      .field("refresh_token", base::DebugRedacted{})
      .field("region", region)
      .field("registration_expires_at", DebugOptionalTime{registration_expires_at})
      .field("start_url", start_url)
      .finish();
}

CachedSsoTokenError CachedSsoTokenError::failed_to_format_date_time(base::BoxError source) {
  CachedSsoTokenError e(Kind::FailedToFormatDateTime);
  e.source_.emplace(std::move(source));
  return e;
}

CachedSsoTokenError CachedSsoTokenError::invalid_field(std::string_view field, base::BoxError source) {
  CachedSsoTokenError e(Kind::InvalidField);
  e.field_ = field;
  e.source_.emplace(std::move(source));
  return e;
}

CachedSsoTokenError CachedSsoTokenError::io_error(std::string_view what, std::string path, base::IoError source) {
  CachedSsoTokenError e(Kind::IoError);
  e.field_ = what;
  e.text_ = std::move(path);
  e.source_.emplace(std::move(source));
  return e;
}

CachedSsoTokenError CachedSsoTokenError::json_error(base::BoxError source) {
  CachedSsoTokenError e(Kind::JsonError);
  e.source_.emplace(std::move(source));
  return e;
}

CachedSsoTokenError CachedSsoTokenError::missing_field(std::string_view field) {
  CachedSsoTokenError e(Kind::MissingField);
  e.field_ = field;
  return e;
}

CachedSsoTokenError CachedSsoTokenError::other(std::string text) {
  CachedSsoTokenError e(Kind::Other);
  e.text_ = std::move(text);
  return e;
}

std::string CachedSsoTokenError::message() const {
  switch (kind_) {
    case Kind::FailedToFormatDateTime:
      return "failed to format date time";
    case Kind::InvalidField:
      return "invalid value for the `" + std::string(field_) + "` field in the cached SSO token file";
    case Kind::IoError:
      return "failed to " + std::string(field_) + " `" + text_ + "`";
    case Kind::JsonError:
      return "invalid JSON in cached SSO token file";
    case Kind::MissingField:
      return "missing field `" + std::string(field_) + "` in cached SSO token file";
    case Kind::NoHomeDirectory:
      return "couldn't resolve a home directory";
    case Kind::Other:
      break;
  }
  return text_;
}

void CachedSsoTokenError::fmt_debug(base::DebugFormatter& f) const {
  struct Source {
    const base::DynError* e;
    void fmt_debug(base::DebugFormatter& f) const { e->fmt_debug(f); }
  };
  switch (kind_) {
    case Kind::FailedToFormatDateTime:
      f.debug_struct("FailedToFormatDateTime").field("source", Source{source()}).finish();
      return;
    case Kind::InvalidField:
      f.debug_struct("InvalidField").field("field", field_).field("source", Source{source()}).finish();
      return;
    case Kind::IoError:
      f.debug_struct("IoError").field("what", field_).field("path", text_).field("source", Source{source()}).finish();
      return;
    case Kind::JsonError:
      f.debug_tuple("JsonError").field(Source{source()}).finish();
      return;
    case Kind::MissingField:
      f.debug_tuple("MissingField").field(field_).finish();
      return;
    case Kind::NoHomeDirectory:
      f.write("NoHomeDirectory");
      return;
    case Kind::Other:
      break;
  }
  f.debug_tuple("Other").field(text_).finish();
}

std::string cached_token_path(std::string_view identifier, std::string_view home) {
  std::string out;
  out.reserve(home.size() + 60);
  out.append(home);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(".nxr/sso/cache/");
  namespace digest = tessil_wrapper::digest;
  auto hash = digest::digest(digest::SHA1_FOR_LEGACY_USE_ONLY,
                             std::span(reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size()));
  base::append_hex_lower(out, hash.as_ref());
  out.append(".json");
  return out;
}

Result parse_cached_token(std::string_view content) {
  PeekableTokens tokens(nxr_trelk_json::deserialize::json_token_iter(content));
  auto json = [](auto error) { return std::unexpected(CachedSsoTokenError::json_error(std::move(error))); };

  TokenResult first = tokens.next();
  if (first && !*first) return json(std::move(first->error()));
  if (!first || (*first)->kind() != Token::Kind::StartObject) {
    return std::unexpected(CachedSsoTokenError::other("expected a JSON document starting with `{`"));
  }

  std::optional<base::ZeroizingString> access_token, client_secret, refresh_token;
  std::optional<std::string> client_id, region, start_url, expires_at, registration_expires_at;
  for (;;) {
    TokenResult t = tokens.next();
    if (t && !*t) return json(std::move(t->error()));
    if (!t || (**t).kind() != Token::Kind::ObjectKey) {
      if (t && (**t).kind() == Token::Kind::EndObject) break;
      std::string found = t ? "Some(" + base::debug_string(**t) + ")" : std::string("None");
      return std::unexpected(CachedSsoTokenError::other("expected object key, found: " + found));
    }
    auto key = (**t).text().to_unescaped();
    if (!key) return json(std::move(key).error());
    const TokenResult& value = tokens.peek();
    if (value && *value && (**value).kind() == Token::Kind::ValueString) {
      auto text = (**value).text().to_unescaped();
      if (!text) return json(std::move(text).error());
      auto is = [&](std::string_view name) { return base::eq_ignore_ascii_case(key->view(), name); };
      if (is("accessToken")) {
        access_token = secret_of(std::move(*text));
      } else if (is("expiresAt")) {
        expires_at = std::move(*text).into_string();
      } else if (is("refreshToken")) {
        refresh_token = secret_of(std::move(*text));
      } else if (is("clientId")) {
        client_id = std::move(*text).into_string();
      } else if (is("clientSecret")) {
        client_secret = secret_of(std::move(*text));
      } else if (is("registrationExpiresAt")) {
        registration_expires_at = std::move(*text).into_string();
      } else if (is("region")) {
        region = std::move(*text).into_string();
      } else if (is("startUrl")) {
        start_url = std::move(*text).into_string();
      }
    }
    if (auto skipped = nxr_trelk_json::deserialize::token::skip_value(tokens); !skipped) return json(std::move(skipped).error());
  }
  if (tokens.next()) return std::unexpected(CachedSsoTokenError::other("found more JSON tokens after completing parsing"));

  if (!access_token) return std::unexpected(CachedSsoTokenError::missing_field("accessToken"));
  if (!expires_at) return std::unexpected(CachedSsoTokenError::missing_field("expiresAt"));
  auto expiry = parse_time(*expires_at, "expiresAt", "SSO token expiration time cannot be represented by a SystemTime");
  if (!expiry) return std::unexpected(std::move(expiry).error());
  std::optional<SystemTime> registration_expiry;
  if (registration_expires_at) {
    auto parsed = parse_time(*registration_expires_at, "registrationExpiresAt",
                             "SSO registration expiration time cannot be represented by a SystemTime");
    if (!parsed) return std::unexpected(std::move(parsed).error());
    registration_expiry = *parsed;
  }
  return CachedSsoToken{std::move(*access_token), std::move(client_id), std::move(client_secret), *expiry,
                        std::move(refresh_token), std::move(region), registration_expiry, std::move(start_url)};
}

boost::asio::awaitable<Result> load_cached_token(Env env, Fs fs, std::string identifier) {
  auto home_dir = home(env);
  if (!home_dir) co_return std::unexpected(CachedSsoTokenError::no_home_directory());
  std::string path = cached_token_path(identifier, *home_dir);
  auto reading = fs.read_regular(path, provider_config::kMaxTokenFileBytes);
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return std::unexpected(CachedSsoTokenError::io_error("read", std::move(path), std::move(bytes).error()));
  base::WipeOnExit wipe(*bytes);
  co_return parse_cached_token(*bytes);
}

boost::asio::awaitable<std::expected<void, CachedSsoTokenError>> save_cached_token(Env env, Fs fs, std::string identifier,
                                                                                     CachedSsoToken token) {
  auto expires_at = format_time(token.expires_at);
  if (!expires_at) co_return std::unexpected(std::move(expires_at).error());
  std::optional<std::string> registration_expires_at;
  if (token.registration_expires_at) {
    auto text = format_time(*token.registration_expires_at);
    if (!text) co_return std::unexpected(std::move(text).error());
    registration_expires_at = std::move(*text);
  }

  // Room for every text escaped at its widest (six bytes per byte), so the buffer never moves
  // and leaves no unwiped copy behind.
  std::size_t room = 256 + expires_at->size() + (registration_expires_at ? registration_expires_at->size() : 0);
  auto add = [&room](std::size_t n) { room += 6 * n; };
  add(token.access_token.size());
  if (token.refresh_token) add(token.refresh_token->size());
  if (token.client_id) add(token.client_id->size());
  if (token.client_secret) add(token.client_secret->size());
  if (token.region) add(token.region->size());
  if (token.start_url) add(token.start_url->size());
  std::string body;
  base::WipeOnExit wipe(body);
  body.reserve(room);
  {
    nxr_trelk_json::serialize::JsonObjectWriter object(body);
    object.key("accessToken").string(token.access_token.view());
    object.key("expiresAt").string(*expires_at);
    if (token.refresh_token) object.key("refreshToken").string(token.refresh_token->view());
    if (token.client_id) object.key("clientId").string(*token.client_id);
    if (token.client_secret) object.key("clientSecret").string(token.client_secret->view());
    if (registration_expires_at) object.key("registrationExpiresAt").string(*registration_expires_at);
    if (token.region) object.key("region").string(*token.region);
    if (token.start_url) object.key("startUrl").string(*token.start_url);
    object.finish();
  }

  auto home_dir = home(env);
  if (!home_dir) co_return std::unexpected(CachedSsoTokenError::no_home_directory());
  std::string path = cached_token_path(identifier, *home_dir);
  // The copy handed over is wiped by the file system once written.
  auto writing = fs.replace_private(path, std::string(body.data(), body.size()));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(CachedSsoTokenError::io_error("write", std::move(path), std::move(written).error()));
  co_return std::expected<void, CachedSsoTokenError>();
}

}  // namespace nxr_config::sso::cache
