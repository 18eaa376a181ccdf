/*
 * Times libcrypto's AES in CTR, CBC and single-block form through one closure shape, each row
 * holding its own context keyed from the first input it sees.
 */
#include <openssl/evp.h>

#include "tessil_bench.hpp"
#include "tessil_bench_libcrypto.hpp"

namespace {

// Keyed once; CTR and CBC start each buffer at the zero IV, a single block needs none.
tessil_bench::ByteFn cipher_fn(const EVP_CIPHER* cipher, int enc) {
  auto keyed = tessil_bench::keyed_cipher(cipher, enc);
  const bool has_iv = EVP_CIPHER_get_iv_length(cipher) > 0;
  return [keyed, has_iv](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384 + 32];
    const uint8_t iv[16] = {};
    int len;
    // No final call is needed: padding is off and the registered sizes are multiples of 16, so the
    // update emits the whole buffer. ECB, with no IV, simply continues in the same context, as its
    // blocks do not depend on each other.
    EVP_CipherUpdate(keyed->start(in, has_iv ? iv : nullptr), out, &len, in, int(n));
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  using tessil_bench::kLibcrypto;
  tessil_bench::register_throughput("aes-128-ctr", kLibcrypto, cipher_fn(EVP_aes_128_ctr(), 1), {1024, 16384});
  tessil_bench::register_throughput("aes-256-ctr", kLibcrypto, cipher_fn(EVP_aes_256_ctr(), 1), {1024, 16384});
  tessil_bench::register_throughput("aes-128-block", kLibcrypto, cipher_fn(EVP_aes_128_ecb(), 1), {16});
  tessil_bench::register_throughput("aes-128-cbc-decrypt", kLibcrypto, cipher_fn(EVP_aes_128_cbc(), 0), {1024, 16384});
}
