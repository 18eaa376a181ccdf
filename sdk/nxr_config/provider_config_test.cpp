// The provider configuration: derivations, the parse-once profile cache (shared by copies, one
// loader at a time, a cancelled loader leaves the cache empty, a failure kept and logged once),
// client_config and the debug forms.

#include "nxr_config/provider_config.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "base/debug.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_config/env_service_config.hpp"
#include "test_support/wait.hpp"

namespace nxr_config::provider_config {
namespace {

using nxr_runtime::env_config::file::EnvConfigFile;
using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_types::service_config::ServiceConfigKey;

// Each profile has a different region, so the region read back tells which profile was selected.
// The SEKRET1 value is a marker that the debug test searches for.
constexpr std::string_view kConfig =
    "[default]\nregion = na-default-1\n"
    "[profile work]\nregion = na-work-1\nsecret_thing = SEKRET1\n"
    "[profile other]\nregion = na-other-1\n";

// An in-memory file system whose reads are counted; a read can be held (until cancelled) while
// `hold` is set.
struct CountingFs {
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  // Works once: the read that sees it set also clears it.
  std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
  std::chrono::milliseconds delay{0};
  Fs fs;

  explicit CountingFs(std::chrono::milliseconds d = std::chrono::milliseconds(0)) : delay(d) {
    fs = Fs::in_memory([reads = reads, hold = hold, d](const std::filesystem::path&) -> boost::asio::awaitable<void> {
      // Counting comes before any wait, so a test can tell from the counter that a read has begun
      // and is being held.
      reads->fetch_add(1);
      // exchange() lets a single read take the hold and later reads pass. An hour is far longer
      // than a test runs, so the held read ends by cancellation.
      if (hold->exchange(false)) co_await base::sleep(std::chrono::hours(1));
      if (d.count() > 0) co_await base::sleep(d);
    });
    // The write does not go through the counter; tests still find 0 reads after construction.
    base::block_on(fs.write("/cfg/config", std::string(kConfig)));
  }
};

// The list names a single file, so one load is one read, and the read counts in the tests can be
// taken as load counts.
EnvConfigFiles config_only(std::string_view path = "/cfg/config") {
  return EnvConfigFiles({EnvConfigFile::file_path(EnvConfigFileKind::Config, std::string(path))});
}

// Each call ends in a new profile cache, even for the same file system, so two results of this
// function never share a load.
ProviderConfig config(const CountingFs& fs, Env env = Env::fake()) {
  return ProviderConfig::default_().with_fs(fs.fs).with_env(std::move(env)).with_profile_config(config_only(), std::nullopt);
}

// Gives nullopt for a failed load, for a selected profile that is not in the set and for a profile
// without a region.
std::optional<std::string> region_of(const ProfileSet& set) {
  if (!set) return std::nullopt;
  const auto* p = set->get_profile(set->selected_profile());
  if (p == nullptr) return std::nullopt;
  auto v = p->get("region");
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

TEST(ProfileCache, CopiesShareOneLoad) {
  CountingFs fs;
  ProviderConfig a = config(fs);
  ProviderConfig b = a;  // a copy
  // Derived before anything is loaded: the setters share the cache itself, so c also sees a load
  // that a makes later.
  ProviderConfig c = a.with_region(Region::from_static("x")).with_use_fips(true).with_use_dual_stack(false);
  ProfileSet first = base::block_on(a.profile());
  ASSERT_TRUE(first);
  // Comparing pointers proves that the same set is handed out, where comparing contents would also
  // accept a second parse.
  EXPECT_EQ(base::block_on(b.profile()).get(), first.get());
  EXPECT_EQ(base::block_on(c.profile()).get(), first.get());
  EXPECT_EQ(fs.reads->load(), 1);
  EXPECT_EQ(region_of(first), "na-default-1");
}

TEST(ProfileCache, SixtyFourTasksOnEightThreadsReadOnce) {
  // Each read takes 20 ms, which gives the other tasks time to arrive while the first load is
  // still running.
  CountingFs fs(std::chrono::milliseconds(20));
  ProviderConfig conf = config(fs);
  base::Runtime rt(8);
  std::vector<std::future<std::optional<ProfileSet>>> results;
  for (int i = 0; i < 64; ++i) {
    // The configuration is a by-value parameter, so each coroutine frame owns its copy for as long
    // as the task runs.
    auto task = [](ProviderConfig c) -> boost::asio::awaitable<std::optional<ProfileSet>> { co_return co_await c.profile(); };
    results.push_back(boost::asio::co_spawn(rt.get_executor(), task(conf), boost::asio::use_future));
  }
  std::vector<ProfileSet> seen;
  for (auto& f : results) seen.push_back(*f.get());
  // All the futures have been read by now, so no task is cut off by the shutdown.
  rt.shutdown();
  EXPECT_EQ(fs.reads->load(), 1);
  // Without this check 64 null results would pass the pointer comparison below.
  ASSERT_TRUE(seen[0]);
  for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
}

TEST(ProfileCache, ACancelledLoaderLeavesTheLoadToTheNextWaiter) {
  CountingFs fs;
  fs.hold->store(true);  // the first read waits until its task is cancelled
  ProviderConfig conf = config(fs);
  auto cut_short = [](ProviderConfig c) -> boost::asio::awaitable<bool> {
    // The timeout cancels try_profile() after 300 ms while its read is held, which is how the
    // loader is cut short.
    auto r = co_await base::timeout(std::chrono::milliseconds(300), c.try_profile());
    co_return r.has_value();
  };
  auto first = boost::asio::co_spawn(base::runtime_executor(), cut_short(conf), boost::asio::use_future);
  // The second task must not start before the first is inside its read, or it could become the
  // loader and take the hold itself.
  ASSERT_TRUE(test_support::wait_until([&] { return fs.reads->load() == 1; }));
  // The second asks while the first holds the permit: it waits, then loads itself.
  auto waiter = [](ProviderConfig c) -> boost::asio::awaitable<ProfileOutcome> { co_return co_await c.try_profile(); };
  auto second = boost::asio::co_spawn(base::runtime_executor(), waiter(conf), boost::asio::use_future);
  EXPECT_FALSE(first.get());  // cut short
  ProfileOutcome got = second.get();
  ASSERT_TRUE(got.has_value());
  // One read belongs to the cancelled load and one to the waiter's own. The second was not held
  // because the first had already cleared the flag.
  EXPECT_EQ(fs.reads->load(), 2);
  // Exactly one result is stored: every later ask sees the second load's sections.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(base::block_on(conf.profile()).get(), got->get());
  EXPECT_EQ(fs.reads->load(), 2);
}

// All derivations start from the same loaded configuration, so a kept cache leaves the read count
// as it is and a new one adds exactly 1.
TEST(ProfileCache, WhichDerivationsKeepTheCache) {
  CountingFs fs;
  ProviderConfig conf = config(fs);
  ProfileSet loaded = base::block_on(conf.profile());
  EXPECT_EQ(fs.reads->load(), 1);

  // Kept: an empty profile config, the HTTP-client-free setters.
  EXPECT_EQ(base::block_on(conf.with_profile_config(std::nullopt, std::nullopt).profile()).get(), loaded.get());
  EXPECT_EQ(base::block_on(conf.with_region(std::nullopt).with_use_fips(std::nullopt).profile()).get(), loaded.get());
  EXPECT_EQ(fs.reads->load(), 1);

  // New: a name, a file list, a new Fs or Env.
  ProfileSet named = base::block_on(conf.with_profile_config(std::nullopt, "work").profile());
  EXPECT_EQ(fs.reads->load(), 2);
  EXPECT_EQ(region_of(named), "na-work-1");
  // The file list equals the one already in use and the file is still read again: the cache is
  // replaced without comparing old and new values.
  base::block_on(conf.with_profile_config(config_only(), std::nullopt).profile());
  EXPECT_EQ(fs.reads->load(), 3);
  base::block_on(conf.with_env(Env::fake()).profile());
  EXPECT_EQ(fs.reads->load(), 4);
  base::block_on(conf.with_fs(fs.fs).profile());
  EXPECT_EQ(fs.reads->load(), 5);
}

TEST(ProfileCache, ProfileSelection) {
  CountingFs fs;
  EXPECT_EQ(region_of(base::block_on(config(fs).profile())), "na-default-1");
  EXPECT_EQ(region_of(base::block_on(config(fs, Env::fake({{"NXR_PROFILE", "work"}})).profile())), "na-work-1");
  // The explicit name other wins over NXR_PROFILE, which still says work.
  auto overridden = config(fs, Env::fake({{"NXR_PROFILE", "work"}})).with_profile_config(std::nullopt, "other");
  EXPECT_EQ(region_of(base::block_on(overridden.profile())), "na-other-1");
  EXPECT_EQ(overridden.profile_name_override(), "other");
}

TEST(ProfileCache, AnUnreadableFileIsKeptAndLoggedOnce) {
  CountingFs fs;
  base::log::ScopedCapture capture;
  // The config file is fine; the explicit credentials path is missing, so there is no profile.
  ProviderConfig conf = ProviderConfig::default_().with_fs(fs.fs).with_env(Env::fake()).with_profile_config(
      EnvConfigFiles({EnvConfigFile::file_path(EnvConfigFileKind::Config, "/cfg/config"),
                      EnvConfigFile::file_path(EnvConfigFileKind::Credentials, "/cfg/missing")}),
      std::nullopt);
  // Asking repeatedly shows that the failure is kept and not retried.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(base::block_on(conf.profile()), nullptr);
  auto outcome = base::block_on(conf.try_profile());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), EnvConfigFileLoadError::Kind::CouldNotReadFile);
  // One load reads two paths, the config file and the missing credentials file. Loading anew for
  // each of the 11 asks would give 22.
  EXPECT_EQ(fs.reads->load(), 2);  // one load
  int warnings = 0;
  for (const auto& r : capture.records()) {
    if (r.message != "failed to parse profile") continue;
    ++warnings;
    EXPECT_EQ(r.level, base::log::Level::Warn);
    EXPECT_EQ(r.target, "nxr_config::provider_config");
    // The whole chain: the error, its cause, then the debug form.
    const std::string err = r.field("err");
    // The logged text starts with the error's own message and a colon, goes on to the cause that
    // names the path, and has the debug form in brackets.
    EXPECT_TRUE(err.starts_with(outcome.error().message() + ": ")) << err;
    EXPECT_NE(err.find("/cfg/missing"), std::string::npos) << err;
    EXPECT_NE(err.find(" (" + base::debug_string(outcome.error()) + ")"), std::string::npos) << err;
  }
  EXPECT_EQ(warnings, 1);
  // client_config of a failed load: empty sections.
  auto sc = conf.client_config().service_config();
  ASSERT_TRUE(sc);
  // A cast to a reference throws when the type is another one, so a different service
  // configuration fails the test here.
  const auto& esc = dynamic_cast<const env_service_config::EnvServiceConfig&>(sc->inner());
  EXPECT_TRUE(esc.env_config_sections()->profiles().empty());
}

TEST(ClientConfig, NeverLoadsAndSharesTheCachedSections) {
  CountingFs fs;
  ProviderConfig conf = config(fs, Env::fake({{"NXR_PROFILE", "work"}}));
  auto sections_of = [](const SdkConfig& c) {
    return dynamic_cast<const env_service_config::EnvServiceConfig&>(c.service_config()->inner()).env_config_sections();
  };
  // Taken before any load, to show that building a client configuration reads no file and carries
  // empty sections.
  SdkConfig before = conf.client_config();
  EXPECT_EQ(fs.reads->load(), 0);
  EXPECT_TRUE(sections_of(before)->profiles().empty());

  ProfileSet loaded = base::block_on(conf.profile());
  SdkConfig after = conf.client_config();
  EXPECT_EQ(sections_of(after).get(), loaded.get());  // the same handle, no copy
  // The environment has no region variable for svc, so the value comes from the selected profile,
  // work.
  EXPECT_EQ(after.service_config()->load_config(ServiceConfigKey("svc", "region", "NXR_REGION")), "na-work-1");

  // The fixed values.
  ASSERT_TRUE(after.retry_config());
  EXPECT_EQ(after.retry_config()->mode(), nxr_trelk_types::retry::RetryMode::Standard);
  EXPECT_EQ(after.retry_config()->max_attempts(), 3u);
  EXPECT_EQ(after.retry_config()->initial_backoff(), std::chrono::seconds(1));
  EXPECT_EQ(after.retry_config()->max_backoff(), std::chrono::seconds(20));
  EXPECT_EQ(after.use_fips(), false);
  EXPECT_EQ(after.use_dual_stack(), false);
  EXPECT_EQ(after.behavior_version(), nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07());
  // The profile does have a region, na-work-1, but this field is filled from with_region() alone;
  // the profile's value is reached through the service configuration, as above.
  EXPECT_FALSE(after.region());
  EXPECT_TRUE(after.time_source());
  EXPECT_TRUE(after.sleep_impl());
  EXPECT_FALSE(after.http_client());
  EXPECT_FALSE(after.identity_cache());
  EXPECT_FALSE(after.timeout_config());
  EXPECT_FALSE(after.app_name());
  EXPECT_FALSE(after.endpoint_url());

  SdkConfig set = conf.with_region(Region::from_static("na-east-1"))
                      .with_use_fips(true)
                      .with_retry_config(nxr_trelk_types::retry::RetryConfig::standard().with_max_attempts(7))
                      .client_config();
  EXPECT_EQ(set.region(), Region::from_static("na-east-1"));
  EXPECT_EQ(set.use_fips(), true);
  EXPECT_EQ(set.retry_config()->max_attempts(), 7u);
}

TEST(EnvServiceConfig, TheServiceVariableBeatsTheProfile) {
  CountingFs fs;
  ProviderConfig conf = config(fs, Env::fake({{"NXR_PROFILE", "work"}, {"NXR_REGION_SAYLOOM", "from-env"}}));
  base::block_on(conf.profile());
  auto sc = conf.client_config().service_config();
  // The service name is appended in capitals, so sayloom with NXR_REGION looks up
  // NXR_REGION_SAYLOOM, which is set to from-env.
  EXPECT_EQ(sc->load_config(ServiceConfigKey("sayloom", "region", "NXR_REGION")), "from-env");
  // No variable is set for this service, so the lookup falls back to the region of the work
  // profile.
  EXPECT_EQ(sc->load_config(ServiceConfigKey("other", "region", "NXR_REGION")), "na-work-1");
  // A key found in neither place gives no value rather than an empty string.
  EXPECT_EQ(sc->load_config(ServiceConfigKey("other", "absent_key", "NXR_ABSENT")), std::nullopt);
}

TEST(DebugForms, TenFieldsAndNoProfileValue) {
  // The whole text is compared, so a field added to the debug form, or a change in their order,
  // has to be made here too.
  std::string text = base::debug_string(ProviderConfig::default_());
  EXPECT_EQ(text,
            "ProviderConfig { env: Env(Real), fs: Fs(Real), time_source: SharedTimeSource(SystemTimeSource), "
            "http_client: None, retry_config: None, sleep_impl: Some(SharedAsyncSleep(RuntimeSleep)), region: None, "
            "use_fips: None, use_dual_stack: None, profile_name_override: None }");

  // A loaded configuration and its client configuration show names, never a profile value (a
  // fake environment shows its map; the program only uses the real one, shown as "Real").
  CountingFs fs;
  // The file is rewritten before the first load, so the cached sections come from the new text, in
  // which work appears a second time with another marker value.
  base::block_on(fs.fs.write("/cfg/config", std::string(kConfig) + "[profile work]\nsession_token = SEKRET2\n"));
  ProviderConfig conf = config(fs, Env::fake({{"NXR_PROFILE", "work"}}));
  // The load has to succeed first: an empty set would have no value to leak and the searches below
  // would prove nothing.
  ASSERT_TRUE(base::block_on(conf.profile()));
  for (const std::string& rendered :
       {base::debug_string(conf), base::debug_string(conf.client_config()), base::debug_string_pretty(conf.client_config())}) {
    EXPECT_EQ(rendered.find("SEKRET1"), std::string::npos) << rendered;
    EXPECT_EQ(rendered.find("SEKRET2"), std::string::npos) << rendered;
    // The region stands for ordinary profile values, which are kept out of the text just like the
    // two marker values.
    EXPECT_EQ(rendered.find("na-work-1"), std::string::npos) << rendered;
  }
  // This confirms that the service configuration does appear in the text, so the searches above
  // covered the object that holds the sections.
  EXPECT_NE(base::debug_string(conf.client_config()).find("EnvServiceConfig { env: Env(Fake("), std::string::npos);
}

}  // namespace
}  // namespace nxr_config::provider_config
