#pragma once
// Path normalisation of the canonical URI: dot segments and empty segments removed, never
// climbing above "/".

#include <string_view>

#include "base/cow_str.hpp"

namespace nxr_signer::http_request::uri_path_normalization {

// "" -> "/"; "a/b" -> "/a/b"; "/a/./b/../c//d/" -> "/a/c/d/"; "/a/b/.." -> "/a/"; "/.." -> "/".
// A path with neither "." nor "//" (and a leading "/") comes back borrowed, uncopied. Only the
// whole segments "." and ".." are special.
::base::CowStr normalize_uri_path(std::string_view path);

}  // namespace nxr_signer::http_request::uri_path_normalization
