#pragma once
// A JSON document read strictly, kept as written: numbers keep their kind (negative integer,
// unsigned integer, float), and an object keeps every member in order, repeated keys included,
// so that a reader can refuse a key it knows given twice. Only white space may follow the
// document.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv_install::strict_json {

struct Node {
  enum class Type { Null, Bool, Integer, Unsigned, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;    // Integer (negative)
  std::uint64_t unsigned_ = 0;  // Unsigned
  double floating = 0;         // Float
  std::string text;            // String; the number as written for Float
  std::vector<Node> items;     // Array
  std::vector<std::pair<std::string, Node>> members;  // Object

  // "null", "a boolean", "a string", "a sequence", "a map", "an integer", "a float".
  std::string type_name() const;
};

// The parser's message on failure.
std::expected<Node, std::string> parse(std::string_view text);

}  // namespace kiv_install::strict_json
