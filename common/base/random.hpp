#pragma once
// A fast, non-cryptographic pseudo-random source, one per thread: uniform fractions for jitter
// and spreading. Never for secrets.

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

}  // namespace base
