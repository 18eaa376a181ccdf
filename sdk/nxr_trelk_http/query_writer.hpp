#pragma once
// The URI query rewriter: takes a URI, optionally clears its query, appends encoded pairs and
// rebuilds the URI (or gives the query text). Request signing builds its canonical query and
// its presigned URIs with it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "nxr_trelk_runtime_api/http/http_uri.hpp"

namespace nxr_trelk_http::query_writer {

using nxr_trelk_runtime_api::http::HttpUri;
using nxr_trelk_runtime_api::http::UriError;

class QueryWriter {
 public:
  explicit QueryWriter(const HttpUri& uri);
  static std::expected<QueryWriter, UriError> new_from_string(std::string_view uri);

  // Drops the query (and its "?"); the next pair starts a new one.
  void clear_params();
  // Encodes both and appends them.
  void insert(std::string_view key, std::string_view value);
  // Appends text the caller has already made valid in a query.
  void insert_encoded(std::string_view encoded_key, std::string_view encoded_value);

  // The source URI with the new path and query; an invalid result (only possible through
  // insert_encoded) is the URI error.
  std::expected<HttpUri, UriError> build_uri() const;
  // The text after "?", or "" when there is none.
  std::string build_query() const;

 private:
  HttpUri source_uri_;
  std::string path_and_query_;
  std::optional<char> separator_;
};

}  // namespace nxr_trelk_http::query_writer
