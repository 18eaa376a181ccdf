#include "kiv_auth/mavrin_id.hpp"

#include <fmt/format.h>

#include "kiv_auth/json_form.hpp"
#include "kiv_settings/json_string.hpp"

namespace kiv_auth::mavrin_id {

namespace {

// Years -9999 and 9999 at their ends.
constexpr std::int64_t kMinSecretExpiry = -377705116800;
constexpr std::int64_t kMaxSecretExpiry = 253402300799;

std::expected<std::string, JsonError> write_date_time(const OffsetDateTime& t) {
  auto text = t.to_rfc3339();
  if (!text) return std::unexpected(JsonError(JsonError::Category::Data, "date-time cannot be written: " + text.error()));
  return std::move(*text);
}

std::string json_quoted(std::string_view text) {
  std::string out;
  kiv_settings::json_text::write_string(out, text);
  return out;
}

std::expected<void, JsonError> read_date_time(const json_form::Value& v, OffsetDateTime& out) {
  auto text = json_form::string_value(v);
  if (!text) return std::unexpected(text.error());
  auto t = OffsetDateTime::parse_rfc3339(*text);
  if (!t) return std::unexpected(json_form::data_error(t.error(), v.start));
  out = *t;
  return {};
}

std::expected<void, JsonError> read_flow(const json_form::Value& v, OAuthFlow& out) {
  auto text = json_form::string_value(v);
  if (!text) return std::unexpected(json_form::invalid_type(v, "enum OAuthFlow"));
  auto flow = oauth_flow_from(*text);
  if (!flow) {
    return std::unexpected(json_form::data_error(
        fmt::format("unknown variant `{}`, expected one of `DeviceCode`, `PKCE`, `Pkce`", *text), v.start));
  }
  out = *flow;
  return {};
}

// Stores a successful read in `out`; passes a failure on.
template <class T, class U>
std::expected<void, JsonError> store_in(T& out, std::expected<U, JsonError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

}  // namespace

std::string_view oauth_flow_name(OAuthFlow flow) { return flow == OAuthFlow::PKCE ? "PKCE" : "DeviceCode"; }

std::optional<OAuthFlow> oauth_flow_from(std::string_view text) {
  if (text == "DeviceCode") return OAuthFlow::DeviceCode;
  if (text == "PKCE" || text == "Pkce") return OAuthFlow::PKCE;
  return std::nullopt;
}

void fmt_debug(base::DebugFormatter& f, OAuthFlow flow) { f.write(oauth_flow_name(flow)); }

bool is_expired(const OffsetDateTime& t) { return t < OffsetDateTime::now_utc().plus_seconds(EXPIRY_MARGIN_SECS); }

bool MavrinIdToken::is_orvn_user() const { return start_url && *start_url == deployment()->staff_start_url; }

std::expected<MavrinIdToken, Error> MavrinIdToken::from_output(
    const nxr_sdk_oidc::operation::create_token::CreateTokenOutput& output, const Region& region,
    std::optional<std::string> start_url, OAuthFlow flow, std::optional<std::vector<std::string>> scopes) {
  if (!output.access_token) return std::unexpected(Error::oauth_custom_error("the token service answered without an access token"));
  MavrinIdToken t;
  t.access_token = Secret(*output.access_token);
  t.expires_at = OffsetDateTime::now_utc().plus_seconds(output.expires_in);
  if (output.refresh_token) t.refresh_token = Secret(*output.refresh_token);
  t.region = region.to_string();
  t.start_url = std::move(start_url);
  t.oauth_flow = flow;
  t.scopes = std::move(scopes);
  return t;
}

std::expected<std::string, JsonError> MavrinIdToken::to_json() const {
  auto expires = write_date_time(expires_at);
  if (!expires) return std::unexpected(expires.error());
  std::string out;
  json_form::ObjectWriter w(out);
  w.string("access_token", access_token.expose()).raw("expires_at", json_quoted(*expires));
  if (refresh_token) {
    w.string("refresh_token", refresh_token->expose());
  } else {
    w.raw("refresh_token", "null");
  }
  w.optional_string("region", region)
      .optional_string("start_url", start_url)
      .string("oauth_flow", oauth_flow_name(oauth_flow))
      .optional_string_list("scopes", scopes)
      .finish();
  return out;
}

std::expected<std::optional<MavrinIdToken>, JsonError> MavrinIdToken::from_json(std::string_view text) {
  auto doc = json_form::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->type == json_form::Value::Type::Null) return std::optional<MavrinIdToken>();
  MavrinIdToken t;
  using json_form::Value;
  auto read = json_form::read_record(
      *doc, "struct MavrinIdToken",
      {
          {"access_token", true,
           [&](const Value& v) -> std::expected<void, JsonError> {
             auto s = json_form::string_value(v);
             if (!s) return std::unexpected(s.error());
             t.access_token = Secret(*s);
             return {};
           }},
          {"expires_at", true, [&](const Value& v) { return read_date_time(v, t.expires_at); }},
          {"refresh_token", false,
           [&](const Value& v) -> std::expected<void, JsonError> {
             auto s = json_form::optional_string(v);
             if (!s) return std::unexpected(s.error());
             if (*s) t.refresh_token = Secret(**s);
             return {};
           }},
          {"region", false, [&](const Value& v) { return store_in(t.region, json_form::optional_string(v)); }},
          {"start_url", false,
           [&](const Value& v) { return store_in(t.start_url, json_form::optional_string(v)); }},
          {"oauth_flow", true, [&](const Value& v) { return read_flow(v, t.oauth_flow); }},
          {"scopes", false,
           [&](const Value& v) { return store_in(t.scopes, json_form::optional_string_list(v)); }},
      });
  if (!read) return std::unexpected(read.error());
  return std::optional<MavrinIdToken>(std::move(t));
}

base::awaitable<std::expected<void, Error>> MavrinIdToken::save(const SecretStore& store) const {
  auto text = to_json();
  if (!text) co_return std::unexpected(Error(std::move(text.error())));
  co_return co_await store.set(TOKEN_KEY, *text);
}

void MavrinIdToken::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("MavrinIdToken")
      .field("access_token", access_token)
      .field("expires_at", expires_at)
      .field("refresh_token", refresh_token)
      .field("region", region)
      .field("start_url", start_url)
      .field_raw("oauth_flow", oauth_flow_name(oauth_flow))
      .field("scopes", scopes)
      .finish();
}

std::expected<DeviceRegistration, Error> DeviceRegistration::from_output(
    const nxr_sdk_oidc::operation::register_client::RegisterClientOutput& output, const Region& region,
    OAuthFlow flow, std::optional<std::vector<std::string>> scopes) {
  if (!output.client_id) return std::unexpected(Error::oauth_custom_error("the token service answered without a client id"));
  if (!output.client_secret) {
    return std::unexpected(Error::oauth_custom_error("the token service answered without a client secret"));
  }
  DeviceRegistration r;
  r.client_id = *output.client_id;
  r.client_secret = *output.client_secret;
  if (output.client_secret_expires_at >= kMinSecretExpiry && output.client_secret_expires_at <= kMaxSecretExpiry) {
    r.client_secret_expires_at = OffsetDateTime::from_unix(output.client_secret_expires_at);
  }
  r.region = region.to_string();
  r.oauth_flow = flow;
  r.scopes = std::move(scopes);
  return r;
}

std::expected<std::string, JsonError> DeviceRegistration::to_json() const {
  std::string expires = "null";
  if (client_secret_expires_at) {
    auto text = write_date_time(*client_secret_expires_at);
    if (!text) return std::unexpected(text.error());
    expires = json_quoted(*text);
  }
  std::string out;
  json_form::ObjectWriter(out)
      .string("client_id", client_id)
      .string("client_secret", client_secret)
      .raw("client_secret_expires_at", expires)
      .string("region", region)
      .string("oauth_flow", oauth_flow_name(oauth_flow))
      .optional_string_list("scopes", scopes)
      .finish();
  return out;
}

std::expected<DeviceRegistration, JsonError> DeviceRegistration::from_json(std::string_view text) {
  auto doc = json_form::parse(text);
  if (!doc) return std::unexpected(doc.error());
  DeviceRegistration r;
  using json_form::Value;
  auto read = json_form::read_record(
      *doc, "struct DeviceRegistration",
      {
          {"client_id", true, [&](const Value& v) { return store_in(r.client_id, json_form::string_value(v)); }},
          {"client_secret", true,
           [&](const Value& v) { return store_in(r.client_secret, json_form::string_value(v)); }},
          {"client_secret_expires_at", false,
           [&](const Value& v) -> std::expected<void, JsonError> {
             if (v.type == Value::Type::Null) return {};
             OffsetDateTime t = OffsetDateTime::from_unix(0);
             if (auto ok = read_date_time(v, t); !ok) return ok;
             r.client_secret_expires_at = t;
             return {};
           }},
          {"region", true, [&](const Value& v) { return store_in(r.region, json_form::string_value(v)); }},
          {"oauth_flow", true, [&](const Value& v) { return read_flow(v, r.oauth_flow); }},
          {"scopes", false,
           [&](const Value& v) { return store_in(r.scopes, json_form::optional_string_list(v)); }},
      });
  if (!read) return std::unexpected(read.error());
  return r;
}

base::awaitable<std::expected<void, Error>> DeviceRegistration::save(const SecretStore& store) const {
  auto text = to_json();
  if (!text) co_return std::unexpected(Error(std::move(text.error())));
  co_return co_await store.set(DEVICE_REGISTRATION_KEY, *text);
}

}  // namespace kiv_auth::mavrin_id
