#pragma once
// Entity resolution of XML text and attribute values: the five predefined entities (lt, gt,
// amp, quot, apos) and character references (&#65; &#x41;). Nothing else is expanded.

#include <expected>
#include <string_view>

#include "base/cow_str.hpp"
#include "nxr_trelk_xml/decode.hpp"

namespace nxr_trelk_xml::unescape {

// The text unchanged (no copy) when it holds no "&".
std::expected<base::CowStr, decode::XmlDecodeError> unescape(std::string_view text);

}  // namespace nxr_trelk_xml::unescape
