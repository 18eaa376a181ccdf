#include "base/percent_encoding.hpp"

#include <algorithm>

namespace base {

bool needs_percent_encoding(std::string_view input) {
  return !std::all_of(input.begin(), input.end(), [](char c) { return is_unreserved(static_cast<unsigned char>(c)); });
}

namespace {

constexpr bool is_alphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Appends `input` with every byte that `keep` refuses written as "%XX".
template <bool (*keep)(unsigned char)>
void append_encoded(std::string& out, std::string_view input) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto run_start = input.begin();
  for (auto it = input.begin(); it != input.end(); ++it) {
    auto c = static_cast<unsigned char>(*it);
    if (keep(c)) continue;
    out.append(run_start, it);
    char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, 3);
    run_start = it + 1;
  }
  out.append(run_start, input.end());
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view input) { append_encoded<is_unreserved>(out, input); }

std::string percent_encode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  append_percent_encoded(out, input);
  return out;
}

void append_percent_encoded_alphanumeric(std::string& out, std::string_view input) {
  append_encoded<is_alphanumeric>(out, input);
}

std::string percent_encode_alphanumeric(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  append_percent_encoded_alphanumeric(out, input);
  return out;
}

}  // namespace base
