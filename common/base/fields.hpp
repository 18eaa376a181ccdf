#pragma once
// The fields of a message head as (name, value) pairs, in the order they came. Made and freed
// once per message, in bursts on a busy connection: the array comes from the small blocks.

#include <string>
#include <utility>
#include <vector>

#include "base/block_cache.hpp"

namespace base {

using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field, SmallBlockAllocator<Field>>;

}  // namespace base
