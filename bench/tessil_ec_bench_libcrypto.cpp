// libcrypto's side of tessil_ec_bench: X25519 derive and key generation, Ed25519 signing and
// verification through EVP.
#include <openssl/evp.h>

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
}

}  // namespace
