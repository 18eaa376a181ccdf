#pragma once
// Properties of the shared configuration files: one named value of a profile or session
// (`Property`), and the sub-properties of prefixed sections such as "[services local]", each
// addressed by a `PropertiesKey` ("[services local].svc.endpoint_url").
//
// Debug forms show names only: values may be secret keys.

#include <compare>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_runtime::env_config::property {

class Property {
 public:
  Property(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}

  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }

  // Property { name: "region", value: "** redacted **" }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const Property&) const = default;

 private:
  std::string name_;
  std::string value_;
};

class PropertiesKeyBuilder;

class PropertiesKey {
 public:
  PropertiesKey(std::string section_key, std::string section_name, std::string property_name,
                std::optional<std::string> sub_property_name)
      : section_key_(std::move(section_key)),
        section_name_(std::move(section_name)),
        property_name_(std::move(property_name)),
        sub_property_name_(std::move(sub_property_name)) {}

  static PropertiesKeyBuilder builder();

  const std::string& section_key() const { return section_key_; }
  const std::string& section_name() const { return section_name_; }
  const std::string& property_name() const { return property_name_; }
  const std::optional<std::string>& sub_property_name() const { return sub_property_name_; }

  // "[services local].svc.endpoint_url" ("[services local].svc" without a sub-property).
  std::string to_string() const;
  void fmt_debug(base::DebugFormatter& f) const;

  bool operator==(const PropertiesKey&) const = default;
  auto operator<=>(const PropertiesKey&) const = default;

 private:
  std::string section_key_;
  std::string section_name_;
  std::string property_name_;
  std::optional<std::string> sub_property_name_;
};

class PropertiesKeyBuilder {
 public:
  PropertiesKeyBuilder& section_key(std::string_view v) {
    section_key_ = std::string(v);
    return *this;
  }
  PropertiesKeyBuilder& section_name(std::string_view v) {
    section_name_ = std::string(v);
    return *this;
  }
  PropertiesKeyBuilder& property_name(std::string_view v) {
    property_name_ = std::string(v);
    return *this;
  }
  PropertiesKeyBuilder& sub_property_name(std::string_view v) {
    sub_property_name_ = std::string(v);
    return *this;
  }
  // The first missing part, in this order: "A section_key is required", "A section_name is
  // required", "A property_name is required". The sub-property name may be absent.
  std::expected<PropertiesKey, std::string> build() const;

 private:
  std::optional<std::string> section_key_;
  std::optional<std::string> section_name_;
  std::optional<std::string> property_name_;
  std::optional<std::string> sub_property_name_;
};

// The sub-properties of every prefixed section other than profiles and sessions.
class Properties {
 public:
  // Exact match of all four parts.
  std::optional<std::string_view> get(const PropertiesKey& key) const;
  // Adds or replaces; a replacement is traced as "overwriting {key}: was {old}, now {new}".
  void insert(PropertiesKey key, std::string value);

  const std::map<PropertiesKey, std::string>& entries() const { return inner_; }
  bool empty() const { return inner_.empty(); }
  std::size_t size() const { return inner_.size(); }

  // Properties({[services local].svc.endpoint_url: "** redacted **"})
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const Properties&) const = default;

 private:
  std::map<PropertiesKey, std::string> inner_;
};

// The text with the user-info of a URL in it ("https://user:pass@host/") replaced by
// "** redacted **"; any other text unchanged.
std::string redact_url_userinfo(std::string_view text);

}  // namespace nxr_runtime::env_config::property
