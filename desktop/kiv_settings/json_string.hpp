#pragma once
// One JSON string literal or floating-point number in the written form of json_text.hpp, for
// writers of other compact JSON forms. Strings: the quotation mark, the backslash and the
// characters below U+0020 escaped (\b \f \n \r \t, otherwise \u00xx in lower case), everything
// else as its UTF-8 bytes.

#include <string>
#include <string_view>

namespace kiv_settings::json_text {

// Appends `s` as a JSON string literal.
void write_string(std::string& out, std::string_view s);
// Appends `v` in the shortest digits that read back to it: plain notation for exponents from -4
// to 15, otherwise scientific with a signed exponent of at least two digits (1e+16, 1.5e-05);
// always with a decimal point or an exponent. "null" when it is not finite.
void write_double(std::string& out, double v);

}  // namespace kiv_settings::json_text
