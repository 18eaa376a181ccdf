#include "nxr_runtime/env_config/section.hpp"

#include "nxr_runtime/env_config/normalize.hpp"
#include "nxr_runtime/env_config/source.hpp"

namespace nxr_runtime::env_config::section {

std::optional<std::string_view> SectionInner::get(std::string_view name) const {
  auto it = properties.find(parse::to_ascii_lowercase(name));
  if (it == properties.end()) return std::nullopt;
  return std::string_view(it->second.value());
}

void SectionInner::insert(std::string_view name, Property value) {
  properties.insert_or_assign(parse::to_ascii_lowercase(name), std::move(value));
}

std::expected<EnvConfigSections, parse::EnvConfigParseError> EnvConfigSections::parse(const source::Source& source) {
  EnvConfigSections out;
  out.selected_profile_ = source.profile;
  for (const auto& file : source.files) {
    auto raw = parse::parse_profile_file(file);
    if (!raw) return std::unexpected(std::move(raw.error()));
    normalize::merge_in(out, std::move(*raw), file.kind);
  }
  return out;
}

const Profile* EnvConfigSections::get_profile(std::string_view name) const {
  auto it = profiles_.find(name);
  return it == profiles_.end() ? nullptr : &it->second;
}

const SsoSession* EnvConfigSections::sso_session(std::string_view name) const {
  auto it = sso_sessions_.find(name);
  return it == sso_sessions_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> EnvConfigSections::get(std::string_view property_name) const {
  const Profile* p = get_profile(selected_profile_);
  if (p == nullptr) return std::nullopt;
  return p->get(property_name);
}

void EnvConfigSections::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("EnvConfigSections")
      .field("profiles", profiles_)
      .field("selected_profile", selected_profile_)
      .field("sso_sessions", sso_sessions_)
      .field("other_sections", other_sections_)
      .finish();
}

}  // namespace nxr_runtime::env_config::section
