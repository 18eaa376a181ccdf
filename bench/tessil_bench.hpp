#pragma once
// The harness of the crypto library's benchmarks. Each area has two translation units:
// tessil_<area>_bench.cpp times tessil, tessil_<area>_bench_libcrypto.cpp times the system
// libcrypto (kept apart so that libcrypto's macros never meet tessil's headers). Both register
// "<algorithm>/<side>/<bytes>" through this header; the shared main runs them, prints the ratio
// of tessil's throughput to libcrypto's for every pair and the thread-scaling rows' table, then
// the `openssl speed` runs the area asked for.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace tessil_bench {

inline constexpr const char* kTessil = "tessil";
inline constexpr const char* kLibcrypto = "libcrypto";

// The buffer sizes of `openssl speed`.
inline const std::vector<size_t> kSpeedSizes = {16, 64, 256, 1024, 8192, 16384};

// `fn(input, length)` processes one buffer; it is timed once per iteration and the run reports
// bytes per second.
using ByteFn = std::function<void(const uint8_t* input, size_t length)>;

// Registers algorithm/side/<size> for every size.
void register_throughput(const std::string& algorithm, const std::string& side, ByteFn fn,
                         const std::vector<size_t>& sizes = kSpeedSizes);
// The same, the rate taken over wall-clock time: for work spread over threads of its own,
// whose processor time the benchmark's thread does not see.
void register_wall_clock_throughput(const std::string& algorithm, const std::string& side, ByteFn fn,
                                    const std::vector<size_t>& sizes = kSpeedSizes);

// Throughput of `size`-byte buffers on one thread and on `threads` threads at once, each rate
// over wall-clock time and summed over the threads. `fn` keeps its state (key, context, buffers)
// per thread, so the threads share nothing but what the code under test shares. After the runs
// a table gives both rates, their ratio and that ratio per thread.
void register_thread_scaling(const std::string& algorithm, const std::string& side, ByteFn fn,
                             size_t size, int threads);
// The thread count of those rows: the processors, at most 8.
int scaling_threads();

// A key for the calling thread alone, the same on every call there: the first 32 bytes of
// `input` with each thread's own ordinal mixed in.
inline const uint8_t* thread_key(const uint8_t* input) {
  static std::atomic<unsigned> next{0};
  static thread_local uint8_t key[32];
  static thread_local bool made = false;
  if (!made) {
    const unsigned ordinal = next.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = 0; i < sizeof key; i++) key[i] = static_cast<uint8_t>(input[i] ^ (ordinal * 37 + i));
    made = true;
  }
  return key;
}

// `fn()` performs one operation (a public-key step); the run reports operations per second.
// Registered as "<algorithm>/<side>/<param>"; the ratio table gives the time per operation of
// the numerator side over the denominator's.
// `iterations` above 0 fixes the number of operations timed (for slow ones whose time varies).
using OpFn = std::function<void()>;
void register_operation(const std::string& algorithm, const std::string& side,
                        const std::string& param, OpFn fn, int iterations = 0);

// The two sides the ratio table divides (default: tessil, its "tessil-" implementations
// included, over libcrypto). A program that measures a layer over the library sets its own.
void set_ratio_sides(const std::string& numerator, const std::string& denominator);
// One more pair of sides, with tables of its own.
void add_ratio_sides(const std::string& numerator, const std::string& denominator);

// Arguments of an `openssl speed` run printed after the benchmarks, such as "-evp sha256".
void add_openssl_speed(const std::string& args);

// The benchmark `row` (a full name, "<algorithm>/<side>/<bytes>") against the figure of the
// `openssl speed -seconds 1 <args>` run of the same program (args with one "-bytes N"): after
// the runs a table gives both rates and their ratio. Each distinct args runs once.
void add_openssl_anchor(const std::string& row, const std::string& args);

// An input of the elliptic-curve rows, the same on both sides: `len` big-endian bytes below the
// order of every curve of that byte length (`which` picks one of several).
inline std::vector<uint8_t> ec_bench_scalar(size_t len, unsigned which) {
  std::vector<uint8_t> out(len);
  for (size_t i = 0; i < len; i++) out[i] = static_cast<uint8_t>(i * 167 + which * 71 + 13);
  out[0] = len == 66 ? 0x01 : 0x7f;
  return out;
}

}  // namespace tessil_bench

// Runs `body` once before main, to register benchmarks: TESSIL_BENCH_REGISTER { ... }
#define TESSIL_BENCH_CONCAT2(a, b) a##b
#define TESSIL_BENCH_CONCAT(a, b) TESSIL_BENCH_CONCAT2(a, b)
#define TESSIL_BENCH_REGISTER                                                        \
  static void TESSIL_BENCH_CONCAT(tessil_bench_register_, __LINE__)();               \
  [[maybe_unused]] static const bool TESSIL_BENCH_CONCAT(tessil_bench_registered_, \
                                                         __LINE__) =                 \
      (TESSIL_BENCH_CONCAT(tessil_bench_register_, __LINE__)(), true);               \
  static void TESSIL_BENCH_CONCAT(tessil_bench_register_, __LINE__)()
