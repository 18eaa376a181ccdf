// Big-number products, squares, divisions and Montgomery products of tessil, timed per
// operation against the libcrypto twin (tessil_bn_bench_libcrypto.cpp) on the same operand
// sizes. Each Montgomery kernel is also timed forced, by calling it directly.
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

// A number of `words` random words with the top bit set (and odd, for moduli).
BIGNUM* random_number(size_t words, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<BN_ULONG> w(words);
  for (auto& x : w) x = rng();
  w.back() |= BN_ULONG{1} << 63;
  w[0] |= 1;
  BIGNUM* bn = BN_new();
  bn_set_words(bn, w.data(), w.size());
  return bn;
}

std::string words(size_t n) { return std::to_string(n) + "w"; }

TESSIL_BENCH_REGISTER {
  for (size_t n : {4, 8, 16, 32, 64, 128}) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *a = random_number(n, 1), *b = random_number(n, 2), *r = BN_new();
    tessil_bench::register_operation("BN_mul", tessil_bench::kTessil, words(n),
                                     [=] { BN_mul(r, a, b, ctx); });
    tessil_bench::register_operation("BN_sqr", tessil_bench::kTessil, words(n),
                                     [=] { BN_sqr(r, a, ctx); });
  }
  for (size_t n : {32, 64}) {
    BN_CTX* ctx = BN_CTX_new();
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
    BN_rshift1(a, a);
    BN_rshift1(b, b);
    BN_MONT_CTX* mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    BIGNUM *am = BN_new(), *bm = BN_new(), *r = BN_new();
    BN_to_montgomery(am, a, mont, ctx);
    BN_to_montgomery(bm, b, mont, ctx);
    tessil_bench::register_operation("BN_mod_mul_montgomery", tessil_bench::kTessil, words(n),
                                     [=] { BN_mod_mul_montgomery(r, am, bm, mont, ctx); });
    // The kernels forced.
    auto* out = new BN_ULONG[n];
    tessil_bench::register_operation("BN_mod_mul_montgomery", "tessil-nohw", words(n), [=] {
      bn_mul_mont_nohw(out, am->d, bm->d, mont->N.d, mont->n0, n);
    });
    tessil_bench::register_operation("BN_mod_mul_montgomery", "tessil-mul4x", words(n), [=] {
      bn_mul4x_mont(out, am->d, bm->d, mont->N.d, mont->n0, n);
    });
    if (bn_mulx_adx_capable()) {
      tessil_bench::register_operation("BN_mod_mul_montgomery", "tessil-mulx4x", words(n), [=] {
        bn_mulx4x_mont(out, am->d, bm->d, mont->N.d, mont->n0, n);
      });
    }
    if (n % 8 == 0) {
      tessil_bench::register_operation("BN_mod_sqr_montgomery", tessil_bench::kTessil, words(n),
                                       [=] { BN_mod_mul_montgomery(r, am, am, mont, ctx); });
    }
  }
  tessil_bench::add_openssl_speed("rsa2048");
}

}  // namespace
