#pragma once
// Percent-encoding with the unreserved set of RFC 3986: the ASCII letters, the digits and
// "-", ".", "_", "~" stay as they are; every other byte (multi-byte UTF-8 characters byte by
// byte) becomes "%" and two upper-case hexadecimal digits. Space is "%20", never "+".
//
//   base::percent_encode("a b/c")   // "a%20b%2Fc"
//
// The strict form keeps only the ASCII letters and digits:
//
//   base::percent_encode_alphanumeric("a-b.c")   // "a%2Db%2Ec"
//
// (URL parsing has its own, WHATWG, encode sets: base/url.hpp.)

#include <string>
#include <string_view>

namespace base {

constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// True when percent_encode would return `input` unchanged.
bool needs_percent_encoding(std::string_view input);

void append_percent_encoded(std::string& out, std::string_view input);
std::string percent_encode(std::string_view input);

// Every byte but an ASCII letter or digit becomes "%XX".
void append_percent_encoded_alphanumeric(std::string& out, std::string_view input);
std::string percent_encode_alphanumeric(std::string_view input);

}  // namespace base
