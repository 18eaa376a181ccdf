#pragma once
// How far a call has got. Failure is not a phase: a failed call keeps the phase it failed in.

#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::context::phase {

enum class Phase {
  BeforeSerialization,
  Serialization,
  BeforeTransmit,
  Transmit,
  BeforeDeserialization,
  Deserialization,
  AfterDeserialization,
};

// "BeforeSerialization", ...
constexpr std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::BeforeSerialization: return "BeforeSerialization";
    case Phase::Serialization: return "Serialization";
    case Phase::BeforeTransmit: return "BeforeTransmit";
    case Phase::Transmit: return "Transmit";
    case Phase::BeforeDeserialization: return "BeforeDeserialization";
    case Phase::Deserialization: return "Deserialization";
    case Phase::AfterDeserialization: return "AfterDeserialization";
  }
  return "";
}
inline void fmt_debug(::base::DebugFormatter& f, Phase phase) { f.write(phase_name(phase)); }

}  // namespace nxr_trelk_runtime_api::client::interceptors::context::phase

namespace nxr_trelk_runtime_api::client::interceptors::context {
using phase::Phase;
}
