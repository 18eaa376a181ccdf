// Big-number products, squares, divisions and Montgomery products of tessil, timed per
// operation against the libcrypto twin (tessil_bn_bench_libcrypto.cpp) on the same operand
// sizes. Each Montgomery kernel is also timed forced, by calling it directly.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/core/bn/rsaz.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

// A number of `words` random words with the top bit set (and odd, for moduli).
BIGNUM* random_number(size_t words, uint64_t seed) {
  // The fixed seed gives the same operand in every run, so timings of separate runs are
  // comparable. words must be at least 1, since the first and last word are touched below.
  std::mt19937_64 rng(seed);
  std::vector<BN_ULONG> w(words);
  for (auto& x : w) x = rng();
  // With the top bit set the number has exactly 64 * words bits and no leading zero word shortens
  // the work.
  w.back() |= BN_ULONG{1} << 63;
  w[0] |= 1;
  BIGNUM* bn = BN_new();
  bn_set_words(bn, w.data(), w.size());
  return bn;
}

// The label is the last part of the row name and must be spelled as in the libcrypto twin, or the
// ratio table finds no partner.
std::string words(size_t n) { return std::to_string(n) + "w"; }

TESSIL_BENCH_REGISTER {
  for (size_t n : {4, 8, 16, 32, 64, 128}) {
    // The lambdas copy only the pointers, so the context and the numbers have to stay alive until
    // the benchmarks have run.
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *a = random_number(n, 1), *b = random_number(n, 2), *r = BN_new();
    tessil_bench::register_operation("BN_mul", tessil_bench::kTessil, words(n),
                                     [=] { BN_mul(r, a, b, ctx); });
    tessil_bench::register_operation("BN_sqr", tessil_bench::kTessil, words(n),
                                     [=] { BN_sqr(r, a, ctx); });
  }
  for (size_t n : {32, 64}) {
    BN_CTX* ctx = BN_CTX_new();
    // The dividend has twice the length of the divisor, as when a full product is reduced: for n =
    // 32, 4096 bits by 2048.
    BIGNUM *num = random_number(2 * n, 3), *d = random_number(n, 4), *q = BN_new(), *rem = BN_new();
    tessil_bench::register_operation("BN_div", tessil_bench::kTessil, words(n),
                                     [=] { BN_div(q, rem, num, d, ctx); });
  }
  {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = random_number(32, 5), *a = random_number(32, 6), *b = random_number(32, 7);
    BIGNUM* r = BN_new();
    BN_rshift1(a, a);
    BN_rshift1(b, b);
    tessil_bench::register_operation("BN_mod_mul", tessil_bench::kTessil, words(32),
                                     [=] { BN_mod_mul(r, a, b, m, ctx); });
  }
  for (size_t n : {16, 32, 48, 64}) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = random_number(n, 8), *a = random_number(n, 9), *b = random_number(n, 10);
    // m has its top bit set, so halving a and b puts them below m. The Montgomery routines then
    // start from reduced operands.
    BN_rshift1(a, a);
    BN_rshift1(b, b);
    // Montgomery arithmetic needs an odd modulus, which random_number guarantees by setting the
    // low bit.
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    BIGNUM *am = BN_new(), *bm = BN_new(), *r = BN_new();
    // The conversion happens once at registration, so the rows below time the Montgomery product
    // alone.
    BN_to_montgomery(am, a, mont, ctx);
    BN_to_montgomery(bm, b, mont, ctx);
    tessil_bench::register_operation("BN_mod_mul_montgomery", tessil_bench::kTessil, words(n),
                                     [=] { BN_mod_mul_montgomery(r, am, bm, mont, ctx); });
    // The kernels forced.
    auto* out = new BN_ULONG[n];
    // The forced kernels work on bare word arrays and write to out, not to a BIGNUM. Since their
    // side names start with "tessil-", the ratio table sets each of them against the same
    // libcrypto row as the dispatched call.
    tessil_bench::register_operation("BN_mod_mul_montgomery", "tessil-nohw", words(n), [=] {
      bn_mul_mont_nohw(out, am->d, bm->d, mont->N.d, mont->n0, n);
    });
    tessil_bench::register_operation("BN_mod_mul_montgomery", "tessil-mul4x", words(n), [=] {
      bn_mul4x_mont(out, am->d, bm->d, mont->N.d, mont->n0, n);
    });
    // The direct call bypasses any choice of kernel, so the row exists only where the processor
    // can execute it.
    if (bn_mulx_adx_capable()) {
      tessil_bench::register_operation("BN_mod_mul_montgomery", "tessil-mulx4x", words(n), [=] {
        bn_mulx4x_mont(out, am->d, bm->d, mont->N.d, mont->n0, n);
      });
    }
    // Squaring is timed by passing am for both operands. The condition must agree with the one in
    // the libcrypto twin for the rows to pair up.
    if (n % 8 == 0) {
      tessil_bench::register_operation("BN_mod_sqr_montgomery", tessil_bench::kTessil, words(n),
                                       [=] { BN_mod_mul_montgomery(r, am, am, mont, ctx); });
    }
  }
  tessil_bench::add_openssl_speed("rsa2048");
}

// Converts 64-bit words to a label in bits: 32 words give "2048b".
std::string bits(size_t words) { return std::to_string(64 * words) + "b"; }

// Runs fn with capability word 2 bits `cleared` taken away (a forced path).
template <class F>
void without_caps(uint32_t cleared, F&& fn) {
  // The capability word is global, so the change is seen by the whole process while fn runs. fn
  // must return normally for the old value to be put back, and nothing else that reads the word
  // should run alongside.
  const uint32_t saved = TESSIL_ia32cap_P[2];
  TESSIL_ia32cap_P[2] &= ~cleared;
  fn();
  TESSIL_ia32cap_P[2] = saved;
}

// Exponentiation: e = 65537 (verification), the constant-time form (the CRT halves) per path,
// the paired form where the processor has AVX-512 IFMA; then a primality test and a blinded
// inverse.
TESSIL_BENCH_REGISTER {
  for (size_t n : {32, 48, 64}) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = random_number(n, 20), *a = random_number(n, 21), *e = BN_new(), *r = BN_new();
    BN_rshift1(a, a);
    // 65537 is 2^16 + 1, with only two bits set, so plain binary exponentiation takes 16 squarings
    // and one multiplication.
    BN_set_word(e, 65537);
    // Built ahead and passed in, so its set-up is not part of the timed exponentiation.
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    tessil_bench::register_operation("BN_mod_exp_mont_e65537", tessil_bench::kTessil, bits(n),
                                     [=] { BN_mod_exp_mont(r, a, e, m, ctx, mont); });
  }
  const bool avx2 = tessil_cap_mask(2, 0x120);  // AVX2 and BMI2
  for (size_t n : {16, 24, 32}) {
    BN_CTX* ctx = BN_CTX_new();
    // The exponent p is as long as the modulus and has its top bit set, as a full-length private
    // exponent would. The sizes are 1024, 1536 and 2048 bits.
    BIGNUM *m = random_number(n, 30), *a = random_number(n, 31), *p = random_number(n, 32);
    BIGNUM *m2 = random_number(n, 33), *a2 = random_number(n, 34), *p2 = random_number(n, 35);
    BIGNUM *r = BN_new(), *r2 = BN_new();
    BN_rshift1(a, a);
    BN_rshift1(a2, a2);
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    BN_MONT_CTX* mont2 = BN_MONT_CTX_new_for_modulus(m2, ctx);
    tessil_bench::register_operation("BN_mod_exp_mont_consttime", tessil_bench::kTessil, bits(n),
                                     [=] { BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont); });
    // The portable kernels (no MULX/ADX); at 1024 bits that is where the AVX2 routine is chosen.
    tessil_bench::register_operation(
        "BN_mod_exp_mont_consttime", "tessil-no-mulx", bits(n), [=] {
          // The bits are cleared and restored inside the timed call, so other rows still see the
          // full capabilities. The cost is a few memory accesses per exponentiation.
          without_caps(0x80108, [=] { BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont); });
        });
    tessil_bench::register_operation(
        "BN_mod_exp_mont_consttime", "tessil-generic-kernels", bits(n), [=] {
          // 0x80128 is 0x80108 plus 0x20, the AVX2 bit, so this row loses AVX2 as well.
          without_caps(0x80128, [=] { BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont); });
        });
    // The routine is for 1024-bit numbers, which is 16 words, and is called directly, so both size
    // and processor are tested here.
    if (n == 16 && avx2) {
      // aligned_alloc expects a size that is a multiple of the alignment. The scratch space is
      // allocated once and reused by every call, which keeps allocation out of the timing.
      auto* storage = static_cast<uint8_t*>(std::aligned_alloc(64, kRsazAvx2StorageBytes));
      BN_ULONG* out = new BN_ULONG[16];
      tessil_bench::register_operation("BN_mod_exp_mont_consttime", "tessil-avx2", bits(n), [=] {
        RSAZ_1024_mod_exp_avx2(out, a->d, p->d, m->d, mont->RR.d, mont->n0[0], storage);
      });
    }
    // One operation here is two exponentiations, with independent moduli, bases and exponents. The
    // libcrypto row of the same name makes two calls to match.
    if (rsaz_avx512_x2_capable()) {
      tessil_bench::register_operation("BN_mod_exp_mont_consttime_x2", tessil_bench::kTessil,
                                       bits(n), [=] {
                                         BN_mod_exp_mont_consttime_x2(r, a, p, m, mont, r2, a2, p2,
                                                                      m2, mont2, ctx);
                                       });
    }
  }
  {
    BIGNUM* prime = BN_new();
    BN_generate_prime_ex(prime, 1024, 0, nullptr, nullptr, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    tessil_bench::register_operation("BN_primality_test", tessil_bench::kTessil, "1024b", [=] {
      // Testing a real prime makes the test run to its end, where a composite could be rejected
      // early.
      int is_prime;
      BN_primality_test(&is_prime, prime, 0, ctx, 1, nullptr);
    });
  }
  {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = random_number(32, 40), *a = random_number(32, 41), *r = BN_new();
    BN_rshift1(a, a);
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(n, ctx);
    tessil_bench::register_operation("BN_mod_inverse", tessil_bench::kTessil, "2048b", [=] {
      int no_inverse;
      // The modulus comes in through mont, while the libcrypto twin hands n to BN_mod_inverse
      // directly.
      BN_mod_inverse_blinded(r, &no_inverse, a, mont, ctx);
    });
  }
}

}  // namespace
