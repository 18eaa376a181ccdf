// The second chat-streaming client's error shapes and operation errors: their texts, debug
// forms and sources.
#include <gtest/gtest.h>

#include "orvn_tavideveloper_streaming_client/operation/send_message/error.hpp"
#include "orvn_tavideveloper_streaming_client/types/error.hpp"

namespace orvn_tavideveloper_streaming_client {
namespace {

using namespace types::error;
using operation::send_message::SendMessageError;

// Sets the message alone; tests that need a reason or response code call the builder themselves.
template <class Shape>
Shape shape(std::string message) {
  // The move applies to the builder, so build() runs on an rvalue; the star then unwraps what
  // build() returned, without a check.
  return *std::move(Shape::builder().message(std::move(message))).build();
}

TEST(StreamingErrorShapes, TextsAndDebugForms) {
  EXPECT_EQ(shape<AccessDeniedError>("no").to_string(), "AccessDeniedError: no");
  EXPECT_EQ(shape<InternalServerError>("i").to_string(), "InternalServerError: i");
  EXPECT_EQ(shape<ServiceQuotaExceededError>("q").to_string(), "ServiceQuotaExceededError: q");
  EXPECT_EQ(shape<ThrottlingError>("t").to_string(), "ThrottlingError: t");
  EXPECT_EQ(shape<ValidationError>("v").to_string(), "ValidationError: v");
  // Shapes given a code in the shape table show it in brackets after the type name; the five above
  // have none.
  EXPECT_EQ(shape<ResourceNotFoundError>("r").to_string(), "ResourceNotFoundError [ResourceNotFoundException]: r");
  EXPECT_EQ(shape<DryRunOperationError>("d").to_string(), "DryRunOperationError [DryRunOperationException]: d");
  EXPECT_EQ(shape<ConflictError>("c").to_string(), "ConflictError [ConflictException]: c");

  // The first closing brace ends ErrorMetadata and the second ends the shape, so each expectation
  // below adds only the opening part.
  constexpr std::string_view kNoMeta = "meta: ErrorMetadata { code: None, message: None, extras: None } }";
  // The setter is reason() whatever the field is called: 412 prints under response_code, the name
  // from the shape table.
  auto dry = *std::move(DryRunOperationError::builder().message("d").reason(412)).build();
  EXPECT_EQ(::base::debug_string(dry), "DryRunOperationError { message: \"d\", response_code: Some(412), " + std::string(kNoMeta));
  auto conflict = *std::move(ConflictError::builder().message("c").reason("MISMATCH")).build();
  EXPECT_EQ(::base::debug_string(conflict), "ConflictError { message: \"c\", reason: Some(\"MISMATCH\"), " + std::string(kNoMeta));
  // A NoReason shape prints no reason field at all, not one holding None.
  EXPECT_EQ(::base::debug_string(shape<ResourceNotFoundError>("r")), "ResourceNotFoundError { message: \"r\", " + std::string(kNoMeta));
}

TEST(StreamingOperationErrors, ShowTheirShapeOrUnhandled) {
  auto conflict = SendMessageError::from_shape(shape<ConflictError>("again"));
  EXPECT_EQ(conflict.to_string(), "ConflictError [ConflictException]: again");
  // The source's message is the shape's full text, with name and code, not the bare "again".
  EXPECT_EQ(conflict.source()->message(), "ConflictError [ConflictException]: again");
  // Checks only the prefix: the shape's name wraps the shape's own debug form.
  EXPECT_TRUE(::base::debug_string(conflict).starts_with("ConflictError(ConflictError { ")) << ::base::debug_string(conflict);
  // Metadata alone, with no shape, gives the unhandled case.
  auto unhandled = SendMessageError::generic(nxr_trelk_types::error::metadata::ErrorMetadata::builder().code("").build());
  EXPECT_EQ(unhandled.to_string(), "unhandled error ()");
  // Here the source is the boxed cause, so its message comes back with nothing added.
  EXPECT_EQ(ChatResponseStreamError::unhandled(::base::BoxError::msg("lost")).source()->message(), "lost");
}

}  // namespace
}  // namespace orvn_tavideveloper_streaming_client
