/*
 * Serves random values from per-thread state, so the generators take no lock. A splitmix64 state
 * feeds random_fraction(), while a Wyrand seeded once from getrandom supplies seeds for further
 * generators. ScopedRandomFraction sets a thread-local override that is consulted before the first
 * and does not touch the second.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace base {

namespace {

// splitmix64: one 64-bit state per thread, seeded from the system's entropy and the thread.
struct Generator {
  std::uint64_t state;
  Generator() {
    std::random_device rd;
    state = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
            static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  }
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

thread_local std::optional<double> t_fixed;

}  // namespace

double random_fraction() {
  if (t_fixed) return *t_fixed;
  thread_local Generator g;
  // The top 53 bits, as a double in [0, 1).
  return static_cast<double>(g.next() >> 11) * 0x1.0p-53;
}

void fill_os_random(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "getrandom failed (os error %d)\n", errno);
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked for, so the loop moves on by what arrived.
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

Wyrand Wyrand::from_thread_rng() {
  thread_local Wyrand thread_rng = [] {
    std::uint8_t seed[8];
    fill_os_random(seed, sizeof seed);
    std::uint64_t s = 0;
    for (std::uint8_t b : seed) s = (s << 8) | b;
    return Wyrand(s);
  }();
  // Drawing a seed advances the thread's state; returning a copy of it would give every caller the
  // same sequence.
  return Wyrand(thread_rng.next_u64());
}

// The earlier override is saved before being replaced, so nested objects must end in reverse
// order, on the thread that made them.
ScopedRandomFraction::ScopedRandomFraction(double fixed) : previous_(t_fixed) { t_fixed = fixed; }
ScopedRandomFraction::~ScopedRandomFraction() { t_fixed = previous_; }

}  // namespace base
