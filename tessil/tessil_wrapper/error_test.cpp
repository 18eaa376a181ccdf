// The error values and the byte-builder conversion.
#include "tessil_wrapper/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/debug.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil_wrapper/cbb.hpp"

namespace tessil_wrapper {
namespace {

TEST(WrapperError, Texts) {
  EXPECT_EQ(base::debug_string(error::Unspecified{}), "Unspecified");
  EXPECT_EQ(error::Unspecified{}.to_string(), "Unspecified");
  // Pairs a factory's value with the text it must give, so a changed reason fails here.
  struct Case {
    error::KeyRejected value;
    const char* text;
  };
  for (const Case& c : {Case{error::KeyRejected::invalid_encoding(), "InvalidEncoding"},
                        Case{error::KeyRejected::unexpected_error(), "UnexpectedError"},
                        Case{error::KeyRejected::inconsistent_components(), "InconsistentComponents"},
                        Case{error::KeyRejected::wrong_algorithm(), "WrongAlgorithm"},
                        Case{error::KeyRejected::too_small(), "TooSmall"},
                        Case{error::KeyRejected::too_large(), "TooLarge"},
                        Case{error::KeyRejected::unspecified(), "Unspecified"}}) {
    EXPECT_EQ(c.value.to_string(), c.text);
    // The debug form quotes the reason inside the type's name: `TooSmall` must give
    // `KeyRejected("TooSmall")`, while `to_string` gives the bare word.
    EXPECT_EQ(base::debug_string(c.value), std::string("KeyRejected(\"") + c.text + "\")");
  }
  // `what()` carries the first argument alone; the cause is kept apart and must not be joined to
  // it.
  const InternalFault fault("Unable to clone DigestContext", "EVP_MD_CTX_copy failed");
  EXPECT_STREQ(fault.what(), "Unable to clone DigestContext");
  EXPECT_EQ(fault.cause(), "EVP_MD_CTX_copy failed");
}

using WrapperCbb = tessil_test::CleanErrorQueue;

TEST_F(WrapperCbb, IntoVec) {
  // A builder with nothing written converts to an empty vector, which is a success and not a
  // failure.
  TsCBB empty;
  const auto none = std::move(empty).into_vec();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  TsCBB written(2);
  for (uint8_t b : {1, 2, 3, 4, 5}) {
    ASSERT_EQ(tessil::CBB_add_u8(written.get(), b), 1);
  }
  // A failed conversion would become an empty vector here, which differs from the five bytes and
  // so fails the comparison.
  EXPECT_EQ(std::move(written).into_vec().value_or(std::vector<uint8_t>{}),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A builder in the error state: the conversion fails and nothing is left allocated (the
  // sanitizer builds check the leak).
  TsCBB failed;
  ASSERT_EQ(tessil::CBB_add_u8(failed.get(), 9), 1);
  uint8_t* space = nullptr;
  // One byte is already in, and 1 + SIZE_MAX wraps to 0 in `size_t`, so the add has to fail.
  EXPECT_EQ(tessil::CBB_add_space(failed.get(), &space, SIZE_MAX), 0);
  EXPECT_FALSE(std::move(failed).into_vec().has_value());
}

}  // namespace
}  // namespace tessil_wrapper
