#pragma once
// Reading and writing the stored JSON forms of the log-in records.
//
// The reader is strict in the ways the stored forms need: one value with optional white space
// around it (anything after it is "trailing characters"), a record's member given twice is an
// error naming it, a missing required member is an error naming it, and a value of the wrong
// type says what was expected ("struct MavrinIdToken"). Members a record does not know are
// skipped with their values. Every error carries the 1-based line and column where it was
// found.

#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_settings/error.hpp"

namespace kiv_auth::json_form {

using kiv_settings::JsonError;

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

// One parsed JSON value.
struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  // A string's contents, a number's text.
  std::string text;
  bool boolean = false;
  std::vector<Value> items;
  // Object members in document order, with the position of each key.
  std::vector<std::pair<std::string, Value>> members;
  std::vector<Position> key_positions;
  // Where the value starts, and (objects) where its closing brace is.
  Position start;
  Position end;
};

// Parses one JSON value surrounded by optional white space.
std::expected<Value, JsonError> parse(std::string_view text);

// A data error at `at`.
JsonError data_error(std::string message, Position at);
// "invalid type: <what the value is>, expected <expected>"
JsonError invalid_type(const Value& v, std::string_view expected);

// The value as a string.
std::expected<std::string, JsonError> string_value(const Value& v);
// Null as nothing, else a string.
std::expected<std::optional<std::string>, JsonError> optional_string(const Value& v);
// Null as nothing, else an array of strings.
std::expected<std::optional<std::vector<std::string>>, JsonError> optional_string_list(const Value& v);

// Reads a record's members in document order. Each field has a handler that reads its value;
// unknown members are skipped. Then every field marked required must have been seen.
struct Field {
  std::string_view name;
  bool required;
  std::function<std::expected<void, JsonError>(const Value&)> read;
};
std::expected<void, JsonError> read_record(const Value& v, std::string_view expected, std::initializer_list<Field> fields);

// Writes the members of one compact object in the given order.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter& string(std::string_view key, std::string_view value);
  ObjectWriter& optional_string(std::string_view key, const std::optional<std::string>& value);
  ObjectWriter& optional_string_list(std::string_view key, const std::optional<std::vector<std::string>>& value);
  // `raw` is already a JSON value ("null" or a string literal).
  ObjectWriter& raw(std::string_view key, std::string_view raw);
  void finish() { out_ += '}'; }

 private:
  void key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

}  // namespace kiv_auth::json_form
