#include "nxr_runtime/env_config/parse.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "nxr_runtime/env_config/source.hpp"

namespace nxr_runtime::env_config::parse {

void Location::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Location").field("line_number", line_number).field("path", path).finish();
}

std::string EnvConfigParseError::message() const {
  return fmt::format("error parsing {} on line {}:\n  {}", location_.path, location_.line_number, message_);
}

void EnvConfigParseError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("EnvConfigParseError").field("location", location_).field("message", message_).finish();
}

std::string to_ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

// Whether the character starting at `s[i]` is white space, and its length in bytes. Bytes that
// are not valid UTF-8 count as one non-space character each.
std::pair<bool, std::size_t> white_space_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b == ' ' || (b >= '\t' && b <= '\r'), 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {false, 1};
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {false, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {base::utf8::is_white_space(cp), len};
}

// The line without its comment and without blanks at either end. With `needs_white_space`, "#"
// and ";" start a comment only after a white-space character ("a = b#c" keeps "b#c").
std::string_view prepare_line(std::string_view line, bool needs_white_space) {
  line = trim_blanks(line);
  bool prev_white = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if ((c == '#' || c == ';') && (!needs_white_space || prev_white)) return trim_blanks(line.substr(0, i));
    auto [white, len] = white_space_at(line, i);
    prev_white = white;
    i += len;
  }
  return line;
}

bool is_empty_line(std::string_view line) { return trim_blanks(line).empty(); }

bool is_comment_line(std::string_view line) { return !line.empty() && (line[0] == '#' || line[0] == ';'); }

enum class PropertyError { NoEquals, NoName };

std::string into_message(PropertyError e, std::string_view ctx) {
  if (e == PropertyError::NoEquals) return fmt::format("Expected an '=' sign defining a {}", ctx);
  std::string word(ctx);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word + " did not have a name";
}

struct PropertyLine {
  std::string name;
  std::string_view value;
};

std::expected<PropertyLine, PropertyError> parse_property_line(std::string_view line) {
  auto prepared = prepare_line(line, true);
  auto eq = prepared.find('=');
  if (eq == std::string_view::npos) return std::unexpected(PropertyError::NoEquals);
  auto name = trim_blanks(prepared.substr(0, eq));
  auto value = trim_blanks(prepared.substr(eq + 1));
  if (name.empty()) return std::unexpected(PropertyError::NoName);
  return PropertyLine{to_ascii_lowercase(name), value};
}

std::optional<PropertyError> validate_subproperty(std::string_view line) {
  auto r = parse_property_line(line);
  if (!r) return r.error();
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(std::string_view path) { location_.path = std::string(path); }

  std::expected<RawSections, EnvConfigParseError> parse_profile(std::string_view text) {
    std::size_t pos = 0;
    std::uint64_t number = 0;
    while (pos < text.size()) {
      auto nl = text.find('\n', pos);
      std::string_view line;
      if (nl == std::string_view::npos) {
        line = text.substr(pos);
        pos = text.size();
      } else {
        line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = nl + 1;
      }
      location_.line_number = ++number;
      if (is_empty_line(line) || is_comment_line(line)) continue;
      std::optional<EnvConfigParseError> err;
      if (line[0] == '[') {
        err = read_profile_line(line);
      } else if (!is_blank(line[0])) {
        err = read_property_line(line);
      } else {
        err = read_property_continuation(line);
      }
      if (err) return std::unexpected(std::move(*err));
    }
    return std::move(sections_);
  }

 private:
  EnvConfigParseError make_error(std::string message) const { return EnvConfigParseError(location_, std::move(message)); }

  std::optional<EnvConfigParseError> read_profile_line(std::string_view line) {
    auto prepared = prepare_line(line, false);
    if (prepared.size() < 2 || prepared.back() != ']') return make_error("Profile definition must end with ']'");
    auto header = prepared.substr(1, prepared.size() - 2);
    auto [it, inserted] = sections_.try_emplace(std::string(header));
    section_ = &it->second;
    property_ = nullptr;
    sub_property_mode_ = false;
    return std::nullopt;
  }

  std::optional<EnvConfigParseError> read_property_line(std::string_view line) {
    if (section_ == nullptr) return make_error("Expected a profile definition");
    auto parsed = parse_property_line(line);
    if (!parsed) return make_error(into_message(parsed.error(), "property"));
    auto& slot = (*section_)[std::move(parsed->name)];
    slot.assign(parsed->value);
    property_ = &slot;
    sub_property_mode_ = parsed->value.empty();
    return std::nullopt;
  }

  std::optional<EnvConfigParseError> read_property_continuation(std::string_view line) {
    if (section_ == nullptr) return make_error("Expected a profile definition");
    if (property_ == nullptr) return make_error("Expected a property definition, found continuation");
    if (sub_property_mode_) {
      if (auto e = validate_subproperty(line)) return make_error(into_message(*e, "sub-property"));
    }
    property_->push_back('\n');
    property_->append(trim_blanks(line));
    return std::nullopt;
  }

  RawSections sections_;
  Location location_;
  // The current section and property; null before the first header / the section's first
  // property. Elements of the maps keep their address when the maps grow.
  RawProperties* section_ = nullptr;
  std::string* property_ = nullptr;
  bool sub_property_mode_ = false;
};

}  // namespace

std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text, std::string_view path) {
  return Parser(path).parse_profile(text);
}

std::expected<RawSections, EnvConfigParseError> parse_profile_file(const source::File& file) {
  return parse_profile_text(file.contents, file.path.value_or(std::string()));
}

}  // namespace nxr_runtime::env_config::parse
