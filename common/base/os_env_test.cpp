/*
 * Checks how a fake environment tells absent, empty and non-UTF-8 values apart, that copies share
 * its variables, and what both forms print for debugging.
 */
#include "base/os_env.hpp"

#include <gtest/gtest.h>

#include "base/debug.hpp"

namespace {

using base::os::Env;
using base::os::VarError;

TEST(Env, FakeAnswersNotPresentAndNotUnicodeWithTheRawBytes) {
  // The byte 0xff never occurs in UTF-8, so "BAD" exists but has no text form.
  auto env = Env::fake({{"NXR_PROFILE", "dev"}, {"BAD", "a\xff"}, {"EMPTY", ""}});
  EXPECT_EQ(env.get("NXR_PROFILE").value(), "dev");
  EXPECT_EQ(env.get("EMPTY").value(), "");
  EXPECT_EQ(env.get("MISSING").error(), VarError::not_present());
  EXPECT_EQ(env.get("BAD").error(), VarError::not_unicode("a\xff"));
  EXPECT_EQ(env.get("BAD").error().raw(), "a\xff");
  auto copy = env;  // copies share the map
  copy.set("LATER", "x");
  EXPECT_EQ(env.get("LATER").value(), "x");
}

TEST(Env, DebugForms) {
  EXPECT_EQ(base::debug_string(Env::real()), "Env(Real)");
  // The variables are kept in a sorted map, so the printed order is fixed.
  EXPECT_EQ(base::debug_string(Env::fake({{"A", "1"}, {"B", "2"}})), R"(Env(Fake({"A": "1", "B": "2"})))");
}

}  // namespace
