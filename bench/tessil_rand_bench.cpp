// CTR_DRBG_generate of 32 bytes and 64 KiB, and CRYPTO_sysrand of 32 bytes, against getrandom(2)
// called directly; RAND_bytes of 32 bytes and 1 MiB on one thread and on eight at once, against
// libcrypto's RAND_bytes and getrandom(2).
#include <sys/random.h>

#include <thread>
#include <vector>

#include "tessil/crypto/core/rand/ctrdrbg.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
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
  static thread_local std::vector<uint8_t> big(1 << 20);
  tessil_bench::register_throughput(
      "rand-bytes", tessil_bench::kTessil,
      [](const uint8_t*, size_t n) {
        tessil::RAND_bytes(big.data(), n);
        benchmark::DoNotOptimize(big.data());
      },
      {32, 1 << 20});
  tessil_bench::register_throughput(
      "rand-bytes", "getrandom",
      [](const uint8_t*, size_t n) {
        for (size_t off = 0; off < n;) off += size_t(getrandom(big.data() + off, n - off, 0));
        benchmark::DoNotOptimize(big.data());
      },
      {32, 1 << 20});
  // Eight threads each asking once for n bytes, timed on the wall clock (the figure counts n per
  // iteration, so the aggregate is eight times it; thread start included).
  tessil_bench::register_wall_clock_throughput(
      "rand-bytes-8-threads", tessil_bench::kTessil,
      [](const uint8_t*, size_t n) {
        std::vector<std::thread> ts;
        for (int t = 0; t < 8; t++) {
          ts.emplace_back([n] {
            std::vector<uint8_t> out(n);
            tessil::RAND_bytes(out.data(), n);
            benchmark::DoNotOptimize(out.data());
          });
        }
        for (auto& t : ts) t.join();
      },
      {32, 1 << 20});
}
