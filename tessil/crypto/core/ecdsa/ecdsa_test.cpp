// ECDSA: the signature object and its strict DER form, the size bounds, the digest-to-scalar
// rule, signing and verification with their refusals, Wycheproof and CAVP verdicts,
// python3-cryptography and `openssl pkeyutl` in both directions (ECDH included), fixed-nonce
// signatures and shared secrets under every capability mask, and the constant-time cases, on
// every built-in group whose method is in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ecdh/ecdh.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
#include "tessil/crypto/core/ecdsa/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/digest.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace tessil_test {
namespace {

using tessil::ECDSA_SIG;

constexpr int kLibEcdsa = tessil::ERR_LIB_ECDSA;

// Lets a unique_ptr end a signature through the library's own free function, which also releases
// the r and s that ECDSA_SIG_set0 handed over.
struct SigDeleter {
  void operator()(ECDSA_SIG* sig) const { tessil::ECDSA_SIG_free(sig); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigDeleter>;

class Ecdsa : public CleanErrorQueue {};

// DER by ECDSA_sign into ECDSA_size bytes.
Bytes der_sign(const Bytes& digest, const tessil::EC_KEY* key) {
  // ECDSA_size is an upper bound, not the exact length: a DER INTEGER gets shorter when its number
  // is small. The buffer therefore starts at the bound and is cut to the length reported through
  // `len`.
  Bytes sig(tessil::ECDSA_size(key));
  unsigned len = 0;
  // The key type argument is 0 and the input is already a digest; nothing here hashes it. A
  // failure is recorded without stopping the caller, which then goes on with whatever length was
  // reported.
  EXPECT_EQ(tessil::ECDSA_sign(0, digest.data(), digest.size(), sig.data(), &len, key), 1);
  sig.resize(len);
  return sig;
}

// Returns the raw verdict, 1 or 0, and leaves the error queue alone, so that each test can inspect
// the reason for a refusal or clear it.
int der_verify(const Bytes& digest, const Bytes& sig, const tessil::EC_KEY* key) {
  return tessil::ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(), key);
}

// Builds a signature from numbers the caller keeps. ECDSA_SIG_set0 takes ownership of what it is
// given, so it gets duplicates; passing r and s themselves would free borrowed values, such as a
// group's order, together with the signature.
Sig sig_of(const tessil::BIGNUM* r, const tessil::BIGNUM* s) {
  Sig sig(tessil::ECDSA_SIG_new());
  EXPECT_EQ(tessil::ECDSA_SIG_set0(sig.get(), tessil::BN_dup(r), tessil::BN_dup(s)), 1);
  return sig;
}

TEST_F(Ecdsa, SignatureObject) {
  Sig sig(tessil::ECDSA_SIG_new());
  ASSERT_NE(sig, nullptr);
  EXPECT_TRUE(tessil::BN_is_zero(tessil::ECDSA_SIG_get0_r(sig.get())));
  EXPECT_TRUE(tessil::BN_is_zero(tessil::ECDSA_SIG_get0_s(sig.get())));
  // `release()` matches the ownership rule of ECDSA_SIG_set0: after a success the signature frees
  // both numbers, and the smart pointers must not.
  ASSERT_EQ(tessil::ECDSA_SIG_set0(sig.get(), num(5).release(), num(7).release()), 1);
  tessil::BIGNUM* r = num(9).release();
  // A null s makes the call fail as a whole. Ownership of r then stays with the caller, hence the
  // BN_free below, and the signature still holds its earlier values 5 and 7.
  EXPECT_EQ(tessil::ECDSA_SIG_set0(sig.get(), r, nullptr), 0);
  tessil::BN_free(r);
  EXPECT_EQ(tessil::BN_is_word(tessil::ECDSA_SIG_get0_r(sig.get()), 5), 1);
  EXPECT_EQ(tessil::BN_is_word(tessil::ECDSA_SIG_get0_s(sig.get()), 7), 1);
  tessil::ECDSA_SIG_free(nullptr);
  EXPECT_TRUE(ErrorsAre({}));
}

// Three layers are covered: the parser on tiny hand-made encodings, the parser that may leave
// input behind, and ECDSA_verify on damaged copies of a real signature.
TEST_F(Ecdsa, DerFormIsStrict) {
  struct Row {
    const char* der;
    bool ok;
  };
  // The first row reads as 30 06, a SEQUENCE of six bytes, then 02 01 01 for r = 1 and 02 01 02
  // for s = 2. The other rows vary that pattern. In the second, r is 255: its byte ff has the top
  // bit set and would read as negative without the 00 in front.
  const Row rows[] = {
      {"3006020101020102", true},
      {"3007020200ff020102", true},           // a zero byte that the top bit needs
      {"300702020001020102", false},          // a zero byte that is not needed
      {"30060201ff020102", false},            // negative
      {"3006020101020102" "00", false},       // a byte after the SEQUENCE
      {"3009020101020102020103", false},      // a third INTEGER inside
      {"3007020101020102", false},            // a byte short
      {"308106020101020102", false},          // a long-form length that fits the short form
      {"3106020101020102", false},            // SET instead of SEQUENCE
      {"3006020101040102", false},            // OCTET STRING for s
      {"3003020101", false},                  // s missing
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.der);
    const Bytes der = from_hex(row.der);
    // This entry point must use up its whole input, so a complete signature followed by one more
    // byte is refused.
    Sig sig(tessil::ECDSA_SIG_from_bytes(der.data(), der.size()));
    EXPECT_EQ(sig != nullptr, row.ok);
    if (!row.ok) {
      // Only the newest error is compared, so lower layers may queue their own before it. The
      // queue is then cleared to keep one row's error from satisfying the check of the next.
      EXPECT_EQ(tessil::ERR_GET_LIB(tessil::ERR_peek_last_error()), kLibEcdsa);
      EXPECT_EQ(tessil::ERR_GET_REASON(tessil::ERR_peek_last_error()),
                tessil::ECDSA_R_BAD_SIGNATURE);
      tessil::ERR_clear_error();
      continue;
    }
    // An accepted encoding must come back byte for byte. This is the point of strictness: a pair
    // (r, s) has one DER form, so parsing and writing again cannot change it. The output buffer is
    // allocated by the callee and freed here.
    uint8_t* out = nullptr;
    size_t out_len = 0;
    ASSERT_EQ(tessil::ECDSA_SIG_to_bytes(&out, &out_len, sig.get()), 1);
    EXPECT_EQ(to_hex(out, out_len), row.der);
    tessil::TESSIL_free(out);
  }

  // ECDSA_SIG_parse reads one signature from the front and leaves the rest.
  const Bytes two = from_hex("3006020101020102" "3006020103020104");
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, two.data(), two.size());
  Sig first(tessil::ECDSA_SIG_parse(&cbs));
  ASSERT_NE(first, nullptr);
  // The input is two signatures of eight bytes each; the first is consumed and the second remains
  // in the CBS.
  EXPECT_EQ(tessil::CBS_len(&cbs), 8u);

  // Every non-canonical variant of a real signature is refused by ECDSA_verify.
  const EC_GROUP* group = builtin_groups()[0].get();
  // The edits below treat good[1] as the SEQUENCE length, good[3] as the length of r and good[4]
  // as the first byte of r. That holds while the content stays under 128 bytes. It would not hold
  // for P-521, whose two INTEGERs can take over 128 bytes and then need a two-byte length.
  EcKey key = generated_key(group);
  const Bytes digest(32, 0x5a);
  const Bytes good = der_sign(digest, key.get());
  // The untouched signature has to verify first, otherwise the refusals below would prove nothing
  // about the encoding.
  ASSERT_EQ(der_verify(digest, good, key.get()), 1);
  std::vector<Bytes> variants;
  Bytes trailing = good;
  trailing.push_back(0);
  variants.push_back(trailing);
  Bytes long_form = {0x30, 0x81};
  // The copy starts at good[1], so the old length byte follows the 81. For instance 30 46 turns
  // into 30 81 46: the same length, written with one byte more than DER allows.
  long_form.insert(long_form.end(), good.begin() + 1, good.end());
  variants.push_back(long_form);
  // r with a needless leading zero.
  Bytes padded = {0x30, static_cast<uint8_t>(good[1] + 1), 0x02,
                  static_cast<uint8_t>(good[3] + 1), 0x00};
  // For example 30 44 02 20 followed by r becomes 30 45 02 21 00 followed by r. Both lengths grow
  // by one, so the added zero is the only defect. If r already began with a needed zero, it now
  // has two, which is still one too many.
  padded.insert(padded.end(), good.begin() + 4, good.end());
  variants.push_back(padded);
  Bytes inner_extra = good;
  // The outer length grows by two to take in the appended 05 00, an ASN.1 NULL. The extra element
  // thus lies inside the SEQUENCE after s, unlike the `trailing` variant, where the added byte
  // lies outside it.
  inner_extra[1] = static_cast<uint8_t>(inner_extra[1] + 2);
  inner_extra.push_back(0x05);
  inner_extra.push_back(0x00);
  variants.push_back(inner_extra);
  for (const auto& v : variants) {
    SCOPED_TRACE(to_hex(v));
    EXPECT_EQ(der_verify(digest, v, key.get()), 0);
    EXPECT_EQ(tessil::ERR_GET_LIB(tessil::ERR_peek_last_error()), kLibEcdsa);
    tessil::ERR_clear_error();
  }
}

size_t expected_size(const std::string& name) {
  // `at` throws for a name that is not listed, so a newly added built-in curve needs a row here
  // before SizeBounds can pass.
  const std::map<std::string, size_t> sizes = {
      {"P-224", 64}, {"P-256", 72}, {"P-384", 104}, {"P-521", 141}, {"secp256k1", 72}};
  return sizes.at(name);
}

TEST_F(Ecdsa, SizeBounds) {
  // Each INTEGER needs a tag, a length byte, a possible leading zero and the order's bytes. For 32
  // that is 1 + 1 + 33 = 35, twice 35 is 70, and the two-byte SEQUENCE header gives 72. For 66 the
  // content is 2 * 69 = 138, which needs a three-byte header: 141. Lengths whose sum or doubling
  // would overflow size_t give 0 instead of a small wrapped value.
  const std::pair<size_t, size_t> rows[] = {
      {0, 8},
      {28, 64},
      {32, 72},
      {48, 104},
      {66, 141},
      {std::numeric_limits<size_t>::max(), 0},
      {std::numeric_limits<size_t>::max() - 5, 0},
      {std::numeric_limits<size_t>::max() / 2, 0},
  };
  for (const auto& [order_len, want] : rows) {
    EXPECT_EQ(tessil::ECDSA_SIG_max_len(order_len), want) << order_len;
  }
  // With no key, or a key without a group, there is no order to measure, and the answer is 0
  // rather than a crash.
  EXPECT_EQ(tessil::ECDSA_size(nullptr), 0u);
  EcKey empty(tessil::EC_KEY_new());
  EXPECT_EQ(tessil::ECDSA_size(empty.get()), 0u);
  for (const auto& bg : builtin_groups()) {
    // Setting the group is enough: the bound depends on the order's length and needs neither a
    // private nor a public key.
    EcKey key(tessil::EC_KEY_new());
    tessil::EC_KEY_set_group(key.get(), bg.get());
    EXPECT_EQ(tessil::ECDSA_size(key.get()), expected_size(bg.name)) << bg.name;
  }
}

// The same digest as an integer, the way python3 computes it: the leftmost b bits of the
// kept ceil(b / 8) bytes, reduced once.
const char* kPythonDigestInt = R"(
def digest_int(n, dg):
    b = n.bit_length()
    dg = dg[:(b + 7) // 8]
    e = int.from_bytes(dg, 'big')
    if 8 * len(dg) > b:
        e >>= 8 - b % 8
    return e - n if e >= n else e
)";

TEST_F(Ecdsa, DigestToScalar) {
  // The fixed seed gives Python and the library the same digests on every run, so a mismatch can
  // be reproduced.
  std::mt19937_64 rng(1620);
  std::ostringstream input;
  std::vector<std::string> got;
  for (const auto& bg : builtin_groups()) {
    const EC_GROUP* group = bg.get();
    // The lengths lie on both sides of the orders' sizes: an empty digest, ones shorter than the
    // order, ones that fit exactly and ones that must be cut. On P-521 a 66-byte digest has 528
    // bits against an order of 521, so it is also shifted right by 7.
    for (size_t len : {0, 1, 20, 28, 32, 33, 48, 64, 66}) {
      for (int i = 0; i < 4; i++) {
        Bytes digest = random_bytes(rng, len);
        if (i == 0) std::fill(digest.begin(), digest.end(), 0xff);  // at or above n
        EC_SCALAR m = {};
        // One subtraction is enough for the reduction. An order n of b bits is at least 2^(b-1),
        // so a b-bit value is below 2n and falls below n once n is taken off.
        tessil::ecdsa_digest_to_scalar(group, &m, digest.data(), digest.size());
        got.push_back(lower_hex(words_num(m.words, group->order.N.width).get()));
        // The empty digest is written as "-", because an empty field would vanish when Python
        // splits the line at white space and the unpacking into two names would fail.
        input << bg.python_name << " " << (digest.empty() ? "-" : to_hex(digest)) << "\n";
      }
    }
  }
  const std::string out = python_curves_output(std::string(kPythonDigestInt) + R"(
for line in open(sys.argv[1]):
    name, dg = line.split()
    print('%x' % digest_int(curve(name)[1], bytes.fromhex(dg) if dg != '-' else b''))
)",
                                               input.str());
  std::istringstream lines(out);
  // Results and Python lines pair up by position, so both loops must keep the input's order.
  // `line` is new in each round: if Python printed too little, it stays empty and the comparison
  // fails.
  for (const auto& want : got) {
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(want, line);
  }
}

TEST_F(Ecdsa, SignAndVerifyRefusals) {
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    const tessil::BIGNUM* n = tessil::EC_GROUP_get0_order(group);
    EcKey key = generated_key(group);
    // One digest byte for each field byte, so that byte 5, altered below, lies within the leftmost
    // bits that are read on every curve. A change in the bits that are cut off would leave the
    // signature valid.
    const Bytes digest(bg.field_bytes, 0x3c);

    const Bytes a = der_sign(digest, key.get()), b = der_sign(digest, key.get());
    EXPECT_NE(a, b);  // a fresh nonce each time
    EXPECT_LE(a.size(), tessil::ECDSA_size(key.get()));
    EXPECT_EQ(der_verify(digest, a, key.get()), 1);
    EXPECT_EQ(der_verify(digest, b, key.get()), 1);
    Bytes flipped = digest;
    flipped[5] ^= 0x10;
    EXPECT_EQ(der_verify(flipped, a, key.get()), 0);
    EXPECT_ERRORS({kLibEcdsa, tessil::ECDSA_R_MISMATCHED_SIGNATURE});
    // The same digest and signature under an unrelated key of the same curve: both numbers are in
    // range, so the refusal comes from the curve equation and reports a mismatch, not a bad
    // signature.
    EXPECT_EQ(der_verify(digest, a, generated_key(group).get()), 0);
    EXPECT_ERRORS({kLibEcdsa, tessil::ECDSA_R_MISMATCHED_SIGNATURE});

    // r and s must lie in (0, n); n - 1 is in range (and simply does not verify).
    Sig good(tessil::ECDSA_do_sign(digest.data(), digest.size(), key.get()));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(tessil::ECDSA_do_verify(digest.data(), digest.size(), good.get(), key.get()), 1);
    Num zero = num(0);
    // `n` points at the group's own order, so the subtraction works on a duplicate; done in place
    // it would change the curve for everything that follows.
    Num n_minus_1(tessil::BN_dup(n));
    tessil::BN_sub_word(n_minus_1.get(), 1);
    const tessil::BIGNUM* r = tessil::ECDSA_SIG_get0_r(good.get());
    const tessil::BIGNUM* s = tessil::ECDSA_SIG_get0_s(good.get());
    struct Row {
      const tessil::BIGNUM *r, *s;
      std::vector<std::pair<int, int>> errors;
    };
    // The expected errors tell apart where a value is stopped. Zero is refused by ECDSA alone. The
    // order n already fails the conversion to a scalar, so an EC error comes before the ECDSA one.
    // n - 1 passes both range checks and fails only at the final comparison.
    const Row rows[] = {
        {zero.get(), s, {{kLibEcdsa, tessil::ECDSA_R_BAD_SIGNATURE}}},
        {r, zero.get(), {{kLibEcdsa, tessil::ECDSA_R_BAD_SIGNATURE}}},
        {n, s, {{kLibEc, tessil::EC_R_INVALID_SCALAR}, {kLibEcdsa, tessil::ECDSA_R_BAD_SIGNATURE}}},
        {r, n, {{kLibEc, tessil::EC_R_INVALID_SCALAR}, {kLibEcdsa, tessil::ECDSA_R_BAD_SIGNATURE}}},
        {n_minus_1.get(), s, {{kLibEcdsa, tessil::ECDSA_R_MISMATCHED_SIGNATURE}}},
        {r, n_minus_1.get(), {{kLibEcdsa, tessil::ECDSA_R_MISMATCHED_SIGNATURE}}},
    };
    for (const auto& row : rows) {
      // The rows only borrow their numbers, and some appear in several rows. sig_of duplicates
      // them, so freeing one signature leaves the next row intact.
      Sig sig = sig_of(row.r, row.s);
      EXPECT_EQ(tessil::ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get()), 0);
      EXPECT_TRUE(ErrorsAre(row.errors));
      tessil::ERR_clear_error();
    }

    // Missing key parts.
    EcKey no_public(tessil::EC_KEY_new());
    // This key has a group and nothing else. It serves both refusals: verification lacks the
    // public point, and signing further down lacks the private scalar.
    tessil::EC_KEY_set_group(no_public.get(), group);
    EXPECT_EQ(tessil::ECDSA_do_verify(digest.data(), digest.size(), good.get(), no_public.get()),
              0);
    EXPECT_ERRORS({kLibEcdsa, tessil::ECDSA_R_MISSING_PARAMETERS});
    EXPECT_EQ(tessil::ECDSA_do_verify(digest.data(), digest.size(), nullptr, key.get()), 0);
    EXPECT_ERRORS({kLibEcdsa, tessil::ECDSA_R_MISSING_PARAMETERS});
    EXPECT_EQ(tessil::ECDSA_do_sign(digest.data(), digest.size(), no_public.get()), nullptr);
    EXPECT_ERRORS({kLibEcdsa, tessil::ERR_R_PASSED_NULL_PARAMETER});
    EcKey public_only(tessil::EC_KEY_new());
    tessil::EC_KEY_set_group(public_only.get(), group);
    tessil::EC_KEY_set_public_key(public_only.get(), tessil::EC_KEY_get0_public_key(key.get()));
    Bytes out(tessil::ECDSA_size(public_only.get()));
    // 99 is a value that a refused call must overwrite. Finding 0 afterwards shows that ECDSA_sign
    // resets the length on failure, so a caller who misses the return value does not use stale
    // bytes.
    unsigned out_len = 99;
    EXPECT_EQ(tessil::ECDSA_sign(0, digest.data(), digest.size(), out.data(), &out_len,
                                 public_only.get()),
              0);
    EXPECT_EQ(out_len, 0u);
    EXPECT_ERRORS({kLibEcdsa, tessil::ERR_R_PASSED_NULL_PARAMETER});
    // The key that could not sign still verifies: verification needs only the group and the public
    // point.
    EXPECT_EQ(der_verify(digest, a, public_only.get()), 1);

    // A signature of another curve's key does not verify here.
    EcKey foreign = generated_key(other_group(bg));
    // The errors are cleared without being compared, because the reason can vary: numbers made for
    // a larger order may be out of range here, while numbers that fit fail as a mismatch.
    EXPECT_EQ(der_verify(digest, der_sign(digest, foreign.get()), key.get()), 0);
    tessil::ERR_clear_error();
  }
}

// One attempt whose s comes out zero (the digest chosen as -r d) asks for a retry, without an
// error; a nonzero s gives the signature.
TEST_F(Ecdsa, AttemptWithZeroSAsksForRetry) {
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    const tessil::BIGNUM* n = tessil::EC_GROUP_get0_order(group);
    // Both numbers are fixed so that r can be worked out in advance. ECDSA computes s = (m + r d)
    // / k mod n, so the m that makes s zero is n - (r d mod n).
    Num d = num(1234567), k = num(7654321);
    const EC_SCALAR sd = scalar_of(group, d.get()), sk = scalar_of(group, k.get());
    EC_JACOBIAN kg;
    EC_SCALAR r;
    // Repeats the first half of a signing attempt: r is the x coordinate of k G, reduced modulo n.
    // It has to be the r that the attempt will find, or the digest below would not cancel it.
    ASSERT_EQ(tessil::ec_point_mul_scalar_base(group, &kg, &sk), 1);
    ASSERT_EQ(tessil::ec_get_x_coordinate_as_scalar(group, &r, &kg), 1);
    Num rn = words_num(r.words, group->order.N.width);
    Ctx ctx(tessil::BN_CTX_new());
    Num rd(tessil::BN_new()), m(tessil::BN_new());
    ASSERT_EQ(tessil::BN_mod_mul(rd.get(), rn.get(), d.get(), n, ctx.get()), 1);
    // r and d are nonzero modulo the prime n, so their product is too. The difference therefore
    // lies between 1 and n - 1 and needs no further reduction.
    ASSERT_EQ(tessil::BN_sub(m.get(), n, rd.get()), 1);
    // The digest's leftmost bits of the order's length are read, so m sits shifted up.
    Bytes digest(tessil::BN_num_bytes(n));
    // Zero when the order fills its bytes, as for P-256. For P-521 it is 8 * 66 - 521 = 7, and
    // without the shift the seven lowest bits of m would be dropped when the digest is read.
    const int shift = static_cast<int>(8 * digest.size()) - tessil::BN_num_bits(n);
    ASSERT_EQ(tessil::BN_lshift(m.get(), m.get(), shift), 1);
    ASSERT_EQ(tessil::BN_bn2bin_padded(digest.data(), digest.size(), m.get()), 1);
    int retry = 0;
    // Calls the single attempt directly. The null result must come with `retry` set and an empty
    // error queue, which is how a caller tells a need for another nonce from a real failure.
    EXPECT_EQ(tessil::ecdsa_sign_impl(group, &retry, &sd, &sk, digest.data(), digest.size()),
              nullptr);
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(ErrorsAre({}));
    // Flips the lowest bit of m that is still read: 0x01 when the shift is 0, 0x80 when it is 7. m
    // changes by one, so s becomes plus or minus the inverse of k, which is not zero.
    digest.back() ^= static_cast<uint8_t>(1u << shift);
    Sig sig(tessil::ecdsa_sign_impl(group, &retry, &sd, &sk, digest.data(), digest.size()));
    EXPECT_NE(sig, nullptr);
    // `retry` still held 1 from the first attempt, so this also shows that the function resets it
    // itself.
    EXPECT_EQ(retry, 0);
    // r depends on the nonce and not on the digest, so the changed digest leaves it as computed
    // above.
    EXPECT_EQ(tessil::BN_cmp(tessil::ECDSA_SIG_get0_r(sig.get()), rn.get()), 0);
  }
}

// A key method's signing callbacks replace the library's signing.
int g_sign_calls = 0, g_sign_sig_calls = 0;
// Stands in for DER signing. It writes a single marker byte that the test looks for, and checks
// that ECDSA_sign passes no precomputed nonce values.
int counting_sign(int, const uint8_t*, size_t, uint8_t* sig, unsigned int* sig_len,
                  const tessil::BIGNUM* k_inv, const tessil::BIGNUM* r, tessil::EC_KEY*) {
  g_sign_calls++;
  EXPECT_EQ(k_inv, nullptr);
  EXPECT_EQ(r, nullptr);
  sig[0] = 0x42;
  *sig_len = 1;
  return 1;
}
// Stands in for signing into an object. The empty signature it returns belongs to the caller, who
// frees it through `Sig`.
ECDSA_SIG* counting_sign_sig(const uint8_t*, size_t, const tessil::BIGNUM*, const tessil::BIGNUM*,
                             tessil::EC_KEY*) {
  g_sign_sig_calls++;
  return tessil::ECDSA_SIG_new();
}

TEST_F(Ecdsa, KeyMethodsReplaceSigning) {
  // Counted from here: an earlier run of the case in this process left its calls behind.
  g_sign_calls = 0;
  g_sign_sig_calls = 0;
  // `method` and `engine` are locals declared before `key`, so they are destroyed after it and
  // remain valid for as long as the key can refer to them.
  tessil::EC_KEY_METHOD method = {nullptr, nullptr, counting_sign, counting_sign_sig, 0};
  tessil::ENGINE engine = {nullptr, &method};
  // No group and no private key are set, so a successful result has to come from the callbacks.
  EcKey key(tessil::EC_KEY_new_method(&engine));
  const Bytes digest(32, 1);
  Sig sig(tessil::ECDSA_do_sign(digest.data(), digest.size(), key.get()));
  EXPECT_NE(sig, nullptr);
  uint8_t out[4] = {0};
  unsigned out_len = 0;
  EXPECT_EQ(tessil::ECDSA_sign(0, digest.data(), digest.size(), out, &out_len, key.get()), 1);
  EXPECT_EQ(out_len, 1u);
  EXPECT_EQ(out[0], 0x42);
  // One call each: ECDSA_do_sign goes to the object callback and ECDSA_sign to the DER callback,
  // and neither passes through the other.
  EXPECT_EQ(g_sign_calls, 1);
  EXPECT_EQ(g_sign_sig_calls, 1);
}

TEST_F(Ecdsa, Wycheproof) {
  struct Row {
    const EC_GROUP* (*group)();
    const char* file;
  };
  // The pairs include hashes longer than the order, such as SHA-512 with P-224, and shorter ones,
  // such as SHA-256 with P-384, so both the cutting and the plain use of a digest are exercised.
  const Row rows[] = {
      {tessil::EC_group_p256, "ecdsa_secp256r1_sha256_test.json"},
      {tessil::EC_group_p256, "ecdsa_secp256r1_sha512_test.json"},
      {tessil::EC_group_p256, "ecdsa_secp256r1_sha3_256_test.json"},
      {tessil::EC_group_p256, "ecdsa_secp256r1_sha3_512_test.json"},
      {tessil::EC_group_p384, "ecdsa_secp384r1_sha256_test.json"},
      {tessil::EC_group_p384, "ecdsa_secp384r1_sha384_test.json"},
      {tessil::EC_group_p384, "ecdsa_secp384r1_sha512_test.json"},
      {tessil::EC_group_p384, "ecdsa_secp384r1_sha3_384_test.json"},
      {tessil::EC_group_p384, "ecdsa_secp384r1_sha3_512_test.json"},
      {tessil::EC_group_secp256k1, "ecdsa_secp256k1_sha256_test.json"},
      {tessil::EC_group_secp256k1, "ecdsa_secp256k1_sha512_test.json"},
      {tessil::EC_group_secp256k1, "ecdsa_secp256k1_sha3_256_test.json"},
      {tessil::EC_group_secp256k1, "ecdsa_secp256k1_sha3_512_test.json"},
      {tessil::EC_group_p521, "ecdsa_secp521r1_sha512_test.json"},
      {tessil::EC_group_p521, "ecdsa_secp521r1_sha3_512_test.json"},
      {tessil::EC_group_p224, "ecdsa_secp224r1_sha224_test.json"},
      {tessil::EC_group_p224, "ecdsa_secp224r1_sha256_test.json"},
      {tessil::EC_group_p224, "ecdsa_secp224r1_sha512_test.json"},
      {tessil::EC_group_p224, "ecdsa_secp224r1_sha3_224_test.json"},
      {tessil::EC_group_p224, "ecdsa_secp224r1_sha3_256_test.json"},
      {tessil::EC_group_p224, "ecdsa_secp224r1_sha3_512_test.json"},
  };
  for (const auto& row : rows) {
    const EC_GROUP* group = row.group();
    const nlohmann::json doc = read_wycheproof(row.file);
    ASSERT_FALSE(doc.is_discarded()) << "cannot read " << row.file;
    int run = 0;
    for (const auto& tg : doc["testGroups"]) {
      // A test group shares one public key, so it is decoded once and used for all signatures in
      // that group.
      EcKey key = key_from_public(group, from_hex(tg["publicKey"]["uncompressed"]));
      ASSERT_NE(key, nullptr) << row.file;
      const std::string md = tg["sha"];
      for (const auto& t : tg["tests"]) {
        SCOPED_TRACE(std::string(row.file) + " tcId " + std::to_string(t["tcId"].get<int>()));
        const Bytes digest = digest_of(md, from_hex(t["msg"]));
        const int ok = der_verify(digest, from_hex(t["sig"]), key.get());
        // Holds for every vector whatever its verdict: a refusal must leave an error behind and an
        // acceptance must leave none. It has to run before the queue is cleared.
        EXPECT_EQ(ok == 0, tessil::ERR_peek_error() != 0);
        tessil::ERR_clear_error();
        const std::string result = t["result"];
        // For "acceptable" vectors either answer passes, since the suite leaves them to the
        // implementation. For the rest, "valid" requires 1 and everything else requires 0.
        if (result != "acceptable") {
          EXPECT_EQ(ok, result == "valid" ? 1 : 0);
        }
        run++;
      }
    }
    // Guards against a file that parses but holds no tests, which would otherwise pass without
    // checking anything.
    EXPECT_GT(run, 0) << row.file;
  }
}

TEST_F(Ecdsa, CavpSignatureVerification) {
  for (const auto& bg : builtin_groups()) {
    const EC_GROUP* group = bg.get();
    int run = 0;
    for (const auto& r : read_rsp("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp")) {
      // Sections read "[P-384,SHA-256]".
      const std::string& section = r.at("[]");
      // For "[P-384,SHA-256]" the comma is at index 6. The curve is the 5 characters from index 1,
      // and the hash is the 15 - 6 - 2 = 7 characters after the comma, which leaves out the
      // closing bracket.
      const auto comma = section.find(',');
      if (comma == std::string::npos || section.substr(1, comma - 1) != bg.name) continue;
      const std::string md = section.substr(comma + 1, section.size() - comma - 2);
      SCOPED_TRACE(section + " Msg " + r.at("Msg").substr(0, 16));
      Point q = new_point(group);
      Num x = hex_num(r.at("Qx")), y = hex_num(r.at("Qy"));
      ASSERT_EQ(
          tessil::EC_POINT_set_affine_coordinates_GFp(group, q.get(), x.get(), y.get(), nullptr),
          1);
      EcKey key(tessil::EC_KEY_new());
      tessil::EC_KEY_set_group(key.get(), group);
      tessil::EC_KEY_set_public_key(key.get(), q.get());
      // The numbers parsed from R and S are temporaries that live to the end of this statement;
      // that is long enough because sig_of duplicates them.
      Sig sig = sig_of(hex_num(r.at("R")).get(), hex_num(r.at("S")).get());
      const Bytes digest = digest_of(md, from_hex(r.at("Msg")));
      const int ok = tessil::ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get());
      tessil::ERR_clear_error();
      // Only the first letter of the result counts, so any text after it does not matter.
      EXPECT_EQ(ok, r.at("Result")[0] == 'P' ? 1 : 0);
      run++;
    }
    // Curves named P-something must have matched at least one section. secp256k1 may run zero
    // cases, as it is not one of the NIST curves.
    if (bg.name[0] == 'P') {
      EXPECT_GT(run, 0) << bg.name;
    }
  }
}

// One case of the interoperability runs: our key's d, a digest, our DER signature of it.
struct InteropCase {
  // Points into the vector of groups given to interop_cases, so that vector must outlive the cases
  // and must not be resized meanwhile.
  const BuiltinGroup* bg;
  EcKey key;
  Bytes digest, sig;
};

// Random keys and digests (every digest length from a 160-bit one to a 512-bit one), signed
// here.
std::vector<InteropCase> interop_cases(int per_curve, uint64_t seed, std::string* input,
                                       const std::vector<BuiltinGroup>& groups) {
  // The seed repeats the digests only. Keys come from generated_key, which does not take `rng`,
  // and signing draws its own nonces, so the input text differs between runs.
  std::mt19937_64 rng(seed);
  std::vector<InteropCase> cases;
  std::ostringstream lines;
  // Each length has to be a key of `_HASH` in the Python prelude, where it selects the hash that
  // the digest is declared to come from. A new length needs an entry there as well.
  const size_t lengths[] = {20, 28, 32, 48, 64};
  for (const auto& bg : groups) {
    for (int i = 0; i < per_curve; i++) {
      // The lengths take turns, so 500 cases for a curve give 100 of each.
      InteropCase c{&bg, generated_key(bg.get()), random_bytes(rng, lengths[i % 5]), {}};
      c.sig = der_sign(c.digest, c.key.get());
      // Five fields separated by blanks: curve, private scalar, digest, signature and public
      // point. `cases()` in the prelude unpacks them in this order, so the two must be changed
      // together.
      lines << bg.python_name << " " << lower_hex(tessil::EC_KEY_get0_private_key(c.key.get()))
            << " " << to_hex(c.digest) << " " << to_hex(c.sig) << " "
            << to_hex(encode(bg.get(), tessil::EC_KEY_get0_public_key(c.key.get()))) << "\n";
      cases.push_back(std::move(c));
    }
  }
  *input = lines.str();
  return cases;
}

// Each output line: whether the peer accepted our signature, its own public point, its
// signature of the same digest and the ECDH value of its key with ours.
void check_interop_output(const std::vector<InteropCase>& cases, const std::string& out) {
  std::istringstream lines(out);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bg->name) + " digest " + to_hex(c.digest));
    std::string accepted, their_pub, their_sig, shared;
    // Stops at the first short or missing record. Reading on would use empty strings for a peer
    // that printed nothing, for example after its script broke off.
    ASSERT_TRUE(static_cast<bool>(lines >> accepted >> their_pub >> their_sig >> shared));
    EXPECT_EQ(accepted, "1");
    EcKey theirs = key_from_public(c.bg->get(), from_hex(their_pub));
    ASSERT_NE(theirs, nullptr);
    // The reverse direction: the peer signed the same digest with its own key, and the signature
    // is checked here against the public point it printed.
    EXPECT_EQ(der_verify(c.digest, from_hex(their_sig), theirs.get()), 1);
    Bytes ours(c.bg->field_bytes);
    size_t len = ours.size();
    // Our private scalar with the peer's point must equal the peer's scalar with our point. The
    // result is the x coordinate in field_bytes bytes, leading zeros included, so it can be
    // compared as text.
    ASSERT_EQ(tessil::ECDH_compute_shared_secret(
                  ours.data(), &len, tessil::EC_KEY_get0_public_key(theirs.get()), c.key.get()),
              1);
    EXPECT_EQ(to_hex(ours), shared);
  }
}

// Text placed before the scripts of both interoperability tests; `sys` and `_CRYPTO` must already
// be defined when it runs. `cases()` rebuilds our private key from its scalar and decodes the
// public point separately, so a point that is not on the curve already fails there.
const char* kPythonInteropPrelude = R"(
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils
_HASH = {20: hashes.SHA1, 28: hashes.SHA224, 32: hashes.SHA256, 48: hashes.SHA384,
         64: hashes.SHA512}
def cases():
    for line in open(sys.argv[1]):
        name, d, dg, sig, pub = line.split()
        c = _CRYPTO[name]()
        yield (c, ec.derive_private_key(int(d, 16), c), bytes.fromhex(dg), bytes.fromhex(sig),
               ec.EllipticCurvePublicKey.from_encoded_point(c, bytes.fromhex(pub)))
def pub_hex(key):
    return key.public_key().public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.UncompressedPoint).hex()
)";

TEST_F(Ecdsa, BothWaysWithPython3Cryptography) {
  std::string input;
  // Kept in a local because the cases hold pointers into it; passing a temporary vector would
  // leave them dangling.
  const std::vector<BuiltinGroup> groups = builtin_groups();
  const auto cases = interop_cases(500, 1621, &input, groups);
  // `Prehashed` tells the library that the bytes are already a digest, so it does not hash them
  // again. A refused signature prints 0 instead of ending the script, so the failure shows up with
  // its own case.
  const std::string out = python_curves_output(std::string(kPythonInteropPrelude) + R"(
for c, ours, dg, sig, our_pub in cases():
    algo = ec.ECDSA(utils.Prehashed(_HASH[len(dg)]()))
    try:
        our_pub.verify(sig, dg, algo)
        ok = 1
    except InvalidSignature:
        ok = 0
    theirs = ec.generate_private_key(c)
    print(ok, pub_hex(theirs), theirs.sign(dg, algo).hex(), theirs.exchange(ec.ECDH(), our_pub).hex())
)",
                                               input);
  check_interop_output(cases, out);
}

// `openssl pkeyutl` on fewer cases: each operation starts a process.
TEST_F(Ecdsa, BothWaysWithOpensslPkeyutl) {
  std::string input;
  const std::vector<BuiltinGroup> groups = builtin_groups();
  // Forty cases for a curve are eight of each digest length, and each case starts three openssl
  // processes: verify, sign and derive.
  const auto cases = interop_cases(40, 1622, &input, groups);
  // The files in the temporary directory are overwritten for each case, so the cases must run one
  // after another. A failed verification is reported as 0, while a failed signing or derivation
  // stops the script with openssl's error text, as there would be no value to print.
  const std::string out = python_curves_output(std::string(kPythonInteropPrelude) + R"(
import os, subprocess, tempfile
def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
def pkeyutl(*args):
    return subprocess.run(['openssl', 'pkeyutl'] + list(args), capture_output=True)
with tempfile.TemporaryDirectory() as d:
    p = lambda name: os.path.join(d, name)
    for c, ours, dg, sig, our_pub in cases():
        theirs = ec.generate_private_key(c)
        write(p('theirs.pem'), theirs.private_bytes(serialization.Encoding.PEM,
              serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
        write(p('ours.pem'), our_pub.public_bytes(serialization.Encoding.PEM,
              serialization.PublicFormat.SubjectPublicKeyInfo))
        write(p('dg'), dg)
        write(p('sig'), sig)
        ok = pkeyutl('-verify', '-pubin', '-inkey', p('ours.pem'), '-in', p('dg'),
                     '-sigfile', p('sig')).returncode == 0
        signed = pkeyutl('-sign', '-inkey', p('theirs.pem'), '-in', p('dg'))
        derived = pkeyutl('-derive', '-inkey', p('theirs.pem'), '-peerkey', p('ours.pem'))
        assert signed.returncode == 0 and derived.returncode == 0, (signed.stderr, derived.stderr)
        print(int(ok), pub_hex(theirs), signed.stdout.hex(), derived.stdout.hex())
)",
                                               input);
  check_interop_output(cases, out);
}

// Fixed (d, k, digest, w) cases: the attempt's signature and the ECDH value of d with w G, as
// DER and bytes, and python3's values for them.
struct FixedCase {
  const BuiltinGroup* bg;
  // d is the signing key and also our ECDH key, k is the nonce, and w is the private key of the
  // ECDH peer.
  Num d, k, w;
  Bytes digest;
};

std::vector<FixedCase> fixed_cases(const std::vector<BuiltinGroup>& groups) {
  std::mt19937_64 rng(1623);
  std::vector<FixedCase> cases;
  for (const auto& bg : groups) {
    // The digest lengths are 20, 31, 42, 53, 64 and 75 bytes. The first is shorter than every
    // order here, and the last must be cut even for the 66 bytes of P-521.
    for (int i = 0; i < 6; i++) {
      const EC_GROUP* group = bg.get();
      // The random draws stand in a braced list, which C++ evaluates from left to right. The same
      // seed therefore gives the same d, k, w and digest with any compiler, which function
      // arguments would not guarantee.
      cases.push_back({&bg, random_below(&group->order.N, rng, 1),
                       random_below(&group->order.N, rng, 1), random_below(&group->order.N, rng, 1),
                       random_bytes(rng, 20 + 11 * static_cast<size_t>(i))});
    }
  }
  return cases;
}

// "r,s shared" for one case: r and s in lower-case hexadecimal, the shared x in L bytes.
std::string fixed_case_text(const FixedCase& c) {
  const EC_GROUP* group = c.bg->get();
  EcKey key = key_from_private(group, c.d.get());
  const EC_SCALAR k = scalar_of(group, c.k.get());
  int retry = 0;
  // Uses the single attempt because ECDSA_do_sign picks a fresh nonce for each call and could not
  // be compared with a fixed expected value.
  Sig sig(tessil::ecdsa_sign_impl(group, &retry, &key->priv_key->scalar, &k, c.digest.data(),
                                  c.digest.size()));
  EcKey peer = key_from_private(group, c.w.get());
  Bytes shared(c.bg->field_bytes);
  size_t len = shared.size();
  // The shared secret is computed only if signing worked. Any failure gives the text "error",
  // which can never equal a line from Python, so the caller needs no separate check.
  const bool ok = sig != nullptr &&
                  tessil::ECDH_compute_shared_secret(shared.data(), &len,
                                                     tessil::EC_KEY_get0_public_key(peer.get()),
                                                     key.get());
  if (!ok) return "error";
  // r and s are printed without leading zeros to match Python's %x, while the shared value keeps
  // its full width to match the padded %0*x.
  return lower_hex(tessil::ECDSA_SIG_get0_r(sig.get())) + "," +
         lower_hex(tessil::ECDSA_SIG_get0_s(sig.get())) + " " + to_hex(shared);
}

// Under every capability mask of the matrix the signatures of a fixed nonce and the shared
// secrets are python3's, so every mask gives the same bytes.
TEST(DispatchEcKeys, FixedNonceSignaturesAndSharedSecrets) {
  // Nothing in this body selects a mask. Each run compares with Python under the mask in force,
  // and equality between masks follows because all of them are held to the same expected text.
  const std::vector<BuiltinGroup> groups = builtin_groups();
  const auto cases = fixed_cases(groups);
  std::ostringstream input;
  for (const auto& c : cases) {
    input << c.bg->python_name << " " << lower_hex(c.d.get()) << " " << lower_hex(c.k.get())
          << " " << lower_hex(c.w.get()) << " " << to_hex(c.digest) << "\n";
  }
  // Computes the textbook formulas with plain integers: r is the x coordinate of k G mod n, and s
  // is (e + r d) / k mod n. The shared value is the x coordinate of (d w) G, which equals d times
  // the peer's point w G.
  const std::string out = python_curves_output(std::string(kPythonDigestInt) + R"(
for line in open(sys.argv[1]):
    name, d, k, w, dg = line.split()
    p, n, a, b, G = curve(name)
    d, k, w = int(d, 16), int(k, 16), int(w, 16)
    r = mul(curve(name), k, G)[0] % n
    s = (digest_int(n, bytes.fromhex(dg)) + r * d) * pow(k, -1, n) % n
    L = (p.bit_length() + 7) // 8
    print('%x,%x %0*x' % (r, s, 2 * L, pub(name, d * w)[0]))
)",
                                               input.str());
  std::istringstream lines(out);
  for (const auto& c : cases) {
    std::string want;
    std::getline(lines, want);
    EXPECT_EQ(fixed_case_text(c), want) << c.bg->name;
  }
}

// Signing and ECDH with d and k secret: nothing may branch on them or index with them but the
// zero tests of r and s, which the signature publishes.
TEST(ConstantTimeEcKeys, SigningAndSharedSecret) {
  const std::vector<BuiltinGroup> groups = builtin_groups();
  std::mt19937_64 rng(1624);
  for (const auto& bg : groups) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    // The generator's jitter entropy does not start under valgrind: keys come from the test's
    // own numbers.
    Num d = random_below(&group->order.N, rng, 1), k = random_below(&group->order.N, rng, 1);
    Num w = random_below(&group->order.N, rng, 1);
    EcKey key = key_from_private(group, d.get());
    EcKey peer = key_from_private(group, w.get());
    const Bytes digest = random_bytes(rng, 32);
    EC_SCALAR sk = scalar_of(group, k.get());
    int retry = 0;
    // The reference results are computed before anything is marked secret. The second run then
    // uses identical inputs, so it can be checked for correctness as well as for its use of
    // secrets.
    Sig want(tessil::ecdsa_sign_impl(group, &retry, &key->priv_key->scalar, &sk, digest.data(),
                                     digest.size()));
    Bytes want_shared(bg.field_bytes), shared(bg.field_bytes);
    size_t len = want_shared.size();
    ASSERT_EQ(tessil::ECDH_compute_shared_secret(want_shared.data(), &len,
                                                 tessil::EC_KEY_get0_public_key(peer.get()),
                                                 key.get()),
              1);

    // From here the private scalar and the nonce count as secret, and a branch or an index that
    // depends on them is reported when the test runs under valgrind. The digest and the peer's
    // point stay public.
    secret(&key->priv_key->scalar, sizeof(EC_SCALAR));
    secret(&sk, sizeof(sk));
    Sig sig(tessil::ecdsa_sign_impl(group, &retry, &key->priv_key->scalar, &sk, digest.data(),
                                    digest.size()));
    // The length is both input and output, so it is set to the buffer's size again before the
    // second call.
    len = shared.size();
    const int ok = tessil::ECDH_compute_shared_secret(
        shared.data(), &len, tessil::EC_KEY_get0_public_key(peer.get()), key.get());
    // The checks below branch on these values, so the marks have to come off first; otherwise the
    // test's own comparisons would be reported. The private scalar is released as well, because
    // the key object lives on until the end of the loop body.
    declassify(&ok, sizeof(ok));
    declassify(shared.data(), shared.size());
    declassify(&key->priv_key->scalar, sizeof(EC_SCALAR));
    ASSERT_NE(sig, nullptr);
    // r and s get no declassify call here although the comparison branches on them: they are
    // public output, and the signing code has to have released them by the time it returns.
    EXPECT_EQ(tessil::BN_cmp(tessil::ECDSA_SIG_get0_r(sig.get()),
                             tessil::ECDSA_SIG_get0_r(want.get())),
              0);
    EXPECT_EQ(tessil::BN_cmp(tessil::ECDSA_SIG_get0_s(sig.get()),
                             tessil::ECDSA_SIG_get0_s(want.get())),
              0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(shared, want_shared);
  }
}

}  // namespace
}  // namespace tessil_test
