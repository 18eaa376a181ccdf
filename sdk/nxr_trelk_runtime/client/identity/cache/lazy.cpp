/*
 * Caches identities per resolver partition and loads a new one when the stored one is missing or
 * expired. A request first takes the time, starts its timeout and picks its partition
 * synchronously, then a coroutine asks that partition's cache and falls back to a load through the
 * resolver. The load is bounded by the timeout and gives the cache an expiry with random jitter
 * added. Validation must have confirmed a time source and a sleep implementation beforehand,
 * because a request panics without them.
 */
#include "nxr_trelk_runtime/client/identity/cache/lazy.hpp"

#include <cmath>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/panic.hpp"
#include "base/random.hpp"
#include "nxr_trelk_async/future/timeout.hpp"
#include "nxr_trelk_async/rt/sleep.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_trelk_runtime::client::identity::cache::lazy {

namespace {

constexpr std::string_view log_target = "nxr_trelk_runtime::client::identity::cache::lazy";

using nxr_trelk_async::rt::sleep::Sleep;
using nxr_trelk_async::time::SharedTimeSource;
using nxr_trelk_types::date_time::DateTime;
using SystemTime = std::chrono::system_clock::time_point;
using Loaded = std::expected<std::pair<Identity, SystemTime>, ::base::BoxError>;

constexpr std::string_view NO_TIME_SOURCE =
    "Lazy identity caching requires a time source to be configured. Set a time source using the `time_source` method "
    "on config. If this isn't possible, then disable identity caching by calling the `identity_cache` method on config "
    "with `IdentityCache::no_cache()`";
constexpr std::string_view NO_SLEEP =
    "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep impl using the "
    "`sleep_impl` method on config. If this isn't possible, then disable identity caching by calling the "
    "`identity_cache` method on config with `IdentityCache::no_cache()`";

std::string show_time(SystemTime t) { return DateTime::from_system_time(t).to_string(); }

// A template so that the same check serves the components builder and the finished components. The
// time source is checked first, so if both are missing, that is the error reported.
template <class Components>
std::expected<void, ::base::BoxError> validate(const Components& components) {
  if (!components.time_source()) return std::unexpected(::base::BoxError::msg(std::string(NO_TIME_SOURCE)));
  if (!components.sleep_impl()) return std::unexpected(::base::BoxError::msg(std::string(NO_SLEEP)));
  return {};
}

// What one request needs once the synchronous part is done.
struct Request {
  SystemTime now;
  std::optional<Sleep> timeout;  // made at the call; the loader takes it
  IdentityCachePartition partition;
  IdentityExpiringCache cache;
  SharedIdentityResolver resolver;
  SharedTimeSource time_source;
};

struct Settings {
  std::chrono::nanoseconds load_timeout;
  std::chrono::nanoseconds buffer_time;
  // Points into the LazyCache that made the request, so the cache must stay alive until the
  // returned future is done.
  const std::function<double()>* jitter;
  std::chrono::nanoseconds default_expiration;
};

::base::awaitable<Loaded> load(Settings settings, Request& request, SystemTime start_time, const RuntimeComponents& components,
                               const ConfigBag& bag) {
  IdentityFuture pending = request.resolver.resolve_identity(components, bag);
  auto resolution = std::move(pending).get();
  // Takes the sleep out of the request, so load can run only once per request; the reset
  // afterwards leaves no moved-from sleep behind.
  auto bounded = nxr_trelk_async::future::timeout::timeout(std::move(resolution), std::move(*request.timeout));
  request.timeout.reset();
  auto outcome = co_await std::move(bounded);
  // Two layers of failure: the outer one means the timeout fired first, the inner one is the
  // resolver's own error, passed on as it is.
  if (!outcome) co_return std::unexpected(::base::BoxError(TimedOutError(settings.load_timeout)));
  if (!*outcome) co_return std::unexpected(std::move(*outcome).error());
  Identity identity = std::move(**outcome);

  // An identity without an expiration gets the default, counted from the time of the request and
  // not from the end of the load.
  const SystemTime expiration =
      identity.expiration().value_or(request.now + std::chrono::duration_cast<SystemTime::duration>(settings.default_expiration));
  // A share of the buffer time: with a 10 s buffer and a fraction of 0.3 the jitter is 3 s.
  const double jitter_secs = std::chrono::duration<double>(settings.buffer_time).count() * (*settings.jitter)();
  // The fraction can come from a caller's function. NaN, infinity and negative results stop here,
  // before the conversion to an integer duration, which could not represent the first two.
  if (!std::isfinite(jitter_secs) || jitter_secs < 0) ::base::panic("the buffer time jitter must be a finite, positive duration");
  const auto jitter = std::chrono::duration_cast<SystemTime::duration>(std::chrono::duration<double>(jitter_secs));

  const SystemTime current = request.time_source.now();
  // The system clock can be set back during a load, and an identity may arrive already expired;
  // both durations are then zero instead of negative. They are used for the log only.
  const auto took = std::max(current - start_time, SystemTime::duration::zero());
  const auto valid_for = std::max(expiration - current, SystemTime::duration::zero());
  KIV_DEBUG({{"new_expiration", show_time(expiration)}, {"valid_for", ::base::dbg(valid_for)}, {"partition", ::base::dbg(request.partition)}},
            "identity cache miss occurred; added new identity (took {})", ::base::debug_duration(took));
  // The jitter goes into the expiry handed to the cache, while the identity keeps its own.
  // Identities that expire together therefore don't all come due at the same moment.
  co_return Loaded(std::pair<Identity, SystemTime>(std::move(identity), expiration + jitter));
}

::base::awaitable<std::expected<Identity, ::base::BoxError>> resolve(Settings settings, Request request,
                                                                     const RuntimeComponents& components, const ConfigBag& bag) {
  // Uses the time taken at the call, so an entry is judged by when it was asked for, even if this
  // coroutine starts later.
  auto checking = request.cache.yield_or_clear_if_expired(request.now);
  std::optional<Identity> cached = co_await std::move(checking);
  if (cached) {
    KIV_DEBUG({{"buffer_time", ::base::dbg(settings.buffer_time)},
               {"cached_expiration", cached->expiration() ? show_time(*cached->expiration()) : std::string("None")},
               {"now", show_time(request.now)}},
              "loaded identity from cache");
    co_return std::move(*cached);
  }
  const SystemTime start_time = request.time_source.now();
  // Captures this coroutine's locals by reference, so it must not run after resolve has finished.
  auto loader = [&]() -> ::base::awaitable<Loaded> {
    return ::base::log::instrument(::base::log::Span(log_target, ::base::log::Level::Debug, "lazy_load_identity"),
                                   load(settings, request, start_time, components, bag));
  };
  auto loading = request.cache.get_or_load(loader);
  std::expected<Identity, ::base::BoxError> result = co_await std::move(loading);
  KIV_DEBUG("loaded identity");
  co_return result;
}

}  // namespace

// Halves the random fraction: a draw of 0.8 gives 0.4, which is 4 s of jitter for a 10 s buffer.
double default_buffer_time_jitter_fraction() { return ::base::random_fraction() * 0.5; }

SharedIdentityCache LazyCacheBuilder::build() && {
  const auto default_expiration = default_expiration_.value_or(DEFAULT_EXPIRATION);
  // The cast drops fractions of a second: 899.9 s becomes 899 and panics, exactly 900 s passes.
  if (std::chrono::duration_cast<std::chrono::seconds>(default_expiration) < std::chrono::seconds(900)) {
    ::base::panic("default_expiration must be at least 15 minutes");
  }
  // Settings that were not given get their defaults here; an empty jitter function counts as not
  // given, since calling it would throw.
  return SharedIdentityCache(std::make_shared<const LazyCache>(
      load_timeout_.value_or(DEFAULT_LOAD_TIMEOUT), buffer_time_.value_or(DEFAULT_BUFFER_TIME),
      buffer_time_jitter_fraction_ ? std::move(buffer_time_jitter_fraction_) : std::function<double()>(&default_buffer_time_jitter_fraction),
      default_expiration));
}

// Finds the cache for a key or creates it. The usual case needs only the shared lock, so requests
// for known partitions don't block each other.
IdentityExpiringCache CachePartitions::partition(const IdentityCachePartition& key) const {
  {
    std::shared_lock read(mutex_);
    if (auto it = partitions_.find(key); it != partitions_.end()) return it->second;
  }
  {
    std::unique_lock write(mutex_);
    // Another thread may have inserted the key between the two locks. try_emplace then leaves its
    // entry alone, so both callers end up with the same one.
    partitions_.try_emplace(key, buffer_time_);
  }
  std::shared_lock read(mutex_);
  auto it = partitions_.find(key);
  if (it == partitions_.end()) ::base::panic("inserted above if not present");
  return it->second;
}

void CachePartitions::fmt_debug(::base::DebugFormatter& f) const {
  std::size_t count = 0;
  {
    // The lock covers only the count; formatting happens after it is released.
    std::shared_lock read(mutex_);
    count = partitions_.size();
  }
  f.debug_struct("CachePartitions").field("partitions", count).field("buffer_time", buffer_time_).finish();
}

// The buffer time is used twice: by the caches inside the partitions, and here as the base for the
// jitter.
LazyCache::LazyCache(std::chrono::nanoseconds load_timeout, std::chrono::nanoseconds buffer_time,
                     std::function<double()> buffer_time_jitter_fraction, std::chrono::nanoseconds default_expiration)
    : partitions_(buffer_time),
      load_timeout_(load_timeout),
      buffer_time_(buffer_time),
      buffer_time_jitter_fraction_(std::move(buffer_time_jitter_fraction)),
      default_expiration_(default_expiration) {}

void LazyCache::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("LazyCache")
      .field("partitions", partitions_)
      .field("load_timeout", load_timeout_)
      .field("buffer_time", buffer_time_)
      .field("buffer_time_jitter_fraction", ::base::DebugRaw{"<function>"})
      .field("default_expiration", default_expiration_)
      .finish();
}

IdentityFuture LazyCache::resolve_cached_identity(SharedIdentityResolver resolver, const RuntimeComponents& components,
                                                  const ConfigBag& bag) const {
  auto time_source = components.time_source();
  auto sleep_impl = components.sleep_impl();
  // A configuration that went through validate has both, so reaching this is a broken precondition
  // and not an error for the caller to handle.
  if (!time_source || !sleep_impl) ::base::panic("validated");
  const SystemTime now = time_source->now();
  // The load timeout counts from the call, not from the moment a load starts.
  Sleep timeout = sleep_impl->sleep(load_timeout_);
  IdentityCachePartition partition = resolver.cache_partition();
  IdentityExpiringCache cache = partitions_.partition(partition);
  // The resolver is moved last, after its partition has been read above. The key is copied in
  // because the load logs it.
  Request request{now, std::move(timeout), partition, std::move(cache), std::move(resolver), std::move(*time_source)};
  Settings settings{load_timeout_, buffer_time_, &buffer_time_jitter_fraction_, default_expiration_};
  // Components and bag are passed on by reference, so the caller must keep both alive until the
  // future completes.
  return resolve(settings, std::move(request), components, bag);
}

std::expected<void, ::base::BoxError> LazyCache::validate_base_client_config(const RuntimeComponentsBuilder& components,
                                                                             const ConfigBag&) const {
  return validate(components);
}

// Repeats the check on the finished components, since what the builder held earlier need not be
// what a request will see.
std::expected<void, ::base::BoxError> LazyCache::validate_final_config(const RuntimeComponents& components,
                                                                       const ConfigBag&) const {
  return validate(components);
}

}  // namespace nxr_trelk_runtime::client::identity::cache::lazy
