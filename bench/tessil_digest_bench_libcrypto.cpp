#include <openssl/evp.h>

#include "tessil_bench.hpp"

namespace {

const std::vector<size_t> kSizes = {64, 1024, 16384, 1 << 20};

tessil_bench::ByteFn evp_fn(const EVP_MD* md) {
  return [md](const uint8_t* in, size_t n) {
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in, n);
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  using tessil_bench::kLibcrypto;
  tessil_bench::register_throughput("sha1", kLibcrypto, evp_fn(EVP_sha1()), kSizes);
  tessil_bench::register_throughput("sha256", kLibcrypto, evp_fn(EVP_sha256()), kSizes);
  tessil_bench::register_throughput("sha384", kLibcrypto, evp_fn(EVP_sha384()), kSizes);
  tessil_bench::register_throughput("sha512", kLibcrypto, evp_fn(EVP_sha512()), kSizes);
}
