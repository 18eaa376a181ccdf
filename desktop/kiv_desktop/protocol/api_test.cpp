/*
 * Checks that quoted_header_value quotes its text, escapes inner quotes and unprintable bytes in
 * unpadded hex, and leaves tabs alone.
 */
#include "kiv_desktop/protocol/api.hpp"

#include <gtest/gtest.h>

namespace kiv_desktop::protocol::api {
namespace {

TEST(ApiScheme, QuotedHeaderValue) {
  EXPECT_EQ(quoted_header_value("a\"b\tc\x7f\x01\xff"), "\"a\\\"b\tc\\x7f\\x1\\xff\"");
  EXPECT_EQ(quoted_header_value("application/kiv-api; charset=utf-8"), "\"application/kiv-api; charset=utf-8\"");
}

}  // namespace
}  // namespace kiv_desktop::protocol::api
