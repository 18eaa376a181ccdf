// ML-KEM on the portable path: the polynomial arithmetic per polynomial, matrix generation and
// noise for ML-KEM-768, and key generation, encapsulation and decapsulation per set; ML-DSA: its
// transforms, key generation, signing and verification per set, and verification through the
// key framework (EVP_DigestVerify) beside the direct call, to show the layer's cost. Each row
// reports processor cycles per operation (rdtsc); the TSC frequency is printed first so that
// the cycles can be read as time. The system's OpenSSL 3.0 has no ML-KEM, so there is no
// libcrypto twin.

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/ml_kem/ml_kem.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/ntt.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/kyber/kyber_r3.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

// Runs `fn` once per iteration and reports its cycles per call: the mean, the median and p99.
template <typename Fn>
void cycles_per_call(benchmark::State& state, Fn&& fn) {
  std::vector<uint64_t> samples;
  // Room for 65536 samples is taken before the loop, so that storing one never reallocates in the
  // middle of a run.
  samples.reserve(1 << 16);
  uint64_t cycles = 0;
  for (auto _ : state) {
    // The counter is read right around fn, which keeps the loop and the bookkeeping below out of
    // the figure. The cost of reading the counter itself stays in, and shows most in the shortest
    // rows.
    const uint64_t start = __rdtsc();
    fn();
    const uint64_t spent = __rdtsc() - start;
    cycles += spent;
    // Once the reserved room is full, later calls count towards the mean but not towards the
    // median or p99, which then describe the start of the run.
    if (samples.size() < samples.capacity()) samples.push_back(spent);
  }
  state.counters["cycles"] = benchmark::Counter(static_cast<double>(cycles) / static_cast<double>(state.iterations()));
  // Without samples the index computations below would read past the end of an empty vector.
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    // For an even count this takes the upper of the two middle samples: with 4 samples, index 2.
    state.counters["median"] = static_cast<double>(samples[samples.size() / 2]);
    // Integer division rounds the index down, so 1000 samples give index 990 and a single sample
    // gives 0. The index is always below the size.
    state.counters["p99"] = static_cast<double>(samples[samples.size() * 99 / 100]);
  }
}

// The ML-KEM path a row measures: the dispatched one (the AVX2 back end where the processor
// has it) or the portable one, chosen by clearing the AVX2 bit for the row's duration.
class MlkemPath {
 public:
  // The word is saved before the bit is cleared. The capability word is global, so the change
  // reaches all code that reads it while the object lives, and rows that use this class must not
  // run at the same time on several threads.
  explicit MlkemPath(bool portable) : saved_(TESSIL_ia32cap_P[2]) {
    if (portable) TESSIL_ia32cap_P[2] &= ~(1u << 5);
  }
  // Puts back the whole saved word, also when the row leaves early. The object has to be a named
  // local declared ahead of the setup, since a temporary would be destroyed at once and undo the
  // choice before the loop.
  ~MlkemPath() { TESSIL_ia32cap_P[2] = saved_; }
  // A copy would restore the word a second time, possibly while another row has changed it.
  MlkemPath(const MlkemPath&) = delete;
  MlkemPath& operator=(const MlkemPath&) = delete;

 private:
  uint32_t saved_;
};

// Fills a polynomial with fixed, reproducible coefficients in [0, 3329), the range of ML-KEM's
// modulus. For example i = 4 with salt 1 gives 4412 + 97 = 4509, stored as 1180. Different salts
// give different polynomials.
mlk_poly sample_poly(int salt) {
  mlk_poly p;
  for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>((i * 1103 + salt * 97) % 3329);
  return p;
}

// One parameter set: its buffer sizes in bytes and its workers. Outputs come first in their
// arguments: (pk, sk, seed) for key generation, (ct, ss, pk, m) for encapsulation and (ss, ct, sk)
// for decapsulation. The rows allocate from these sizes alone, so they must agree with what the
// workers write.
struct KemSet {
  const char* name;
  size_t pk, sk, ct;
  int (*keypair_derand)(uint8_t*, uint8_t*, const uint8_t*);
  int (*enc_derand)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*dec)(uint8_t*, const uint8_t*, const uint8_t*);
};

// The secret key contains the public key, and its size follows from it as 2 pk + 32: 2 * 800 + 32
// = 1632 and 2 * 1184 + 32 = 2400. This is a quick check on the numbers of an entry.
const KemSet kSets[] = {
    {"ML-KEM-512", 800, 1632, 768, mlkem512_keypair_derand, mlkem512_enc_derand, mlkem512_dec},
    {"ML-KEM-768", 1184, 2400, 1088, mlkem768_keypair_derand, mlkem768_enc_derand, mlkem768_dec},
    {"ML-KEM-1024", 1568, 3168, 1568, mlkem1024_keypair_derand, mlkem1024_enc_derand, mlkem1024_dec},
};

// The ML-DSA counterpart of KemSet. The last pointer and length of sign and verify are the context
// string, which the rows pass as null and 0 for an empty one. The nid is needed only where a key
// object is built.
struct DsaSet {
  const char* name;
  int nid;
  size_t pk, sk, sig;
  int (*keypair_internal)(uint8_t*, uint8_t*, const uint8_t*);
  int (*sign)(const uint8_t*, uint8_t*, size_t*, const uint8_t*, size_t, const uint8_t*, size_t);
  int (*verify)(const uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t);
};

// The order matters: the EVP_DigestVerify row below takes index 1 as ML-DSA-65.
const DsaSet kDsaSets[] = {
    {"ML-DSA-44", 994, ML_DSA_44_PUBLIC_KEY_BYTES, ML_DSA_44_PRIVATE_KEY_BYTES, ML_DSA_44_SIGNATURE_BYTES,
     ml_dsa_44_keypair_internal, ml_dsa_44_sign, ml_dsa_44_verify},
    {"ML-DSA-65", 995, ML_DSA_65_PUBLIC_KEY_BYTES, ML_DSA_65_PRIVATE_KEY_BYTES, ML_DSA_65_SIGNATURE_BYTES,
     ml_dsa_65_keypair_internal, ml_dsa_65_sign, ml_dsa_65_verify},
    {"ML-DSA-87", 996, ML_DSA_87_PUBLIC_KEY_BYTES, ML_DSA_87_PRIVATE_KEY_BYTES, ML_DSA_87_SIGNATURE_BYTES,
     ml_dsa_87_keypair_internal, ml_dsa_87_sign, ml_dsa_87_verify},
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

// Registration only stores the lambdas. The keys, inputs and path choice of a row are set up
// inside its own body when it runs, ahead of the measured loop.
TESSIL_BENCH_REGISTER {
  print_tsc_frequency();
  benchmark::RegisterBenchmark("mlkem/ntt/portable", [](benchmark::State& state) {
    MlkemPath chosen(true);
    mlk_poly p = sample_poly(1);
    cycles_per_call(state, [&] {
      // The transform works in place, so each call gets a fresh copy of the same reduced input.
      // The copy is inside the measured function and counts.
      mlk_poly q = p;
      mlkem_poly_ntt(&q);
      benchmark::DoNotOptimize(q);
    });
  });
  benchmark::RegisterBenchmark("mlkem/invntt/portable", [](benchmark::State& state) {
    MlkemPath chosen(true);
    mlk_poly p = sample_poly(2);
    cycles_per_call(state, [&] {
      // No copy is made here, so the output of one call is the input of the next.
      mlkem_poly_invntt_tomont(&p);
      benchmark::DoNotOptimize(p);
    });
  });
  benchmark::RegisterBenchmark("mlkem/basemul_k3_per_poly/portable", [](benchmark::State& state) {
    MlkemPath chosen(true);
    mlk_poly a[3] = {sample_poly(3), sample_poly(4), sample_poly(5)};
    mlk_poly b[3] = {sample_poly(6), sample_poly(7), sample_poly(8)};
    mlk_poly_mulcache cache[3];
    // The cache depends on b alone and is computed once before the loop, so the row leaves its
    // cost out. It would have to be computed again if b changed.
    mlkem768_polyvec_mulcache_compute(cache, b);
    mlk_poly r;
    cycles_per_call(state, [&] {
      // One call multiplies the three pairs a[i], b[i] and accumulates the products into the
      // single polynomial r.
      mlkem768_polyvec_basemul_acc_montgomery_cached(&r, a, b, cache);
      benchmark::DoNotOptimize(r);
    });
  });
  benchmark::RegisterBenchmark("keccak/f1600", [](benchmark::State& state) {
    uint64_t a[5][5] = {};
    cycles_per_call(state, [&] {
      // The permutation starts from the zero state and then runs on its own output, so the calls
      // form a dependent chain.
      KeccakF1600(a);
      benchmark::DoNotOptimize(a);
    });
  });
  // Matrix generation and noise on both paths: the four-state Keccak is AVX2 code too.
  for (const bool portable : {false, true}) {
    // The label follows the processor, so the unrestricted rows are called "avx2" only where that
    // code can run.
    const std::string path = portable ? "portable" : (CRYPTO_is_AVX2_capable() ? "avx2" : "dispatched");
    // One block from each of four SHAKE128 streams: four permutations.
    benchmark::RegisterBenchmark(("keccak/squeeze_x4_one_block/" + path).c_str(), [portable](benchmark::State& state) {
      MlkemPath chosen(portable);
      KECCAK1600_CTX_x4 ctx = {};
      // 168 bytes are the rate of SHAKE128, (1600 - 256) / 8, so each buffer holds exactly the one
      // block squeezed per stream.
      uint8_t out[4][168];
      cycles_per_call(state, [&] {
        Keccak1600_Squeezeblocks_x4(ctx.A, out[0], out[1], out[2], out[3], 1, 168);
        benchmark::DoNotOptimize(out);
      });
    });
    benchmark::RegisterBenchmark(("mlkem/gen_matrix_k3/" + path).c_str(), [portable](benchmark::State& state) {
      MlkemPath chosen(portable);
      uint8_t rho[32];
      for (int i = 0; i < 32; i++) rho[i] = static_cast<uint8_t>(i);
      // For ML-KEM-768 the matrix is 3 by 3, stored as nine polynomials in a row.
      mlk_poly a[9];
      cycles_per_call(state, [&] {
        mlkem768_gen_matrix(a, rho, 0);
        benchmark::DoNotOptimize(a);
      });
    });
    benchmark::RegisterBenchmark(("mlkem/noise_768_keypair/" + path).c_str(), [portable](benchmark::State& state) {
      MlkemPath chosen(portable);
      uint8_t sigma[32];
      for (int i = 0; i < 32; i++) sigma[i] = static_cast<uint8_t>(3 * i);
      // Key generation at rank 3 needs six noise polynomials, three for the secret and three for
      // the error, with nonces 0 to 5. The sampler makes four at a time, so two calls yield eight,
      // and the fourth of each, with nonce 255, is only filler.
      mlk_poly s[4], e[4];
      cycles_per_call(state, [&] {
        mlkem768_poly_getnoise_eta1_4x(&s[0], &s[1], &s[2], &s[3], sigma, 0, 1, 2, 255);
        mlkem768_poly_getnoise_eta1_4x(&e[0], &e[1], &e[2], &e[3], sigma, 3, 4, 5, 255);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(e);
      });
    });
  }
  for (const bool portable : {false, true}) {
    const std::string path = portable ? "portable" : (CRYPTO_is_AVX2_capable() ? "avx2" : "dispatched");
    // Three sets with three operations on two paths make 18 rows.
    for (const KemSet& set : kSets) {
      const std::string name = set.name;
      // The set is captured by value, so the lambda keeps its own copy of the sizes and function
      // pointers.
      benchmark::RegisterBenchmark(("mlkem/" + name + "/keypair/" + path).c_str(), [set, portable](benchmark::State& state) {
        MlkemPath chosen(portable);
        // The 64 seed bytes are the two 32-byte seeds of ML-KEM key generation. They are fixed, so
        // each iteration computes the same key pair.
        std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(64, 7);
        cycles_per_call(state, [&] { set.keypair_derand(pk.data(), sk.data(), seed.data()); });
      });
      benchmark::RegisterBenchmark(("mlkem/" + name + "/encaps/" + path).c_str(), [set, portable](benchmark::State& state) {
        MlkemPath chosen(portable);
        std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(64, 7), m(32, 9), ct(set.ct), ss(32);
        // Encapsulation needs a well-formed public key, so a pair is made before the loop and is
        // not measured.
        set.keypair_derand(pk.data(), sk.data(), seed.data());
        cycles_per_call(state, [&] { set.enc_derand(ct.data(), ss.data(), pk.data(), m.data()); });
      });
      benchmark::RegisterBenchmark(("mlkem/" + name + "/decaps/" + path).c_str(), [set, portable](benchmark::State& state) {
        MlkemPath chosen(portable);
        std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(64, 7), m(32, 9), ct(set.ct), ss(32);
        set.keypair_derand(pk.data(), sk.data(), seed.data());
        // The ciphertext is made for this very key pair, so decapsulation recovers the real shared
        // secret and not the implicit-rejection value.
        set.enc_derand(ct.data(), ss.data(), pk.data(), m.data());
        cycles_per_call(state, [&] { set.dec(ss.data(), ct.data(), sk.data()); });
      });
    }
  }

  benchmark::RegisterBenchmark("mldsa/ntt", [](benchmark::State& state) {
    int32_t a[256];
    // The coefficients lie in [0, 8380417), the range of ML-DSA's modulus. The product first
    // passes it at i = 207, where 8384121 becomes 3704, and the largest product, 10328265, still
    // fits an int.
    for (int i = 0; i < 256; i++) a[i] = (i * 40503) % 8380417;
    cycles_per_call(state, [&] {
      int32_t b[256];
      std::memcpy(b, a, sizeof b);
      ml_dsa_ntt(b);
      benchmark::DoNotOptimize(b);
    });
  });
  benchmark::RegisterBenchmark("mldsa/invntt", [](benchmark::State& state) {
    int32_t a[256];
    for (int i = 0; i < 256; i++) a[i] = (i * 40503) % 8380417;
    cycles_per_call(state, [&] {
      // A fresh copy for each call, unlike the ML-KEM inverse row, so every iteration transforms
      // the same input.
      int32_t b[256];
      std::memcpy(b, a, sizeof b);
      ml_dsa_invntt_tomont(b);
      benchmark::DoNotOptimize(b);
    });
  });
  for (const DsaSet& set : kDsaSets) {
    const std::string name = set.name;
    benchmark::RegisterBenchmark(("mldsa/" + name + "/keypair").c_str(), [set](benchmark::State& state) {
      // A fixed 32-byte seed makes key generation repeatable, so the spread in this row comes from
      // the machine and not from the keys.
      std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(32, 7);
      cycles_per_call(state, [&] { set.keypair_internal(pk.data(), sk.data(), seed.data()); });
    });
    // Hedged signing: the attempt count varies with the message and the fresh randomness, so
    // the mean over many signatures is the figure.
    benchmark::RegisterBenchmark(("mldsa/" + name + "/sign").c_str(), [set](benchmark::State& state) {
      std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(32, 7), sig(set.sig), msg(64, 1);
      set.keypair_internal(pk.data(), sk.data(), seed.data());
      uint32_t counter = 0;
      cycles_per_call(state, [&] {
        // The counter overwrites the first four message bytes, so each signature is over a new
        // message and the mean covers many attempt counts. The other 60 bytes stay 1.
        std::memcpy(msg.data(), &counter, sizeof counter);
        ++counter;
        size_t len = 0;
        set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
      });
    });
    benchmark::RegisterBenchmark(("mldsa/" + name + "/verify").c_str(), [set](benchmark::State& state) {
      std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(32, 7), sig(set.sig), msg(64, 1);
      set.keypair_internal(pk.data(), sk.data(), seed.data());
      size_t len = 0;
      // One signature is made before the loop and verified again and again. Verification has no
      // retry loop, so a single message is enough here.
      set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
      cycles_per_call(state, [&] { set.verify(pk.data(), sig.data(), len, msg.data(), msg.size(), nullptr, 0); });
    });
  }
  // The same ML-DSA-65 verification through the key framework: a key object from its public
  // key, then EVP_DigestVerifyInit and EVP_DigestVerify on the whole message.
  benchmark::RegisterBenchmark("mldsa/ML-DSA-65/verify/EVP_DigestVerify", [](benchmark::State& state) {
    const DsaSet& set = kDsaSets[1];
    std::vector<uint8_t> pk(set.pk), sk(set.sk), seed(32, 7), sig(set.sig), msg(64, 1);
    set.keypair_internal(pk.data(), sk.data(), seed.data());
    size_t len = 0;
    set.sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
    EVP_PKEY* pkey = EVP_PKEY_new();
    // Setting the parameters comes before the raw key is loaded, because the load below goes
    // through the pqdsa_key member of this object, which has to be in place for the chosen set.
    EVP_PKEY_pqdsa_set_params(pkey, set.nid);
    CBS in;
    CBS_init(&in, pk.data(), pk.size());
    PQDSA_KEY_set_raw_public_key(pkey->pkey.pqdsa_key, &in);
    cycles_per_call(state, [&] {
      EVP_MD_CTX ctx;
      EVP_MD_CTX_init(&ctx);
      // No digest is named, because ML-DSA takes the message itself. Initialising and cleaning up
      // the context are inside the measured function, as they belong to the layer's cost.
      EVP_DigestVerifyInit(&ctx, nullptr, nullptr, nullptr, pkey);
      benchmark::DoNotOptimize(EVP_DigestVerify(&ctx, sig.data(), len, msg.data(), msg.size()));
      EVP_MD_CTX_cleanup(&ctx);
    });
    EVP_PKEY_free(pkey);
  });
  // The ML-KEM-768 client road of a key share: key generation, the raw public key, and
  // decapsulation of the server's ciphertext, through EVP and as direct worker calls.
  benchmark::RegisterBenchmark("mlkem/ML-KEM-768/client_road/EVP", [](benchmark::State& state) {
    std::vector<uint8_t> pk(1184), sk(2400), ct(1088), ss(32);
    mlkem768_keypair(pk.data(), sk.data());
    // The ciphertext belongs to the key pair made here, while the loop decapsulates it with a key
    // it has just generated. ML-KEM then returns the implicit-rejection secret instead of an
    // error, after the same decryption and re-encryption, so the row still shows the cost of
    // decapsulation.
    mlkem768_enc(ct.data(), ss.data(), pk.data());
    cycles_per_call(state, [&] {
      EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
      EVP_PKEY_CTX_kem_set_params(ctx, NID_MLKEM768);
      EVP_PKEY_keygen_init(ctx);
      EVP_PKEY* pkey = nullptr;
      EVP_PKEY_keygen(ctx, &pkey);
      // Both lengths are capacities on entry and are overwritten by the calls, so they are set
      // again in each iteration.
      size_t pk_len = pk.size(), ss_len = ss.size();
      EVP_PKEY_get_raw_public_key(pkey, pk.data(), &pk_len);
      EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(pkey, nullptr);
      benchmark::DoNotOptimize(EVP_PKEY_decapsulate(dec, ss.data(), &ss_len, ct.data(), ct.size()));
      // Both contexts and the key are created anew in each iteration and freed here, so allocation
      // counts as part of the EVP road.
      EVP_PKEY_CTX_free(dec);
      EVP_PKEY_free(pkey);
      EVP_PKEY_CTX_free(ctx);
    });
  });
  benchmark::RegisterBenchmark("mlkem/ML-KEM-768/client_road/direct", [](benchmark::State& state) {
    std::vector<uint8_t> pk(1184), sk(2400), ct(1088), ss(32), sent(1184);
    mlkem768_keypair(pk.data(), sk.data());
    mlkem768_enc(ct.data(), ss.data(), pk.data());
    cycles_per_call(state, [&] {
      mlkem768_keypair(pk.data(), sk.data());
      // The copy stands for the raw public key export of the EVP row, so that both roads hand out
      // the key in a buffer of its own.
      std::memcpy(sent.data(), pk.data(), pk.size());
      benchmark::DoNotOptimize(mlkem768_dec(ss.data(), ct.data(), sk.data()));
    });
  });
  // Round-3 Kyber768 beside the portable ML-KEM-768 rows above.
  benchmark::RegisterBenchmark("kyber/Kyber768/keypair", [](benchmark::State& state) {
    // Kyber768 has the key and ciphertext sizes of ML-KEM-768, and the fill values 7 and 9 are
    // those of the ML-KEM rows, so both get inputs of the same form.
    std::vector<uint8_t> pk(1184), sk(2400), coins(64, 7);
    cycles_per_call(state, [&] { pqref_kyber768_ref_keypair_derand(pk.data(), sk.data(), coins.data()); });
  });
  benchmark::RegisterBenchmark("kyber/Kyber768/encaps", [](benchmark::State& state) {
    std::vector<uint8_t> pk(1184), sk(2400), coins(64, 7), m(32, 9), ct(1088), ss(32);
    pqref_kyber768_ref_keypair_derand(pk.data(), sk.data(), coins.data());
    cycles_per_call(state, [&] { pqref_kyber768_ref_enc_derand(ct.data(), ss.data(), pk.data(), m.data()); });
  });
  benchmark::RegisterBenchmark("kyber/Kyber768/decaps", [](benchmark::State& state) {
    std::vector<uint8_t> pk(1184), sk(2400), coins(64, 7), m(32, 9), ct(1088), ss(32);
    pqref_kyber768_ref_keypair_derand(pk.data(), sk.data(), coins.data());
    // As in the ML-KEM row, the ciphertext is made from the matching public key before the loop,
    // so only decapsulation is measured.
    pqref_kyber768_ref_enc_derand(ct.data(), ss.data(), pk.data(), m.data());
    cycles_per_call(state, [&] { pqref_kyber768_ref_dec(ss.data(), ct.data(), sk.data()); });
  });
}
