/*
 * Times libcrypto's RAND_bytes for 32 bytes and 1 MiB, on one thread into a reused thread-local
 * buffer and on eight threads that each allocate and fill their own, under the row names tessil's
 * side uses.
 */
#include <openssl/rand.h>

#include <thread>
#include <vector>

#include "tessil_bench.hpp"

TESSIL_BENCH_REGISTER {
  static thread_local std::vector<uint8_t> big(1 << 20);
  tessil_bench::register_throughput(
      "rand-bytes", tessil_bench::kLibcrypto,
      [](const uint8_t*, size_t n) {
        // The length parameter is an int; the largest size, 1 << 20, fits it and exactly fills the
        // buffer.
        RAND_bytes(big.data(), int(n));
        benchmark::DoNotOptimize(big.data());
      },
      {32, 1 << 20});
  tessil_bench::register_wall_clock_throughput(
      "rand-bytes-8-threads", tessil_bench::kLibcrypto,
      [](const uint8_t*, size_t n) {
        std::vector<std::thread> ts;
        for (int t = 0; t < 8; t++) {
          ts.emplace_back([n] {
            std::vector<uint8_t> out(n);
            RAND_bytes(out.data(), int(n));
            benchmark::DoNotOptimize(out.data());
          });
        }
        for (auto& t : ts) t.join();
      },
      {32, 1 << 20});
}
