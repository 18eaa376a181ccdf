#pragma once
// The compatibility level of the defaults a client configuration asks for.

#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_runtime_api::client::behavior_version {

class BehaviorVersion {
 public:
  enum class Inner { V2023_11_09, V2024_03_28, V2025_01_17, V2025_08_07 };

  static constexpr BehaviorVersion v2023_11_09() { return BehaviorVersion(Inner::V2023_11_09); }
  static constexpr BehaviorVersion v2024_03_28() { return BehaviorVersion(Inner::V2024_03_28); }
  static constexpr BehaviorVersion v2025_01_17() { return BehaviorVersion(Inner::V2025_01_17); }
  static constexpr BehaviorVersion v2025_08_07() { return BehaviorVersion(Inner::V2025_08_07); }
  // The newest version, which an absent version means.
  static constexpr BehaviorVersion latest() { return v2025_08_07(); }

  constexpr Inner inner() const { return inner_; }
  // Whether this version is `other` or a later one.
  constexpr bool is_at_least(BehaviorVersion other) const { return inner_ >= other.inner_; }
  constexpr bool operator==(const BehaviorVersion&) const = default;

  // BehaviorVersion(V2025_01_17)
  void fmt_debug(::base::DebugFormatter& f) const {
    static constexpr std::string_view kNames[] = {"V2023_11_09", "V2024_03_28", "V2025_01_17", "V2025_08_07"};
    f.debug_tuple("BehaviorVersion").field(::base::DebugRaw{kNames[static_cast<int>(inner_)]}).finish();
  }

 private:
  constexpr explicit BehaviorVersion(Inner inner) : inner_(inner) {}
  Inner inner_;
};

}  // namespace nxr_trelk_runtime_api::client::behavior_version
