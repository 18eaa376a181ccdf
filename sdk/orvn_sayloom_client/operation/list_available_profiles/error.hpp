#pragma once
// STAND-IN for the operation error enumeration of ListAvailableProfiles (its modelled variants come with the
// client's error model): here only the unhandled variant, with its cause as source, which the
// response readers return when a body cannot be read.

#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace orvn_sayloom_client::operation::list_available_profiles {

class ListAvailableProfilesError {
 public:
  static ListAvailableProfilesError unhandled(::base::BoxError source) { return ListAvailableProfilesError(std::move(source)); }
  bool is_unhandled() const { return true; }
  std::string message() const { return "unhandled error"; }
  std::string to_string() const { return message(); }
  const ::base::DynError* source() const { return source_.get(); }
  // Unhandled(..)
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("Unhandled").field(source_).finish(); }

 private:
  explicit ListAvailableProfilesError(::base::BoxError source) : source_(std::move(source)) {}
  ::base::BoxError source_;
};

}  // namespace orvn_sayloom_client::operation::list_available_profiles
