// The elliptic-curve layer: X25519 derive and key generation, Ed25519 signing and verification
// (tessil's side; libcrypto EVP in tessil_ec_bench_libcrypto.cpp), the key framework's derive
// over the direct X25519 (the layer's overhead), the P-256 field and point kernels per form
// (libcrypto's EC_POINT_dbl and EC_POINT_add on prime256v1 beside the point kernels), and the
// NIST curves' point multiplications (variable point with the affine x, generator, the public
// double multiplication of verification) on the inputs libcrypto's EC_POINT_mul gets, and their
// ECDSA signing and verification and ECDH, and P-256 verification through EVP_DigestVerify. The
// `openssl speed` lines follow the ratio table.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ecdh/ecdh.hpp"
#include "tessil/crypto/core/ecdsa/ecdsa.hpp"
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

// The three multiplications of one curve: "<name>_mul" (variable point, then the affine x, as key
// agreement needs), "<name>_mul_base" and "<name>_mul_public" (u1 G + u2 Q).
void register_curve_multiplications(const std::string& name, const EC_GROUP* group) {
  struct Inputs {
    const EC_GROUP* group;
    EC_SCALAR a, b;
    EC_JACOBIAN q;
  };
  auto* in = new Inputs{group, {}, {}, {}};
  const size_t len = BN_num_bytes(&group->order.N);
  for (auto [scalar, which] : {std::pair{&in->a, 0u}, {&in->b, 1u}}) {
    const std::vector<uint8_t> bytes = tessil_bench::ec_bench_scalar(len, which);
    BIGNUM* bn = BN_bin2bn(bytes.data(), bytes.size(), nullptr);
    ec_bignum_to_scalar(group, scalar, bn);
    BN_free(bn);
  }
  ec_point_mul_scalar_base(group, &in->q, &in->b);
  const std::string bits = std::to_string(EC_GROUP_get_degree(group));
  tessil_bench::register_operation(name + "_mul", tessil_bench::kTessil, bits, [in] {
    EC_JACOBIAN r;
    uint8_t x[EC_MAX_BYTES];
    size_t x_len;
    ec_point_mul_scalar(in->group, &r, &in->q, &in->a);
    ec_get_x_coordinate_as_bytes(in->group, x, &x_len, sizeof(x), &r);
    benchmark::DoNotOptimize(x);
  });
  tessil_bench::register_operation(name + "_mul_base", tessil_bench::kTessil, bits, [in] {
    EC_JACOBIAN r;
    ec_point_mul_scalar_base(in->group, &r, &in->a);
    benchmark::DoNotOptimize(r);
  });
  tessil_bench::register_operation(name + "_mul_public", tessil_bench::kTessil, bits, [in] {
    EC_JACOBIAN r;
    ec_point_mul_scalar_public(in->group, &r, &in->a, &in->q, &in->b);
    benchmark::DoNotOptimize(r);
  });
}

// ECDSA over DER on a 32-byte digest and ECDH with fixed keys (key generation left out):
// "<name>_ecdsa_sign", "<name>_ecdsa_verify", "<name>_ecdh".
void register_curve_key_operations(const std::string& name, const EC_GROUP* group) {
  struct Inputs {
    EC_KEY *own, *peer;
    uint8_t digest[32];
    uint8_t sig[160];
    unsigned sig_len;
  };
  auto* in = new Inputs{EC_KEY_new(), EC_KEY_new(), {}, {}, 0};
  for (EC_KEY* key : {in->own, in->peer}) {
    EC_KEY_set_group(key, group);
    EC_KEY_generate_key(key);
  }
  for (size_t i = 0; i < sizeof(in->digest); i++) in->digest[i] = static_cast<uint8_t>(i * 29 + 5);
  ECDSA_sign(0, in->digest, sizeof(in->digest), in->sig, &in->sig_len, in->own);
  const std::string bits = std::to_string(EC_GROUP_get_degree(group));
  tessil_bench::register_operation(name + "_ecdsa_sign", tessil_bench::kTessil, bits, [in] {
    uint8_t sig[160];
    unsigned len;
    ECDSA_sign(0, in->digest, sizeof(in->digest), sig, &len, in->own);
    benchmark::DoNotOptimize(sig);
  });
  tessil_bench::register_operation(name + "_ecdsa_verify", tessil_bench::kTessil, bits, [in] {
    benchmark::DoNotOptimize(
        ECDSA_verify(0, in->digest, sizeof(in->digest), in->sig, in->sig_len, in->own));
  });
  tessil_bench::register_operation(name + "_ecdh", tessil_bench::kTessil, bits, [in] {
    uint8_t out[EC_MAX_BYTES];
    size_t len = sizeof(out);
    ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(in->peer), in->own);
    benchmark::DoNotOptimize(out);
  });
}

TESSIL_BENCH_REGISTER {
  register_curve_multiplications("p256", EC_group_p256());
  register_curve_key_operations("p256", EC_group_p256());
  register_curve_multiplications("p384", EC_group_p384());
  register_curve_key_operations("p384", EC_group_p384());
  register_curve_multiplications("p521", EC_group_p521());
  register_curve_key_operations("p521", EC_group_p521());
  register_curve_multiplications("p224", EC_group_p224());
  register_curve_key_operations("p224", EC_group_p224());
  tessil_bench::add_openssl_speed("ecdhp256 ecdsap256 ecdhp384 ecdsap384 ecdhp521 ecdsap521 ecdhp224 ecdsap224");
}

// EVP_DigestVerify of a P-256 signature over SHA-256 beside the direct ECDSA_verify of the
// digest (the "tessil" side of "p256_ecdsa_verify"): the key framework's overhead.
TESSIL_BENCH_REGISTER {
  struct Inputs {
    EVP_PKEY* pkey;
    uint8_t msg[32];
    uint8_t sig[80];
    size_t sig_len;
  };
  auto* in = new Inputs{EVP_PKEY_new(), {}, {}, sizeof(Inputs::sig)};
  EC_KEY* key = EC_KEY_new();
  EC_KEY_set_group(key, EC_group_p256());
  EC_KEY_generate_key(key);
  EVP_PKEY_assign_EC_KEY(in->pkey, key);
  for (size_t i = 0; i < sizeof(in->msg); i++) in->msg[i] = static_cast<uint8_t>(i * 13 + 1);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, in->pkey);
  EVP_DigestSign(&ctx, in->sig, &in->sig_len, in->msg, sizeof(in->msg));
  EVP_MD_CTX_cleanup(&ctx);
  tessil_bench::register_operation("p256_ecdsa_verify", "tessil-evp", "256", [in] {
    EVP_MD_CTX vctx;
    EVP_MD_CTX_init(&vctx);
    EVP_DigestVerifyInit(&vctx, nullptr, EVP_sha256(), nullptr, in->pkey);
    benchmark::DoNotOptimize(EVP_DigestVerify(&vctx, in->sig, in->sig_len, in->msg, sizeof(in->msg)));
    EVP_MD_CTX_cleanup(&vctx);
  });
}

}  // namespace
