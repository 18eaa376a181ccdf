/*
 * Checks the HMAC context over the twelve digests of the in-place table, against RFC and
 * Wycheproof vectors, the openssl command line and equalities that HMAC itself implies. The
 * mac_hex helpers run a full Init, Update, Final and cleanup cycle on a fresh context and supply
 * the reference value for tests that drive a context by hand. kTable feeds the per-digest loops,
 * and its row order is itself under test. In the state-table test the steps share one context, so
 * they depend on the state left by the steps before them and cannot be reordered.
 */
#include "tessil/crypto/core/hmac/hmac.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Feeds the pieces in order, one Update per piece, so callers choose how the message is cut. The
// checks are EXPECT because the ASSERT macros need a function returning void. An empty key may
// arrive as a null pointer with length 0; with a fresh context and a digest given, that still keys
// with the empty key.
std::string mac_hex(const EVP_MD* md, const Bytes& key, const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  EXPECT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), md, nullptr), 1);
  for (const auto& [p, n] : pieces) EXPECT_EQ(HMAC_Update(&ctx, p, n), 1);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(HMAC_Final(&ctx, out, &len), 1);
  EXPECT_EQ(len, EVP_MD_size(md));
  HMAC_CTX_cleanup(&ctx);
  return to_hex(out, len);
}

// Sends the message as a single piece, so an empty message still makes one Update call of length
// 0.
std::string mac_hex(const EVP_MD* md, const Bytes& key, const Bytes& msg) {
  return mac_hex(md, key, {{msg.data(), msg.size()}});
}

// The table digests, with their names for openssl and Wycheproof.
struct TableDigest {
  // Holds the getter rather than its result, so building the table calls no digest function during
  // static initialisation.
  const EVP_MD* (*md)();
  const char* openssl;
  // Null makes the Wycheproof test skip the row.
  const char* wycheproof;
};
// The order must follow the static method table, starting at SHA-256: TableRowsInOrder compares
// row i with the address of the first row plus i.
const TableDigest kTable[] = {
    {EVP_sha256, "SHA256", "hmac_sha256_test.json"},
    {EVP_sha1, "SHA1", "hmac_sha1_test.json"},
    {EVP_sha384, "SHA384", "hmac_sha384_test.json"},
    {EVP_sha512, "SHA512", "hmac_sha512_test.json"},
    {EVP_md5, "MD5", nullptr},
    {EVP_sha224, "SHA224", "hmac_sha224_test.json"},
    {EVP_sha512_224, "SHA512-224", "hmac_sha512_224_test.json"},
    {EVP_sha512_256, "SHA512-256", "hmac_sha512_256_test.json"},
    {EVP_sha3_224, "SHA3-224", "hmac_sha3_224_test.json"},
    {EVP_sha3_256, "SHA3-256", "hmac_sha3_256_test.json"},
    {EVP_sha3_384, "SHA3-384", "hmac_sha3_384_test.json"},
    {EVP_sha3_512, "SHA3-512", "hmac_sha3_512_test.json"},
};

TEST(Hmac, TableRowsInOrder) {
  // Bytes of chaining state, not of digest: SHA-224 truncates its output to 28 bytes but carries
  // 32, and SHA-384 and the SHA-512/t digests carry 64. The SHA-3 rows have 0 because their state
  // cannot be exported.
  const size_t chaining[] = {32, 20, 64, 64, 16, 32, 64, 64, 0, 0, 0, 0};
  const HmacMethods* first = GetInPlaceMethods(EVP_sha256());
  for (size_t i = 0; i < std::size(kTable); i++) {
    const HmacMethods* row = GetInPlaceMethods(kTable[i].md());
    ASSERT_NE(row, nullptr) << kTable[i].openssl;
    // Comparing addresses proves both the order and that the rows lie next to each other in one
    // array.
    EXPECT_EQ(row, first + i) << kTable[i].openssl;
    EXPECT_EQ(row->evp_md, kTable[i].md());
    EXPECT_EQ(row->chaining_length, chaining[i]) << kTable[i].openssl;
    // A row has an import function exactly when its chaining length is not 0, so either field can
    // be used to tell whether precomputed states work.
    EXPECT_EQ(row->init_from_state == nullptr, chaining[i] == 0);
  }
  // These are real digests without a row, so the lookup must return null rather than fall back to
  // some other row.
  for (const EVP_MD* md : {EVP_md4(), EVP_ripemd160(), EVP_shake128(), EVP_shake256(), EVP_md5_sha1()}) {
    EXPECT_EQ(GetInPlaceMethods(md), nullptr);
  }
}

TEST(Hmac, RfcVectorsSplitAtEveryByte) {
  struct File {
    const char* name;
    const EVP_MD* (*md)();
  };
  for (const File& f : {File{"rfc-2202-md5.txt", EVP_md5}, File{"rfc-2202-sha1.txt", EVP_sha1},
                        File{"rfc-4231-sha224.txt", EVP_sha224},
                        File{"rfc-4231-sha256.txt", EVP_sha256},
                        File{"rfc-4231-sha384.txt", EVP_sha384},
                        File{"rfc-4231-sha512.txt", EVP_sha512}}) {
    const auto records = tessil_test::read_rsp(std::string("HMAC/") + f.name);
    // Without this floor, an empty or cut-off vector file would let the loops below pass having
    // checked nothing.
    ASSERT_GE(records.size(), 5u) << f.name;
    for (const auto& r : records) {
      const Bytes key = from_hex(r.at("Key")), msg = from_hex(r.at("Msg"));
      const std::string want = r.at("MD");
      // The bound is inclusive, so an n-byte message gives n + 1 runs. The first and last of them
      // have an empty piece, which also covers Updates of length 0.
      for (size_t split = 0; split <= msg.size(); split++) {
        // The expected hex is cut to the digest length, for example 64 characters for SHA-256. The
        // cut can only shorten it, so a record holding a truncated MAC would fail.
        ASSERT_EQ(mac_hex(f.md(), key, {{msg.data(), split}, {msg.data() + split, msg.size() - split}}),
                  want.substr(0, 2 * EVP_MD_size(f.md())))
            << f.name << " split " << split;
      }
    }
  }
}

TEST(Hmac, Wycheproof) {
  for (const auto& d : kTable) {
    if (d.wycheproof == nullptr) continue;
    const auto file = tessil_test::read_wycheproof(d.wycheproof);
    // A discarded value is what the JSON library gives for text it could not parse.
    ASSERT_FALSE(file.is_discarded()) << d.wycheproof;
    size_t count = 0;
    for (const auto& group : file["testGroups"]) {
      // tagSize is in bits: 128 gives 16 bytes, and so 32 hex characters in the cut below.
      const size_t tag_len = group["tagSize"].get<size_t>() / 8;
      for (const auto& t : group["tests"]) {
        const Bytes key = from_hex(t["key"]), msg = from_hex(t["msg"]);
        const std::string tag = t["tag"];
        const std::string mac = mac_hex(d.md(), key, msg).substr(0, 2 * tag_len);
        const bool valid = t["result"] == "valid";
        // Works in both directions: a vector not marked valid must also fail to match, so a MAC
        // that agreed with a tampered tag would be caught.
        EXPECT_EQ(mac == tag, valid) << d.wycheproof << " tcId " << t["tcId"];
        count++;
      }
    }
    // The file's own total shows that no group or test was skipped.
    EXPECT_EQ(count, file["numberOfTests"].get<size_t>()) << d.wycheproof;
  }
}

TEST(Hmac, AgreesWithOpensslMac) {
  test_support::TempDir dir;
  // A fixed seed keeps the keys and the message the same from run to run.
  std::mt19937_64 rng(63);
  const Bytes msg = tessil_test::random_bytes(rng, 333);
  const auto path = dir.write("msg", std::string(msg.begin(), msg.end())).string();
  std::vector<tessil_test::Argv> commands;
  std::vector<std::string> ours;
  for (const auto& d : kTable) {
    const size_t b = EVP_MD_block_size(d.md());
    // The lengths sit around the block size b, where the treatment of the key changes. SHA-256 has
    // b = 64, giving 0, 1, 63, 64, 65 and 300; the last exceeds every block size in the table.
    for (size_t key_len : {size_t{0}, size_t{1}, b - 1, b, b + 1, size_t{300}}) {
      const Bytes key = tessil_test::random_bytes(rng, key_len);
      // Command and expected MAC are pushed in the same pass, since the two lists are matched by
      // position.
      commands.push_back({"openssl", "mac", "-digest", d.openssl, "-macopt", "hexkey:" + to_hex(key), "-in", path, "HMAC"});
      ours.push_back(mac_hex(d.md(), key, msg));
    }
  }
  tessil_test::expect_hex_outputs(commands, ours);
}

TEST(Hmac, LongKeysAreHashedFirst) {
  std::mt19937_64 rng(1);
  const Bytes msg = tessil_test::random_bytes(rng, 40);
  for (const auto& d : kTable) {
    const EVP_MD* md = d.md();
    const size_t b = EVP_MD_block_size(md);
    // One byte over the block is the shortest key that gets hashed: 65 bytes for SHA-256, replaced
    // by its 32-byte digest. Passing that digest as the key must therefore give the same MAC.
    const Bytes long_key = tessil_test::random_bytes(rng, b + 1);
    Bytes hashed(EVP_MD_size(md));
    unsigned n;
    ASSERT_EQ(EVP_Digest(long_key.data(), long_key.size(), hashed.data(), &n, md, nullptr), 1);
    EXPECT_EQ(mac_hex(md, long_key, msg), mac_hex(md, hashed, msg)) << d.openssl;
    // A key of exactly the block size is used as it is (so it differs from its hash).
    const Bytes block_key(long_key.begin(), long_key.begin() + b);
    Bytes block_hash(EVP_MD_size(md));
    EVP_Digest(block_key.data(), b, block_hash.data(), &n, md, nullptr);
    EXPECT_NE(mac_hex(md, block_key, msg), mac_hex(md, block_hash, msg)) << d.openssl;
  }
}

TEST(Hmac, StateTable) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  uint8_t out[64];
  // An arbitrary marker, to show that a refused Final leaves the length alone.
  unsigned len = 77;
  // State 0: nothing works without a digest.
  EXPECT_EQ(HMAC_Update(&ctx, reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_EQ(HMAC_Final(&ctx, out, &len), 0);
  EXPECT_EQ(len, 77u);
  // A key alone is not enough, because state 0 has no earlier digest to fall back on.
  EXPECT_EQ(HMAC_Init_ex(&ctx, "k", 1, nullptr, nullptr), 0);
  EXPECT_EQ(ctx.state, HMAC_STATE_UNINITIALIZED);

  const Bytes key = {'k', 'e', 'y'};
  const auto* data = reinterpret_cast<const uint8_t*>("message");
  ASSERT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ctx.state, HMAC_STATE_INIT_NO_DATA);
  // State 1, no key: nothing to do.
  const HMAC_CTX before = ctx;
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha256(), nullptr), 1);
  // Comparing all the bytes covers the saved pad states as well as the running message.
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  ASSERT_EQ(HMAC_Update(&ctx, data, 7), 1);
  EXPECT_EQ(ctx.state, HMAC_STATE_IN_PROGRESS);
  ASSERT_EQ(HMAC_Final(&ctx, out, &len), 1);
  EXPECT_EQ(len, 32u);
  const std::string first = to_hex(out, 32);
  EXPECT_EQ(first, mac_hex(EVP_sha256(), key, Bytes(data, data + 7)));
  EXPECT_EQ(ctx.state, HMAC_STATE_READY_NEEDS_INIT);
  // State 3: a second Final or an Update fails, *out_len untouched.
  len = 55;
  EXPECT_EQ(HMAC_Final(&ctx, out, &len), 0);
  EXPECT_EQ(len, 55u);
  EXPECT_EQ(HMAC_Update(&ctx, data, 7), 0);
  // Re-init without a key reproduces the MAC without hashing the pads again.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  HMAC_Update(&ctx, data, 7);
  // The length pointer is optional; a null one does not make Final fail.
  ASSERT_EQ(HMAC_Final(&ctx, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, 32), first);
  // State 2 with no key restarts the message under the same key.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  HMAC_Update(&ctx, reinterpret_cast<const uint8_t*>("junk"), 4);
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  HMAC_Update(&ctx, data, 7);
  ASSERT_EQ(HMAC_Final(&ctx, out, nullptr), 1);
  EXPECT_EQ(to_hex(out, 32), first);
  // A new digest without a key keys with the empty key.
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha1(), nullptr), 1);
  HMAC_Update(&ctx, data, 7);
  ASSERT_EQ(HMAC_Final(&ctx, out, &len), 1);
  // The length now comes from Final, as SHA-1 gives 20 bytes and not 32. The match with an empty
  // key shows that the earlier key was not carried over to the new digest.
  EXPECT_EQ(to_hex(out, len), mac_hex(EVP_sha1(), {}, Bytes(data, data + 7)));
  // A null output is refused; a null key with a length is refused (never read).
  ASSERT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(HMAC_Final(&ctx, nullptr, &len), 0);
  // The refusal also drops the SHA-1 keying that was in place, leaving state 0.
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 5, EVP_sha512(), nullptr), 0);
  EXPECT_EQ(ctx.state, HMAC_STATE_UNINITIALIZED);

  // Digests outside the table reset the context.
  for (const EVP_MD* md : {EVP_md4(), EVP_ripemd160(), EVP_shake128(), EVP_shake256(), EVP_md5_sha1()}) {
    // Keys the context again in every round, since the failed Init of the round before left it
    // empty; otherwise there would be nothing for the reset to clear.
    ASSERT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_sha256(), nullptr), 1);
    EXPECT_EQ(HMAC_Init_ex(&ctx, key.data(), key.size(), md, nullptr), 0);
    EXPECT_EQ(ctx.state, HMAC_STATE_UNINITIALIZED);
    const HMAC_CTX zero{};
    // The entire context must be zero, not just its state field, so no keyed pad state stays
    // behind.
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
    EXPECT_EQ(HMAC_Update(&ctx, data, 7), 0);
  }
  HMAC_CTX_cleanup(&ctx);
}

TEST(Hmac, ByteCopiesAreIndependentContexts) {
  std::mt19937_64 rng(2);
  const Bytes key = tessil_test::random_bytes(rng, 20), a = tessil_test::random_bytes(rng, 100),
              b = tessil_test::random_bytes(rng, 50);
  for (const auto& d : kTable) {
    HMAC_CTX ctx;
    HMAC_CTX_init(&ctx);
    HMAC_Init_ex(&ctx, key.data(), key.size(), d.md(), nullptr);
    // With 100 bytes in, the copies are taken mid-message. A 64-byte block leaves 36 bytes
    // buffered, and a 128-byte block has not been processed at all, so buffered data must be
    // copied too.
    HMAC_Update(&ctx, a.data(), a.size());
    HMAC_CTX copy, moved;
    HMAC_CTX_copy_ex(&copy, &ctx);
    std::memcpy(&moved, &ctx, sizeof ctx);
    // Only the original goes on. Had a copy shared state with it, these bytes would show up in the
    // copy's MAC.
    HMAC_Update(&ctx, b.data(), b.size());
    uint8_t out[64];
    unsigned len;
    HMAC_Final(&copy, out, &len);
    EXPECT_EQ(to_hex(out, len), mac_hex(d.md(), key, a)) << d.openssl;
    HMAC_Final(&moved, out, &len);
    EXPECT_EQ(to_hex(out, len), mac_hex(d.md(), key, a)) << d.openssl;
    // Finished last, so it also shows that finalising the copies did not disturb the original.
    HMAC_Final(&ctx, out, &len);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(to_hex(out, len), mac_hex(d.md(), key, ab)) << d.openssl;
  }
}

TEST(Hmac, OneShot) {
  uint8_t out[64];
  unsigned len = 0;
  EXPECT_EQ(HMAC(EVP_sha512(), "key", 3, nullptr, 0, nullptr, &len), nullptr);
  // Success returns the caller's own buffer, not an internal one.
  ASSERT_EQ(HMAC(EVP_sha512(), "key", 3, reinterpret_cast<const uint8_t*>("abc"), 3, out, &len), out);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(to_hex(out, 64), mac_hex(EVP_sha512(), {'k', 'e', 'y'}, {'a', 'b', 'c'}));
  // Failure zeroes md_size bytes of the output.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(HMAC(EVP_md4(), "key", 3, nullptr, 0, out, &len), nullptr);
  // MD4 has no table row but does have a size of 16, so 16 bytes are cleared, which is 32 hex
  // zeros.
  EXPECT_EQ(to_hex(out, 16), std::string(32, '0'));
  // The byte just past the digest keeps its fill: clearing stops at md_size.
  EXPECT_EQ(out[16], 0xAA);
  // The empty key, as null or as a pointer with length 0.
  uint8_t a[32], b[32];
  HMAC(EVP_sha256(), nullptr, 0, nullptr, 0, a, nullptr);
  // With length 0 the pointed-to characters must not affect the key.
  HMAC(EVP_sha256(), "zzz", 0, nullptr, 0, b, nullptr);
  EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
}

}  // namespace
