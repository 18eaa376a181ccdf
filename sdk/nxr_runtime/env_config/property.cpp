#include "nxr_runtime/env_config/property.hpp"

#include "base/log.hpp"

namespace nxr_runtime::env_config::property {

namespace {
constexpr std::string_view log_target = "nxr_runtime::env_config::property";
}

void Property::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Property").field("name", name_).field("value", base::DebugRedacted{}).finish();
}

PropertiesKeyBuilder PropertiesKey::builder() { return PropertiesKeyBuilder(); }

std::string PropertiesKey::to_string() const {
  std::string out = "[" + section_key_ + " " + section_name_ + "]." + property_name_;
  if (sub_property_name_) out += "." + *sub_property_name_;
  return out;
}

void PropertiesKey::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("PropertiesKey")
      .field("section_key", section_key_)
      .field("section_name", section_name_)
      .field("property_name", property_name_)
      .field("sub_property_name", sub_property_name_)
      .finish();
}

std::expected<PropertiesKey, std::string> PropertiesKeyBuilder::build() const {
  if (!section_key_) return std::unexpected(std::string("A section_key is required"));
  if (!section_name_) return std::unexpected(std::string("A section_name is required"));
  if (!property_name_) return std::unexpected(std::string("A property_name is required"));
  return PropertiesKey(*section_key_, *section_name_, *property_name_, sub_property_name_);
}

std::optional<std::string_view> Properties::get(const PropertiesKey& key) const {
  auto it = inner_.find(key);
  if (it == inner_.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Properties::insert(PropertiesKey key, std::string value) {
  auto it = inner_.find(key);
  if (it == inner_.end()) {
    inner_.emplace(std::move(key), std::move(value));
    return;
  }
  KIV_TRACE("overwriting {}: was {}, now {}", key.to_string(), redact_url_userinfo(it->second),
            redact_url_userinfo(value));
  it->second = std::move(value);
}

namespace {
struct RedactedEntries {
  const std::map<PropertiesKey, std::string>& entries;
  void fmt_debug(base::DebugFormatter& f) const {
    auto m = f.debug_map();
    for (const auto& [k, v] : entries) m.entry(base::DebugRaw{k.to_string()}, base::DebugRedacted{});
    m.finish();
  }
};
}  // namespace

void Properties::fmt_debug(base::DebugFormatter& f) const {
  f.debug_tuple("Properties").field(RedactedEntries{inner_}).finish();
}

std::string redact_url_userinfo(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  auto authority_start = scheme_end + 3;
  auto authority_end = text.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  auto at = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
  if (at == std::string_view::npos || at < authority_start) return std::string(text);
  return std::string(text.substr(0, authority_start)) + "** redacted **" + std::string(text.substr(at));
}

}  // namespace nxr_runtime::env_config::property
