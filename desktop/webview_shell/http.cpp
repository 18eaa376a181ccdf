/*
 * Compares and edits header fields, reads a body in either of its two storage forms and turns a
 * status into text. Lookups and edits all match names through header_name_equals, so they agree on
 * which fields are the same. The views handed out by get, get_all and bytes own nothing: changing
 * or destroying the Headers or an owned Body can leave them dangling.
 */
#include "webview_shell/http.hpp"

#include <libsoup/soup.h>

#include <algorithm>

namespace webview_shell::http {

bool header_name_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds A-Z alone, whatever the locale: 'X' (88) becomes 88 - 65 + 97 = 120, 'x'.
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

void Headers::insert(std::string name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return header_name_equals(f.first, name); });
  if (it == fields_.end()) {
    append(std::move(name), std::move(value));
    return;
  }
  // The first match keeps its place in the order. `name` is moved from here on, so the removal
  // below compares with it->first, which lies before the range being shifted.
  it->first = std::move(name);
  it->second = std::move(value);
  auto keep_end = std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return header_name_equals(f.first, it->first); });
  fields_.erase(keep_end, fields_.end());
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return header_name_equals(f.first, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (header_name_equals(f.first, name)) return std::string_view(f.second);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (header_name_equals(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

std::span<const uint8_t> Body::bytes() const {
  if (const auto* s = std::get_if<std::span<const uint8_t>>(&data_)) return *s;
  return std::get<std::vector<uint8_t>>(data_);
}

std::vector<uint8_t> Body::take() {
  // Leaves the body without these bytes; a static body is copied instead and can be taken again.
  if (auto* v = std::get_if<std::vector<uint8_t>>(&data_)) return std::move(*v);
  auto s = std::get<std::span<const uint8_t>>(data_);
  return {s.begin(), s.end()};
}

std::string_view reason_phrase(uint16_t status) {
  const char* p = soup_status_get_phrase(status);
  std::string_view text = p ? p : "";
  // libsoup's text for a status it does not know; as empty, it makes status_display give the bare
  // number.
  return text == "Unknown Error" ? std::string_view() : text;
}

std::string status_display(uint16_t status) {
  std::string out = std::to_string(status);
  if (auto phrase = reason_phrase(status); !phrase.empty()) {
    out += ' ';
    out += phrase;
  }
  return out;
}

}  // namespace webview_shell::http
