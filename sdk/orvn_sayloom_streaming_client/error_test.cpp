// The first chat-streaming client's error shapes and operation errors: their texts, debug forms
// and sources.
#include <gtest/gtest.h>

#include "orvn_sayloom_streaming_client/operation/generate_assistant_response/error.hpp"
#include "orvn_sayloom_streaming_client/types/error.hpp"

namespace orvn_sayloom_streaming_client {
namespace {

using namespace types::error;
using operation::generate_assistant_response::GenerateAssistantResponseError;

template <class Shape>
Shape shape(std::string message) {
  return *std::move(Shape::builder().message(std::move(message))).build();
}

TEST(StreamingErrorShapes, TextsAndDebugForms) {
  EXPECT_EQ(shape<AccessDeniedError>("no").to_string(), "AccessDeniedError: no");
  EXPECT_EQ(shape<InternalServerError>("").to_string(), "InternalServerError: ");
  EXPECT_EQ(shape<ServiceQuotaExceededError>("q").to_string(), "ServiceQuotaExceededError: q");
  EXPECT_EQ(shape<ThrottlingError>("t").to_string(), "ThrottlingError: t");
  EXPECT_EQ(shape<ValidationError>("v").to_string(), "ValidationError: v");
  EXPECT_EQ(shape<ServiceUnavailableError>("u").to_string(), "ServiceUnavailableError [ServiceUnavailableException]: u");

  auto reasoned = *std::move(ThrottlingError::builder().message("m").reason("DAILY")).build();
  EXPECT_EQ(::base::debug_string(reasoned),
            "ThrottlingError { message: \"m\", reason: Some(\"DAILY\"), meta: ErrorMetadata { code: None, message: None, "
            "extras: None } }");
  EXPECT_EQ(::base::debug_string(shape<ServiceUnavailableError>("u")),
            "ServiceUnavailableError { message: \"u\", meta: ErrorMetadata { code: None, message: None, extras: None } }");
}

TEST(StreamingOperationErrors, ShowTheirShapeOrUnhandled) {
  auto quota = GenerateAssistantResponseError::from_shape(shape<ServiceQuotaExceededError>("full"));
  EXPECT_EQ(quota.to_string(), "ServiceQuotaExceededError: full");
  ASSERT_NE(quota.source(), nullptr);
  EXPECT_EQ(quota.source()->message(), "ServiceQuotaExceededError: full");
  EXPECT_TRUE(::base::debug_string(quota).starts_with("ServiceQuotaExceededError(ServiceQuotaExceededError { ")) << ::base::debug_string(quota);

  auto stream = ChatResponseStreamError::unhandled(::base::BoxError::msg("cut off"));
  EXPECT_EQ(stream.to_string(), "unhandled error");
  EXPECT_EQ(stream.source()->message(), "cut off");
  auto coded = ChatResponseStreamError::generic(nxr_trelk_types::error::metadata::ErrorMetadata::builder().code("X").build());
  EXPECT_EQ(coded.to_string(), "unhandled error (X)");
  EXPECT_EQ(ChatResponseStreamError::from_shape(shape<InternalServerError>("oops")).to_string(), "InternalServerError: oops");
}

}  // namespace
}  // namespace orvn_sayloom_streaming_client
