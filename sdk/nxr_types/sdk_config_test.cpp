// The shared service configuration record and its builder.

#include "nxr_types/sdk_config.hpp"

#include <gtest/gtest.h>

#include "base/debug.hpp"

namespace nxr_types::sdk_config {
namespace {

struct FixedServiceConfig final : LoadServiceConfig {
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("FixedServiceConfig"); }
  std::optional<std::string> load_config(const service_config::ServiceConfigKey& key) const override {
    return key.service_id() + "/" + key.profile() + "/" + key.env();
  }
};

constexpr std::string_view kFieldOrder[] = {
    "app_name",       "auth_scheme_preference", "identity_cache", "credentials_provider", "token_provider", "region",
    "account_id_endpoint_mode", "endpoint_url", "retry_config", "sleep_impl",
    "time_source",    "timeout_config",  "stalled_stream_protection_config", "http_client",
    "use_fips",       "use_dual_stack",  "behavior_version", "service_config",
    "config_origins", "disable_request_compression", "request_min_compression_size_bytes",
    "request_checksum_calculation", "response_checksum_validation"};

TEST(SdkConfig, AnEmptyBuildHasNothingAndUnknownOrigins) {
  SdkConfig c = SdkConfig::builder().build();
  EXPECT_FALSE(c.app_name());
  EXPECT_FALSE(c.credentials_provider());
  EXPECT_FALSE(c.token_provider());
  EXPECT_FALSE(c.region());
  EXPECT_FALSE(c.endpoint_url());
  EXPECT_FALSE(c.retry_config());
  EXPECT_FALSE(c.time_source());
  EXPECT_FALSE(c.http_client());
  EXPECT_FALSE(c.use_fips());
  EXPECT_FALSE(c.behavior_version());
  EXPECT_FALSE(c.service_config());
  EXPECT_FALSE(c.stalled_stream_protection());
  EXPECT_FALSE(c.request_checksum_calculation());
  EXPECT_TRUE(c.config_origins().empty());
  EXPECT_EQ(c.get_origin("endpoint_url"), Origin::unknown());
  EXPECT_EQ(c.get_origin("anything"), Origin::unknown());

  // The debug form lists every field, in the record's order, each absent.
  std::string text = base::debug_string(c);
  ASSERT_TRUE(text.starts_with("SdkConfig { ")) << text;
  std::size_t at = 0;
  for (std::string_view name : kFieldOrder) {
    std::size_t pos = text.find(std::string(name) + ": ", at);
    ASSERT_NE(pos, std::string::npos) << name << " in " << text;
    at = pos + name.size();
  }
  EXPECT_NE(text.find("config_origins: {}"), std::string::npos) << text;
  EXPECT_NE(text.find("region: None"), std::string::npos) << text;
}

TEST(SdkConfig, ToBuilderCopiesValuesAndSharesHandles) {
  auto sleep = *nxr_trelk_async::rt::sleep::default_async_sleep();
  SdkConfig first = SdkConfig::builder()
                        .region(Region::from_static("na-east-1"))
                        .endpoint_url("http://127.0.0.1:9")
                        .use_fips(true)
                        .request_min_compression_size_bytes(10240)
                        .request_checksum_calculation(RequestChecksumCalculation::WhenRequired)
                        .behavior_version(BehaviorVersion::latest())
                        .sleep_impl(sleep)
                        .service_config(FixedServiceConfig{})
                        .credentials_provider(SharedCredentialsProvider(nxr_credential_types::credentials_impl::Credentials(
                            "AKID", "SEKRET", std::nullopt, std::nullopt, "Static")))
                        .build();
  SdkConfig second = first.to_builder().build();
  EXPECT_EQ(second.region(), first.region());
  EXPECT_EQ(second.endpoint_url(), "http://127.0.0.1:9");
  EXPECT_EQ(second.use_fips(), true);
  EXPECT_EQ(second.request_min_compression_size_bytes(), 10240u);
  EXPECT_EQ(second.behavior_version(), BehaviorVersion::latest());
  ASSERT_TRUE(second.service_config() && second.sleep_impl());
  EXPECT_EQ(&second.service_config()->inner(), &first.service_config()->inner());
  EXPECT_EQ(&second.sleep_impl()->get(), &first.sleep_impl()->get());
  ASSERT_TRUE(second.credentials_provider());
  EXPECT_EQ(&second.credentials_provider()->inner(), &first.credentials_provider()->inner());  // shared
  EXPECT_EQ(second.credentials_provider()->cache_partition(), first.credentials_provider()->cache_partition());
  EXPECT_EQ(base::debug_string(first).find("SEKRET"), std::string::npos);
  EXPECT_EQ(second.service_config()->load_config(service_config::ServiceConfigKey("svc", "key", "ENV")), "svc/key/ENV");
  EXPECT_EQ(base::debug_string(second), base::debug_string(first));
  EXPECT_NE(base::debug_string(first).find("request_checksum_calculation: Some(WhenRequired)"), std::string::npos);
}

TEST(SdkConfig, SettersClearAndOriginsReplace) {
  Builder b = SdkConfig::builder().region(Region::from_static("na-east-1")).use_dual_stack(false);
  b.set_region(std::nullopt);
  b.insert_origin("endpoint_url", Origin::shared_environment_variable());
  b.insert_origin("endpoint_url", Origin::shared_config());
  SdkConfig c = std::move(b).build();
  EXPECT_FALSE(c.region());
  EXPECT_EQ(c.use_dual_stack(), false);  // present, false
  EXPECT_EQ(c.get_origin("endpoint_url"), Origin::shared_config());
  EXPECT_EQ(c.config_origins().size(), 1u);
  EXPECT_EQ(base::debug_string(c.config_origins()), "{\"endpoint_url\": Origin { inner: Programmatic(Shared) }}");
}

}  // namespace
}  // namespace nxr_types::sdk_config
