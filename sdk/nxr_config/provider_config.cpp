/*
 * Derives configurations by copying one and changing a field, and keeps the outcome of a profile
 * load in a cache that copies share by pointer. A derivation that changes an input of the load
 * (environment, file system, file list or profile name) must go through with_new_cache(), or it
 * would be given sections loaded from other inputs. try_profile() fills the cache and profile()
 * reduces its outcome to a pointer. client_config() merely looks into the cache, so its sections
 * depend on whether a load finished before the call.
 */
#include "nxr_config/provider_config.hpp"

#include <chrono>
#include <variant>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "nxr_config/env_service_config.hpp"
#include "nxr_config/profile/parser.hpp"
#include "nxr_trelk_runtime_api/client/behavior_version.hpp"

namespace nxr_config::provider_config {

namespace {

constexpr std::string_view log_target = "nxr_config::provider_config";

}  // namespace

namespace detail {

// Set once, with the sections or the load error; the cell's one permit makes one loader at a
// time, and a loader cut short stores nothing.
struct ProfileCache {
  base::AsyncOnceCell<ProfileOutcome> cell;
};

}  // namespace detail

namespace {

// One load of the profile set; never fails as a step (a failure is the outcome to keep).
boost::asio::awaitable<std::expected<ProfileOutcome, std::monostate>> load_outcome(Env env, Fs fs, EnvConfigFiles files,
                                                                                   std::optional<std::string> name) {
  auto loaded = co_await profile::parser::load(std::move(env), std::move(fs), std::move(files), std::move(name));
  if (!loaded) {
    // Logging inside the load, rather than in try_profile(), is what limits the warning to one for
    // each completed load however many callers ask.
    KIV_WARN({{"err", base::DisplayErrorContext(loaded.error())}}, "failed to parse profile");
    // The error goes into the inner expected while the outer one stays a success, so the cell
    // stores it and does not try again.
    co_return ProfileOutcome(std::unexpect, std::move(loaded).error());
  }
  co_return ProfileOutcome(std::make_shared<const EnvConfigSections>(std::move(*loaded)));
}

}  // namespace

ProviderConfig::ProviderConfig()
    : env_(Env::real()),
      fs_(Fs::real()),
      time_source_(),
      sleep_impl_(nxr_trelk_async::rt::sleep::default_async_sleep()),
      profile_cache_(std::make_shared<detail::ProfileCache>()),
      config_files_(EnvConfigFiles::default_files()) {}

ProviderConfig ProviderConfig::default_() { return ProviderConfig(); }

// An empty sleep_impl clears the default sleep set by the constructor; it does not fall back to
// it.
ProviderConfig ProviderConfig::init(SharedTimeSource time_source, std::optional<SharedAsyncSleep> sleep_impl) {
  ProviderConfig c;
  c.time_source_ = std::move(time_source);
  c.sleep_impl_ = std::move(sleep_impl);
  return c;
}

// Replacing the pointer in the copy leaves the source configuration with its own cache and
// whatever it has loaded.
ProviderConfig ProviderConfig::with_new_cache() const {
  ProviderConfig c = *this;
  c.profile_cache_ = std::make_shared<detail::ProfileCache>();
  return c;
}

ProviderConfig ProviderConfig::with_fs(Fs fs) const {
  ProviderConfig c = with_new_cache();
  c.fs_ = std::move(fs);
  return c;
}

ProviderConfig ProviderConfig::with_env(Env env) const {
  ProviderConfig c = with_new_cache();
  c.env_ = std::move(env);
  return c;
}

ProviderConfig ProviderConfig::with_profile_config(std::optional<EnvConfigFiles> files,
                                                   std::optional<std::string> profile_name) const {
  if (!files && !profile_name) return *this;
  ProviderConfig c = with_new_cache();
  // An absent argument keeps the earlier value, so giving a file list in one call and a name in a
  // second applies both. An override can be replaced this way but not cleared.
  if (files) c.config_files_ = std::move(*files);
  if (profile_name) c.profile_name_override_ = std::move(*profile_name);
  return c;
}

ProviderConfig ProviderConfig::with_http_client(SharedHttpClient client) const {
  ProviderConfig c = *this;
  c.http_client_ = std::move(client);
  return c;
}

// An empty region clears one set earlier. The load does not read this field, so the cache can stay
// shared.
ProviderConfig ProviderConfig::with_region(std::optional<Region> region) const {
  ProviderConfig c = *this;
  c.region_ = std::move(region);
  return c;
}

ProviderConfig ProviderConfig::with_use_fips(std::optional<bool> use_fips) const {
  ProviderConfig c = *this;
  c.use_fips_ = use_fips;
  return c;
}

ProviderConfig ProviderConfig::with_use_dual_stack(std::optional<bool> use_dual_stack) const {
  ProviderConfig c = *this;
  c.use_dual_stack_ = use_dual_stack;
  return c;
}

ProviderConfig ProviderConfig::with_retry_config(std::optional<RetryConfig> retry_config) const {
  ProviderConfig c = *this;
  c.retry_config_ = std::move(retry_config);
  return c;
}

boost::asio::awaitable<ProfileOutcome> ProviderConfig::try_profile() const {
  // The cache and the inputs of a load are held here, so the configuration itself may go away
  // while this waits.
  std::shared_ptr<detail::ProfileCache> cache = profile_cache_;
  if (const ProfileOutcome* ready = cache->cell.get()) co_return *ready;
  // Whichever waiter gets the permit runs its own closure. That is sound because configurations
  // sharing a cache have the same four inputs.
  auto init = [env = env_, fs = fs_, files = config_files_, name = profile_name_override_] {
    return load_outcome(env, fs, files, name);
  };
  auto stored = co_await cache->cell.get_or_try_init(std::move(init));
  // stored needs no check because load_outcome() has no path that returns the outer error.
  co_return stored->get();
}

boost::asio::awaitable<ProfileSet> ProviderConfig::profile() const {
  auto outcome = co_await try_profile();
  // Null drops the reason; a caller that has to report it uses try_profile().
  if (!outcome) co_return nullptr;
  co_return std::move(*outcome);
}

SdkConfig ProviderConfig::client_config() const {
  ProfileSet sections;
  // A null pointer means not loaded yet and a missing value means the load failed; both leave
  // sections null. Otherwise the shared handle is copied, not the sections.
  if (const ProfileOutcome* ready = profile_cache_->cell.get(); ready != nullptr && ready->has_value()) sections = **ready;
  auto builder = SdkConfig::builder()
                     .service_config(env_service_config::EnvServiceConfig(env_, std::move(sections)))
                     .retry_config(retry_config_ ? *retry_config_
                                                 : RetryConfig::standard()
                                                       .with_max_attempts(3)
                                                       .with_initial_backoff(std::chrono::seconds(1))
                                                       .with_max_backoff(std::chrono::seconds(20)))
                     .time_source(time_source_)
                     .use_fips(use_fips_.value_or(false))
                     .use_dual_stack(use_dual_stack_.value_or(false))
                     .behavior_version(nxr_trelk_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07());
  // These setters take the optionals as they are, so an unset region or HTTP client stays unset in
  // the result.
  builder.set_region(region_);
  builder.set_http_client(http_client_);
  builder.set_sleep_impl(sleep_impl_);
  return std::move(builder).build();
}

// Unset options are shown as unset, not as the defaults that client_config() fills in for them.
void ProviderConfig::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ProviderConfig")
      .field("env", env_)
      .field("fs", fs_)
      .field("time_source", time_source_)
      .field("http_client", http_client_)
      .field("retry_config", retry_config_)
      .field("sleep_impl", sleep_impl_)
      .field("region", region_)
      .field("use_fips", use_fips_)
      .field("use_dual_stack", use_dual_stack_)
      .field("profile_name_override", profile_name_override_)
      .finish();
}

}  // namespace nxr_config::provider_config
