// SHA-1, SHA-256, SHA-384 and SHA-512 against the system libcrypto's EVP digests.
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/hkdf/hkdf.hpp"
#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/core/md5/md5.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/core/tls/prf.hpp"
#include "tessil_bench.hpp"

namespace {

// The last size is 1048576 bytes, where the fixed cost of init and final hardly counts.
const std::vector<size_t> kSizes = {64, 1024, 16384, 1 << 20};

// Wraps an init, update and final triple as one function over (input, length). The three pointers
// are captured by value, so the closure stays valid after hash_fn returns.
template <typename Ctx>
tessil_bench::ByteFn hash_fn(int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t),
                             int (*final)(uint8_t*, Ctx*)) {
  return [=](const uint8_t* in, size_t n) {
    Ctx ctx;
    // 64 bytes hold the longest digest passed through here, SHA-512's.
    uint8_t out[64];
    init(&ctx);
    update(&ctx, in, n);
    final(out, &ctx);
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

// SHA-384 is hashed in a SHA512_CTX because it is SHA-512 with other initial values and a
// shortened output, so both rows use the same template argument.
TESSIL_BENCH_REGISTER {
  using namespace tessil;
  using tessil_bench::kTessil;
  tessil_bench::register_throughput("sha1", kTessil, hash_fn<SHA_CTX>(SHA1_Init, SHA1_Update, SHA1_Final), kSizes);
  tessil_bench::register_throughput("sha256", kTessil, hash_fn<SHA256_CTX>(SHA256_Init, SHA256_Update, SHA256_Final), kSizes);
  tessil_bench::register_throughput("sha384", kTessil, hash_fn<SHA512_CTX>(SHA384_Init, SHA384_Update, SHA384_Final), kSizes);
  tessil_bench::register_throughput("sha512", kTessil, hash_fn<SHA512_CTX>(SHA512_Init, SHA512_Update, SHA512_Final), kSizes);
  tessil_bench::register_throughput("md5", kTessil, hash_fn<MD5_CTX>(MD5_Init, MD5_Update, MD5_Final), kSizes);
  tessil_bench::register_throughput("sha3-256", kTessil, hash_fn<KECCAK1600_CTX>(SHA3_256_Init, SHA3_256_Update, SHA3_256_Final), kSizes);
  tessil_bench::register_throughput(
      "shake128", kTessil,
      [](const uint8_t* in, size_t n) {
        KECCAK1600_CTX ctx;
        uint8_t out[32];
        // The block size given here is the sponge's rate, 168 bytes for SHAKE128. The 32 output
        // bytes fit in one such block, so for long inputs the row measures absorbing.
        SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
        SHAKE_Absorb(&ctx, in, n);
        SHAKE_Final(out, &ctx, sizeof out);
        benchmark::DoNotOptimize(out);
      },
      kSizes);

  // Keyed per message, as a one-shot.
  tessil_bench::register_throughput(
      "hmac-sha256", kTessil,
      [](const uint8_t* in, size_t n) {
        uint8_t out[32];
        // The first 32 input bytes are the key and also the start of the message, so n must be at
        // least 32, as both registered sizes are.
        HMAC(EVP_sha256(), in, 32, in, n, out, nullptr);
        benchmark::DoNotOptimize(out);
      },
      {32, 1024});
  // The same MAC through digest signing with an HMAC key object: the key-context layer's cost.
  tessil_bench::register_throughput(
      "hmac-sha256-digestsign", kTessil,
      [](const uint8_t* in, size_t n) {
        // The static is initialised on the first call only, so key creation stays out of the later
        // ones. The key lives until the process ends.
        static EVP_PKEY* pkey = [] {
          uint8_t key[32] = {7};
          EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
          EVP_PKEY* out = nullptr;
          EVP_PKEY_keygen_init(ctx);
          // The MAC key has to be set between keygen_init and keygen, because for HMAC key
          // generation just wraps the bytes given here.
          EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY, sizeof key, key);
          EVP_PKEY_keygen(ctx, &out);
          EVP_PKEY_CTX_free(ctx);
          return out;
        }();
        EVP_MD_CTX ctx;
        EVP_MD_CTX_init(&ctx);
        uint8_t out[32];
        size_t len = sizeof out;
        EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey);
        EVP_DigestSign(&ctx, out, &len, in, n);
        // Each call sets the context up afresh, so it must also release what EVP_DigestSignInit
        // attached, or memory would grow with the iteration count.
        EVP_MD_CTX_cleanup(&ctx);
        benchmark::DoNotOptimize(out);
      },
      {32});
  // Output bytes per second of HKDF-Expand from a 32-byte PRK and of a TLS 1.2 master secret.
  tessil_bench::register_throughput(
      "hkdf-expand-sha256", kTessil,
      [](const uint8_t* in, size_t n) {
        uint8_t out[64];
        // Here n counts output bytes, not input: at 32 the expansion is a single HMAC-SHA-256
        // block. The input supplies 32 bytes of PRK and then 16 of info, whatever n is, and n may
        // not exceed the 64 bytes of out.
        HKDF_expand(out, n, EVP_sha256(), in, 32, in + 32, 16);
        benchmark::DoNotOptimize(out);
      },
      {32});
  tessil_bench::register_throughput(
      "hkdf-expand-sha384", kTessil,
      [](const uint8_t* in, size_t n) {
        uint8_t out[64];
        // The PRK is as long as a SHA-384 digest, so the info starts at offset 48, and 48 output
        // bytes are again one HMAC block.
        HKDF_expand(out, n, EVP_sha384(), in, 48, in + 48, 16);
        benchmark::DoNotOptimize(out);
      },
      {48});
  tessil_bench::register_throughput(
      "tls-prf-sha256", kTessil,
      [](const uint8_t* in, size_t n) {
        uint8_t out[48];
        // The label is 13 bytes long, the first seed takes 32 and the second is empty. 48 output
        // bytes need two SHA-256 blocks, the second used only in half.
        CRYPTO_tls1_prf(EVP_sha256(), out, n, in, 48, "master secret", 13, in, 32, in + 32, 0);
        benchmark::DoNotOptimize(out);
      },
      {48});
  // The SHA-512 block routines called directly, whatever the selection would take (it takes
  // the AVX one on Intel processors only).
  auto blocks_fn = [](sha64_block_func f) {
    return [f](const uint8_t* in, size_t n) {
      uint64_t state[8] = {};
      // The routine takes a count of 128-byte blocks, so 16384 bytes are 128 blocks. No padding or
      // length block is added, which leaves the compression function alone.
      f(state, in, n / 128);
      benchmark::DoNotOptimize(state);
    };
  };
  tessil_bench::register_throughput("sha512-blocks", "tessil-nohw", blocks_fn(sha512_block_data_order_nohw), {16384});
  if (CRYPTO_is_AVX_capable()) {
    // Registered only behind the capability check, since AVX instructions fault on a processor
    // without them.
    tessil_bench::register_throughput("sha512-blocks", "tessil-avx", blocks_fn(sha512_block_data_order_avx), {16384});
  }
  for (const char* bytes : {"16384", "1024"}) {
    const std::string b = bytes;
    for (const char* hash : {"sha256", "sha384", "sha512"}) {
      // For sha256 at 16384 this ties the row "sha256/tessil/16384" to the arguments "-evp sha256
      // -bytes 16384".
      tessil_bench::add_openssl_anchor(std::string(hash) + "/tessil/" + b, std::string("-evp ") + hash + " -bytes " + b);
    }
  }
  tessil_bench::add_openssl_speed("-evp sha3-256 -bytes 16384");
}
