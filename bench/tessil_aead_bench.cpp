// GHASH per implementation over 16 KiB, and AES-128/256-GCM through the GCM functions, through
// the stitched and the 512-bit routines directly, and through EVP_AEAD_CTX seal and open,
// against the system libcrypto's EVP AES-GCM; and 1 KiB seals of AES-128-GCM and
// ChaCha20-Poly1305 on one thread and on several at once.
#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/modes/gcm.hpp"
#include "tessil/crypto/core/modes/internal.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

tessil_bench::ByteFn ghash_fn(void (*init)(u128*, const uint64_t*), ghash_func ghash) {
  return [init, ghash](const uint8_t* in, size_t n) {
    static thread_local u128 table[16] alignas(16);
    static thread_local bool ready = (init(table, reinterpret_cast<const uint64_t*>(in)), true);
    (void)ready;
    uint8_t xi[16] = {};
    ghash(xi, table, in, n);
    benchmark::DoNotOptimize(xi);
  };
}

tessil_bench::ByteFn gcm_fn(size_t key_len) {
  return [key_len](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384];
    static thread_local AES_KEY aes;
    static thread_local GCM128_KEY gk;
    static thread_local ctr128_f ctr = nullptr;
    static thread_local size_t bound = 0;  // keyed once per key length: the rows share these
    if (bound != key_len) {
      ctr = aes_ctr_set_key(&aes, &gk, nullptr, in, key_len);
      bound = key_len;
    }
    GCM128_CONTEXT ctx;
    ctx.gcm_key = gk;
    CRYPTO_gcm128_setiv(&ctx, &aes, in, 12);
    CRYPTO_gcm128_aad(&ctx, in, 13);
    CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, in, out, n, ctr);
    uint8_t tag[16];
    CRYPTO_gcm128_tag(&ctx, tag, 16);
    benchmark::DoNotOptimize(tag);
  };
}

// A GCM key on the 128-bit stitched routines (the AVX table), whatever GCM would choose.
GCM128_KEY stitched_key(const AES_KEY* aes, uint64_t H[2]) {
  GCM128_KEY gk{};
  uint8_t h[16] = {};
  aes_hw_encrypt(h, h, aes);
  H[0] = H[1] = 0;
  for (int i = 0; i < 8; i++) {
    H[0] = H[0] << 8 | h[i];
    H[1] = H[1] << 8 | h[8 + i];
  }
  gcm_init_avx(gk.Htable, H);
  gk.gmult = gcm_gmult_avx;
  gk.ghash = gcm_ghash_avx;
  gk.block = aes_hw_encrypt;
  gk.use_hw_gcm_crypt = 1;
  return gk;
}

// AES-256-GCM encryption (or decryption) with a 13-byte AAD and the tag: on the stitched
// routines (forced), or with the 512-bit routines called directly.
tessil_bench::ByteFn gcm_encrypt_fn(bool wide, bool decrypt = false) {
  return [wide, decrypt](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384];
    static thread_local AES_KEY aes;
    static thread_local GCM128_KEY gk;
    static thread_local bool ready = false;
    if (!ready) {
      aes_hw_set_encrypt_key(in, 256, &aes);
      uint64_t H[2];
      gk = stitched_key(&aes, H);
      if (wide) {
        gcm_init_avx512(gk.Htable, H);
        gk.gmult = gcm_gmult_avx512;
        gk.ghash = gcm_ghash_avx512;
      }
      ready = true;
    }
    GCM128_CONTEXT ctx{};
    ctx.gcm_key = gk;
    if (wide) {
      gcm_setiv_avx512(&aes, &ctx, in, 12);
      CRYPTO_gcm128_aad(&ctx, in, 13);
      gcm_gmult_avx512(ctx.Xi, ctx.gcm_key.Htable);
      ctx.ares = 0;
      ctx.len.msg = n;
      if (decrypt) {
        aes_gcm_decrypt_avx512(&aes, &ctx, &ctx.mres, in, n, out);
      } else {
        aes_gcm_encrypt_avx512(&aes, &ctx, &ctx.mres, in, n, out);
      }
    } else {
      CRYPTO_gcm128_setiv(&ctx, &aes, in, 12);
      CRYPTO_gcm128_aad(&ctx, in, 13);
      if (decrypt) {
        CRYPTO_gcm128_decrypt_ctr32(&ctx, &aes, in, out, n, aes_hw_ctr32_encrypt_blocks);
      } else {
        CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, in, out, n, aes_hw_ctr32_encrypt_blocks);
      }
    }
    uint8_t tag[16];
    CRYPTO_gcm128_tag(&ctx, tag, 16);
    benchmark::DoNotOptimize(tag);
  };
}

tessil_bench::ByteFn aead_fn(const EVP_AEAD* aead, bool open) {
  return [aead, open](const uint8_t* in, size_t n) {
    static thread_local uint8_t sealed[16384 + 16], out[16384 + 16];
    EVP_AEAD_CTX* ctx = nullptr;
    static thread_local EVP_AEAD_CTX c;
    static thread_local const EVP_AEAD* bound = nullptr;
    if (bound != aead) {
      EVP_AEAD_CTX_zero(&c);
      EVP_AEAD_CTX_init(&c, aead, in, aead->key_len, 0, nullptr);
      bound = aead;
    }
    ctx = &c;
    size_t len;
    EVP_AEAD_CTX_seal(ctx, sealed, &len, sizeof sealed, in, 12, in, n, in, 13);
    if (open) {
      // The seal's cost is measured alone above; this row reports seal + open.
      EVP_AEAD_CTX_open(ctx, out, &len, sizeof out, in, 12, sealed, n + 16, in, 13);
    }
    benchmark::DoNotOptimize(out);
  };
}

// Opening alone: the sealed record is made once per size, outside the timed part's steady state.
tessil_bench::ByteFn aead_open_fn(const EVP_AEAD* aead) {
  return [aead](const uint8_t* in, size_t n) {
    static thread_local uint8_t sealed[16384 + 16], out[16384 + 16];
    static thread_local EVP_AEAD_CTX c;
    static thread_local const EVP_AEAD* bound = nullptr;
    static thread_local size_t sealed_n = SIZE_MAX;
    if (bound != aead) {
      EVP_AEAD_CTX_zero(&c);
      EVP_AEAD_CTX_init(&c, aead, in, aead->key_len, 0, nullptr);
      bound = aead;
      sealed_n = SIZE_MAX;
    }
    size_t len;
    if (sealed_n != n) {
      EVP_AEAD_CTX_seal(&c, sealed, &len, sizeof sealed, in, 12, in, n, in, 13);
      sealed_n = n;
    }
    EVP_AEAD_CTX_open(&c, out, &len, sizeof out, in, 12, sealed, n + 16, in, 13);
    benchmark::DoNotOptimize(out);
  };
}

// Sealing on several threads at once, each thread with its own key and context.
tessil_bench::ByteFn threaded_seal_fn(const EVP_AEAD* aead) {
  return [aead](const uint8_t* in, size_t n) {
    static thread_local uint8_t sealed[16384 + 16];
    static thread_local EVP_AEAD_CTX c;
    static thread_local const EVP_AEAD* bound = nullptr;
    if (bound != aead) {
      if (bound != nullptr) EVP_AEAD_CTX_cleanup(&c);
      EVP_AEAD_CTX_zero(&c);
      EVP_AEAD_CTX_init(&c, aead, tessil_bench::thread_key(in), aead->key_len, 0, nullptr);
      bound = aead;
    }
    size_t len;
    EVP_AEAD_CTX_seal(&c, sealed, &len, sizeof sealed, in, 12, in, n, in, 13);
    benchmark::DoNotOptimize(sealed);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  tessil_bench::register_throughput("ghash", "tessil-avx", ghash_fn(gcm_init_avx, gcm_ghash_avx), {16384});
  tessil_bench::register_throughput("ghash", "tessil-clmul", ghash_fn(gcm_init_clmul, gcm_ghash_clmul), {16384});
  tessil_bench::register_throughput("ghash", "tessil-ssse3", ghash_fn(gcm_init_ssse3, gcm_ghash_ssse3), {16384});
  tessil_bench::register_throughput("ghash", "tessil-portable", ghash_fn(gcm_init_nohw, gcm_ghash_nohw), {16384});
  const std::vector<size_t> sizes = {16, 64, 256, 1024, 1350, 8192, 16384};
  tessil_bench::register_throughput("gcm128-aes-128", tessil_bench::kTessil, gcm_fn(16), sizes);
  tessil_bench::register_throughput("gcm128-aes-256", tessil_bench::kTessil, gcm_fn(32), sizes);
  // The AVX-512 kernels only where the processor has what they need (they fault elsewhere).
  const bool avx512 = crypto_gcm_avx512_enabled() != 0;
  if (avx512) {
    tessil_bench::register_throughput("gcm-encrypt-aes-256-avx512", tessil_bench::kTessil, gcm_encrypt_fn(true), sizes);
  }
  tessil_bench::register_throughput("gcm-encrypt-aes-256-stitched", tessil_bench::kTessil, gcm_encrypt_fn(false), sizes);
  if (avx512) {
    tessil_bench::register_throughput("gcm-decrypt-aes-256-avx512", tessil_bench::kTessil, gcm_encrypt_fn(true, true),
                                      sizes);
  }
  tessil_bench::register_throughput("gcm-decrypt-aes-256-stitched", tessil_bench::kTessil, gcm_encrypt_fn(false, true), sizes);
  tessil_bench::register_throughput("aead-aes-128-gcm-open", tessil_bench::kTessil, aead_open_fn(EVP_aead_aes_128_gcm()), sizes);
  tessil_bench::register_throughput("aead-aes-256-gcm-open", tessil_bench::kTessil, aead_open_fn(EVP_aead_aes_256_gcm()), sizes);
  tessil_bench::register_throughput("aead-aes-128-gcm-seal", tessil_bench::kTessil, aead_fn(EVP_aead_aes_128_gcm(), false), sizes);
  tessil_bench::register_throughput("aead-aes-256-gcm-seal", tessil_bench::kTessil, aead_fn(EVP_aead_aes_256_gcm(), false), sizes);
  tessil_bench::register_throughput("aead-aes-256-gcm-seal+open", tessil_bench::kTessil, aead_fn(EVP_aead_aes_256_gcm(), true), sizes);
  // 1 KiB records sealed on one thread and on as many as there are processors (at most 8).
  const int threads = tessil_bench::scaling_threads();
  tessil_bench::register_thread_scaling("aead-aes-128-gcm-seal-threads", tessil_bench::kTessil,
                                        threaded_seal_fn(EVP_aead_aes_128_gcm()), 1024, threads);
  tessil_bench::register_thread_scaling("aead-chacha20-poly1305-seal-threads", tessil_bench::kTessil,
                                        threaded_seal_fn(EVP_aead_chacha20_poly1305()), 1024, threads);
  for (const char* bits : {"128", "256"}) {
    for (const char* bytes : {"16384", "1024"}) {
      const std::string args = std::string("-evp aes-") + bits + "-gcm -bytes " + bytes;
      const std::string row = std::string("aead-aes-") + bits + "-gcm-";
      tessil_bench::add_openssl_anchor(row + "seal/tessil/" + bytes, args);
      tessil_bench::add_openssl_anchor(row + "open/tessil/" + bytes, args + " -decrypt");
    }
  }
}
