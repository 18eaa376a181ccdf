/*
 * Times AES-GCM and ChaCha20-Poly1305 through libcrypto's EVP interface, under the row names the
 * tessil side registers, so that the shared main can pair the two. Each factory returns a closure
 * that processes one buffer per call; the start of that buffer also serves as IV and AAD, and as
 * the key or, in the threaded rows, the material for it. A context is keyed on its first message
 * and gets only the IV afterwards. Within a message the order is fixed: IV, AAD, data, then final
 * and tag when sealing, but tag before final when opening.
 */
#include <openssl/evp.h>

#include <memory>

#include "tessil_bench.hpp"
#include "tessil_bench_libcrypto.hpp"

namespace {

// AES-GCM with a 13-byte AAD, as one seal (or seal then open), keyed once.
tessil_bench::ByteFn gcm_fn(const EVP_CIPHER* cipher, bool open) {
  // A std::function needs a copyable target and KeyedCipher cannot be copied, so copies of the
  // closure share one context through the pointer. That context is not per thread: these rows must
  // run on a single thread.
  auto sealer = tessil_bench::keyed_cipher(cipher, 1);
  auto opener = tessil_bench::keyed_cipher(cipher, 0);
  return [sealer, opener, open](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384 + 32], back[16384 + 32];
    uint8_t tag[16];
    int len;
    EVP_CIPHER_CTX* ctx = sealer->start(in, in);
    // The null output marks these 13 bytes as AAD, which has to go in before the data.
    EVP_EncryptUpdate(ctx, nullptr, &len, in, 13);
    EVP_EncryptUpdate(ctx, out, &len, in, int(n));
    EVP_EncryptFinal_ex(ctx, out + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    if (open) {
      ctx = opener->start(in, in);
      EVP_DecryptUpdate(ctx, nullptr, &len, in, 13);
      EVP_DecryptUpdate(ctx, back, &len, out, int(n));
      // The final call compares the computed tag with this one, so it must be set first.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
      EVP_DecryptFinal_ex(ctx, back + len, &len);
    }
    benchmark::DoNotOptimize(out);
  };
}

// Decryption alone of a record encrypted once per size, keyed once.
tessil_bench::ByteFn gcm_open_fn(const EVP_CIPHER* cipher) {
  auto sealer = tessil_bench::keyed_cipher(cipher, 1);
  auto opener = tessil_bench::keyed_cipher(cipher, 0);
  return [sealer, opener](const uint8_t* in, size_t n) {
    static thread_local uint8_t sealed[16384 + 32], back[16384 + 32], tag[16];
    static thread_local size_t sealed_n = SIZE_MAX;
    static thread_local const tessil_bench::KeyedCipher* bound = nullptr;
    int len;
    // Every closure made here has the same type and so shares these statics. Size alone is not
    // enough: if AES-128 at 1024 bytes is followed by AES-256 at 1024, sealed_n still matches, but
    // the record and tag belong to the other key, and only the sealer's address tells them apart.
    if (sealed_n != n || bound != sealer.get()) {
      EVP_CIPHER_CTX* ctx = sealer->start(in, in);
      EVP_EncryptUpdate(ctx, nullptr, &len, in, 13);
      EVP_EncryptUpdate(ctx, sealed, &len, in, int(n));
      EVP_EncryptFinal_ex(ctx, sealed + len, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
      sealed_n = n;
      bound = sealer.get();
    }
    EVP_CIPHER_CTX* ctx = opener->start(in, in);
    EVP_DecryptUpdate(ctx, nullptr, &len, in, 13);
    // Decrypts into a second buffer, so the sealed record stays intact for the next call.
    EVP_DecryptUpdate(ctx, back, &len, sealed, int(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    EVP_DecryptFinal_ex(ctx, back + len, &len);
    benchmark::DoNotOptimize(back);
  };
}

// Sealing on several threads at once, each thread with its own key and context.
tessil_bench::ByteFn threaded_seal_fn(const EVP_CIPHER* cipher) {
  return [cipher](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384 + 32];
    static thread_local std::unique_ptr<tessil_bench::KeyedCipher> sealer;
    static thread_local const EVP_CIPHER* bound = nullptr;
    // The AES and ChaCha20 rows share these statics too, so a thread that moves to another cipher
    // needs a new context; the assignment frees the old one.
    if (bound != cipher) {
      sealer = std::make_unique<tessil_bench::KeyedCipher>(cipher, 1);
      bound = cipher;
    }
    uint8_t tag[16];
    int len;
    EVP_CIPHER_CTX* ctx = sealer->start(tessil_bench::thread_key(in), in);
    EVP_EncryptUpdate(ctx, nullptr, &len, in, 13);
    EVP_EncryptUpdate(ctx, out, &len, in, int(n));
    EVP_EncryptFinal_ex(ctx, out + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  };
}

}  // namespace

// EVP offers one path per cipher, so several rows that time different tessil routines are paired
// here with the same closure.
TESSIL_BENCH_REGISTER {
  using tessil_bench::kLibcrypto;
  const std::vector<size_t> sizes = {16, 64, 256, 1024, 1350, 8192, 16384};
  tessil_bench::register_throughput("gcm128-aes-128", kLibcrypto, gcm_fn(EVP_aes_128_gcm(), false), sizes);
  tessil_bench::register_throughput("gcm128-aes-256", kLibcrypto, gcm_fn(EVP_aes_256_gcm(), false), sizes);
  tessil_bench::register_throughput("gcm-encrypt-aes-256-avx512", kLibcrypto, gcm_fn(EVP_aes_256_gcm(), false), sizes);
  tessil_bench::register_throughput("gcm-encrypt-aes-256-stitched", kLibcrypto, gcm_fn(EVP_aes_256_gcm(), false), sizes);
  tessil_bench::register_throughput("gcm-decrypt-aes-256-avx512", kLibcrypto, gcm_open_fn(EVP_aes_256_gcm()), sizes);
  tessil_bench::register_throughput("gcm-decrypt-aes-256-stitched", kLibcrypto, gcm_open_fn(EVP_aes_256_gcm()), sizes);
  tessil_bench::register_throughput("aead-aes-128-gcm-open", kLibcrypto, gcm_open_fn(EVP_aes_128_gcm()), sizes);
  tessil_bench::register_throughput("aead-aes-256-gcm-open", kLibcrypto, gcm_open_fn(EVP_aes_256_gcm()), sizes);
  tessil_bench::register_throughput("aead-aes-128-gcm-seal", kLibcrypto, gcm_fn(EVP_aes_128_gcm(), false), sizes);
  tessil_bench::register_throughput("aead-aes-256-gcm-seal", kLibcrypto, gcm_fn(EVP_aes_256_gcm(), false), sizes);
  tessil_bench::register_throughput("aead-aes-256-gcm-seal+open", kLibcrypto, gcm_fn(EVP_aes_256_gcm(), true), sizes);
  const int threads = tessil_bench::scaling_threads();
  tessil_bench::register_thread_scaling("aead-aes-128-gcm-seal-threads", kLibcrypto,
                                        threaded_seal_fn(EVP_aes_128_gcm()), 1024, threads);
  tessil_bench::register_thread_scaling("aead-chacha20-poly1305-seal-threads", kLibcrypto,
                                        threaded_seal_fn(EVP_chacha20_poly1305()), 1024, threads);
}
