// The small value types of the shared configuration: application names, the account-id
// endpoint mode, regions and the endpoint bag items.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/debug.hpp"
#include "base/log.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_types/app_name.hpp"
#include "nxr_types/endpoint_config.hpp"
#include "nxr_types/region.hpp"

namespace nxr_types {
namespace {

using app_name::AppName;
using endpoint_config::AccountIdEndpointMode;
using region::Region;

constexpr std::string_view kLongNameWarning =
    "The `app_name` set when configuring the SDK client is recommended to have no more than 50 characters.";

int long_name_warnings(const base::log::ScopedCapture& capture) {
  int n = 0;
  for (const auto& r : capture.records()) {
    if (r.message == kLongNameWarning) {
      EXPECT_EQ(r.level, base::log::Level::Warn);
      EXPECT_EQ(r.target, "nxr_types::app_name");
      ++n;
    }
  }
  return n;
}

TEST(AppName, ValidAndInvalidNames) {
  for (const std::string bad : {"", " ", "a b", "a/b", "\xc3\xa9", "caf\xc3\xa9", "a\tb", "a\"b", "(x)"}) {
    auto r = AppName::new_(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "The app name can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  '\\'' "
              "|  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
    EXPECT_EQ(r.error().message().size(), 163u);
    EXPECT_EQ(base::debug_string(r.error()), "InvalidAppName");
  }
  for (const std::string good : {"a", "Z9", "orvane-tavi_1.0", "!#$%&'*+-.^_`|~"}) {
    auto r = AppName::new_(good);
    ASSERT_TRUE(r) << good;
    EXPECT_EQ(r->as_str(), good);
  }
}

TEST(AppName, ALongNameWarnsOncePerProcessAcrossThreads) {
  app_name::reset_long_name_warning_for_tests();
  {
    base::log::ScopedCapture capture;
    EXPECT_TRUE(AppName::new_(std::string(50, 'x')));
    EXPECT_EQ(long_name_warnings(capture), 0);
  }
  base::log::ScopedCapture capture;
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&accepted, t] {
      for (int i = 0; i < 16; ++i) {
        std::string name(51, static_cast<char>('a' + t));
        if (AppName::new_(name)) accepted.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted.load(), 8 * 16);
  EXPECT_EQ(long_name_warnings(capture), 1);
  app_name::reset_long_name_warning_for_tests();
}

TEST(AccountIdEndpointMode, ParsingAndTextForms) {
  struct Case {
    std::string_view text;
    std::optional<AccountIdEndpointMode> want;
  };
  const Case cases[] = {
      {"preferred", AccountIdEndpointMode::preferred()}, {"DISABLED", AccountIdEndpointMode::disabled()},
      {"REQUIRED", AccountIdEndpointMode::required()},   {"ReQuIrEd", AccountIdEndpointMode::required()},
      {" required", std::nullopt},                       {"required ", std::nullopt},
      {"", std::nullopt},                                {"prefer", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = AccountIdEndpointMode::parse(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().mode_string(), c.text);
    }
  }
  EXPECT_EQ(AccountIdEndpointMode::parse(" required").error().message(),
            "error parsing string ` required` as `AccountIdEndpointMode`, valid options are: [\"preferred\", "
            "\"disabled\", \"required\"]");
  EXPECT_EQ(AccountIdEndpointMode::required().to_string(), "required");
  EXPECT_EQ(AccountIdEndpointMode::preferred().as_str(), "preferred");
  EXPECT_EQ(base::debug_string(AccountIdEndpointMode::disabled()), "Disabled");
}

TEST(Region, BorrowedAndOwnedNamesAgree) {
  static const std::string_view kName = "na-east-1";
  Region borrowed = Region::from_static(kName);
  Region owned(std::string("na-east-1"));
  EXPECT_EQ(borrowed, owned);
  EXPECT_EQ(borrowed.to_string(), owned.to_string());
  EXPECT_EQ(base::debug_string(borrowed), "Region(\"na-east-1\")");
  EXPECT_EQ(base::debug_string(owned), base::debug_string(borrowed));
  EXPECT_EQ(base::debug_string_pretty(owned), "Region(\n    \"na-east-1\",\n)");
  EXPECT_EQ(base::debug_string(region::SigningRegion(owned)), "SigningRegion(\"na-east-1\")");
  EXPECT_EQ(Region(std::string("a\"b")).to_string(), "a\"b");
  EXPECT_EQ(base::debug_string(Region(std::string("a\"b"))), "Region(\"a\\\"b\")");
}

// Each endpoint and signing item stores and reads back through a layer, and an explicit unset
// in an upper layer hides a lower layer's value.
template <class T>
void stores_and_hides(T value) {
  using nxr_trelk_types::config_bag::ConfigBag;
  using nxr_trelk_types::config_bag::Layer;
  Layer lower("lower");
  lower.store_put(value);
  ASSERT_NE(lower.load<T>(), nullptr);
  EXPECT_EQ(*lower.load<T>(), value);

  ConfigBag bag = ConfigBag::base();
  bag.push_shared_layer(std::move(lower).freeze());
  ASSERT_NE(bag.load<T>(), nullptr);
  EXPECT_EQ(*bag.load<T>(), value);

  Layer upper("upper");
  using nxr_trelk_types::config_bag::value::Value;
  upper.put_directly<nxr_trelk_types::config_bag::StoreReplace<T>>(
      Value<T>::ExplicitlyUnset(nxr_trelk_types::config_bag::value::type_text<T>()));
  bag.push_shared_layer(std::move(upper).freeze());
  EXPECT_EQ(bag.load<T>(), nullptr) << base::debug_string(value);
}

TEST(BagItems, StoreReadBackAndExplicitUnset) {
  stores_and_hides(endpoint_config::UseFips{true});
  stores_and_hides(endpoint_config::UseDualStack{true});
  stores_and_hides(endpoint_config::EndpointUrl{"http://127.0.0.1:1"});
  stores_and_hides(SigningName::from_static("sayloom"));
  stores_and_hides(region::SigningRegion::from_static("na-east-1"));
  stores_and_hides(Region::from_static("na-east-1"));
  stores_and_hides(AccountIdEndpointMode::required());
  EXPECT_EQ(base::debug_string(endpoint_config::UseFips{true}), "UseFips(true)");
  EXPECT_EQ(base::debug_string(endpoint_config::EndpointUrl{"http://h"}), "EndpointUrl(\"http://h\")");
}

}  // namespace
}  // namespace nxr_types
