/*
 * Checks HKDF against published vectors, at its length limits, and for how it releases memory. The
 * vector tests go through output, which runs expand and fill in one go and folds a refusal by
 * either into nullopt. The memory tests read the record of the last library release, so they
 * depend on which block is released last.
 */
#include "tessil_wrapper/hkdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessil/test/alloc_hook.hpp"
#include "tessil/test/hkdf_cases.hpp"
#include "tessil/test/vectors.hpp"

TESSIL_TEST_DEFINE_SIZED_RELEASE_HOOK()

namespace tessil_wrapper::hkdf {
namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Finds the wrapper algorithm by comparing digest pointers, not names. A digest outside the three
// HKDF constants gives nullptr, which the Wycheproof test uses to skip the case.
const Algorithm* algorithm_for(const tessil::EVP_MD* md) {
  for (const Algorithm* a : {&HKDF_SHA256, &HKDF_SHA384, &HKDF_SHA512}) {
    if (digest::match_digest_type(a->hash->id) == md) return a;
  }
  return nullptr;
}

// The output of `len` bytes, or nullopt when expand or fill refuses.
std::optional<Bytes> output(const Prk& prk, const std::vector<Bytes>& info, size_t len) {
  // The spans only borrow the bytes in info, which stay alive through expand; expand copies them
  // into its own block.
  std::vector<std::span<const uint8_t>> pieces(info.begin(), info.end());
  auto okm = prk.expand(pieces, len);
  if (!okm) return std::nullopt;
  Bytes out(len);
  if (!okm->fill(out)) return std::nullopt;
  return out;
}

TEST(WrapperHkdf, BothKeyModesReproduceRfc5869) {
  size_t count = 0;
  for (const auto& c : tessil_test::hkdf_rsp_cases("KDF/rfc-5869-HKDF-SHA256.txt")) {
    // The info split in two pieces acts as the whole.
    const std::vector<Bytes> halves{Bytes(c.info.begin(), c.info.begin() + c.info.size() / 2),
                                    Bytes(c.info.begin() + c.info.size() / 2, c.info.end())};
    const Prk deferred = Salt(HKDF_SHA256, c.salt).extract(c.ikm);
    const Prk expand_only = Prk::new_less_safe(HKDF_SHA256, from_hex(c.prk));
    // Both keys must agree: one extracts from salt and input secret at fill time, the other starts
    // from the vector's ready pseudorandom key.
    for (const Prk* key : {&deferred, &expand_only}) {
      EXPECT_EQ(to_hex(output(*key, {c.info}, c.size).value_or(Bytes())), c.okm) << c.where;
      EXPECT_EQ(to_hex(output(*key, halves, c.size).value_or(Bytes())), c.okm) << c.where;
    }
    count++;
  }
  // Without the exact count, an empty case list would let the loop pass with nothing checked.
  EXPECT_EQ(count, 3u);
}

TEST(WrapperHkdf, DeferredExtractReproducesWycheproof) {
  size_t count = 0;
  for (const auto& c : tessil_test::hkdf_wycheproof_cases()) {
    const Algorithm* a = algorithm_for(c.md);
    if (a == nullptr || c.salt.size() > MAX_SALT_LEN) continue;  // SHA-1, or salts TLS never uses
    const auto out = output(Salt(*a, c.salt).extract(c.ikm), {c.info}, c.size);
    if (c.valid) {
      EXPECT_EQ(to_hex(out.value_or(Bytes())), c.okm) << c.where;
    } else {
      EXPECT_FALSE(out.has_value()) << c.where;
    }
    count++;
  }
  EXPECT_GT(count, 100u);
}

// Tests each limit on both sides: 255 * 32 = 8160 bytes for SHA-256 and 255 * 48 = 12240 for
// SHA-384 pass, and one byte more is refused by expand itself.
TEST(WrapperHkdf, LengthLimits) {
  const Bytes secret(32, 7);
  const Prk prk = Salt(HKDF_SHA256, {}).extract(secret);
  EXPECT_TRUE(output(prk, {}, 255 * 32).has_value());
  EXPECT_FALSE(prk.expand({}, 255 * 32 + 1).has_value());
  const Prk prk384 = Prk::new_less_safe(HKDF_SHA384, Bytes(48, 1));
  EXPECT_TRUE(prk384.expand({}, 12240).has_value());
  EXPECT_FALSE(prk384.expand({}, 12241).has_value());

  // An empty output is a valid request.
  EXPECT_TRUE(output(prk, {}, 0).has_value());

  // Salts up to 80 bytes; more is a fault of the caller.
  EXPECT_NO_THROW(Salt(HKDF_SHA384, Bytes(80, 1)));
  try {
    Salt(HKDF_SHA384, Bytes(81, 1));
    ADD_FAILURE() << "an 81-byte salt was taken";
  } catch (const InternalFault& e) {
    EXPECT_STREQ(e.what(), "Salt length limit exceeded.");
  }
  EXPECT_THROW(Prk::new_less_safe(HKDF_SHA256, Bytes(65, 1)), InternalFault);
}

// Lengths one below and one above the requested 42 must fail, and 42 itself must succeed, with the
// info block wiped in all three cases.
TEST(WrapperHkdf, FillOfTheWrongLengthFailsAndTheInfoBlockIsWipedEitherWay) {
  const Prk prk = Salt(HKDF_SHA256, Bytes(16, 3)).extract(Bytes(32, 9));
  const Bytes info(500, 0x5A);  // more than the first 300 bytes of room
  for (size_t out_len : {size_t{41}, size_t{43}, size_t{42}}) {
    auto okm = prk.expand({info}, 42);
    ASSERT_TRUE(okm.has_value());
    Bytes out(out_len);
    EXPECT_EQ(okm->fill(out).has_value(), out_len == 42) << out_len;
    // Read straight after fill, whose last step is releasing the info. The 500 bytes need no
    // shrinking, so the recorded size is 500 + 8 = 508.
    const auto& release = tessil_test::last_sized_release();
    EXPECT_EQ(release.size, info.size() + 8) << "the info block was released last";
    EXPECT_TRUE(release.all_zero);
    // The info is gone: a second fill cannot produce output.
    Bytes again(42);
    // The length is right this time, so the refusal comes from the info pointer being null.
    EXPECT_FALSE(okm->fill(again).has_value());
  }
  // A short info is shrunk to its exact length.
  auto okm = prk.expand({Bytes(5, 1), Bytes(3, 2)}, 16);
  ASSERT_TRUE(okm.has_value());
  Bytes out(16);
  ASSERT_TRUE(okm->fill(out).has_value());
  EXPECT_EQ(tessil_test::last_sized_release().size, 8u + 8u);
}

// Dropping the first key must release nothing, as the copy shares its secret; dropping the second
// must release a wiped block of 40 + 8 = 48 bytes.
TEST(WrapperHkdf, SharedSecretIsWipedWhenTheLastHolderDropsIt) {
  const Bytes secret(40, 0xC3);
  std::optional<Prk> a = Salt(HKDF_SHA512, {}).extract(secret);
  std::optional<Prk> b = *a;
  // Taken once both keys exist, so that only releases caused by the resets can change the count.
  const int calls = tessil_test::last_sized_release().calls;
  a.reset();
  EXPECT_EQ(tessil_test::last_sized_release().calls, calls) << "still held by the copy";
  b.reset();
  EXPECT_EQ(tessil_test::last_sized_release().size, secret.size() + 8);
  EXPECT_TRUE(tessil_test::last_sized_release().all_zero);
}

}  // namespace
}  // namespace tessil_wrapper::hkdf
