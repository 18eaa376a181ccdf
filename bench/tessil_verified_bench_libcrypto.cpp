// libcrypto's big-number multiplication and inversion on the values of tessil_verified_bench.
#include <openssl/bn.h>
#include <x86intrin.h>

#include <string>

#include "tessil_bench.hpp"

namespace {

enum class Op { kMul, kSqr, kInverse };

void register_bn(const std::string& name, const char* prime_hex, Op op) {
  const std::string prime = prime_hex;
  benchmark::RegisterBenchmark((name + "/libcrypto/32").c_str(), [prime, op](benchmark::State& state) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = nullptr;
    BIGNUM* x = nullptr;
    BN_hex2bn(&p, prime.c_str());
    BN_hex2bn(&x, "1122334455667788" "0f1e2d3c4b5a6978" "fedcba9876543210" "0123456789abcdef");
    BN_mod(x, x, p, ctx);
    BIGNUM* r = BN_new();
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      if (op == Op::kMul) {
        BN_mod_mul(r, x, x, p, ctx);
      } else if (op == Op::kSqr) {
        BN_mod_sqr(r, x, p, ctx);
      } else {
        BN_mod_inverse(r, x, p, ctx);
      }
      benchmark::DoNotOptimize(r);
    }
    state.counters["cycles"] =
        static_cast<double>(__rdtsc() - start) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
    BN_free(r);
    BN_free(x);
    BN_free(p);
    BN_CTX_free(ctx);
  });
}

const char* kP25519 = "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
const char* kP256 = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char* kP384 =
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff";
const char* kP521 =
    "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

}  // namespace

TESSIL_BENCH_REGISTER {
  register_bn("weakmul_p25519", kP25519, Op::kMul);
  register_bn("weaksqr_p25519", kP25519, Op::kSqr);
  register_bn("inv_p25519", kP25519, Op::kInverse);
  register_bn("montinv_p256", kP256, Op::kInverse);
  register_bn("montinv_p384", kP384, Op::kInverse);
  register_bn("inv_p521", kP521, Op::kInverse);
}
