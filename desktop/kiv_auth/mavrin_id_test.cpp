#include "kiv_auth/mavrin_id.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kiv_auth/scope.hpp"

namespace kiv_auth::mavrin_id {
namespace {

using nxr_sdk_oidc::operation::create_token::CreateTokenOutput;
using nxr_sdk_oidc::operation::register_client::RegisterClientOutput;
using Bytes = base::record_codec::Bytes;

// The wall clock stands at a fixed instant for the life of the object.
class FixedNow {
 public:
  explicit FixedNow(OffsetDateTime at)
      : clock_([at] {
          return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(at.unix_seconds()) + std::chrono::nanoseconds(at.nanosecond())));
        }) {}

 private:
  wall_clock::ScopedWallClock clock_;
};

OffsetDateTime at(std::string_view rfc3339) { return OffsetDateTime::parse_rfc3339(rfc3339).value(); }

MavrinIdToken sample_token() {
  MavrinIdToken t;
  t.access_token = Secret("acc\x1f\"\\\n\xc3\xa9");
  t.expires_at = at("2025-01-31T09:15:02.123456789Z");
  t.region = "na-east-1";
  t.oauth_flow = OAuthFlow::DeviceCode;
  t.scopes = std::vector<std::string>{"sayloom:completions", "sayloom:analysis"};
  return t;
}

TEST(MavrinIdToken, WritesTheCompactJsonForm) {
  EXPECT_EQ(sample_token().to_json().value(),
            R"({"access_token":"acc\u001f\"\\\n)"
            "\xc3\xa9"
            R"(","expires_at":"2025-01-31T09:15:02.123456789Z","refresh_token":null,"region":"na-east-1","start_url":null,"oauth_flow":"DeviceCode","scopes":["sayloom:completions","sayloom:analysis"]})");

  MavrinIdToken t;
  t.access_token = Secret("a");
  t.refresh_token = Secret("r");
  t.start_url = "https://x/start";
  t.oauth_flow = OAuthFlow::PKCE;
  const std::pair<const char*, const char*> expiries[] = {
      {"2025-01-31T09:15:02.100Z", "2025-01-31T09:15:02.1Z"},
      {"2025-01-31T09:15:02.000000000Z", "2025-01-31T09:15:02Z"},
      {"2025-01-31T11:15:02+02:00", "2025-01-31T11:15:02+02:00"},
      {"2025-01-31T09:15:02.000000001-09:30", "2025-01-31T09:15:02.000000001-09:30"},
  };
  for (const auto& [in, out] : expiries) {
    t.expires_at = at(in);
    EXPECT_EQ(t.to_json().value(), std::string(R"({"access_token":"a","expires_at":")") + out +
                                       R"(","refresh_token":"r","region":null,"start_url":"https://x/start","oauth_flow":"PKCE","scopes":null})");
  }
  // Years RFC 3339 cannot hold, and an offset with seconds, are refused.
  t.expires_at = OffsetDateTime::from_unix(-377705116800);
  EXPECT_FALSE(t.to_json());
  t.expires_at = OffsetDateTime::from_unix(0, 0, 30);
  EXPECT_FALSE(t.to_json());
}

TEST(MavrinIdToken, ReadsTheStoredForm) {
  const std::string good = sample_token().to_json().value();
  auto back = MavrinIdToken::from_json(good);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, sample_token());

  struct Row {
    std::string text;
    std::string error;  // empty: reads
  };
  const Row rows[] = {
      {" \n{ \"oauth_flow\" : \"Pkce\", \"token_type\": {\"x\": [1, 2.5e3, true]},\n \"expires_at\": \"2025-01-31T11:15:02.5+02:00\", "
       "\"access_token\": \"a\" } \t",
       ""},
      {"{\"access_token\":\"a\",\"expires_at\":\"2025-01-31T09:15:02Z\",\"oauth_flow\":\"DeviceCode\",\"access_token\":\"b\"}",
       "duplicate field `access_token` at line 1 column 83"},
      {"{\"access_token\":\"a\",\"expires_at\":\"2025-01-31T09:15:02Z\"}", "missing field `oauth_flow` at line 1 column 56"},
      {"[1]", "invalid type: sequence, expected struct MavrinIdToken at line 1 column 1"},
      {"\"text\"", "invalid type: string \"text\", expected struct MavrinIdToken at line 1 column 1"},
      {"{\"access_token\":\"a\",\"expires_at\":\"2025-01-31T09:15:02Z\",\"oauth_flow\":\"Device\"}",
       "unknown variant `Device`, expected one of `DeviceCode`, `PKCE`, `Pkce` at line 1 column 70"},
      {"{\"access_token\":\"a\",\"expires_at\":\"2025-13-31T09:15:02Z\",\"oauth_flow\":\"PKCE\"}",
       "invalid date-time \"2025-13-31T09:15:02Z\": month out of range at line 1 column 34"},
      {"{\"access_token\":\"a\",\"expires_at\":\"2025-01-31T09:15:02Z\",\"oauth_flow\":\"PKCE\"} x", "trailing characters at line 1 column 78"},
      {"null x", "trailing characters at line 1 column 6"},
      {"{\"access_token\":", "EOF while parsing a value at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = MavrinIdToken::from_json(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->oauth_flow, OAuthFlow::PKCE);
      EXPECT_EQ((*r)->expires_at, at("2025-01-31T09:15:02.5Z"));
      EXPECT_EQ((*r)->expires_at.offset_seconds(), 7200);
      // Written back: "PKCE", the unknown member gone, the offset kept.
      EXPECT_EQ((*r)->to_json().value(),
                R"({"access_token":"a","expires_at":"2025-01-31T11:15:02.5+02:00","refresh_token":null,"region":null,"start_url":null,"oauth_flow":"PKCE","scopes":null})");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), row.error);
    }
  }
  auto none = MavrinIdToken::from_json("  null \n");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(DeviceRegistration, JsonFormRoundTripsWithANullExpiry) {
  DeviceRegistration r{"cid", "sec\"ret", std::nullopt, "na-east-1", OAuthFlow::PKCE, std::nullopt};
  const std::string text = r.to_json().value();
  EXPECT_EQ(text,
            R"({"client_id":"cid","client_secret":"sec\"ret","client_secret_expires_at":null,"region":"na-east-1","oauth_flow":"PKCE","scopes":null})");
  EXPECT_EQ(DeviceRegistration::from_json(text).value(), r);
  r.client_secret_expires_at = at("9999-12-31T23:59:59Z");
  r.scopes = scope::scopes();
  EXPECT_EQ(DeviceRegistration::from_json(r.to_json().value()).value(), r);

  EXPECT_EQ(DeviceRegistration::from_json("null").error().message(),
            "invalid type: null, expected struct DeviceRegistration at line 1 column 1");
  EXPECT_EQ(DeviceRegistration::from_json(R"({"client_id":"c","client_secret":"s","oauth_flow":"PKCE"})").error().message(),
            "missing field `region` at line 1 column 57");
}

TEST(MavrinIdToken, ExpiryKeepsAMarginOfSixtySeconds) {
  const auto now = at("2025-01-31T09:15:02.123456789Z");
  FixedNow clock(now);
  EXPECT_FALSE(is_expired(now.plus_seconds(60)));
  EXPECT_TRUE(is_expired(OffsetDateTime::from_unix(now.unix_seconds() + 60, now.nanosecond() - 1)));
  EXPECT_FALSE(is_expired(at("2025-01-31T11:16:02.123456789+02:00")));  // the same instant at another offset

  const struct {
    std::int32_t expires_in;
    bool expired;
  } grants[] = {{0, true}, {-5, true}, {59, true}, {60, false}, {3600, false}};
  for (const auto& g : grants) {
    CreateTokenOutput out;
    out.access_token = "at";
    out.expires_in = g.expires_in;
    out.refresh_token = "rt";
    auto t = MavrinIdToken::from_output(out, Region("eu-west-1"), std::nullopt, OAuthFlow::DeviceCode, scope::scopes()).value();
    EXPECT_EQ(t.is_expired(), g.expired) << g.expires_in;
    EXPECT_EQ(t.expires_at, now.plus_seconds(g.expires_in));
    EXPECT_EQ(t.expires_at.offset_seconds(), 0);
    EXPECT_EQ(t.region, "eu-west-1");
    EXPECT_EQ(t.refresh_token->expose(), "rt");
  }
  CreateTokenOutput no_token;
  no_token.expires_in = 3600;
  auto missing = MavrinIdToken::from_output(no_token, Region("eu-west-1"), std::nullopt, OAuthFlow::PKCE, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::OAuthCustomError);
}

TEST(DeviceRegistration, SecretExpiryIsKeptWithinFourDigitYears) {
  FixedNow clock(at("2025-01-31T09:15:02Z"));
  const struct {
    std::int64_t secs;
    std::optional<std::string> written;
  } rows[] = {
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, std::nullopt},
      {0, "1970-01-01T00:00:00Z"},
      {-377705116800, std::nullopt /* kept, but not writable */},
      {-377705116801, std::nullopt},
  };
  for (const auto& row : rows) {
    RegisterClientOutput out;
    out.client_id = "cid";
    out.client_secret = "sec";
    out.client_secret_expires_at = row.secs;
    auto r = DeviceRegistration::from_output(out, Region("na-east-1"), OAuthFlow::DeviceCode, std::nullopt).value();
    if (row.secs == -377705116800) {
      ASSERT_TRUE(r.client_secret_expires_at);
      EXPECT_EQ(r.client_secret_expires_at->unix_seconds(), row.secs);
      EXPECT_FALSE(r.to_json());
    } else if (row.written) {
      ASSERT_TRUE(r.client_secret_expires_at);
      EXPECT_EQ(r.client_secret_expires_at->to_rfc3339().value(), *row.written);
    } else {
      EXPECT_FALSE(r.client_secret_expires_at) << row.secs;
    }
  }
  RegisterClientOutput epoch;
  epoch.client_id = "c";
  epoch.client_secret = "s";
  EXPECT_TRUE(is_expired(*DeviceRegistration::from_output(epoch, Region("x"), OAuthFlow::PKCE, {}).value().client_secret_expires_at));
  RegisterClientOutput no_secret;
  no_secret.client_id = "c";
  EXPECT_EQ(DeviceRegistration::from_output(no_secret, Region("x"), OAuthFlow::PKCE, {}).error().kind(),
            Error::Kind::OAuthCustomError);
  RegisterClientOutput no_id;
  no_id.client_secret = "s";
  EXPECT_FALSE(DeviceRegistration::from_output(no_id, Region("x"), OAuthFlow::PKCE, {}));
}

TEST(MavrinIdToken, DebugFormShowsNoSecret) {
  auto t = sample_token();
  t.refresh_token = Secret("refresh-sentinel");
  const std::string debug = base::debug_string(t);
  EXPECT_EQ(debug,
            "MavrinIdToken { access_token: Secret, expires_at: 2025-01-31 9:15:02.123456789 +00:00:00, refresh_token: "
            "Some(Secret), region: Some(\"na-east-1\"), start_url: None, oauth_flow: DeviceCode, scopes: "
            "Some([\"sayloom:completions\", \"sayloom:analysis\"]) }");
  EXPECT_EQ(base::debug_string(Secret("x")), "Secret");
  EXPECT_EQ(base::debug_string(OAuthFlow::PKCE), "PKCE");
}

TEST(Scope, MatchesExactlyTheThreeLogInScopes) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(scope::is_scopes(V{"sayloom:conversations", "sayloom:analysis", "sayloom:completions"}));
  EXPECT_TRUE(scope::is_scopes(scope::scopes()));
  EXPECT_FALSE(scope::is_scopes(V{"sayloom:completions", "sayloom:completions", "sayloom:conversations"}));
  EXPECT_FALSE(scope::is_scopes(V{"sayloom:completions", "sayloom:analysis"}));
  EXPECT_FALSE(scope::is_scopes(V{"sayloom:completions", "sayloom:analysis", "sayloom:conversations", "x"}));
  EXPECT_FALSE(scope::is_scopes(V{"Sayloom:completions", "sayloom:analysis", "sayloom:conversations"}));
  EXPECT_FALSE(scope::is_scopes(V{}));
}

TEST(StartDeviceAuthorizationResponse, ByteFormIsExact) {
  StartDeviceAuthorizationResponse r{std::string(250, 'd'), std::string(251, 'u'), "v", "", 600, 5, "na-east-1", "s"};
  Bytes bytes = r.to_bytes();
  std::size_t i = 0;
  EXPECT_EQ(bytes[i], 250);
  i += 1 + 250;
  EXPECT_EQ((Bytes{bytes[i], bytes[i + 1], bytes[i + 2]}), (Bytes{0xFB, 0xFB, 0x00}));
  i += 3 + 251;
  EXPECT_EQ((Bytes{bytes[i], bytes[i + 1], bytes[i + 2]}), (Bytes{1, 'v', 0}));
  i += 3;
  EXPECT_EQ((Bytes{bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]}), (Bytes{0xFB, 0xB0, 0x04, 0x0A}));
  EXPECT_EQ(StartDeviceAuthorizationResponse::from_bytes(bytes).value(), r);

  StartDeviceAuthorizationResponse small{"a", "b", "c", "d", 0, -1, "r", "s"};
  const Bytes tiny = small.to_bytes();
  EXPECT_EQ(tiny, (Bytes{1, 'a', 1, 'b', 1, 'c', 1, 'd', 0, 1, 1, 'r', 1, 's'}));

  using K = base::record_codec::SerializationError::Kind;
  auto with = [&](std::size_t at, Bytes replacement, std::size_t drop) {
    Bytes b = tiny;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + drop));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), replacement.begin(), replacement.end());
    return b;
  };
  const struct {
    Bytes in;
    K kind;
  } bad[] = {
      {with(8, {0xFE}, 1), K::InvalidVarint},
      {with(8, {0xFF}, 1), K::InvalidVarint},
      {Bytes(tiny.begin(), tiny.end() - 1), K::UnexpectedEnd},
      {with(tiny.size(), {0}, 0), K::TrailingBytes},
      {with(1, {0xC3}, 1), K::InvalidUtf8},
      {with(8, {0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, 1), K::IntegerOutOfRange},
  };
  for (const auto& row : bad) {
    auto r2 = StartDeviceAuthorizationResponse::from_bytes(row.in);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind(), row.kind);
  }
  // A longer form than needed is accepted.
  EXPECT_EQ(StartDeviceAuthorizationResponse::from_bytes(with(8, {0xFB, 0, 0}, 1)).value(), small);
}

}  // namespace
}  // namespace kiv_auth::mavrin_id
