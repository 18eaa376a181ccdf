// The elliptic-curve layer: X25519 derive and key generation, Ed25519 signing and verification
// (tessil's side; libcrypto EVP in tessil_ec_bench_libcrypto.cpp), the key framework's derive
// over the direct X25519 (the layer's overhead), and the P-256 field and point kernels per form
// (libcrypto's EC_POINT_dbl and EC_POINT_add on prime256v1 beside the point kernels). The
// `openssl speed` lines for X25519 and Ed25519 follow the ratio table.
#include <array>
#include <cstdint>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

TESSIL_BENCH_REGISTER {
  static std::array<uint8_t, 32> a{}, b_pub{}, out{};
  static std::array<uint8_t, 64> priv{}, sig{};
  static std::array<uint8_t, 32> pub{};
  static std::array<uint8_t, 64> msg{};
  X25519_keypair(b_pub.data(), a.data());
  X25519_keypair(b_pub.data(), out.data());
  ED25519_keypair_internal(pub.data(), priv.data());
  ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data());
  tessil_bench::register_operation("x25519_derive", tessil_bench::kTessil, "32",
                                   [] { X25519(out.data(), a.data(), b_pub.data()); });
  tessil_bench::register_operation("x25519_keygen", tessil_bench::kTessil, "32", [] {
    static std::array<uint8_t, 32> p{}, k{};
    X25519_keypair(p.data(), k.data());
  });
  tessil_bench::register_operation("ed25519_sign", tessil_bench::kTessil, "64", [] {
    ED25519_sign(sig.data(), msg.data(), msg.size(), priv.data());
  });
  tessil_bench::register_operation("ed25519_verify", tessil_bench::kTessil, "64", [] {
    benchmark::DoNotOptimize(ED25519_verify(msg.data(), msg.size(), sig.data(), pub.data()));
  });

  // EVP_PKEY_derive on X25519 against the direct call: a "tessil-evp" side of the same row.
  static EVP_PKEY* own = [] {
    EVP_PKEY* k = EVP_PKEY_new();
    EVP_PKEY_set_type(k, EVP_PKEY_X25519);
    k->ameth->set_priv_raw(k, a.data(), 32, nullptr, 0);
    return k;
  }();
  static EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, b_pub.data(), 32);
  tessil_bench::register_operation("x25519_derive", "tessil-evp", "32", [] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    size_t len = 32;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, out.data(), &len);
    EVP_PKEY_CTX_free(ctx);
  });

  // The P-256 field kernels per form (the MULX/ADX form only where the processor has it).
  static uint64_t x[4] = {0x0123456789abcdef, 0xfedcba9876543210, 0x1122334455667788, 0x7fffffff00000000};
  static uint64_t r[4];
  tessil_bench::register_operation("p256_mul_mont", "tessil-q", "32",
                                   [] { __ecp_nistz256_mul_montq(r, x, x); });
  tessil_bench::register_operation("p256_sqr_mont", "tessil-q", "32",
                                   [] { __ecp_nistz256_sqr_montq(r, x); });
  if (CRYPTO_is_BMI2_capable() && CRYPTO_is_ADX_capable()) {
    tessil_bench::register_operation("p256_mul_mont", "tessil-x", "32",
                                     [] { __ecp_nistz256_mul_montx(r, x, x); });
    tessil_bench::register_operation("p256_sqr_mont", "tessil-x", "32",
                                     [] { __ecp_nistz256_sqr_montx(r, x); });
  }
  // The P-256 point kernels per form: doubling, full addition, mixed addition.
  static P256_POINT pa, pb, pr;
  static P256_POINT_AFFINE qa;
  for (uint64_t* c : {pa.X, pa.Y, pa.Z, pb.X, pb.Y, pb.Z, qa.X, qa.Y}) {
    for (int i = 0; i < 4; i++) c[i] = x[i] ^ reinterpret_cast<uintptr_t>(c) ^ static_cast<uint64_t>(i);
    c[3] >>= 1;
  }
  tessil_bench::register_operation("p256_point_double", "tessil-q", "96",
                                   [] { ecp_nistz256_point_doubleq(&pr, &pa); });
  tessil_bench::register_operation("p256_point_add", "tessil-q", "96",
                                   [] { ecp_nistz256_point_addq(&pr, &pa, &pb); });
  tessil_bench::register_operation("p256_point_add_affine", "tessil-q", "96",
                                   [] { ecp_nistz256_point_add_affineq(&pr, &pa, &qa); });
  if (CRYPTO_is_BMI2_capable() && CRYPTO_is_ADX_capable()) {
    tessil_bench::register_operation("p256_point_double", "tessil-x", "96",
                                     [] { ecp_nistz256_point_doublex(&pr, &pa); });
    tessil_bench::register_operation("p256_point_add", "tessil-x", "96",
                                     [] { ecp_nistz256_point_addx(&pr, &pa, &pb); });
    tessil_bench::register_operation("p256_point_add_affine", "tessil-x", "96",
                                     [] { ecp_nistz256_point_add_affinex(&pr, &pa, &qa); });
  }
  tessil_bench::add_openssl_speed("ecdhx25519 ed25519");
}

}  // namespace
