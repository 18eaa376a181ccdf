// The configuration-bag items of the shared configuration that live beside the user agent: the
// client's API metadata and the SDK feature list.

#include <gtest/gtest.h>

#include <vector>

#include "base/debug.hpp"
#include "nxr_runtime/sdk_feature.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace {

using nxr_runtime::sdk_feature::NxrSdkFeature;
using nxr_runtime::user_agent::ApiMetadata;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::config_bag::StoreAppend;
using nxr_trelk_types::config_bag::StoreReplace;
using nxr_trelk_types::config_bag::value::Value;

TEST(BagItems, ApiMetadataStoresAndAnUnsetHidesIt) {
  Layer lower("client");
  lower.store_put(ApiMetadata("sayloom", "0.1.2"));
  ConfigBag bag = ConfigBag::base();
  bag.push_layer(std::move(lower));
  ASSERT_NE(bag.load<ApiMetadata>(), nullptr);
  EXPECT_EQ(bag.load<ApiMetadata>()->to_string(), "api/sayloom/0.1.2");
  Layer upper("operation");
  upper.put_directly<StoreReplace<ApiMetadata>>(
      Value<ApiMetadata>::ExplicitlyUnset(nxr_trelk_types::config_bag::value::type_text<ApiMetadata>()));
  bag.push_layer(std::move(upper));
  EXPECT_EQ(bag.load<ApiMetadata>(), nullptr);
}

TEST(BagItems, SdkFeaturesAccumulateInAppendOrder) {
  Layer layer("features");
  layer.store_append(NxrSdkFeature::SsoLoginDevice);
  layer.store_append(NxrSdkFeature::AccountIdModeRequired);
  layer.store_append(NxrSdkFeature::SsoLoginDevice);
  const auto* stored = layer.get<StoreAppend<NxrSdkFeature>>();
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->as_set(), nullptr);
  EXPECT_EQ(*stored->as_set(), (std::vector{NxrSdkFeature::SsoLoginDevice, NxrSdkFeature::AccountIdModeRequired,
                                            NxrSdkFeature::SsoLoginDevice}));
  Layer newer("newer");
  newer.store_append(NxrSdkFeature::SsoLoginAuth);
  ConfigBag bag = ConfigBag::base();
  bag.push_layer(std::move(layer));
  bag.push_layer(std::move(newer));
  std::vector<NxrSdkFeature> seen;  // nearest layer first, last appended first
  for (const auto& f : bag.load<NxrSdkFeature>()) seen.push_back(f);
  EXPECT_EQ(seen, (std::vector{NxrSdkFeature::SsoLoginAuth, NxrSdkFeature::SsoLoginDevice,
                               NxrSdkFeature::AccountIdModeRequired, NxrSdkFeature::SsoLoginDevice}));
}

}  // namespace
