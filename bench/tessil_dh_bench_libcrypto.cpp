// libcrypto's ffdhe2048 derivation and DSA-2048 signing and verification (EVP, on the keys of
// tessil_dh_bench_keys.hpp; DH keys drawn by libcrypto for the named group) beside
// tessil_dh_bench.cpp.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "tessil_bench.hpp"
#include "tessil_dh_bench_keys.hpp"

namespace {

// Each pair of hex digits becomes one byte, so "0a1f" gives {0x0a, 0x1f}. The halved size rounds
// down, which drops an odd last digit, and std::stoi throws if a pair does not start with a hex
// digit.
std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// The group name can be set only once keygen_init has put the context in key generation mode, and
// key starts as null so that EVP_PKEY_keygen allocates it. The caller owns the result.
EVP_PKEY* ffdhe2048_key() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_group_name(ctx, "ffdhe2048");
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

TESSIL_BENCH_REGISTER {
  EVP_PKEY* own = ffdhe2048_key();
  EVP_PKEY* peer = ffdhe2048_key();
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_derive_init(derive);
  EVP_PKEY_derive_set_peer(derive, peer);
  auto* out = new std::vector<unsigned char>(256);
  tessil_bench::register_operation("dh_derive", tessil_bench::kLibcrypto, "ffdhe2048-x225", [=] {
    // The length is capacity on entry and bytes written on return, so it is set again for each
    // call. A 2048-bit group gives a 256-byte secret.
    size_t len = out->size();
    EVP_PKEY_derive(derive, out->data(), &len);
  });

  const std::vector<unsigned char> der = from_hex(tessil_dh_bench::kDsa2048Pkcs8);
  const unsigned char* p = der.data();
  EVP_PKEY* dsa = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  static unsigned char digest[32] = {1, 2, 3};
  EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(dsa, nullptr);
  EVP_PKEY_sign_init(sign);
  EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(dsa, nullptr);
  EVP_PKEY_verify_init(verify);
  auto* sig = new std::vector<unsigned char>(80);
  size_t sig_len = sig->size();
  EVP_PKEY_sign(sign, sig->data(), &sig_len, digest, sizeof digest);
  sig->resize(sig_len);
  tessil_bench::register_operation("dsa_sign", tessil_bench::kLibcrypto, "2048-256", [=] {
    // With a 256-bit q a DER signature takes at most 72 bytes: two integers of up to 35 bytes and
    // a 2-byte header.
    unsigned char buf[80];
    size_t len = sizeof buf;
    EVP_PKEY_sign(sign, buf, &len, digest, sizeof digest);
  });
  tessil_bench::register_operation("dsa_verify", tessil_bench::kLibcrypto, "2048-256", [=] {
    benchmark::DoNotOptimize(EVP_PKEY_verify(verify, sig->data(), sig->size(), digest, sizeof digest));
  });
}

}  // namespace
