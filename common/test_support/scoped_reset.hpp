#pragma once
// Puts process-wide state back to how a fresh process has it when a case begins and again when
// it ends: `Reset` is a function that does the putting back.
//
//   inline void reset_globals() { DEBUG_MODE.replace(false); ... }
//   using ScopedGlobals = test_support::ScopedReset<&reset_globals>;
//   TEST(X, Y) { ScopedGlobals globals; ... }

namespace test_support {

template <void (*Reset)()>
class ScopedReset {
 public:
  ScopedReset() { Reset(); }
  ~ScopedReset() { Reset(); }
  ScopedReset(const ScopedReset&) = delete;
  ScopedReset& operator=(const ScopedReset&) = delete;
};

}  // namespace test_support
