/*
 * Converts between what pages send and what the handlers work with, leaving path rules to
 * kiv_proto and JSON reading and writing to kiv_settings. value_from_text has no error result:
 * text it cannot use as JSON comes back as a JSON string.
 */
#include "kiv_desktop_api/util.hpp"

#include <cmath>

#include "kiv_proto/api.hpp"
#include "kiv_settings/json_text.hpp"

namespace kiv_desktop_api::util {

std::filesystem::path resolve_filepath(const ::kiv::FilePath& path, const kiv_os_shim::env::Env& env) {
  // The home directory is looked up only when the flag is present and true; otherwise the resolver
  // gets none.
  bool expand = path.has_expand_tilde_in_path() && path.expand_tilde_in_path();
  return kiv_proto::api::resolve_file_path(path, expand ? env.home() : std::nullopt);
}

::kiv::FilePath build_filepath(const std::filesystem::path& path) { return kiv_proto::api::absolute_file_path(path); }

namespace {
// Descends into arrays and objects, so one infinite number deep inside, as in {"a": [1e400]},
// makes value_from_text keep the whole text as a string.
bool all_finite(const nlohmann::json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}
}  // namespace

nlohmann::json value_from_text(std::string_view text) {
  auto parsed = kiv_settings::json_text::parse(text);
  // "1e400" reads as infinity, which JSON cannot hold: the page meant text.
  if (!parsed || !all_finite(*parsed)) return nlohmann::json(std::string(text));
  return std::move(*parsed);
}

std::string to_json_text(const nlohmann::json& value) { return kiv_settings::json_text::write_compact(value); }

}  // namespace kiv_desktop_api::util
