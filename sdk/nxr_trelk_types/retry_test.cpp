/*
 * Checks retry mode parsing, the preset configurations and the exact texts printed for them.
 */
#include "nxr_trelk_types/retry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace nxr_trelk_types::retry;

TEST(RetryMode, ParsesStandardAndAdaptiveInAnyCase) {
  EXPECT_EQ(parse_retry_mode(" Adaptive "), RetryMode::Adaptive);
  EXPECT_EQ(parse_retry_mode("STANDARD"), RetryMode::Standard);
  EXPECT_EQ(parse_retry_mode("\tstandard\n"), RetryMode::Standard);
  // The blanks are gone from both error texts below, because the error stores the trimmed setting.
  auto legacy = parse_retry_mode(" legacy ");
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().message(),
            "error parsing string 'legacy' as RetryMode, valid options are: [\n    Standard,\n]");
  EXPECT_EQ(base::debug_string(legacy.error()), R"(RetryModeParseError { message: "legacy" })");
}

TEST(RetryConfig, PresetsAndTexts) {
  RetryConfig standard = RetryConfig::standard();
  EXPECT_EQ(standard.max_attempts(), 3u);
  EXPECT_TRUE(standard.has_retry());
  // Disabled still allows one attempt; has_retry needs more than one, and 1 > 1 is false.
  EXPECT_FALSE(RetryConfig::disabled().has_retry());
  // with_max_attempts changes a copy, so standard keeps its 3 attempts and the other printed
  // fields show the defaults.
  EXPECT_EQ(base::debug_string(standard.with_max_attempts(1)),
            "RetryConfig { mode: Standard, max_attempts: 1, initial_backoff: 1s, max_backoff: 20s, reconnect_mode: "
            "ReconnectOnTransientError, use_static_exponential_base: false }");
  EXPECT_EQ(RetryConfig::adaptive().mode(), RetryMode::Adaptive);
  // The same kind of enumeration has two texts: to_string gives lower-case words, the debug form
  // the enumerator's name.
  EXPECT_EQ(to_string(ErrorKind::ThrottlingError), "throttling error");
  EXPECT_EQ(base::debug_string(ErrorKind::ServerError), "ServerError");
}

}  // namespace
