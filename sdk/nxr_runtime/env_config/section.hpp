#pragma once
// The profile set built from the shared config and credentials files: named profiles, named
// "sso-session" sections and the sub-properties of other prefixed sections ("[services x]"),
// with the name of the selected profile.
//
//   auto sections = EnvConfigSections::parse(source);   // after source::load
//   sections->get("region");                              // in the selected profile
//
// Profile and session names are case-sensitive; property names are lower-cased (ASCII), so
// lookups ignore ASCII case. Debug forms show names only: values may be secret keys.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_runtime/env_config/parse.hpp"
#include "nxr_runtime/env_config/property.hpp"

namespace nxr_runtime::env_config::source {
struct Source;
}

namespace nxr_runtime::env_config::section {

using property::Properties;
using property::Property;

// Lower-cased property name -> property.
using PropertyMap = std::map<std::string, Property, std::less<>>;

// What profiles and sessions share.
class Section {
 public:
  virtual ~Section() = default;
  virtual const std::string& name() const = 0;
  virtual const PropertyMap& properties() const = 0;
  // The value of a property, the name compared without regard to ASCII case.
  virtual std::optional<std::string_view> get(std::string_view name) const = 0;
  virtual bool is_empty() const = 0;
  // Stores under the name lower-cased (ASCII), replacing what was there.
  virtual void insert(std::string_view name, Property value) = 0;
};

struct SectionInner {
  std::string name;
  PropertyMap properties;

  std::optional<std::string_view> get(std::string_view name) const;
  void insert(std::string_view name, Property value);
  bool operator==(const SectionInner&) const = default;
};

// Shared by Profile and SsoSession: the section's operations over one SectionInner.
template <class Self>
class SectionBase : public Section {
 public:
  SectionBase(std::string name, PropertyMap properties) : inner_{std::move(name), std::move(properties)} {}

  const std::string& name() const override { return inner_.name; }
  const PropertyMap& properties() const override { return inner_.properties; }
  std::optional<std::string_view> get(std::string_view name) const override { return inner_.get(name); }
  bool is_empty() const override { return inner_.properties.empty(); }
  void insert(std::string_view name, Property value) override { inner_.insert(name, std::move(value)); }

  // "Profile { name: "dev", properties: {"region": Property { name: "region", value: "** redacted **" }} }"
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct(Self::kDebugName).field("name", inner_.name).field("properties", inner_.properties).finish();
  }
  bool operator==(const SectionBase& o) const { return inner_ == o.inner_; }

 private:
  SectionInner inner_;
};

class Profile : public SectionBase<Profile> {
 public:
  static constexpr std::string_view kDebugName = "Profile";
  using SectionBase::SectionBase;
};

class SsoSession : public SectionBase<SsoSession> {
 public:
  static constexpr std::string_view kDebugName = "SsoSession";
  using SectionBase::SectionBase;
};

class EnvConfigSections {
 public:
  // No profiles, no sessions, profile "default".
  EnvConfigSections() = default;

  // Parses each file of the source in order and merges it in; the first parse error ends it.
  static std::expected<EnvConfigSections, parse::EnvConfigParseError> parse(const source::Source& source);

  const std::string& selected_profile() const { return selected_profile_; }
  void set_selected_profile(std::string name) { selected_profile_ = std::move(name); }
  // The profile with exactly that name.
  const Profile* get_profile(std::string_view name) const;
  const SsoSession* sso_session(std::string_view name) const;
  const Properties& other_sections() const { return other_sections_; }
  const std::map<std::string, Profile, std::less<>>& profiles() const { return profiles_; }
  const std::map<std::string, SsoSession, std::less<>>& sso_sessions() const { return sso_sessions_; }
  // A property of the selected profile; nothing when that profile or property does not exist.
  std::optional<std::string_view> get(std::string_view property_name) const;

  void fmt_debug(base::DebugFormatter& f) const;

  // Building (normalize).
  std::map<std::string, Profile, std::less<>>& profiles_mut() { return profiles_; }
  std::map<std::string, SsoSession, std::less<>>& sso_sessions_mut() { return sso_sessions_; }
  Properties& other_sections_mut() { return other_sections_; }

 private:
  std::map<std::string, Profile, std::less<>> profiles_;
  std::string selected_profile_ = "default";
  std::map<std::string, SsoSession, std::less<>> sso_sessions_;
  Properties other_sections_;
};

}  // namespace nxr_runtime::env_config::section
