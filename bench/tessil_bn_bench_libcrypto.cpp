// libcrypto's big-number products, squares, divisions and Montgomery products on the operand
// sizes of tessil_bn_bench.cpp.
#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "tessil_bench.hpp"

namespace {

// The seeds match those of the tessil side but the values do not: each byte here takes the low 8
// bits of its own draw. Only the length, the set top bit and the oddness agree.
BIGNUM* random_number(size_t words, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<unsigned char> bytes(8 * words);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  // BN_bin2bn reads big-endian, so the first byte holds the top bit and the last byte the lowest
  // one.
  bytes[0] |= 0x80;
  bytes.back() |= 1;
  // With a null third argument BN_bin2bn allocates the result, which the caller then owns.
  return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

// Has to produce the same text as its namesake on the tessil side, because rows are paired by
// name.
std::string words(size_t n) { return std::to_string(n) + "w"; }

TESSIL_BENCH_REGISTER {
  for (size_t n : {4, 8, 16, 32, 64, 128}) {
    // Captured by pointer in the lambdas below, so it must outlive the registration block.
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *a = random_number(n, 1), *b = random_number(n, 2), *r = BN_new();
    tessil_bench::register_operation("BN_mul", tessil_bench::kLibcrypto, words(n),
                                     [=] { BN_mul(r, a, b, ctx); });
    tessil_bench::register_operation("BN_sqr", tessil_bench::kLibcrypto, words(n),
                                     [=] { BN_sqr(r, a, ctx); });
  }
  for (size_t n : {32, 64}) {
    BN_CTX* ctx = BN_CTX_new();
    // Seeds 3 and 4 with lengths 2n and n mirror the tessil division row, so both sides divide
    // equally long numbers.
    BIGNUM *num = random_number(2 * n, 3), *d = random_number(n, 4), *q = BN_new(), *rem = BN_new();
    tessil_bench::register_operation("BN_div", tessil_bench::kLibcrypto, words(n),
                                     [=] { BN_div(q, rem, num, d, ctx); });
  }
  {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = random_number(32, 5), *a = random_number(32, 6), *b = random_number(32, 7);
    BIGNUM* r = BN_new();
    BN_rshift1(a, a);
    BN_rshift1(b, b);
    tessil_bench::register_operation("BN_mod_mul", tessil_bench::kLibcrypto, words(32),
                                     [=] { BN_mod_mul(r, a, b, m, ctx); });
  }
  for (size_t n : {16, 32, 48, 64}) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = random_number(n, 8), *a = random_number(n, 9), *b = random_number(n, 10);
    // Halving clears the top bit, which m has set, so a and b are below the modulus before they
    // are converted.
    BN_rshift1(a, a);
    BN_rshift1(b, b);
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    // Set once per size, outside the timed lambda. The modulus has to be odd for this to succeed,
    // and random_number makes it so.
    BN_MONT_CTX_set(mont, m, ctx);
    BIGNUM *am = BN_new(), *bm = BN_new(), *r = BN_new();
    // Both operands are in Montgomery form before timing starts, as on the tessil side, so only
    // the product is compared.
    BN_to_montgomery(am, a, mont, ctx);
    BN_to_montgomery(bm, b, mont, ctx);
    tessil_bench::register_operation("BN_mod_mul_montgomery", tessil_bench::kLibcrypto, words(n),
                                     [=] { BN_mod_mul_montgomery(r, am, bm, mont, ctx); });
    // Same condition as in the tessil file, so each squaring row there has its partner here.
    if (n % 8 == 0) {
      tessil_bench::register_operation("BN_mod_sqr_montgomery", tessil_bench::kLibcrypto,
                                       words(n),
                                       [=] { BN_mod_mul_montgomery(r, am, am, mont, ctx); });
    }
  }
}

// For example 16 words give "1024b"; the tessil side builds the same label.
std::string bits(size_t words) { return std::to_string(64 * words) + "b"; }

// The exponentiation, primality and inverse rows of tessil_bn_bench.cpp (the pair as two calls).
TESSIL_BENCH_REGISTER {
  for (size_t n : {32, 48, 64}) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *m = random_number(n, 20), *a = random_number(n, 21), *e = BN_new(), *r = BN_new();
    BN_rshift1(a, a);
    BN_set_word(e, 65537);
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    // Passing a ready context to BN_mod_exp_mont keeps it from building one in every call, which
    // would add to the measured time.
    BN_MONT_CTX_set(mont, m, ctx);
    tessil_bench::register_operation("BN_mod_exp_mont_e65537", tessil_bench::kLibcrypto, bits(n),
                                     [=] { BN_mod_exp_mont(r, a, e, m, ctx, mont); });
  }
  for (size_t n : {16, 24, 32}) {
    BN_CTX* ctx = BN_CTX_new();
    // Lengths and seeds follow the tessil block: a modulus, a base and a full-length exponent,
    // then a second independent set for the paired row.
    BIGNUM *m = random_number(n, 30), *a = random_number(n, 31), *p = random_number(n, 32);
    BIGNUM *m2 = random_number(n, 33), *a2 = random_number(n, 34), *p2 = random_number(n, 35);
    BIGNUM *r = BN_new(), *r2 = BN_new();
    BN_rshift1(a, a);
    BN_rshift1(a2, a2);
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, m, ctx);
    BN_MONT_CTX* mont2 = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont2, m2, ctx);
    tessil_bench::register_operation("BN_mod_exp_mont_consttime", tessil_bench::kLibcrypto,
                                     bits(n),
                                     [=] { BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont); });
    // Registered on every machine, while the tessil row depends on the processor. Where that one
    // is absent, this row is still timed but appears in no ratio.
    tessil_bench::register_operation("BN_mod_exp_mont_consttime_x2", tessil_bench::kLibcrypto,
                                     bits(n), [=] {
                                       // The two calls count as one operation, and each uses the
                                       // context of its own modulus.
                                       BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont);
                                       BN_mod_exp_mont_consttime(r2, a2, p2, m2, ctx, mont2);
                                     });
  }
  {
    BIGNUM* prime = BN_new();
    BN_generate_prime_ex(prime, 1024, 0, nullptr, nullptr, nullptr);
    BN_CTX* ctx = BN_CTX_new();
    tessil_bench::register_operation("BN_primality_test", tessil_bench::kLibcrypto, "1024b",
                                     [=] { BN_check_prime(prime, ctx, nullptr); });
  }
  {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *n = random_number(32, 40), *a = random_number(32, 41), *r = BN_new();
    BN_rshift1(a, a);
    tessil_bench::register_operation("BN_mod_inverse", tessil_bench::kLibcrypto, "2048b",
                                     [=] { BN_mod_inverse(r, a, n, ctx); });
  }
}

}  // namespace
