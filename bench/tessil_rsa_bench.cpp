// RSA: the raw private transform (blinded, through the CRT, its result checked) and the raw
// public operation of tessil, PKCS#1 v1.5 signing and verification of a SHA-256 digest, key
// generation, OAEP decryption and digest verification through a key object, timed against
// libcrypto's counterparts (tessil_rsa_bench_libcrypto.cpp) on the same keys, with
// `openssl speed rsa2048` printed in the same run.
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil_bench.hpp"

namespace tessil_rsa_bench {

// Defined by the libcrypto side, which generates the keys.
std::vector<std::string> key_hex(int bits);

namespace {

using namespace tessil;

// A tessil key with every component of the shared key.
RSA* shared_key(int bits) {
  const std::vector<std::string> hex = key_hex(bits);
  RSA* rsa = RSA_new();
  BIGNUM** fields[] = {&rsa->n, &rsa->e, &rsa->d, &rsa->p, &rsa->q, &rsa->dmp1, &rsa->dmq1,
                       &rsa->iqmp};
  for (size_t i = 0; i < hex.size(); i++) BN_hex2bn(fields[i], hex[i].c_str());
  return rsa;
}

// The digest both sides sign, and the message both sides verify through a key object.
const uint8_t kDigest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::vector<uint8_t> kMessage(64, 0x61);

TESSIL_BENCH_REGISTER {
  for (int bits : {2048, 3072, 4096}) {
    RSA* key = shared_key(bits);
    const size_t size = RSA_size(key);
    auto* block = new uint8_t[size]();
    auto* sig = new uint8_t[size];
    auto* out = new uint8_t[size];
    block[1] = 0x5a;
    block[size - 1] = 0x01;
    size_t len = 0;
    RSA_sign_raw(key, &len, sig, size, block, size, RSA_NO_PADDING);
    const std::string param = std::to_string(bits);
    tessil_bench::register_operation("rsa_private_transform", tessil_bench::kTessil, param, [=] {
      size_t n = 0;
      benchmark::DoNotOptimize(RSA_sign_raw(key, &n, out, size, block, size, RSA_NO_PADDING));
    });
    tessil_bench::register_operation("rsa_public_operation", tessil_bench::kTessil, param, [=] {
      size_t n = 0;
      benchmark::DoNotOptimize(RSA_verify_raw(key, &n, out, size, sig, size, RSA_NO_PADDING));
    });
    auto* pkcs1 = new uint8_t[size];
    unsigned pkcs1_len = 0;
    RSA_sign(NID_sha256, kDigest, sizeof kDigest, pkcs1, &pkcs1_len, key);
    tessil_bench::register_operation("rsa_sign_pkcs1_sha256", tessil_bench::kTessil, param, [=] {
      unsigned n = 0;
      benchmark::DoNotOptimize(RSA_sign(NID_sha256, kDigest, sizeof kDigest, out, &n, key));
    });
    tessil_bench::register_operation("rsa_verify_pkcs1_sha256", tessil_bench::kTessil, param,
                                     [=] {
                                       benchmark::DoNotOptimize(RSA_verify(
                                           NID_sha256, kDigest, sizeof kDigest, pkcs1,
                                           pkcs1_len, key));
                                     });
  }

  // Key generation with e = 65537, a fixed 20 generations per side (its time varies a lot).
  for (int bits : {2048, 3072}) {
    tessil_bench::register_operation(
        "rsa_keygen", tessil_bench::kTessil, std::to_string(bits),
        [bits] {
          RSA* rsa = RSA_new();
          BIGNUM* e = BN_new();
          BN_set_word(e, RSA_F4);
          benchmark::DoNotOptimize(RSA_generate_key_ex(rsa, bits, e, nullptr));
          BN_free(e);
          RSA_free(rsa);
        },
        20);
  }

  // OAEP (SHA-1) decryption of a 32-byte message.
  RSA* key = shared_key(2048);
  const size_t size = RSA_size(key);
  auto* ct = new uint8_t[size];
  auto* pt = new uint8_t[size];
  size_t ct_len = 0;
  RSA_encrypt(key, &ct_len, ct, size, kDigest, sizeof kDigest, RSA_PKCS1_OAEP_PADDING);
  tessil_bench::register_operation("rsa_oaep_decrypt", tessil_bench::kTessil, "2048", [=] {
    size_t n = 0;
    benchmark::DoNotOptimize(RSA_decrypt(key, &n, pt, size, ct, ct_len, RSA_PKCS1_OAEP_PADDING));
  });

  // Digest verification through a key object, set up per verification as the TLS stack does,
  // beside the digest and RSA_verify alone ("tessil-rsa_verify").
  EVP_PKEY* pkey = EVP_PKEY_new();
  EVP_PKEY_set1_RSA(pkey, key);
  auto* msg_sig = new uint8_t[size];
  uint8_t msg_digest[32];
  unsigned msg_sig_len = 0;
  EVP_Digest(kMessage.data(), kMessage.size(), msg_digest, nullptr, EVP_sha256(), nullptr);
  RSA_sign(NID_sha256, msg_digest, sizeof msg_digest, msg_sig, &msg_sig_len, key);
  tessil_bench::register_operation("rsa_digest_verify_sha256_64", tessil_bench::kTessil, "2048",
                                   [=] {
                                     EVP_MD_CTX ctx;
                                     EVP_MD_CTX_init(&ctx);
                                     EVP_DigestVerifyInit(&ctx, nullptr, EVP_sha256(), nullptr,
                                                          pkey);
                                     benchmark::DoNotOptimize(
                                         EVP_DigestVerify(&ctx, msg_sig, msg_sig_len,
                                                          kMessage.data(), kMessage.size()));
                                     EVP_MD_CTX_cleanup(&ctx);
                                   });
  tessil_bench::register_operation(
      "rsa_digest_verify_sha256_64", "tessil-rsa_verify", "2048", [=] {
        uint8_t d[32];
        EVP_Digest(kMessage.data(), kMessage.size(), d, nullptr, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(RSA_verify(NID_sha256, d, sizeof d, msg_sig, msg_sig_len, key));
      });
  tessil_bench::add_openssl_speed("-seconds 1 rsa2048");
}

}  // namespace
}  // namespace tessil_rsa_bench
