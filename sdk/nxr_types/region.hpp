#pragma once
// STAND-IN for the configuration value types of the shared configuration, which are not built
// yet: only the configuration-bag items request signing and the endpoint rules read, the
// signing region, the signing name and the region. The shared configuration's own work replaces
// this file (with the other items) under the same names.

#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_types {

// The signing name of a service ("sayloom"). A bag item.
class SigningName {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SigningName>;
  explicit SigningName(std::string name) : name_(std::move(name)) {}
  std::string_view as_str() const { return name_; }
  bool operator==(const SigningName&) const = default;
  // SigningName("sayloom")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("SigningName").field(name_).finish(); }

 private:
  std::string name_;
};

}  // namespace nxr_types

namespace nxr_types::region {

// The region a request is signed for ("us-east-1"). A bag item.
class SigningRegion {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SigningRegion>;
  explicit SigningRegion(std::string region) : region_(std::move(region)) {}
  std::string_view as_str() const { return region_; }
  bool operator==(const SigningRegion&) const = default;
  // SigningRegion("us-east-1")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("SigningRegion").field(region_).finish(); }

 private:
  std::string region_;
};

// The region a client is configured for ("na-east-1"), by name. A bag item.
class Region {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Region>;
  explicit Region(std::string name) : name_(std::move(name)) {}
  const std::string& as_ref() const { return name_; }
  std::string to_string() const { return name_; }
  bool operator==(const Region&) const = default;
  // Region("na-east-1")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("Region").field(name_).finish(); }

 private:
  std::string name_;
};

}  // namespace nxr_types::region
