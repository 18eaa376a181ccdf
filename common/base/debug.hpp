#pragma once
// Debug rendering in the style used by every debug text of the program:
//   struct   Name { a: 1, b: "x" }          tuple   Name(x)
//   list     [1, 2]        map  {"k": 1}     set     {1, 2}
//   option   None / Some(1)                  string  "a\"b\n"
// and the alternate (pretty) form, indented by four spaces with trailing commas:
//   Name {
//       a: 1,
//   }
//
// A type becomes renderable by giving it a member `void fmt_debug(base::DebugFormatter&) const`
// or a free function `fmt_debug(base::DebugFormatter&, const T&)` found by ADL. Standard types
// (numbers, strings, optional, containers, pairs/tuples, variants, expected, smart pointers,
// chrono durations, paths) are built in.
//
//   base::debug_string(x)          compact form
//   base::debug_string_pretty(x)   alternate form
//   fmt::format("{:?}", base::dbg(x)) is not used; fmt::format("{}", base::dbg(x)) gives the
//   compact form and "{:#}" the alternate one.

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class DebugFormatter;

template <class T>
concept HasMemberDebug = requires(const T& v, DebugFormatter& f) { v.fmt_debug(f); };

template <class T>
concept HasAdlDebug = requires(const T& v, DebugFormatter& f) { fmt_debug(f, v); };

// Escaping used inside a debug string literal (without the surrounding quotes).
// Invalid UTF-8 bytes are written as \x{NN}.
void append_escaped_debug(std::string& out, std::string_view text, char quote = '"');

// Compact form of a duration: "1.5s", "500ms", "1.5µs", "7ns"; the fraction is written digit by
// digit with trailing zeros trimmed, never rounded.
std::string debug_duration(std::chrono::nanoseconds d);

// Rust-style float rendering: shortest round-trip digits, ".0" for whole numbers, exponent form
// below 1e-4 and from 1e16 on ("1e16", "1.5e-5"), "NaN", "inf", "-inf".
std::string debug_float(double v);
std::string debug_float(float v);
// Display form of a float: shortest digits, never an exponent, no ".0" for whole numbers.
std::string display_float(double v);

class DebugStruct;
class DebugTuple;
class DebugList;
class DebugSet;
class DebugMap;

class DebugFormatter {
 public:
  explicit DebugFormatter(std::string& out, bool alternate = false) : out_(&out), alternate_(alternate) {}

  bool alternate() const { return alternate_; }
  std::string& out() { return *out_; }

  // Writes raw text.
  void write(std::string_view s) { out_->append(s); }
  // Writes a quoted, escaped string literal.
  void write_quoted(std::string_view s);

  DebugStruct debug_struct(std::string_view name);
  DebugTuple debug_tuple(std::string_view name);
  DebugList debug_list();
  DebugSet debug_set();
  DebugMap debug_map();

  // Renders any debuggable value.
  template <class T>
  void value(const T& v);

 private:
  std::string* out_;
  bool alternate_;
};

// Renders `v` into a new string with the given mode.
template <class T>
std::string render_debug(const T& v, bool alternate) {
  std::string out;
  DebugFormatter f(out, alternate);
  f.value(v);
  return out;
}

namespace detail {

// Shared machinery of the builders: separators, pretty indentation of nested values.
class DebugBuilder {
 protected:
  explicit DebugBuilder(DebugFormatter& f) : f_(&f) {}
  // Writes one entry: `prefix` (e.g. "name: ") then the value rendered by `render`.
  template <class R>
  void entry(std::string_view prefix, R&& render) {
    if (f_->alternate()) {
      if (!has_fields_) {
        f_->write(open_pretty_);
      }
      std::string nested;
      DebugFormatter nf(nested, true);
      nf.write(prefix);
      render(nf);
      indent_into(f_->out(), nested);
      f_->write(",\n");
    } else {
      f_->write(has_fields_ ? std::string_view(", ") : open_compact_);
      f_->write(prefix);
      render(*f_);
    }
    has_fields_ = true;
  }
  static void indent_into(std::string& out, std::string_view nested);

  DebugFormatter* f_;
  bool has_fields_ = false;
  std::string_view open_compact_;
  std::string_view open_pretty_;
};

}  // namespace detail

class DebugStruct : detail::DebugBuilder {
 public:
  explicit DebugStruct(DebugFormatter& f, std::string_view name);
  template <class T>
  DebugStruct& field(std::string_view name, const T& v) {
    std::string prefix(name);
    prefix += ": ";
    entry(prefix, [&](DebugFormatter& nf) { nf.value(v); });
    return *this;
  }
  // A field whose value is already-rendered text, written as it stands.
  DebugStruct& field_raw(std::string_view name, std::string_view rendered);
  void finish();
  // Ends with ".." to show that fields were left out.
  void finish_non_exhaustive();
};

class DebugTuple : detail::DebugBuilder {
 public:
  explicit DebugTuple(DebugFormatter& f, std::string_view name);
  template <class T>
  DebugTuple& field(const T& v) {
    entry("", [&](DebugFormatter& nf) { nf.value(v); });
    ++count_;
    return *this;
  }
  DebugTuple& field_raw(std::string_view rendered);
  void finish();

 private:
  bool empty_name_;
  int count_ = 0;
};

class DebugList : detail::DebugBuilder {
 public:
  explicit DebugList(DebugFormatter& f);
  template <class T>
  DebugList& entry(const T& v) {
    DebugBuilder::entry("", [&](DebugFormatter& nf) { nf.value(v); });
    return *this;
  }
  template <class It>
  DebugList& entries(It first, It last) {
    for (; first != last; ++first) entry(*first);
    return *this;
  }
  void finish();
};

class DebugSet : detail::DebugBuilder {
 public:
  explicit DebugSet(DebugFormatter& f);
  template <class T>
  DebugSet& entry(const T& v) {
    DebugBuilder::entry("", [&](DebugFormatter& nf) { nf.value(v); });
    return *this;
  }
  void finish();
};

class DebugMap : detail::DebugBuilder {
 public:
  explicit DebugMap(DebugFormatter& f);
  template <class K, class V>
  DebugMap& entry(const K& k, const V& v) {
    DebugBuilder::entry("", [&](DebugFormatter& nf) {
      nf.value(k);
      nf.write(": ");
      nf.value(v);
    });
    return *this;
  }
  void finish();
};

inline DebugStruct DebugFormatter::debug_struct(std::string_view name) { return DebugStruct(*this, name); }
inline DebugTuple DebugFormatter::debug_tuple(std::string_view name) { return DebugTuple(*this, name); }
inline DebugList DebugFormatter::debug_list() { return DebugList(*this); }
inline DebugSet DebugFormatter::debug_set() { return DebugSet(*this); }
inline DebugMap DebugFormatter::debug_map() { return DebugMap(*this); }

// A value that is shown as the given text, unquoted (for example an enumeration's short name).
struct DebugRaw {
  std::string_view text;
  void fmt_debug(DebugFormatter& f) const { f.write(text); }
};

// A value shown as a redaction marker instead of its content.
struct DebugRedacted {
  std::string_view marker = "** redacted **";
  void fmt_debug(DebugFormatter& f) const { f.write_quoted(marker); }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_pair_or_tuple : std::false_type {};
template <class A, class B>
struct is_pair_or_tuple<std::pair<A, B>> : std::true_type {};
template <class... A>
struct is_pair_or_tuple<std::tuple<A...>> : std::true_type {};

template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_duration : std::false_type {};
template <class R, class P>
struct is_duration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
struct is_smart_ptr : std::false_type {};
template <class T>
struct is_smart_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct is_smart_ptr<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
struct is_map_like : std::false_type {};
template <class K, class V, class C, class A>
struct is_map_like<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map_like<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct is_set_like : std::false_type {};
template <class K, class C, class A>
struct is_set_like<std::set<K, C, A>> : std::true_type {};
template <class K, class H, class E, class A>
struct is_set_like<std::unordered_set<K, H, E, A>> : std::true_type {};

template <class T>
struct is_list_like : std::false_type {};
template <class T, class A>
struct is_list_like<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct is_list_like<std::deque<T, A>> : std::true_type {};
template <class T, class A>
struct is_list_like<std::list<T, A>> : std::true_type {};
template <class T, std::size_t N>
struct is_list_like<std::array<T, N>> : std::true_type {};
template <class T, std::size_t N>
struct is_list_like<std::span<T, N>> : std::true_type {};

template <class T>
constexpr bool always_false = false;

}  // namespace detail

template <class T>
void DebugFormatter::value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (HasMemberDebug<U>) {
    v.fmt_debug(*this);
  } else if constexpr (HasAdlDebug<U>) {
    fmt_debug(*this, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    write(v ? "true" : "false");
  } else if constexpr (std::is_same_v<U, char>) {
    std::string s = "'";
    append_escaped_debug(s, std::string_view(&v, 1), '\'');
    s += '\'';
    write(s);
  } else if constexpr (std::is_integral_v<U>) {
    if constexpr (sizeof(U) == 1) {
      write(fmt::to_string(static_cast<int>(v)));
    } else {
      write(fmt::to_string(v));
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    if constexpr (std::is_same_v<U, float>) {
      write(debug_float(v));
    } else {
      write(debug_float(static_cast<double>(v)));
    }
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    write_quoted(std::string_view(v));
  } else if constexpr (std::is_same_v<U, std::filesystem::path>) {
    write_quoted(v.native());
  } else if constexpr (std::is_same_v<U, std::nullopt_t>) {
    write("None");
  } else if constexpr (std::is_same_v<U, std::monostate>) {
    write("()");
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    write("None");
  } else if constexpr (detail::is_optional<U>::value) {
    if (v.has_value()) {
      debug_tuple("Some").field(*v).finish();
    } else {
      write("None");
    }
  } else if constexpr (detail::is_expected<U>::value) {
    if (v.has_value()) {
      if constexpr (std::is_void_v<typename U::value_type>) {
        debug_tuple("Ok").field(std::monostate{}).finish();
      } else {
        debug_tuple("Ok").field(*v).finish();
      }
    } else {
      debug_tuple("Err").field(v.error()).finish();
    }
  } else if constexpr (detail::is_variant<U>::value) {
    std::visit([this](const auto& alt) { this->value(alt); }, v);
  } else if constexpr (detail::is_duration<U>::value) {
    write(debug_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(v)));
  } else if constexpr (detail::is_smart_ptr<U>::value) {
    if (v) {
      value(*v);
    } else {
      write("None");
    }
  } else if constexpr (detail::is_pair_or_tuple<U>::value) {
    auto t = debug_tuple("");
    std::apply([&t](const auto&... xs) { (t.field(xs), ...); }, v);
    t.finish();
  } else if constexpr (detail::is_map_like<U>::value) {
    auto m = debug_map();
    for (const auto& [k, val] : v) m.entry(k, val);
    m.finish();
  } else if constexpr (detail::is_set_like<U>::value) {
    auto s = debug_set();
    for (const auto& x : v) s.entry(x);
    s.finish();
  } else if constexpr (detail::is_list_like<U>::value) {
    debug_list().entries(v.begin(), v.end()).finish();
  } else {
    static_assert(detail::always_false<U>, "type has no debug rendering: add fmt_debug");
  }
}

template <class T>
std::string debug_string(const T& v) {
  return render_debug(v, false);
}

template <class T>
std::string debug_string_pretty(const T& v) {
  return render_debug(v, true);
}

// Wrapper that makes any debuggable value formattable with fmt: "{}" compact, "{:#}" alternate.
template <class T>
struct DebugRef {
  const T& value;
};
template <class T>
DebugRef<T> dbg(const T& v) {
  return DebugRef<T>{v};
}

}  // namespace base

template <class T>
struct fmt::formatter<base::DebugRef<T>> {
  bool alternate = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  template <class Ctx>
  auto format(const base::DebugRef<T>& d, Ctx& ctx) const {
    auto s = base::render_debug(d.value, alternate);
    return std::copy(s.begin(), s.end(), ctx.out());
  }
};

// Makes a type with `std::string to_string() const` formattable with fmt as its display text.
#define BASE_FMT_DISPLAY(Type)                                                         \
  template <>                                                                          \
  struct fmt::formatter<Type> : fmt::formatter<std::string_view> {                     \
    template <class Ctx>                                                               \
    auto format(const Type& v, Ctx& ctx) const {                                       \
      return fmt::formatter<std::string_view>::format(std::string_view(v.to_string()), \
                                                      ctx);                            \
    }                                                                                  \
  }
