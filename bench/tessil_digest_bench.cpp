// SHA-1, SHA-256, SHA-384 and SHA-512 against the system libcrypto's EVP digests.
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil_bench.hpp"

namespace {

const std::vector<size_t> kSizes = {64, 1024, 16384, 1 << 20};

template <typename Ctx>
tessil_bench::ByteFn hash_fn(int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t),
                             int (*final)(uint8_t*, Ctx*)) {
  return [=](const uint8_t* in, size_t n) {
    Ctx ctx;
    uint8_t out[64];
    init(&ctx);
    update(&ctx, in, n);
    final(out, &ctx);
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  using namespace tessil;
  using tessil_bench::kTessil;
  tessil_bench::register_throughput("sha1", kTessil, hash_fn<SHA_CTX>(SHA1_Init, SHA1_Update, SHA1_Final), kSizes);
  tessil_bench::register_throughput("sha256", kTessil, hash_fn<SHA256_CTX>(SHA256_Init, SHA256_Update, SHA256_Final), kSizes);
  tessil_bench::register_throughput("sha384", kTessil, hash_fn<SHA512_CTX>(SHA384_Init, SHA384_Update, SHA384_Final), kSizes);
  tessil_bench::register_throughput("sha512", kTessil, hash_fn<SHA512_CTX>(SHA512_Init, SHA512_Update, SHA512_Final), kSizes);
  tessil_bench::add_openssl_speed("-evp sha256 -bytes 16384");
}
