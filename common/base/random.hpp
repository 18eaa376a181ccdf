#pragma once
// A fast, non-cryptographic pseudo-random source, one per thread: uniform fractions for jitter
// and spreading; the wyrand generator for ids that must differ but need not be secret; and the
// kernel's generator. Never the first two for secrets.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace base {

// A uniformly distributed number in [0, 1).
double random_fraction();

// Tests: random_fraction() on this thread gives `fixed` while the object lives.
class ScopedRandomFraction {
 public:
  explicit ScopedRandomFraction(double fixed);
  ~ScopedRandomFraction();
  ScopedRandomFraction(const ScopedRandomFraction&) = delete;
  ScopedRandomFraction& operator=(const ScopedRandomFraction&) = delete;

 private:
  std::optional<double> previous_;
};

// Fills `out` from the kernel's generator (getrandom); aborts the process when the kernel
// refuses, since nothing drawn afterwards could be trusted to differ.
void fill_os_random(std::uint8_t* out, std::size_t n);

// wyrand: a 64-bit state advanced by a fixed odd constant; each output folds the 128-bit product
// of the state and a second mix of it. Not safe to share between threads without a lock.
class Wyrand {
 public:
  explicit constexpr Wyrand(std::uint64_t seed) : state_(seed) {}
  // A generator seeded from this thread's own wyrand, which the kernel seeded once: every call
  // gives a generator with a sequence of its own.
  static Wyrand from_thread_rng();

  constexpr std::uint64_t next_u64() {
    state_ += 0x2d358dccaa6c78a5ULL;
    const unsigned __int128 t = static_cast<unsigned __int128>(state_) * (state_ ^ 0x8bb84b93962eacc9ULL);
    return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
  }

 private:
  std::uint64_t state_;
};

}  // namespace base
