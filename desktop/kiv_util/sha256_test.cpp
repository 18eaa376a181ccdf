/*
 * Checks that streaming agrees with the one-call hash and with fixed digests of "abc" and of no
 * input.
 */
#include "kiv_util/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kiv_util {
namespace {

TEST(Sha256, StreamedEqualsWhole) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 31);
  Sha256 streamed;
  // The last chunk is short: 128 * 777 = 99456, which leaves 544 bytes, and substr clips to them.
  for (std::size_t at = 0; at < data.size(); at += 777) streamed.update(std::string_view(data).substr(at, 777));
  EXPECT_EQ(streamed.finish_hex(), sha256_hex(data));

  Sha256 abc;
  abc.update("a");
  abc.update("");
  abc.update("bc");
  EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256().finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace kiv_util
