#pragma once
// Reading and writing JSON text for the settings file and the state table.
//
// The settings file's written form: two spaces of indentation per level, one member or element
// per line, "{}" and "[]" for empty containers, keys in map order, no line break at the end.
// Strings escape only the quotation mark, the backslash and the characters below U+0020 (the
// short escapes \b \f \n \r \t, otherwise \u00xx); everything else is written as its UTF-8
// bytes. Floating-point numbers use the shortest digits that read back to the same value,
// always with a decimal point or an exponent so they stay floating-point.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "kiv_settings/error.hpp"

namespace kiv_settings {

using Json = nlohmann::json;
// Keys ordered byte-wise, so "a" < "a.b" < "b".
using SettingsMap = Json::object_t;

namespace json_text {

// The written form of the settings file.
std::string write_pretty(const Json& value);
std::string write_pretty(const SettingsMap& map);
// The same rules without any white space between tokens.
std::string write_compact(const Json& value);
std::string write_compact(const SettingsMap& map);

// Parses one JSON value, optionally surrounded by white space; anything after it is an error.
std::expected<Json, JsonError> parse(std::string_view text);
// Parses a settings file: one JSON object. Another kind of root is a JsonError too.
std::expected<SettingsMap, JsonError> parse_settings(std::string_view text);

}  // namespace json_text
}  // namespace kiv_settings
