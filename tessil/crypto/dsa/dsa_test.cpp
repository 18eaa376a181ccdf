// DSA: the key checks, signature sizes, signing and verification (round trips, refused values,
// long digests, the CAVP SigVer files), FIPS 186-2 parameter generation (the CAVP PQGGen and
// PQGVer files, and python3's reading of the method on seeds whose increments wrap),
// key generation, and the constant-time memcheck case.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/dsa/dsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/rand_extra/jitter.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/digest.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"

// The signing nonce is marked secret for the constant-time run.
TESSIL_BEGIN_NAMESPACE
void bn_secret_for_testing(const void* p, size_t len) { tessil_test::secret(p, len); }
TESSIL_END_NAMESPACE

namespace tessil_test {

// Drops one reference, so a key held in a Dsa is freed with its numbers and contexts unless
// someone took another reference.
struct DsaDeleter {
  void operator()(tessil::DSA* dsa) const { tessil::DSA_free(dsa); }
};
using Dsa = std::unique_ptr<tessil::DSA, DsaDeleter>;
struct DsaSigDeleter {
  void operator()(tessil::DSA_SIG* sig) const { tessil::DSA_SIG_free(sig); }
};
using DsaSig = std::unique_ptr<tessil::DSA_SIG, DsaSigDeleter>;

namespace {

using namespace tessil;

using DsaCore = CleanErrorQueue;
using ConstantTimeDsa = CleanErrorQueue;

// release() hands each number to the key, whose DSA_free then frees it. Nothing is checked here,
// so tests can build keys that dsa_check_key refuses.
Dsa make_dsa(const std::string& p, const std::string& q, const std::string& g) {
  Dsa dsa(DSA_new());
  dsa->p = hex_num(p).release();
  dsa->q = hex_num(q).release();
  dsa->g = hex_num(g).release();
  return dsa;
}

// Copies both numbers because DSA_SIG_free frees r and s; callers can therefore pass a shared
// constant or numbers that belong to another signature or key.
DsaSig make_sig(const BIGNUM* r, const BIGNUM* s) {
  DsaSig sig(DSA_SIG_new());
  sig->r = BN_dup(r);
  sig->s = BN_dup(s);
  return sig;
}

// The closing bracket in the search ties the digest's name to the end of the section header, so a
// name elsewhere in the header does not count.
const EVP_MD* md_of_section(const std::string& section) {
  for (const auto& [name, md] : std::vector<std::pair<std::string, const EVP_MD*>>{
           {"SHA-1", EVP_sha1()}, {"SHA-224", EVP_sha224()}, {"SHA-256", EVP_sha256()},
           {"SHA-384", EVP_sha384()}, {"SHA-512", EVP_sha512()}}) {
    if (section.find(name + "]") != std::string::npos) return md;
  }
  return EVP_sha1();  // the FIPS 186-2 files
}

// The first [mod = L=2048, N=256, ...] parameters of the FIPS 186-3 key-pair file, with a
// key pair.
Dsa key_2048_256() {
  // Parameters and key pairs come in separate records: a record with P sets the current p, q and
  // g, and the X and Y records after it use them.
  std::string p, q, g;
  for (const auto& r : read_rsp("asymmetric/DSA/FIPS_186-3/KeyPair.rsp")) {
    if (!rsp_value(r, "P").empty()) {
      p = rsp_value(r, "P"), q = rsp_value(r, "Q"), g = rsp_value(r, "G");
      continue;
    }
    if (r.at("[]").find("N=256") == std::string::npos) continue;
    Dsa dsa = make_dsa(p, q, g);
    dsa->priv_key = hex_num(rsp_value(r, "X")).release();
    dsa->pub_key = hex_num(rsp_value(r, "Y")).release();
    return dsa;
  }
  // ADD_FAILURE records the failure and carries on. The fatal ASSERT macros cannot be used in a
  // function that returns a value, so null is returned as well.
  ADD_FAILURE() << "no 2048/256 key";
  return nullptr;
}

// Passes each bad key to the check, key generation, signing and verification, expecting the same
// single error from all four, since the other three call dsa_check_key before anything else.
TEST_F(DsaCore, KeyChecksRefuseEveryOperation) {
  const Dsa good = key_2048_256();
  ASSERT_NE(good, nullptr);
  const std::string p = value_hex(good->p), q = value_hex(good->q), g = value_hex(good->g);
  // 2,500 hex digits of f are 10,000 bits, the allowed maximum; the leading 1 added in the table
  // makes 10,001 and the number stays odd.
  const std::string big(2500, 'f');
  struct Row {
    const char* name;
    std::string p, q, g;
    int reason;
  };
  // dsa_check_key tests sign, parity, order and g first, then the length of q, then that of p. The
  // first three rows therefore keep the numbers odd and in order, or they would end with
  // DSA_R_INVALID_PARAMETERS. Appending a 0 digit to p multiplies it by 16, which makes it even
  // but leaves q and g below it.
  const std::vector<Row> rows = {
      {"q of 192 bits", p, std::string(47, 'f') + "1", g, DSA_R_BAD_Q_VALUE},
      {"q of 255 bits", p, "7" + std::string(63, 'f'), g, DSA_R_BAD_Q_VALUE},
      {"p of 10001 bits", "1" + big, q, g, DSA_R_MODULUS_TOO_LARGE},
      {"even p", p + "0", q, g, DSA_R_INVALID_PARAMETERS},
      {"even q", p, q.substr(0, 63) + "0", g, DSA_R_INVALID_PARAMETERS},
      {"q > p", "3", q, "2", DSA_R_INVALID_PARAMETERS},
      {"g = 0", p, q, "0", DSA_R_INVALID_PARAMETERS},
      {"g = p", p, q, p, DSA_R_INVALID_PARAMETERS},
  };
  const Bytes digest(32, 7);
  // r = s = 1 is inside [1, q), so the signature's own range test has no reason to refuse it.
  DsaSig sig = make_sig(BN_value_one(), BN_value_one());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Dsa dsa = make_dsa(r.p, r.q, r.g);
    EXPECT_EQ(dsa_check_key(dsa.get()), 0);
    EXPECT_ERRORS({ERR_LIB_DSA, r.reason});
    EXPECT_EQ(DSA_generate_key(dsa.get()), 0);
    EXPECT_ERRORS({ERR_LIB_DSA, r.reason});
    // With both keys present, a missing key cannot be what stops the two calls below.
    dsa->priv_key = num(5).release();
    dsa->pub_key = num(5).release();
    EXPECT_EQ(DSA_do_sign(digest.data(), digest.size(), dsa.get()), nullptr);
    EXPECT_ERRORS({ERR_LIB_DSA, r.reason});
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), -1);
    EXPECT_ERRORS({ERR_LIB_DSA, r.reason});
  }
  // Missing numbers, and keys out of range.
  Dsa no_g = make_dsa(p, q, "2");
  BN_free(no_g->g);
  // The pointer must be cleared after the free: the check looks for null, and the deleter would
  // otherwise free g a second time.
  no_g->g = nullptr;
  EXPECT_EQ(dsa_check_key(no_g.get()), 0);
  EXPECT_ERRORS({ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS});
  // The values just outside [1, p) and [1, q), one at a time; the other key is 1, which is in
  // range, so each refusal has one cause.
  for (const auto& [pub, priv] : std::vector<std::pair<std::string, std::string>>{
           {"0", "1"}, {p, "1"}, {"1", "0"}, {"1", q}}) {
    Dsa dsa = make_dsa(p, q, g);
    dsa->pub_key = hex_num(pub).release();
    dsa->priv_key = hex_num(priv).release();
    EXPECT_EQ(dsa_check_key(dsa.get()), 0) << pub << " " << priv;
    EXPECT_ERRORS({ERR_LIB_DSA, DSA_R_INVALID_PARAMETERS});
  }
  // Signing needs the private key, verification the public one.
  Dsa params = make_dsa(p, q, g);
  // Parameters alone pass dsa_check_key, so this error comes from the test for a null key that
  // follows it in each function.
  EXPECT_EQ(DSA_do_sign(digest.data(), digest.size(), params.get()), nullptr);
  EXPECT_ERRORS({ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS});
  EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), params.get()), -1);
  EXPECT_ERRORS({ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS});
}

// For a 160-bit q, an INTEGER takes 1 + 1 + 21 = 23 bytes, the extra content byte being the zero
// that keeps a number with its top bit set positive. Two make 46, and the SEQUENCE header brings
// 48. In the same way 224 bits give 2 * 31 + 2 = 64 and 256 bits give 2 * 35 + 2 = 72.
TEST_F(DsaCore, SignatureSizes) {
  for (const auto& [q, size] : std::vector<std::pair<std::string, int>>{
           {"f" + std::string(39, '1'), 48}, {"f" + std::string(55, '1'), 64}, {"f" + std::string(63, '1'), 72}}) {
    Dsa dsa(DSA_new());
    dsa->q = hex_num(q).release();
    EXPECT_EQ(DSA_size(dsa.get()), size) << q.size() * 4;
  }
  Dsa none(DSA_new());
  EXPECT_EQ(DSA_size(none.get()), 0);
}

TEST_F(DsaCore, SignVerifyRefusedValuesAndLongDigests) {
  const Dsa dsa = key_2048_256();
  ASSERT_NE(dsa, nullptr);
  const Bytes digest = digest_of(EVP_sha256(), {1, 2, 3});
  DsaSig sig(DSA_do_sign(digest.data(), digest.size(), dsa.get()));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), 1);
  Bytes other = digest;
  // Byte 31 is the last of the 32 bytes a 256-bit q takes from the digest, so the flip changes the
  // signed number.
  other[31] ^= 1;
  EXPECT_EQ(DSA_do_verify(other.data(), other.size(), sig.get(), dsa.get()), 0);
  // Two signatures of one digest differ (a fresh nonce each time).
  DsaSig again(DSA_do_sign(digest.data(), digest.size(), dsa.get()));
  // r depends on the nonce and the parameters but not on the digest, so different values of r
  // prove different nonces.
  EXPECT_NE(BN_cmp(sig->r, again->r), 0);

  // r or s of 0 or q (or above): invalid, no error.
  Num zero = num(0), q_plus(BN_dup(dsa->q));
  BN_add_word(q_plus.get(), 1);
  // DSA_do_check_signature stores 0 or 1, so a 0 after the first round shows that it wrote the
  // verdict.
  int valid = -1;
  // One of r and s is put out of range while the other keeps its good value, which shows that both
  // are tested.
  for (const auto& [r, s] : std::vector<std::pair<const BIGNUM*, const BIGNUM*>>{
           {zero.get(), sig->s}, {dsa->q, sig->s}, {q_plus.get(), sig->s},
           {sig->r, zero.get()}, {sig->r, dsa->q}, {sig->r, q_plus.get()}}) {
    DsaSig bad = make_sig(r, s);
    // The return value 1 says only that the check ran; the verdict is in valid. DSA_do_verify
    // turns this pair into 0 and keeps -1 for errors.
    EXPECT_EQ(DSA_do_check_signature(&valid, digest.data(), digest.size(), bad.get(), dsa.get()), 1);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), bad.get(), dsa.get()), 0);
    EXPECT_TRUE(ErrorsAre({}));
  }
  // Negative values too.
  DsaSig negative = make_sig(sig->r, sig->s);
  // Only the sign changes, so the magnitude is still in [1, q). The refusal has to come from the
  // sign test, because BN_ucmp compares magnitudes.
  BN_set_negative(negative->r, 1);
  EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), negative.get(), dsa.get()), 0);

  // A digest longer than q counts with its leftmost bytes only; a short one as it is.
  Bytes long_digest = digest_of(EVP_sha512(), {4, 5});
  // SHA-512 gives 64 bytes and q takes 32. Signing all 64 and verifying the first 32 must agree,
  // and so must the reverse below.
  DsaSig long_sig(DSA_do_sign(long_digest.data(), long_digest.size(), dsa.get()));
  ASSERT_NE(long_sig, nullptr);
  EXPECT_EQ(DSA_do_verify(long_digest.data(), 32, long_sig.get(), dsa.get()), 1);
  DsaSig cut_sig(DSA_do_sign(long_digest.data(), 32, dsa.get()));
  EXPECT_EQ(DSA_do_verify(long_digest.data(), long_digest.size(), cut_sig.get(), dsa.get()), 1);
  // Byte 40 lies beyond the 32 bytes in use, so the signature remains valid.
  long_digest[40] ^= 1;
  EXPECT_EQ(DSA_do_verify(long_digest.data(), long_digest.size(), cut_sig.get(), dsa.get()), 1);
  // Three bytes are read as the big-endian number 0x090909 and are not padded on the right, which
  // is why a leading zero byte below makes no difference.
  const Bytes short_digest = {9, 9, 9};
  DsaSig short_sig(DSA_do_sign(short_digest.data(), short_digest.size(), dsa.get()));
  EXPECT_EQ(DSA_do_verify(short_digest.data(), short_digest.size(), short_sig.get(), dsa.get()), 1);
  const Bytes padded = {0, 9, 9, 9};  // the same number
  EXPECT_EQ(DSA_do_verify(padded.data(), padded.size(), short_sig.get(), dsa.get()), 1);
}

// The CAVP signature-verification files (FIPS 186-3 with every digest, FIPS 186-2 with SHA-1).
TEST_F(DsaCore, CavpSignatureVerification) {
  for (const char* file : {"asymmetric/DSA/FIPS_186-3/SigVer.rsp", "asymmetric/DSA/FIPS_186-2/SigVer.rsp"}) {
    SCOPED_TRACE(file);
    std::string p, q, g;
    int passed = 0, failed = 0;
    for (const auto& r : read_rsp(file)) {
      // A record with P starts a new parameter set that holds for the records after it, so p, q
      // and g live outside the loop.
      if (!rsp_value(r, "P").empty()) {
        p = rsp_value(r, "P"), q = rsp_value(r, "Q"), g = rsp_value(r, "G");
        continue;
      }
      const std::string result = rsp_value(r, "Result");
      if (result.empty()) continue;
      Dsa dsa = make_dsa(p, q, g);
      dsa->pub_key = hex_num(rsp_value(r, "Y")).release();
      DsaSig sig(DSA_SIG_new());
      sig->r = hex_num(rsp_value(r, "R")).release();
      sig->s = hex_num(rsp_value(r, "S")).release();
      const Bytes digest = digest_of(md_of_section(r.at("[]")), field_bytes(r, "Msg"));
      // Only the first letter decides: P means the signature must verify, and anything else that
      // it must not. Text after that letter is ignored.
      const int want = result[0] == 'P' ? 1 : 0;
      EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), want)
          << r.at("[]") << " " << rsp_value(r, "Msg").substr(0, 16) << " " << result;
      (want ? passed : failed)++;
    }
    // Both kinds must occur, or a file that was read wrongly and gave no rows, or rows of one
    // verdict, would pass unnoticed.
    EXPECT_GT(passed, 0);
    EXPECT_GT(failed, 0);
    // A refused signature is a verdict, not an error, so even the failing rows leave the queue
    // empty.
    EXPECT_TRUE(ErrorsAre({}));
  }
}

TEST_F(DsaCore, GenerateKeyReplacesTheKey) {
  Dsa dsa = key_2048_256();
  const BIGNUM* priv = dsa->priv_key;
  // The old values are kept as text because DSA_generate_key writes the new ones into the same
  // BIGNUM objects.
  const std::string old_priv = value_hex(priv), old_pub = value_hex(dsa->pub_key);
  ASSERT_EQ(DSA_generate_key(dsa.get()), 1);
  EXPECT_EQ(dsa->priv_key, priv);  // the number is reused
  EXPECT_NE(value_hex(dsa->priv_key), old_priv);
  EXPECT_NE(value_hex(dsa->pub_key), old_pub);
  Num y(BN_new());
  Ctx ctx(BN_CTX_new());
  // Recomputes y = g^x mod p through another exponentiation routine and without the key's cached
  // context, so a fault in either would show.
  ASSERT_TRUE(BN_mod_exp_mont(y.get(), dsa->g, dsa->priv_key, dsa->p, ctx.get(), nullptr));
  EXPECT_EQ(value_hex(y.get()), value_hex(dsa->pub_key));
  EXPECT_EQ(dsa_check_key(dsa.get()), 1);
  // A fresh key of parameters only.
  Dsa fresh = make_dsa(value_hex(dsa->p), value_hex(dsa->q), value_hex(dsa->g));
  // Here both key pointers start as null, so this covers the path that allocates the numbers and
  // attaches them only on success.
  ASSERT_EQ(DSA_generate_key(fresh.get()), 1);
  const Bytes digest(32, 1);
  DsaSig sig(DSA_do_sign(digest.data(), digest.size(), fresh.get()));
  EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), fresh.get()), 1);
}

// Signing and verifying from several threads on one key whose Montgomery contexts are not made
// yet: each context is made once and every signature verifies.
TEST_F(DsaCore, ConcurrentSigningAndVerifyingOnOneKey) {
  const Dsa dsa = key_2048_256();
  ASSERT_NE(dsa, nullptr);
  // Loading a key makes no context. These checks make sure that the threads really compete to
  // create them; p's is set by signing and verifying, q's by signing alone.
  ASSERT_EQ(dsa->method_mont_p, nullptr);
  ASSERT_EQ(dsa->method_mont_q, nullptr);
  constexpr int kThreads = 8;
  // DSA_do_verify returns 1, 0 or -1, so a slot still at -2 means that signing failed in that
  // thread.
  std::vector<int> verdicts(kThreads, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // i is captured by value because the loop changes it. The rest is shared by reference and
    // outlives the threads, which are joined below; each thread writes its own element of a vector
    // that is not resized.
    threads.emplace_back([&, i] {
      const Bytes digest(32, static_cast<uint8_t>(i));
      DsaSig sig(DSA_do_sign(digest.data(), digest.size(), dsa.get()));
      if (sig != nullptr) {
        verdicts[i] = DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get());
      }
      ERR_clear_error();
    });
  }
  // Joining comes before the verdicts are read: it orders the threads' writes before the reads.
  for (auto& t : threads) t.join();
  for (int v : verdicts) EXPECT_EQ(v, 1);
  EXPECT_NE(dsa->method_mont_p, nullptr);
  EXPECT_NE(dsa->method_mont_q, nullptr);
}

// The callback's argument is the vector given to BN_GENCB_set. Returning 1 lets the generation go
// on, whereas 0 would abort it.
int record_progress(int event, int n, BN_GENCB* cb) {
  static_cast<std::vector<std::pair<int, int>>*>(BN_GENCB_get_arg(cb))->emplace_back(event, n);
  return 1;
}

// FIPS 186-2's PQGGen answers (SHA-1, 1024 bits) from their seeds: p, q, g, the counter and h;
// PQGVer's rows regenerate to their p, q, g exactly when they pass.
TEST_F(DsaCore, CavpParameterGeneration) {
  // Everything stays text as read from the files. An empty result marks a PQGGen row, whose
  // counter and h are compared too.
  struct Want {
    std::string p, q, g, seed, c, h, result;
  };
  std::vector<Want> rows;
  for (const char* file : {"asymmetric/DSA/FIPS_186-2/PQGGen.rsp", "asymmetric/DSA/FIPS_186-2/PQGVer.rsp"}) {
    for (const auto& r : read_rsp(file)) {
      if (rsp_value(r, "Seed").empty()) continue;
      rows.push_back({rsp_value(r, "P"), rsp_value(r, "Q"), rsp_value(r, "G"), rsp_value(r, "Seed"),
                      rsp_value(r, "c"), rsp_value(r, "H"), rsp_value(r, "Result")});
    }
  }
  // Without a lower bound, files that gave no rows would let the loop below pass without testing
  // anything.
  ASSERT_GE(rows.size(), 6u);
  int checked = 0;
  for (const Want& w : rows) {
    SCOPED_TRACE(w.seed + " " + w.result);
    const Bytes seed = from_hex(w.seed);
    Dsa dsa(DSA_new());
    int counter = -1;
    unsigned long h = 0;
    std::vector<std::pair<int, int>> events;
    BN_GENCB cb;
    BN_GENCB_set(&cb, record_progress, &events);
    // The given seed serves the first attempt at q only. If it gives no prime q, random seeds
    // follow, so the call can return 1 even for a row whose numbers will not match.
    ASSERT_EQ(dsa_internal_paramgen(dsa.get(), 1024, EVP_sha1(), seed.data(), seed.size(), &counter, &h, &cb), 1);
    // The expected numbers go through hex_num and value_hex too, so leading zeros and letter case
    // in the files do not matter.
    const bool same = value_hex(dsa->p) == value_hex(hex_num(w.p).get()) &&
                      value_hex(dsa->q) == value_hex(hex_num(w.q).get()) &&
                      value_hex(dsa->g) == value_hex(hex_num(w.g).get());
    if (w.result.empty()) {  // PQGGen
      EXPECT_TRUE(same);
      // The files write the counter in decimal but h in hexadecimal, hence the base 16 on the next
      // line.
      EXPECT_EQ(counter, std::stoi(w.c));
      EXPECT_EQ(h, std::stoul(w.h, nullptr, 16));
      // Events: 0 per attempt and candidate, 2 and 3 for q, 2 for p, 3 for g.
      ASSERT_FALSE(events.empty());
      // The first event is sent before any hashing, with attempt number 0; the last one follows
      // the choice of g.
      EXPECT_EQ(events.front(), std::make_pair(0, 0));
      EXPECT_EQ(events.back(), std::make_pair(3, 1));
    } else {
      // A row marked as failing must differ in at least one of p, q and g, not in all three.
      EXPECT_EQ(same, w.result[0] == 'P');
    }
    checked++;
  }
  EXPECT_EQ(checked, static_cast<int>(rows.size()));
}

// Python3's reading of the method (SHA-224 and SHA-256, 512 bits) on the first seeds below
// 2^(8 qsize) that give a prime q: the increments run over the top and wrap to zero.
TEST_F(DsaCore, ParameterGenerationWithWrappingSeeds) {
  // Starts at the largest seed and steps down until q is prime; H reduces its argument, so the
  // increments wrap as in the C++ code. With L = 512, n is 511 / 160 = 3, so each candidate for p
  // uses four hashes, the first from seed + 2. For example, seed 2^N - 6, where N = 8 qsize,
  // hashes 2^N - 4 to 2^N - 1 for candidate 0, and candidate 1 starts at zero.
  const char* script = R"PY(
import hashlib, random, sys
rng = random.Random(3)
def prime(n):
    if n < 2: return False
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % a == 0: return n == a
    d, s = n - 1, 0
    while d % 2 == 0: d, s = d // 2, s + 1
    for _ in range(24):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1: break
        else: return False
    return True
for name, qsize in (('sha224', 28), ('sha256', 32)):
    H = lambda v: int.from_bytes(hashlib.new(name, (v % 2**(8*qsize)).to_bytes(qsize, 'big')).digest(), 'big')
    L, n = 512, 511 // 160
    top = 2**(8*qsize)
    j = 0
    while True:
        seed = top - 1 - j
        u = H(seed) ^ H(seed + 1)
        q = u | (1 << (8*qsize - 1)) | 1
        if prime(q): break
        j += 1
    off = 2
    for counter in range(4096):
        w = sum(H(seed + off + k) << (8*qsize*k) for k in range(n + 1))
        off += n + 1
        x = (w % 2**(L-1)) + 2**(L-1)
        p = x - (x % (2*q) - 1)
        if p >= 2**(L-1) and prime(p): break
    else:
        raise SystemExit('no p')
    e, h = (p - 1) // q, 2
    while pow(h, e, p) == 1: h += 1
    print(name, '%x' % (seed % top), '%x' % p, '%x' % q, '%x' % pow(h, e, p), counter, h, j)
)PY";
  std::istringstream out(python_output(script, ""));
  // The digests must come in the order of the script's output, which has one line for each.
  for (const EVP_MD* md : {EVP_sha224(), EVP_sha256()}) {
    std::string name, seed_hex, p, q, g;
    int counter = -1, j = 0;
    unsigned long h = 0;
    ASSERT_TRUE(out >> name >> seed_hex >> p >> q >> g >> counter >> h >> j);
    SCOPED_TRACE(name + " seed 2^n - " + std::to_string(j + 1));
    const Bytes seed = from_hex(seed_hex);
    // The script prints the seed without leading zeros. Seeds this close to the top have none, so
    // the text should give exactly the digest's length.
    ASSERT_EQ(seed.size(), static_cast<size_t>(EVP_MD_size(md)));
    Dsa dsa(DSA_new());
    int got_counter = -1;
    unsigned long got_h = 0;
    // With a seed that is known to give a prime q, the first attempt succeeds and no random seed
    // is drawn, so every result can be compared exactly.
    ASSERT_EQ(dsa_internal_paramgen(dsa.get(), 512, md, seed.data(), seed.size(), &got_counter, &got_h, nullptr), 1);
    EXPECT_EQ(value_hex(dsa->p), p);
    EXPECT_EQ(value_hex(dsa->q), q);
    EXPECT_EQ(value_hex(dsa->g), g);
    EXPECT_EQ(got_counter, counter);
    EXPECT_EQ(got_h, h);
    EXPECT_EQ(BN_num_bits(dsa->q), 8u * EVP_MD_size(md));
  }
}

TEST_F(DsaCore, ParameterGenerationSizesAndRefusals) {
  Dsa dsa(DSA_new());
  // One bit over DSA_MAX_MODULUS_BITS. The limit is tested before the size is rounded and before
  // the seed is looked at.
  EXPECT_EQ(dsa_internal_paramgen(dsa.get(), 10001, EVP_sha256(), nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_DSA, DSA_R_INVALID_PARAMETERS});
  // A seed shorter than the digest: no parameters, no error.
  const Bytes short_seed(31, 1);
  EXPECT_EQ(dsa_internal_paramgen(dsa.get(), 1024, EVP_sha256(), short_seed.data(), short_seed.size(), nullptr,
                                  nullptr, nullptr),
            0);
  EXPECT_TRUE(ErrorsAre({}));
  EXPECT_EQ(dsa->p, nullptr);
  // A refused progress event stops the generation.
  BN_GENCB refuse;
  // The very first event is refused, before a seed is drawn. The key's numbers are replaced only
  // after everything has succeeded, so p is still null.
  BN_GENCB_set(&refuse, [](int, int, BN_GENCB*) { return 0; }, nullptr);
  EXPECT_EQ(dsa_internal_paramgen(dsa.get(), 512, EVP_sha1(), nullptr, 0, nullptr, nullptr, &refuse), 0);
  EXPECT_EQ(dsa->p, nullptr);

  // Requested sizes: 100 gives 512 bits, 1000 gives 1024; random seeds; python3 checks that q
  // divides p - 1 and g^q = 1.
  std::ostringstream lines;
  // Sizes below 512 become 512, and 1000 becomes (1000 + 63) / 64 * 64 = 1024. The length of p is
  // then exact, because candidates below 2^(L-1) are skipped.
  for (const auto& [bits, md, p_bits] : std::vector<std::tuple<size_t, const EVP_MD*, unsigned>>{
           {100, EVP_sha1(), 512}, {1000, EVP_sha224(), 1024}, {1000, EVP_sha256(), 1024}}) {
    Dsa gen(DSA_new());
    ASSERT_EQ(dsa_internal_paramgen(gen.get(), bits, md, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(BN_num_bits(gen->p), p_bits) << bits;
    EXPECT_EQ(BN_num_bits(gen->q), 8u * EVP_MD_size(md));
    EXPECT_EQ(dsa_check_key(gen.get()), 1);
    lines << value_hex(gen->p) << ' ' << value_hex(gen->q) << ' ' << value_hex(gen->g) << '\n';
    ASSERT_EQ(DSA_generate_key(gen.get()), 1);
    // Longer than a q of 160 or 224 bits, so signing and verifying use only the first 20 or 28
    // bytes there.
    const Bytes digest(32, 3);
    DsaSig sig(DSA_do_sign(digest.data(), digest.size(), gen.get()));
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), gen.get()), 1);
  }
  // g^q = 1 with g above 1 means that g has order q when q is prime. The powers of 3 are Fermat
  // tests, a quick check on the primality of p and q.
  const std::string out = python_output(R"PY(
import sys
for line in open(sys.argv[1]):
    p, q, g = [int(v, 16) for v in line.split()]
    print((p - 1) % q == 0 and pow(g, q, p) == 1 and 1 < g < p and pow(3, p - 1, p) == 1 and pow(3, q - 1, q) == 1)
)PY",
                                        lines.str());
  EXPECT_EQ(out, "True\nTrue\nTrue\n");
}

// Under valgrind the jitter collector's start-up test fails (its timings come out regular): the
// random generator is seeded from fixed test bytes there, before its first use.
jent_collector* fixed_alloc(unsigned, unsigned) {
  // Only the address matters, as a handle that is not null; fixed_read never looks behind it.
  // Being static, it needs no release, so fixed_free is empty.
  static int collector;
  return reinterpret_cast<jent_collector*>(&collector);
}
// Fills the buffer with a repeatable pattern (1, 8, 15 and so on) and returns the full length, as
// a complete read would.
ssize_t fixed_read(jent_collector*, char* data, size_t len) {
  for (size_t i = 0; i < len; i++) data[i] = static_cast<char>(i * 7 + 1);
  return static_cast<ssize_t>(len);
}
void fixed_free(jent_collector*) {}

// The private key and the nonce marked secret: signing reaches no branch or address through
// them.
TEST_F(ConstantTimeDsa, Signing) {
  // Has to run before the first random number is drawn, or the generator would already have been
  // seeded by the real collector. Outside valgrind the real one stays in place.
  if (RUNNING_ON_VALGRIND) *jitter_calls_for_testing() = {fixed_alloc, fixed_read, fixed_free};
  Dsa dsa = key_2048_256();
  ASSERT_NE(dsa, nullptr);
  // Gives the private key q's full width before it is marked, so that the marking covers every
  // word and the number of words tells nothing about the value.
  ASSERT_EQ(bn_resize_words(dsa->priv_key, static_cast<size_t>(dsa->q->width)), 1);
  secret_words(dsa->priv_key);
  const Bytes digest = digest_of(EVP_sha256(), {1});
  DsaSig sig(DSA_do_sign(digest.data(), digest.size(), dsa.get()));
  ASSERT_NE(sig, nullptr);
  // Signing is over, so the mark is lifted: the verification below reads the key again in
  // dsa_check_key and is not part of what is measured.
  declassify_words(dsa->priv_key);
  EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), 1);
}

}  // namespace
}  // namespace tessil_test
