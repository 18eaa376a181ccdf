// The fixed-size curve routines: the field multiplication and squaring modulo 2^255 - 19 in each
// form, X25519 by the ladder and from the base point in each form (and the selected form, for
// comparison with the `openssl speed ecdhx25519` run printed at the end), and the inverses by divsteps beside a Fermat inversion x^(p-2) on the same field
// multiplication (Curve25519; the P-256, P-384 and P-521 field multiplications come with their
// own routines), and the P-384 Montgomery product, square, point doubling and scalar
// multiplication per form (the selected one with its affine conversion beside `openssl speed
// ecdhp384`). Every row reports ns and cycles per call; the ratio table divides the MULX form
// by the portable one, and the libcrypto twin gives BN_mod_mul and BN_mod_inverse on the same
// values for reference.
#include <x86intrin.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/bignum_p25519.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"
#include "tessil_bench.hpp"

namespace {

// Cycles per call from the time-stamp counter since `start`, and 32 bytes a call for the
// ratio table.
void report_calls(benchmark::State& state, uint64_t start) {
  state.counters["cycles"] =
      static_cast<double>(__rdtsc() - start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}

// Registers "<name>/<side>/32": one call per iteration on a value that each call feeds back.
using Fn = void (*)(uint64_t* z, const uint64_t* x);

template <class F>
void register_call(const std::string& name, const std::string& side, F fn, size_t limbs) {
  benchmark::RegisterBenchmark((name + "/" + side + "/32").c_str(), [fn, limbs](benchmark::State& state) {
    uint64_t x[9] = {0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978, 0x1122334455667788,
                     0x99aabbccddeeff00, 0x1357924680acebdf, 0x2468ace013579bdf, 0x7777777777777777, 0x1ff};
    if (limbs == 4) x[3] &= 0x7fffffffffffffff;
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      fn(x, x);
      benchmark::DoNotOptimize(x);
    }
    report_calls(state, start);
  });
}

template <void (*Mul)(uint64_t*, const uint64_t*, const uint64_t*)>
void mul_self(uint64_t* z, const uint64_t* x) {
  Mul(z, x, x);
}

// x^(p - 2) with p - 2 = 2^255 - 21, by the usual chain of 254 squarings and 11 multiplications.
template <void (*Mul)(uint64_t*, const uint64_t*, const uint64_t*), void (*Sqr)(uint64_t*, const uint64_t*)>
void fermat_inv(uint64_t* z, const uint64_t* x) {
  auto nsq = [](uint64_t* r, const uint64_t* a, int n) {
    Sqr(r, a);
    for (int i = 1; i < n; i++) Sqr(r, r);
  };
  uint64_t t0[4], t1[4], t2[4], t3[4];
  Sqr(t0, x);             // 2
  nsq(t1, t0, 2);         // 8
  Mul(t1, x, t1);         // 9
  Mul(t0, t0, t1);        // 11
  Sqr(t2, t0);            // 22
  Mul(t1, t1, t2);        // 2^5 - 1
  nsq(t2, t1, 5);
  Mul(t1, t2, t1);        // 2^10 - 1
  nsq(t2, t1, 10);
  Mul(t2, t2, t1);        // 2^20 - 1
  nsq(t3, t2, 20);
  Mul(t2, t3, t2);        // 2^40 - 1
  nsq(t2, t2, 10);
  Mul(t1, t2, t1);        // 2^50 - 1
  nsq(t2, t1, 50);
  Mul(t2, t2, t1);        // 2^100 - 1
  nsq(t3, t2, 100);
  Mul(t2, t3, t2);        // 2^200 - 1
  nsq(t2, t2, 50);
  Mul(t1, t2, t1);        // 2^250 - 1
  nsq(t1, t1, 5);         // 2^255 - 2^5
  Mul(z, t1, t0);         // 2^255 - 21
}

using X25519Fn = void (*)(uint8_t*, const uint8_t*, const uint8_t*);
using X25519BaseFn = void (*)(uint8_t*, const uint8_t*);

// One X25519 per iteration, the result fed back as the next scalar.
void register_x25519(const std::string& name, const std::string& side, X25519Fn ladder,
                     X25519BaseFn base) {
  benchmark::RegisterBenchmark((name + "/" + side + "/32").c_str(), [ladder, base](benchmark::State& state) {
    uint8_t k[32], u[32] = {9};
    for (int i = 0; i < 32; i++) k[i] = static_cast<uint8_t>(i * 29 + 3);
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      if (ladder != nullptr) {
        ladder(k, k, u);
      } else {
        base(k, k);
      }
      benchmark::DoNotOptimize(k);
    }
    report_calls(state, start);
  });
}

// Registers "<name>/<side>/32" for a P-384 point routine: one call per iteration on an 18-limb
// point that each call feeds back (its coordinates start below p_384).
void register_point_384(const std::string& name, const std::string& side, Fn fn) {
  benchmark::RegisterBenchmark((name + "/" + side + "/32").c_str(), [fn](benchmark::State& state) {
    uint64_t pt[18];
    for (int i = 0; i < 18; i++) pt[i] = 0x0123456789abcdefULL * static_cast<uint64_t>(i + 1) >> 1;
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      fn(pt, pt);
      benchmark::DoNotOptimize(pt);
    }
    report_calls(state, start);
  });
}

// An Ed25519 signature of a 64-byte message composed from this layer's routines and SHA-512
// (the key expanded once, outside the loop): r = SHA-512(prefix || M) mod n, R = encode(r·B),
// k = SHA-512(R || A || M) mod n, S = k·a + r mod n.
struct Ed25519Key {
  uint64_t a[4];
  uint8_t prefix[32];
  uint8_t pub[32];
};
Ed25519Key ed25519_key(const uint8_t seed[32]) {
  Ed25519Key key;
  uint8_t h[64];
  tessil::SHA512(seed, 32, h);
  h[0] &= 248;
  h[31] = static_cast<uint8_t>((h[31] & 127) | 64);
  std::memcpy(key.a, h, 32);
  std::memcpy(key.prefix, h + 32, 32);
  uint64_t point[8];
  tessil::edwards25519_scalarmulbase_selector(point, key.a);
  tessil::edwards25519_encode(key.pub, point);
  return key;
}
void ed25519_sign(uint8_t sig[64], const Ed25519Key& key, const uint8_t* msg, size_t len) {
  tessil::SHA512_CTX ctx;
  uint64_t h[8], r[4], point[8], k[4], s[4];
  tessil::SHA512_Init(&ctx);
  tessil::SHA512_Update(&ctx, key.prefix, 32);
  tessil::SHA512_Update(&ctx, msg, len);
  tessil::SHA512_Final(reinterpret_cast<uint8_t*>(h), &ctx);
  tessil::bignum_mod_n25519(r, 8, h);
  tessil::edwards25519_scalarmulbase_selector(point, r);
  tessil::edwards25519_encode(sig, point);
  tessil::SHA512_Init(&ctx);
  tessil::SHA512_Update(&ctx, sig, 32);
  tessil::SHA512_Update(&ctx, key.pub, 32);
  tessil::SHA512_Update(&ctx, msg, len);
  tessil::SHA512_Final(reinterpret_cast<uint8_t*>(h), &ctx);
  tessil::bignum_mod_n25519(k, 8, h);
  tessil::bignum_madd_n25519_selector(s, k, key.a, r);
  std::memcpy(sig + 32, s, 32);
}

// The verification of such a signature: decode A, negate its x, k = SHA-512(R || A || M) mod n,
// S·B - k·A by the double multiplication, encode and compare with R (S already below n).
bool ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], const uint8_t* msg, size_t len) {
  uint64_t a[8], h[8], k[4], s[4], res[8];
  uint8_t enc[32];
  if (tessil::edwards25519_decode_selector(a, pub) != 0) return false;
  tessil::bignum_neg_p25519(a, a);
  tessil::SHA512_CTX ctx;
  tessil::SHA512_Init(&ctx);
  tessil::SHA512_Update(&ctx, sig, 32);
  tessil::SHA512_Update(&ctx, pub, 32);
  tessil::SHA512_Update(&ctx, msg, len);
  tessil::SHA512_Final(reinterpret_cast<uint8_t*>(h), &ctx);
  tessil::bignum_mod_n25519(k, 8, h);
  std::memcpy(s, sig + 32, 32);
  tessil::edwards25519_scalarmuldouble_selector(res, k, a, s);
  tessil::edwards25519_encode(enc, res);
  return std::memcmp(enc, sig, 32) == 0;
}

// One double multiplication per iteration on a fixed point; the result's x is the next scalar.
void register_scalarmuldouble(const std::string& side,
                              void (*fn)(uint64_t*, const uint64_t*, const uint64_t*,
                                         const uint64_t*)) {
  benchmark::RegisterBenchmark(("edwards25519_scalarmuldouble/" + side + "/32").c_str(),
                               [fn](benchmark::State& state) {
    uint64_t point[8], res[8], s[4] = {0x0123456789abcdef, 0xfedcba9876543210, 0x0f1e2d3c4b5a6978,
                                       0x1122334455667788};
    const uint64_t b[4] = {0x99aabbccddeeff00, 0x1357924680acebdf, 0x2468ace013579bdf, 0x0777777777777777};
    tessil::edwards25519_scalarmulbase_alt(point, b);
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      fn(res, s, point, b);
      std::memcpy(s, res, 32);
      benchmark::DoNotOptimize(s);
    }
    report_calls(state, start);
  });
}

void register_scalarmulbase(const std::string& side, void (*fn)(uint64_t*, const uint64_t*)) {
  register_call("edwards25519_scalarmulbase", side, [fn](uint64_t* z, const uint64_t* x) {
    uint64_t point[8];
    fn(point, x);
    std::memcpy(z, point, 32);
  }, 4);
}

using ScalarMul384 = void (*)(uint64_t*, const uint64_t*, const uint64_t*);

// One P-384 scalar multiplication of the base point per iteration (the scalar changes each
// time); with `affine`, also the conversion of the result to its affine x (one inverse, one
// square, one product and the conversion out of Montgomery form), as ECDH needs it.
void register_scalarmul_384(const std::string& name, const std::string& side, ScalarMul384 fn,
                            bool affine) {
  benchmark::RegisterBenchmark((name + "/" + side + "/32").c_str(), [fn, affine](benchmark::State& state) {
    const uint64_t gx[6] = {0x3a545e3872760ab7, 0x5502f25dbf55296c, 0x59f741e082542a38,
                            0x6e1d3b628ba79b98, 0x8eb1c71ef320ad74, 0xaa87ca22be8b0537};
    const uint64_t gy[6] = {0x7a431d7c90ea0e5f, 0x0a60b1ce1d7e819d, 0xe9da3113b5f0b8c0,
                            0xf8f41dbd289a147c, 0x5d9e98bf9292dc29, 0x3617de4a96262c6f};
    uint64_t g[18] = {}, out[18], k[6] = {0x0123456789abcdef, 0xfedcba9876543210, 7, 8, 9, 0x7fff};
    tessil::bignum_tomont_p384_alt(g, gx);
    tessil::bignum_tomont_p384_alt(g + 6, gy);
    for (int i = 0; i < 3; i++) g[12 + i] = tessil::montgomery_one_p384[i];
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      fn(out, k, g);
      if (affine) {
        uint64_t zi[6], zi2[6], x[6];
        tessil::bignum_montinv_p384(zi, out + 12);
        tessil::bignum_montsqr_p384_selector(zi2, zi);
        tessil::bignum_montmul_p384_selector(x, out, zi2);
        tessil::bignum_deamont_p384_selector(x, x);
        benchmark::DoNotOptimize(x);
      }
      k[0] += out[0] | 1;
      benchmark::DoNotOptimize(out);
    }
    report_calls(state, start);
  });
}

// One P-521 scalar multiplication of a fixed curve point per iteration (plain coordinates, Z = 1);
// with `affine`, also the affine x of the result.
void register_scalarmul_521(const std::string& name, const std::string& side, ScalarMul384 fn,
                            bool affine) {
  benchmark::RegisterBenchmark((name + "/" + side + "/32").c_str(), [fn, affine](benchmark::State& state) {
    // The base point of P-521.
    const uint64_t g[27] = {
        0xf97e7e31c2e5bd66, 0x3348b3c1856a429b, 0xfe1dc127a2ffa8de, 0xa14b5e77efe75928,
        0xf828af606b4d3dba, 0x9c648139053fb521, 0x9e3ecb662395b442, 0x858e06b70404e9cd, 0x00c6,
        0x88be94769fd16650, 0x353c7086a272c240, 0xc550b9013fad0761, 0x97ee72995ef42640,
        0x17afbd17273e662c, 0x98f54449579b4468, 0x5c8a5fb42c7d1bd9, 0x39296a789a3bc004, 0x0118,
        1, 0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t out[27], k[9] = {0x0123456789abcdef, 0xfedcba9876543210, 7, 8, 9, 10, 11, 12, 0xff};
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      fn(out, k, g);
      if (affine) {
        uint64_t zi[9], x[9];
        tessil::bignum_inv_p521(zi, out + 18);
        tessil::bignum_sqr_p521_selector(zi, zi);
        tessil::bignum_mul_p521_selector(x, out, zi);
        benchmark::DoNotOptimize(x);
      }
      k[0] += out[0] | 1;
      benchmark::DoNotOptimize(out);
    }
    report_calls(state, start);
  });
}

// One P-256 scalar multiplication of the base point per iteration; with `affine`, also the
// conversion of the result to its affine x (the inverse, one square, two products).
void register_scalarmul_256(const std::string& name, const std::string& side, ScalarMul384 fn,
                            bool affine) {
  benchmark::RegisterBenchmark((name + "/" + side + "/32").c_str(), [fn, affine](benchmark::State& state) {
    // G in Montgomery form, Z = R mod p.
    const uint64_t g[12] = {0x79e730d418a9143c, 0x75ba95fc5fedb601, 0x79fb732b77622510,
                            0x18905f76a53755c6, 0xddf25357ce95560a, 0x8b4ab8e4ba19e45c,
                            0xd2e88688dd21f325, 0x8571ff1825885d85, 0x0000000000000001,
                            0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
    uint64_t out[12], k[4] = {0x0123456789abcdef, 0xfedcba9876543210, 7, 0x7fff};
    const uint64_t one[4] = {1, 0, 0, 0};
    const bool mulx = tessil::wylt_bignum_use_mulx();
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      fn(out, k, g);
      if (affine) {
        uint64_t zi[4], zi2[4], x[4];
        tessil::bignum_montinv_p256(zi, out + 8);
        (mulx ? tessil::montsqr_p256 : tessil::montsqr_p256_alt)(zi2, zi);
        (mulx ? tessil::montmul_p256 : tessil::montmul_p256_alt)(x, out, zi2);
        (mulx ? tessil::montmul_p256 : tessil::montmul_p256_alt)(x, x, one);
        benchmark::DoNotOptimize(x);
      }
      k[0] += out[0] | 1;
      benchmark::DoNotOptimize(out);
    }
    report_calls(state, start);
  });
}

}  // namespace

TESSIL_BENCH_REGISTER {
  tessil_bench::set_ratio_sides("tessil-mulx", "tessil-alt");
  register_call("weakmul_p25519", "tessil-alt", mul_self<tessil::weakmul_p25519_alt>, 4);
  register_call("weaksqr_p25519", "tessil-alt", tessil::weaksqr_p25519_alt, 4);
  register_call("inv_p25519", "tessil-alt", tessil::inv_p25519_alt, 4);
  register_call("inv_p25519_fermat", "tessil-alt",
                fermat_inv<tessil::weakmul_p25519_alt, tessil::weaksqr_p25519_alt>, 4);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_call("weakmul_p25519", "tessil-mulx", mul_self<tessil::weakmul_p25519>, 4);
    register_call("weaksqr_p25519", "tessil-mulx", tessil::weaksqr_p25519, 4);
    register_call("inv_p25519", "tessil-mulx", tessil::inv_p25519, 4);
    register_call("inv_p25519_fermat", "tessil-mulx",
                  fermat_inv<tessil::weakmul_p25519, tessil::weaksqr_p25519>, 4);
  }
  register_x25519("x25519", "tessil-alt", tessil::curve25519_x25519_byte_alt, nullptr);
  register_x25519("x25519base", "tessil-alt", nullptr, tessil::curve25519_x25519base_byte_alt);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_x25519("x25519", "tessil-mulx", tessil::curve25519_x25519_byte, nullptr);
    register_x25519("x25519base", "tessil-mulx", nullptr, tessil::curve25519_x25519base_byte);
  }
  // The selected form, for the goal against `openssl speed ecdhx25519` printed at the end.
  register_x25519("x25519_selected", "tessil", [](uint8_t* r, const uint8_t* k, const uint8_t* u) {
    tessil::curve25519_x25519_byte_selector(r, k, u);
  }, nullptr);
  tessil_bench::add_openssl_speed("ecdhx25519");
  register_call("montinv_p256", "tessil", tessil::bignum_montinv_p256, 4);
  register_call("montinv_p384", "tessil", tessil::bignum_montinv_p384, 6);
  register_call("inv_p521", "tessil", tessil::bignum_inv_p521, 9);
  // Ed25519 scalars and point decoding: a 64-byte hash reduced modulo the group order, and the
  // decoder per form (the output fed back as the next encoding).
  register_call("mod_n25519_64", "tessil", [](uint64_t* z, const uint64_t* x) {
    tessil::bignum_mod_n25519(z, 8, x);
  }, 9);
  register_call("edwards25519_decode", "tessil-alt", [](uint64_t* z, const uint64_t* x) {
    tessil::edwards25519_decode_alt(z, reinterpret_cast<const uint8_t*>(x));
  }, 9);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_call("edwards25519_decode", "tessil-mulx", [](uint64_t* z, const uint64_t* x) {
      tessil::edwards25519_decode(z, reinterpret_cast<const uint8_t*>(x));
    }, 9);
  }
  // P-384: the Montgomery product and square and the point doubling in each form.
  register_call("montmul_p384", "tessil-alt", mul_self<tessil::bignum_montmul_p384_alt>, 6);
  register_call("montsqr_p384", "tessil-alt", tessil::bignum_montsqr_p384_alt, 6);
  register_point_384("p384_montjdouble", "tessil-alt", tessil::p384_montjdouble_alt);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_call("montmul_p384", "tessil-mulx", mul_self<tessil::bignum_montmul_p384>, 6);
    register_call("montsqr_p384", "tessil-mulx", tessil::bignum_montsqr_p384, 6);
    register_point_384("p384_montjdouble", "tessil-mulx", tessil::p384_montjdouble);
  }
  register_scalarmulbase("tessil-alt", tessil::edwards25519_scalarmulbase_alt);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_scalarmulbase("tessil-mulx", tessil::edwards25519_scalarmulbase);
  }
  // The composed signature (selected forms), for the goal against `openssl speed ed25519`.
  benchmark::RegisterBenchmark("ed25519_sign_composed/tessil/64", [](benchmark::State& state) {
    uint8_t seed[32], msg[64], sig[64];
    for (int i = 0; i < 32; i++) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int i = 0; i < 64; i++) msg[i] = static_cast<uint8_t>(i);
    const Ed25519Key key = ed25519_key(seed);
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      ed25519_sign(sig, key, msg, sizeof msg);
      msg[0] = sig[0];
      benchmark::DoNotOptimize(sig);
    }
    report_calls(state, start);
  });
  register_scalarmuldouble("tessil-alt", tessil::edwards25519_scalarmuldouble_alt);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_scalarmuldouble("tessil-mulx", tessil::edwards25519_scalarmuldouble);
  }
  // The composed verification (selected forms), for the goal against `openssl speed ed25519`.
  benchmark::RegisterBenchmark("ed25519_verify_composed/tessil/64", [](benchmark::State& state) {
    uint8_t seed[32], msg[64], sig[64];
    for (int i = 0; i < 32; i++) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int i = 0; i < 64; i++) msg[i] = static_cast<uint8_t>(i);
    const Ed25519Key key = ed25519_key(seed);
    ed25519_sign(sig, key, msg, sizeof msg);
    const uint64_t start = __rdtsc();
    for (auto _ : state) {
      const bool ok = ed25519_verify(sig, key.pub, msg, sizeof msg);
      if (!ok) state.SkipWithError("the composed signature does not verify");
      benchmark::DoNotOptimize(ok);
    }
    report_calls(state, start);
  });
  tessil_bench::add_openssl_speed("ed25519");
  // P-384 scalar multiplication per form, and the selected form with the affine conversion for
  // the goal against `openssl speed ecdhp384` (at most 0.2x its time per operation).
  register_scalarmul_384("p384_montjscalarmul", "tessil-alt", tessil::p384_montjscalarmul_alt, false);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_scalarmul_384("p384_montjscalarmul", "tessil-mulx", tessil::p384_montjscalarmul, false);
  }
  register_scalarmul_384("p384_ecdh_selected", "tessil", [](uint64_t* r, const uint64_t* k, const uint64_t* p) {
    tessil::p384_montjscalarmul_selector(r, k, p);
  }, true);
  tessil_bench::add_openssl_speed("ecdhp384");
  // P-256 scalar multiplication per form, and the selected one with the affine conversion for
  // the goal against `openssl speed ecdhp256` (at most 1.3x its time per operation).
  register_scalarmul_256("p256_montjscalarmul", "tessil-alt", tessil::p256_montjscalarmul_alt, false);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_scalarmul_256("p256_montjscalarmul", "tessil-mulx", tessil::p256_montjscalarmul, false);
  }
  register_scalarmul_256("p256_ecdh_selected", "tessil", [](uint64_t* r, const uint64_t* k, const uint64_t* p) {
    tessil::p256_montjscalarmul_selector(r, k, p);
  }, true);
  tessil_bench::add_openssl_speed("ecdhp256");
  // P-521: the field product and square per form, the scalar multiplication per form and the
  // selected one with the affine x (one inverse, one square, one product).
  register_call("mul_p521", "tessil-alt", mul_self<tessil::bignum_mul_p521_alt>, 9);
  register_call("sqr_p521", "tessil-alt", tessil::bignum_sqr_p521_alt, 9);
  if (tessil::CRYPTO_is_BMI2_capable() && tessil::CRYPTO_is_ADX_capable()) {
    register_call("mul_p521", "tessil-mulx", mul_self<tessil::bignum_mul_p521>, 9);
    register_call("sqr_p521", "tessil-mulx", tessil::bignum_sqr_p521, 9);
    register_scalarmul_521("p521_jscalarmul", "tessil-mulx", tessil::p521_jscalarmul, false);
  }
  register_scalarmul_521("p521_jscalarmul", "tessil-alt", tessil::p521_jscalarmul_alt, false);
  register_scalarmul_521("p521_ecdh_selected", "tessil", [](uint64_t* r, const uint64_t* k, const uint64_t* p) {
    tessil::p521_jscalarmul_selector(r, k, p);
  }, true);
  tessil_bench::add_openssl_speed("ecdhp521");
}
