#pragma once
// The region of a client ("na-east-1"), and the two names request signing reads from the
// configuration bag: the signing region and the signing name. Region names are not validated
// here; the endpoint rules refuse one that is not a host label.
//
//   Region r = Region::from_static("na-east-1");
//   Region o(std::string(name));
//   r.to_string();                                 // "na-east-1"
//   base::debug_string(r);                         // Region("na-east-1")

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
  static SigningName from_static(std::string_view name) { return SigningName(std::string(name)); }
  std::string_view as_str() const { return name_; }
  bool operator==(const SigningName&) const = default;
  // SigningName("sayloom")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("SigningName").field(name_).finish(); }

 private:
  std::string name_;
};

}  // namespace nxr_types

namespace nxr_types::region {

// The region a client is configured for, by name. A bag item, and (in nxr_config) a region
// provider answering itself.
class Region {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Region>;
  explicit Region(std::string name) : name_(std::move(name)) {}
  // A constant name.
  static Region from_static(std::string_view name) { return Region(std::string(name)); }

  const std::string& as_ref() const { return name_; }
  std::string to_string() const { return name_; }
  bool operator==(const Region&) const = default;
  // Region("na-east-1")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("Region").field(name_).finish(); }

 private:
  std::string name_;
};

// The region a request is signed for. A bag item.
class SigningRegion {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<SigningRegion>;
  explicit SigningRegion(std::string region) : region_(std::move(region)) {}
  static SigningRegion from_static(std::string_view region) { return SigningRegion(std::string(region)); }
  // The signing region of a client's region: the same name.
  explicit SigningRegion(const Region& region) : region_(region.to_string()) {}

  std::string_view as_str() const { return region_; }
  bool operator==(const SigningRegion&) const = default;
  // SigningRegion("na-east-1")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("SigningRegion").field(region_).finish(); }

 private:
  std::string region_;
};

}  // namespace nxr_types::region
