#pragma once
// SipHash-1-3 (one compression round per block, three finalisation rounds): a keyed 64-bit hash
// of a byte string. Not for secrets here: callers use it, with the all-zero key, where a value
// must be spread evenly and reproduced exactly everywhere (the update rollout order).

#include <cstdint>
#include <string_view>

namespace base {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace base
