#include "nxr_trelk_types/timeout.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace nxr_trelk_types::timeout;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::config_bag::StoreReplace;
using nxr_trelk_types::config_bag::Value;
using std::chrono::seconds;

Layer with(const char* name, const TimeoutConfig& c) {
  Layer l(nxr_trelk_types::config_bag::LayerName::from_static(name));
  l.store_put(c);
  return l;
}

Layer unset_layer(const char* name) {
  Layer l(nxr_trelk_types::config_bag::LayerName::from_static(name));
  l.put_directly<StoreReplace<TimeoutConfig>>(Value<TimeoutConfig>::ExplicitlyUnset("nxr_trelk_types::timeout::TimeoutConfig"));
  return l;
}

TEST(MergeTimeoutConfig, Table) {
  struct Case {
    const char* what;
    std::function<void(ConfigBag&)> layers;  // pushed oldest first
    const char* merged;
  };
  const Case cases[] = {
      {"nothing stored", [](ConfigBag&) {}, "TimeoutConfig { connect_timeout: Disabled, read_timeout: Disabled, "
                                            "operation_timeout: Disabled, operation_attempt_timeout: Disabled }"},
      {"defaults only",
       [](ConfigBag& b) { b.push_layer(with("default_timeout_config", TimeoutConfig::disabled())); },
       "TimeoutConfig { connect_timeout: Disabled, read_timeout: Disabled, operation_timeout: Disabled, "
       "operation_attempt_timeout: Disabled }"},
      {"mixed layers: each setting from the nearest layer that has it",
       [](ConfigBag& b) {
         b.push_layer(with("default_timeout_config", TimeoutConfig::disabled()));
         b.push_layer(with("client", TimeoutConfig::builder().connect_timeout(seconds(3)).operation_timeout(seconds(300)).build()));
         b.push_layer(with("operation", TimeoutConfig::builder().operation_attempt_timeout(seconds(30)).build()));
       },
       "TimeoutConfig { connect_timeout: Set(3s), read_timeout: Disabled, operation_timeout: Set(300s), "
       "operation_attempt_timeout: Set(30s) }"},
      {"an empty nearer configuration stops every inherited timeout",
       [](ConfigBag& b) {
         b.push_layer(with("default_timeout_config", TimeoutConfig::disabled()));
         b.push_layer(with("client", TimeoutConfig::builder().connect_timeout(seconds(3)).build()));
         b.push_layer(with("operation", TimeoutConfig::builder().build()));
       },
       "TimeoutConfig { connect_timeout: Unset, read_timeout: Unset, operation_timeout: Unset, "
       "operation_attempt_timeout: Unset }"},
      {"a nearer configuration with only a Disabled field stops the rest too",
       [](ConfigBag& b) {
         b.push_layer(with("client", TimeoutConfig::builder().connect_timeout(seconds(3)).build()));
         b.push_layer(with("operation", TimeoutConfig::builder().disable_read_timeout().build()));
       },
       "TimeoutConfig { connect_timeout: Unset, read_timeout: Disabled, operation_timeout: Unset, "
       "operation_attempt_timeout: Unset }"},
      {"an unset marker in the oldest layer switches everything off",
       [](ConfigBag& b) {
         b.push_layer(unset_layer("oldest"));
         b.push_layer(with("client", TimeoutConfig::builder().operation_timeout(seconds(5)).build()));
         b.interceptor_state().store_put(TimeoutConfig::builder().read_timeout(seconds(1)).build());
       },
       "TimeoutConfig { connect_timeout: Disabled, read_timeout: Disabled, operation_timeout: Disabled, "
       "operation_attempt_timeout: Disabled }"},
  };
  for (const Case& c : cases) {
    ConfigBag bag = ConfigBag::base();
    c.layers(bag);
    TimeoutConfig merged = bag.sourced_get<MergeTimeoutConfig>();
    EXPECT_EQ(base::debug_string(merged), c.merged) << c.what;
  }
}

TEST(TimeoutConfig, AccessorsGiveOnlySetValues) {
  TimeoutConfig c = TimeoutConfig::builder().operation_timeout(std::chrono::milliseconds(3100)).disable_connect_timeout().build();
  EXPECT_EQ(c.operation_timeout(), std::chrono::milliseconds(3100));
  EXPECT_EQ(c.connect_timeout(), std::nullopt);
  EXPECT_EQ(c.read_timeout(), std::nullopt);
  EXPECT_TRUE(c.has_timeouts());
  EXPECT_FALSE(TimeoutConfig::disabled().has_timeouts());
  EXPECT_FALSE(TimeoutConfig::builder().build().has_timeouts());

  CanDisable unset;
  EXPECT_EQ(unset.merge_from_lower_priority(CanDisable::Disabled()), CanDisable::Disabled());
  EXPECT_EQ(CanDisable::Set(seconds(1)).merge_from_lower_priority(CanDisable::Set(seconds(2))), CanDisable::Set(seconds(1)));
  EXPECT_EQ(CanDisable::Disabled().merge_from_lower_priority(CanDisable::Set(seconds(2))), CanDisable::Disabled());
  EXPECT_EQ(base::debug_string(CanDisable::Set(std::chrono::milliseconds(250))), "Set(250ms)");
}

}  // namespace
