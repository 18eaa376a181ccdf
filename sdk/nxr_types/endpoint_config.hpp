#pragma once
// STAND-IN for the endpoint settings of the shared configuration (its configuration-bag items are
// not built yet): the FIPS and dual-stack flags and the custom endpoint URL, as much as the
// generated clients' endpoint rules read. The shared configuration's own items replace this file.

#include <string>
#include <utility>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_types::endpoint_config {

struct UseFips {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<UseFips>;
  bool value = false;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("UseFips").field(value).finish(); }
};

struct UseDualStack {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<UseDualStack>;
  bool value = false;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("UseDualStack").field(value).finish(); }
};

struct EndpointUrl {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<EndpointUrl>;
  std::string url;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("EndpointUrl").field(url).finish(); }
};

}  // namespace nxr_types::endpoint_config
