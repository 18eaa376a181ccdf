/*
 * Tests the request id lookup on headers, on a response and on a call's failure, and its copying
 * into error metadata. Each overload ends in the header lookup, so the same "old" and "new" values
 * show which header was chosen.
 */
#include "nxr_types/request_id.hpp"

#include <gtest/gtest.h>

namespace nxr_types::request_id {
namespace {

using nxr_trelk_runtime_api::http::Headers;

TEST(RequestId, PrefersTheNewHeaderAndIgnoresCase) {
  // The old header is listed first, so the result "new" shows that the choice does not depend on
  // insertion order. The mixed case checks that names match regardless of case.
  auto both = Headers::try_from({{"x-orv-request-id", "old"}, {"X-Orvn-RequestId", "new"}});
  EXPECT_EQ(request_id(*both), "new");
  auto only_old = Headers::try_from({{"X-ORV-REQUEST-ID", "old"}});
  EXPECT_EQ(request_id(*only_old), "old");
  EXPECT_EQ(request_id(Headers()), std::nullopt);

  // Moves the headers out of only_old, so this has to follow the checks that read them.
  nxr_trelk_runtime_api::http::Response resp(*nxr_trelk_runtime_api::http::StatusCode::try_from(200),
                                             std::move(*only_old), nxr_trelk_types::body::SdkBody());
  EXPECT_EQ(request_id(resp), "old");
  static_assert(RequestId<Headers>);
}

TEST(RequestId, ApplyRequestIdAddsTheExtraOnlyWhenThereIsOne) {
  auto none = apply_request_id(nxr_trelk_types::error::metadata::ErrorMetadata::builder().code("C"), Headers()).build();
  // With no id the extras are absent altogether, not an empty map.
  EXPECT_EQ(none.extras(), std::nullopt);
  auto both = Headers::try_from({{"x-orv-request-id", "old"}, {"x-orvn-requestid", "new"}});
  auto meta = apply_request_id(nxr_trelk_types::error::metadata::ErrorMetadata::builder(), *both).build();
  EXPECT_EQ(meta.extra("nxr_request_id"), "new");
  // No code or message was set on this builder, so the extra is the sole field printed.
  EXPECT_EQ(meta.to_string(), "Error { nxr_request_id: \"new\" }");
}

// The smallest error type this test needs to fill the E parameter of SdkError.
struct OpError {
  std::string message() const { return "op"; }
  void fmt_debug(base::DebugFormatter& f) const { f.write("OpError"); }
};

TEST(RequestId, OfACallFailureComesFromItsRawResponse) {
  using Sdk = nxr_trelk_runtime_api::client::result::SdkError<OpError, nxr_trelk_runtime_api::http::Response>;
  auto both = Headers::try_from({{"x-orv-request-id", "old"}, {"x-orvn-requestid", "new"}});
  Sdk service = Sdk::service_error(OpError{}, nxr_trelk_runtime_api::http::Response(
                                                  *nxr_trelk_runtime_api::http::StatusCode::try_from(400), std::move(*both),
                                                  nxr_trelk_types::body::SdkBody()));
  EXPECT_EQ(request_id(service), "new");
  // A dispatch failure happens without a response, so raw_response() gives null and the overload
  // answers nullopt.
  Sdk dispatch = Sdk::dispatch_failure(nxr_trelk_runtime_api::client::result::ConnectorError::io(base::BoxError::msg("reset")));
  EXPECT_EQ(request_id(dispatch), std::nullopt);
  // Checked at compile time: the failure overload must satisfy the concept just as Headers does.
  static_assert(RequestId<Sdk>);
}

}  // namespace
}  // namespace nxr_types::request_id
