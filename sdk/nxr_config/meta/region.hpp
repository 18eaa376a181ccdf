#pragma once
// Region providers: each answers which region to use, at once or later, and answers "none"
// rather than failing. A chain asks its providers in order (one "region_provider_chain" debug
// span per provider asked) and stops at the first region.
//
//   auto chain = RegionProviderChain::first_try(EnvironmentVariableRegionProvider(env))
//                    .or_else(Region::from_static("na-east-1"));
//   std::optional<Region> r = co_await chain.region().get();

#include <concepts>
#include <memory>
#include <optional>
#include <vector>

#include "base/debug.hpp"
#include "base/maybe_ready.hpp"
#include "nxr_types/region.hpp"

namespace nxr_config::meta::region {

using nxr_types::region::Region;

namespace future {
// Ready at once, or a computation to await; never an error.
using ProvideRegion = base::MaybeReady<std::optional<Region>>;
}  // namespace future

class ProvideRegion {
 public:
  virtual ~ProvideRegion() = default;
  virtual void fmt_debug(base::DebugFormatter& f) const = 0;
  // The future may refer to the provider: keep the provider alive until it has been awaited.
  virtual future::ProvideRegion region() const = 0;
};

// A fixed region as a provider: a copy of it, at once. Its debug form is the region's.
class FixedRegionProvider final : public ProvideRegion {
 public:
  explicit FixedRegionProvider(Region region) : region_(std::move(region)) {}
  void fmt_debug(base::DebugFormatter& f) const override { region_.fmt_debug(f); }
  future::ProvideRegion region() const override { return std::optional<Region>(region_); }

 private:
  Region region_;
};

// A provider given as a Region or as any ProvideRegion, owned by a chain.
template <class T>
concept RegionProviderLike = std::same_as<T, Region> || std::derived_from<T, ProvideRegion>;

template <RegionProviderLike T>
std::unique_ptr<const ProvideRegion> own_provider(T provider) {
  if constexpr (std::same_as<T, Region>) {
    return std::make_unique<const FixedRegionProvider>(std::move(provider));
  } else {
    return std::make_unique<const T>(std::move(provider));
  }
}

class RegionProviderChain final : public ProvideRegion {
 public:
  template <RegionProviderLike T>
  static RegionProviderChain first_try(T provider) {
    RegionProviderChain chain;
    chain.providers_.push_back(own_provider(std::move(provider)));
    return chain;
  }
  template <RegionProviderLike T>
  RegionProviderChain or_else(T provider) && {
    providers_.push_back(own_provider(std::move(provider)));
    return std::move(*this);
  }
  RegionProviderChain(RegionProviderChain&&) noexcept = default;
  RegionProviderChain& operator=(RegionProviderChain&&) noexcept = default;

  // The first region a provider answers, asking one after another.
  future::ProvideRegion region() const override;
  // RegionProviderChain { providers: [..] }
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  RegionProviderChain() = default;
  std::vector<std::unique_ptr<const ProvideRegion>> providers_;
};

}  // namespace nxr_config::meta::region
