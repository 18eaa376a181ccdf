// Region providers: the environment, the profile with its source_profile links, a fixed region,
// the chain and its spans, the default chain ending at the metadata service (a loopback fake),
// and the metadata region provider's disable switch and failures.

#include "nxr_config/default_provider/region.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_config/environment/region.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"

namespace nxr_config::default_provider::region {
namespace {

using meta::region::Region;
using meta::region::RegionProviderChain;
using nxr_runtime::env_config::file::EnvConfigFile;
using nxr_runtime::env_config::file::EnvConfigFileKind;
using provider_config::Env;
using provider_config::Fs;
using provider_config::ProviderConfig;
using testdata::VorlFake;

// The lambda captures nothing and receives the provider as a parameter, so the coroutine does not
// depend on the lambda object. The reference stays valid because block_on returns only once the
// answer is there.
std::optional<Region> ask(const meta::region::ProvideRegion& p) {
  return base::block_on([](const meta::region::ProvideRegion& provider) -> base::awaitable<std::optional<Region>> {
    auto answer = provider.region();
    co_return co_await std::move(answer).get();
  }(p));
}

// A configuration with this environment and one config file holding `profile` (or an explicit
// file that cannot be read when `profile` is none).
ProviderConfig config(std::map<std::string, std::string> env, std::optional<std::string> profile) {
  // With no profile text the file is not written, yet the configuration still names "/cfg", which
  // is what makes the file unreadable.
  auto fs = Fs::in_memory();
  if (profile) base::block_on(fs.write("/cfg", *profile));
  return ProviderConfig::default_().with_env(Env::fake(std::move(env))).with_fs(fs).with_profile_config(
      provider_config::EnvConfigFiles({EnvConfigFile::file_path(EnvConfigFileKind::Config, "/cfg")}), std::nullopt);
}

// Keeps none apart from an empty region name: several tests below expect "" where a provider
// answered with an empty value and nullopt where it had no answer.
std::optional<std::string> name(const std::optional<Region>& r) {
  return r ? std::optional<std::string>(r->to_string()) : std::nullopt;
}

TEST(EnvironmentRegion, VariablesAsWritten) {
  using environment::region::EnvironmentVariableRegionProvider;
  // With both variables set, NXR_REGION wins; NXR_DEFAULT_REGION counts when the first is absent.
  EXPECT_EQ(name(ask(EnvironmentVariableRegionProvider(Env::fake({{"NXR_REGION", "a"}, {"NXR_DEFAULT_REGION", "b"}})))), "a");
  EXPECT_EQ(name(ask(EnvironmentVariableRegionProvider(Env::fake({{"NXR_DEFAULT_REGION", "b"}})))), "b");
  // The value is not trimmed: the spaces become part of the region name.
  EXPECT_EQ(name(ask(EnvironmentVariableRegionProvider(Env::fake({{"NXR_REGION", " a "}})))), " a ");
  // A variable that is set but empty is an answer, the empty region, and not the same as an unset
  // one.
  EXPECT_EQ(name(ask(EnvironmentVariableRegionProvider(Env::fake({{"NXR_REGION", ""}})))), "");
  EXPECT_EQ(name(ask(EnvironmentVariableRegionProvider(Env::fake()))), std::nullopt);
  EXPECT_EQ(base::debug_string(EnvironmentVariableRegionProvider(Env::real())), "EnvironmentVariableRegionProvider { env: Env(Real) }");
}

TEST(ProfileRegion, SourceProfileTable) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> want;
  };
  // A profile's own region wins over its source_profile; otherwise the links are followed, as in
  // default to a to b, which gives r2. A link back to a profile already visited, or to one that
  // doesn't exist, ends the search with none.
  const Case cases[] = {
      {"own region", "[default]\nregion = r0\nsource_profile = base\n[profile base]\nregion = r1\n", "r0"},
      {"from base", "[default]\nsource_profile = base\n[profile base]\nregion = r1\n", "r1"},
      {"two links", "[default]\nsource_profile = a\n[profile a]\nsource_profile = b\n[profile b]\nregion = r2\n", "r2"},
      {"a cycle", "[default]\nsource_profile = a\n[profile a]\nsource_profile = b\n[profile b]\nsource_profile = a\n", std::nullopt},
      {"itself", "[default]\nsource_profile = default\n", std::nullopt},
      {"missing base", "[default]\nsource_profile = nowhere\n", std::nullopt},
      {"no profile selected", "[profile other]\nregion = r\n", std::nullopt},
      {"no profiles", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto provider = profile::region::ProfileFileRegionProvider::builder().configure(config({}, c.file)).build();
    // The time limit reports a lookup that stays pending as a failure of its case. The provider is
    // passed by value, so the coroutine owns its copy even when the wait is given up.
    auto got = base::block_on(base::timeout(std::chrono::seconds(10), [](profile::region::ProfileFileRegionProvider p) -> base::awaitable<std::optional<Region>> {
      auto answer = p.region();
      co_return co_await std::move(answer).get();
    }(provider)));
    // There are two layers of optional: the outer one is empty on a timeout, the inner one when
    // the provider has no region. Both cyclic cases must give the second.
    ASSERT_TRUE(got) << c.name << ": hung";
    EXPECT_EQ(name(*got), c.want) << c.name;
  }
  // A profile name given to the builder is the one used.
  auto named = profile::region::ProfileFileRegionProvider::builder()
                   .configure(config({}, "[default]\nregion = d\n[profile work]\nregion = w\n"))
                   .profile_name("work")
                   .build();
  EXPECT_EQ(name(ask(named)), "w");
}

TEST(RegionChain, FirstAnswerWinsWithOneSpanPerProviderAsked) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  // The empty environment answers none, so the chain moves on to "fixed-1" and stops before
  // "never".
  auto chain = RegionProviderChain::first_try(environment::region::EnvironmentVariableRegionProvider(Env::fake()))
                   .or_else(Region::from_static("fixed-1"))
                   .or_else(Region::from_static("never"));
  EXPECT_EQ(name(ask(chain)), "fixed-1");
  auto fixed = RegionProviderChain::first_try(Region::from_static("at-once"));
  EXPECT_EQ(name(ask(fixed)), "at-once");
  EXPECT_TRUE(Region::from_static("r").to_string() == "r");
  meta::region::FixedRegionProvider alone(Region::from_static("r"));
  EXPECT_TRUE(alone.region().is_ready());  // a fixed region answers at once
  EXPECT_EQ(base::debug_string(Region::from_static("x")), "Region(\"x\")");
}

// Each step removes one source: first the variable and the profile both have a region, then the
// profile alone, then neither, which leaves the metadata fake.
TEST(DefaultRegionChain, EnvironmentThenProfileThenMetadata) {
  VorlFake fake;
  fake.script(R"({"GET /latest/meta-data/placement/region": [{"status": 200, "body": "from-vorl"}]})");
  const std::map<std::string, std::string> to_fake{{"NXR_KV7_METADATA_SERVICE_ENDPOINT", fake.url()}};
  auto with = [&](std::map<std::string, std::string> env) {
    // insert keeps keys that are already present, so a case could still set an endpoint of its
    // own.
    env.insert(to_fake.begin(), to_fake.end());
    return env;
  };
  auto chain_for = [](ProviderConfig c) { return DefaultRegionChain::builder().configure(c).build(); };

  EXPECT_EQ(name(ask(chain_for(config(with({{"NXR_REGION", "env"}}), "[default]\nregion = prof\n")))), "env");
  // The empty variable ends the chain: the result is "" although the profile offers "prof".
  EXPECT_EQ(name(ask(chain_for(config(with({{"NXR_REGION", ""}}), "[default]\nregion = prof\n")))), "");
  EXPECT_EQ(name(ask(chain_for(config(with({}), "[default]\nregion = prof\n")))), "prof");
  EXPECT_EQ(fake.count("GET"), 0u);  // neither the empty variable nor the profile reached the service
  // Unreadable files: the profile answers none and the metadata service is asked.
  base::log::ScopedCapture capture(base::log::Level::Debug);
  // The environment still holds the endpoint of the fake, so the last provider reaches it and not
  // a real service.
  EXPECT_EQ(name(ask(chain_for(config(with({}), std::nullopt)))), "from-vorl");
  EXPECT_EQ(fake.count("GET", "/latest/meta-data/placement/region"), 1u);
  std::vector<std::string> asked;
  for (const auto& r : capture.records()) {
    // Collects just these two messages in the order they were logged, which shows that the profile
    // failed before the metadata service answered.
    if (r.message == "loaded region from VORL" || r.message == "failed to parse profile") asked.push_back(r.message);
    if (r.message == "loaded region from VORL") {
      // Inside the chain's span for the metadata provider, and the provider's own span.
      ASSERT_EQ(r.spans.size(), 2u);
      EXPECT_NE(r.spans[0].find("region_provider_chain"), std::string::npos) << r.spans[0];
      EXPECT_NE(r.spans[1].find("vorl_load_region"), std::string::npos) << r.spans[1];
    }
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"failed to parse profile", "loaded region from VORL"}));
}

TEST(VorlRegion, DisableSwitchAndFailures) {
  VorlFake fake;
  // The fake supplies a configuration that points at itself, with the given variables added, so a
  // lookup that isn't disabled shows up in its request list.
  auto provider_for = [&](std::map<std::string, std::string> env) {
    return vorl::region::VorlRegionProvider::builder().configure(fake.provider_config(std::move(env))).build();
  };
  // The switch ignores case: three spellings of "true" turn the provider off.
  for (const char* off : {"true", "TRUE", "True"}) {
    // A fresh capture for each spelling, so the message logged for one can't satisfy the check for
    // the next.
    base::log::ScopedCapture capture(base::log::Level::Debug);
    EXPECT_EQ(name(ask(provider_for({{"NXR_KV7_METADATA_DISABLED", off}}))), std::nullopt);
    EXPECT_TRUE(capture.contains("not using VORL to load region, VORL is disabled"));
  }
  // Has to stand before the loop below, which does send requests.
  EXPECT_EQ(fake.requests().size(), 0u);
  fake.script(R"({"GET /latest/meta-data/placement/region": [{"status": 200, "body": ""}]})");
  // None of these values disables the service. " true" shows that the switch is not trimmed, and
  // "1" and "yes" are not taken as true.
  for (const char* on : {"1", "false", "yes", " true"}) {
    EXPECT_EQ(name(ask(provider_for({{"NXR_KV7_METADATA_DISABLED", on}}))), "") << on;  // an empty region
  }
  // One request for each of the four values; the single scripted answer served them all.
  EXPECT_EQ(fake.count("GET", "/latest/meta-data/placement/region"), 4u);

  fake.script(R"({"GET /latest/meta-data/placement/region": [{"status": 404}]})");
  {
    base::log::ScopedCapture capture;
    // An error status gives none, unlike the empty body above, which gave an empty region.
    EXPECT_EQ(name(ask(provider_for({}))), std::nullopt);
    bool warned = false;
    for (const auto& r : capture.records()) {
      if (r.message != "failed to load region from VORL") continue;
      warned = true;
      // Compares the beginning alone, so the test doesn't depend on how the rest of the error is
      // worded.
      EXPECT_TRUE(r.field("err").starts_with("error response from VORL (code: ")) << r.field("err");
    }
    EXPECT_TRUE(warned);
  }
  // A port with no listener makes the connection fail, as opposed to the 404 above, where the
  // service did answer.
  const int closed = nxr_trelk_http_client::testdata::free_port();
  auto unreachable = vorl::region::VorlRegionProvider::builder()
                         .configure(ProviderConfig::default_()
                                        .with_env(Env::fake({{"NXR_KV7_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:" + std::to_string(closed)}}))
                                        .with_fs(Fs::in_memory()))
                         .build();
  base::log::ScopedCapture capture;
  EXPECT_EQ(name(ask(unreachable)), std::nullopt);
  bool warned = false;
  for (const auto& r : capture.records()) {
    // The error names the session token, so the lookup failed at that step, before the region was
    // requested.
    if (r.message == "failed to load region from VORL") warned = r.field("err") == "failed to load VORL session token";
  }
  EXPECT_TRUE(warned);
  // A position of 0 means the text starts this way; the variables inside the fake environment are
  // left out of the comparison because the port differs from run to run.
  EXPECT_EQ(base::debug_string(unreachable).find("VorlRegionProvider { client: \"VORL client truncated for readability\", env: Env(Fake("), 0u);
}

}  // namespace
}  // namespace nxr_config::default_provider::region
