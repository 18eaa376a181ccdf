/*
 * Checks the log-in error from the outside: kind, display text, debug form, chain of causes and
 * verbose text. Two helpers build a realistic service failure, a third flattens a chain into a
 * string so that it can be compared in one step. The first test runs a table with at least one row
 * for each kind and then looks at the causes of chosen rows by index. The second covers the
 * verbose text, which adds causes and debug output for the OIDC operations but not for the other
 * kinds it tries.
 */
#include "kiv_auth/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/utf8.hpp"
#include "kiv_auth/mavrin_id.hpp"

namespace kiv_auth::error {
namespace {

using nxr_sdk_oidc::operation::create_token::CreateTokenError;
using nxr_sdk_oidc::types::error::InvalidGrantException;
namespace http = nxr_trelk_runtime_api::http;

CreateTokenError invalid_grant() {
  auto b = InvalidGrantException::builder();
  b.message("Invalid refresh token provided");
  return CreateTokenError::from_shape(std::move(b).build());
}

// Carries both an operation error and a raw response with status 400, because the verbose test
// looks for each of them in the output.
CreateTokenSdkError service_error() {
  return CreateTokenSdkError::service_error(invalid_grant(),
                                            http::Response(http::StatusCode::try_from(400).value(), http::SdkBody::empty()));
}

// Starts at the cause, so the text of e itself is not included. Each cause is put in brackets, and
// an empty result means there is none.
std::string chain(const Error& e) {
  std::string out;
  for (const base::DynError* c = e.source(); c; c = c->source()) out += "[" + c->message() + "]";
  return out;
}

// Every variant's text, and for the wrapping ones a cause that is the wrapped error's own cause.
TEST(LoginError, EveryVariantHasItsText) {
  // A number where a string is expected makes the parse fail. The digit 1 is the 18th character of
  // the input, which is the column in the expected text.
  auto bad_json = mavrin_id::MavrinIdToken::from_json("{\"access_token\": 1}");
  ASSERT_FALSE(bad_json);
  // 0xff can't occur in UTF-8, so the failure is one bad byte at index 2, after the valid "ab".
  auto bad_bytes = base::utf8::validate("ab\xff");
  // e2 82 begins a three-byte sequence that the input cuts off. The failure is then an incomplete
  // sequence without a length, shown as error_len: None.
  auto cut_bytes = base::utf8::validate("ab\xe2\x82");
  ASSERT_FALSE(bad_bytes);
  ASSERT_FALSE(cut_bytes);

  // debug_prefix holds only the start of the debug form, so details deeper in a payload can change
  // without touching the table.
  struct Row {
    Error e;
    Error::Kind kind;
    std::string text;
    std::string debug_prefix;
  };
  // Order matters: the chain checks after the loop pick rows 0, 1, 2, 12 and 14 by index, so a row
  // inserted among them means renumbering. The time range has two rows, one without and one with
  // an explanation.
  Row rows[] = {
      {Error(nxr_sdk_oidc::error_meta::Error(invalid_grant())), Error::Kind::Oidc,
       "InvalidGrantException: Invalid refresh token provided", "Oidc(InvalidGrantException(InvalidGrantException {"},
      {Error(RegisterClientSdkError::construction_failure(base::BoxError::msg("no endpoint"))),
       Error::Kind::SdkRegisterClient, "failed to construct request", "SdkRegisterClient(ConstructionFailure("},
      {Error(service_error()), Error::Kind::SdkCreateToken, "service error", "SdkCreateToken(ServiceError("},
      {Error(StartDeviceAuthorizationSdkError::timeout_error(base::BoxError::msg("10s"))),
       Error::Kind::SdkStartDeviceAuthorization, "request has timed out", "SdkStartDeviceAuthorization(TimeoutError("},
      {Error(base::IoError::from_errno(ENOENT)), Error::Kind::Io, "No such file or directory (os error 2)", "Io(Os {"},
      {Error(ComponentRange{"year", -9999, 9999, 10000, std::nullopt}), Error::Kind::TimeComponentRange,
       "year must be in the range -9999..=9999", "TimeComponentRange(ComponentRange {"},
      {Error(ComponentRange{"day", 1, 28, 29, "given values for month and year"}), Error::Kind::TimeComponentRange,
       "day must be in the range 1..=28 given values for month and year", "TimeComponentRange("},
      {Error(kiv_util::directories::DirectoryError::no_home_directory()), Error::Kind::Directories,
       kiv_util::directories::DirectoryError::no_home_directory().message(), "Directories("},
      {Error(std::move(bad_json.error())), Error::Kind::Json, "invalid type: number `1`, expected a string at line 1 column 18",
       "Json("},
      {Error::security("bad peer"), Error::Kind::Security, "Security error: bad peer", "Security(\"bad peer\")"},
      {Error(FromUtf8Error{{'a', 'b', 0xff}, bad_bytes.error()}), Error::Kind::StringFromUtf8,
       "invalid utf-8 sequence of 1 bytes from index 2", "StringFromUtf8(FromUtf8Error { bytes: [97, 98, 255]"},
      {Error(Utf8Error{cut_bytes.error()}), Error::Kind::StrFromUtf8, "incomplete utf-8 byte sequence from index 2",
       "StrFromUtf8(Utf8Error { valid_up_to: 2, error_len: None })"},
      {Error(DbOpenError("unable to open database file")), Error::Kind::DbOpenError,
       "Failed to open database: unable to open database file", "DbOpenError(DbOpenError(\"unable to open database file\"))"},
      {Error(kiv_settings::Error(kiv_settings::sqlite::SqliteError::failure(5, 5, "database is locked"))),
       Error::Kind::Setting, "database is locked", "Setting("},
      {Error::no_token(), Error::Kind::NoToken, "No token", "NoToken"},
      {Error::oauth_state_mismatch("", "abc"), Error::Kind::OAuthStateMismatch, "OAuth state mismatch. Actual:  | Expected: abc",
       "OAuthStateMismatch { actual: \"\", expected: \"abc\" }"},
      {Error::oauth_invalid_query_params(), Error::Kind::OAuthInvalidQueryParams, "OAuth invalid query parameters",
       "OAuthInvalidQueryParams"},
      {Error::oauth_timeout(), Error::Kind::OAuthTimeout, "Timeout waiting for authentication to complete", "OAuthTimeout"},
      {Error::oauth_missing_code(), Error::Kind::OAuthMissingCode, "No code received on redirect", "OAuthMissingCode"},
      {Error::oauth_custom_error("denied"), Error::Kind::OAuthCustomError, "OAuth error: denied",
       "OAuthCustomError(\"denied\")"},
  };
  // By reference, since Error declares only move operations and a row can't be copied.
  for (const auto& row : rows) {
    // Names the failing row by its expected text, as all rows share the same assertions.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.e.kind(), row.kind);
    EXPECT_EQ(row.e.message(), row.text);
    // Goes through the fmt formatter rather than message(), so both ways to the display text are
    // held to the same result.
    EXPECT_EQ(fmt::format("{}", row.e), row.text);
    auto debug = base::debug_string(row.e);
    EXPECT_EQ(debug.substr(0, row.debug_prefix.size()), row.debug_prefix) << debug;
  }
  // The wrapping variants add no layer: the cause is the wrapped error's cause.
  EXPECT_EQ(chain(rows[1].e), "[no endpoint]");
  // (The operation error's own cause is its shape, so the shape's text comes twice.)
  EXPECT_EQ(chain(rows[2].e),
            "[InvalidGrantException: Invalid refresh token provided][InvalidGrantException: Invalid refresh token provided]");
  // Row 12 is DbOpenError and row 14 is NoToken; neither has a boxed error, so neither has a
  // cause.
  EXPECT_EQ(chain(rows[12].e), "");
  EXPECT_EQ(chain(rows[14].e), "");
  EXPECT_EQ(chain(rows[0].e), "");  // the shape has no cause of its own
  // A failed open that reaches the log-in as a settings error still is DbOpenError.
  Error kept(kiv_settings::Error::db_open_error("file is not a database"));
  EXPECT_EQ(kept.kind(), Error::Kind::DbOpenError);
  // The prefix appears once, which shows that it was removed on conversion and added again by
  // message().
  EXPECT_EQ(kept.message(), "Failed to open database: file is not a database");
}

TEST(LoginError, VerboseTextShowsTheChainAndTheDebugFormOfServiceFailures) {
  Error e(service_error());
  EXPECT_EQ(e.message(), "service error");
  auto verbose = e.to_verbose_string();
  // The service error's own text comes first, then its two causes, which read alike, then the
  // opening of the debug form in parentheses.
  const std::string head =
      "service error: InvalidGrantException: Invalid refresh token provided: InvalidGrantException: Invalid refresh "
      "token provided (ServiceError(ServiceError { source: ";
  EXPECT_EQ(verbose.substr(0, head.size()), head) << verbose;
  // The debug part must also show the HTTP response; its position is left open because the
  // operation error is printed before it.
  EXPECT_NE(verbose.find("raw: Response { status: StatusCode(400)"), std::string::npos) << verbose;
  EXPECT_EQ(verbose.back(), ')');

  Error c(RegisterClientSdkError::construction_failure(base::BoxError::msg("no endpoint")));
  // 55 characters reach just into the debug form: 27 for the text, 2 for ": ", 11 for the cause, 2
  // for " (" and 13 for "ConstructionF".
  EXPECT_EQ(c.to_verbose_string().substr(0, 55), "failed to construct request: no endpoint (ConstructionF");
  // Kinds outside the four OIDC ones give the plain message, with no causes and no debug form in
  // parentheses.
  EXPECT_EQ(Error::no_token().to_verbose_string(), "No token");
  EXPECT_EQ(Error::oauth_state_mismatch("a", "b").to_verbose_string(), "OAuth state mismatch. Actual: a | Expected: b");
}

}  // namespace
}  // namespace kiv_auth::error
