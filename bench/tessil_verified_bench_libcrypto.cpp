// libcrypto's big-number multiplication and inversion on the values of tessil_verified_bench,
// and its X25519 derive and key generation.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <x86intrin.h>

#include <string>

#include "tessil_bench.hpp"

namespace {

// Cycles per call from the time-stamp counter since `start`, and 32 bytes a call for the
// ratio table.
void report_calls(benchmark::State& state, uint64_t start) {
  // The division by iterations() gives a per-call mean, so this must run after the timing loop has
  // ended. Time-stamp ticks need not equal core clock cycles when the processor changes frequency.
  state.counters["cycles"] =
      static_cast<double>(__rdtsc() - start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}

enum class Op { kMul, kSqr, kInverse };

// Each registered run builds its own numbers, times one operation chosen by `op`, and frees
// everything afterwards. The lambda owns a std::string copy of the prime because it runs after
// this function has returned.
void register_bn(const std::string& name, const char* prime_hex, Op op) {
  const std::string prime = prime_hex;
  benchmark::RegisterBenchmark((name + "/libcrypto/32").c_str(), [prime, op](benchmark::State& state) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* p = nullptr;
    BIGNUM* x = nullptr;
    BN_hex2bn(&p, prime.c_str());
    // BN_hex2bn allocates the BIGNUM only when the pointer it is given is null, hence the nullptr
    // starts above. The four literals join into 64 hex digits, a 256-bit value.
    BN_hex2bn(&x, "1122334455667788" "0f1e2d3c4b5a6978" "fedcba9876543210" "0123456789abcdef");
    // Keeps x below p. The value starts with 0x11, so it is already smaller than the primes used
    // here and passes through unchanged.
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
    report_calls(state, start);
    BN_free(r);
    BN_free(x);
    BN_free(p);
    BN_CTX_free(ctx);
  });
}

// X25519 through EVP: the derive of a shared secret, and a key generation (the base-point side).
void register_evp_x25519() {
  // Both key pairs and the context are made once, before the counter is read, so the loop times
  // the derive alone.
  benchmark::RegisterBenchmark("x25519/libcrypto/32", [](benchmark::State& state) {
    EVP_PKEY* a = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    EVP_PKEY* b = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    unsigned char out[32];
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      // EVP_PKEY_derive reads the buffer size from len and writes the secret's length back, so it
      // is set again for each call.
      size_t len = sizeof out;
      EVP_PKEY_derive(ctx, out, &len);
      benchmark::DoNotOptimize(out);
    }
    report_calls(state, start);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
  });
  // Here the key object's allocation and release are inside the loop and count towards the result.
  benchmark::RegisterBenchmark("x25519base/libcrypto/32", [](benchmark::State& state) {
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
      benchmark::DoNotOptimize(k);
      EVP_PKEY_free(k);
    }
    report_calls(state, start);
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

// The montinv rows time the same BN_mod_inverse on ordinary residues as the inv rows do.
TESSIL_BENCH_REGISTER {
  register_evp_x25519();
  register_bn("weakmul_p25519", kP25519, Op::kMul);
  register_bn("weaksqr_p25519", kP25519, Op::kSqr);
  register_bn("inv_p25519", kP25519, Op::kInverse);
  register_bn("montinv_p256", kP256, Op::kInverse);
  register_bn("montinv_p384", kP384, Op::kInverse);
  register_bn("inv_p521", kP521, Op::kInverse);
}
