// ChaCha20 over 16 KiB per routine (called directly), Poly1305 over 1 KiB and 16 KiB, and
// ChaCha20-Poly1305 seal and open on the 256-bit and 128-bit kernel paths, against the system
// libcrypto's EVP ChaCha20, EVP_MAC Poly1305 and EVP ChaCha20-Poly1305.
#include <cstring>

#include "tessil/crypto/chacha/internal.hpp"
#include "tessil/crypto/cipher_extra/internal.hpp"
#include "tessil/crypto/poly1305/poly1305.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

// Binds one kernel into a ByteFn, so a row times that routine itself and no dispatch.
tessil_bench::ByteFn chacha_fn(chacha20_ctr32_f f) {
  return [f](const uint8_t* in, size_t n) {
    // One buffer per thread, reused between calls. It limits n to 16384, the largest size
    // registered in this file.
    static thread_local uint8_t out[16384];
    // The block counter starts at 1 and the other three counter words, the nonce, are zero. Speed
    // does not depend on these values.
    const uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, counter[4] = {1, 0, 0, 0};
    f(out, in, n, key, counter);
    // Marks the output as used, so the compiler cannot discard the work that produced it.
    benchmark::DoNotOptimize(out);
  };
}

using Seal = void (*)(uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, chacha20_poly1305_seal_data*);
using Open = void (*)(uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, chacha20_poly1305_open_data*);

// The returned function seals one record with 13 bytes of additional data. The structure d carries
// the inputs to the kernel and the tag back, so it is filled anew for each record.
tessil_bench::ByteFn seal_fn(Seal seal) {
  return [seal](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384];
    chacha20_poly1305_seal_data d;
    std::memcpy(d.in.key, in, 32);
    d.in.counter = 0;
    std::memcpy(d.in.nonce, in, 12);
    // A null pointer with length 0 means there is no further ciphertext to be covered by the tag.
    d.in.extra_ciphertext = nullptr;
    d.in.extra_ciphertext_len = 0;
    seal(out, in, n, in, 13, &d);
    benchmark::DoNotOptimize(d.out.tag);
  };
}

tessil_bench::ByteFn open_fn(Open open) {
  return [open](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384];
    chacha20_poly1305_open_data d;
    std::memcpy(d.in.key, in, 32);
    d.in.counter = 0;
    std::memcpy(d.in.nonce, in, 12);
    // The input pattern stands in for ciphertext. The kernel leaves its computed tag in d.out.tag,
    // and nothing compares it, so decryption and authentication are timed without a valid record.
    open(out, in, n, in, 13, &d);
    benchmark::DoNotOptimize(d.out.tag);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  tessil_bench::register_throughput("chacha20", "tessil-avx2", chacha_fn(ChaCha20_ctr32_avx2), {16384});
  tessil_bench::register_throughput("chacha20", "tessil-ssse3x4", chacha_fn(ChaCha20_ctr32_ssse3_4x), {16384});
  tessil_bench::register_throughput("chacha20", "tessil-ssse3", chacha_fn(ChaCha20_ctr32_ssse3), {16384});
  tessil_bench::register_throughput("chacha20", "tessil-scalar", chacha_fn(ChaCha20_ctr32_nohw), {16384});
  tessil_bench::register_throughput(
      "poly1305", tessil_bench::kTessil,
      [](const uint8_t* in, size_t n) {
        alignas(64) poly1305_state st;
        uint8_t mac[16];
        // The state is set up again for each message, so key set-up and finish are part of the
        // rate and weigh more at 1024 bytes than at 16384.
        CRYPTO_poly1305_init(&st, in);
        CRYPTO_poly1305_update(&st, in, n);
        CRYPTO_poly1305_finish(&st, mac);
        benchmark::DoNotOptimize(mac);
      },
      {1024, 16384});
  const std::vector<size_t> sizes = {16, 64, 256, 1024, 1350, 8192, 16384};
  tessil_bench::register_throughput("chacha20-poly1305-seal", "tessil-256bit", seal_fn(chacha20_poly1305_seal_avx2), sizes);
  tessil_bench::register_throughput("chacha20-poly1305-seal", "tessil-128bit", seal_fn(chacha20_poly1305_seal_sse41), sizes);
  tessil_bench::register_throughput("chacha20-poly1305-open", "tessil-256bit", open_fn(chacha20_poly1305_open_avx2), sizes);
  tessil_bench::register_throughput("chacha20-poly1305-open", "tessil-128bit", open_fn(chacha20_poly1305_open_sse41), sizes);
  tessil_bench::add_openssl_anchor("chacha20/tessil-avx2/16384", "-evp chacha20 -bytes 16384");
  for (const char* bytes : {"16384", "1024"}) {
    // The size is kept as text because it serves twice: as the -bytes argument and as the end of
    // the row name.
    const std::string args = std::string("-evp chacha20-poly1305 -bytes ") + bytes;
    // The row must equal the registered name exactly, here
    // "chacha20-poly1305-seal/tessil-256bit/16384" for the first size, or the anchor is skipped.
    tessil_bench::add_openssl_anchor(std::string("chacha20-poly1305-seal/tessil-256bit/") + bytes, args);
    tessil_bench::add_openssl_anchor(std::string("chacha20-poly1305-open/tessil-256bit/") + bytes, args + " -decrypt");
  }
}
