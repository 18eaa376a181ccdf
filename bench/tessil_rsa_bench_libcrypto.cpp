// libcrypto's side of tessil_rsa_bench: the raw private operation (RSA_private_encrypt) and the
// raw public operation (RSA_public_decrypt) without padding, EVP_PKEY_sign and EVP_PKEY_verify
// with PKCS#1 v1.5 and SHA-256, EVP_PKEY_keygen, EVP_PKEY_decrypt with OAEP and
// EVP_DigestVerify, on the keys both sides share. The keys are generated here once and handed
// to tessil's side as hexadecimal components.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <string>
#include <vector>

#include "tessil_bench.hpp"

namespace tessil_rsa_bench {

// n, e, d, p, q, dmp1, dmq1 and iqmp of the shared key of `bits` bits, in hexadecimal.
std::vector<std::string> key_hex(int bits);

namespace {

// Generates the key of a given size on the first request and returns the same one afterwards, so
// key_hex and the registration below work on one key whichever runs first. The map keeps its
// reference for the life of the process; callers borrow the pointer and must not free it.
RSA* shared_key(int bits) {
  static std::map<int, RSA*> keys;
  // A size not seen before is inserted as nullptr, which marks it as not yet generated; assigning
  // through the reference stores the new key in the map.
  RSA*& key = keys[bits];
  if (key == nullptr) {
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    // get1 takes a reference of its own, so the RSA outlives the EVP_PKEY freed next.
    key = EVP_PKEY_get1_RSA(pkey);
    EVP_PKEY_free(pkey);
  }
  return key;
}

// Wraps the shared RSA in a new EVP_PKEY that the caller owns; set1 adds a reference, so the map's
// key stays valid whatever happens to the wrapper.
EVP_PKEY* shared_pkey(int bits) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  EVP_PKEY_set1_RSA(pkey, shared_key(bits));
  return pkey;
}

// Signed as a ready-made digest, hence the 32 bytes SHA-256 requires, and also used as the OAEP
// plaintext. It must match the array on tessil's side.
const unsigned char kDigest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::vector<unsigned char> kMessage(64, 0x61);

}  // namespace

// The order of the components is a contract: tessil's side assigns them by index to n, e, d, p, q,
// dmp1, dmq1 and iqmp.
std::vector<std::string> key_hex(int bits) {
  const RSA* key = shared_key(bits);
  std::vector<std::string> out;
  for (const BIGNUM* bn : {RSA_get0_n(key), RSA_get0_e(key), RSA_get0_d(key), RSA_get0_p(key),
                           RSA_get0_q(key), RSA_get0_dmp1(key), RSA_get0_dmq1(key),
                           RSA_get0_iqmp(key)}) {
    // The string is libcrypto's allocation, so it is copied first and then released with
    // OPENSSL_free.
    char* hex = BN_bn2hex(bn);
    out.emplace_back(hex);
    OPENSSL_free(hex);
  }
  return out;
}

namespace {

// Keys, contexts and input signatures are prepared outside the timed closures. These capture
// pointers by value, so the buffers and contexts behind them have to outlive this body and are not
// freed here.
TESSIL_BENCH_REGISTER {
  for (int bits : {2048, 3072, 4096}) {
    RSA* key = shared_key(bits);
    const int size = RSA_size(key);
    auto* block = new unsigned char[size]();
    auto* sig = new unsigned char[size];
    auto* out = new unsigned char[size];
    // Byte 0 stays zero, which keeps the block below the modulus as RSA_NO_PADDING needs: at 2048
    // bits the value is under 2^2040, while n is above 2^2047.
    block[1] = 0x5a;
    block[size - 1] = 0x01;
    RSA_private_encrypt(size, block, sig, key, RSA_NO_PADDING);
    const std::string param = std::to_string(bits);
    tessil_bench::register_operation("rsa_private_transform", tessil_bench::kLibcrypto, param, [=] {
      // Writes to out, not sig, because sig is the input of the public operation below.
      benchmark::DoNotOptimize(RSA_private_encrypt(size, block, out, key, RSA_NO_PADDING));
    });
    tessil_bench::register_operation("rsa_public_operation", tessil_bench::kLibcrypto, param, [=] {
      benchmark::DoNotOptimize(RSA_public_decrypt(size, sig, out, key, RSA_NO_PADDING));
    });
    EVP_PKEY* pkey = shared_pkey(bits);
    EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_sign_init(sign);
    EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(sign, EVP_sha256());
    auto* pkcs1 = new unsigned char[size];
    // Holds the buffer's capacity on entry and the signature's length after the call.
    size_t pkcs1_len = size;
    EVP_PKEY_sign(sign, pkcs1, &pkcs1_len, kDigest, sizeof kDigest);
    tessil_bench::register_operation("rsa_sign_pkcs1_sha256", tessil_bench::kLibcrypto, param,
                                     [=] {
                                       // Reset on each call, since EVP_PKEY_sign reads it as
                                       // capacity and overwrites it.
                                       size_t n = size;
                                       benchmark::DoNotOptimize(EVP_PKEY_sign(
                                           sign, out, &n, kDigest, sizeof kDigest));
                                     });
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_verify_init(verify);
    EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256());
    tessil_bench::register_operation("rsa_verify_pkcs1_sha256", tessil_bench::kLibcrypto, param,
                                     [=] {
                                       benchmark::DoNotOptimize(EVP_PKEY_verify(
                                           verify, pkcs1, pkcs1_len, kDigest, sizeof kDigest));
                                     });
  }

  for (int bits : {2048, 3072}) {
    // Made from the algorithm id, as there is no key yet; the public exponent is left at
    // libcrypto's default, 65537, the value tessil's side sets explicitly.
    EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(gen);
    EVP_PKEY_CTX_set_rsa_keygen_bits(gen, bits);
    tessil_bench::register_operation(
        "rsa_keygen", tessil_bench::kLibcrypto, std::to_string(bits),
        [gen] {
          // Null makes EVP_PKEY_keygen allocate a new key each time; freeing it is part of the
          // timed work, as on tessil's side.
          EVP_PKEY* made = nullptr;
          benchmark::DoNotOptimize(EVP_PKEY_keygen(gen, &made));
          EVP_PKEY_free(made);
        },
        20);
  }

  EVP_PKEY* pkey = shared_pkey(2048);
  const int size = RSA_size(shared_key(2048));
  EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_encrypt_init(enc);
  EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_OAEP_PADDING);
  auto* ct = new unsigned char[size];
  auto* pt = new unsigned char[size];
  size_t ct_len = size;
  EVP_PKEY_encrypt(enc, ct, &ct_len, kDigest, sizeof kDigest);
  EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_decrypt_init(dec);
  EVP_PKEY_CTX_set_rsa_padding(dec, RSA_PKCS1_OAEP_PADDING);
  tessil_bench::register_operation("rsa_oaep_decrypt", tessil_bench::kLibcrypto, "2048", [=] {
    size_t n = size;
    benchmark::DoNotOptimize(EVP_PKEY_decrypt(dec, pt, &n, ct, ct_len));
  });

  EVP_MD_CTX* sctx = EVP_MD_CTX_new();
  auto* msg_sig = new unsigned char[size];
  size_t msg_sig_len = size;
  EVP_DigestSignInit(sctx, nullptr, EVP_sha256(), nullptr, pkey);
  EVP_DigestSign(sctx, msg_sig, &msg_sig_len, kMessage.data(), kMessage.size());
  EVP_MD_CTX_free(sctx);
  tessil_bench::register_operation("rsa_digest_verify_sha256_64", tessil_bench::kLibcrypto,
                                   "2048", [=] {
                                     // Creating, initialising and freeing the context are all
                                     // timed, because the row measures a verification with its
                                     // setup.
                                     EVP_MD_CTX* ctx = EVP_MD_CTX_new();
                                     EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr,
                                                          pkey);
                                     benchmark::DoNotOptimize(
                                         EVP_DigestVerify(ctx, msg_sig, msg_sig_len,
                                                          kMessage.data(), kMessage.size()));
                                     EVP_MD_CTX_free(ctx);
                                   });
}

}  // namespace
}  // namespace tessil_rsa_bench
