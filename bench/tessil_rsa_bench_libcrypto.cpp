// libcrypto's side of tessil_rsa_bench: the raw private operation (RSA_private_encrypt) and the
// raw public operation (RSA_public_decrypt) without padding, on the keys both sides share. The
// keys are generated here once and handed to tessil's side as hexadecimal components.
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

RSA* shared_key(int bits) {
  static std::map<int, RSA*> keys;
  RSA*& key = keys[bits];
  if (key == nullptr) {
    EVP_PKEY* pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    key = EVP_PKEY_get1_RSA(pkey);
    EVP_PKEY_free(pkey);
  }
  return key;
}

}  // namespace

std::vector<std::string> key_hex(int bits) {
  const RSA* key = shared_key(bits);
  std::vector<std::string> out;
  for (const BIGNUM* bn : {RSA_get0_n(key), RSA_get0_e(key), RSA_get0_d(key), RSA_get0_p(key),
                           RSA_get0_q(key), RSA_get0_dmp1(key), RSA_get0_dmq1(key),
                           RSA_get0_iqmp(key)}) {
    char* hex = BN_bn2hex(bn);
    out.emplace_back(hex);
    OPENSSL_free(hex);
  }
  return out;
}

namespace {

TESSIL_BENCH_REGISTER {
  for (int bits : {2048, 3072, 4096}) {
    RSA* key = shared_key(bits);
    const int size = RSA_size(key);
    auto* block = new unsigned char[size]();
    auto* sig = new unsigned char[size];
    auto* out = new unsigned char[size];
    block[1] = 0x5a;
    block[size - 1] = 0x01;
    RSA_private_encrypt(size, block, sig, key, RSA_NO_PADDING);
    const std::string param = std::to_string(bits);
    tessil_bench::register_operation("rsa_private_transform", tessil_bench::kLibcrypto, param, [=] {
      benchmark::DoNotOptimize(RSA_private_encrypt(size, block, out, key, RSA_NO_PADDING));
    });
    tessil_bench::register_operation("rsa_public_operation", tessil_bench::kLibcrypto, param, [=] {
      benchmark::DoNotOptimize(RSA_public_decrypt(size, sig, out, key, RSA_NO_PADDING));
    });
  }
}

}  // namespace
}  // namespace tessil_rsa_bench
