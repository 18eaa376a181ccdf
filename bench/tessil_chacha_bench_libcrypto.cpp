/*
 * Times libcrypto's ChaCha20, Poly1305 and ChaCha20-Poly1305 under the algorithm names and sizes
 * of the tessil rows, so that the ratio tables can pair them. Cipher contexts are created at
 * registration and restarted for each message, which keeps their creation out of the timing.
 * Output goes to per-thread buffers sized for the largest input of 16384 bytes.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "tessil_bench.hpp"
#include "tessil_bench_libcrypto.hpp"

namespace {

// Sealing or opening a record with a 13-byte AAD, keyed once.
tessil_bench::ByteFn aead_fn(bool open) {
  // The second argument is the direction in the EVP convention: 1 encrypts, 0 decrypts.
  auto keyed = tessil_bench::keyed_cipher(EVP_chacha20_poly1305(), open ? 0 : 1);
  return [keyed, open](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384 + 32], back[16384 + 32];
    uint8_t tag[16];
    int len;
    EVP_CIPHER_CTX* ctx = keyed->start(in, in);
    if (!open) {
      // A null output pointer tells EVP that these bytes are additional data; they must go in
      // before the payload.
      EVP_EncryptUpdate(ctx, nullptr, &len, in, 13);
      EVP_EncryptUpdate(ctx, out, &len, in, int(n));
      EVP_EncryptFinal_ex(ctx, out + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    } else {
      EVP_DecryptUpdate(ctx, nullptr, &len, in, 13);
      EVP_DecryptUpdate(ctx, back, &len, in, int(n));
      // The expected tag has to be set before the final call, which does the comparison.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(in));
      EVP_DecryptFinal_ex(ctx, back + len, &len);  // the tag fails; the work is done
    }
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  using tessil_bench::kLibcrypto;
  tessil_bench::register_throughput(
      "chacha20", kLibcrypto,
      [keyed = tessil_bench::keyed_cipher(EVP_chacha20(), 1)](const uint8_t* in, size_t n) {
        static thread_local uint8_t out[16384];
        int len;
        EVP_EncryptUpdate(keyed->start(in, in), out, &len, in, int(n));
        benchmark::DoNotOptimize(out);
      },
      {16384});
  tessil_bench::register_throughput(
      "poly1305", kLibcrypto,
      [](const uint8_t* in, size_t n) {
        // The algorithm is fetched once per process and the context made once per thread, so
        // neither lookup nor allocation recurs per message.
        static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
        static thread_local EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
        uint8_t out[16];
        size_t len;
        // Keys the context again for each message, as the tessil row does with its state.
        EVP_MAC_init(ctx, in, 32, nullptr);
        EVP_MAC_update(ctx, in, n);
        EVP_MAC_final(ctx, out, &len, sizeof out);
        benchmark::DoNotOptimize(out);
      },
      {1024, 16384});
  const std::vector<size_t> sizes = {16, 64, 256, 1024, 1350, 8192, 16384};
  tessil_bench::register_throughput("chacha20-poly1305-seal", kLibcrypto, aead_fn(false), sizes);
  tessil_bench::register_throughput("chacha20-poly1305-open", kLibcrypto, aead_fn(true), sizes);
}
