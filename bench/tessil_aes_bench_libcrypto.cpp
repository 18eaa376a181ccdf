#include <openssl/evp.h>

#include "tessil_bench.hpp"

namespace {

tessil_bench::ByteFn cipher_fn(const EVP_CIPHER* cipher, int enc) {
  return [cipher, enc](const uint8_t* in, size_t n) {
    static thread_local EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    static thread_local uint8_t out[16384 + 32];
    const uint8_t iv[16] = {};
    int len;
    EVP_CipherInit_ex(ctx, cipher, nullptr, in, iv, enc);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out, &len, in, int(n));
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  using tessil_bench::kLibcrypto;
  tessil_bench::register_throughput("aes-128-ctr", kLibcrypto, cipher_fn(EVP_aes_128_ctr(), 1), {16384});
  tessil_bench::register_throughput("aes-256-ctr", kLibcrypto, cipher_fn(EVP_aes_256_ctr(), 1), {16384});
  tessil_bench::register_throughput("aes-128-block", kLibcrypto, cipher_fn(EVP_aes_128_ecb(), 1), {16});
  tessil_bench::register_throughput("aes-128-cbc-decrypt", kLibcrypto, cipher_fn(EVP_aes_128_cbc(), 0), {16384});
}
