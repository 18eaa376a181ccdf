#pragma once
// SHA-256 of a byte string, as 64 lower-case hexadecimal digits.

#include <string>
#include <string_view>

namespace kiv_util {

std::string sha256_hex(std::string_view bytes);

}  // namespace kiv_util
