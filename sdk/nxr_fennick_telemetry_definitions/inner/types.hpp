/*
 * Turns a table of metadata keys into one distinct struct per key, so that a value meant for one
 * key cannot be assigned to another's field. The table calls the macro with a name, a key and a
 * kind; each resulting struct holds one value and hands it to the text_form overload picked by
 * that kind.
 */
#pragma once
// One value type per metadata key, each wrapping one text, flag or integer; its text form is the
// wrapped value's standard text ("true"/"false", decimal integers, text unchanged).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.hpp"
#include "nxr_fennick_telemetry_definitions/inner/tables.hpp"

namespace nxr_fennick_telemetry_definitions::inner::types {

using Text = std::string;
using Flag = bool;
using Integer = std::int64_t;

// Pass a Text here, not a literal: a char pointer converts to bool before it converts to
// std::string, so a literal would come out as "true".
inline std::string text_form(const Text& v) { return v; }
inline std::string text_form(Flag v) { return v ? "true" : "false"; }
inline std::string text_form(Integer v) { return std::to_string(v); }

#define NXR_FENNICK_DEFINE_VALUE_TYPE(Name, key, Kind)                                       \
  struct Name {                                                                              \
    using Value = Kind;                                                                      \
    static constexpr std::string_view KEY = key;                                             \
    Value value;                                                                             \
    explicit Name(Value v) : value(std::move(v)) {}                                          \
    std::string to_string() const { return text_form(value); }                              \
    bool operator==(const Name&) const = default;                                            \
    void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple(#Name).field(value).finish(); } \
  };
NXR_FENNICK_VALUE_TYPES(NXR_FENNICK_DEFINE_VALUE_TYPE)
#undef NXR_FENNICK_DEFINE_VALUE_TYPE

}  // namespace nxr_fennick_telemetry_definitions::inner::types
