#include "nxr_config/sensitive_command.hpp"

#include <optional>

#include "base/utf8.hpp"

namespace nxr_config::sensitive_command {

namespace {

// The code point of the one-, two- or three-byte sequence at `i` and its length; none for
// anything else (longer sequences hold no white space, invalid bytes are not white space).
std::optional<std::pair<char32_t, std::size_t>> short_code_point(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return std::pair<char32_t, std::size_t>(c, 1);
  if ((c & 0xE0) == 0xC0 && i + 1 < text.size() && (b(1) & 0xC0) == 0x80) {
    return std::pair<char32_t, std::size_t>(((c & 0x1F) << 6) | (b(1) & 0x3F), 2);
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < text.size() && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    return std::pair<char32_t, std::size_t>(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3);
  }
  return std::nullopt;
}

}  // namespace

std::string CommandWithSensitiveArgs::to_string() const {
  const std::string_view text = command_;
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = short_code_point(text, i);
    if (!cp) {
      ++i;
      continue;
    }
    if (base::utf8::is_white_space(cp->first)) return std::string(text.substr(0, i)) + " ** arguments redacted **";
    i += cp->second;
  }
  return command_;
}

}  // namespace nxr_config::sensitive_command
