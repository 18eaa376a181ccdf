#pragma once
// The state-dump form of a shell context: every field under its field name, in a fixed order,
// absent values as null, environment variables as [name, value-or-null] pairs.

#include <nlohmann/json.hpp>

namespace kiv_common {
class ShellContext;
}

namespace kiv_proto {

// null for a missing context.
nlohmann::ordered_json shell_context_dump_json(const kiv_common::ShellContext* context);

}  // namespace kiv_proto
