/*
 * Parses semantic version text into its numbers, pre-release and build parts, orders versions and
 * prints them back. Parsing is one left-to-right pass by a small parser with a shared cursor, in
 * which the first error ends the run and is returned as a message. Comparison splits the stored
 * pre-release and build strings at their dots each time and compares them piece by piece.
 * Precedence ignores build metadata, while the full ordering uses it to break ties.
 */
#include "base/semver.hpp"

#include <fmt/format.h>

#include <vector>

namespace base::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// False for an empty string, so an empty identifier counts as alphanumeric rather than as a
// number.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return !s.empty();
}

// Quotes a character for an error message. Control and non-ASCII bytes are shown in hex, so a
// multi-byte UTF-8 character is reported by its first offending byte alone, for example '\xc3'.
std::string describe(char c) {
  if (c == '\'') return "'\\''";
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
  }
  return fmt::format("'{}'", c);
}

// Holds a view of the caller's text and the position of the next unread character. The text must
// outlive the parser, but not the result, since the identifier parts are copied into strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The order of the steps is the grammar: three dotted numbers, then an optional '-' part, then
  // an optional '+' part. A '-' after the '+' is therefore just a character of the build metadata,
  // as in 1.0.0+a-b.
  std::expected<Version, Error> run() {
    if (text_.empty()) return fail("empty string, expected a semver version");
    Version v;
    auto major = number("major");
    if (!major) return std::unexpected(major.error());
    v.major = *major;
    if (auto dot = expect_dot("minor"); !dot) return std::unexpected(dot.error());
    auto minor = number("minor");
    if (!minor) return std::unexpected(minor.error());
    v.minor = *minor;
    if (auto dot = expect_dot("patch"); !dot) return std::unexpected(dot.error());
    auto patch = number("patch");
    if (!patch) return std::unexpected(patch.error());
    v.patch = *patch;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto pre = identifiers("pre-release", true);
      if (!pre) return std::unexpected(pre.error());
      v.pre = std::move(*pre);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build) return std::unexpected(build.error());
      v.build = std::move(*build);
    }
    if (pos_ < text_.size()) {
      // What was parsed last is found from which parts are filled: 1.2.3_ fails after the patch
      // number, 1.2.3-a_ after the pre-release identifier.
      return fail(fmt::format("unexpected character {} after {}", describe(text_[pos_]),
                              !v.build.empty() ? "build metadata" : !v.pre.empty() ? "pre-release identifier" : "patch version number"));
    }
    return v;
  }

 private:
  static std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

  // Reads the longest run of digits at the cursor. An empty run is an error, as is a leading zero,
  // though a lone 0 is accepted.
  std::expected<std::uint64_t, Error> number(std::string_view what) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == start) {
      if (start == text_.size()) return fail(fmt::format("unexpected end of input while parsing {} version number", what));
      return fail(fmt::format("unexpected character {} while parsing {} version number", describe(text_[start]), what));
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.size() > 1 && digits[0] == '0') return fail(fmt::format("invalid leading zero in {} version number", what));
    std::uint64_t value = 0;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far,
      // a next digit of 5 gives exactly the u64 maximum and passes, while 6 lowers the limit to
      // 1844674407370955160 and fails.
      if (value > (UINT64_MAX - d) / 10) return fail(fmt::format("value of {} version number exceeds u64::MAX", what));
      value = value * 10 + d;
    }
    return value;
  }

  // Takes the name of the number after the dot because the message names what is still missing:
  // for 1.2 it is the patch number.
  std::expected<void, Error> expect_dot(std::string_view next) {
    if (pos_ >= text_.size()) return fail(fmt::format("unexpected end of input while parsing {} version number", next));
    if (text_[pos_] != '.') {
      return fail(fmt::format("unexpected character {} while parsing {} version number", describe(text_[pos_]), next));
    }
    ++pos_;
    return {};
  }

  // Consumes dot-separated identifiers and returns them as one string with the dots kept. It stops
  // at the first character that fits neither an identifier nor a dot and leaves it to run(), which
  // accepts a '+' after a pre-release and rejects anything else.
  std::expected<std::string, Error> identifiers(std::string_view what, bool numeric_without_leading_zero) {
    const std::size_t start = pos_;
    for (;;) {
      const std::size_t seg = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      std::string_view ident = text_.substr(seg, pos_ - seg);
      if (ident.empty()) {
        // A dot, a '+' or the end of the text here means a segment was left empty, as in
        // 1.0.0-a..b or 1.0.0-+b; another character is itself the mistake and gets named.
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return fail(fmt::format("unexpected character {} while parsing {}", describe(text_[pos_]), what));
        }
        return fail(fmt::format("empty identifier segment in {}", what));
      }
      // Applies to purely numeric pre-release identifiers: 01 is rejected, while 0 and 01a pass.
      // Build metadata may hold 007.
      if (numeric_without_leading_zero && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
        return fail(fmt::format("invalid leading zero in {} identifier", what));
      }
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      break;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  // An empty string gives no identifiers, where the loop below would give one empty one.
  if (s.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Two digit strings by value (leading zeros ignored).
std::strong_ordering cmp_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Without leading zeros the longer number is the larger, and equal lengths compare as text.
  // Nothing is converted, so identifiers too long for 64 bits still compare correctly.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Identifier lists: numeric below alphanumeric, numeric by value (ties: `shorter_first`),
// others by ASCII, a prefix below the longer list.
std::strong_ordering cmp_identifiers(std::string_view a, std::string_view b, bool numeric_tie_by_length) {
  auto xs = split(a);
  auto ys = split(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]);
    const bool yn = all_digits(ys[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) {
      c = cmp_numeric(xs[i], ys[i]);
      // Keeps 1 and 01 from comparing equal in build metadata, where both spellings can be parsed;
      // the shorter sorts first.
      if (c == 0 && numeric_tie_by_length) c = xs[i].size() <=> ys[i].size();
    } else if (xn != yn) {
      c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = xs[i].compare(ys[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // Reached when the shared positions are all equal, so alpha sorts below alpha.1.
  return xs.size() <=> ys.size();
}

}  // namespace

std::expected<Version, Error> Version::parse(std::string_view text) { return Parser(text).run(); }

// Two versions that differ only in build metadata are equal here, so a result of equal does not
// mean the same text.
std::strong_ordering Version::cmp_precedence(const Version& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  return cmp_identifiers(pre, o.pre, false);
}

// Refines the precedence with the build metadata, where having none sorts lowest, the reverse of
// the pre-release rule: 1.0.0 < 1.0.0+1 < 1.0.0+01 < 1.0.0+a.
std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = cmp_precedence(o); c != 0) return c;
  if (build.empty() || o.build.empty()) return !build.empty() <=> !o.build.empty();
  return cmp_identifiers(build, o.build, true);
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace base::semver
