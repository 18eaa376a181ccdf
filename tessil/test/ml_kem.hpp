#pragma once
// Shared by the ML-KEM tests.

#include <cstdint>

namespace tessil_test {

// The ML-KEM modulus q.
inline constexpr int Q = 3329;

// x mod q in [0, q).
inline int mod_q(int64_t x) { return static_cast<int>(((x % Q) + Q) % Q); }

}  // namespace tessil_test
