#pragma once
// From raw sections to the profile set: which headers each file may hold, how a header splits
// into a prefix and a name, which names are valid, and how sections written twice are merged.
// Whatever is rejected is dropped with a warning; the rest of the file still counts.

#include <optional>
#include <string>
#include <string_view>

#include "nxr_runtime/env_config/file.hpp"
#include "nxr_runtime/env_config/parse.hpp"
#include "nxr_runtime/env_config/section.hpp"

namespace nxr_runtime::env_config::normalize {

// A header split into an optional prefix and a name: "profile   dev" -> (profile, dev).
struct SectionPair {
  std::optional<std::string> prefix;
  std::string suffix;

  static SectionPair parse(std::string_view header);
  bool is_prefixed_default() const { return prefix == "profile" && suffix == "default"; }
  bool is_unprefixed_default() const { return !prefix && suffix == "default"; }
  // Nothing when the header may stand in that file, else the warning that drops it.
  std::optional<std::string> valid_for(file::EnvConfigFileKind kind) const;
};

// Letters, digits and "-/_+.:@%" (ASCII); the empty text passes.
bool validate_identifier(std::string_view text);

// Merges one file's raw sections into `sections`.
void merge_in(section::EnvConfigSections& sections, parse::RawSections raw, file::EnvConfigFileKind kind);

}  // namespace nxr_runtime::env_config::normalize
