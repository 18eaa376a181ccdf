// RSA: the raw private transform (blinded, through the CRT, its result checked) and the raw
// public operation of tessil, timed against libcrypto's RSA_private_encrypt and
// RSA_public_decrypt without padding (tessil_rsa_bench_libcrypto.cpp) on the same keys, with
// `openssl speed rsa2048` printed in the same run.
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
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
  }
  tessil_bench::add_openssl_speed("-seconds 1 rsa2048");
}

}  // namespace
}  // namespace tessil_rsa_bench
