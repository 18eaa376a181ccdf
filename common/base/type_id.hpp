#pragma once
// Identity and name of a C++ type, without RTTI.
//
//   base::TypeId::of<T>()   one value per type for the life of the process; compared as an
//                           identity (one pointer comparison), never by name; `hash()` is the
//                           identity's own 64-bit value, already spread, to be used unmixed
//   base::type_name<T>()    the type's qualified name ("nxr_types::app_name::AppName"), a
//                           static text worked out at compile time

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace base {

namespace detail {

template <class T>
constexpr std::string_view raw_type_name() {
  return __PRETTY_FUNCTION__;
}

// g++ writes "constexpr std::string_view base::detail::raw_type_name() [with T = X; ...]".
constexpr std::string_view extract_type_name(std::string_view pretty) {
  constexpr std::string_view marker = "T = ";
  auto start = pretty.find(marker);
  if (start == std::string_view::npos) return pretty;
  start += marker.size();
  // The name ends at the first ';' or ']' outside template brackets.
  int depth = 0;
  for (std::size_t i = start; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')') --depth;
    if (c == ']') {
      if (depth == 0) return pretty.substr(start, i - start);
      --depth;
    }
    if (c == ';' && depth == 0) return pretty.substr(start, i - start);
  }
  return pretty.substr(start);
}

struct TypeInfo {
  std::string_view name;
};

// One object per type: its address is the type's identity.
template <class T>
inline constexpr TypeInfo type_info_v{extract_type_name(raw_type_name<T>())};

}  // namespace detail

template <class T>
constexpr std::string_view type_name() {
  return detail::type_info_v<T>.name;
}

class TypeId {
 public:
  template <class T>
  static TypeId of() noexcept {
    return TypeId(&detail::type_info_v<T>);
  }

  friend bool operator==(TypeId a, TypeId b) noexcept { return a.info_ == b.info_; }

  std::uint64_t hash() const noexcept { return reinterpret_cast<std::uintptr_t>(info_); }
  // The type's name, for diagnostics only.
  std::string_view name() const noexcept { return info_->name; }

 private:
  explicit TypeId(const detail::TypeInfo* info) : info_(info) {}
  const detail::TypeInfo* info_;
};

// Hashes a TypeId by its own value, with no mixing.
struct TypeIdHasher {
  std::size_t operator()(TypeId id) const noexcept { return static_cast<std::size_t>(id.hash()); }
};

}  // namespace base
