#include "nxr_runtime/env_config/normalize.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"

namespace nxr_runtime::env_config::normalize {

namespace {

constexpr std::string_view log_target = "nxr_runtime::env_config::normalize";

using file::EnvConfigFileKind;
using property::PropertiesKey;
using property::Property;

using parse::trim_blanks;

template <class S>
void merge_into_base(S& target, const parse::RawProperties& properties) {
  for (const auto& [name, value] : properties) {
    if (!validate_identifier(name)) {
      KIV_WARN({{"profile", target.name()}, {"key", name}}, "key ignored because `{}` was not a valid identifier", name);
      continue;
    }
    target.insert(name, Property(name, value));
  }
}

void parse_sub_properties(section::EnvConfigSections& sections, const SectionPair& pair, const std::string& group,
                          std::string_view value) {
  while (true) {
    auto nl = value.find('\n');
    auto piece = value.substr(0, nl);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        KIV_WARN("`{}` ignored because it is not a valid sub-property", piece);
      } else {
        sections.other_sections_mut().insert(
            PropertiesKey(*pair.prefix, pair.suffix, group, std::string(trim_blanks(piece.substr(0, eq)))),
            std::string(trim_blanks(piece.substr(eq + 1))));
      }
    }
    if (nl == std::string_view::npos) break;
    value.remove_prefix(nl + 1);
  }
}

}  // namespace

bool validate_identifier(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) {
      switch (c) {
        case '-': case '/': case '_': case '+': case '.': case ':': case '@': case '%': ok = true; break;
        default: break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

SectionPair SectionPair::parse(std::string_view header) {
  header = trim_blanks(header);
  auto split = header.find_first_of(" \t");
  if (split == std::string_view::npos) return SectionPair{std::nullopt, std::string(header)};
  return SectionPair{std::string(base::utf8::trim_white_space(header.substr(0, split))),
                     std::string(base::utf8::trim_white_space(header.substr(split + 1)))};
}

std::optional<std::string> SectionPair::valid_for(EnvConfigFileKind kind) const {
  if (kind == EnvConfigFileKind::Config) {
    if (!prefix) {
      if (suffix == "default") return std::nullopt;
      return fmt::format(
          "profile [{}] ignored; sections in the NXR config file (other than [default]) must have a prefix i.e. "
          "[profile my-profile]",
          suffix);
    }
    if (validate_identifier(suffix)) return std::nullopt;
    return fmt::format("section [{} {}] ignored; `{}` is not a valid identifier", *prefix, suffix, suffix);
  }
  if (!prefix) {
    if (validate_identifier(suffix)) return std::nullopt;
    return fmt::format("profile [{}] ignored because `{}` is not a valid identifier", suffix, suffix);
  }
  if (*prefix == "profile") {
    return fmt::format("profile `{}` ignored because credential profiles must NOT begin with `profile`", suffix);
  }
  return fmt::format("section [{} {}] ignored; config must be in the NXR config file rather than the credentials file",
                     *prefix, suffix);
}

void merge_in(section::EnvConfigSections& sections, parse::RawSections raw, EnvConfigFileKind kind) {
  struct Accepted {
    SectionPair pair;
    parse::RawProperties* properties;
  };
  std::vector<Accepted> accepted;
  accepted.reserve(raw.size());
  bool has_prefixed_default = false;
  for (auto& [header, properties] : raw) {
    auto pair = SectionPair::parse(header);
    if (auto warning = pair.valid_for(kind)) {
      KIV_WARN("{}", *warning);
      continue;
    }
    has_prefixed_default = has_prefixed_default || pair.is_prefixed_default();
    accepted.push_back(Accepted{std::move(pair), &properties});
  }
  for (auto& [pair, properties] : accepted) {
    if (has_prefixed_default && pair.is_unprefixed_default()) {
      KIV_WARN("profile `[default]` ignored because `[profile default]` was found which takes priority");
      continue;
    }
    if (!pair.prefix || *pair.prefix == "profile") {
      auto& profiles = sections.profiles_mut();
      auto it = profiles.find(pair.suffix);
      if (it == profiles.end()) it = profiles.emplace(pair.suffix, section::Profile(pair.suffix, {})).first;
      merge_into_base(it->second, *properties);
    } else if (*pair.prefix == "sso-session") {
      auto& sessions = sections.sso_sessions_mut();
      auto it = sessions.find(pair.suffix);
      if (it == sessions.end()) it = sessions.emplace(pair.suffix, section::SsoSession(pair.suffix, {})).first;
      merge_into_base(it->second, *properties);
    } else {
      for (const auto& [group, value] : *properties) {
        if (!validate_identifier(group)) {
          KIV_WARN("`[{} {}].{}` ignored because `{}` was not a valid identifier", *pair.prefix, pair.suffix, group,
                   group);
          continue;
        }
        parse_sub_properties(sections, pair, group, value);
      }
    }
  }
}

}  // namespace nxr_runtime::env_config::normalize
