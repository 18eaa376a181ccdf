/*
 * Separators are found in the raw text and only the pieces are decoded, so an escaped "&" or "="
 * (%26, %3D) stays data; the map form is built from the pair list, and encoding works byte by byte
 * on its own.
 */
#include "base/form_urlencoded.hpp"

#include "base/url.hpp"

namespace base::form_urlencoded {

namespace {
std::string decode(std::string_view text) {
  std::string plus_free(text);
  // Must come before percent decoding: "%2B+" becomes "%2B " and then "+ ", while the other order
  // would turn the escaped plus into a space too.
  for (char& c : plus_free) {
    if (c == '+') c = ' ';
  }
  return percent_decode(plus_free);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!input.empty()) {
    auto amp = input.find('&');
    std::string_view piece = input.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop.
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.emplace_back(decode(name), decode(value));
  }
  return out;
}

std::map<std::string, std::string> last_values(std::string_view input) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : parse(input)) out.insert_or_assign(std::move(name), std::move(value));
  return out;
}

std::string serialize(std::string_view input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(input.size());
  // Unsigned, so that bytes from 0x80 up give a kHex index of 8 to 15, not a negative one.
  for (unsigned char c : input) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace base::form_urlencoded
