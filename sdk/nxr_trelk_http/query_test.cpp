/*
 * Covers both ways of building a query: the writer that appends pairs to a plain string, and the
 * rewriter that edits the query of a parsed URI.
 */
#include "nxr_trelk_http/query.hpp"

#include <gtest/gtest.h>

#include "nxr_trelk_http/query_writer.hpp"

namespace nxr_trelk_http {
namespace {

TEST(QueryPairWriter, SeparatorsAndEncoding) {
  std::string uri = "/federation/credentials";
  query::Writer w(uri);
  w.push_kv("a", "1");
  // The temporary returned by fmt_string lives until the call ends, long enough for its view to be
  // copied into the path.
  w.push_kv("b", query::fmt_string("x y/z").view());
  EXPECT_EQ(uri, "/federation/credentials?a=1&b=x%20y%2Fz");
  EXPECT_TRUE(query::fmt_string("plain-text_1.0~").is_borrowed());
}

TEST(QueryRewriter, Cases) {
  struct Case {
    std::string_view uri;
    bool clear;
    std::string_view built;
    std::string_view query;
  };
  // An existing query is extended with "&", a bare "?" counts as no query, and a host without a
  // path gains "/". Clearing drops x=1 before the new pair goes in.
  const Case cases[] = {
      {"https://host/path", false, "https://host/path?k=v%20w", "k=v%20w"},
      {"https://host/path?x=1", false, "https://host/path?x=1&k=v%20w", "x=1&k=v%20w"},
      {"https://host/path?", false, "https://host/path?k=v%20w", "k=v%20w"},
      {"https://host/path?x=1", true, "https://host/path?k=v%20w", "k=v%20w"},
      {"https://host", false, "https://host/?k=v%20w", "k=v%20w"},
      {"/relative?a=b", false, "/relative?a=b&k=v%20w", "a=b&k=v%20w"},
  };
  for (const auto& c : cases) {
    auto w = query_writer::QueryWriter::new_from_string(c.uri);
    ASSERT_TRUE(w) << c.uri;
    if (c.clear) w->clear_params();
    w->insert("k", "v w");
    EXPECT_EQ(w->build_uri()->to_string(), c.built) << c.uri;
    EXPECT_EQ(w->build_query(), c.query) << c.uri;
  }
  auto none = query_writer::QueryWriter::new_from_string("https://host/p");
  EXPECT_EQ(none->build_query(), "");
  EXPECT_EQ(none->build_uri()->to_string(), "https://host/p");
  auto cleared = query_writer::QueryWriter::new_from_string("https://host/p?a=1");
  cleared->clear_params();
  EXPECT_EQ(cleared->build_query(), "");
  // insert_encoded keeps "%2F" as written, whereas insert turned "v w" into "v%20w".
  cleared->insert_encoded("X-Sig", "abc%2F");
  EXPECT_EQ(cleared->build_query(), "X-Sig=abc%2F");
  EXPECT_FALSE(query_writer::QueryWriter::new_from_string("https://ho st/"));
  auto broken = query_writer::QueryWriter::new_from_string("https://host/p");
  // The raw space is accepted at insertion; the failure appears only when the URI is built.
  broken->insert_encoded("a b", "c");
  EXPECT_FALSE(broken->build_uri());
}

}  // namespace
}  // namespace nxr_trelk_http
