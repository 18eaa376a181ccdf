/*
 * Times libcrypto's CRYPTO_memcmp on equal inputs, at the sizes used for tessil's.
 */
#include <openssl/crypto.h>

#include "tessil_bench.hpp"

TESSIL_BENCH_REGISTER {
  tessil_bench::register_throughput(
      "memcmp", tessil_bench::kLibcrypto,
      [](const uint8_t* in, size_t n) { benchmark::DoNotOptimize(CRYPTO_memcmp(in, in, n)); },
      {16, 32, 64, 1024});
}
