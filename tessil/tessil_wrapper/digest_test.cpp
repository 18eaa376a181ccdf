/*
 * Checks the digest layer against the library's own digest table, the openssl command-line tool
 * and itself. Contexts are fed in pieces, forked and driven to the input limit, and their results
 * are compared as hex strings. The limit is reached by setting the byte count through
 * ContextTestPeer, which leaves the underlying hash state alone.
 */
#include "tessil_wrapper/digest.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil_wrapper/error.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_wrapper::digest {

// Sets the count of bytes hashed so far, to reach the input limit without hashing 2^64 bytes.
struct ContextTestPeer {
  static void set_msg_len(Context& ctx, uint64_t len) { ctx.msg_len_ = len; }
  static bool max_input_reached(const Context& ctx) { return ctx.max_input_reached_; }
};

namespace {

using tessil_test::Bytes;
using tessil_test::to_hex;

std::string hex(const Digest& d) { return to_hex(Bytes(d.as_ref().begin(), d.as_ref().end())); }

// Runs `fn` and returns the text of the InternalFault it throws, or a marker when it returns
// normally, so one comparison checks both that a fault happened and what it says. Other exceptions
// pass through and fail the test.
std::string fault_text(auto&& fn) {
  try {
    fn();
  } catch (const InternalFault& e) {
    return e.what();
  }
  return "(no fault)";
}

TEST(WrapperDigest, IdentifiersMapOntoLibraryDigests) {
  const tessil::EVP_MD* expected[] = {tessil::EVP_sha1(),     tessil::EVP_sha224(),
                                      tessil::EVP_sha256(),   tessil::EVP_sha384(),
                                      tessil::EVP_sha512(),   tessil::EVP_sha512_256(),
                                      tessil::EVP_sha3_256(), tessil::EVP_sha3_384(),
                                      tessil::EVP_sha3_512()};
  // The array is indexed by the numeric identifier, so its order fixes the numbers 0 to 8 as well
  // as the mapping; 9 is the first value past the end.
  for (int id = 0; id <= 8; id++) {
    EXPECT_EQ(match_digest_type(static_cast<AlgorithmID>(id)), expected[id]) << id;
  }
  EXPECT_EQ(fault_text([] { match_digest_type(static_cast<AlgorithmID>(9)); }),
            "Digest algorithm not found: 9");
  // The descriptors agree with the digests they name.
  for (const Algorithm* a : {&SHA1_FOR_LEGACY_USE_ONLY, &SHA256, &SHA384, &SHA512}) {
    EXPECT_EQ(tessil::EVP_MD_size(match_digest_type(a->id)), a->output_len);
    EXPECT_EQ(tessil::EVP_MD_block_size(match_digest_type(a->id)), a->block_len);
  }
}

TEST(WrapperDigest, ContextAgreesWithOpensslDgstOverRandomSplits) {
  // The seed is fixed, so inputs and split points are the same on each run and a failure can be
  // repeated.
  std::mt19937_64 rng(105);
  struct Case {
    const Algorithm* algorithm;
    const char* name;
  };
  test_support::TempDir dir;
  std::vector<Bytes> inputs;
  std::vector<std::string> files;
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{70001}}) {
    inputs.push_back(tessil_test::random_bytes(rng, size));
    files.push_back(
        dir.write("in" + std::to_string(size), std::string(inputs.back().begin(), inputs.back().end()))
            .string());
  }
  for (const Case& c : {Case{&SHA1_FOR_LEGACY_USE_ONLY, "sha1"}, Case{&SHA256, "sha256"}, Case{&SHA384, "sha384"}, Case{&SHA512, "sha512"}}) {
    const auto expected = tessil_test::digests_by_tool({"openssl", "dgst", "-r", std::string("-") + c.name}, files);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
      const Bytes& data = inputs[i];
      Context ctx(*c.algorithm);
      size_t at = 0;
      while (at < data.size()) {
        // A piece is 0 to 299 bytes, cut to what is left. Empty updates therefore occur too and
        // must not disturb the hash; an input of size 0 gets no update at all.
        const size_t n = std::min<size_t>(data.size() - at, rng() % 300);
        ctx.update({data.data() + at, n});
        at += n;
      }
      EXPECT_EQ(hex(std::move(ctx).finish()), expected[i]) << c.name << " " << data.size();
      // The one-call function and the descriptor's one_shot pointer must give the same answer as
      // the split stream.
      EXPECT_EQ(hex(digest(*c.algorithm, data)), expected[i]);
      Bytes one_shot(c.algorithm->output_len);
      c.algorithm->one_shot(data, one_shot.data());
      EXPECT_EQ(to_hex(one_shot), expected[i]);
    }
  }
}

TEST(WrapperDigest, CloneFinishedFirstGivesThePrefixDigestWhileTheSourceGoesOn) {
  const Bytes head(100, 'a'), tail(50, 'b');
  Bytes whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  Context ctx(SHA384);
  ctx.update(head);
  Context fork = ctx.clone();
  // The fork is finished before the source is fed again, so state shared between them would spoil
  // one of the two digests.
  EXPECT_EQ(hex(std::move(fork).finish()), hex(digest(SHA384, head)));
  ctx.update(tail);
  EXPECT_EQ(hex(std::move(ctx).finish()), hex(digest(SHA384, whole)));
}

TEST(WrapperDigest, InputLimitSetsTheFlagAndOneMoreByteIsAFault) {
  Context ctx(SHA256);
  // One byte short of the limit: the next byte brings the count to exactly UINT64_MAX, which is
  // still accepted.
  ContextTestPeer::set_msg_len(ctx, UINT64_MAX - 1);
  const uint8_t byte = 0;
  ctx.update({&byte, 1});
  EXPECT_TRUE(ContextTestPeer::max_input_reached(ctx));
  // Taken before the refused update, this copy records the state the context must still have
  // afterwards.
  Context copy = ctx.clone();
  EXPECT_EQ(fault_text([&] { ctx.update({&byte, 1}); }), "digest update failed");
  // The refused byte changed nothing: the context finishes as its copy does.
  EXPECT_TRUE(ContextTestPeer::max_input_reached(ctx));
  EXPECT_EQ(hex(std::move(ctx).finish()), hex(std::move(copy).finish()));

  Context empty(SHA256);
  ContextTestPeer::set_msg_len(empty, UINT64_MAX);
  EXPECT_EQ(fault_text([&] { empty.update({&byte, 1}); }), "digest update failed");
}

}  // namespace
}  // namespace tessil_wrapper::digest
