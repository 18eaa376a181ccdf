#include "nxr_config/gavrel/util.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/error.hpp"

namespace nxr_config::gavrel::util {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using nxr_sdk_gavrel::types::AssumedRoleUser;
using nxr_trelk_types::date_time::DateTime;
using GavrelCredentials = nxr_sdk_gavrel::types::Credentials;

GavrelCredentials answer(std::string key = "AKID", std::string secret = "SEKRET", std::string token = "TOKEN",
                         DateTime expiration = DateTime::from_secs(1700000000)) {
  return GavrelCredentials{std::move(key), std::move(secret), std::move(token), expiration};
}

AssumedRoleUser user(std::string qel) { return AssumedRoleUser{"AROA:s", std::move(qel)}; }

TEST(IntoCredentials, Table) {
  struct Case {
    const char* name;
    std::optional<GavrelCredentials> credentials;
    std::optional<AssumedRoleUser> user;
    std::string error;                      // empty: credentials
    std::optional<std::string> account_id;  // when credentials
  };
  const DateTime beyond = DateTime::from_secs(std::numeric_limits<std::int64_t>::max());
  const Case cases[] = {
      {"no record, malformed user", std::nullopt, user("no-colons"), "Gavrel credentials must be defined", {}},
      {"empty key id", answer(""), std::nullopt, "Gavrel credentials must be defined", {}},
      {"empty secret", answer("AKID", ""), std::nullopt, "Gavrel credentials must be defined", {}},
      {"empty token", answer("AKID", "SEKRET", ""), std::nullopt, "Gavrel credentials must be defined", {}},
      {"unrepresentable expiry before the user", answer("AKID", "SEKRET", "TOKEN", beyond), user("x"),
       "credential expiration time cannot be represented by a SystemTime", {}},
      {"four colons", answer(), user("qel:orv:gavrel::123456789012"), "QEL must have 6 components delimited by `:`", {}},
      {"no colon", answer(), user("plain"), "QEL must have 6 components delimited by `:`", {}},
      {"six components", answer(), user("qel:orv:gavrel:na-east-1:123456789:assumed-role/r/s"), "", "123456789"},
      {"no region", answer(), user("qel:orv:gavrel::123456789:assumed-role/r/s"), "", "123456789"},
      {"empty fifth", answer(), user("qel:orv:gavrel:na-east-1::assumed-role/r/s"), "", ""},
      {"a seventh colon stays in the sixth", answer(), user("qel:orv:gavrel::42:a:b:c"), "", "42"},
      {"no user", answer(), std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = into_credentials(c.credentials, c.user, "AssumeRoleProvider");
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), CredentialsErrorKind::Unhandled) << c.name;
      ASSERT_NE(r.error().source(), nullptr) << c.name;
      EXPECT_EQ(r.error().source()->message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << base::DisplayErrorContext(r.error());
    EXPECT_EQ(r->access_key_id(), "AKID") << c.name;
    EXPECT_EQ(r->secret_access_key(), "SEKRET") << c.name;
    EXPECT_EQ(r->session_token(), "TOKEN") << c.name;
    EXPECT_EQ(r->expiry(), std::chrono::system_clock::time_point(1700000000s)) << c.name;
    EXPECT_EQ(r->provider_name(), "AssumeRoleProvider") << c.name;
    EXPECT_EQ(r->get_property<std::vector<nxr_credential_types::credential_feature::NxrCredentialFeature>>(), nullptr) << c.name;
    if (c.account_id) {
      ASSERT_TRUE(r->account_id()) << c.name;
      EXPECT_EQ(r->account_id()->as_str(), *c.account_id) << c.name;
    } else {
      EXPECT_FALSE(r->account_id()) << c.name;
    }
  }
}

TEST(IntoCredentials, ExpiryBeforeTheEpochWithNanoseconds) {
  auto r = into_credentials(answer("AKID", "SEKRET", "TOKEN", DateTime::from_secs_and_nanos(-1, 500'000'000)), std::nullopt, "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->expiry(), std::chrono::system_clock::time_point(-500ms));
}

TEST(DefaultSessionName, WholeMillisecondsFromTheEpoch) {
  using std::chrono::system_clock;
  EXPECT_EQ(default_session_name("web-identity-token", system_clock::time_point(1s + 500us)), "web-identity-token-1000");
  EXPECT_EQ(default_session_name("web-identity-token", system_clock::time_point(1999999us)), "web-identity-token-1999");
  EXPECT_EQ(default_session_name("assume-role-from-profile", system_clock::time_point(1700000000123ms)),
            "assume-role-from-profile-1700000000123");
  EXPECT_EQ(default_session_name("b", system_clock::time_point()), "b-0");
  // A clock set before 1970 gives 0, never a negative number or a failure.
  EXPECT_EQ(default_session_name("b", system_clock::time_point(-5s)), "b-0");
}

}  // namespace
}  // namespace nxr_config::gavrel::util
