/*
 * Checks header names and values and keeps them in a flat array of entries, one name with a first
 * value and a list of further ones. Text given to insert or append passes through prepare, while
 * wire fields are folded and checked in place by try_from; both paths share check_owned for
 * values. Stored names are already lower-case, so lookups fold only the name they are asked for.
 * The iterator walks entries and their values as one sequence, which to_fields uses to produce
 * wire fields again. Views and iterators refer to the map's own storage, so a change to the map
 * can invalidate them.
 */
#include "nxr_trelk_runtime_api/http/headers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"

namespace nxr_trelk_runtime_api::http {

namespace headers {

namespace {

constexpr std::size_t kMaxNameLength = 65535;

constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool is_token_mark(char c) {
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.': case '^':
    case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

constexpr bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || is_upper(c) || (c >= '0' && c <= '9') || is_token_mark(c);
}

// Each token character in lower case, 0 for a byte that is not one: is_token_char and the fold
// in one table, looked up for the names of every response.
constexpr std::array<char, 256> kFoldedTokenChars = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // From 128 up this is negative where char is signed, but such a byte matches no token range
    // either way, so its slot stays 0.
    const char ch = static_cast<char>(c);
    if (is_token_char(ch)) t[static_cast<std::size_t>(c)] = to_lower(ch);
  }
  return t;
}();

// Whether any of the eight bytes of `w` is below 0x20, is 0x7F or is 0x80 or above: the bytes
// a header value check must look at one by one (tab is one of them, and allowed).
constexpr bool any_unusual_byte(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // Subtracting 0x20 sets a byte's top bit when the byte was smaller: tab gives 0x09 - 0x20 =
  // 0xE9, while 'A' gives 0x21. Masking with ~w drops bytes that had the bit before. A borrow can
  // wrongly flag a higher byte, but only above one that is truly below 0x20, so the yes-or-no
  // answer stays exact.
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHigh;
  // The XOR turns 0x7F into zero, and the rest is the usual test for a zero byte: 0 - 1 sets the
  // top bit.
  const std::uint64_t del = ((w ^ (0x7F * kOnes)) - kOnes) & ~(w ^ (0x7F * kOnes)) & kHigh;
  return ((w & kHigh) | below_space | del) != 0;
}

// The 52 characters of constant names: lower-case letters, digits, the token marks and '"'.
bool is_constant_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || is_token_mark(c) || c == '"';
}

HttpError name_error() { return HttpError::invalid_header_name(base::BoxError::msg("invalid HTTP header name")); }

// The general name parser: a token, folded to lower case.
std::expected<std::string, HttpError> parse_token(std::string_view text) {
  if (!is_token(text)) return std::unexpected(name_error());
  std::string out(text);
  for (auto& c : out) c = to_lower(c);
  return out;
}

// Takes an unsigned char so that bytes from 0x80 up do not compare as negative; those pass here
// and are left to the UTF-8 check.
bool is_forbidden_value_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Folds only `name`, so `stored` must be lower-case already or a match is missed.
bool equals_lowered(std::string_view stored, std::string_view name) {
  if (stored.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (stored[i] != to_lower(name[i])) return false;
  }
  return true;
}

}  // namespace

namespace {

// Checks that `name` is a token and folds it to lower case, in one pass; when it is not a token
// it is left partly folded.
bool fold_token(std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (auto& c : name) {
    // The cast to unsigned char keeps the index within 0 to 255 where char is signed.
    const char folded = kFoldedTokenChars[static_cast<unsigned char>(c)];
    if (folded == 0) return false;
    c = folded;
  }
  return true;
}

}  // namespace

bool is_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameLength) return false;
  for (char c : text) {
    if (kFoldedTokenChars[static_cast<unsigned char>(c)] == 0) return false;
  }
  return true;
}

void HeaderValue::fmt_debug(base::DebugFormatter& f) const {
  if (sensitive_) {
    f.write("Sensitive");
  } else {
    f.write_quoted(value_);
  }
}

std::expected<HeaderValue, HttpError> HeaderValue::from_text(std::string text) {
  return check(sealed::AsHeaderComponent(std::move(text)), nullptr);
}

std::expected<HeaderValue, HttpError> HeaderValue::check(sealed::AsHeaderComponent&& value, const std::string* name) {
  // A value that was checked before skips the check and keeps its sensitive mark; one built from
  // text starts unmarked.
  if (auto* checked = value.checked_value()) return std::move(*checked);
  auto text = std::move(value).into_maybe_static();
  std::string owned = std::visit([](auto& t) { return std::string(std::move(t)); }, text);
  if (auto error = check_owned(owned, name)) return std::unexpected(std::move(*error));
  return HeaderValue(std::move(owned));
}

std::optional<HttpError> HeaderValue::check_owned(std::string& owned, const std::string* name) {
  // One pass finds a forbidden byte and whether any byte is outside ASCII, which alone needs the
  // UTF-8 check.
  // Eight bytes at a time: only a word with an unusual byte is looked at byte by byte.
  bool ascii = true;
  std::size_t i = 0;
  // Each round skips clean words, then walks at most eight bytes one by one, so `i` always
  // advances and ends exactly at the size. An 11-byte clean value takes one word at 0, then a tail
  // word covering bytes 3 to 10. An empty value leaves at once and is accepted.
  for (;;) {
    while (i + 8 <= owned.size()) {
      std::uint64_t w;
      std::memcpy(&w, owned.data() + i, 8);
      if (any_unusual_byte(w)) break;
      i += 8;
    }
    if (i == owned.size()) break;
    if (i + 8 > owned.size()) {
      // The tail shorter than a word is looked at as one too: the last eight bytes (overlapping
      // some already looked at), or a short value padded with spaces. Clean, it is done.
      std::uint64_t w = 0x2020202020202020ULL;
      if (owned.size() >= 8) {
        std::memcpy(&w, owned.data() + owned.size() - 8, 8);
      } else {
        // The bytes not overwritten stay spaces, which count as usual, so the padding cannot
        // trigger the slow path.
        std::memcpy(&w, owned.data(), owned.size());
      }
      if (!any_unusual_byte(w)) break;
    }
    // The walk starts at `i`, not at the start of the overlapping tail word, so no byte is walked
    // twice.
    const std::size_t end = std::min(owned.size(), i + 8);
    for (; i < end; ++i) {
      const auto c = static_cast<unsigned char>(owned[i]);
      if (is_forbidden_value_byte(c)) {
        return HttpError::invalid_header_value(base::BoxError::msg("failed to parse header value"));
      }
      ascii = ascii && c < 0x80;
    }
  }
  if (ascii) return std::nullopt;
  if (auto valid = base::utf8::validate(owned); !valid) {
    // Taken before the text is moved into the error, which leaves `owned` without its content for
    // the caller.
    auto error = valid.error();
    return HttpError::non_utf8_header(
        name ? NonUtf8Header(*name, std::move(owned), error) : NonUtf8Header::new_missing_name(std::move(owned), error));
  }
  return std::nullopt;
}

std::variant<std::string_view, std::string> sealed::AsHeaderComponent::into_maybe_static() && {
  if (auto* c = std::get_if<std::string_view>(&value_)) return *c;
  if (auto* o = std::get_if<std::string>(&value_)) return std::move(*o);
  return std::move(std::get<HeaderValue>(value_)).into_string();
}

std::expected<std::string, HttpError> header_name(sealed::AsHeaderComponent name) {
  // A HeaderValue passed the rules for values, not those for names, so it is refused as a name.
  if (name.checked_value() != nullptr) return std::unexpected(name_error());
  bool constant = name.is_constant();
  auto text = std::move(name).into_maybe_static();
  std::string_view view = std::visit([](const auto& t) { return std::string_view(t); }, text);
  // Capitals decide first, for constant and owned text alike: "Content-Type" goes to the token
  // parser and comes back as "content-type".
  if (std::any_of(view.begin(), view.end(), is_upper)) return parse_token(view);
  if (constant) {
    if (view.empty() || view.size() > kMaxNameLength ||
        !std::all_of(view.begin(), view.end(), is_constant_name_char)) {
      return std::unexpected(name_error());
    }
    return std::string(view);
  }
  if (!is_token(view)) return std::unexpected(name_error());
  // Constant text has returned by now and a HeaderValue was refused, so the variant must hold a
  // string. `view` points into it and is not used after this move.
  return std::get<std::string>(std::move(text));
}

std::expected<HeaderValue, HttpError> header_value(sealed::AsHeaderComponent value) {
  return HeaderValue::check(std::move(value), nullptr);
}

bool is_sensitive_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
  for (auto n : kNames) {
    if (equals_lowered(n, name)) return true;
  }
  static constexpr std::string_view kToken = "security-token";
  if (name.size() < kToken.size()) return false;
  // Tries every position: in "x-security-token" the 14-character window matches at i = 2.
  for (std::size_t i = 0; i + kToken.size() <= name.size(); ++i) {
    if (equals_lowered(kToken, name.substr(i, kToken.size()))) return true;
  }
  return false;
}

}  // namespace headers

// A linear scan. The pointer leads into entries_ and holds only until the array grows or an entry
// is removed.
const Headers::Entry* Headers::find(std::string_view name) const {
  if (!headers::is_token(name)) return nullptr;
  for (const auto& e : entries_) {
    if (headers::equals_lowered(e.name, name)) return &e;
  }
  return nullptr;
}

std::expected<Headers, HttpError> Headers::try_from(std::span<const base::Field> fields) {
  // Every name and value is copied into the result either way: copy them up front.
  return try_from(HeaderFields(fields.begin(), fields.end()));
}

std::expected<Headers, HttpError> Headers::try_from(HeaderFields&& fields) {
  Headers out;
  // One slot per field is the most that can be needed, so the array does not grow in the loop.
  out.entries_.reserve(fields.size());
  for (auto& [name, value] : fields) {
    // Folding comes before the value check, so an error names the header in lower case, and before
    // the search, which compares exact bytes.
    if (!headers::fold_token(name)) return std::unexpected(headers::name_error());
    if (auto error = HeaderValue::check_owned(value, &name)) return std::unexpected(std::move(*error));
    // Stored names are lower-case, as this one now is: the same name is the same bytes.
    auto same = std::find_if(out.entries_.begin(), out.entries_.end(), [&](const Entry& e) { return e.name == name; });
    // A repeated name joins its first entry: fields a=1, b=2, A=3 become a with 1 and 3, then b
    // with 2. The first failing field ends the conversion, with the earlier ones already moved out
    // of `fields`.
    if (same != out.entries_.end()) {
      same->extra.push_back(HeaderValue(std::move(value)));
    } else {
      out.entries_.emplace_back(std::move(name), HeaderValue(std::move(value)));  // built in place
    }
  }
  return out;
}

HeaderFields Headers::to_fields() const {
  HeaderFields out;
  // len counts values, not names, so this reserves one field per value.
  out.reserve(len());
  for (auto [name, value] : *this) out.emplace_back(name, value);
  return out;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr) return std::nullopt;
  return e->value.as_str();
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  if (const Entry* e = find(name)) {
    out.push_back(e->value.as_str());
    for (const auto& v : e->extra) out.push_back(v.as_str());
  }
  return out;
}

std::expected<Headers::Entry, HttpError> Headers::prepare(headers::sealed::AsHeaderComponent name,
                                                         headers::sealed::AsHeaderComponent value) {
  // The name is checked first, so its error wins when both are bad, and a value that is not UTF-8
  // can be reported under it. Nothing is stored here, so a failed insert or append leaves the map
  // as it was.
  auto n = headers::header_name(std::move(name));
  if (!n) return std::unexpected(std::move(n).error());
  auto v = HeaderValue::check(std::move(value), &*n);
  if (!v) return std::unexpected(std::move(v).error());
  return Entry{std::move(*n), std::move(*v), {}};
}

bool Headers::append_entry(Entry entry) {
  if (Entry* e = find(entry.name)) {
    e->extra.push_back(std::move(entry.value));
    return true;
  }
  entries_.push_back(std::move(entry));
  return false;
}

std::expected<std::optional<std::string>, HttpError> Headers::insert(headers::sealed::AsHeaderComponent name,
                                                                     headers::sealed::AsHeaderComponent value) {
  auto entry = prepare(std::move(name), std::move(value));
  if (!entry) return std::unexpected(std::move(entry).error());
  if (Entry* e = find(entry->name)) {
    // The old text is moved out before the new value overwrites it. The entry keeps its place in
    // the order, and further old values are dropped without being returned.
    std::string old = std::move(e->value).into_string();
    e->value = std::move(entry->value);
    e->extra.clear();
    return std::optional<std::string>(std::move(old));
  }
  entries_.push_back(std::move(*entry));
  return std::optional<std::string>();
}

std::expected<bool, HttpError> Headers::append(headers::sealed::AsHeaderComponent name,
                                               headers::sealed::AsHeaderComponent value) {
  auto entry = prepare(std::move(name), std::move(value));
  if (!entry) return std::unexpected(std::move(entry).error());
  return append_entry(std::move(*entry));
}

std::optional<std::string> Headers::remove(std::string_view name) {
  const Entry* e = find(name);
  if (e == nullptr) return std::nullopt;
  auto index = static_cast<std::size_t>(e - entries_.data());
  std::string old = std::move(entries_[index].value).into_string();
  // The last entry fills the gap instead of shifting the rest: removing b from a, b, c, d leaves
  // a, d, c. No move is needed when the removed entry is itself last.
  if (index + 1 != entries_.size()) entries_[index] = std::move(entries_.back());
  entries_.pop_back();
  return old;
}

std::size_t Headers::len() const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += 1 + e.extra.size();
  return n;
}

Headers::Iter Headers::iter() const { return begin(); }
Headers::Iter Headers::begin() const { return Iter(this, 0, 0); }
// Stepping past the last value also resets value_ to 0, which is what makes the iterator equal to
// this position.
Headers::Iter Headers::end() const { return Iter(this, entries_.size(), 0); }

Headers::Iter::value_type Headers::Iter::operator*() const {
  const auto& e = headers_->entries_[entry_];
  // Position 0 is the first value, so position 2 reads extra[1].
  const HeaderValue& v = value_ == 0 ? e.value : e.extra[value_ - 1];
  return {e.name, v.as_str()};
}

Headers::Iter& Headers::Iter::operator++() {
  const auto& e = headers_->entries_[entry_];
  // With two extra values the position goes 0, 1, 2, and the next step moves to the following
  // entry.
  if (value_ < e.extra.size()) {
    ++value_;
  } else {
    ++entry_;
    value_ = 0;
  }
  return *this;
}

// A default-made iterator has no map; comparing equal to another default one, it forms an empty
// range.
Headers::Iter Headers::Iter::end() const { return headers_ ? headers_->end() : Iter(); }

void Headers::fmt_debug(base::DebugFormatter& f) const {
  std::string map;
  base::DebugFormatter mf(map, f.alternate());
  auto m = mf.debug_map();
  for (const auto& e : entries_) {
    bool sensitive = headers::is_sensitive_name(e.name);
    auto add = [&](const HeaderValue& v) {
      // Either the name or the mark on a single value is enough to mask it, so one name can show
      // both masked and plain values.
      if (sensitive || v.is_sensitive()) {
        m.entry(e.name, base::DebugRaw{"Sensitive"});
      } else {
        m.entry(e.name, v.as_str());
      }
    };
    add(e.value);
    for (const auto& v : e.extra) add(v);
  }
  // The map must be closed before its text is placed in the outer struct.
  m.finish();
  f.debug_struct("Headers").field_raw("headers", map).finish();
}

}  // namespace nxr_trelk_runtime_api::http
