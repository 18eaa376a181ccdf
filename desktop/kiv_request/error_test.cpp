/*
 * Pins the wording, cause and debug form of Error, so a changed prefix or a lost cause shows up
 * here.
 */
#include "kiv_request/error.hpp"

#include <gtest/gtest.h>

namespace kiv_request::error {
namespace {

TEST(ErrorText, EveryVariantHasItsFixedText) {
  struct Case {
    Error error;
    std::string text;
  };
  // Most rows rely on the implicit constructors to turn a module's error into an Error. A new kind
  // needs a row of its own, since nothing here notices a missing one.
  const Case cases[] = {
      {HttpError(HttpError::Kind::Connect, "Couldn't connect to server"), "HTTP client error: Couldn't connect to server"},
      {Error::serialization("EOF while parsing a value"), "Serialization error: EOF while parsing a value"},
      {base::IoError::from_errno(ENOENT), "Io error: No such file or directory (os error 2)"},
      {kiv_util::directories::DirectoryError::no_home_directory(), "Dir error: home directory not found"},
      {kiv_settings::Error::db_open_error("database is locked"),
       "Settings error: Failed to open database: database is locked"},
      {Error::no_client(), "No client"},
      {Error::no_token(), "No token"},
      {base::Url::parse("https://exa mple.com/").error(), "Url parse error: invalid domain character"},
      {cardo::CardoError::no_cookie_found(),
       "Cardo error: no Cardo cookie found: run `cardoinit -s` to refresh the cookie"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    // Formatting must give the same text as message.
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(ErrorText, WrappedErrorsAreTheCause) {
  Error e(base::IoError::from_errno(EACCES));
  ASSERT_TRUE(e.source().has_value());
  EXPECT_EQ(e.source()->message(), "Permission denied (os error 13)");
  // The cause appears twice because message already includes the wrapped text and the chain then
  // adds the source after it.
  EXPECT_EQ(base::error_chain(base::Error::from(e)), "Io error: Permission denied (os error 13): Permission denied (os error 13)");
  EXPECT_FALSE(Error::no_client().source().has_value());
  // A kind without payload prints its bare name, with no parentheses.
  EXPECT_EQ(base::debug_string(Error::no_client()), "NoClient");
  EXPECT_EQ(base::debug_string(Error::serialization("x")), "Serialization(\"x\")");
}

}  // namespace
}  // namespace kiv_request::error
