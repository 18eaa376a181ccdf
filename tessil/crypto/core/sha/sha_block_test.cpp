// The SHA block routines, each called directly and through its selector.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;

// The last argument counts blocks, not bytes. Word is uint32_t for SHA-1 and SHA-256 and uint64_t
// for SHA-512.
template <typename Word>
using BlockFn = void (*)(Word*, const uint8_t*, size_t);

// Compares `fn` with the scalar routine on 1, 2, 3 and 17 random blocks at an odd address, and
// checks that nothing past the blocks is read: they end at the end of their allocation.
template <typename Word, size_t kWords, size_t kBlock>
void check_against_scalar(const char* name, BlockFn<Word> fn, BlockFn<Word> scalar) {
  std::mt19937_64 rng(133);
  // The counts matter to a routine that takes blocks in pairs: 1 is the single block alone, 2 is
  // one pair, 3 a pair and a single, and 17 eight pairs and a single.
  for (size_t blocks : {1, 2, 3, 17}) {
    const size_t len = blocks * kBlock;
    // One spare byte in front makes the input address odd; malloc's block ends right after.
    auto* raw = static_cast<uint8_t*>(std::malloc(len + 1));
    uint8_t* in = raw + 1;
    for (size_t i = 0; i < len; i++) in[i] = static_cast<uint8_t>(rng());
    Word a[kWords], b[kWords];
    // Both sides start from the same random state, not the standard one, so the addition of the
    // old state at the end of a block is tested with arbitrary words.
    for (size_t i = 0; i < kWords; i++) a[i] = b[i] = static_cast<Word>(rng());
    scalar(a, in, blocks);
    fn(b, in, blocks);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << name << " on " << blocks << " blocks";
    std::free(raw);
  }
}

// One routine, the features it needs and the scalar routine it must agree with.
struct Routine {
  const char* name;
  std::vector<tessil_test::CpuFeature> needs;
  // The instantiation of check that knows the real type of fn and casts it back before the call.
  void (*check)(const char* name, const void* fn);
  // Kept untyped so that routines on 32-bit and 64-bit words fit in one table. It must be paired
  // with the matching check, because the compiler can no longer tell them apart.
  const void* fn;
};

// The word type, sizes and scalar routine are template arguments, which leaves every instantiation
// with the same plain signature, the one Routine::check stores.
template <typename Word, size_t kWords, size_t kBlock, BlockFn<Word> kScalar>
void check(const char* name, const void* fn) {
  check_against_scalar<Word, kWords, kBlock>(name, reinterpret_cast<BlockFn<Word>>(fn), kScalar);
}

// State words and block bytes: SHA-1 has 5 words, SHA-256 has 8, both with 64-byte blocks; SHA-512
// has 8 words of 64 bits and 128-byte blocks.
constexpr auto check_sha1 = check<uint32_t, 5, 64, sha1_block_data_order_nohw>;
constexpr auto check_sha256 = check<uint32_t, 8, 64, sha256_block_data_order_nohw>;
constexpr auto check_sha512 = check<uint64_t, 8, 128, sha512_block_data_order_nohw>;

class ShaBlock : public ::testing::TestWithParam<Routine> {};

TEST_P(ShaBlock, MatchesTheScalarRoutine) {
  const Routine& r = GetParam();
  // A routine the processor cannot run is skipped with the reason given; calling it would stop the
  // whole test program with an illegal instruction.
  const std::string missing = tessil_test::missing_features(r.needs);
  if (!missing.empty()) GTEST_SKIP() << "the processor lacks " << missing;
  r.check(r.name, r.fn);
}

using namespace tessil_test;
// The needs list instruction sets only. The AVX routines are therefore tested on processors of any
// vendor, although the selectors hand them out on Intel alone. The names become test name
// suffixes, so they have to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Routines, ShaBlock,
    ::testing::Values(
        Routine{"sha1_ssse3", {kSSSE3}, check_sha1,
                reinterpret_cast<const void*>(sha1_block_data_order_ssse3)},
        Routine{"sha1_avx", {kAVX, kSSSE3}, check_sha1,
                reinterpret_cast<const void*>(sha1_block_data_order_avx)},
        Routine{"sha1_avx2", {kAVX2, kBMI1, kBMI2, kSSSE3}, check_sha1,
                reinterpret_cast<const void*>(sha1_block_data_order_avx2)},
        Routine{"sha1_hw", {kSHA, kSSE41}, check_sha1,
                reinterpret_cast<const void*>(sha1_block_data_order_hw)},
        Routine{"sha256_ssse3", {kSSSE3}, check_sha256,
                reinterpret_cast<const void*>(sha256_block_data_order_ssse3)},
        Routine{"sha256_avx", {kAVX, kSSSE3}, check_sha256,
                reinterpret_cast<const void*>(sha256_block_data_order_avx)},
        Routine{"sha256_hw", {kSHA, kSSE41}, check_sha256,
                reinterpret_cast<const void*>(sha256_block_data_order_hw)},
        Routine{"sha512_avx", {kAVX, kSSSE3}, check_sha512,
                reinterpret_cast<const void*>(sha512_block_data_order_avx)}),
    [](const ::testing::TestParamInfo<Routine>& info) { return std::string(info.param.name); });

// The scalar routines themselves: FIPS 180-4's one-block "abc" examples, padded by hand.
TEST(ShaScalarBlock, FipsAbcBlock) {
  // The three message bytes and the 0x80 that starts the padding; the initializer sets the rest to
  // zero.
  uint8_t block[128] = {'a', 'b', 'c', 0x80};
  // The length is 3 * 8 = 24 bits, stored big-endian in bytes 56 to 63, so only the last byte is
  // set. SHA-1 and SHA-256 pad alike and share this block.
  block[63] = 24;
  uint32_t h1[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  sha1_block_data_order_nohw(h1, block, 1);
  EXPECT_EQ(h1[0], 0xa9993e36u);
  EXPECT_EQ(h1[4], 0x9cd0d89du);
  uint32_t h256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  sha256_block_data_order_nohw(h256, block, 1);
  EXPECT_EQ(h256[0], 0xba7816bfu);
  EXPECT_EQ(h256[7], 0xf20015adu);
  // SHA-512 has a 128-byte block with a 16-byte length at its end, so the 24 moves to byte 127 and
  // its old place must be zero again.
  block[63] = 0;
  block[127] = 24;
  uint64_t h512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                      0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                      0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  sha512_block_data_order_nohw(h512, block, 1);
  EXPECT_EQ(h512[0], 0xddaf35a193617abaull);
  EXPECT_EQ(h512[7], 0x2a9ac94fa54ca49full);
}

// Run again by the CTest matrix under each capability mask.
TEST(DispatchSha, SelectionFollowsTheCapabilityWords) {
  // The expected choice is worked out from the capability bits themselves, not through the helpers
  // the selectors call, so a mistake in those helpers shows as a mismatch.
  const bool ssse3 = tessil_cap(1, 9), avx = tessil_cap(1, 28), intel = tessil_cap(0, 30);
  const bool sha = tessil_cap(2, 29), avx2 = tessil_cap(2, 5), bmi1 = tessil_cap(2, 3),
             bmi2 = tessil_cap(2, 8);
  // The first condition that holds wins, so the order is the order of preference. The SHA
  // instructions come before AVX2, and only the plain AVX routine depends on the vendor.
  sha32_block_func want1 = sha && ssse3                   ? sha1_block_data_order_hw
                           : avx2 && bmi2 && bmi1 && ssse3 ? sha1_block_data_order_avx2
                           : avx && ssse3 && intel         ? sha1_block_data_order_avx
                           : ssse3                         ? sha1_block_data_order_ssse3
                                                           : sha1_block_data_order_nohw;
  // SHA-256 has no AVX2 routine here, and the SHA bit is enough on its own, whereas SHA-1 asks for
  // SSSE3 as well.
  sha32_block_func want256 = sha                     ? sha256_block_data_order_hw
                             : avx && ssse3 && intel ? sha256_block_data_order_avx
                             : ssse3                 ? sha256_block_data_order_ssse3
                                                     : sha256_block_data_order_nohw;
  sha64_block_func want512 =
      avx && ssse3 && intel ? sha512_block_data_order_avx : sha512_block_data_order_nohw;
  EXPECT_EQ(sha1_block_impl(), want1);
  EXPECT_EQ(sha256_block_impl(), want256);
  EXPECT_EQ(sha512_block_impl(), want512);

  const char* mask = std::getenv("TESSIL_TEST_MASK");
  // getenv gives null when the variable is not set; the empty name then matches none of the masks
  // below.
  const std::string name = mask ? mask : "";
  if (name == "no_intel" || !intel) {
    // Other vendors never get the AVX routines.
    EXPECT_NE(sha1_block_impl(), sha1_block_data_order_avx);
    EXPECT_NE(sha256_block_impl(), sha256_block_data_order_avx);
    EXPECT_EQ(sha512_block_impl(), sha512_block_data_order_nohw);
  }
  // These fixed expectations do not depend on the bits read above. They are checked only if the
  // processor reports AVX.
  if (name == "intel_avx" && tessil_test::cpu_has(tessil_test::kAVX)) {
    EXPECT_EQ(sha1_block_impl(), sha1_block_data_order_avx);
    EXPECT_EQ(sha256_block_impl(), sha256_block_data_order_avx);
    EXPECT_EQ(sha512_block_impl(), sha512_block_data_order_avx);
  }
  // With no capability set, each selector must fall back to the scalar routine.
  if (name == "all_zero") {
    EXPECT_EQ(sha1_block_impl(), sha1_block_data_order_nohw);
    EXPECT_EQ(sha256_block_impl(), sha256_block_data_order_nohw);
    EXPECT_EQ(sha512_block_impl(), sha512_block_data_order_nohw);
  }
}

TEST(DispatchSha, DigestsThroughTheSelectors) {
  // A few CAVP short messages of each length class, and a long random input, through the
  // streaming API and so through the selected routines.
  struct File {
    const char* name;
    uint8_t* (*oneshot)(const uint8_t*, size_t, uint8_t*);
    // Digest length in bytes, the part of out that is compared.
    size_t len;
  };
  const File files[] = {{"SHA2/SHA256ShortMsg.rsp", SHA256, 32},
                        {"SHA2/SHA384ShortMsg.rsp", SHA384, 48},
                        {"SHA2/SHA512ShortMsg.rsp", SHA512, 64}};
  for (const auto& f : files) {
    for (const auto& r : tessil_test::read_rsp(std::string("hashes/") + f.name)) {
      Bytes msg = tessil_test::from_hex(r.at("Msg"));
      // Len is in bits and decides the true length. The record for the empty message still carries
      // one byte, Msg = 00, and the resize to 0 drops it.
      msg.resize(std::stoul(r.at("Len")) / 8);
      // Large enough for the longest of the three digests.
      uint8_t out[64];
      ASSERT_EQ(tessil_test::to_hex(f.oneshot(msg.data(), msg.size(), out), f.len), r.at("MD"))
          << f.name << " Len=" << r.at("Len");
    }
  }
  for (const auto& r : tessil_test::read_rsp("hashes/SHA1/SHA1ShortMsg.rsp")) {
    Bytes msg = tessil_test::from_hex(r.at("Msg"));
    msg.resize(std::stoul(r.at("Len")) / 8);
    SHA_CTX ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, msg.data(), msg.size());
    uint8_t out[20];
    SHA1_Final(out, &ctx);
    ASSERT_EQ(tessil_test::to_hex(out, 20), r.at("MD")) << "SHA-1 Len=" << r.at("Len");
  }

  // 17 blocks and 3 blocks at once (odd counts through the two-block routine).
  std::mt19937_64 rng(17);
  // 2181 bytes: 34 blocks of 64 or 17 of 128. The 5 bytes left over are dropped by the divisions
  // below.
  const Bytes big = tessil_test::random_bytes(rng, 17 * 128 + 5);
  // In 128-byte blocks the three lengths give 1, 8 and 17. None gives 0, which the block routines
  // do not accept.
  for (size_t n : {size_t{3 * 64}, size_t{17 * 64}, big.size()}) {
    // The starting state need not be a standard one, as only agreement between the two routines
    // counts; it just has to be the same on both sides.
    uint32_t a1[5] = {1, 2, 3, 4, 5}, b1[5] = {1, 2, 3, 4, 5};
    sha1_block_data_order(a1, big.data(), n / 64);
    sha1_block_data_order_nohw(b1, big.data(), n / 64);
    EXPECT_EQ(std::memcmp(a1, b1, sizeof a1), 0) << n;
    uint32_t a2[8] = {}, b2[8] = {};
    sha256_block_data_order(a2, big.data(), n / 64);
    sha256_block_data_order_nohw(b2, big.data(), n / 64);
    EXPECT_EQ(std::memcmp(a2, b2, sizeof a2), 0) << n;
    uint64_t a5[8] = {}, b5[8] = {};
    sha512_block_data_order(a5, big.data(), n / 128);
    sha512_block_data_order_nohw(b5, big.data(), n / 128);
    EXPECT_EQ(std::memcmp(a5, b5, sizeof a5), 0) << n;
  }
}

}  // namespace
