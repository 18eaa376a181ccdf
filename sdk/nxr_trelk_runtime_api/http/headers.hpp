#pragma once
// Headers: the header map of the SDK's requests and responses.
//
// Every name is a valid header name stored in lower case; every value is a valid header value
// that is also UTF-8, so readers always get text. Lookups are ASCII case-insensitive. Names
// keep the order in which they were first added, each name's values the order in which they
// were added; removing a name moves the last name into its place.
//
//   Headers h;
//   h.insert("content-type", std::string("application/json"));   // expected<optional<string>>
//   h.append("x-trace", value);                                   // expected<bool>
//   for (auto [name, value] : h) ...
//
// A name given as a literal or string_view is constant text: lower-case names are checked
// against the 52 characters of constant header names (letters, digits and
// !"#$%&'*+-.^_`|~); a std::string is owned text and must be a header token. Text with capital
// letters is parsed as a token and folded to lower case either way.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "base/fields.hpp"
#include "nxr_trelk_runtime_api/http/error.hpp"

namespace nxr_trelk_runtime_api::http {

class Headers;

namespace headers {

namespace sealed {
class AsHeaderComponent;
}

// One header value: valid header value bytes that are also UTF-8. A value can be marked
// sensitive, which keeps it out of debug texts.
class HeaderValue {
 public:
  // Checks `text`: UTF-8 (else NonUtf8Header without a name), no control byte but tab
  // (else InvalidHeaderValue).
  static std::expected<HeaderValue, HttpError> from_text(std::string text);

  std::string_view as_str() const { return value_; }
  std::string into_string() && { return std::move(value_); }
  bool is_sensitive() const { return sensitive_; }
  void set_sensitive(bool sensitive) { sensitive_ = sensitive; }

  bool operator==(const HeaderValue& o) const { return value_ == o.value_; }
  // "text", or Sensitive.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend class http::Headers;
  friend std::expected<HeaderValue, HttpError> header_value(sealed::AsHeaderComponent value);
  explicit HeaderValue(std::string value) : value_(std::move(value)) {}
  // Checks a value; a non-UTF-8 value is reported with `name` when given.
  static std::expected<HeaderValue, HttpError> check(sealed::AsHeaderComponent&& value, const std::string* name);
  // The same check of owned text where it lies: the error when it fails (the text then moved
  // into it when the error carries it).
  static std::optional<HttpError> check_owned(std::string& text, const std::string* name);

  std::string value_;
  bool sensitive_ = false;
};

namespace sealed {

// What insert and append accept as a name or a value.
class AsHeaderComponent {
 public:
  // Constant text (a literal or a view of text that outlives the call).
  AsHeaderComponent(const char* constant) : value_(std::string_view(constant)) {}
  AsHeaderComponent(std::string_view constant) : value_(constant) {}
  // Owned text.
  AsHeaderComponent(std::string owned) : value_(std::move(owned)) {}
  // A value already checked (as a value only).
  AsHeaderComponent(HeaderValue value) : value_(std::move(value)) {}

  // Constant text or owned text (a HeaderValue gives its text as owned text).
  std::variant<std::string_view, std::string> into_maybe_static() &&;
  bool is_constant() const { return std::holds_alternative<std::string_view>(value_); }
  // The value when one already checked was given, else null.
  HeaderValue* checked_value() { return std::get_if<HeaderValue>(&value_); }

 private:
  std::variant<std::string_view, std::string, HeaderValue> value_;
};

}  // namespace sealed

// The name rules, for callers that check names before using them.
// Constant text: lower-case, 1 to 65535 bytes of letters, digits and !"#$%&'*+-.^_`|~, or any
// token with capitals (folded).
std::expected<std::string, HttpError> header_name(sealed::AsHeaderComponent name);
std::expected<HeaderValue, HttpError> header_value(sealed::AsHeaderComponent value);

// A header token (the general name rule, capitals allowed): 1 to 65535 of letters, digits and
// !#$%&'*+-.^_`|~.
bool is_token(std::string_view text);

// authorization, proxy-authorization, cookie, set-cookie and names containing "security-token"
// (matched without regard to case).
bool is_sensitive_name(std::string_view name);

}  // namespace headers

using headers::HeaderValue;

// Header fields as they come off the wire or go onto it: (name, value) pairs in order, values
// as raw bytes.
using HeaderFields = base::Fields;

class Headers {
 public:
  class Iter;

  Headers() = default;

  // Converts wire fields: names must be header tokens (folded to lower case), values UTF-8
  // (else NonUtf8Header naming the header) without control bytes but tab.
  static std::expected<Headers, HttpError> try_from(std::span<const base::Field> fields);
  // The same, taking the fields' text instead of copying it.
  static std::expected<Headers, HttpError> try_from(HeaderFields&& fields);
  HeaderFields to_fields() const;

  // The name's first value; nothing when absent or when `name` is not a valid header name.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // Makes `value` the only value of `name`; the previous first value, if any.
  std::expected<std::optional<std::string>, HttpError> insert(headers::sealed::AsHeaderComponent name,
                                                              headers::sealed::AsHeaderComponent value);
  // Adds `value` after the name's values; true when the name already had one.
  std::expected<bool, HttpError> append(headers::sealed::AsHeaderComponent name,
                                        headers::sealed::AsHeaderComponent value);
  // Drops every value of the name; its first value, if any.
  std::optional<std::string> remove(std::string_view name);

  // Number of values (a name with three values counts three).
  std::size_t len() const;
  bool is_empty() const { return entries_.empty(); }

  // (name, value) per stored value, in the map's order.
  Iter iter() const;
  Iter begin() const;
  Iter end() const;

  // Headers { headers: {"content-type": "application/json", "authorization": Sensitive} }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend class Iter;
  struct Entry {
    std::string name;
    HeaderValue value;
    std::vector<HeaderValue> extra;
  };
  // Checks a name and a value given to insert or append.
  static std::expected<Entry, HttpError> prepare(headers::sealed::AsHeaderComponent name,
                                                 headers::sealed::AsHeaderComponent value);
  // Adds the entry's value after the name's values; true when the name already had one.
  bool append_entry(Entry entry);
  const Entry* find(std::string_view name) const;
  Entry* find(std::string_view name) {
    return const_cast<Entry*>(static_cast<const Headers&>(*this).find(name));
  }

  std::vector<Entry, base::SmallBlockAllocator<Entry>> entries_;  // one array per message
};

class Headers::Iter {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;

  Iter() = default;
  value_type operator*() const;
  Iter& operator++();
  Iter operator++(int) {
    Iter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const Iter& o) const { return entry_ == o.entry_ && value_ == o.value_; }
  Iter begin() const { return *this; }
  Iter end() const;

 private:
  friend class Headers;
  Iter(const Headers* h, std::size_t entry, std::size_t value) : headers_(h), entry_(entry), value_(value) {}
  const Headers* headers_ = nullptr;
  std::size_t entry_ = 0;
  std::size_t value_ = 0;  // 0: the first value, k: extra[k - 1]
};

}  // namespace nxr_trelk_runtime_api::http
