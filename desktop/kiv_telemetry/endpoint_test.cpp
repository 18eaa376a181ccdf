// The fixed endpoint of the metrics client and the user context of the completion-service
// records.
#include "kiv_telemetry/endpoint.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/runtime.hpp"
#include "base/uuid.hpp"
#include "kiv_telemetry/user_context.hpp"
#include "kiv_util/constants.hpp"
#include "test_support/plain_log.hpp"

namespace kiv_telemetry {
namespace {

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StaticEndpoint, EveryCallGivesTheHeldUrlAndLogsIt) {
  test_support::PlainLogCapture log;
  endpoint::StaticEndpoint resolver("https://telemetry.test/prod");
  for (int i = 1; i <= 2; ++i) {
    auto got = base::block_on(resolver.resolve_endpoint(orvn_fennick_telemetry_client::config::endpoint::Params{}).get());
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->url(), "https://telemetry.test/prod");
    EXPECT_TRUE(got->headers().empty());
    // The capture keeps growing over the loop, so the count has to equal the calls made so far: 1,
    // then 2. A resolver that logged its first call alone would fail on the second pass.
    EXPECT_EQ(count(log.text(), "Resolving endpoint"), static_cast<std::size_t>(i)) << log.text();
  }
  EXPECT_NE(log.text().find("https://telemetry.test/prod"), std::string::npos) << log.text();
}

TEST(UserContext, DescribesThisProgramWithTheClientId) {
  // Given in upper case, so the lower-case text expected below shows that the client id is
  // formatted from the parsed value rather than passed through.
  const auto id = base::Uuid::parse_str("0A1B2C3D-4E5F-4061-8723-A4B5C6D7E8F9").value();
  auto first = user_context::user_context(id);
  auto second = user_context::user_context(id);
  ASSERT_TRUE(first);
  // Two calls with one id must agree, so nothing in the context may vary from call to call, such
  // as a time or a fresh id.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->ide_category().as_str(), "CLI");
  EXPECT_EQ(first->operating_system().as_str(), "LINUX");
  EXPECT_EQ(first->product(), "Sayloom");
  EXPECT_EQ(first->ide_version(), std::string(kiv_util::constants::APP_VERSION));
  ASSERT_TRUE(first->client_id());
  EXPECT_EQ(*first->client_id(), "0a1b2c3d-4e5f-4061-8723-a4b5c6d7e8f9");
  EXPECT_TRUE(std::regex_match(*first->client_id(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
}

}  // namespace
}  // namespace kiv_telemetry
