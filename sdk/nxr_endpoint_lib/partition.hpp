#pragma once
// The partition table: which group of regions (partition) a region belongs to, and the DNS
// suffixes and features of that partition. Read from a JSON document:
//
//   {"partitions": [{"id": "nxr", "regionRegex": "^(na|eu)\\-\\w+\\-\\d+$",
//                    "regions": {"na-east-1": {"description": "..."}},
//                    "outputs": {"name": "nxr", "dnsSuffix": "...", "dualStackDnsSuffix": "...",
//                                "supportsFIPS": true, "supportsDualStack": true,
//                                "implicitGlobalRegion": "na-east-1"}}],
//    "version": "1.1"}
//
//   auto table = PartitionResolver::new_from_json(text);          // or a DeserializeError
//   DiagnosticCollector diagnostics;
//   if (auto p = table->resolve_partition("na-east-1", diagnostics)) use(p->dns_suffix);
//
// Keys are compared after their escapes are undone, a later duplicate key wins, unknown keys are
// skipped with their whole value, and nothing may follow the top-level object. A region resolves
// by the explicit lists of all partitions first, then by the partitions' patterns (searched, not
// matched whole; \d and \w are ASCII only), then to the partition "nxr".
//
// Each generated client has its own process-wide table, built on first use by
// `load_process_table` with the client's log target and built-in document.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/debug.hpp"
#include "base/string_hash.hpp"
#include "nxr_endpoint_lib/diagnostic.hpp"
#include "nxr_trelk_json/deserialize/error.hpp"

namespace re2 {
class RE2;
}

namespace nxr_endpoint_lib::partition {

using diagnostic::DiagnosticCollector;
using nxr_trelk_json::deserialize::error::DeserializeError;

// The environment variable that names a replacement partition document.
inline constexpr std::string_view CUSTOM_PARTITION_ENV = "TRELK_CLIENT_SDK_CUSTOM_PARTITION";

// The outputs of a partition, all present.
struct PartitionOutput {
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;

  bool operator==(const PartitionOutput&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const;
};

// Any outputs object of the document: the partition's own, or a region's overrides of it.
struct PartitionOutputOverride {
  std::optional<std::string> name;
  std::optional<std::string> dns_suffix;
  std::optional<std::string> dual_stack_dns_suffix;
  std::optional<bool> supports_fips;
  std::optional<bool> supports_dual_stack;
  std::optional<std::string> implicit_global_region;

  // The override that changes nothing (a match without a region entry).
  static const PartitionOutputOverride& empty();
  // All six present, else "missing fields on outputs" with the first missing one as the cause.
  std::expected<PartitionOutput, DeserializeError> into_partition_output() &&;

  bool operator==(const PartitionOutputOverride&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const;
};

// A compiled region pattern, shared by the copies of a table. Safe to search from many threads.
class RegionRegex {
 public:
  // Null when the pattern does not compile; `error` then receives the engine's reason.
  static std::optional<RegionRegex> compile(std::string_view pattern, std::string* error);
  // True when the pattern matches anywhere in `region`.
  bool search(std::string_view region) const;
  const std::string& pattern() const;
  // RegionRegex("^(na|eu)\\-\\w+\\-\\d+$")
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit RegionRegex(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

// Looked up by a view of the region, without a copy of it.
using RegionMap = ::base::StringMap<PartitionOutputOverride>;

struct PartitionMetadata {
  std::string id;
  RegionRegex region_regex;
  RegionMap regions;
  PartitionOutput outputs;

  // The region's entry in this partition's explicit list.
  const PartitionOutputOverride* explicit_match(std::string_view region) const;
  bool regex_match(std::string_view region) const { return region_regex.search(region); }
  void fmt_debug(::base::DebugFormatter& f) const;
};

// The answer of a resolution. Its texts are views into the table that gave it.
struct ResolvedPartition {
  std::string_view name;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string_view implicit_global_region;

  bool operator==(const ResolvedPartition&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const;
};

class PartitionResolver {
 public:
  PartitionResolver() = default;
  explicit PartitionResolver(std::vector<PartitionMetadata> partitions) : partitions_(std::move(partitions)) {}

  // Reads a partition document; the error names the first fault (see the file comment).
  static std::expected<PartitionResolver, DeserializeError> new_from_json(std::string_view document);

  // The partition of `region`; none, with "no NXR partition!" in `diagnostics`, when no list
  // holds it, no pattern matches and the table has no partition "nxr".
  std::optional<ResolvedPartition> resolve_partition(std::string_view region, DiagnosticCollector& diagnostics) const;

  const std::vector<PartitionMetadata>& partitions() const { return partitions_; }
  // PartitionResolver { partitions: [...] }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  std::vector<PartitionMetadata> partitions_;
};

// A partition while its object is read.
struct PartitionMetadataBuilder {
  std::optional<std::string> id;
  std::optional<RegionRegex> region_regex;
  RegionMap regions;
  std::optional<PartitionOutputOverride> outputs;

  std::expected<PartitionMetadata, DeserializeError> build() &&;
};

// Builds a client's process-wide table: from the file named by TRELK_CLIENT_SDK_CUSTOM_PARTITION
// when that variable is set to UTF-8 text, else from `builtin_document`. Logs under `log_target`:
// "loading custom partitions located at <path>" or "loading default partitions" (debug). A custom
// file that cannot be read or is rejected is logged as an error naming the file, and the built-in
// document is used instead. Never fails: `builtin_document` must be valid.
PartitionResolver load_process_table(std::string_view log_target, std::string_view builtin_document);

}  // namespace nxr_endpoint_lib::partition
