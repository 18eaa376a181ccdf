// The constant-time comparison against the system libcrypto's.
#include "tessil/crypto/mem.hpp"
#include "tessil_bench.hpp"

TESSIL_BENCH_REGISTER {
  tessil_bench::register_throughput(
      "memcmp", tessil_bench::kTessil,
      [](const uint8_t* in, size_t n) {
        benchmark::DoNotOptimize(tessil::CRYPTO_memcmp(in, in, n));
      },
      {16, 32, 64, 1024});
}
