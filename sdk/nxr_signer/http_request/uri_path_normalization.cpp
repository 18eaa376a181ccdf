/*
 * Splits a path at its slashes, keeps the real segments on a stack that ".." pops, and joins what
 * is left. A path with no dot and no double slash skips that work and gains at most a leading
 * slash.
 */
#include "nxr_signer/http_request/uri_path_normalization.hpp"

#include <string>
#include <vector>

namespace nxr_signer::http_request::uri_path_normalization {

::base::CowStr normalize_uri_path(std::string_view path) {
  if (path.empty()) return ::base::CowStr::borrowed("/");
  std::string prefixed;
  std::string_view p = path;
  if (p.front() != '/') {
    prefixed.reserve(path.size() + 1);
    prefixed += '/';
    prefixed += path;
    // From here p views prefixed, and so will the segments in kept, so prefixed must stay
    // unchanged until out is built.
    p = prefixed;
  }
  if (p.find('.') == std::string_view::npos && p.find("//") == std::string_view::npos) {
    return prefixed.empty() ? ::base::CowStr::borrowed(path) : ::base::CowStr::owned(std::move(prefixed));
  }

  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (at <= p.size()) {
    std::size_t slash = p.find('/', at);
    if (slash == std::string_view::npos) slash = p.size();
    const std::string_view segment = p.substr(at, slash - at);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    at = slash + 1;
  }

  std::string out;
  out.reserve(p.size());
  for (const auto segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty()) out = "/";
  // Joining loses a final slash, so it is put back here: "/a/b/.." keeps only "a", which gives
  // "/a" and then "/a/". A bare "/" already has it.
  const bool directory = p.ends_with("/") || p.ends_with("/.") || p.ends_with("/..");
  if (directory && !out.ends_with('/')) out += '/';
  return ::base::CowStr::owned(std::move(out));
}

}  // namespace nxr_signer::http_request::uri_path_normalization
