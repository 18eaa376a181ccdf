#pragma once
// The runtime's SDK features: what a call used (a waiter, a paginator, a retry mode, request
// compression, a checksum algorithm), recorded in the configuration bag as an append list and
// reported in the user agent's business metrics.

#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::sdk_feature {

enum class TrelkSdkFeature {
  Waiter,
  Paginator,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  RetryModeStandard,
  RetryModeAdaptive,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
};

// The member name ("Paginator").
std::string_view to_string(TrelkSdkFeature feature);
inline void fmt_debug(::base::DebugFormatter& f, TrelkSdkFeature feature) { f.write(to_string(feature)); }

}  // namespace nxr_trelk_runtime::client::sdk_feature

template <>
struct nxr_trelk_types::config_bag::storable::StorerOf<nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature> {
  using type = StoreAppend<nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature>;
};
