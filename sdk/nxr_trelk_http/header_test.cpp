/*
 * Passes one builder through a chain of calls to show that a present header is kept, an absent one
 * is added and an error sticks.
 */
#include "nxr_trelk_http/header.hpp"

#include <gtest/gtest.h>

namespace nxr_trelk_http::header {
namespace {

using nxr_trelk_runtime_api::http::HttpError;
using nxr_trelk_runtime_api::http::Request;

TEST(SetRequestHeaderIfAbsent, AddsOnlyAbsentNamesAndKeepsTheErrorState) {
  RequestBuilder b = Request();
  ASSERT_TRUE(b->headers_mut().insert("Content-Type", std::string("text/plain")));
  // The name matches despite its different case, so the JSON value is dropped.
  b = set_request_header_if_absent(std::move(b), "content-type", "application/json");
  b = set_request_header_if_absent(std::move(b), "x-orv-target", "1");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->headers().get_all("content-type"), (std::vector<std::string_view>{"text/plain"}));
  EXPECT_EQ(b->headers().get("x-orv-target"), "1");

  // The line break makes the value invalid, which turns the builder into an error.
  b = set_request_header_if_absent(std::move(b), "x-bad", "a\nb");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), HttpError::Kind::InvalidHeaderValue);
  // A valid header does not revive the builder; the first error is still the one reported.
  b = set_request_header_if_absent(std::move(b), "x-next", "1");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), HttpError::Kind::InvalidHeaderValue);
}

}  // namespace
}  // namespace nxr_trelk_http::header
