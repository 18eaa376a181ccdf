#pragma once
// The process-level services every region, credentials and token provider is configured with
// (environment, file system, clock, sleep, HTTP client, retry settings, region, the FIPS and
// dual-stack flags, the shared file list and a profile override), and the profile set of the
// shared configuration files, loaded and parsed at most once per cache: every copy of a
// configuration shares its cache, and the outcome (sections or load error) is final.
//
//   auto conf = ProviderConfig::default_().with_region(Region::from_static("na-east-1"));
//   auto copy = conf;                                     // shares the profile cache
//   std::shared_ptr<const EnvConfigSections> p = co_await copy.profile();   // null on failure
//   SdkConfig client = conf.client_config();              // never loads the profile

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_runtime/env_config/error.hpp"
#include "nxr_runtime/env_config/file.hpp"
#include "nxr_runtime/env_config/section.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_types/os_shim_internal.hpp"
#include "nxr_types/region.hpp"
#include "nxr_types/sdk_config.hpp"

namespace nxr_config::provider_config {

using nxr_runtime::env_config::error::EnvConfigFileLoadError;
using nxr_runtime::env_config::file::EnvConfigFiles;
using nxr_runtime::env_config::section::EnvConfigSections;
using nxr_trelk_async::rt::sleep::SharedAsyncSleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_runtime_api::client::http::SharedHttpClient;
using nxr_trelk_types::retry::RetryConfig;
using nxr_types::os_shim_internal::Env;
using nxr_types::os_shim_internal::Fs;
using nxr_types::region::Region;
using nxr_types::sdk_config::SdkConfig;

// The parsed profile set behind a shared handle, or why it could not be loaded.
// The most a token file or a single sign-on cache file may hold (they hold a few kilobytes):
// the providers read them with Fs::read_regular under this cap, so a FIFO, a device or a huge
// file is refused at once with the reason.
inline constexpr std::uint64_t kMaxTokenFileBytes = std::uint64_t{64} << 10;

// The most the answer of a credential endpoint or of the instance-metadata service may hold
// (they answer a few hundred bytes): a longer one fails the call at once, with no other attempt.
inline constexpr std::uint64_t kMaxEndpointAnswerBytes = std::uint64_t{64} << 10;

using ProfileSet = std::shared_ptr<const EnvConfigSections>;
using ProfileOutcome = std::expected<ProfileSet, EnvConfigFileLoadError>;

namespace detail {
struct ProfileCache;
}

class ProviderConfig {
 public:
  // The real environment and file system, the system clock, the runtime's sleep, the default
  // file list, nothing else set, a new profile cache.
  static ProviderConfig default_();
  // The same with this clock and sleep.
  static ProviderConfig init(SharedTimeSource time_source, std::optional<SharedAsyncSleep> sleep_impl);

  // Each returns the changed configuration. These three give a new, empty profile cache (for
  // with_profile_config only when a file list or a name is given).
  ProviderConfig with_fs(Fs fs) const;
  ProviderConfig with_env(Env env) const;
  ProviderConfig with_profile_config(std::optional<EnvConfigFiles> files, std::optional<std::string> profile_name) const;
  // These keep the profile cache.
  ProviderConfig with_http_client(SharedHttpClient client) const;
  ProviderConfig with_region(std::optional<Region> region) const;
  ProviderConfig with_use_fips(std::optional<bool> use_fips) const;
  ProviderConfig with_use_dual_stack(std::optional<bool> use_dual_stack) const;
  ProviderConfig with_retry_config(std::optional<RetryConfig> retry_config) const;

  const Env& env() const { return env_; }
  const Fs& fs() const { return fs_; }
  const SharedTimeSource& time_source() const { return time_source_; }
  const std::optional<SharedHttpClient>& http_client() const { return http_client_; }
  const std::optional<RetryConfig>& retry_config() const { return retry_config_; }
  const std::optional<SharedAsyncSleep>& sleep_impl() const { return sleep_impl_; }
  const std::optional<Region>& region() const { return region_; }
  std::optional<bool> use_fips() const { return use_fips_; }
  std::optional<bool> use_dual_stack() const { return use_dual_stack_; }
  const EnvConfigFiles& config_files() const { return config_files_; }
  const std::optional<std::string>& profile_name_override() const { return profile_name_override_; }

  // The profile set or its load error, loading it on the first ask of this cache: one task at a
  // time loads (the others wait and then read its outcome); a load cut short leaves the cache
  // empty for the next waiter. A failure is logged once ("failed to parse profile") and kept.
  boost::asio::awaitable<ProfileOutcome> try_profile() const;
  // The profile set, or null when it could not be loaded.
  boost::asio::awaitable<ProfileSet> profile() const;

  // The reduced shared configuration of the providers' own service clients: the cached profile
  // set (never loaded here; empty when not loaded yet or failed), the retry settings (standard,
  // 3 attempts, 1 s / 20 s when unset), region, clock, FIPS and dual-stack (false when unset),
  // the newest behaviour version, the HTTP client and sleep.
  SdkConfig client_config() const;

  // ProviderConfig { env, fs, time_source, http_client, retry_config, sleep_impl, region,
  // use_fips, use_dual_stack, profile_name_override }: nothing of the files or the cache.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  ProviderConfig();
  ProviderConfig with_new_cache() const;

  Env env_;
  Fs fs_;
  SharedTimeSource time_source_;
  std::optional<SharedHttpClient> http_client_;
  std::optional<RetryConfig> retry_config_;
  std::optional<SharedAsyncSleep> sleep_impl_;
  std::optional<Region> region_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::shared_ptr<detail::ProfileCache> profile_cache_;
  EnvConfigFiles config_files_;
  std::optional<std::string> profile_name_override_;
};

}  // namespace nxr_config::provider_config
