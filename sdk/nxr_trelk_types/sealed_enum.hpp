#pragma once
// The enumerations of the generated clients: a closed list of wire texts plus Unknown, which
// keeps any other received text. Converting a text never fails: it is compared byte for byte
// (case-sensitive) with the wire texts, and anything else, the empty text included, becomes
// Unknown holding a copy of it.
//
//   #define MY_STATUS_VALUES(X) X(Active, "ACTIVE") X(CreateFailed, "CREATE_FAILED")
//   NXR_SEALED_ENUM(Status, MY_STATUS_VALUES)
//
//   Status::from("ACTIVE").kind() == Status::Kind::Active
//   Status::from("active")          // Unknown(UnknownVariantValue("active"))
//   Status::unknown("no value was set")

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"

namespace nxr_trelk_types::sealed_enum {

// A text an enumeration does not know, kept as received.
struct UnknownVariantValue {
  std::string value;
  const std::string& as_str() const { return value; }
  bool operator==(const UnknownVariantValue&) const = default;
  // UnknownVariantValue("…")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("UnknownVariantValue").field(value).finish(); }
};

// The text an empty required enumeration is given by a reader's correction.
inline constexpr std::string_view kNoValueWasSet = "no value was set";

}  // namespace nxr_trelk_types::sealed_enum

#define NXR_SEALED_ENUM_KIND_(name, text) name,
#define NXR_SEALED_ENUM_ENTRY_(name, text) std::pair{Kind::name, std::string_view(text)},
#define NXR_SEALED_ENUM_COUNT_(name, text) +1
#define NXR_SEALED_ENUM_DEBUG_(name, text) \
  case Kind::name: f.write(#name); return;

// The class `Name` with the values of `VALUES(X)`, each X(Variant, "WIRE_TEXT"), then Unknown.
#define NXR_SEALED_ENUM(Name, VALUES)                                                                          \
  class Name {                                                                                                 \
   public:                                                                                                     \
    enum class Kind { VALUES(NXR_SEALED_ENUM_KIND_) Unknown };                                                 \
    /* Unknown holding the empty text, until a value is given. */                                              \
    Name() = default;                                                                                          \
    Name(Kind kind) : kind_(kind) {}                                                                           \
    static Name from(std::string_view text) {                                                                  \
      for (const auto& [kind, wire] : entries()) {                                                             \
        if (wire == text) return Name(kind);                                                                   \
      }                                                                                                        \
      return unknown(std::string(text));                                                                       \
    }                                                                                                          \
    static Name unknown(std::string text) {                                                                    \
      Name out;                                                                                                \
      out.unknown_.value = std::move(text);                                                                    \
      return out;                                                                                              \
    }                                                                                                          \
    /* The named values in declaration order with their wire texts. */                                        \
    using Entries = std::array<std::pair<Kind, std::string_view>, 0 VALUES(NXR_SEALED_ENUM_COUNT_)>;           \
    static constexpr const Entries& entries() { return kEntries_; }                                           \
    Kind kind() const { return kind_; }                                                                        \
    /* The wire text, or the kept text of Unknown. */                                                          \
    std::string_view as_str() const {                                                                          \
      for (const auto& [kind, wire] : entries()) {                                                             \
        if (kind == kind_) return wire;                                                                        \
      }                                                                                                        \
      return unknown_.value;                                                                                   \
    }                                                                                                          \
    const ::nxr_trelk_types::sealed_enum::UnknownVariantValue* unknown_value() const {                         \
      return kind_ == Kind::Unknown ? &unknown_ : nullptr;                                                     \
    }                                                                                                          \
    bool operator==(const Name&) const = default;                                                              \
    /* The value's name; Unknown(UnknownVariantValue("…")) for another text. */                               \
    void fmt_debug(::base::DebugFormatter& f) const {                                                          \
      switch (kind_) {                                                                                         \
        VALUES(NXR_SEALED_ENUM_DEBUG_)                                                                         \
        case Kind::Unknown: f.debug_tuple("Unknown").field(unknown_).finish(); return;                         \
      }                                                                                                        \
    }                                                                                                          \
                                                                                                               \
   private:                                                                                                    \
    static constexpr Entries kEntries_{{VALUES(NXR_SEALED_ENUM_ENTRY_)}};                                      \
    Kind kind_ = Kind::Unknown;                                                                                \
    ::nxr_trelk_types::sealed_enum::UnknownVariantValue unknown_;                                              \
  };
