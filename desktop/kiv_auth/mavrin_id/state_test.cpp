#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/testdata/login.hpp"
#include "kiv_auth/testdata/telemetry.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_settings/state.hpp"
#include "nxr_trelk_runtime/client/auth/http.hpp"
#include "nxr_trelk_runtime/client/orchestrator.hpp"
#include "nxr_trelk_runtime/testdata/operation.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"

namespace kiv_auth::mavrin_id {
namespace {

using testdata::LoginEnv;
using testdata::registration;
using testdata::token;

// A database file that is not a database: the store cannot be opened.
void break_database(const LoginEnv& env) {
  std::filesystem::create_directories(env.db_path().parent_path());
  std::ofstream(env.db_path()) << "this is not a database file, but sixteen bytes and more of text";
}

using testdata::info_lines;

// One orchestrated call with the bearer scheme and BearerResolver, sent to the fake service over
// the shared HTTPS client.
nxr_trelk_runtime::client::orchestrator::CallResult bearer_call(const LoginEnv& env) {
  namespace op = nxr_trelk_runtime::testdata::operation;
  op::Operation operation;
  using nxr_trelk_runtime_api::client::auth::AuthSchemeId;
  operation.components.set_auth_scheme_option_resolver(
      nxr_trelk_runtime_api::client::auth::StaticAuthSchemeOptionResolver({AuthSchemeId("httpBearerAuth")}));
  operation.components.push_auth_scheme(
      nxr_trelk_runtime_api::client::auth::SharedAuthScheme(nxr_trelk_runtime::client::auth::http::BearerAuthScheme()));
  operation.components.set_identity_resolver(AuthSchemeId("httpBearerAuth"), BearerResolver{});
  operation.components.set_endpoint_resolver(
      nxr_trelk_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver::uri(env.fake.url()));
  operation.components.set_http_client(kiv_nxr_common::http_client::client());
  auto plugins = operation.plugins();
  return base::block_on(nxr_trelk_runtime::client::orchestrator::invoke(
      "svc", "Op", op::Input::erase(std::string("hello")), plugins));
}

TEST(BearerResolver, SendsTheStoredAccessTokenAndNothingWithoutOne) {
  LoginEnv env;
  EXPECT_EQ(base::debug_string(BearerResolver{}), "BearerResolver");
  {
    auto r = bearer_call(env);
    ASSERT_FALSE(r);
    EXPECT_NE(base::DisplayErrorContext(r.error()).find("No token"), std::string::npos) << base::DisplayErrorContext(r.error());
    EXPECT_TRUE(env.fake.requests().empty());
  }
  env.put_token(token(3600));
  (void)bearer_call(env);  // the fake answers 404; what it was sent counts
  const auto sent = env.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/op");
  EXPECT_EQ(sent[0]["headers"]["authorization"], "Bearer stored-access");
}

TEST(BearerResolver, TheIdentityExpiresWithTheTokenAndIsResolvedOnlyWhenAwaited) {
  LoginEnv env;
  auto t = token(3600);
  t.expires_at = OffsetDateTime::from_unix(t.expires_at.unix_seconds(), 123456789, 3600);
  env.put_token(t);
  nxr_trelk_runtime::testdata::operation::RuntimeComponentsBuilder builder("test");
  auto components = std::move(builder).build();
  const auto bag = nxr_trelk_types::config_bag::ConfigBag::base();
  auto future = BearerResolver{}.resolve_identity(*components, bag);
  EXPECT_FALSE(future.is_ready());
  auto identity = base::block_on(std::move(future).get());
  ASSERT_TRUE(identity) << identity.error().message();
  const auto expected = std::chrono::system_clock::time_point(std::chrono::seconds(t.expires_at.unix_seconds()) +
                                                              std::chrono::nanoseconds(123456789));
  EXPECT_EQ(identity->expiration(), expected);
  const auto* bearer = identity->data<nxr_trelk_runtime_api::client::identity::http::Token>();
  ASSERT_NE(bearer, nullptr);
  EXPECT_EQ(bearer->token(), "stored-access");
  EXPECT_EQ(bearer->expiration(), expected);

  // An unopenable database: the future fails with the open error, once awaited.
  LoginEnv broken;
  break_database(broken);
  auto failing = BearerResolver{}.resolve_identity(*components, bag);
  auto failed = base::block_on(std::move(failing).get());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Failed to open database: ")) << failed.error().message();
}

TEST(LoginState, IsLoggedInNeverFails) {
  {
    LoginEnv env;
    testdata::Telemetry telemetry;
    base::log::ScopedCapture log;
    EXPECT_FALSE(base::block_on(is_logged_in()));
    EXPECT_EQ(info_lines(log), std::vector<std::string>{"INFO not logged in - no valid token found"});
    EXPECT_EQ(base::block_on(mavrin_id_token()).value(), std::nullopt);

    // An expired token whose refresh succeeds: logged in, and the new token is stored.
    env.put_token(token(-30));
    env.put_registration(registration());
    EXPECT_TRUE(base::block_on(is_logged_in()));
    const auto stored = MavrinIdToken::from_json(env.stored(TOKEN_KEY).value()).value().value();
    EXPECT_EQ(stored.access_token.expose(), "fake-access-token-1");
    EXPECT_EQ(base::block_on(mavrin_id_token()).value(), stored);
  }
  LoginEnv env;
  break_database(env);
  base::log::ScopedCapture log;
  EXPECT_FALSE(base::block_on(is_logged_in()));
  EXPECT_EQ(info_lines(log), std::vector<std::string>{"WARN failed to try to load a mavrin id token"});
  EXPECT_TRUE(log.records().back().field("err").starts_with("DbOpenError(")) << log.records().back().field("err");
  EXPECT_EQ(base::block_on(mavrin_id_token()).error().kind(), Error::Kind::DbOpenError);
}

TEST(LoginState, LogOutAttemptsEveryRemoval) {
  LoginEnv env;
  auto profile_count = [&] { return env.sql("SELECT COUNT(*) FROM state WHERE key = 'api.sayloom.profile';"); };
  // Nothing stored: success, and the profile key goes all the same.
  ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", kiv_settings::Json("my-profile")));
  ASSERT_TRUE(base::block_on(logout()));
  EXPECT_EQ(profile_count(), "0\n");

  env.put_token(token(3600));
  env.put_registration(registration());
  ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", kiv_settings::Json("my-profile")));
  // The token's deletion fails: the registration and the profile still go, the token's failure
  // is the result.
  env.sql("CREATE TRIGGER keep_token BEFORE DELETE ON auth_kv WHEN OLD.key = 'sayloom:odic:token' "
          "BEGIN SELECT RAISE(FAIL, 'token kept'); END;");
  auto failed = base::block_on(logout());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Setting);
  EXPECT_EQ(failed.error().message(), "token kept");
  EXPECT_TRUE(env.stored(TOKEN_KEY).has_value());
  EXPECT_FALSE(env.stored(DEVICE_REGISTRATION_KEY).has_value());
  EXPECT_EQ(profile_count(), "0\n");

  env.sql("DROP TRIGGER keep_token;");
  ASSERT_TRUE(base::block_on(logout()));
  EXPECT_EQ(env.sql("SELECT COUNT(*) FROM auth_kv;"), "0\n");
}

TEST(LoginState, LogOutWithAnUnopenableDatabaseTouchesNothing) {
  LoginEnv env;
  break_database(env);
  auto r = base::block_on(logout());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::DbOpenError);
}

TEST(LoginState, TokenTypeAndStaffByExactStartUrl) {
  struct Row {
    std::optional<std::string> start_url;
    TokenType type;
    bool staff;
  };
  const std::string def(DEFAULT_START_URL), staff(STAFF_START_URL);
  const Row rows[] = {
      {std::nullopt, TokenType::MavrinId, false},
      {def, TokenType::MavrinId, false},
      {def + "/", TokenType::Vendrix, false},
      {"HTTPS://view.orvane.dev/start", TokenType::Vendrix, false},
      {"https://my-company.example/start", TokenType::Vendrix, false},
      {staff, TokenType::Vendrix, true},
      {staff + "/", TokenType::Vendrix, false},
  };
  for (const auto& row : rows) {
    auto t = token(3600, "r", "na-east-1", row.start_url);
    EXPECT_EQ(t.token_type(), row.type) << row.start_url.value_or("(none)");
    EXPECT_EQ(t.is_orvn_user(), row.staff) << row.start_url.value_or("(none)");
  }
}

}  // namespace
}  // namespace kiv_auth::mavrin_id
