#include "nxr_types/request_id.hpp"

#include <gtest/gtest.h>

namespace nxr_types::request_id {
namespace {

using nxr_trelk_runtime_api::http::Headers;

TEST(RequestId, PrefersTheNewHeaderAndIgnoresCase) {
  auto both = Headers::try_from({{"x-orv-request-id", "old"}, {"X-Orvn-RequestId", "new"}});
  EXPECT_EQ(request_id(*both), "new");
  auto only_old = Headers::try_from({{"X-ORV-REQUEST-ID", "old"}});
  EXPECT_EQ(request_id(*only_old), "old");
  EXPECT_EQ(request_id(Headers()), std::nullopt);

  nxr_trelk_runtime_api::http::Response resp(*nxr_trelk_runtime_api::http::StatusCode::try_from(200),
                                             std::move(*only_old), nxr_trelk_types::body::SdkBody());
  EXPECT_EQ(request_id(resp), "old");
  static_assert(RequestId<Headers>);
}

}  // namespace
}  // namespace nxr_types::request_id
