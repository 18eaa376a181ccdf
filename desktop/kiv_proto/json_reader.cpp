/*
 * Splits JSON text into tokens on demand, without building a tree. Each next() skips whitespace
 * and uses the innermost frame of stack_ to decide whether a key, a colon, a comma, a value or a
 * closing bracket may follow; value() then picks the reader for the token by its first byte. A
 * failure returns false and leaves its reason and offset behind, from which error() works out line
 * and column. The caller should stop at the first false or once the outermost value is complete.
 */
#include "kiv_proto/json_reader.hpp"

#include "base/utf8.hpp"

namespace kiv_proto::reflect {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonPosition JsonReader::position_of(std::size_t offset) const {
  JsonPosition p;
  for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

KivMessageDecodeError JsonReader::error() const {
  return KivMessageDecodeError::json(reason_, position_of(error_offset_));
}

// For a reason the token's consumer finds, such as a value of the wrong type: the position is
// where reading stands now, not the start of the last token.
KivMessageDecodeError JsonReader::fail(std::string reason) const {
  return KivMessageDecodeError::json(std::move(reason), position_of(pos_));
}

// Returns false so that callers can record and leave in one statement. Callers often pass the
// offset of the offending byte plus one, which makes its column count from 1.
bool JsonReader::syntax(std::string reason, std::size_t offset) {
  reason_ = std::move(reason);
  error_offset_ = offset;
  return false;
}

void JsonReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

bool JsonReader::push(bool object) {
  // With 128 frames open, the next bracket is refused. The callers push before they step over the
  // bracket, so the error points at it.
  if (stack_.size() >= MAX_DEPTH) return syntax("recursion limit exceeded", pos_);
  stack_.push_back(Frame{object, State::Start});
  return true;
}

bool JsonReader::next(Token& token) {
  skip_whitespace();
  if (stack_.empty()) {
    // After the outermost value has ended, a further call fails here whether or not bytes follow,
    // so it must not be used to test for the end.
    if (started_) return syntax("trailing characters", pos_);
    started_ = true;
    return value(token);
  }
  Frame& top = stack_.back();
  bool eof = pos_ >= text_.size();
  // The zero byte only fills in at the end of the text; the eof checks come before c is used.
  char c = eof ? '\0' : text_[pos_];
  if (top.object) {
    switch (top.state) {
      case State::Start:
      // A closing brace is accepted in both states, which is what lets an empty object end without
      // a key.
      case State::AfterValue:
        if (eof) return syntax("EOF while parsing an object", pos_);
        if (c == '}') {
          ++pos_;
          stack_.pop_back();
          if (!stack_.empty()) stack_.back().state = State::AfterValue;
          token = Token{TokenKind::ObjectEnd};
          return true;
        }
        if (top.state == State::AfterValue) {
          if (c != ',') return syntax("expected `,` or `}`", pos_ + 1);
          ++pos_;
          skip_whitespace();
          if (pos_ >= text_.size()) return syntax("EOF while parsing an object", pos_);
          c = text_[pos_];
          // Checked apart from the key test below, so {"a":1,} is reported as a trailing comma and
          // not as a missing key.
          if (c == '}') return syntax("trailing comma", pos_ + 1);
        }
        if (c != '"') return syntax("key must be a string", pos_ + 1);
        top.state = State::AfterKey;
        return string(token);
      case State::AfterKey:
        if (eof) return syntax("EOF while parsing an object", pos_);
        if (c != ':') return syntax("expected `:`", pos_ + 1);
        ++pos_;
        // Must be set before value() runs: a nested object or list pushes onto stack_, which may
        // move the frames and leave top dangling.
        top.state = State::AfterValue;
        skip_whitespace();
        return value(token);
    }
  }
  // Array.
  if (eof) return syntax("EOF while parsing a list", pos_);
  if (c == ']') {
    ++pos_;
    stack_.pop_back();
    if (!stack_.empty()) stack_.back().state = State::AfterValue;
    token = Token{TokenKind::ArrayEnd};
    return true;
  }
  if (top.state == State::AfterValue) {
    if (c != ',') return syntax("expected `,` or `]`", pos_ + 1);
    ++pos_;
    skip_whitespace();
    // When the text ends right after the comma, this check passes and value() reports the end
    // instead.
    if (pos_ < text_.size() && text_[pos_] == ']') return syntax("trailing comma", pos_ + 1);
  }
  // Set first for the same reason as in objects: value() may push a frame and invalidate top.
  top.state = State::AfterValue;
  return value(token);
}

bool JsonReader::value(Token& token) {
  if (pos_ >= text_.size()) return syntax("EOF while parsing a value", pos_);
  char c = text_[pos_];
  switch (c) {
    case '{':
      if (!push(true)) return false;
      ++pos_;
      token = Token{TokenKind::ObjectBegin};
      return true;
    case '[':
      if (!push(false)) return false;
      ++pos_;
      token = Token{TokenKind::ArrayBegin};
      return true;
    case '"':
      return string(token);
    case 't':
      return literal("true", token, TokenKind::Bool, true);
    case 'f':
      return literal("false", token, TokenKind::Bool, false);
    case 'n':
      return literal("null", token, TokenKind::Null, false);
    default:
      if (c == '-' || is_digit(c)) return number(token);
      return syntax("expected value", pos_ + 1);
  }
}

// Tells a cut-off word from a wrong one: "nul" at the end of the text is an EOF error, "nulx" an
// unexpected identifier. What follows the word is left for the next call.
bool JsonReader::literal(std::string_view word, Token& token, TokenKind kind, bool b) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (pos_ + k >= text_.size()) return syntax("EOF while parsing a value", text_.size());
    if (text_[pos_ + k] != word[k]) return syntax("expected ident", pos_ + k + 1);
  }
  pos_ += word.size();
  token = Token{kind};
  token.b = b;
  return true;
}

// Checks the grammar only and hands on the digits as text, so range and precision are the
// consumer's concern. A leading zero ends the integer part: in [012] the token is 0, and the next
// call fails on the 1 because it expects a comma.
bool JsonReader::number(Token& token) {
  std::size_t start = pos_;
  // Gives a zero byte past the end, which matches none of the tests below, so they need no bounds
  // checks.
  auto at = [&](std::size_t i) { return i < text_.size() ? text_[i] : '\0'; };
  std::size_t i = pos_;
  if (at(i) == '-') ++i;
  if (at(i) == '0') {
    ++i;
  } else if (is_digit(at(i))) {
    while (is_digit(at(i))) ++i;
  } else {
    return syntax("invalid number", i + 1);
  }
  if (at(i) == '.') {
    ++i;
    if (!is_digit(at(i))) return syntax("invalid number", i + 1);
    while (is_digit(at(i))) ++i;
  }
  if (at(i) == 'e' || at(i) == 'E') {
    ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    if (!is_digit(at(i))) return syntax("invalid number", i + 1);
    while (is_digit(at(i))) ++i;
  }
  pos_ = i;
  token = Token{TokenKind::Number};
  token.text = text_.substr(start, i - start);
  return true;
}

// A string without escapes is taken straight from the input; one with escapes is assembled in
// scratch_, which the next such string overwrites.
bool JsonReader::string(Token& token) {
  ++pos_;  // opening quote
  std::size_t start = pos_;
  // Fast path: no escapes.
  std::size_t i = pos_;
  unsigned char seen = 0;  // the bits of every byte: ASCII text needs no UTF-8 check
  while (i < text_.size() && text_[i] != '"' && text_[i] != '\\' &&
         static_cast<unsigned char>(text_[i]) >= 0x20) {
    seen |= static_cast<unsigned char>(text_[i]);
    ++i;
  }
  if (i < text_.size() && text_[i] == '"') {
    auto raw = text_.substr(start, i - start);
    if ((seen & 0x80) != 0) {
      auto valid = base::utf8::valid_prefix(raw);
      if (valid != raw.size()) return syntax("invalid unicode code point", start + valid + 1);
    }
    pos_ = i + 1;
    token = Token{TokenKind::String};
    token.text = raw;
    return true;
  }
  // Reached at the first backslash or control character, or at the end of the text; what was read
  // so far is kept and the loop goes on from there.
  scratch_.assign(text_.substr(start, i - start));
  auto valid = base::utf8::valid_prefix(scratch_);
  if (valid != scratch_.size()) return syntax("invalid unicode code point", start + valid + 1);
  pos_ = i;
  for (;;) {
    if (pos_ >= text_.size()) return syntax("EOF while parsing a string", pos_);
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return syntax("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
    }
    if (c != '\\') {
      std::size_t run = pos_;
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
             static_cast<unsigned char>(text_[run]) >= 0x20) {
        ++run;
      }
      auto piece = text_.substr(pos_, run - pos_);
      // Checking each run by itself is enough, as an escape between two runs cannot be part of a
      // multi-byte character.
      auto ok = base::utf8::valid_prefix(piece);
      if (ok != piece.size()) return syntax("invalid unicode code point", pos_ + ok + 1);
      scratch_.append(piece);
      pos_ = run;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return syntax("EOF while parsing a string", pos_);
    char e = text_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Moves pos_ only when all four digits are valid, so on failure the error position is that
        // of the first digit.
        auto read4 = [&](char32_t& out) {
          if (pos_ + 4 > text_.size()) return false;
          out = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
            if (h < 0) return false;
            out = out * 16 + static_cast<char32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        char32_t cp;
        if (!read4(cp)) return syntax("invalid escape", pos_);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone leading surrogate in hex escape", pos_);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            return syntax("unexpected end of hex escape", pos_);
          }
          pos_ += 2;
          char32_t low;
          if (!read4(low)) return syntax("invalid escape", pos_);
          if (low < 0xDC00 || low > 0xDFFF) return syntax("lone leading surrogate in hex escape", pos_);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::utf8::append(scratch_, cp);
        break;
      }
      default:
        return syntax("invalid escape", pos_);
    }
  }
  token = Token{TokenKind::String};
  token.text = scratch_;
  return true;
}

}  // namespace kiv_proto::reflect
