#include "kiv_auth/json_form.hpp"

#include <fmt/format.h>

#include "base/debug.hpp"
#include "base/utf8.hpp"
#include "kiv_settings/json_string.hpp"

namespace kiv_auth::json_form {

namespace {

constexpr std::size_t kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Value, JsonError> parse_document() {
    skip_ws();
    auto v = parse_value(0);
    if (!v) return v;
    skip_ws();
    if (i_ != text_.size()) return std::unexpected(syntax("trailing characters"));
    return v;
  }

 private:
  Position pos() const { return Position{line_, column_}; }

  JsonError syntax(std::string message) const {
    return JsonError(JsonError::Category::Syntax, std::move(message), line_, column_);
  }
  JsonError eof(std::string message) const { return JsonError(JsonError::Category::Eof, std::move(message), line_, column_); }

  void advance() {
    if (text_[i_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++i_;
  }
  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (at_end() || peek() != c) return false;
      advance();
    }
    return true;
  }

  std::expected<Value, JsonError> parse_value(std::size_t depth) {
    if (at_end()) return std::unexpected(eof("EOF while parsing a value"));
    if (depth > kMaxDepth) return std::unexpected(syntax("recursion limit exceeded"));
    Value v;
    v.start = pos();
    char c = peek();
    if (c == '{') return parse_object(depth, std::move(v));
    if (c == '[') return parse_array(depth, std::move(v));
    if (c == '"') {
      auto s = parse_string();
      if (!s) return std::unexpected(s.error());
      v.type = Value::Type::String;
      v.text = std::move(*s);
      return v;
    }
    if (c == 'n' || c == 't' || c == 'f') {
      std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
      if (!literal(word)) return std::unexpected(at_end() ? eof("EOF while parsing a value") : syntax("expected value"));
      v.type = c == 'n' ? Value::Type::Null : Value::Type::Bool;
      v.boolean = c == 't';
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(std::move(v));
    return std::unexpected(syntax("expected value"));
  }

  std::expected<Value, JsonError> parse_number(Value v) {
    std::size_t from = i_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') advance();
    if (!digit()) return std::unexpected(at_end() ? eof("EOF while parsing a value") : syntax("invalid number"));
    if (peek() == '0') {
      advance();
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digit()) return std::unexpected(at_end() ? eof("EOF while parsing a value") : syntax("invalid number"));
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) return std::unexpected(at_end() ? eof("EOF while parsing a value") : syntax("invalid number"));
      while (digit()) advance();
    }
    v.type = Value::Type::Number;
    v.text = std::string(text_.substr(from, i_ - from));
    return v;
  }

  std::expected<unsigned, JsonError> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
      char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::unexpected(syntax("invalid escape"));
      }
      v = v * 16 + d;
      advance();
    }
    return v;
  }

  std::expected<std::string, JsonError> parse_string() {
    advance();  // the opening quote
    std::string out;
    std::size_t run = i_;
    auto flush = [&] { out.append(text_.substr(run, i_ - run)); };
    while (true) {
      if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
      char c = peek();
      auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        flush();
        advance();
        break;
      }
      if (u < 0x20) return std::unexpected(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
      if (c != '\\') {
        advance();
        continue;
      }
      flush();
      advance();
      if (at_end()) return std::unexpected(eof("EOF while parsing a string"));
      char e = peek();
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          char32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(syntax("lone trailing surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return std::unexpected(syntax("unexpected end of hex escape"));
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(syntax("lone leading surrogate in hex escape"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          base::utf8::append(out, cp);
          break;
        }
        default: return std::unexpected(syntax("invalid escape"));
      }
      run = i_;
    }
    if (!base::utf8::is_valid(out)) return std::unexpected(syntax("invalid unicode code point"));
    return out;
  }

  std::expected<Value, JsonError> parse_array(std::size_t depth, Value v) {
    v.type = Value::Type::Array;
    advance();
    skip_ws();
    if (!at_end() && peek() == ']') {
      advance();
      return v;
    }
    while (true) {
      skip_ws();
      auto item = parse_value(depth + 1);
      if (!item) return std::unexpected(item.error());
      v.items.push_back(std::move(*item));
      skip_ws();
      if (at_end()) return std::unexpected(eof("EOF while parsing a list"));
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return v;
      }
      return std::unexpected(syntax("expected `,` or `]`"));
    }
  }

  std::expected<Value, JsonError> parse_object(std::size_t depth, Value v) {
    v.type = Value::Type::Object;
    advance();
    skip_ws();
    if (!at_end() && peek() == '}') {
      v.end = pos();
      advance();
      return v;
    }
    while (true) {
      skip_ws();
      if (at_end()) return std::unexpected(eof("EOF while parsing an object"));
      if (peek() != '"') return std::unexpected(syntax("key must be a string"));
      Position key_at = pos();
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      skip_ws();
      if (at_end()) return std::unexpected(eof("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(syntax("expected `:`"));
      advance();
      skip_ws();
      auto value = parse_value(depth + 1);
      if (!value) return std::unexpected(value.error());
      v.members.emplace_back(std::move(*key), std::move(*value));
      v.key_positions.push_back(key_at);
      skip_ws();
      if (at_end()) return std::unexpected(eof("EOF while parsing an object"));
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == '}') {
        v.end = pos();
        advance();
        return v;
      }
      return std::unexpected(syntax("expected `,` or `}`"));
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Type::Number: return "number `" + v.text + "`";
    case Value::Type::String: return "string " + base::debug_string(v.text);
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return {};
}

}  // namespace

std::expected<Value, JsonError> parse(std::string_view text) { return Parser(text).parse_document(); }

JsonError data_error(std::string message, Position at) {
  return JsonError(JsonError::Category::Data, std::move(message), at.line, at.column);
}

JsonError invalid_type(const Value& v, std::string_view expected) {
  return data_error(fmt::format("invalid type: {}, expected {}", describe(v), expected), v.start);
}

std::expected<std::string, JsonError> string_value(const Value& v) {
  if (v.type != Value::Type::String) return std::unexpected(invalid_type(v, "a string"));
  return v.text;
}

std::expected<std::optional<std::string>, JsonError> optional_string(const Value& v) {
  if (v.type == Value::Type::Null) return std::optional<std::string>();
  auto s = string_value(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::optional<std::vector<std::string>>, JsonError> optional_string_list(const Value& v) {
  if (v.type == Value::Type::Null) return std::optional<std::vector<std::string>>();
  if (v.type != Value::Type::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto s = string_value(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

std::expected<void, JsonError> read_record(const Value& v, std::string_view expected, std::initializer_list<Field> fields) {
  if (v.type != Value::Type::Object) return std::unexpected(invalid_type(v, expected));
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t m = 0; m < v.members.size(); ++m) {
    const auto& [name, value] = v.members[m];
    std::size_t f = 0;
    for (const auto& field : fields) {
      if (field.name == name) break;
      ++f;
    }
    if (f == fields.size()) continue;
    if (seen[f]) return std::unexpected(data_error(fmt::format("duplicate field `{}`", name), v.key_positions[m]));
    seen[f] = true;
    if (auto r = (fields.begin() + f)->read(value); !r) return r;
  }
  std::size_t f = 0;
  for (const auto& field : fields) {
    if (field.required && !seen[f]) {
      return std::unexpected(data_error(fmt::format("missing field `{}`", field.name), v.end));
    }
    ++f;
  }
  return {};
}

void ObjectWriter::key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  kiv_settings::json_text::write_string(out_, key);
  out_ += ':';
}

ObjectWriter& ObjectWriter::string(std::string_view k, std::string_view value) {
  key(k);
  kiv_settings::json_text::write_string(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::optional_string(std::string_view k, const std::optional<std::string>& value) {
  if (!value) return raw(k, "null");
  return string(k, *value);
}

ObjectWriter& ObjectWriter::optional_string_list(std::string_view k, const std::optional<std::vector<std::string>>& value) {
  if (!value) return raw(k, "null");
  key(k);
  out_ += '[';
  for (std::size_t n = 0; n < value->size(); ++n) {
    if (n) out_ += ',';
    kiv_settings::json_text::write_string(out_, (*value)[n]);
  }
  out_ += ']';
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view k, std::string_view raw) {
  key(k);
  out_ += raw;
  return *this;
}

}  // namespace kiv_auth::json_form
