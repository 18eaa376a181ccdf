/*
 * Reads and prints a D-Bus value by dispatching on the alternative its variant holds. The typed
 * getters compare that alternative with the type asked for and, on a mismatch, use signature() to
 * name the type actually found.
 */
#include "dbus/value.hpp"

#include "base/overload.hpp"

namespace dbus {

// The lambdas match the variant's alternatives by exact type, so a new alternative needs a lambda
// here and in fmt_debug. Other carries its own signature, for example "as".
std::string Value::signature() const {
  return std::visit(base::Overload{[](bool) { return std::string("b"); },
                                   [](std::int32_t) { return std::string("i"); },
                                   [](std::uint32_t) { return std::string("u"); },
                                   [](std::int64_t) { return std::string("x"); },
                                   [](std::uint64_t) { return std::string("t"); },
                                   [](double) { return std::string("d"); },
                                   [](const std::string&) { return std::string("s"); },
                                   [](const Other& o) { return o.signature; }},
                    value_);
}

// No numeric conversion takes place: a value holding the int32 3 gives the error "expected a value
// of type d, got i".
std::expected<double, ValueError> Value::as_double() const {
  if (const auto* d = std::get_if<double>(&value_)) return *d;
  return std::unexpected(ValueError("expected a value of type d, got " + signature()));
}

std::expected<std::string, ValueError> Value::as_string() const {
  // Copies the text out, so the result does not depend on the Value's lifetime.
  if (const auto* s = std::get_if<std::string>(&value_)) return *s;
  return std::unexpected(ValueError("expected a value of type s, got " + signature()));
}

void Value::fmt_debug(base::DebugFormatter& f) const {
  std::visit(base::Overload{[&](bool v) { f.debug_tuple("Bool").field(v).finish(); },
                            [&](std::int32_t v) { f.debug_tuple("I32").field(v).finish(); },
                            [&](std::uint32_t v) { f.debug_tuple("U32").field(v).finish(); },
                            [&](std::int64_t v) { f.debug_tuple("I64").field(v).finish(); },
                            [&](std::uint64_t v) { f.debug_tuple("U64").field(v).finish(); },
                            [&](double v) { f.debug_tuple("F64").field(v).finish(); },
                            [&](const std::string& v) { f.debug_tuple("Str").field(v).finish(); },
                            [&](const Other& o) {
                              // Both parts are shown, because the text alone would not tell the
                              // type.
                              f.debug_struct("Other").field("signature", o.signature).field("text", o.text).finish();
                            }},
             value_);
}

}  // namespace dbus
