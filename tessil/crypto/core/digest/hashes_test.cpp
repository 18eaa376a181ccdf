// MD4, MD5 and RIPEMD-160: the little-endian hashes on the shared block buffering.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/md4/md4.hpp"
#include "tessil/crypto/core/md5/md5.hpp"
#include "tessil/crypto/legacy/ripemd/ripemd.hpp"
#include "tessil/test/pieces.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::Piece;
using tessil_test::to_hex;

using HashFn = std::function<std::string(const std::vector<Piece>&)>;

// Wraps an init/update/final triple as one function from pieces to hex digest. The closure holds
// the function pointers by value and starts a fresh context on every call, so calls do not affect
// each other. kLen cannot be deduced and must match what `final` writes.
template <typename Ctx, size_t kLen>
HashFn hash_of(int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t),
               int (*final)(uint8_t*, Ctx*)) {
  return [=](const std::vector<Piece>& pieces) {
    Ctx ctx;
    init(&ctx);
    // EXPECT rather than ASSERT, since a fatal assertion returns void and this lambda returns a
    // string.
    for (const auto& [p, n] : pieces) EXPECT_EQ(update(&ctx, p, n), 1);
    uint8_t out[kLen];
    EXPECT_EQ(final(out, &ctx), 1);
    return to_hex(out, kLen);
  };
}

const HashFn md4 = hash_of<MD4_CTX, 16>(MD4_Init, MD4_Update, MD4_Final);
const HashFn md5 = hash_of<MD5_CTX, 16>(MD5_Init, MD5_Update, MD5_Final);
const HashFn ripemd160 =
    hash_of<RIPEMD160_CTX, 20>(RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final);

// Hashes the message once per way of cutting it up and expects the same digest each time. The 64
// is the block size of all three hashes. Seeding with the message length makes the random cuts
// repeat from run to run. A failed ASSERT leaves this helper, not the test that called it.
void check_every_split(const char* name, const HashFn& hash, const Bytes& msg,
                       const std::string& want) {
  std::mt19937_64 rng(msg.size());
  for (const auto& pieces : tessil_test::standard_splits(msg, 64, rng)) {
    ASSERT_EQ(hash(pieces), want) << name << " of " << msg.size() << " bytes in "
                                  << pieces.size() << " pieces";
  }
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(LegacyHashes, Md4Rfc1320Suite) {
  // The lengths reach different padding paths: 62 bytes leave no room for the 8-byte bit count and
  // need a second block, while 80 bytes are one whole block and 16 buffered bytes.
  const std::pair<std::string, std::string> suite[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& [msg, want] : suite) check_every_split("MD4", md4, bytes_of(msg), want);
}

// The RFC 1321 suite and the published RIPEMD-160 vectors, as python3-cryptography-vectors has
// them.
TEST(LegacyHashes, Md5AndRipemd160KnownAnswers) {
  struct File {
    const char* path;
    const char* name;
    const HashFn* hash;
  };
  for (const File& f : {File{"hashes/MD5/rfc-1321.txt", "MD5", &md5},
                        File{"hashes/ripemd160/ripevectors.txt", "RIPEMD-160", &ripemd160}}) {
    const auto records = tessil_test::read_rsp(f.path);
    // Guards against a file that yields few or no records, with which the loop below would pass
    // without testing much.
    ASSERT_GE(records.size(), 7u) << f.path;
    for (const auto& r : records) {
      Bytes msg = tessil_test::from_hex(r.at("Msg"));
      // Len counts bits, so 24 keeps 3 bytes. With Len 0 the message becomes empty whatever Msg
      // held.
      msg.resize(std::stoul(r.at("Len")) / 8);
      check_every_split(f.name, *f.hash, msg, r.at("MD"));
    }
  }
}

TEST(LegacyHashes, Ripemd160OfAMillionAs) {
  // 1000000 is exactly 15625 blocks of 64, so the padding fills a block of its own.
  const Bytes msg(1000000, 'a');
  check_every_split("RIPEMD-160", ripemd160, msg, "52783243c1697bdbe16d37f97f68f08325dc1528");
}

TEST(LegacyHashes, PaddingBlockBoundaries) {
  // 55 bytes keep the length in their block, 56 need a second one: both agree with splits.
  std::mt19937_64 rng(5);
  // 63 puts the 0x80 byte last in the block and 64 leaves the buffer empty; 119 and 120 repeat 55
  // and 56 after one whole block.
  for (size_t n : {55, 56, 63, 64, 119, 120}) {
    const Bytes msg = tessil_test::random_bytes(rng, n);
    for (const HashFn* h : {&md4, &md5, &ripemd160}) {
      // The expected value comes from the same code, so this shows that splits agree, not that the
      // digest is right.
      const std::string whole = (*h)({{msg.data(), msg.size()}});
      check_every_split("hash", *h, msg, whole);
    }
  }
  // The zero-block calls the block functions accept.
  uint32_t state[5] = {1, 2, 3, 4, 5};
  md4_block_data_order(state, nullptr, 0);
  md5_block_asm_data_order(state, nullptr, 0);
  ripemd160_block_data_order(state, nullptr, 0);
  EXPECT_EQ(state[0] + state[1] + state[2] + state[3] + state[4], 15u);
}

TEST(LegacyHashes, Md5StateExportIsBigEndian) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  uint8_t chain[16];
  // A nonzero start shows that the export really writes the 0 expected below.
  uint64_t n = 99;
  ASSERT_EQ(MD5_get_state(&ctx, chain, &n), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(to_hex(chain, 16), "67452301efcdab8998badcfe10325476");

  std::mt19937_64 rng(8);
  const Bytes msg = tessil_test::random_bytes(rng, 64 + 30);
  MD5_Update(&ctx, msg.data(), 64);
  ASSERT_EQ(MD5_get_state(&ctx, chain, &n), 1);
  // The count is in bits: 64 bytes * 8 = 512.
  EXPECT_EQ(n, 512u);
  MD5_CTX imported;
  ASSERT_EQ(MD5_Init_from_state(&imported, chain, n), 1);
  MD5_Update(&ctx, msg.data() + 64, 30);
  MD5_Update(&imported, msg.data() + 64, 30);
  uint8_t a[16], b[16];
  MD5_Final(a, &ctx);
  MD5_Final(b, &imported);
  EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
  EXPECT_EQ(to_hex(a, 16), md5({{msg.data(), msg.size()}}));

  // A count of 8 bits is not a whole number of blocks, so the import must refuse it and leave the
  // context as it was.
  MD5_CTX before = imported;
  EXPECT_EQ(MD5_Init_from_state(&imported, chain, 8), 0);
  EXPECT_EQ(std::memcmp(&before, &imported, sizeof before), 0);
  MD5_Init(&ctx);
  // 65 bytes leave one in the buffer, which a chaining value alone cannot express. The export has
  // to fail, and the 0xAB fill shows whether the output was touched.
  MD5_Update(&ctx, msg.data(), 65);
  std::memset(chain, 0xAB, sizeof chain);
  EXPECT_EQ(MD5_get_state(&ctx, chain, &n), 0);
  EXPECT_EQ(chain[0], 0xAB);
}

}  // namespace
