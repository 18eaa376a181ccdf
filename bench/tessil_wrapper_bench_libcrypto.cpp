// libcrypto's side of tessil_wrapper_bench: one X25519 exchange (key generation, the public
// key, the derivation against the server's key) through EVP, and RSA-2048 PKCS#1 SHA-256, P-256
// SHA-256 and Ed25519 verification from a SubjectPublicKeyInfo (d2i_PUBKEY, then
// EVP_DigestVerify); the RSA and P-256 keys and signatures are made here for both sides.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <vector>

#include "tessil_bench.hpp"
#include "tessil_wrapper_bench.hpp"

namespace wrapper_bench {
namespace {

Fixture make_fixture(EVP_PKEY* key, const EVP_MD* md) {
  Fixture f;
  f.msg.assign(64, 0x5a);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  EVP_DigestSignInit(ctx, nullptr, md, nullptr, key);
  EVP_DigestSign(ctx, nullptr, &len, f.msg.data(), f.msg.size());
  f.sig.resize(len);
  EVP_DigestSign(ctx, f.sig.data(), &len, f.msg.data(), f.msg.size());
  f.sig.resize(len);
  EVP_MD_CTX_free(ctx);
  unsigned char* der = nullptr;
  const int der_len = i2d_PUBKEY(key, &der);
  f.spki.assign(der, der + der_len);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return f;
}

}  // namespace

const Fixture& rsa2048_fixture() {
  static const Fixture f = make_fixture(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}),
                                        EVP_sha256());
  return f;
}

const Fixture& p256_fixture() {
  static const Fixture f =
      make_fixture(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_sha256());
  return f;
}

}  // namespace wrapper_bench

namespace {

// Verification from a SubjectPublicKeyInfo as a certificate check does it.
void register_spki_verify(const char* name, const char* param,
                          const wrapper_bench::Fixture& (*fixture)()) {
  tessil_bench::register_operation(name, tessil_bench::kLibcrypto, param, [fixture] {
    const auto& f = fixture();
    const unsigned char* p = f.spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(f.spki.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    benchmark::DoNotOptimize(
        EVP_DigestVerify(ctx, f.sig.data(), f.sig.size(), f.msg.data(), f.msg.size()));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  });
}

// The same Ed25519 key as the wrapper's side (RFC 8032's first test key).
const std::array<unsigned char, 32> kEd25519Seed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

TESSIL_BENCH_REGISTER {
  // Made before any run, so that no run times the key generation.
  wrapper_bench::rsa2048_fixture();
  wrapper_bench::p256_fixture();
  register_spki_verify("rsa2048-pkcs1-sha256-verify-spki", "2048", wrapper_bench::rsa2048_fixture);
  register_spki_verify("p256-sha256-verify-spki", "256", wrapper_bench::p256_fixture);
  static EVP_PKEY* server = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  tessil_bench::register_operation("x25519-exchange", tessil_bench::kLibcrypto, "32", [] {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    unsigned char pub[32], out[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key, pub, &len);
    benchmark::DoNotOptimize(pub);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    len = sizeof out;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, server);
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    benchmark::DoNotOptimize(out);
  });

  static EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                     kEd25519Seed.data(), kEd25519Seed.size());
  static std::vector<unsigned char> msg(64, 0), sig(64), spki;
  {
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, ed);
    EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
    unsigned char* der = nullptr;
    const int der_len = i2d_PUBKEY(ed, &der);
    spki.assign(der, der + der_len);
    OPENSSL_free(der);
  }
  tessil_bench::register_operation("ed25519-verify-spki", tessil_bench::kLibcrypto, "64", [] {
    const unsigned char* p = spki.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
    benchmark::DoNotOptimize(EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  });
}

}  // namespace
