#include "base/record_codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace base::record_codec {
namespace {

using K = SerializationError::Kind;

// A longer form than needed reads as the same value; the two unused tags, a cut-off length and
// text that is not UTF-8 are refused, each with its own kind.
TEST(RecordCodec, ReadsLongerFormsAndRefusesBadInput) {
  struct Row {
    Bytes in;
    std::expected<std::uint32_t, K> want;
  };
  const Row rows[] = {
      {{5}, 5u},
      {{251, 5, 0}, 5u},
      {{252, 5, 0, 0, 0}, 5u},
      {{253, 5, 0, 0, 0, 0, 0, 0, 0}, 5u},
      {{254}, std::unexpected(K::InvalidVarint)},
      {{255, 0}, std::unexpected(K::InvalidVarint)},
      {{251, 5}, std::unexpected(K::UnexpectedEnd)},
      {{253, 0, 0, 0, 0, 1, 0, 0, 0}, std::unexpected(K::IntegerOutOfRange)},
      {{5, 0}, std::unexpected(K::TrailingBytes)},
  };
  for (const auto& row : rows) {
    auto got = deserialize<std::uint32_t>(row.in);
    if (row.want) {
      EXPECT_EQ(got.value(), *row.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), row.want.error());
    }
  }
  EXPECT_EQ(deserialize<std::string>(Bytes{2, 0xc3, 0x28}).error().kind(), K::InvalidUtf8);
  EXPECT_EQ(deserialize<std::string>(Bytes{3, 'a'}).error().kind(), K::UnexpectedEnd);
  EXPECT_EQ(deserialize<std::string>(Bytes{2, 0xc3, 0xa9}).value(), "\xc3\xa9");
}

}  // namespace
}  // namespace base::record_codec
