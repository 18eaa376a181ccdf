// The message-digest interface: records, contexts, copies and names.

#include "tessil/crypto/core/digest/digest.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/md4/md4.hpp"
#include "tessil/crypto/core/md5/md5.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/legacy/ripemd/ripemd.hpp"
#include "tessil/test/alloc_hook.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::to_hex;

// One expected record per digest; the tests below loop over these rows, so a new digest gets their
// coverage by adding a row.
struct Row {
  const EVP_MD* (*getter)();
  int type;
  uint32_t md_size, block_size, flags;
  size_t ctx_size;
  // Split at spaces into separate arguments; null keeps the row out of the comparison with the
  // tool.
  const char* dgst;  // openssl dgst option
};

// For the four SHA-3 rows, block size plus twice the digest size is the 200-byte Keccak state: 144
// + 2 * 28 for SHA3-224, 72 + 2 * 64 for SHA3-512. The combined MD5 and SHA-1 row adds up its two
// parts, 16 + 20 = 36 bytes, and its state is both contexts together.
const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {EVP_md4, 257, 16, 64, 0, sizeof(MD4_CTX), "-provider legacy -provider default -md4"},
      {EVP_md5, 4, 16, 64, 0, sizeof(MD5_CTX), "-md5"},
      {EVP_ripemd160, 117, 20, 64, 0, sizeof(RIPEMD160_CTX), "-ripemd160"},
      {EVP_sha1, 64, 20, 64, 0, sizeof(SHA_CTX), "-sha1"},
      {EVP_sha224, 675, 28, 64, 0, sizeof(SHA256_CTX), "-sha224"},
      {EVP_sha256, 672, 32, 64, 0, sizeof(SHA256_CTX), "-sha256"},
      {EVP_sha384, 673, 48, 128, 0, sizeof(SHA512_CTX), "-sha384"},
      {EVP_sha512, 674, 64, 128, 0, sizeof(SHA512_CTX), "-sha512"},
      {EVP_sha512_224, 978, 28, 128, 0, sizeof(SHA512_CTX), "-sha512-224"},
      {EVP_sha512_256, 962, 32, 128, 0, sizeof(SHA512_CTX), "-sha512-256"},
      {EVP_sha3_224, 965, 28, 144, 0, sizeof(KECCAK1600_CTX), "-sha3-224"},
      {EVP_sha3_256, 966, 32, 136, 0, sizeof(KECCAK1600_CTX), "-sha3-256"},
      {EVP_sha3_384, 967, 48, 104, 0, sizeof(KECCAK1600_CTX), "-sha3-384"},
      {EVP_sha3_512, 968, 64, 72, 0, sizeof(KECCAK1600_CTX), "-sha3-512"},
      {EVP_shake128, 979, 0, 168, 4, sizeof(KECCAK1600_CTX), "-shake128"},
      {EVP_shake256, 980, 0, 136, 4, sizeof(KECCAK1600_CTX), "-shake256"},
      {EVP_md5_sha1, 114, 36, 64, 0, sizeof(MD5_CTX) + sizeof(SHA_CTX), nullptr},
  };
  return all;
}

using Digest = tessil_test::CleanErrorQueue;

TEST_F(Digest, RecordsAreFilledOnceAndDescribeTheirHash) {
  for (const auto& r : rows()) {
    const EVP_MD* md = r.getter();
    ASSERT_NE(md, nullptr);
    // The getter has to return the same address each time, because EVP_DigestInit_ex decides by
    // pointer whether it can keep the buffer.
    EXPECT_EQ(md, r.getter()) << r.type;
    EXPECT_EQ(EVP_MD_type(md), r.type);
    EXPECT_EQ(EVP_MD_size(md), r.md_size) << r.type;
    EXPECT_EQ(EVP_MD_block_size(md), r.block_size) << r.type;
    EXPECT_EQ(EVP_MD_flags(md), r.flags) << r.type;
    EXPECT_EQ(md->ctx_size, r.ctx_size) << r.type;
    // A record offers exactly one way to finish: XOFs have finalXOF and squeezeXOF but no final,
    // and the other digests the reverse.
    EXPECT_EQ(md->final == nullptr, r.flags != 0) << r.type;
    EXPECT_EQ(md->finalXOF == nullptr, r.flags == 0) << r.type;
    EXPECT_EQ(md->squeezeXOF == nullptr, r.flags == 0) << r.type;
  }
}

// One context goes through the whole table, so each step depends on the state the previous one
// left: empty, absorbing SHAKE128, empty again, then SHA-256.
TEST_F(Digest, FailureTable) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  uint8_t out[64];
  // No digest yet: 0 without an error.
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 0);
  EXPECT_EQ(EVP_DigestFinalXOF(&ctx, out, 8), 0);
  EXPECT_EQ(EVP_DigestUpdate(&ctx, "x", 1), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // A fixed-length finish on an XOF is refused and leaves the context as it was.
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_shake128(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&ctx, "abc", 3), 1);
  // Snapshot of the absorbing state, compared after the refused call to show that not a byte of it
  // moved.
  Bytes before(static_cast<const uint8_t*>(ctx.md_data),
               static_cast<const uint8_t*>(ctx.md_data) + sizeof(KECCAK1600_CTX));
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_EQ(std::memcmp(before.data(), ctx.md_data, before.size()), 0);
  ASSERT_EQ(EVP_DigestFinalXOF(&ctx, out, 10), 1);
  // The start of SHAKE128("abc"); getting it after the refused finish shows that the input
  // absorbed earlier still counted.
  EXPECT_EQ(to_hex(out, 10), "5881092dd818bf5cf8a3");
  // The XOF finish emptied the context.
  EXPECT_EQ(EVP_MD_CTX_md(&ctx), nullptr);
  EXPECT_EQ(ctx.md_data, nullptr);
  EXPECT_EQ(EVP_DigestUpdate(&ctx, "x", 1), 0);

  // The next refusal queues the same code as the last one, so without clearing, the old entry
  // could satisfy the check.
  ERR_clear_error();
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(EVP_DigestFinalXOF(&ctx, out, 10), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  // Unlike a completed XOF finish, a refused one does not empty the context.
  EXPECT_EQ(EVP_MD_CTX_md(&ctx), EVP_sha256());

  ERR_clear_error();
  // The output length of an XOF can only come from out_size, so a null there is rejected before a
  // context is set up.
  EXPECT_EQ(EVP_Digest("abc", 3, out, nullptr, EVP_shake256(), nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_PASSED_NULL_PARAMETER));

  ERR_clear_error();
  // A null source and a source with neither digest nor key context are refused with the same
  // reason.
  EVP_MD_CTX empty, copy;
  EVP_MD_CTX_init(&empty);
  EVP_MD_CTX_init(&copy);
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&copy, nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, 100));
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&copy, &empty), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, 100));

  EXPECT_EQ(EVP_MD_CTX_cleanup(nullptr), 1);
  EXPECT_EQ(EVP_MD_CTX_md(nullptr), nullptr);
  EVP_MD_CTX_cleanse(nullptr);
  // The context still owns the SHA-256 state that the refused XOF finish left in place.
  EVP_MD_CTX_cleanup(&ctx);
}

TEST_F(Digest, XofThroughEvpDigestReadsTheRequestedLength) {
  // One byte more than requested: out[100] keeps its 0xEE filler unless the squeeze writes past
  // the 100 bytes asked for.
  uint8_t out[101];
  std::memset(out, 0xEE, sizeof out);
  unsigned size = 100;
  ASSERT_EQ(EVP_Digest("abc", 3, out, &size, EVP_shake256(), nullptr), 1);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(out[100], 0xEE);
  uint8_t want[100];
  SHAKE256(reinterpret_cast<const uint8_t*>("abc"), 3, want, 100);
  EXPECT_EQ(to_hex(out, 100), to_hex(want, 100));

  // For a fixed-length digest the size is output only: the 0 going in is ignored and 48 comes
  // back.
  size = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, out, &size, EVP_sha384(), nullptr), 1);
  EXPECT_EQ(size, 48u);
}

TEST_F(Digest, RestartAfterFinalReusesTheBufferAndSwitchingReallocates) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  EVP_DigestUpdate(&ctx, "first", 5);
  uint8_t out[64];
  unsigned len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(&ctx, out, &len), 1);
  EXPECT_EQ(len, 32u);
  // Finishing wiped the state.
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(ctx.md_data),
                  static_cast<uint8_t*>(ctx.md_data) + sizeof(SHA256_CTX)),
            Bytes(sizeof(SHA256_CTX), 0));

  // The address and the release count are recorded together, so a buffer freed and then handed out
  // again at the same address would still be noticed.
  void* buffer = ctx.md_data;
  const int releases = tessil_test::last_sized_release().calls;
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  EVP_DigestUpdate(&ctx, "abc", 3);
  ASSERT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 1);
  EXPECT_EQ(ctx.md_data, buffer);
  EXPECT_EQ(tessil_test::last_sized_release().calls, releases);
  // The SHA-256 digest of "abc" alone, so nothing of "first" carried over into the restarted hash.
  EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A different digest needs a state of another size, so init allocates a new block and releases
  // the old one, which is the single extra release counted here.
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha512(), nullptr), 1);
  EXPECT_EQ(tessil_test::last_sized_release().calls, releases + 1);
  // The recorded release is 8 bytes larger than the state size that was requested.
  EXPECT_EQ(tessil_test::last_sized_release().size, sizeof(SHA256_CTX) + 8);
  EXPECT_EQ(EVP_MD_CTX_md(&ctx), EVP_sha512());
  EXPECT_EQ(EVP_MD_CTX_size(&ctx), 64u);
  EVP_DigestUpdate(&ctx, "abc", 3);
  ASSERT_EQ(EVP_DigestFinal(&ctx, out, &len), 1);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(ctx.digest, nullptr);  // EVP_DigestFinal cleans up
}

TEST_F(Digest, CopiesShareNothing) {
  std::mt19937_64 rng(11);
  // 300 is not a multiple of any block size used here (300 = 4 * 64 + 44 = 2 * 136 + 28), so each
  // copy is taken with a partly filled block, and losing those buffered bytes would change the
  // digest.
  const Bytes a = tessil_test::random_bytes(rng, 300), b = tessil_test::random_bytes(rng, 77);
  for (const auto& r : rows()) {
    // The checks below finish with EVP_DigestFinal_ex, which refuses XOFs.
    if (r.flags != 0) continue;
    const EVP_MD* md = r.getter();
    EVP_MD_CTX src, copy;
    EVP_MD_CTX_init(&src);
    EVP_MD_CTX_init(&copy);
    ASSERT_EQ(EVP_DigestInit_ex(&src, md, nullptr), 1);
    EVP_DigestUpdate(&src, a.data(), a.size());
    ASSERT_EQ(EVP_MD_CTX_copy_ex(&copy, &src), 1);
    EXPECT_NE(copy.md_data, src.md_data);
    // Only the source sees `b`. If the two shared state, the copy's digest would no longer match
    // that of `a` alone.
    EVP_DigestUpdate(&src, b.data(), b.size());
    uint8_t prefix[64], whole[64], want[64];
    ASSERT_EQ(EVP_DigestFinal_ex(&copy, prefix, nullptr), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(&src, whole, nullptr), 1);
    // Set by the one-shot call below to the digest length, which then bounds both comparisons.
    unsigned n;
    EVP_Digest(a.data(), a.size(), want, &n, md, nullptr);
    EXPECT_EQ(to_hex(prefix, n), to_hex(want, n)) << r.type;
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EVP_Digest(ab.data(), ab.size(), want, &n, md, nullptr);
    EXPECT_EQ(to_hex(whole, n), to_hex(want, n)) << r.type;

    // A copy onto a context of the same digest reuses its buffer.
    void* buffer = copy.md_data;
    // The source is already finished, yet it can be copied because EVP_DigestFinal_ex keeps its
    // digest and buffer.
    ASSERT_EQ(EVP_MD_CTX_copy_ex(&copy, &src), 1);
    EXPECT_EQ(copy.md_data, buffer);
    EVP_MD_CTX_cleanup(&src);
    EVP_MD_CTX_cleanup(&copy);
  }
  // A copy into an uninitialised context.
  EVP_MD_CTX src, copy;
  // Filler bytes make every pointer in the target non-null garbage, so the copy works only if the
  // old contents are discarded without being read.
  std::memset(&copy, 0x5A, sizeof copy);
  EVP_MD_CTX_init(&src);
  EVP_DigestInit_ex(&src, EVP_sha1(), nullptr);
  ASSERT_EQ(EVP_MD_CTX_copy(&copy, &src), 1);
  EXPECT_EQ(copy.digest, EVP_sha1());
  EVP_MD_CTX_cleanup(&src);
  EVP_MD_CTX_cleanup(&copy);
}

TEST_F(Digest, Md5Sha1IsMd5ThenSha1) {
  std::mt19937_64 rng(12);
  // Covers the empty message, a partial block, exactly one 64-byte block, and many blocks with a
  // remainder (1000 = 15 * 64 + 40).
  for (size_t n : {0, 3, 64, 1000}) {
    const Bytes msg = tessil_test::random_bytes(rng, n);
    uint8_t both[36], md5[16], sha1[20];
    unsigned len;
    ASSERT_EQ(EVP_Digest(msg.data(), n, both, &len, EVP_md5_sha1(), nullptr), 1);
    EXPECT_EQ(len, 36u);
    // A null size is accepted here because these digests have a fixed length.
    EVP_Digest(msg.data(), n, md5, nullptr, EVP_md5(), nullptr);
    EVP_Digest(msg.data(), n, sha1, nullptr, EVP_sha1(), nullptr);
    EXPECT_EQ(to_hex(both, 36), to_hex(md5, 16) + to_hex(sha1, 20));
  }
}

// Several names may lead to one record, including names of signature algorithms, which resolve to
// the digest they use.
TEST_F(Digest, NameTable) {
  struct Case {
    const char* name;
    const EVP_MD* (*want)();
  };
  const Case found[] = {{"SHA256", EVP_sha256},       {"sha256", EVP_sha256},
                        {"RSA-SHA256", EVP_sha256},   {"sha256WithRSAEncryption", EVP_sha256},
                        {"ecdsa-with-SHA1", EVP_sha1}, {"MD4", EVP_md4},
                        {"md5-sha1", EVP_md5_sha1},   {"SHA512-224", EVP_sha512_224},
                        {"sha3-384", EVP_sha3_384},   {"SHAKE256", EVP_shake256},
                        {"dsaWithSHA", EVP_sha1},     {"RSA-MD5", EVP_md5}};
  for (const auto& c : found) EXPECT_EQ(EVP_get_digestbyname(c.name), c.want()) << c.name;
  // Near misses in case, punctuation and spacing: "SHA256" and "sha256" are known, but "Sha256"
  // and "sha256 " with a trailing space are not.
  for (const char* name : {"Sha256", "SHA-256", "sha 256", "sha256 ", "SHA512/224", "",
                           "ECDSA-WITH-SHA1", "rsa-sha256"}) {
    EXPECT_EQ(EVP_get_digestbyname(name), nullptr) << name;
  }
  // An unknown name is reported by the null result alone, with nothing queued.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The direct algorithm functions, EVP_Digest and openssl dgst agree on random inputs.
TEST_F(Digest, AgreesWithOpensslDgst) {
  test_support::TempDir dir;
  std::mt19937_64 rng(62);
  std::vector<Bytes> inputs;
  std::vector<std::string> files;
  // 135, 136 and 137 sit just below, at and just above the 136-byte block of SHA3-256 and
  // SHAKE256, where padding either fits into the last block or needs another one.
  for (size_t n : {0, 1, 135, 136, 137, 5000, 100003}) {
    inputs.push_back(tessil_test::random_bytes(rng, n));
    // Files are added in the same order as inputs, so index i means the same message in both lists
    // and in the tool's results.
    files.push_back(
        dir.write("in" + std::to_string(n), std::string(inputs.back().begin(), inputs.back().end()))
            .string());
  }
  for (const auto& r : rows()) {
    if (r.dgst == nullptr) continue;
    const size_t xof_len = 77;
    tessil_test::Argv tool = {"openssl", "dgst", "-r"};
    // The MD4 row, for instance, becomes five arguments, with the providers ahead of -md4.
    std::istringstream options(r.dgst);  // the option, and the providers it needs before it
    for (std::string word; options >> word;) tool.push_back(word);
    // The length is given explicitly so that the tool and EVP_Digest squeeze the same 77 bytes.
    if (r.flags != 0) tool.insert(tool.end(), {"-xoflen", std::to_string(xof_len)});
    const auto want = tessil_test::digests_by_tool(tool, files);
    ASSERT_EQ(want.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
      uint8_t out[100];
      // For an XOF this is the requested length going in; for the other digests the call
      // overwrites it.
      unsigned len = r.flags != 0 ? xof_len : 0;
      ASSERT_EQ(EVP_Digest(inputs[i].data(), inputs[i].size(), out, &len, r.getter(), nullptr), 1);
      // An XOF record has md_size 0, so comparing by md_size would compare nothing.
      const size_t n = r.flags != 0 ? xof_len : r.md_size;
      EXPECT_EQ(to_hex(out, n), want[i]) << r.dgst << " on " << inputs[i].size() << " bytes";
    }
  }
  // And the algorithm functions themselves, for the hashes only this issue brings.
  const auto md4 = tessil_test::digests_by_tool(
      {"openssl", "dgst", "-r", "-provider", "legacy", "-provider", "default", "-md4"}, files);
  const auto md5 = tessil_test::digests_by_tool({"openssl", "dgst", "-r", "-md5"}, files);
  const auto rmd = tessil_test::digests_by_tool({"openssl", "dgst", "-r", "-ripemd160"}, files);
  const auto sha3 = tessil_test::digests_by_tool({"openssl", "dgst", "-r", "-sha3-256"}, files);
  // 200 bytes is more than one 168-byte SHAKE128 block, so the output needs a second squeeze for
  // its last 32 bytes.
  const auto shake = tessil_test::digests_by_tool({"openssl", "dgst", "-r", "-shake128", "-xoflen", "200"}, files);
  for (size_t i = 0; i < inputs.size(); i++) {
    const Bytes& m = inputs[i];
    // Sized for the longest result, the 200 bytes of SHAKE128, and reused by each algorithm in
    // turn, so every result is compared before the next one overwrites it.
    uint8_t out[200];
    MD4_CTX c4;
    MD4_Init(&c4);
    MD4_Update(&c4, m.data(), m.size());
    MD4_Final(out, &c4);
    EXPECT_EQ(to_hex(out, 16), md4[i]);
    MD5_CTX c5;
    MD5_Init(&c5);
    MD5_Update(&c5, m.data(), m.size());
    MD5_Final(out, &c5);
    EXPECT_EQ(to_hex(out, 16), md5[i]);
    RIPEMD160_CTX cr;
    RIPEMD160_Init(&cr);
    RIPEMD160_Update(&cr, m.data(), m.size());
    RIPEMD160_Final(out, &cr);
    EXPECT_EQ(to_hex(out, 20), rmd[i]);
    EXPECT_EQ(to_hex(SHA3_256(m.data(), m.size(), out), 32), sha3[i]);
    KECCAK1600_CTX ck;
    // The block size passed here is what selects SHAKE128; absorbing must be complete before
    // SHAKE_Final produces the output.
    SHAKE_Init(&ck, SHAKE128_BLOCKSIZE);
    SHAKE_Absorb(&ck, m.data(), m.size());
    SHAKE_Final(out, &ck, 200);
    EXPECT_EQ(to_hex(out, 200), shake[i]);
  }
}

}  // namespace
