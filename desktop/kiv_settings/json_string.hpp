#pragma once
// One JSON string literal in the written form of json_text.hpp: the quotation mark, the
// backslash and the characters below U+0020 escaped (\b \f \n \r \t, otherwise \u00xx in lower
// case), everything else as its UTF-8 bytes. For writers of other compact JSON forms.

#include <string>
#include <string_view>

namespace kiv_settings::json_text {

// Appends `s` as a JSON string literal.
void write_string(std::string& out, std::string_view s);

}  // namespace kiv_settings::json_text
