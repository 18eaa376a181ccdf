/*
 * Checks ML-DSA against the Wycheproof vectors, against hashes rebuilt by hand, and for its
 * handling of lengths, contexts and secret data. The vector tests call the internal signer,
 * because that is where rnd can be fixed and signatures compared byte for byte. The others mix the
 * routines that return 0 or -1 with the per-set entry points that return 1 or 0, so the expected
 * values differ between tests. Keys mostly come from fixed seeds through keys_from_seed, which
 * keeps failures repeatable.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/sign.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/digest.hpp"
#include "tessil/test/ml_dsa.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using tessil_test::params_for;

// Builds the prefix separately from the code under test: a zero byte, the context length, then the
// context. The context {'c'} gives 00 01 63.
Bytes prefix_of(const Bytes& ctx) {
  Bytes p = {0, static_cast<uint8_t>(ctx.size())};
  p.insert(p.end(), ctx.begin(), ctx.end());
  return p;
}

using tessil_test::shake256;

// Both keys in their packed byte form.
struct Keys {
  Bytes pk, sk;
};

// The buffers are sized from the parameter set, as the routine is given no lengths. The seed must
// hold 32 bytes; the vector runner checks that before calling.
Keys keys_from_seed(const ml_dsa_params& p, const Bytes& seed) {
  Keys k{Bytes(p.public_key_bytes), Bytes(p.secret_key_bytes)};
  EXPECT_EQ(ml_dsa_keypair_internal(&p, k.pk.data(), k.sk.data(), seed.data()), 0);
  return k;
}

// The Wycheproof signing files: with a seed the keys are derived and compared; every valid
// case is signed through the internal routine with its rnd (zero unless given), byte for byte,
// and verified; invalid ones are refused.
void run_sign_file(int set, bool seeded) {
  // Set 44 with seeds reads mldsa_44_sign_seed_test.json.
  const std::string name = "mldsa_" + std::to_string(set) + (seeded ? "_sign_seed_test.json" : "_sign_noseed_test.json");
  const auto doc = tessil_test::read_wycheproof(name);
  // A discarded document is one that did not parse; going on would index into nothing.
  ASSERT_FALSE(doc.is_discarded()) << name;
  const ml_dsa_params p = params_for(set);
  // Counts skipped and refused cases as well, so the total can be compared with the file's own
  // count at the end.
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    // Without seeds this stays empty, and the length check below is bypassed by its first
    // condition.
    const Bytes seed = seeded ? from_hex(group["privateSeed"].get<std::string>()) : Bytes();
    if (seeded && seed.size() != ML_DSA_SEEDBYTES) {
      // A seed of another length: the key-object layer refuses it, nothing here is reached.
      for (const auto& t : group["tests"]) {
        EXPECT_EQ(t["result"], "invalid") << t["tcId"];
        ++checked;
      }
      continue;
    }
    // A null key cannot be decoded from hex, so this test must come before the line that reads it.
    if (group["publicKey"].is_null()) {
      // A private key of the wrong length: refused by the key-object layer before signing.
      for (const auto& t : group["tests"]) {
        EXPECT_EQ(t["result"], "invalid") << t["tcId"];
        ++checked;
      }
      continue;
    }
    Bytes sk, pk = from_hex(group["publicKey"].get<std::string>());
    if (seeded) {
      // The derived public key must equal the one in the file. The derived private key is then
      // used for signing, so the signature comparison covers key derivation too.
      const Keys k = keys_from_seed(p, seed);
      EXPECT_EQ(to_hex(k.pk), to_hex(pk)) << name;
      sk = k.sk;
    } else {
      sk = from_hex(group["privateKey"].get<std::string>());
    }
    for (const auto& t : group["tests"]) {
      const int id = t["tcId"].get<int>();
      SCOPED_TRACE(name + " case " + std::to_string(id) + " " + t["comment"].get<std::string>());
      const bool valid = t["result"] == "valid";
      // Cases that give no rnd use 32 zero bytes, which makes the expected signature reproducible.
      const Bytes rnd = t.contains("rnd") ? from_hex(t["rnd"].get<std::string>()) : Bytes(32, 0);
      // A case with no message carries mu instead and goes through the external form.
      const bool external = !t.contains("msg");
      Bytes sig(p.bytes);
      size_t sig_len = 0;
      if (!valid) {
        // Too long a context, or a private key of the wrong size: the entry points refuse.
        const Bytes msg = t.contains("msg") ? from_hex(t["msg"].get<std::string>()) : Bytes();
        const Bytes ctx = t.contains("ctx") ? from_hex(t["ctx"].get<std::string>()) : Bytes();
        // The signer takes no key length, so a shorter key would be read past its end.
        ASSERT_EQ(sk.size(), p.secret_key_bytes);
        const auto& flags = t["flags"];
        if (std::find(flags.begin(), flags.end(), "InvalidPrivateKey") != flags.end()) {
          // Secret vectors out of range with a consistent tr: nothing at this layer looks at
          // their range (their unpacking checks none); whether such a key is accepted is the
          // key decoders' question.
        } else {
          // The public entry point is used here because it is the one that checks the context
          // length; the internal routine takes a prefix that is already built.
          EXPECT_EQ(ml_dsa_sign(&p, sig.data(), &sig_len, msg.data(), msg.size(), ctx.data(), ctx.size(), sk.data()), -1);
        }
        ++checked;
        continue;
      }
      ASSERT_EQ(sk.size(), p.secret_key_bytes);
      // Verification below runs on the signature from the file, and the comparison after it ties
      // the one just made to the same bytes. A failure therefore shows whether signing or
      // verifying went wrong.
      const Bytes expected = from_hex(t["sig"].get<std::string>());
      if (external) {
        const Bytes mu = from_hex(t["mu"].get<std::string>());
        // The null prefix has length 0 and the final 1 selects mu as the input. The public mu
        // entry point would draw its own rnd and could not match the file.
        ASSERT_EQ(ml_dsa_sign_internal(&p, sig.data(), &sig_len, mu.data(), mu.size(), nullptr, 0, rnd.data(), sk.data(), 1), 0);
        EXPECT_EQ(ml_dsa_extmu_verify(&p, expected.data(), expected.size(), mu.data(), mu.size(), pk.data()), 0);
      } else {
        const Bytes msg = from_hex(t["msg"].get<std::string>());
        const Bytes ctx = t.contains("ctx") ? from_hex(t["ctx"].get<std::string>()) : Bytes();
        // The internal signer gets the prefix already built, while ml_dsa_verify builds its own
        // from ctx. Agreement between the two checks both constructions.
        const Bytes prefix = prefix_of(ctx);
        ASSERT_EQ(ml_dsa_sign_internal(&p, sig.data(), &sig_len, msg.data(), msg.size(), prefix.data(), prefix.size(), rnd.data(), sk.data(), 0), 0);
        EXPECT_EQ(ml_dsa_verify(&p, expected.data(), expected.size(), msg.data(), msg.size(), ctx.data(), ctx.size(), pk.data()), 0);
        // Where the file also lists mu, the hash is rebuilt here in two steps, which pins down the
        // order of key hash, prefix and message.
        if (t.contains("mu")) {
          // mu = SHAKE256(SHAKE256(pk, 64) || prefix || message, 64)
          Bytes in = shake256(pk, 64);
          in.insert(in.end(), prefix.begin(), prefix.end());
          in.insert(in.end(), msg.begin(), msg.end());
          EXPECT_EQ(to_hex(shake256(in, 64)), t["mu"].get<std::string>());
        }
      }
      // Compared with the full size, since sig was allocated at that size and its own length
      // proves nothing.
      EXPECT_EQ(sig_len, p.bytes);
      EXPECT_EQ(to_hex(sig), to_hex(expected));
      ++checked;
    }
  }
  // Fails if a group was passed over without being counted.
  EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

// The parameter is the number of the parameter set.
class MlDsaWycheproof : public testing::TestWithParam<int> {};

TEST_P(MlDsaWycheproof, SignWithSeed) { run_sign_file(GetParam(), true); }
TEST_P(MlDsaWycheproof, SignWithExpandedKey) { run_sign_file(GetParam(), false); }

// Runs valid and invalid signatures alike through the public verifiers and expects 0 or -1
// accordingly.
TEST_P(MlDsaWycheproof, Verify) {
  const int set = GetParam();
  const std::string name = "mldsa_" + std::to_string(set) + "_verify_test.json";
  const auto doc = tessil_test::read_wycheproof(name);
  ASSERT_FALSE(doc.is_discarded()) << name;
  const ml_dsa_params p = params_for(set);
  int checked = 0;
  for (const auto& group : doc["testGroups"]) {
    const Bytes pk = from_hex(group["publicKey"].get<std::string>());
    for (const auto& t : group["tests"]) {
      SCOPED_TRACE(name + " case " + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>());
      const bool valid = t["result"] == "valid";
      ++checked;
      // The verifier is given no key length, so a key of another size must not reach it.
      if (pk.size() != p.public_key_bytes) {
        EXPECT_FALSE(valid);  // refused by the key-object layer before verification
        continue;
      }
      const Bytes sig = from_hex(t["sig"].get<std::string>());
      int ret;
      if (t.contains("msg")) {
        const Bytes msg = from_hex(t["msg"].get<std::string>());
        const Bytes ctx = t.contains("ctx") ? from_hex(t["ctx"].get<std::string>()) : Bytes();
        // The signature's real length is passed on, so truncated and extended signatures are
        // refused by the routine itself and need no special case here.
        ret = ml_dsa_verify(&p, sig.data(), sig.size(), msg.data(), msg.size(), ctx.data(), ctx.size(), pk.data());
      } else {
        // As in the signing files, a case with no message provides mu.
        const Bytes mu = from_hex(t["mu"].get<std::string>());
        ret = ml_dsa_extmu_verify(&p, sig.data(), sig.size(), mu.data(), mu.size(), pk.data());
      }
      EXPECT_EQ(ret, valid ? 0 : -1);
    }
  }
  EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

// Each of the three tests above runs once for each set, nine runs in all.
INSTANTIATE_TEST_SUITE_P(Sets, MlDsaWycheproof, testing::Values(44, 65, 87));

// Recomputes the seed expansion by hand and compares the pieces that are visible in the packed
// keys.
TEST(MlDsa, KeysComeFromTheSeedAndTheHashedInputEndsWithKAndL) {
  const Bytes seed(32, 0x42);
  for (const int set : {44, 65, 87}) {
    const ml_dsa_params p = params_for(set);
    // Two runs from one seed must agree in every byte, which would show any use of randomness or
    // of uninitialised memory that changed the output.
    const Keys a = keys_from_seed(p, seed), b = keys_from_seed(p, seed);
    EXPECT_EQ(a.pk, b.pk);
    EXPECT_EQ(a.sk, b.sk);
    // rho (the first 32 bytes of both keys) is SHAKE256(seed || k || l).
    Bytes in = seed;
    in.push_back(p.k);
    in.push_back(p.l);
    // 128 bytes are rho (32), rho' (64) and K (32), so K is the part from 96 on.
    const Bytes expanded = shake256(in, 128);
    EXPECT_EQ(Bytes(a.pk.begin(), a.pk.begin() + 32), Bytes(expanded.begin(), expanded.begin() + 32));
    // The private key starts with rho at 0, K at 32 and tr at 64. The middle 64 bytes of the
    // expansion are not stored, so they are not compared here.
    EXPECT_EQ(Bytes(a.sk.begin() + 32, a.sk.begin() + 64), Bytes(expanded.begin() + 96, expanded.end()))
        << "K follows rho in the private key";
    // tr is SHAKE256 of the public key.
    EXPECT_EQ(Bytes(a.sk.begin() + 64, a.sk.begin() + 128), shake256(a.pk, 64));
  }
}

// Uses the public entry points with real randomness, then tries contexts on both sides of the
// 255-byte limit.
TEST(MlDsa, HedgedSignaturesDifferAndVerifyAndContextsFollowTheirLimit) {
  for (const int set : {44, 65, 87}) {
    SCOPED_TRACE(set);
    const ml_dsa_params p = params_for(set);
    Bytes pk(p.public_key_bytes), sk(p.secret_key_bytes), seed(32);
    ASSERT_EQ(ml_dsa_keypair(&p, pk.data(), sk.data(), seed.data()), 0);
    // Deriving again from the returned seed must give the same public key, or a caller storing the
    // seed would lose the key.
    EXPECT_EQ(keys_from_seed(p, seed).pk, pk) << "the seed drawn is handed back";
    const Bytes msg = {'h', 'i'};
    Bytes s1(p.bytes), s2(p.bytes);
    size_t n1 = 0, n2 = 0;
    ASSERT_EQ(ml_dsa_sign(&p, s1.data(), &n1, msg.data(), msg.size(), nullptr, 0, sk.data()), 0);
    ASSERT_EQ(ml_dsa_sign(&p, s2.data(), &n2, msg.data(), msg.size(), nullptr, 0, sk.data()), 0);
    // The two calls differ only in the 32 random bytes each one draws; an accidental match is out
    // of the question.
    EXPECT_NE(s1, s2);
    EXPECT_EQ(ml_dsa_verify(&p, s1.data(), n1, msg.data(), msg.size(), nullptr, 0, pk.data()), 0);
    EXPECT_EQ(ml_dsa_verify(&p, s2.data(), n2, msg.data(), msg.size(), nullptr, 0, pk.data()), 0);
    // One byte short fails before any decoding; another message or context fails.
    EXPECT_EQ(ml_dsa_verify(&p, s1.data(), n1 - 1, msg.data(), msg.size(), nullptr, 0, pk.data()), -1);
    const Bytes other = {'h', 'o'};
    EXPECT_EQ(ml_dsa_verify(&p, s1.data(), n1, other.data(), other.size(), nullptr, 0, pk.data()), -1);
    // The signature was made with an empty context, whose prefix is 00 00; this one gives 00 01
    // 63, so mu differs.
    const Bytes ctx1 = {'c'};
    EXPECT_EQ(ml_dsa_verify(&p, s1.data(), n1, msg.data(), msg.size(), ctx1.data(), 1, pk.data()), -1);

    // 255 is the largest value the length byte can hold. At 256 the byte would wrap to 0 and look
    // like an empty context, hence the refusal.
    const Bytes ctx255(255, 'x'), ctx256(256, 'x');
    ASSERT_EQ(ml_dsa_sign(&p, s1.data(), &n1, msg.data(), msg.size(), ctx255.data(), 255, sk.data()), 0);
    EXPECT_EQ(ml_dsa_verify(&p, s1.data(), n1, msg.data(), msg.size(), ctx255.data(), 255, pk.data()), 0);
    // The 0xEE filling and the length 7 are markers: if both survive, the refusal came before
    // anything was written.
    Bytes untouched(p.bytes, 0xEE);
    size_t len = 7;
    EXPECT_EQ(ml_dsa_sign(&p, untouched.data(), &len, msg.data(), msg.size(), ctx256.data(), 256, sk.data()), -1);
    EXPECT_EQ(untouched, Bytes(p.bytes, 0xEE));
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(ml_dsa_verify(&p, s1.data(), n1, msg.data(), msg.size(), ctx256.data(), 256, pk.data()), -1);
  }
}

// Signs the same content in both forms with a fixed rnd and expects identical bytes.
TEST(MlDsa, AnEmptyContextIsThePrefixZeroZeroAndMuSigningMatchesMessageSigning) {
  const ml_dsa_params p = params_for(65);
  const Keys k = keys_from_seed(p, Bytes(32, 7));
  const Bytes msg = {1, 2, 3};
  const Bytes rnd(32, 9);
  Bytes by_message(p.bytes), by_mu(p.bytes);
  size_t n = 0;
  // Zero for the pure form, then zero for the length of the context.
  const Bytes prefix = {0, 0};
  ASSERT_EQ(ml_dsa_sign_internal(&p, by_message.data(), &n, msg.data(), msg.size(), prefix.data(), 2, rnd.data(), k.sk.data(), 0), 0);
  Bytes in = shake256(k.pk, 64);
  in.insert(in.end(), prefix.begin(), prefix.end());
  in.insert(in.end(), msg.begin(), msg.end());
  const Bytes mu = shake256(in, 64);
  // With K, rnd and mu all equal, the mask seed is equal too, so both calls go through the same
  // attempts to the same signature.
  ASSERT_EQ(ml_dsa_sign_internal(&p, by_mu.data(), &n, mu.data(), 64, nullptr, 0, rnd.data(), k.sk.data(), 1), 0);
  EXPECT_EQ(by_message, by_mu);
  // Crosses the forms over: the signature made from mu is verified with the message, and the other
  // way round.
  EXPECT_EQ(ml_dsa_verify(&p, by_mu.data(), n, msg.data(), msg.size(), nullptr, 0, k.pk.data()), 0);
  EXPECT_EQ(ml_dsa_extmu_verify(&p, by_message.data(), n, mu.data(), 64, k.pk.data()), 0);
}

// A mu of any length but 64 is refused before a byte of it is read: the 63-byte one ends where
// an unreadable page begins.
TEST(MlDsa, ExternalMuOfAnotherLengthIsRefusedUnread) {
  for (const int set : {44, 65, 87}) {
    const ml_dsa_params p = params_for(set);
    const Keys k = keys_from_seed(p, Bytes(32, 1));
    // The buffer ends at the guard page, so reading a 64th byte would crash the test instead of
    // passing unnoticed.
    tessil_test::GuardedBuffer mu63(63);
    std::memset(mu63.data(), 0x11, 63);
    Bytes sig(p.bytes, 0);
    size_t n = 0;
    EXPECT_EQ(ml_dsa_extmu_sign(&p, sig.data(), &n, mu63.data(), 63, k.sk.data()), -1);
    EXPECT_EQ(ml_dsa_extmu_verify(&p, sig.data(), sig.size(), mu63.data(), 63, k.pk.data()), -1);
    // A mu that is too long is a separate case: its first 64 bytes could be used without any bad
    // read, so only the return value shows the refusal.
    const Bytes mu65(65, 0x11);
    EXPECT_EQ(ml_dsa_extmu_sign(&p, sig.data(), &n, mu65.data(), 65, k.sk.data()), -1);
    // A good signature over the first 64 bytes still does not verify with a 65th.
    ASSERT_EQ(ml_dsa_extmu_sign(&p, sig.data(), &n, mu65.data(), 64, k.sk.data()), 0);
    EXPECT_EQ(ml_dsa_extmu_verify(&p, sig.data(), n, mu65.data(), 64, k.pk.data()), 0);
    EXPECT_EQ(ml_dsa_extmu_verify(&p, sig.data(), n, mu65.data(), 65, k.pk.data()), -1);
  }
  // The per-set entry points give 0 for the refusals.
  Bytes pk(ML_DSA_44_PUBLIC_KEY_BYTES), sk(ML_DSA_44_PRIVATE_KEY_BYTES), seed(32), sig(ML_DSA_44_SIGNATURE_BYTES);
  // These wrappers return 1 for success, unlike the routines used above, and take the key as the
  // first argument when signing and verifying.
  ASSERT_EQ(ml_dsa_44_keypair(pk.data(), sk.data(), seed.data()), 1);
  size_t n = 0;
  const Bytes mu(63, 0);
  EXPECT_EQ(ml_dsa_extmu_44_sign(sk.data(), sig.data(), &n, mu.data(), 63), 0);
  EXPECT_EQ(ml_dsa_extmu_44_verify(pk.data(), sig.data(), sig.size(), mu.data(), 63), 0);
}

// Runs one sequence over the three sets of wrappers to check that each is tied to its own
// parameters and turns results into 1 or 0.
TEST(MlDsa, PerSetEntryPointsAnswerOneOrZero) {
  // The function pointers fix the signatures shared by the wrappers, so a set with another
  // argument order or type would not compile.
  struct Row {
    int (*keypair)(uint8_t*, uint8_t*, uint8_t*);
    int (*keypair_internal)(uint8_t*, uint8_t*, const uint8_t*);
    int (*sign)(const uint8_t*, uint8_t*, size_t*, const uint8_t*, size_t, const uint8_t*, size_t);
    int (*verify)(const uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t);
    int (*pk_from_sk)(uint8_t*, const uint8_t*);
    size_t pk_len, sk_len, sig_len;
  };
  const Row rows[] = {
      {ml_dsa_44_keypair, ml_dsa_44_keypair_internal, ml_dsa_44_sign, ml_dsa_44_verify, ml_dsa_44_pack_pk_from_sk,
       ML_DSA_44_PUBLIC_KEY_BYTES, ML_DSA_44_PRIVATE_KEY_BYTES, ML_DSA_44_SIGNATURE_BYTES},
      {ml_dsa_65_keypair, ml_dsa_65_keypair_internal, ml_dsa_65_sign, ml_dsa_65_verify, ml_dsa_65_pack_pk_from_sk,
       ML_DSA_65_PUBLIC_KEY_BYTES, ML_DSA_65_PRIVATE_KEY_BYTES, ML_DSA_65_SIGNATURE_BYTES},
      {ml_dsa_87_keypair, ml_dsa_87_keypair_internal, ml_dsa_87_sign, ml_dsa_87_verify, ml_dsa_87_pack_pk_from_sk,
       ML_DSA_87_PUBLIC_KEY_BYTES, ML_DSA_87_PRIVATE_KEY_BYTES, ML_DSA_87_SIGNATURE_BYTES},
  };
  for (const Row& r : rows) {
    Bytes pk(r.pk_len), sk(r.sk_len), seed(32), sig(r.sig_len), again(r.pk_len);
    ASSERT_EQ(r.keypair(pk.data(), sk.data(), seed.data()), 1);
    Bytes pk2(r.pk_len), sk2(r.sk_len);
    // Uses the seed the first call handed back, so both calls must arrive at the same pair.
    ASSERT_EQ(r.keypair_internal(pk2.data(), sk2.data(), seed.data()), 1);
    EXPECT_EQ(pk2, pk);
    EXPECT_EQ(sk2, sk);
    size_t n = 0;
    const Bytes msg = {'m'};
    ASSERT_EQ(r.sign(sk.data(), sig.data(), &n, msg.data(), 1, nullptr, 0), 1);
    EXPECT_EQ(n, r.sig_len);
    EXPECT_EQ(r.verify(pk.data(), sig.data(), n, msg.data(), 1, nullptr, 0), 1);
    // Byte 5 lies in c~, which takes up the first 32 bytes or more, so the recomputed hash cannot
    // be expected to match it.
    sig[5] ^= 1;
    EXPECT_EQ(r.verify(pk.data(), sig.data(), n, msg.data(), 1, nullptr, 0), 0);

    EXPECT_EQ(r.pk_from_sk(again.data(), sk.data()), 1);
    EXPECT_EQ(again, pk);
    // rho, s1 and s2 are untouched, so the rebuilt public key is still right and only the
    // comparison with the stored hash fails.
    sk[64 + 10] ^= 0x80;  // a bit of the stored tr
    EXPECT_EQ(r.pk_from_sk(again.data(), sk.data()), 0);
    EXPECT_EQ(again, pk) << "the public key is written either way";
  }
}

TEST(MlDsaSamplers, RejEtaMapsTheNibbles) {
  const ml_dsa_params p2 = params_for(44), p4 = params_for(65);
  // Nibbles 0..15, low nibble first: bytes 0x10, 0x32, ...
  uint8_t bytes[8];
  // Byte i holds 2i in the low nibble and 2i + 1 in the high one: i = 1 gives 0x32 and i = 7 gives
  // 0xFE.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>((2 * i) | ((2 * i + 1) << 4));
  int32_t out[16];
  // All sixteen values are offered and only 15 is rejected. The result repeats 2 to -2 three
  // times.
  ASSERT_EQ(rej_eta(&p2, out, 16, bytes, 8), 15u);
  const int32_t eta2[15] = {2, 1, 0, -1, -2, 2, 1, 0, -1, -2, 2, 1, 0, -1, -2};
  EXPECT_EQ(std::memcmp(out, eta2, sizeof eta2), 0);
  // With eta 4 the nibbles 0 to 8 are kept and 9 to 15 dropped. The call overwrites the first nine
  // places of out.
  ASSERT_EQ(rej_eta(&p4, out, 16, bytes, 8), 9u);
  const int32_t eta4[9] = {4, 3, 2, 1, 0, -1, -2, -3, -4};
  EXPECT_EQ(std::memcmp(out, eta4, sizeof eta4), 0);
  // The high nibble is read only while a coefficient is still wanted.
  EXPECT_EQ(rej_eta(&p4, out, 1, bytes, 8), 1u);
  EXPECT_EQ(out[0], 4);
}

// Feeds random strings to the challenge sampler and checks the shape of the result, not particular
// values.
TEST(MlDsaSamplers, TheChallengeHasTauSignedOnes) {
  for (const int set : {44, 65, 87}) {
    const ml_dsa_params p = params_for(set);
    // Seeding with the set number makes the run repeatable while giving each set different inputs.
    std::mt19937_64 rng(set);
    for (int round = 0; round < 50; ++round) {
      Bytes c_tilde(p.c_tilde_bytes);
      for (auto& b : c_tilde) b = static_cast<uint8_t>(rng());
      ml_dsa_poly c;
      ml_dsa_poly_challenge(&p, &c, c_tilde.data());
      size_t ones = 0;
      for (const int32_t v : c.coeffs) {
        ASSERT_TRUE(v == 0 || v == 1 || v == -1);
        ones += v != 0;
      }
      // Exactly tau, not at most: a position drawn twice has its old value moved, not overwritten,
      // so none is lost.
      EXPECT_EQ(ones, p.tau);
    }
  }
}

// One signing under memcheck with K, s1, s2, t0 (the private key past rho and tr) and rnd
// undefined. What may look at them: the rejection decisions, the challenge sampler and the
// hint's encoding, whose inputs the signature publishes (suppressed in tessil/test/memcheck.supp).
TEST(ConstantTimeMlDsa, SigningLooksAtNoSecretElsewhere) {
  for (const int set : {44, 65, 87}) {
    const ml_dsa_params p = params_for(set);
    // The keys are made before anything is marked, so key generation is not part of this check.
    Keys k = keys_from_seed(p, Bytes(32, 3));
    Bytes rnd(32, 5), sig(p.bytes);
    const Bytes msg = {'x'}, prefix = {0, 0};
    (void)VALGRIND_MAKE_MEM_UNDEFINED(k.sk.data() + 32, 32);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(k.sk.data() + 128, k.sk.size() - 128);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(rnd.data(), rnd.size());
    size_t n = 0;
    // The internal routine is called so that the marked rnd is the one used. Marking changes no
    // values, so signing still has to succeed; memcheck reports a jump or an address that depends
    // on a marked byte.
    EXPECT_EQ(ml_dsa_sign_internal(&p, sig.data(), &n, msg.data(), 1, prefix.data(), 2, rnd.data(), k.sk.data(), 0), 0);
    (void)VALGRIND_MAKE_MEM_DEFINED(sig.data(), sig.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(k.sk.data(), k.sk.size());
    // The signature was computed from marked bytes and carries the mark with it. It is cleared
    // above because the verifier branches on signature data by design and would otherwise be
    // reported.
    EXPECT_EQ(ml_dsa_verify(&p, sig.data(), n, msg.data(), 1, nullptr, 0, k.pk.data()), 0);
  }
}

}  // namespace
