// libcrypto's side of tessil_ec_bench: X25519 derive and key generation, Ed25519 signing and
// verification through EVP, and the P-256 point doubling and addition of EC_POINT.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstdint>

#include "tessil_bench.hpp"

namespace {

TESSIL_BENCH_REGISTER {
  static EVP_PKEY* a = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  static EVP_PKEY* b = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  static EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  static std::array<unsigned char, 64> msg{}, sig{};
  static size_t sig_len = sig.size();
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, ed);
    EVP_DigestSign(ctx, sig.data(), &sig_len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
  }
  tessil_bench::register_operation("x25519_derive", tessil_bench::kLibcrypto, "32", [] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    unsigned char out[32];
    size_t len = sizeof out;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
  });
  tessil_bench::register_operation("x25519_keygen", tessil_bench::kLibcrypto, "32", [] {
    EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  });
  tessil_bench::register_operation("ed25519_sign", tessil_bench::kLibcrypto, "64", [] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sig.size();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, ed);
    EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
  });
  tessil_bench::register_operation("ed25519_verify", tessil_bench::kLibcrypto, "64", [] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, ed);
    benchmark::DoNotOptimize(EVP_DigestVerify(ctx, sig.data(), sig_len, msg.data(), msg.size()));
    EVP_MD_CTX_free(ctx);
  });

  // Points of the curve with Z != 1 (a doubling leaves Jacobian coordinates), so that no affine
  // shortcut applies.
  static EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  static BN_CTX* ctx = BN_CTX_new();
  static EC_POINT* pa = EC_POINT_new(group);
  static EC_POINT* pb = EC_POINT_new(group);
  static EC_POINT* pr = EC_POINT_new(group);
  EC_POINT_dbl(group, pa, EC_GROUP_get0_generator(group), ctx);
  EC_POINT_dbl(group, pb, pa, ctx);
  EC_POINT_add(group, pb, pb, EC_GROUP_get0_generator(group), ctx);
  tessil_bench::register_operation("p256_point_double", tessil_bench::kLibcrypto, "96",
                                   [] { EC_POINT_dbl(group, pr, pa, ctx); });
  tessil_bench::register_operation("p256_point_add", tessil_bench::kLibcrypto, "96",
                                   [] { EC_POINT_add(group, pr, pa, pb, ctx); });
}

}  // namespace
