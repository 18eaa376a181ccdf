#pragma once
// The JSON writer of the generated clients: compact JSON (no whitespace at all) appended to one
// text owned by the caller.
//
//   std::string body;
//   JsonObjectWriter obj(body);
//   obj.key("name").string(name);
//   auto list = obj.key("items").start_array();
//   list.value().number(Number::pos_int(1));
//   list.finish();
//   obj.finish();                                   // {"name":"...","items":[1]}

#include <expected>
#include <string>
#include <string_view>

#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_json::serialize {

class JsonObjectWriter;
class JsonArrayWriter;

// Writes exactly one value.
class JsonValueWriter {
 public:
  explicit JsonValueWriter(std::string& output) : output_(&output) {}

  void boolean(bool value) { output_->append(value ? "true" : "false"); }
  // The text quoted and escaped.
  void string(std::string_view value);
  // The text quoted as it stands (for the non-finite float words).
  void string_unchecked(std::string_view value);
  // Integers bare; floats bare, NaN and the infinities as the strings "NaN", "Infinity",
  // "-Infinity".
  void number(const nxr_trelk_types::Number& value);
  // The formatted timestamp: bare in epoch-seconds, quoted otherwise. Nothing is written when
  // it cannot be formatted.
  std::expected<void, nxr_trelk_types::date_time::DateTimeFormatError> date_time(
      const nxr_trelk_types::date_time::DateTime& value, nxr_trelk_types::date_time::TimestampFormat format);
  JsonObjectWriter start_object();
  JsonArrayWriter start_array();

 private:
  std::string* output_;
};

class JsonObjectWriter {
 public:
  // Appends "{".
  explicit JsonObjectWriter(std::string& output);
  // Starts a member: a comma before all but the first, the quoted key and ":".
  JsonValueWriter key(std::string_view name);
  // Appends "}".
  void finish() { output_->push_back('}'); }

 private:
  std::string* output_;
  bool has_entries_ = false;
};

class JsonArrayWriter {
 public:
  // Appends "[".
  explicit JsonArrayWriter(std::string& output);
  // Starts an element: a comma before all but the first.
  JsonValueWriter value();
  // Appends "]".
  void finish() { output_->push_back(']'); }

 private:
  void comma_delimit();
  std::string* output_;
  bool has_entries_ = false;
};

}  // namespace nxr_trelk_json::serialize
