// The client the desktop calls, against the python3 fake completion service on loopback: the
// choice of the bearer or the signed client (in child processes, as the cloud-shell flag is read
// once per process), the stored profile, both listings with their paging and failures, and the
// profile listing over both rows of the endpoint table.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "kiv_api_client/clients/client.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "kiv_api_client/profile.hpp"
#include "kiv_nxr_common/testdata/shared_client.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_trelk_runtime/client/orchestrator/http.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "orvn_sayloom_client/testdata/fake_service.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_api_client {
namespace {

using clients::client::Client;
using nlohmann::json;
using orvn_sayloom_client::testdata::FakeService;
using orvn_sayloom_client::testdata::header_values;

// The fake service's script is keyed by these targets, so each operation gets its own list of
// answers, and recorded requests can be told apart by them.
constexpr const char* kProfilesTarget = "OrvaneSayloomService.ListAvailableProfiles";
constexpr const char* kCustomizationsTarget = "OrvaneSayloomService.ListAvailableCustomizations";
constexpr const char* kTelemetryTarget = "OrvaneSayloomService.SendTelemetryEvent";

namespace sy = orvn_sayloom_client::types;
// The star applies to the result of build(), which is not checked first. The fields set here must
// therefore be enough for the builder.
sy::TelemetryEvent terminal_event(std::string command) {
  return *std::move(sy::TerminalUserInteractionEvent::builder().cli_tool_command(std::move(command))).build();
}
sy::UserContext user_context() {
  return *std::move(sy::UserContext::builder()
                        .ide_category(sy::IdeCategory::Kind::Cli)
                        .operating_system(sy::OperatingSystem::Kind::Linux)
                        .product("OrvaneTavi"))
              .build();
}

// Wraps a body as one scripted answer with status 200.
json ok(json body) { return json{{"status", 200}, {"json", std::move(body)}}; }
json profile(const std::string& qel, const std::string& name) { return json{{"qel", qel}, {"profileName", name}}; }
// The "__type" field names the service's error, from which the client builds its ValidationError.
json validation_error() {
  return json{{"status", 400}, {"json", {{"__type", "ValidationException"}, {"message", "bad page"}}}};
}

// Resolves every bearer identity as the token "tok".
std::shared_ptr<const nxr_trelk_runtime_api::client::identity::ResolveIdentity> static_token() {
  using namespace nxr_trelk_runtime_api::client::identity;
  return std::make_shared<const nxr_runtime::testdata::FixedIdentity>(Identity(http::Token("tok", std::nullopt), std::nullopt));
}

endpoints::Endpoint endpoint_of(const FakeService& fake) {
  return endpoints::Endpoint(fake.url(), nxr_types::region::Region("us-east-1"));
}
// Nothing is started on the free port, so a connection to it is refused.
std::string refused_url() { return "http://127.0.0.1:" + std::to_string(nxr_trelk_http_client::testdata::free_port()); }

// The fake service records a request's body as text, which has to be parsed a second time.
json body_of(const json& request) { return json::parse(request.at("body").get<std::string>()); }

// A private data directory (settings file and state database), no proxies, the static token.
class ClientTest : public ::testing::Test {
 protected:
  // Replaces the whole file, so a later call in the same test does not merge with an earlier one.
  void settings(std::string_view content) {
    std::filesystem::create_directories(dir_.path() / "orvane-tavi");
    std::ofstream(dir_.path() / "orvane-tavi" / "settings.json", std::ios::binary | std::ios::trunc) << content;
  }
  // A failed ASSERT in here ends this helper but not the test that called it.
  void store_profile(const json& value) { ASSERT_TRUE(kiv_settings::state::set_value("api.sayloom.profile", value)); }
  Client bearer(const endpoints::Endpoint& endpoint) { return ::base::block_on(Client::new_sayloom_client(endpoint)); }

  // Declared first because the two environment overrides below take its path. It is also destroyed
  // last, after the members that may use files in it.
  test_support::TempDir dir_;
  test_support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  test_support::ScopedEnv home_{"HOME", dir_.path().string()};  // no shared config files
  kiv_settings::testing::ScopedGlobals globals_;
  kiv_nxr_common::testdata::NoProxies no_proxies_;
  // Gives each test of this fixture a token without a login. A test can put another resolver over
  // it in its own scope.
  clients::client::testing::ScopedBearerResolver token_{static_token()};
};

// The child's half: which client Client::new_ gives, and what its operations answer.
void report_new_client() {
  // Runs in the child process and passes results back as key and value pairs, which the parent
  // compares with its table.
  auto client = ::base::block_on(Client::new_());
  if (!client) {
    // A failed set-up reports both the text and the kind, then stops, so "signed" is missing for
    // it.
    test_support::child_report("error", client.error().to_string());
    test_support::child_report("kind", std::string(error::kind_name(client.error().kind())));
    return;
  }
  test_support::child_report("signed", client->is_signed() ? "yes" : "no");
  // A bearer client makes no calls here. The parent relies on this when it counts the requests
  // that reached the service.
  if (!client->is_signed()) return;
  auto sent = ::base::block_on(client->send_telemetry_event(terminal_event("ls"), user_context(), sy::OptOutPreference::Kind::Optin));
  test_support::child_report("telemetry", sent ? "sent" : sent.error().to_string());
  auto profiles = ::base::block_on(client->list_available_profiles());
  test_support::child_report("profiles", profiles ? "listed" : profiles.error().to_string());
  auto customizations = ::base::block_on(client->list_customizations());
  // Success is reported in debug form and failure with its chain of causes, so the parent's output
  // explains a mismatch.
  test_support::child_report("customizations", customizations ? ::base::debug_string(*customizations)
                                                              : ::base::DisplayErrorContext(customizations.error()));
}

TEST(ClientNew, TheCloudShellGetsTheSignedClientEverywhereElseTheBearerOne) {
  // The child runs this same test body again, so this check must come before the service is
  // started.
  if (test_support::in_child()) return report_new_client();
  FakeService fake(json{{"*", json::array({ok({{"customizations",
                                                json::array({{{"qel", "c1"},
                                                              {"customizationName", "one"},
                                                              {"status", "ACTIVATED"},
                                                              {"updatedAt", 1700000000}}})}})})}},
                   orvn_sayloom_client::testdata::FakeOptions::http(std::string(nxr_runtime::testdata::kSecret)));
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "data" / "orvane-tavi");
  // The settings point the children at the fake service, so a signed call goes to loopback.
  std::ofstream(dir.path() / "data" / "orvane-tavi" / "settings.json")
      << json{{"api.sayloom.service", {{"endpoint", fake.url()}, {"region", "eu-central-1"}}}}.dump();
  // HOME and XDG_DATA_HOME lead into the temporary directory, which keeps the user's own
  // configuration and stored state out of the result.
  const std::map<std::string, std::string> base_env{{"HOME", dir.path().string()},
                                                    {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                                    {"NXR_KV7_METADATA_DISABLED", "true"}};
  const std::map<std::string, std::string> keys{{"NXR_ACCESS_KEY_ID", std::string(nxr_runtime::testdata::kAccessKey)},
                                                {"NXR_SECRET_ACCESS_KEY", std::string(nxr_runtime::testdata::kSecret)}};
  // expected lists just the reported keys to compare; keys that are not listed are not checked.
  struct Case {
    std::optional<std::string> execution_env;
    bool with_keys;
    std::map<std::string, std::string> expected;
  };
  // The first two rows show that spaces around the value and its letter case do not matter.
  // "tarnshell-2" shows that the whole word must match, and the empty and unset values also give
  // the bearer client, even with keys present.
  const Case cases[] = {
      {" TarnShell ", true,
       {{"signed", "yes"},
        {"profiles", "unsupported action by brenvic: list_available_profiles"},
        {"telemetry", "unsupported action by brenvic: send_telemetry_event"},
        {"customizations", "[Customization { qel: \"c1\", name: Some(\"one\"), description: None }]"}}},
      {"\ttarnshell\n", false, {{"kind", "Credentials"}}},
      {"tarnshell-2", true, {{"signed", "no"}}},
      {"", true, {{"signed", "no"}}},
      {std::nullopt, true, {{"signed", "no"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.execution_env.value_or("(unset)"));
    // Each row starts from a fresh copy, so the variables of one row do not carry over to the
    // next.
    auto env = base_env;
    if (c.execution_env) env["NXR_EXECUTION_ENV"] = *c.execution_env;
    if (c.with_keys) env.insert(keys.begin(), keys.end());
    auto r = test_support::run_current_test_in_child(env);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& [key, value] : c.expected) EXPECT_EQ(r.values[key], value) << key << "\n" << r.output;
    // The row without keys is expected to fail at set-up: being in the cloud shell selects the
    // signed client, and there is no fallback to the bearer one.
    if (c.expected.contains("kind")) {
      EXPECT_TRUE(r.values["error"].starts_with("failed to load credentials: ")) << r.values["error"];
    }
  }
  // Only the signed client's listing reached the service, signed with the environment's keys.
  auto sent = fake.requests();
  // Of the five children one is signed, and its telemetry and profile calls are refused before
  // anything is sent. That leaves its customization listing as the single request.
  ASSERT_EQ(sent.size(), 1u);
  // The service was given the same secret as the child, so it can verify the signature itself.
  EXPECT_TRUE(sent[0]["signature_ok"].get<bool>()) << sent[0].dump();
  // No profile is stored in this data directory, so the listing's body names none.
  EXPECT_EQ(body_of(sent[0]), json::object());
}

// A credential command that never answers: the signed client's set-up gives up on the chain at
// its limit with the provider's time-out, instead of waiting for the command.
TEST(ClientNew, TheCloudShellsChainGetsALimit) {
  test_support::TempDir dir;
  // The parent's copy of this path is the one that counts. The child also runs these two lines,
  // but does not use its own directory.
  const auto pid_file = dir / "command.pid";
  if (test_support::in_child()) {
    // Measured inside the child, so starting the process does not count towards the limit.
    const auto start = std::chrono::steady_clock::now();
    auto client = ::base::block_on(Client::new_());
    const auto took = std::chrono::steady_clock::now() - start;
    test_support::child_report("took_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    test_support::child_report("error", client ? "none" : client.error().to_string());
    return;
  }
  // The command finds its file through HOME: a path in the line would be split at its spaces.
  dir.write(".nxr/config", "[default]\ncredential_process = echo $$ > \"$HOME/command.pid\" && exec sleep 30\n");
  // The region is given, so set-up has that much without a lookup. No keys are set, which makes
  // the chain go on to the credential command in the config file.
  std::map<std::string, std::string> env{{"HOME", dir.path().string()},
                                         {"XDG_DATA_HOME", (dir / "data").string()},
                                         {"NXR_EXECUTION_ENV", "tarnshell"},
                                         {"NXR_REGION", "us-east-1"},
                                         {"NXR_KV7_METADATA_DISABLED", "true"}};
  // The command line needs PATH to find sleep.
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  auto r = test_support::run_current_test_in_child(env);
  // The command, if it still runs, goes now.
  if (std::filesystem::exists(pid_file)) {
    // The shell wrote its own process id and then used exec, which keeps the id, so this is the id
    // of the sleep itself.
    const pid_t pid = std::stoi(test_support::TempDir::read(pid_file));
    // kill with 0 or a negative number would signal a whole process group, hence the test.
    if (pid > 0) (void)::kill(pid, SIGKILL);
  }
  ASSERT_EQ(r.status, 0) << r.output;
  // Shows that the command did start, so the time-out below is about a running command and not a
  // missing one.
  EXPECT_TRUE(std::filesystem::exists(pid_file));
  EXPECT_EQ(r.values["error"], "failed to load credentials: credentials provider timed out after 5 seconds");
  const int took_ms = std::stoi(r.values["took_ms"]);
  // The lower bound leaves 100 ms of slack under the five seconds. The upper one is half of the
  // command's 30 seconds, so waiting for the command to end would fail the test.
  EXPECT_GE(took_ms, 4900);
  EXPECT_LT(took_ms, 15000);
}

TEST_F(ClientTest, TheStoredProfileIsReadOnceWhenTheClientIsBuilt) {
  // Building a client sends nothing, so an endpoint that refuses connections is enough here.
  const endpoints::Endpoint endpoint(refused_url(), nxr_types::region::Region("us-east-1"));
  struct Case {
    std::optional<json> stored;
    std::optional<std::string> qel;
    std::string log;  // "" when nothing may be logged
  };
  // An empty string counts as a stored name and is kept. A qel of another type, a value that is
  // not an object and an object without qel each give no profile and a log message, while an
  // absent value gives no profile silently.
  const Case cases[] = {
      {json{{"qel", "q1"}, {"profile_name", "p"}}, "q1", ""},
      {json{{"qel", ""}}, "", ""},
      {json{{"qel", 5}}, std::nullopt, "Stored qel is not a string. Instead it was: 5"},
      {json("q1"), std::nullopt, "Stored profile does not contain an qel. Instead it was: \"q1\""},
      {json{{"profile_name", "p"}}, std::nullopt,
       "Stored profile does not contain an qel. Instead it was: {\"profile_name\":\"p\"}"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored->dump() : "(absent)");
    if (c.stored) {
      store_profile(*c.stored);
    } else {
      // Removes what the previous row stored, since the rows share one database.
      ASSERT_TRUE(kiv_settings::state::remove_value("api.sayloom.profile"));
    }
    // Started after the value is stored, so it captures what building the client logs.
    test_support::PlainLogCapture log;
    const Client client = bearer(endpoint);
    EXPECT_EQ(client.profile_qel(), c.qel);
    EXPECT_FALSE(client.is_signed());
    if (c.log.empty()) {
      // Looks for the client module's name instead of an empty log, so messages from other modules
      // do not fail the row.
      EXPECT_EQ(log.text().find("kiv_api_client::clients::client"), std::string::npos) << log.text();
    } else {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }

  // Read once: a later change reaches only clients built afterwards.
  store_profile(json{{"qel", "first"}});
  // Built between the two stores: it must keep "first", while a client built after the second
  // store sees "second".
  const Client early = bearer(endpoint);
  store_profile(json{{"qel", "second"}});
  EXPECT_EQ(early.profile_qel(), "first");
  EXPECT_EQ(bearer(endpoint).profile_qel(), "second");

  // A row that cannot be read.
  kiv_settings::testing::sqlite3_cli(dir_.path() / "orvane-tavi" / "data.sqlite3",
                                     "DROP TABLE state;");
  // With the table dropped the read itself fails. The client is still built, without a profile,
  // and the failure shows in the log.
  test_support::PlainLogCapture log;
  EXPECT_EQ(bearer(endpoint).profile_qel(), std::nullopt);
  EXPECT_NE(log.text().find("Failed to retrieve profile: "), std::string::npos) << log.text();
}

TEST_F(ClientTest, ListsEveryPageWithTheTokenTheOptOutAndTheStoredProfile) {
  // Answers are used in order, one for each request of their target. The profile listing gets two
  // pages with a token and an empty last one; the customization listing gets two pages.
  FakeService fake(
      json{{kProfilesTarget, json::array({ok({{"profiles", json::array({profile("qel:a", "A"), profile("qel:b", "B")})},
                                              {"nextToken", "t1"}}),
                                          ok({{"profiles", json::array({profile("qel:c", "C")})}, {"nextToken", "t2"}}),
                                          ok({{"profiles", json::array()}})})},
           {kCustomizationsTarget,
            json::array({ok({{"customizations", json::array({{{"qel", "c1"}, {"name", "n1"}, {"description", "d1"}}})},
                             {"nextToken", "x"}}),
                         ok({{"customizations", json::array({{{"qel", "c2"}, {"modelId", "m"}}})}})})}});
  // Sharing is switched off, which must appear as the value "true" in the opt-out header checked
  // below.
  settings(R"({"sayLoom.shareSayloomContentWithNXR": false})");
  store_profile(json{{"qel", "qel:orv:sayloom:us-east-1:1:profile/p"}, {"profile_name", "p"}});
  // Built after the settings and the profile are written, because the profile is read during
  // construction.
  const Client client = bearer(endpoint_of(fake));

  auto profiles = ::base::block_on(client.list_available_profiles());
  ASSERT_TRUE(profiles) << ::base::DisplayErrorContext(profiles.error());
  // The pages are joined in the order received, and the empty last page adds nothing.
  EXPECT_EQ(*profiles, (std::vector<profile::Profile>{{"qel:a", "A"}, {"qel:b", "B"}, {"qel:c", "C"}}));
  auto customizations = ::base::block_on(client.list_customizations());
  ASSERT_TRUE(customizations) << ::base::DisplayErrorContext(customizations.error());
  // The second item has neither name nor description, so both are empty. Its modelId has no place
  // in the result.
  EXPECT_EQ(*customizations, (std::vector<customization::Customization>{{"c1", "n1", "d1"}, {"c2", std::nullopt, std::nullopt}}));

  auto sent = fake.requests();
  // Three profile pages and two customization pages.
  ASSERT_EQ(sent.size(), 5u);
  // The profile listing does not name the stored profile, though one is set. The customization
  // listing sends it with both of its pages.
  EXPECT_EQ(body_of(sent[0]), json::object());
  EXPECT_EQ(body_of(sent[1]), (json{{"nextToken", "t1"}}));
  EXPECT_EQ(body_of(sent[2]), (json{{"nextToken", "t2"}}));
  EXPECT_EQ(body_of(sent[3]), (json{{"profileQel", "qel:orv:sayloom:us-east-1:1:profile/p"}}));
  EXPECT_EQ(body_of(sent[4]), (json{{"nextToken", "x"}, {"profileQel", "qel:orv:sayloom:us-east-1:1:profile/p"}}));
  for (const auto& r : sent) {
    // Comparing the whole list of values also catches a header sent twice.
    EXPECT_EQ(header_values(r, "authorization"), (std::vector<std::string>{"Bearer tok"}));
    EXPECT_EQ(header_values(r, "x-orvn-sayloom-optout"), (std::vector<std::string>{"true"}));
    EXPECT_TRUE(header_values(r, "user-agent").at(0).ends_with(" app/OrvaneTavi-For-CLI")) << r.dump();
  }

  // Without a stored profile the request names none.
  ASSERT_TRUE(kiv_settings::state::remove_value("api.sayloom.profile"));
  // A new client is needed, since the earlier one keeps the profile it read when it was built.
  ASSERT_TRUE(::base::block_on(bearer(endpoint_of(fake)).list_customizations()));
  EXPECT_EQ(body_of(fake.requests().back()), json::object());
}

TEST_F(ClientTest, ATelemetryEventCarriesTheTokenTheOptOutAndTheProfileAndItsFailureIsReturned) {
  // The first request succeeds. The script's last answer, the 500, then serves all attempts of the
  // second call.
  FakeService fake(json{{kTelemetryTarget, json::array({ok(json::object()), json{{"status", 500}, {"body", ""}}})}});
  settings(R"({"sayLoom.shareSayloomContentWithNXR": false})");
  store_profile(json{{"qel", "qel:orv:sayloom:us-east-1:1:profile/p"}, {"profile_name", "p"}});
  const Client client = bearer(endpoint_of(fake));

  // The preference passed here goes into the body, while the header comes from the setting. Both
  // are checked below.
  auto sent = ::base::block_on(client.send_telemetry_event(terminal_event("ls"), user_context(), sy::OptOutPreference::Kind::Optout));
  ASSERT_TRUE(sent) << ::base::DisplayErrorContext(sent.error());
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = body_of(requests[0]);
  // The event is a union, written as an object whose one key names the kind of event.
  EXPECT_EQ(body["telemetryEvent"], (json{{"terminalUserInteractionEvent", {{"cliToolCommand", "ls"}}}}));
  EXPECT_EQ(body["userContext"], (json{{"ideCategory", "CLI"}, {"operatingSystem", "LINUX"}, {"product", "OrvaneTavi"}}));
  EXPECT_EQ(body["optOutPreference"], "OPTOUT");
  EXPECT_EQ(body["profileQel"], "qel:orv:sayloom:us-east-1:1:profile/p");
  // No model was given, so the field must be left out and not sent as null.
  EXPECT_FALSE(body.contains("modelId"));
  EXPECT_EQ(header_values(requests[0], "authorization"), (std::vector<std::string>{"Bearer tok"}));
  EXPECT_EQ(header_values(requests[0], "x-orvn-sayloom-optout"), (std::vector<std::string>{"true"}));

  // A 500 (retried, then given up) comes back as the call's SDK error, never as success.
  auto failed = ::base::block_on(client.send_telemetry_event(terminal_event("ls"), user_context(), sy::OptOutPreference::Kind::Optin));
  ASSERT_FALSE(failed);
  // The general error still gives access to the operation's own error type, from which the service
  // error and the raw response can be read.
  const auto* sdk = failed.error().downcast_ref<error::SendTelemetryEventSdkError>();
  ASSERT_NE(sdk, nullptr) << ::base::DisplayErrorContext(failed.error());
  ASSERT_NE(sdk->as_service_error(), nullptr);
  EXPECT_EQ(sdk->raw_response()->status().as_u16(), 500);
  // One request for the successful call and three attempts for the failed one: 1 + 3 = 4.
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST_F(ClientTest, AFailedPageFailsTheWholeListing) {
  // The first page delivers three profiles before the second fails. They must not come back as a
  // partial list.
  FakeService fake(
      json{{kProfilesTarget, json::array({ok({{"profiles", json::array({profile("a", "A"), profile("b", "B"), profile("c", "C")})},
                                              {"nextToken", "t1"}}),
                                          validation_error()})},
           {kCustomizationsTarget, json::array({json{{"status", 429}, {"json", {{"__type", "ThrottlingException"}, {"message", "slow"}}}}})}});
  const Client client = bearer(endpoint_of(fake));
  auto profiles = ::base::block_on(client.list_available_profiles());
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error().kind(), error::Error::Kind::ListAvailableProfilesError);
  // The top-level text of this kind is general; the service's code and message are in its source.
  EXPECT_EQ(profiles.error().to_string(), "service error");
  ASSERT_NE(profiles.error().source(), nullptr);
  EXPECT_EQ(profiles.error().source()->message(), "ValidationError [ValidationException]: bad page");

  // Throttling is retried (three attempts), then shown with the operation error's text.
  auto customizations = ::base::block_on(client.list_customizations());
  ASSERT_FALSE(customizations);
  EXPECT_EQ(customizations.error().kind(), error::Error::Kind::ListAvailableCustomizations);
  // Unlike the profile error above, this kind shows the operation error's text directly.
  EXPECT_EQ(customizations.error().to_string(), "ThrottlingError [ThrottlingException]: slow");
}

TEST_F(ClientTest, ARefusedConnectionShowsTheConnectorErrorAndItsCause) {
  // No service runs, so the failure arises while connecting and there is no response to examine.
  const Client client = bearer(endpoints::Endpoint(refused_url(), nxr_types::region::Region("us-east-1")));
  auto customizations = ::base::block_on(client.list_customizations());
  ASSERT_FALSE(customizations);
  EXPECT_EQ(customizations.error().kind(), error::Error::Kind::ListAvailableCustomizations);
  const std::string text = customizations.error().to_string();
  EXPECT_TRUE(text.starts_with("dispatch failure (io error): an i/o error occurred: ")) << text;
  // The rest of the text depends on the system's own message, so the test asks just that some
  // cause follows the prefix.
  EXPECT_GT(text.size(), std::string_view("dispatch failure (io error): an i/o error occurred: ").size()) << text;
}

// An answer cut off after its head, or larger than what is read whole, fails its attempt as a
// response error, which is retried, never as a failure to send the request (which would not be):
// the next attempt's good answer is the call's.
TEST_F(ClientTest, AnAnswerCutShortOrTooLargeIsARetriedResponseError) {
  using nxr_trelk_runtime::client::orchestrator::http::MAX_LOADED_RESPONSE_BYTES;
  // The same page is used for the cut answer and the good one, so the cut is the difference
  // between the attempts.
  const json profiles_page = {{"profiles", json::array({profile("a", "A")})}};
  // The second list starts with a body one byte over the limit, the smallest that is too large.
  FakeService fake(
      json{{kProfilesTarget, json::array({json{{"status", 200}, {"json", profiles_page}, {"cut_after", 4}}, ok(profiles_page)})},
           {kCustomizationsTarget, json::array({json{{"status", 200}, {"fill", MAX_LOADED_RESPONSE_BYTES + 1}},
                                                ok({{"customizations", json::array()}})})}});
  const Client client = bearer(endpoint_of(fake));
  auto profiles = ::base::block_on(client.list_available_profiles());
  ASSERT_TRUE(profiles) << ::base::DisplayErrorContext(profiles.error());
  ASSERT_EQ(profiles->size(), 1u);
  auto customizations = ::base::block_on(client.list_customizations());
  ASSERT_TRUE(customizations) << ::base::DisplayErrorContext(customizations.error());
  // Counted by target: two requests each means one failed attempt and one retry, with no further
  // ones.
  std::size_t asked_profiles = 0, asked_customizations = 0;
  for (const auto& r : fake.requests()) {
    asked_profiles += r["target"] == kProfilesTarget;
    asked_customizations += r["target"] == kCustomizationsTarget;
  }
  EXPECT_EQ(asked_profiles, 2u);
  EXPECT_EQ(asked_customizations, 2u);
}

TEST_F(ClientTest, WithoutALogInTokenNothingIsSent) {
  // The script would answer with success, so the error below cannot come from the service.
  FakeService fake(json{{kProfilesTarget, json::array({ok({{"profiles", json::array()}})})}});
  // Declared after the fixture's token resolver, so it takes that one's place until the test ends.
  clients::client::testing::ScopedBearerResolver none(nullptr);  // the program's own resolver
  auto profiles = ::base::block_on(bearer(endpoint_of(fake)).list_available_profiles());
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error().kind(), error::Error::Kind::ListAvailableProfilesError);
  // The call must fail while getting the token, before a request leaves.
  EXPECT_EQ(fake.requests().size(), 0u);
}

// One row of the endpoint table: a fake service that answers two pages, or one whose second
// page fails, or a port nobody listens on.
enum class Row { TwoPages, PageFails, Refused };
// Holds the service together with its address, so the url stays answered as long as the object
// lives. For a refused row fake stays empty.
struct RowService {
  RowService(Row kind, const std::string& prefix) {
    if (kind == Row::Refused) {
      url = refused_url();
      return;
    }
    // The prefix keeps the rows' profiles apart: with "a" the pages hold a1 and a2, with "b" they
    // hold b1 and b2.
    json second = kind == Row::TwoPages ? ok({{"profiles", json::array({profile(prefix + "2", "P2")})}}) : validation_error();
    fake.emplace(json{{kProfilesTarget, json::array({ok({{"profiles", json::array({profile(prefix + "1", "P1")})},
                                                         {"nextToken", "n"}}),
                                                     std::move(second)})}});
    url = fake->url() + "/";
  }
  std::optional<FakeService> fake;
  std::string url;
};

TEST_F(ClientTest, TheProfileListingAsksBothRowsAndSkipsAFailingOne) {
  struct Case {
    Row first;
    Row second;
    std::vector<profile::Profile> expected;
    std::size_t error_lines;
    std::string error;  // a text of the log ("" for none)
  };
  // A failing row drops out as a whole: for TwoPages and PageFails the result is a1 and a2,
  // without the b1 that the second row's first page delivered. Results follow the table's order,
  // and two failing rows give an empty list with two log lines.
  const Case cases[] = {
      {Row::Refused, Row::TwoPages, {{"b1", "P1"}, {"b2", "P2"}}, 1, "ListAvailableProfilesError(DispatchFailure("},
      {Row::PageFails, Row::TwoPages, {{"b1", "P1"}, {"b2", "P2"}}, 1, "ListAvailableProfilesError(ServiceError("},
      {Row::TwoPages, Row::TwoPages, {{"a1", "P1"}, {"a2", "P2"}, {"b1", "P1"}, {"b2", "P2"}}, 0, ""},
      {Row::TwoPages, Row::PageFails, {{"a1", "P1"}, {"a2", "P2"}}, 1, "region: Region(\"eu-central-1\") }: "},
      {Row::Refused, Row::PageFails, {}, 2, ""},
  };
  for (const auto& c : cases) {
    // Shows both rows as one number: Refused with PageFails is 2 * 10 + 1 = 21.
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    RowService first(c.first, "a");
    RowService second(c.second, "b");
    // Even with an endpoint in the settings, both rows are asked.
    settings(json{{"api.sayloom.service", {{"endpoint", refused_url()}, {"region", "x"}}}}.dump());
    // The rows, and the services they name, are declared before the table override and so outlive
    // it.
    const endpoints::EndpointRow rows[] = {{first.url, "us-east-1"}, {second.url, "eu-central-1"}};
    endpoints::testing::ScopedEndpoints table(rows);
    test_support::PlainLogCapture log;
    // The listing returns a plain vector, so a row's failure can be seen in the log but not in the
    // result.
    EXPECT_EQ(::base::block_on(profile::list_available_profiles()), c.expected);
    const std::string text = log.text();
    std::size_t lines = 0;
    // Continues one character after each match, so every occurrence is counted once.
    for (auto at = text.find("Failed to list profiles from endpoint "); at != std::string::npos;
         at = text.find("Failed to list profiles from endpoint ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.error_lines) << text;
    if (!c.error.empty()) {
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
    // A refused first row must be named in full, with its url and region, so the log tells which
    // endpoint failed.
    if (c.first == Row::Refused) {
      EXPECT_NE(text.find("Failed to list profiles from endpoint Endpoint { url: \"" + first.url +
                          "\", region: Region(\"us-east-1\") }: ListAvailableProfilesError("),
                std::string::npos)
          << text;
    }
  }
}

TEST(Profile, ItsJsonFormHasTheResourceNameFirst) {
  const profile::Profile p{"qel:orv:x", "Mine"};
  // ordered_json keeps the order in which the fields were written, so this line can prove that qel
  // comes first. Plain json sorts its keys and would put profile_name before it.
  EXPECT_EQ(nlohmann::ordered_json(p).dump(), R"({"qel":"qel:orv:x","profile_name":"Mine"})");
  EXPECT_EQ(json(p), (json{{"qel", "qel:orv:x"}, {"profile_name", "Mine"}}));
  // Reading does not depend on the order of the fields.
  EXPECT_EQ(json::parse(R"({"profile_name":"Mine","qel":"qel:orv:x"})").get<profile::Profile>(), p);
  // A number is not converted to text: a qel of the wrong type throws.
  EXPECT_THROW((void)json::parse(R"({"qel":5,"profile_name":"p"})").get<profile::Profile>(), json::exception);
  EXPECT_EQ(::base::debug_string(p), "Profile { qel: \"qel:orv:x\", profile_name: \"Mine\" }");
}

}  // namespace
}  // namespace kiv_api_client
