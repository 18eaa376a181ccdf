// ML-KEM on the portable path: the polynomial arithmetic per polynomial, matrix generation and
// noise for ML-KEM-768, and key generation, encapsulation and decapsulation per set. Each row
// reports processor cycles per operation (rdtsc); the TSC frequency is printed first so that
// the cycles can be read as time. The system's OpenSSL 3.0 has no ML-KEM, so there is no
// libcrypto twin.

#include <x86intrin.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

// Runs `fn` once per iteration and reports its cycles per call.
template <typename Fn>
void cycles_per_call(benchmark::State& state, Fn&& fn) {
  uint64_t cycles = 0;
  for (auto _ : state) {
    const uint64_t start = __rdtsc();
    fn();
    cycles += __rdtsc() - start;
  }
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(cycles) / static_cast<double>(state.iterations()));
}

mlk_poly sample_poly(int salt) {
  mlk_poly p;
  for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>((i * 1103 + salt * 97) % 3329);
  return p;
}

struct KemSet {
  const char* name;
  size_t pk, sk, ct;
  int (*keypair_derand)(uint8_t*, uint8_t*, const uint8_t*);
  int (*enc_derand)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*dec)(uint8_t*, const uint8_t*, const uint8_t*);
};

const KemSet kSets[] = {
    {"ML-KEM-512", 800, 1632, 768, mlkem512_keypair_derand, mlkem512_enc_derand, mlkem512_dec},
    {"ML-KEM-768", 1184, 2400, 1088, mlkem768_keypair_derand, mlkem768_enc_derand, mlkem768_dec},
    {"ML-KEM-1024", 1568, 3168, 1568, mlkem1024_keypair_derand, mlkem1024_enc_derand, mlkem1024_dec},
};

void print_tsc_frequency() {
  const auto t0 = std::chrono::steady_clock::now();
  const uint64_t c0 = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t c1 = __rdtsc();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("TSC frequency: %.0f MHz (cycles below are TSC cycles)\n", static_cast<double>(c1 - c0) / seconds / 1e6);
}

}  // namespace

TESSIL_BENCH_REGISTER {
  print_tsc_frequency();
  benchmark::RegisterBenchmark("mlkem/ntt/portable", [](benchmark::State& state) {
    mlk_poly p = sample_poly(1);
    cycles_per_call(state, [&] {
      mlk_poly q = p;
      mlkem_poly_ntt(&q);
      benchmark::DoNotOptimize(q);
    });
  });
  benchmark::RegisterBenchmark("mlkem/invntt/portable", [](benchmark::State& state) {
    mlk_poly p = sample_poly(2);
    cycles_per_call(state, [&] {
      mlkem_poly_invntt_tomont(&p);
      benchmark::DoNotOptimize(p);
    });
  });
  benchmark::RegisterBenchmark("mlkem/basemul_k3_per_poly/portable", [](benchmark::State& state) {
    mlk_poly a[3] = {sample_poly(3), sample_poly(4), sample_poly(5)};
    mlk_poly b[3] = {sample_poly(6), sample_poly(7), sample_poly(8)};
    mlk_poly_mulcache cache[3];
    mlkem768_polyvec_mulcache_compute(cache, b);
    mlk_poly r;
    cycles_per_call(state, [&] {
      mlkem768_polyvec_basemul_acc_montgomery_cached(&r, a, b, cache);
      benchmark::DoNotOptimize(r);
    });
  });
  benchmark::RegisterBenchmark("mlkem/gen_matrix_k3/portable", [](benchmark::State& state) {
    uint8_t rho[32];
    for (int i = 0; i < 32; i++) rho[i] = static_cast<uint8_t>(i);
    mlk_poly a[9];
    cycles_per_call(state, [&] {
      mlkem768_gen_matrix(a, rho, 0);
      benchmark::DoNotOptimize(a);
    });
  });
  benchmark::RegisterBenchmark("mlkem/noise_768_keypair/portable", [](benchmark::State& state) {
    uint8_t sigma[32];
    for (int i = 0; i < 32; i++) sigma[i] = static_cast<uint8_t>(3 * i);
    mlk_poly s[4], e[4];
    cycles_per_call(state, [&] {
      mlkem768_poly_getnoise_eta1_4x(&s[0], &s[1], &s[2], &s[3], sigma, 0, 1, 2, 255);
      mlkem768_poly_getnoise_eta1_4x(&e[0], &e[1], &e[2], &e[3], sigma, 3, 4, 5, 255);
      benchmark::DoNotOptimize(s);
      benchmark::DoNotOptimize(e);
    });
  });
  for (const KemSet& set : kSets) {
    const std::string name = set.name;
    benchmark::RegisterBenchmark(("mlkem/" + name + "/keypair/portable").c_str(), [set](benchmark::State& state) {
      std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(64, 7);
      cycles_per_call(state, [&] { set.keypair_derand(pk.data(), sk.data(), seed.data()); });
    });
    benchmark::RegisterBenchmark(("mlkem/" + name + "/encaps/portable").c_str(), [set](benchmark::State& state) {
      std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(64, 7), m(32, 9), ct(set.ct), ss(32);
      set.keypair_derand(pk.data(), sk.data(), seed.data());
      cycles_per_call(state, [&] { set.enc_derand(ct.data(), ss.data(), pk.data(), m.data()); });
    });
    benchmark::RegisterBenchmark(("mlkem/" + name + "/decaps/portable").c_str(), [set](benchmark::State& state) {
      std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(64, 7), m(32, 9), ct(set.ct), ss(32);
      set.keypair_derand(pk.data(), sk.data(), seed.data());
      set.enc_derand(ct.data(), ss.data(), pk.data(), m.data());
      cycles_per_call(state, [&] { set.dec(ss.data(), ct.data(), sk.data()); });
    });
  }
}
