// CTR_DRBG_generate of 32 bytes and 64 KiB, and CRYPTO_sysrand of 32 bytes, against getrandom(2)
// called directly (the libcrypto twin of this area is the kernel itself).
#include <sys/random.h>

#include "tessil/crypto/core/rand/ctrdrbg.hpp"
#include "tessil/crypto/core/rand/sysrand.hpp"
#include "tessil_bench.hpp"

TESSIL_BENCH_REGISTER {
  using namespace tessil;
  tessil_bench::register_throughput(
      "ctr-drbg-generate", tessil_bench::kTessil,
      [](const uint8_t* in, size_t n) {
        static thread_local CTR_DRBG_STATE drbg;
        static thread_local bool ready = CTR_DRBG_init(&drbg, in, nullptr, 0) == 1;
        static thread_local uint8_t out[65536];
        (void)ready;
        if (drbg.reseed_counter > 1000000) CTR_DRBG_reseed(&drbg, in, nullptr, 0);
        CTR_DRBG_generate(&drbg, out, n, nullptr, 0);
        benchmark::DoNotOptimize(out);
      },
      {32, 65536});
  tessil_bench::register_throughput(
      "sysrand", tessil_bench::kTessil,
      [](const uint8_t*, size_t n) {
        uint8_t out[32];
        CRYPTO_sysrand(out, n);
        benchmark::DoNotOptimize(out);
      },
      {32});
  tessil_bench::register_throughput(
      "sysrand", "getrandom",
      [](const uint8_t*, size_t n) {
        uint8_t out[32];
        benchmark::DoNotOptimize(getrandom(out, n, 0));
        benchmark::DoNotOptimize(out);
      },
      {32});
}
