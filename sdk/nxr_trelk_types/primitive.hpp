#pragma once
// Primitive values of the SDK: Number (a JSON number as read), Document (an open JSON-like
// value), the text form of primitives for query strings and JSON (Encoder) and their parsing
// from text (parse_trelk_primitive).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_trelk_types {

class TryFromNumberError {
 public:
  struct OutsideIntegerRange {};
  struct U64ToFloatLossyConversion {
    std::uint64_t value;
  };
  struct I64ToFloatLossyConversion {
    std::int64_t value;
  };
  struct F64ToF32LossyConversion {
    double value;
  };
  struct FloatToIntegerLossyConversion {
    double value;
  };
  struct NegativeToUnsignedLossyConversion {
    std::int64_t value;
  };
  using Kind = std::variant<OutsideIntegerRange, U64ToFloatLossyConversion, I64ToFloatLossyConversion,
                            F64ToF32LossyConversion, FloatToIntegerLossyConversion, NegativeToUnsignedLossyConversion>;

  explicit TryFromNumberError(Kind kind);
  const Kind& kind() const { return kind_; }
  // "integer too large", "cannot convert floating point number 3600.5 into an integer", ...
  std::string message() const;
  std::string to_string() const { return message(); }
  // The integer-range error of OutsideIntegerRange, else null.
  const base::DynError* source() const;
  // TryFromNumberError { kind: FloatToIntegerLossyConversion(3600.5) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

// A JSON number as read: an unsigned integer, a negative integer or a float.
class Number {
 public:
  struct PosInt {
    std::uint64_t value;
  };
  struct NegInt {
    std::int64_t value;
  };
  struct Float {
    double value;
  };

  static Number pos_int(std::uint64_t v) { return Number(PosInt{v}); }
  static Number neg_int(std::int64_t v) { return Number(NegInt{v}); }
  static Number float_(double v) { return Number(Float{v}); }

  const std::variant<PosInt, NegInt, Float>& value() const { return value_; }

  // The nearest double (integers above 2^53 lose precision).
  double to_f64_lossy() const;
  std::expected<std::int32_t, TryFromNumberError> to_i32() const;
  std::expected<std::int64_t, TryFromNumberError> to_i64() const;

  bool operator==(const Number& o) const;
  // PosInt(1) / NegInt(-1) / Float(1.5)
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  template <class V>
  explicit Number(V v) : value_(v) {}
  std::variant<PosInt, NegInt, Float> value_;
};

// An open JSON-like value tree.
class Document {
 public:
  using Object = std::map<std::string, Document>;
  using Array = std::vector<Document>;
  struct Null {
    bool operator==(const Null&) const = default;
  };

  Document() : value_(Null{}) {}
  Document(Object o) : value_(std::move(o)) {}
  Document(Array a) : value_(std::move(a)) {}
  Document(Number n) : value_(n) {}
  Document(std::string s) : value_(std::move(s)) {}
  Document(const char* s) : value_(std::string(s)) {}
  Document(bool b) : value_(b) {}
  Document(Null) : value_(Null{}) {}

  const Object* as_object() const { return std::get_if<Object>(&value_); }
  const Array* as_array() const { return std::get_if<Array>(&value_); }
  const Number* as_number() const { return std::get_if<Number>(&value_); }
  const std::string* as_string() const { return std::get_if<std::string>(&value_); }
  const bool* as_bool() const { return std::get_if<bool>(&value_); }
  bool is_null() const { return std::holds_alternative<Null>(value_); }

  bool operator==(const Document& o) const { return value_ == o.value_; }
  // Object({"k": String("v")}) / Array([...]) / Number(PosInt(1)) / String("s") / Bool(true) / Null
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::variant<Object, Array, Number, std::string, bool, Null> value_;
};

namespace primitive {

// A primitive value ready to be written as text; encode() writes into the encoder's own buffer.
class Encoder {
 public:
  using Value = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint64_t, float, double>;

  template <class T>
    requires std::is_constructible_v<Value, T>
  explicit Encoder(T v) : value_(v) {}
  explicit Encoder(const Number& n);

  // "true", "-5", "NaN", "Infinity", "-0.0", "0.1", "1e16", ...
  std::string_view encode();

 private:
  Value value_;
  char buffer_[40];
};

// Writes a float in the layout of the wire: shortest round-trip digits, whole numbers with ".0"
// up to 16 (f32: 13) integer digits, plain decimals from 1e-5 (f32: 1e-6) on, otherwise
// exponent form ("1e16", "1.5e-7").
void append_float(std::string& out, double v);
void append_float(std::string& out, float v);

class PrimitiveParseError {
 public:
  explicit PrimitiveParseError(std::string_view type) : type_(type) {}
  std::string_view type() const { return type_; }
  // "failed to parse input as i32"
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("PrimitiveParseError").field(type_).finish(); }
  bool operator==(const PrimitiveParseError&) const = default;

 private:
  std::string_view type_;  // "i32" or "f64"
};

template <class T>
std::expected<T, PrimitiveParseError> parse_trelk_primitive(std::string_view text);
template <>
std::expected<std::int32_t, PrimitiveParseError> parse_trelk_primitive<std::int32_t>(std::string_view text);
template <>
std::expected<double, PrimitiveParseError> parse_trelk_primitive<double>(std::string_view text);

// The decimal integer syntax: an optional "+" (or "-" for signed types), one or more ASCII
// digits, nothing else, no overflow.
template <class T>
std::optional<T> parse_decimal_integer(std::string_view text);

// The decimal float syntax ("1.5", "+2e-3", "inf", "NaN", case-insensitive for the names); a
// value beyond the range gives an infinity, one below it zero (with its sign).
std::optional<double> parse_decimal_f64(std::string_view text);

namespace float_ {
// "NaN", "Infinity", "-Infinity" exactly, else the decimal float syntax.
std::expected<double, PrimitiveParseError> parse_f64(std::string_view text);
}  // namespace float_

}  // namespace primitive

}  // namespace nxr_trelk_types

BASE_FMT_DISPLAY(nxr_trelk_types::TryFromNumberError);
BASE_FMT_DISPLAY(nxr_trelk_types::primitive::PrimitiveParseError);
