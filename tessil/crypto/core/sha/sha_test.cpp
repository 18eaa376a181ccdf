/*
 * Checks the SHA-1 and SHA-2 functions against CAVP vectors, fixed digests and the system's own
 * tools. Tests that apply to the whole family loop over one static table, whose entries hide the
 * context type behind a function that takes a list of input pieces. The same message can thus be
 * cut up in different ways and must still give one digest. The other tests work on the contexts
 * directly, for what that uniform face cannot show: refused finals, the bit counter, and export
 * and import of the chaining state. Some tests pick table entries by index, so the order of the
 * table matters. The random generators have fixed seeds.
 */
#include "tessil/crypto/core/sha/sha.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// One hash behind a uniform face: a fresh context, Update, Final.
struct Hash {
  // Also part of the path of the vector files: "SHA2/SHA256" leads to
  // "hashes/SHA2/SHA256ShortMsg.rsp".
  std::string name;    // as in the CAVP file names
  std::string dgst;    // the openssl dgst option
  std::string sumcmd;  // the coreutils command, or empty
  size_t digest_len;
  size_t block_len;
  // Each pair becomes one Update call, in order. The pairs only borrow their pointers, so the
  // message must outlive the call.
  std::function<Bytes(const std::vector<std::pair<const uint8_t*, size_t>>&)> run;
};

// Wraps three typed functions in a Hash. The lambda captures by value, so the entry stays usable
// after the arguments are gone, and Ctx survives only inside the lambda, which lets variants with
// different contexts share one vector.
template <typename Ctx>
Hash make_hash(std::string name, std::string dgst, std::string sumcmd, size_t digest_len,
               size_t block_len, int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t),
               int (*final)(uint8_t*, Ctx*)) {
  return {name, dgst, sumcmd, digest_len, block_len,
          [=](const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
            // Left uninitialised, so the result depends on init setting up what the later calls
            // read.
            Ctx ctx;
            // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not
            // compile in a function that returns Bytes.
            EXPECT_EQ(init(&ctx), 1);
            for (const auto& [p, n] : pieces) EXPECT_EQ(update(&ctx, p, n), 1);
            // Exactly digest_len bytes, so final must not write more than the variant's own
            // length.
            Bytes out(digest_len);
            EXPECT_EQ(final(out.data(), &ctx), 1);
            return out;
          }};
}

// The order is relied on: FipsExamples pairs its expected values with these entries by position,
// and other tests take [3] as SHA-384 and [4] as SHA-512. A new entry in the middle would shift
// them all.
const std::vector<Hash>& hashes() {
  static const std::vector<Hash> all = {
      make_hash<SHA_CTX>("SHA1/SHA1", "sha1", "sha1sum", 20, 64, SHA1_Init, SHA1_Update,
                         SHA1_Final),
      make_hash<SHA256_CTX>("SHA2/SHA224", "sha224", "sha224sum", 28, 64, SHA224_Init,
                            SHA224_Update, SHA224_Final),
      make_hash<SHA256_CTX>("SHA2/SHA256", "sha256", "sha256sum", 32, 64, SHA256_Init,
                            SHA256_Update, SHA256_Final),
      make_hash<SHA512_CTX>("SHA2/SHA384", "sha384", "sha384sum", 48, 128, SHA384_Init,
                            SHA384_Update, SHA384_Final),
      make_hash<SHA512_CTX>("SHA2/SHA512", "sha512", "sha512sum", 64, 128, SHA512_Init,
                            SHA512_Update, SHA512_Final),
      make_hash<SHA512_CTX>("SHA2/SHA512_224", "sha512-224", "", 28, 128, SHA512_224_Init,
                            SHA512_224_Update, SHA512_224_Final),
      make_hash<SHA512_CTX>("SHA2/SHA512_256", "sha512-256", "", 32, 128, SHA512_256_Init,
                            SHA512_256_Update, SHA512_256_Final),
  };
  return all;
}

// Makes one Update call even for an empty message, with length 0 and whatever data() returns for
// an empty vector, which may be null.
Bytes digest(const Hash& h, const Bytes& msg) { return h.run({{msg.data(), msg.size()}}); }

using tessil_test::message_of;

TEST(Sha, CavpShortMessagesSplitAtEveryByte) {
  for (const auto& h : hashes()) {
    const auto records = tessil_test::read_rsp("hashes/" + h.name + "ShortMsg.rsp");
    // Stops a short or empty record list from letting the loop below pass without testing
    // anything.
    ASSERT_GT(records.size(), 60u) << h.name;
    for (const auto& r : records) {
      const Bytes msg = message_of(r);
      const std::string want = r.at("MD");
      // Both ends are included, so the first or the second piece is empty at the extremes. An
      // empty message still gets one pass, with two empty pieces.
      for (size_t split = 0; split <= msg.size(); split++) {
        ASSERT_EQ(to_hex(h.run({{msg.data(), split}, {msg.data() + split, msg.size() - split}})),
                  want)
            << h.name << " Len=" << r.at("Len") << " split " << split;
      }
      // One Update per byte, so no call brings a whole block by itself and blocks have to be
      // gathered across calls. An empty message makes no Update call at all, leaving Init followed
      // by Final.
      std::vector<std::pair<const uint8_t*, size_t>> bytewise;
      for (size_t i = 0; i < msg.size(); i++) bytewise.emplace_back(msg.data() + i, 1);
      ASSERT_EQ(to_hex(h.run(bytewise)), want) << h.name << " Len=" << r.at("Len");
    }
  }
}

TEST(Sha, CavpLongMessagesSplitAtRandomPoints) {
  std::mt19937_64 rng(60);
  for (const auto& h : hashes()) {
    const auto records = tessil_test::read_rsp("hashes/" + h.name + "LongMsg.rsp");
    ASSERT_GT(records.size(), 60u) << h.name;
    for (const auto& r : records) {
      const Bytes msg = message_of(r);
      std::vector<std::pair<const uint8_t*, size_t>> pieces;
      size_t at = 0;
      while (at < msg.size()) {
        // Lengths run from 0 to 299, so a piece may be empty, may stay inside a block or may span
        // several. The min trims the last one: with 10 bytes left and a draw of 250, n is 10. A
        // zero draw only repeats the loop.
        const size_t n = std::min<size_t>(msg.size() - at, rng() % 300);
        pieces.emplace_back(msg.data() + at, n);
        at += n;
      }
      ASSERT_EQ(to_hex(h.run(pieces)), r.at("MD")) << h.name << " Len=" << r.at("Len");
    }
  }
}

// Each checkpoint is the end of a chain of 1000 digests, and its result seeds the next one. One
// wrong digest therefore spoils the checkpoints after it too, and the first COUNT reported is
// where the error arose.
TEST(Sha, CavpMonteCarlo) {
  for (const auto& h : hashes()) {
    const auto records = tessil_test::read_rsp("hashes/" + h.name + "Monte.rsp");
    ASSERT_EQ(records.size(), 101u) << h.name;  // the seed, then 100 checkpoints
    Bytes seed = from_hex(records[0].at("Seed"));
    for (size_t j = 1; j < records.size(); j++) {
      // A sliding window of the last three digests, which starts as three copies of the seed.
      Bytes md[3] = {seed, seed, seed};
      // Counts from 3 because the window fills places 0 to 2; 3 to 1002 makes 1000 digests.
      for (int i = 3; i < 1003; i++) {
        // The message is the window joined oldest first. It has to be complete before the moves
        // below empty the elements. For SHA-1 it is 3 * 20 = 60 bytes, which leaves no room for
        // the padding in a 64-byte block, so a second block is needed.
        Bytes m = md[0];
        m.insert(m.end(), md[1].begin(), md[1].end());
        m.insert(m.end(), md[2].begin(), md[2].end());
        md[0] = std::move(md[1]);
        md[1] = std::move(md[2]);
        md[2] = digest(h, m);
      }
      seed = md[2];
      ASSERT_EQ(to_hex(seed), records[j].at("MD")) << h.name << " COUNT=" << records[j].at("COUNT");
    }
  }
}

TEST(Sha, PaddingBoundariesAndEmptyUpdates) {
  std::mt19937_64 rng(1);
  for (const auto& h : hashes()) {
    const size_t b = h.block_len;
    // Bytes the message length takes at the end of the padding: 8 with 64-byte blocks, 16 with
    // 128-byte blocks.
    const size_t len_field = b == 64 ? 8 : 16;
    // Lengths on both sides of the point where padding needs another block. With b = 64, 55 bytes
    // plus 0x80 plus the 8-byte length fill one block exactly, while 56 spill into a second; 119
    // fill two blocks the same way. With b = 128 the first two are 111 and 112.
    for (size_t n : {b - len_field - 1, b - len_field, b - 1, b, 2 * b - len_field - 1, b + 1,
                     size_t{1000}}) {
      const Bytes msg = tessil_test::random_bytes(rng, n);
      const Bytes whole = digest(h, msg);
      // Empty updates, with and without a null pointer, change nothing.
      EXPECT_EQ(h.run({{nullptr, 0}, {msg.data(), n / 2}, {msg.data(), 0},
                       {msg.data() + n / 2, n - n / 2}, {nullptr, 0}}),
                whole)
          << h.name << " " << n;
      // The single byte leaves a partly filled buffer, so the long second piece has to complete
      // that block before going on with its own.
      EXPECT_EQ(h.run({{msg.data(), 1}, {msg.data() + 1, n - 1}}), whole) << h.name << " " << n;
    }
  }
}

TEST(Sha, FipsExamples) {
  const Bytes abc = {'a', 'b', 'c'};
  // One pair per entry of hashes(), in the same order: first the digest of "abc", then that of the
  // empty message.
  const std::pair<std::string, std::string> want[] = {
      {"a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
       "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
       "25a7",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898"
       "b95b"},
      {"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877e"
       "ec2f63b931bd47417a81a538327af927da3e"},
      {"4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa",
       "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
      {"53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23",
       "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a"},
  };
  for (size_t i = 0; i < hashes().size(); i++) {
    EXPECT_EQ(to_hex(digest(hashes()[i], abc)), want[i].first) << hashes()[i].name;
    EXPECT_EQ(to_hex(digest(hashes()[i], {})), want[i].second) << hashes()[i].name;
  }
  uint8_t out[64];
  // The digest is read through the returned pointer, so the return value of the one-shot functions
  // is tested along with the hash.
  EXPECT_EQ(to_hex(SHA256(abc.data(), 3, out), 32), want[2].first);
  EXPECT_EQ(to_hex(SHA384(abc.data(), 3, out), 48), want[3].first);
  EXPECT_EQ(to_hex(SHA512(abc.data(), 3, out), 64), want[4].first);
  // A null pointer with length 0 is accepted as the empty message.
  EXPECT_EQ(to_hex(SHA256(nullptr, 0, out), 32), want[2].second);
}

// Both variants use SHA256_CTX, so the compiler cannot catch a mismatch; the final has to notice
// it at run time, return 0 and leave the output alone. The 0xEE fill shows up as 64 'e' digits if
// nothing was written.
TEST(Sha, Sha224AndSha256FinalsRefuseTheOtherVariant) {
  SHA256_CTX ctx;
  uint8_t out[32];
  std::memset(out, 0xEE, sizeof out);
  SHA224_Init(&ctx);
  SHA224_Update(&ctx, "abc", 3);
  EXPECT_EQ(SHA256_Final(out, &ctx), 0);
  EXPECT_EQ(to_hex(out, 32), std::string(64, 'e'));
  SHA256_Init(&ctx);
  EXPECT_EQ(SHA224_Final(out, &ctx), 0);
  EXPECT_EQ(to_hex(out, 32), std::string(64, 'e'));
}

// Unlike SHA256_Final, SHA512_Final accepts a context of another variant and takes the output
// length from it. After SHA384_Init it writes 48 bytes, and the last 16 of the zeroed buffer stay
// zero.
TEST(Sha, Sha512FinalWritesTheContextsLengthAndRefusesNullOutput) {
  SHA512_CTX ctx;
  uint8_t out[64] = {};
  SHA384_Init(&ctx);
  SHA384_Update(&ctx, "abc", 3);
  EXPECT_EQ(SHA512_Final(out, &ctx), 1);
  EXPECT_EQ(to_hex(out, 48), to_hex(digest(hashes()[3], {'a', 'b', 'c'})));
  EXPECT_EQ(to_hex(out + 48, 16), std::string(32, '0'));

  SHA512_Init(&ctx);
  EXPECT_EQ(SHA512_Final(nullptr, &ctx), 0);
  // The buffer keeps the padded block (0x80 then the length); a second Final does not fail.
  EXPECT_EQ(ctx.p[0], 0x80);
  // The failed call had already padded the buffer, so this one succeeds but no longer gives the
  // digest of the empty message.
  EXPECT_EQ(SHA512_Final(out, &ctx), 1);
  EXPECT_NE(to_hex(out, 64), to_hex(digest(hashes()[4], {})));
}

// A mismatch here ends the process instead of returning 0. EXPECT_DEATH runs the block in a child
// process and matches its error output against the pattern, so the test program itself goes on.
TEST(Sha, VariantFinalOnAnotherVariantStopsTheProcess) {
  EXPECT_DEATH(
      {
        SHA512_CTX ctx;
        uint8_t out[48];
        SHA512_Init(&ctx);
        SHA384_Final(out, &ctx);
      },
      "fatal error");
}

TEST(Sha, BitCountWrapsModulo2To64) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  // Nh and Nl together hold 2^64 - 8 bits. Two more bytes add 16, and the sum 2^64 + 8 wraps to 8
  // with the carry out of Nh dropped.
  ctx.Nl = 0xFFFFFFF8;
  ctx.Nh = 0xFFFFFFFF;
  SHA256_Update(&ctx, "ab", 2);
  EXPECT_EQ(ctx.Nl, 8u);
  EXPECT_EQ(ctx.Nh, 0u);
  uint8_t out[32];
  EXPECT_EQ(SHA256_Final(out, &ctx), 1);

  SHA512_CTX big;
  SHA512_Init(&big);
  // The same starting count, 2^64 - 8, but here Nl alone is 64 bits wide, so the overflow carries
  // into Nh instead of being lost.
  big.Nl = ~uint64_t{0} - 7;
  SHA512_Update(&big, "ab", 2);
  EXPECT_EQ(big.Nl, 8u);
  EXPECT_EQ(big.Nh, 1u);
}

// Export after some blocks, import into a fresh context, finish both with the same rest.
template <typename Ctx, size_t kChain>
void check_state_round_trip(const char* name, int (*init)(Ctx*),
                            int (*update)(Ctx*, const void*, size_t), int (*final)(uint8_t*, Ctx*),
                            int (*get_state)(Ctx*, uint8_t*, uint64_t*),
                            int (*from_state)(Ctx*, const uint8_t*, uint64_t), size_t block,
                            size_t digest_len) {
  std::mt19937_64 rng(7);
  // Five blocks and 17 bytes: even after exporting at three blocks, two whole blocks and a partial
  // one remain for both contexts to process.
  const Bytes msg = tessil_test::random_bytes(rng, 5 * block + 17);
  for (size_t blocks : {size_t{0}, size_t{1}, size_t{3}}) {
    Ctx a;
    init(&a);
    update(&a, msg.data(), blocks * block);
    uint8_t chain[kChain];
    // Starts nonzero so that the zero-block case proves that get_state stores a 0.
    uint64_t n = 1;
    ASSERT_EQ(get_state(&a, chain, &n), 1) << name;
    EXPECT_EQ(n, blocks * block * 8) << name;
    Ctx b;
    // Fills the context with junk, so the import must set up the fields itself and cannot lean on
    // an earlier Init.
    std::memset(&b, 0x5A, sizeof b);
    ASSERT_EQ(from_state(&b, chain, n), 1) << name;
    // The exporting context carries on too, which shows that the export did not disturb it.
    update(&a, msg.data() + blocks * block, msg.size() - blocks * block);
    update(&b, msg.data() + blocks * block, msg.size() - blocks * block);
    Bytes da(digest_len), db(digest_len);
    ASSERT_EQ(final(da.data(), &a), 1);
    ASSERT_EQ(final(db.data(), &b), 1);
    EXPECT_EQ(to_hex(da), to_hex(db)) << name << " after " << blocks << " blocks";
  }
  // Off a block boundary: nothing written.
  Ctx a;
  init(&a);
  update(&a, msg.data(), block + 1);
  uint8_t chain[kChain];
  std::memset(chain, 0xCC, kChain);
  uint64_t n = 77;
  EXPECT_EQ(get_state(&a, chain, &n), 0) << name;
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(to_hex(chain, kChain), std::string(2 * kChain, 'c'));
  // A count that is no block multiple: the context stays as it was.
  Ctx before = a;
  // Half a block in bits: 256 for 64-byte blocks and 512 for 128-byte ones. The 100 below is not
  // even a whole number of bytes.
  EXPECT_EQ(from_state(&a, chain, block * 8 / 2), 0) << name;
  EXPECT_EQ(from_state(&a, chain, 100), 0) << name;
  EXPECT_EQ(std::memcmp(&before, &a, sizeof a), 0) << name;
}

// The second template argument is the size of the exported chaining state, not of the digest:
// SHA-224 exports 32 bytes for a 28-byte digest, and the truncated SHA-512 variants export 64.
TEST(Sha, StateExportAndImport) {
  check_state_round_trip<SHA_CTX, 20>("SHA-1", SHA1_Init, SHA1_Update, SHA1_Final, SHA1_get_state,
                                      SHA1_Init_from_state, 64, 20);
  check_state_round_trip<SHA256_CTX, 32>("SHA-224", SHA224_Init, SHA224_Update, SHA224_Final,
                                         SHA224_get_state, SHA224_Init_from_state, 64, 28);
  check_state_round_trip<SHA256_CTX, 32>("SHA-256", SHA256_Init, SHA256_Update, SHA256_Final,
                                         SHA256_get_state, SHA256_Init_from_state, 64, 32);
  check_state_round_trip<SHA512_CTX, 64>("SHA-384", SHA384_Init, SHA384_Update, SHA384_Final,
                                         SHA384_get_state, SHA384_Init_from_state, 128, 48);
  check_state_round_trip<SHA512_CTX, 64>("SHA-512", SHA512_Init, SHA512_Update, SHA512_Final,
                                         SHA512_get_state, SHA512_Init_from_state, 128, 64);
  check_state_round_trip<SHA512_CTX, 64>("SHA-512/224", SHA512_224_Init, SHA512_224_Update,
                                         SHA512_224_Final, SHA512_224_get_state,
                                         SHA512_224_Init_from_state, 128, 28);
  check_state_round_trip<SHA512_CTX, 64>("SHA-512/256", SHA512_256_Init, SHA512_256_Update,
                                         SHA512_256_Final, SHA512_256_get_state,
                                         SHA512_256_Init_from_state, 128, 32);
}

TEST(Sha, ExportedStateLayout) {
  // SHA-224 exports all eight words; its initial value is FIPS 180-4's.
  SHA256_CTX ctx;
  SHA224_Init(&ctx);
  uint8_t chain[32];
  uint64_t n;
  ASSERT_EQ(SHA224_get_state(&ctx, chain, &n), 1);
  EXPECT_EQ(to_hex(chain, 32), "c1059ed8367cd5073070dd17f70e5939ffc00b316858151164f98fa7befa4fa4");
  EXPECT_EQ(n, 0u);

  // SHA-256 after one block: the compressed words, big-endian, and n = 512.
  Bytes block(64, 0x61);
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, block.data(), 64);
  ASSERT_EQ(SHA256_get_state(&ctx, chain, &n), 1);
  EXPECT_EQ(n, 512u);
  // Compares the first and last byte of each word, enough to tell big-endian from little-endian
  // order.
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(chain[4 * i], ctx.h[i] >> 24);
    EXPECT_EQ(chain[4 * i + 3], ctx.h[i] & 0xFF);
  }
  // One buffered byte puts the context off a block boundary, so the export is refused.
  SHA256_Update(&ctx, "x", 1);
  EXPECT_EQ(SHA256_get_state(&ctx, chain, &n), 0);

  SHA512_CTX big;
  SHA512_Init(&big);
  Bytes b128(129, 1);
  SHA512_Update(&big, b128.data(), 128);
  uint8_t chain64[64];
  ASSERT_EQ(SHA512_get_state(&big, chain64, &n), 1);
  EXPECT_EQ(n, 1024u);
  SHA512_Update(&big, b128.data(), 1);
  EXPECT_EQ(SHA512_get_state(&big, chain64, &n), 0);
  // A count beyond 64 bits cannot be exported.
  SHA512_Init(&big);
  // The buffer is empty and Nl is 0 after Init, so the high half of the count is the sole reason
  // for the refusal.
  big.Nh = 1;
  EXPECT_EQ(SHA512_get_state(&big, chain64, &n), 0);
  // 512 bits is one whole block for SHA-256 but only half of a 1024-bit block here.
  EXPECT_EQ(SHA384_Init_from_state(&big, chain64, 512), 0);
}

// The system's own tools as a peer: openssl dgst and coreutils' sha*sum.
TEST(Sha, AgreesWithOpensslDgstAndCoreutils) {
  test_support::TempDir dir;
  std::mt19937_64 rng(2024);
  // Among them the empty input, 111 bytes (the longest that pads into a single 128-byte block) and
  // one byte past 64 KiB.
  const size_t sizes[] = {0, 1, 111, 4096, 65537, 2 * 1024 * 1024};
  std::vector<Bytes> inputs;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(sizes); i++) {
    inputs.push_back(tessil_test::random_bytes(rng, sizes[i]));
    // inputs[i] and paths[i] hold the same bytes, and the comparison below relies on that shared
    // index.
    paths.push_back(dir.write("in" + std::to_string(i),
                              std::string(inputs.back().begin(), inputs.back().end()))
                        .string());
  }
  for (const auto& h : hashes()) {
    // With -r, openssl prints in the layout of the coreutils tools, digest first.
    std::vector<tessil_test::Argv> tools = {{"openssl", "dgst", "-r", "-" + h.dgst}};
    // SHA-512/224 and SHA-512/256 have an empty sumcmd, so openssl is their only peer.
    if (!h.sumcmd.empty()) tools.push_back({h.sumcmd});
    for (const auto& tool : tools) {
      const auto want = tessil_test::digests_by_tool(tool, paths);
      const std::string shown = test_support::shown(tool);
      // Must hold before want[i] is indexed below; a tool that gave fewer digests ends the test
      // here.
      ASSERT_EQ(want.size(), inputs.size()) << shown;
      for (size_t i = 0; i < inputs.size(); i++) {
        EXPECT_EQ(want[i], to_hex(digest(h, inputs[i]))) << shown << " on " << sizes[i] << " bytes";
      }
    }
  }
}

}  // namespace
