#pragma once
// Helpers the request handlers share: the path of a page's FilePath, and JSON text to and from
// pages.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kiv_os_shim/env.hpp"
#include "kiv_proto/kiv.pb.h"

namespace kiv_desktop_api::util {

// The path a FilePath names: "~" or "~/…" replaced by the home directory when
// `expand_tilde_in_path` is true (in `path` and `relative_to` alike), then `path` joined onto
// `relative_to` when that is present (an absolute path replaces it). Never fails.
std::filesystem::path resolve_filepath(const ::kiv::FilePath& path, const kiv_os_shim::env::Env& env);

// A FilePath holding `path` as it is: no base, no tilde expansion.
::kiv::FilePath build_filepath(const std::filesystem::path& path);

// A page's value text as JSON: the value it parses to (white space around it allowed), else the
// text itself as a JSON string. A number too large for a double stays text.
nlohmann::json value_from_text(std::string_view text);

// Compact JSON text with keys in byte order at every level and non-ASCII written as UTF-8.
std::string to_json_text(const nlohmann::json& value);

}  // namespace kiv_desktop_api::util
