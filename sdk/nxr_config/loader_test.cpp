// The configuration loader. The table's rows each run in a child process whose environment is
// exactly HOME (a temporary home with real shared config files), the metadata service switched
// off and the row's variables; the child reports what `load` gave and what it logged.

#include "nxr_config/loader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "test_support/child.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::loader {
namespace {

using namespace std::chrono_literals;
using nxr_trelk_types::timeout::CanDisable;

// Put in every row's environment and files; never in any output.
const std::map<std::string, std::string> kSecretEnv = {
    {"NXR_ACCESS_KEY_ID", "AKID-MARKER"}, {"NXR_SECRET_ACCESS_KEY", "SEKRET-MARKER-ENV"}, {"NXR_SESSION_TOKEN", "TOKEN-MARKER-ENV"}};
constexpr std::string_view kSecretProfile =
    "[profile stash]\nnxr_access_key_id = AKID2\nnxr_secret_access_key = SEKRET-MARKER-FILE\nnxr_session_token = TOKEN-MARKER-FILE\n";
constexpr std::string_view kSecretMarkers[] = {"SEKRET-MARKER-ENV", "TOKEN-MARKER-ENV", "SEKRET-MARKER-FILE", "TOKEN-MARKER-FILE"};

struct Event {
  std::string target;
  std::string message;
  std::vector<std::string> err;  // texts its "err" field holds
};

struct Row {
  const char* name;
  std::map<std::string, std::string> env;
  std::string config;
  std::function<ConfigLoader(ConfigLoader)> setup;
  std::map<std::string, std::string> expect;  // reported values to compare
  std::vector<Event> events;                  // warnings, and trace events of the loader, in order
};

ConfigLoader as_is(ConfigLoader l) { return l; }

std::string timeout_text(const CanDisable& c) {
  if (c.is_disabled()) return "disabled";
  if (c.is_unset()) return "unset";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*c.value()).count()) + "ms";
}

template <class E>
std::string checksum_text(const std::optional<E>& v) {
  if (!v) return "None";
  return *v == E::WhenSupported ? "Some(WhenSupported)" : "Some(WhenRequired)";
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"nothing set", {}, "", as_is,
       {{"fips", "None"}, {"retry", "Standard 3 1000 20000"}, {"identity_cache", "lazy"}, {"connect", "3100ms"},
        {"read", "unset"}, {"endpoint_url", "None"}, {"origin endpoint_url", "Origin { inner: Unknown }"},
        {"credentials", "DefaultCredentialsChain"}, {"token", "DefaultTokenChain"}, {"app_name", "None"}, {"auth", "None"}},
       {}},
      {"FIPS maybe", {{"NXR_USE_FIPS_ENDPOINT", "maybe"}}, "", as_is, {{"fips", "None"}},
       {{"nxr_config::default_provider::use_fips", "invalid value for FIPS setting",
         {"maybe is not a valid boolean", "NXR_USE_FIPS_ENDPOINT"}}}},
      {"FIPS from the profile", {}, "[default]\nuse_fips_endpoint = true\n", as_is, {{"fips", "Some(true)"}}, {}},
      {"max attempts 0", {{"NXR_MAX_ATTEMPTS", "0"}}, "", as_is, {{"retry", "Standard 3 1000 20000"}},
       {{"nxr_config::loader", "invalid retry configuration; the standard retry settings are used",
         {"invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer greater than or "
          "equal to one."}}}},
      {"max attempts x", {{"NXR_MAX_ATTEMPTS", "x"}}, "", as_is, {{"retry", "Standard 3 1000 20000"}},
       {{"nxr_config::loader", "invalid retry configuration; the standard retry settings are used",
         {"failed to parse max attempts", "x is not a valid u32"}}}},
      {"retry mode fast", {{"NXR_RETRY_MODE", "fast"}}, "", as_is, {{"retry", "Standard 3 1000 20000"}},
       {{"nxr_config::loader", "invalid retry configuration; the standard retry settings are used",
         {"invalid retry configuration", "'fast'"}}}},
      {"max attempts from the profile", {}, "[default]\nmax_attempts = 5\nretry_mode = adaptive\n", as_is,
       {{"retry", "Adaptive 5 1000 20000"}}, {}},
      {"retry set in code", {{"NXR_MAX_ATTEMPTS", "x"}, {"NXR_RETRY_MODE", "fast"}}, "",
       [](ConfigLoader l) { return std::move(l).retry_config(RetryConfig::standard().with_max_attempts(7)); },
       {{"retry", "Standard 7 1000 20000"}}, {}},
      {"the older app-name key alone", {}, "[default]\nsdk-ua-app-id = old-app\n", as_is, {{"app_name", "Some(AppName(\"old-app\"))"}}, {}},
      {"both app-name keys", {}, "[default]\nsdk-ua-app-id = old-app\nsdk_ua_app_id = new-app\n", as_is,
       {{"app_name", "Some(AppName(\"new-app\"))"}}, {}},
      {"an invalid new app name does not fall back", {}, "[default]\nsdk-ua-app-id = old-app\nsdk_ua_app_id = bad name\n", as_is,
       {{"app_name", "None"}}, {{"nxr_config::default_provider::app_name", "invalid value for App Name setting", {"sdk_ua_app_id"}}}},
      {"a caller's read timeout", {}, "",
       [](ConfigLoader l) { return std::move(l).timeout_config(TimeoutConfig::builder().read_timeout(5s).build()); },
       {{"connect", "3100ms"}, {"read", "5000ms"}}, {}},
      {"a disabled connect timeout", {}, "",
       [](ConfigLoader l) { return std::move(l).timeout_config(TimeoutConfig::builder().disable_connect_timeout().build()); },
       {{"connect", "disabled"}, {"read", "unset"}}, {}},
      {"an endpoint in code while ignoring", {{"NXR_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"NXR_ENDPOINT_URL", "https://env.test"}},
       "", [](ConfigLoader l) { return std::move(l).endpoint_url("https://code.test"); },
       {{"endpoint_url", "Some(\"https://code.test\")"}, {"origin endpoint_url", "Origin { inner: Programmatic(Shared) }"}}, {}},
      {"ignoring configured endpoints", {{"NXR_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"NXR_ENDPOINT_URL", "https://env.test"}},
       "", as_is, {{"endpoint_url", "None"}, {"origin endpoint_url", "Origin { inner: Unknown }"}, {"origins", "endpoint_url:no auth_scheme_preference:no"}},
       {{"nxr_config::loader",
         "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the environment will be ignored. NOTE: "
         "Endpoint URLs set programmatically WILL still be respected",
         {}}}},
      {"an endpoint from the environment", {{"NXR_ENDPOINT_URL", "https://env.test"}}, "", as_is,
       {{"endpoint_url", "Some(\"https://env.test\")"}, {"origin endpoint_url", "Origin { inner: EnvironmentVariable(Shared) }"}}, {}},
      {"an endpoint from the profile", {}, "[default]\nendpoint_url = https://profile.test\n", as_is,
       {{"endpoint_url", "Some(\"https://profile.test\")"}, {"origin endpoint_url", "Origin { inner: ProfileFile(Shared) }"}}, {}},
      {"an invalid endpoint", {{"NXR_ENDPOINT_URL", "not a url"}}, "", as_is,
       {{"endpoint_url", "None"}, {"origin endpoint_url", "Origin { inner: Unknown }"}},
       {{"nxr_config::default_provider::endpoint_url", "invalid value for endpoint URL setting", {"is not a valid URL"}}}},
      {"the oldest behaviour version", {}, "", [](ConfigLoader l) { return std::move(l).behavior_version(BehaviorVersion::v2023_11_09()); },
       {{"identity_cache", "none"}}, {}},
      {"an auth preference with an empty item", {{"NXR_AUTH_SCHEME_PREFERENCE", "a, ,b"}}, "", as_is, {{"auth", "None"}},
       {{"nxr_config::default_provider::auth_scheme_preference", "invalid value for `AuthSchemePreference`",
         {"Not a valid comma-separated auth scheme names: Empty name found in `a, ,b`."}}}},
      {"auth names after their namespace", {{"NXR_AUTH_SCHEME_PREFERENCE", "x#alpha, y#no_auth"}}, "", as_is,
       {{"auth", "alpha,noAuth"}, {"origins", "endpoint_url:yes auth_scheme_preference:no"}}, {}},
      {"an empty auth preference", {{"NXR_AUTH_SCHEME_PREFERENCE", ""}}, "", as_is, {{"auth", "None"}},
       {{"nxr_config::default_provider::auth_scheme_preference", "invalid value for `AuthSchemePreference`", {"Empty name found in ``."}}}},
      {"an auth preference in code", {{"NXR_AUTH_SCHEME_PREFERENCE", "a, ,b"}}, "",
       [](ConfigLoader l) { return std::move(l).auth_scheme_preference(AuthSchemePreference({"httpBearerAuth"})); },
       {{"auth", "httpBearerAuth"}, {"origins", "endpoint_url:yes auth_scheme_preference:yes"}}, {}},
      {"credentials cleared", {}, "", [](ConfigLoader l) { return std::move(l).no_credentials(); }, {{"credentials", "none"}}, {}},
      {"checksums, account-id mode and compression", {{"NXR_REQUEST_CHECKSUM_CALCULATION", "WHEN_REQUIRED"},
                                                       {"NXR_RESPONSE_CHECKSUM_VALIDATION", "sometimes"}},
       "[default]\naccount_id_endpoint_mode = required\nrequest_min_compression_size_bytes = 99999999999\ndisable_request_compression = true\n",
       as_is,
       {{"request_checksum", "Some(WhenRequired)"}, {"response_checksum", "None"}, {"account_id_mode", "Some(Required)"},
        {"min_compression", "None"}, {"disable_compression", "Some(true)"}},
       {{"nxr_config::default_provider::request_min_compression_size_bytes",
         "invalid value for `request minimum compression size bytes` setting", {"99999999999 is not a valid u32"}},
        {"nxr_config::default_provider::checksums", "invalid value for response_checksum_validation setting", {"sometimes"}}}},
  };
  return table;
}

// The child's half: load with the row's settings and report.
void run_row(const Row& row) {
  base::log::ScopedCapture capture;
  test_support::PlainLogCapture plain;
  SdkConfig config = base::block_on(row.setup(nxr_config::defaults(BehaviorVersion::v2025_08_07())).load());
  auto report = [](std::string_view key, const std::string& value) { test_support::child_report(key, value); };
  report("fips", base::debug_string(config.use_fips()));
  if (const auto& r = config.retry_config()) {
    report("retry", std::string(nxr_trelk_types::retry::retry_mode_name(r->mode())) + " " + std::to_string(r->max_attempts()) + " " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r->initial_backoff()).count()) + " " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r->max_backoff()).count()));
  }
  report("identity_cache", config.identity_cache() ? "lazy" : "none");
  report("connect", timeout_text(config.timeout_config()->connect_timeout_setting()));
  report("read", timeout_text(config.timeout_config()->read_timeout_setting()));
  report("endpoint_url", base::debug_string(config.endpoint_url()));
  report("origin endpoint_url", base::debug_string(config.get_origin("endpoint_url")));
  std::string origins;
  for (std::string_view key : {"endpoint_url", "auth_scheme_preference"}) {
    origins += std::string(origins.empty() ? "" : " ") + std::string(key) + ":" + (config.config_origins().contains(key) ? "yes" : "no");
  }
  report("origins", origins);
  report("credentials", config.credentials_provider()
                            ? (base::debug_string(config.credentials_provider()->inner()).starts_with("DefaultCredentialsChain {")
                                   ? "DefaultCredentialsChain"
                                   : base::debug_string(config.credentials_provider()->inner()))
                            : "none");
  report("token", config.token_provider() && base::debug_string(*config.token_provider()).find("DefaultTokenChain {") != std::string::npos
                      ? "DefaultTokenChain"
                      : "other");
  report("app_name", base::debug_string(config.app_name()));
  std::string auth = "None";
  if (const auto& pref = config.auth_scheme_preference()) {
    auth.clear();
    for (const auto& id : *pref) auth += std::string(auth.empty() ? "" : ",") + std::string(id.as_str());
  }
  report("auth", auth);
  report("request_checksum", checksum_text(config.request_checksum_calculation()));
  report("response_checksum", checksum_text(config.response_checksum_validation()));
  report("account_id_mode", base::debug_string(config.account_id_endpoint_mode()));
  report("min_compression", base::debug_string(config.request_min_compression_size_bytes()));
  report("disable_compression", base::debug_string(config.disable_request_compression()));
  nlohmann::json events = nlohmann::json::array();
  for (const auto& r : capture.records()) {
    if (r.level == base::log::Level::Warn || (r.level == base::log::Level::Trace && r.target == "nxr_config::loader")) {
      events.push_back({r.target, r.message, r.field("err")});
    }
  }
  report("events", events.dump());
  report("everything", plain.text() + base::debug_string(config));
}

TEST(ConfigLoader, SettingsTable) {
  if (test_support::in_child()) {
    run_row(rows().at(std::stoul(std::getenv("LOADER_ROW"))));
    return;
  }
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const Row& row = rows()[i];
    test_support::TempDir home;
    home.write(".nxr/config", row.config + std::string(kSecretProfile));
    auto env = row.env;
    env.insert(kSecretEnv.begin(), kSecretEnv.end());
    env.emplace("HOME", home.path().string());
    env.emplace("NXR_KV7_METADATA_DISABLED", "true");
    env.emplace("LOADER_ROW", std::to_string(i));
    auto r = test_support::run_current_test_in_child(env);
    ASSERT_EQ(r.status, 0) << row.name << ": " << r.output;
    for (const auto& [key, value] : row.expect) EXPECT_EQ(r.values[key], value) << row.name << ": " << key;
    auto events = nlohmann::json::parse(r.values["events"]);
    ASSERT_EQ(events.size(), row.events.size()) << row.name << ": " << events.dump();
    for (std::size_t e = 0; e < row.events.size(); ++e) {
      EXPECT_EQ(events[e][0], row.events[e].target) << row.name;
      EXPECT_EQ(events[e][1], row.events[e].message) << row.name;
      for (const auto& text : row.events[e].err) {
        EXPECT_NE(events[e][2].get<std::string>().find(text), std::string::npos) << row.name << ": " << events[e][2];
      }
    }
    for (std::string_view marker : kSecretMarkers) {
      EXPECT_EQ(r.values["everything"].find(marker), std::string::npos) << row.name << ": " << marker;
    }
  }
}

TEST(ConfigLoader, EachSharedFileIsReadOncePerLoad) {
  auto reads = std::make_shared<std::map<std::string, int>>();
  auto mutex = std::make_shared<std::mutex>();
  auto fs = provider_config::Fs::in_memory([reads, mutex](const std::filesystem::path& p) -> base::awaitable<void> {
    std::lock_guard lock(*mutex);
    ++(*reads)[p.string()];
    co_return;
  });
  ASSERT_TRUE(base::block_on(fs.write("/home/u/.nxr/config", "[default]\nregion = na-east-1\nuse_fips_endpoint = false\n")));
  ASSERT_TRUE(base::block_on(fs.write("/home/u/.nxr/credentials", "[default]\nnxr_access_key_id = A\nnxr_secret_access_key = S\n")));
  auto config = base::block_on(nxr_config::defaults(BehaviorVersion::v2025_08_07())
                                   .env(provider_config::Env::fake({{"HOME", "/home/u"}, {"NXR_KV7_METADATA_DISABLED", "true"}}))
                                   .fs(fs)
                                   .load());
  EXPECT_EQ(config.region(), std::optional(provider_config::Region::from_static("na-east-1")));
  EXPECT_EQ(config.use_fips(), std::optional(false));
  EXPECT_EQ(*reads, (std::map<std::string, int>{{"/home/u/.nxr/config", 1}, {"/home/u/.nxr/credentials", 1}}));
}

TEST(ConfigLoader, TheProgramsCallersPathContactsNoMetadataService) {
  testdata::VorlFake metadata;
  auto env = provider_config::Env::fake({{"HOME", "/home/u"}, {"NXR_KV7_METADATA_SERVICE_ENDPOINT", metadata.url()}});
  auto config = base::block_on(nxr_config::defaults(BehaviorVersion::v2025_08_07())
                                   .env(env)
                                   .fs(provider_config::Fs::in_memory())
                                   .timeout_config(TimeoutConfig::builder().read_timeout(5s).build())
                                   .retry_config(RetryConfig::standard())
                                   .region(provider_config::Region::from_static("na-east-1"))
                                   .credentials_provider(nxr_credential_types::credentials_impl::Credentials("A", "S", std::nullopt,
                                                                                                             std::nullopt, "test"))
                                   .load());
  EXPECT_EQ(config.region(), std::optional(provider_config::Region::from_static("na-east-1")));
  ASSERT_TRUE(config.credentials_provider());
  EXPECT_TRUE(metadata.requests().empty());
}

TEST(ConfigLoader, AMissingSleepIsOneWarningThatSaysWhatToDo) {
  base::log::ScopedCapture capture;
  EXPECT_FALSE(default_sleep_or_warn(std::nullopt));
  EXPECT_TRUE(default_sleep_or_warn(nxr_trelk_async::rt::sleep::default_async_sleep()));
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::log::Level::Warn);
  EXPECT_EQ(records[0].target, "nxr_config::loader");
  EXPECT_EQ(records[0].message,
            "An implementation of AsyncSleep was requested by calling default_async_sleep but no default was set.\n" +
                std::string(25, ' ') +
                "This happened when ConfigLoader::load was called during Config construction. You can fix this by setting a "
                "sleep_impl on the ConfigLoader before calling load or by building with the project's default runtime, the "
                "Asio runtime of base/runtime.hpp, which provides RuntimeSleep.");
}

}  // namespace
}  // namespace nxr_config::loader
