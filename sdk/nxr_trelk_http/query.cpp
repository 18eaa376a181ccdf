/*
 * Encodes query values and appends pairs to a path.
 */
#include "nxr_trelk_http/query.hpp"

#include "base/percent_encoding.hpp"

namespace nxr_trelk_http::query {

base::CowStr fmt_string(std::string_view text) {
  // The borrowed result points into `text`, so the caller's characters must outlive it.
  if (!base::needs_percent_encoding(text)) return base::CowStr::borrowed(text);
  return base::CowStr::owned(base::percent_encode(text));
}

void Writer::push_kv(std::string_view key, std::string_view value) {
  output_->push_back(separator_);
  // Only the first pair gets the '?'.
  separator_ = '&';
  output_->append(key);
  output_->push_back('=');
  output_->append(value);
}

}  // namespace nxr_trelk_http::query
