#include "nxr_trelk_http/query_writer.hpp"

#include "base/percent_encoding.hpp"

namespace nxr_trelk_http::query_writer {

QueryWriter::QueryWriter(const HttpUri& uri) : source_uri_(uri) {
  if (uri.path_and_query()) {
    path_and_query_ = *uri.path_and_query();
    if (path_and_query_.empty() || (path_and_query_[0] != '/' && path_and_query_[0] != '*')) {
      path_and_query_.insert(0, "/");
    }
  }
  auto query = uri.query();
  if (!query) {
    separator_ = '?';
  } else if (!query->empty()) {
    separator_ = '&';
  }
}

std::expected<QueryWriter, UriError> QueryWriter::new_from_string(std::string_view uri) {
  auto parsed = HttpUri::parse(uri);
  if (!parsed) return std::unexpected(parsed.error());
  return QueryWriter(*parsed);
}

void QueryWriter::clear_params() {
  auto q = path_and_query_.find('?');
  if (q == std::string::npos) return;
  path_and_query_.resize(q);
  separator_ = '?';
}

void QueryWriter::insert(std::string_view key, std::string_view value) {
  insert_encoded(base::percent_encode(key), base::percent_encode(value));
}

void QueryWriter::insert_encoded(std::string_view encoded_key, std::string_view encoded_value) {
  if (separator_) path_and_query_ += *separator_;
  separator_ = '&';
  path_and_query_ += encoded_key;
  path_and_query_ += '=';
  path_and_query_ += encoded_value;
}

std::expected<HttpUri, UriError> QueryWriter::build_uri() const {
  const auto& s = source_uri_.scheme();
  const auto& a = source_uri_.authority();
  return HttpUri::from_parts(s ? std::optional<std::string_view>(*s) : std::nullopt,
                             a ? std::optional<std::string_view>(a->as_str()) : std::nullopt, path_and_query_);
}

std::string QueryWriter::build_query() const {
  auto q = path_and_query_.find('?');
  if (q == std::string::npos) return {};
  return path_and_query_.substr(q + 1);
}

}  // namespace nxr_trelk_http::query_writer
