// The reflective decoder of JSON and MessagePack bodies. Both readers deliver tokens; the mapper
// walks them with the message's descriptors from the descriptor pool, applies the protobuf JSON
// mapping strictly (unknown names and two members of one oneof are errors) and writes protobuf
// binary directly, which the generated type then decodes.

#include "kiv_proto/reflect.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>

#include "kiv_proto/descriptor_pool.hpp"
#include "kiv_proto/json_reader.hpp"
#include "kiv_proto/msgpack_reader.hpp"

namespace kiv_proto::reflect {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Protobuf binary output. Nested messages get a five-byte length, patched when they end, so
// nothing is copied twice however deep the nesting.
class Writer {
 public:
  std::string out;

  // Seven bits per byte, lowest first, with the top bit set on all but the last byte: 300 becomes
  // AC 02, and 0 is one zero byte.
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out += static_cast<char>((v & 0x7F) | 0x80);
      v >>= 7;
    }
    out += static_cast<char>(v);
  }
  // The field number sits above the three bits of the wire type: field 1 with wire type 2 is the
  // byte 0x0A.
  void tag(int number, int wire_type) {
    varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire_type));
  }
  // Little-endian by shifts, whatever the byte order of the host.
  void fixed32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  void fixed64(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  void bytes(int number, std::string_view data) {
    tag(number, 2);
    varint(data.size());
    out.append(data);
  }
  // Returns the offset of the length placeholder for end_nested(). It is an offset and not a
  // pointer because `out` may reallocate while the nested content is written.
  std::size_t begin_nested(int number) {
    tag(number, 2);
    std::size_t at = out.size();
    out.append(5, '\0');
    return at;
  }
  // Writes the length as a padded varint: the first four bytes keep the continuation bit even when
  // the rest is zero, so a length of 3 becomes 83 80 80 80 00. Protobuf parsers accept this longer
  // form. Nested messages must be closed innermost first, since an outer length counts all that
  // was written inside it.
  void end_nested(std::size_t at) {
    std::uint64_t len = out.size() - at - 5;
    for (int k = 0; k < 5; ++k) {
      auto b = static_cast<std::uint8_t>((len >> (7 * k)) & 0x7F);
      if (k < 4) b |= 0x80;
      out[at + static_cast<std::size_t>(k)] = static_cast<char>(b);
    }
  }
};

std::string_view token_name(TokenKind k) {
  switch (k) {
    case TokenKind::Null: return "null";
    case TokenKind::Bool: return "a boolean";
    case TokenKind::Int:
    case TokenKind::UInt:
    case TokenKind::Number: return "a number";
    case TokenKind::Float: return "a float";
    case TokenKind::String: return "a string";
    case TokenKind::Binary: return "binary data";
    case TokenKind::ObjectBegin: return "an object";
    case TokenKind::ArrayBegin: return "a list";
    // Reached for ObjectEnd and ArrayEnd.
    default: return "the end of a container";
  }
}

// A signed or unsigned integer read from a number token or from decimal text.
struct Integer {
  // May be true with magnitude 0, as for the text "-0"; the range checks treat that as plain zero.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Tries exact decimal digits first, so all 64 bits survive, and goes through a double only for
// other spellings. Empty text, a lone "-" and trailing characters give nullopt.
std::optional<Integer> integer_from_text(std::string_view text) {
  Integer out;
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-') {
    out.negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // from_chars reads no minus sign into an unsigned type, which is why the sign was taken off
  // first. Digits that overflow 64 bits fail here and go on to the check below.
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.magnitude);
  if (ec == std::errc() && p == digits.data() + digits.size()) return out;
  // "1.0", "1e3": accepted when the value is a whole number that a double holds exactly.
  double d;
  auto [q, ec2] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec2 != std::errc() || q != text.data() + text.size()) return std::nullopt;
  // The bound is 2^64: converting a double that large to uint64_t would be undefined. "1e3" passes
  // as 1000, "1.5" fails on trunc, and "18446744073709551616" fails on the bound.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 18446744073709551616.0) return std::nullopt;
  out.negative = d < 0;
  out.magnitude = static_cast<std::uint64_t>(std::fabs(d));
  return out;
}

// `allow_words` admits the spellings "NaN", "Infinity" and "-Infinity", which the protobuf JSON
// mapping writes as strings; floating() sets it for string tokens and not for number tokens.
std::optional<double> double_from_text(std::string_view text, bool allow_words) {
  if (allow_words) {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  double d;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // The whole text must be used up, and a number beyond the range of a double, such as 1e400, is
  // an error rather than infinity.
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

// Takes the standard and the URL-safe alphabet, even mixed, with or without padding; any other
// character, white space included, gives nullopt. Empty text decodes to empty bytes.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over after the groups of four carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else return std::nullopt;
    // `acc` is never cleared: older bits are pushed out at the top, and the mask below picks the
    // wanted byte. "AAEC/w==" has 6 characters after the padding is cut, so 36 bits: they give 00
    // 01 02 FF, and the last 4 bits are dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// One flag per field (or oneof) of a message; no allocation for the usual sizes.
class Flags {
 public:
  explicit Flags(std::size_t count) {
    // Rounds up to whole words: 257 flags take 5 words. Up to 256 flags the heap vector stays
    // empty, which is how words() knows to use the inline array.
    if (count > INLINE_BITS) heap_.resize((count + 63) / 64);
  }
  bool test(std::size_t i) const { return (words()[i / 64] >> (i % 64)) & 1U; }
  // Sets the flag; whether it was set before.
  bool test_and_set(std::size_t i) {
    std::uint64_t& word = words()[i / 64];
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const bool was = (word & bit) != 0;
    word |= bit;
    return was;
  }

 private:
  static constexpr std::size_t INLINE_BITS = 256;
  std::uint64_t* words() { return heap_.empty() ? inline_.data() : heap_.data(); }
  const std::uint64_t* words() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  std::array<std::uint64_t, INLINE_BITS / 64> inline_{};
  std::vector<std::uint64_t> heap_;
};

// A linear scan, since a descriptor has no lookup by JSON name that would serve here; FieldIndex
// avoids the repeated cost for the shared pool.
const FieldDescriptor* by_json_name(const Descriptor* d, std::string_view name) {
  for (int i = 0; i < d->field_count(); ++i) {
    if (d->field(i)->json_name() == name) return d->field(i);
  }
  return nullptr;
}

// The field an object member names: its JSON name first, then its proto name.
const FieldDescriptor* field_by_key(const Descriptor* d, std::string_view key) {
  const FieldDescriptor* f = by_json_name(d, key);
  return f != nullptr ? f : d->FindFieldByName(std::string(key));
}

// The same through an index per message type, for the types of the process-wide pool (which
// lives as long as the process, so the index never outlives its descriptors). Each thread keeps
// its own: no lock on the way.
class FieldIndex {
 public:
  // The first lookup of a type builds both of its maps and later ones only read them. The keys are
  // views of strings owned by the descriptors, so a type may be passed only if its pool lives as
  // long as this index.
  const FieldDescriptor* find(const Descriptor* d, std::string_view key) {
    auto [it, fresh] = types_.try_emplace(d);
    Names& names = it->second;
    if (fresh) {
      for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        // try_emplace keeps the first field in declaration order if two share a JSON name, the
        // same choice as by_json_name() makes.
        names.by_json.try_emplace(f->json_name(), f);
        names.by_name.try_emplace(f->name(), f);
      }
    }
    // JSON names win over proto names, as in field_by_key(), so both lookups resolve a key alike.
    if (auto j = names.by_json.find(key); j != names.by_json.end()) return j->second;
    if (auto n = names.by_name.find(key); n != names.by_name.end()) return n->second;
    return nullptr;
  }

 private:
  struct Names {
    std::unordered_map<std::string_view, const FieldDescriptor*> by_json;
    std::unordered_map<std::string_view, const FieldDescriptor*> by_name;
  };
  std::unordered_map<const Descriptor*, Names> types_;
};

FieldIndex& shared_index() {
  thread_local FieldIndex index;
  return index;
}

// Walks the tokens recursively and writes the binary form as it goes, with no tree in between. The
// methods for a value get its first token already read and consume the rest from the reader. Each
// false or nullopt result means that `error` is set and the output is incomplete and must be
// dropped. The depth of recursion is bounded by the nesting limit of the reader.
class Mapper {
 public:
  // `shared_pool`: the process-wide pool, whose types are looked up through the index.
  Mapper(ValueReader& reader, const google::protobuf::DescriptorPool* shared_pool)
      : r_(reader), shared_pool_(shared_pool) {}

  std::optional<KivMessageDecodeError> error;
  Writer w;

  // Stops at the ObjectEnd of the outermost message and asks for no further token, which is why
  // bytes after the value go unnoticed.
  bool top(const Descriptor* d) {
    Token t;
    if (!read(t)) return false;
    if (t.kind != TokenKind::ObjectBegin) {
      return fail(fmt::format("invalid type: {}, expected message {}", token_name(t.kind), d->full_name()));
    }
    return message_body(d);
  }

 private:
  // The reader's own failure, such as malformed input, is copied to `error`, so callers just
  // return false.
  bool read(Token& t) {
    if (!r_.next(t)) {
      error = r_.error();
      return false;
    }
    return true;
  }
  // Goes through the reader so that the error has the kind of the body's format and, for JSON, the
  // position reached so far.
  bool fail(std::string reason) {
    error = r_.fail(std::move(reason));
    return false;
  }

  // The members of an object, after its ObjectBegin.
  bool message_body(const Descriptor* d) {
    // Both sets belong to this one object; a nested message gets its own from its own call.
    Flags seen(static_cast<std::size_t>(d->field_count()));
    Flags oneof_set(static_cast<std::size_t>(d->oneof_decl_count()));
    for (;;) {
      Token key;
      if (!read(key)) return false;
      if (key.kind == TokenKind::ObjectEnd) return true;
      if (key.kind != TokenKind::String) return fail("key must be a string");
      const FieldDescriptor* f =
          d->file()->pool() == shared_pool_ ? shared_index().find(d, key.text) : field_by_key(d, key.text);
      if (f == nullptr) return fail(fmt::format("unrecognized field name '{}'", key.text));
      auto idx = static_cast<std::size_t>(f->index());
      // Marked before the value is read, so a null counts too: {"id":null,"id":1} is a duplicate.
      // The index is that of the field, so its JSON name and its proto name also count as the same
      // member.
      if (seen.test_and_set(idx)) return fail(fmt::format("duplicate field '{}'", key.text));

      // A second member of a oneof is reported at its name, unless its value is null.
      const auto* oneof = f->real_containing_oneof();
      // real_containing_oneof() leaves out the synthetic oneofs of proto3 optional fields, which
      // hold one field and cannot clash.
      if (oneof && oneof_set.test(static_cast<std::size_t>(oneof->index()))) {
        // Built before the value is read, because reading moves the reader's position on. It is
        // thrown away if the value turns out to be null.
        auto second_member = r_.fail(fmt::format("multiple fields provided for oneof '{}'", oneof->name()));
        Token v;
        // A value that cannot be read at all is reported as that failure and not as the clash of
        // members.
        if (!read(v)) return false;
        if (v.kind == TokenKind::Null) continue;
        error = std::move(second_member);
        return false;
      }
      Token v;
      if (!read(v)) return false;
      if (v.kind == TokenKind::Null) continue;  // leaves the field unset
      // Only a non-null member claims the oneof, so {"command":null,"hook":{}} is accepted.
      if (oneof) oneof_set.test_and_set(static_cast<std::size_t>(oneof->index()));
      if (!field(f, v)) return false;
    }
  }

  // `v` is the first token of the value and is never null here, as message_body() has dealt with
  // nulls.
  bool field(const FieldDescriptor* f, const Token& v) {
    // Maps must be tested first: in descriptors a map field is a repeated field of entry messages,
    // so is_repeated() is true for it as well.
    if (f->is_map()) {
      if (v.kind != TokenKind::ObjectBegin) return type_error(f, v, "an object");
      return map(f);
    }
    if (f->is_repeated()) {
      if (v.kind != TokenKind::ArrayBegin) return type_error(f, v, "a list");
      for (;;) {
        Token e;
        if (!read(e)) return false;
        if (e.kind == TokenKind::ArrayEnd) return true;
        if (e.kind == TokenKind::Null) return fail(fmt::format("null in the list '{}'", f->name()));
        // Each element is written with its own tag, numbers too. Protobuf parsers accept this
        // unpacked form also for fields declared packed. A list within a list fails in single(),
        // where no type takes an ArrayBegin.
        if (!single(f, f->number(), e)) return false;
      }
    }
    return single(f, f->number(), v);
  }

  // On the wire a map is a repeated message with the key as field 1 and the value as field 2, so
  // each pair becomes one nested message. Equal keys are all written, and the protobuf parser
  // keeps the last one.
  bool map(const FieldDescriptor* f) {
    const FieldDescriptor* kf = f->message_type()->map_key();
    const FieldDescriptor* vf = f->message_type()->map_value();
    for (;;) {
      Token k;
      if (!read(k)) return false;
      if (k.kind == TokenKind::ObjectEnd) return true;
      std::size_t at = w.begin_nested(f->number());
      // JSON keys are always strings, while single() takes only a real boolean for this type, so
      // the two words are handled here. Integer keys need no such case, as integer() reads decimal
      // text.
      if (kf->type() == FieldDescriptor::TYPE_BOOL && k.kind == TokenKind::String) {
        if (k.text != "true" && k.text != "false") return fail("invalid map key for a boolean");
        w.tag(1, 0);
        w.varint(k.text == "true" ? 1 : 0);
      } else if (!single(kf, 1, k)) {
        return false;
      }
      Token v;
      if (!read(v)) return false;
      if (v.kind == TokenKind::Null) return fail(fmt::format("null value in the map '{}'", f->name()));
      if (!single(vf, 2, v)) return false;
      w.end_nested(at);
    }
  }

  bool type_error(const FieldDescriptor* f, const Token& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {} for field '{}'", token_name(v.kind), expected,
                            f->name()));
  }

  // Accepts each token kind that can hold a whole number, decimal strings included, and leaves the
  // range to signed_in() and unsigned_in(). Sets `error` on every nullopt.
  std::optional<Integer> integer(const FieldDescriptor* f, const Token& v) {
    switch (v.kind) {
      case TokenKind::UInt: return Integer{false, v.u};
      case TokenKind::Int:
        // Adds 1 before negating, since the negative of the smallest int64 does not fit: -5 gives
        // 4 + 1 = 5, and the smallest value gives 2^63.
        return v.i < 0 ? Integer{true, static_cast<std::uint64_t>(-(v.i + 1)) + 1}
                       : Integer{false, static_cast<std::uint64_t>(v.i)};
      case TokenKind::Float:
        // Whole floats such as 2.0 count as integers; the bound of 2^64 keeps the conversion
        // defined.
        if (std::isfinite(v.f) && std::trunc(v.f) == v.f && std::fabs(v.f) < 18446744073709551616.0) {
          return Integer{v.f < 0, static_cast<std::uint64_t>(std::fabs(v.f))};
        }
        break;
      case TokenKind::Number:
      case TokenKind::String:
        if (auto i = integer_from_text(v.text)) return i;
        break;
      default:
        type_error(f, v, "an integer");
        return std::nullopt;
    }
    fail(fmt::format("invalid integer for field '{}'", f->name()));
    return std::nullopt;
  }

  // A signed value within [lo, hi].
  std::optional<std::int64_t> signed_in(const FieldDescriptor* f, const Token& v, std::int64_t lo, std::int64_t hi) {
    auto i = integer(f, v);
    if (!i) return std::nullopt;
    bool ok;
    std::int64_t value = 0;
    if (i->negative) {
      // The magnitude of `lo`, computed without overflow: for the int32 minimum it is 2147483647 +
      // 1 = 2147483648.
      ok = i->magnitude <= static_cast<std::uint64_t>(-(lo + 1)) + 1;
      // Subtracts 1 before the cast because 2^63 does not fit in int64: it becomes -(2^63 - 1) -
      // 1. Magnitude 0, from "-0", is set apart so that the subtraction does not wrap.
      if (ok) value = i->magnitude == 0 ? 0 : -static_cast<std::int64_t>(i->magnitude - 1) - 1;
    } else {
      ok = i->magnitude <= static_cast<std::uint64_t>(hi);
      value = static_cast<std::int64_t>(i->magnitude);
    }
    if (!ok) {
      fail(fmt::format("number out of range for field '{}'", f->name()));
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::uint64_t> unsigned_in(const FieldDescriptor* f, const Token& v, std::uint64_t hi) {
    auto i = integer(f, v);
    if (!i) return std::nullopt;
    // A negative zero passes as 0; any other negative number is out of range.
    if ((i->negative && i->magnitude != 0) || i->magnitude > hi) {
      fail(fmt::format("number out of range for field '{}'", f->name()));
      return std::nullopt;
    }
    return i->magnitude;
  }

  // Integers are converted to the nearest double, so those beyond 2^53 may lose their low bits.
  // Sets `error` whenever it returns nullopt.
  std::optional<double> floating(const FieldDescriptor* f, const Token& v) {
    std::optional<double> d;
    switch (v.kind) {
      case TokenKind::Float: d = v.f; break;
      case TokenKind::Int: d = static_cast<double>(v.i); break;
      case TokenKind::UInt: d = static_cast<double>(v.u); break;
      case TokenKind::Number: d = double_from_text(v.text, false); break;
      case TokenKind::String: d = double_from_text(v.text, true); break;
      default:
        type_error(f, v, "a number");
        return std::nullopt;
    }
    if (!d) fail(fmt::format("invalid number for field '{}'", f->name()));
    return d;
  }

  // One value (not a list) of field `f`, written under `number`.
  bool single(const FieldDescriptor* f, int number, const Token& v) {
    constexpr auto I32 = std::numeric_limits<std::int32_t>::min();
    constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
    constexpr auto I64 = std::numeric_limits<std::int64_t>::min();
    constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
    switch (f->type()) {
      case FieldDescriptor::TYPE_INT32:
      case FieldDescriptor::TYPE_INT64:
      case FieldDescriptor::TYPE_SINT32:
      case FieldDescriptor::TYPE_SINT64:
      case FieldDescriptor::TYPE_SFIXED32:
      case FieldDescriptor::TYPE_SFIXED64: {
        bool wide = f->type() == FieldDescriptor::TYPE_INT64 || f->type() == FieldDescriptor::TYPE_SINT64 ||
                    f->type() == FieldDescriptor::TYPE_SFIXED64;
        auto x = wide ? signed_in(f, v, I64, I64_MAX) : signed_in(f, v, I32, I32_MAX);
        if (!x) return false;
        // Sign-extended to 64 bits: protobuf writes a negative int32 as a ten-byte varint, so -1
        // must become 64 one-bits and not 32.
        auto u = static_cast<std::uint64_t>(*x);
        switch (f->type()) {
          case FieldDescriptor::TYPE_SINT32:
            w.tag(number, 0);
            // Zigzag keeps small negative numbers short: for -3 the left shift gives 0xFFFFFFFA,
            // and the exclusive or with all ones gives 5. The outer cast keeps the result within
            // 32 bits.
            w.varint(static_cast<std::uint32_t>((static_cast<std::uint32_t>(*x) << 1) ^ static_cast<std::uint32_t>(*x >> 31)));
            break;
          case FieldDescriptor::TYPE_SINT64:
            w.tag(number, 0);
            w.varint((u << 1) ^ static_cast<std::uint64_t>(*x >> 63));
            break;
          case FieldDescriptor::TYPE_SFIXED32:
            w.tag(number, 5);
            w.fixed32(static_cast<std::uint32_t>(u));
            break;
          case FieldDescriptor::TYPE_SFIXED64:
            w.tag(number, 1);
            w.fixed64(u);
            break;
          default:
            w.tag(number, 0);
            w.varint(u);
        }
        return true;
      }
      case FieldDescriptor::TYPE_UINT32:
      case FieldDescriptor::TYPE_FIXED32: {
        auto x = unsigned_in(f, v, std::numeric_limits<std::uint32_t>::max());
        if (!x) return false;
        if (f->type() == FieldDescriptor::TYPE_FIXED32) {
          w.tag(number, 5);
          w.fixed32(static_cast<std::uint32_t>(*x));
        } else {
          w.tag(number, 0);
          w.varint(*x);
        }
        return true;
      }
      case FieldDescriptor::TYPE_UINT64:
      case FieldDescriptor::TYPE_FIXED64: {
        auto x = unsigned_in(f, v, std::numeric_limits<std::uint64_t>::max());
        if (!x) return false;
        if (f->type() == FieldDescriptor::TYPE_FIXED64) {
          w.tag(number, 1);
          w.fixed64(*x);
        } else {
          w.tag(number, 0);
          w.varint(*x);
        }
        return true;
      }
      case FieldDescriptor::TYPE_FLOAT: {
        auto d = floating(f, v);
        if (!d) return false;
        // Refuses a finite double that a float cannot hold; NaN and the infinities pass, as they
        // have a float form.
        if (std::isfinite(*d) && std::fabs(*d) > std::numeric_limits<float>::max()) {
          return fail(fmt::format("float value out of range for field '{}'", f->name()));
        }
        w.tag(number, 5);
        w.fixed32(std::bit_cast<std::uint32_t>(static_cast<float>(*d)));
        return true;
      }
      case FieldDescriptor::TYPE_DOUBLE: {
        auto d = floating(f, v);
        if (!d) return false;
        w.tag(number, 1);
        w.fixed64(std::bit_cast<std::uint64_t>(*d));
        return true;
      }
      case FieldDescriptor::TYPE_BOOL:
        if (v.kind != TokenKind::Bool) return type_error(f, v, "a boolean");
        w.tag(number, 0);
        w.varint(v.b ? 1 : 0);
        return true;
      case FieldDescriptor::TYPE_STRING:
        if (v.kind != TokenKind::String) return type_error(f, v, "a string");
        w.bytes(number, v.text);
        return true;
      case FieldDescriptor::TYPE_BYTES:
        // Binary tokens are raw bytes and are copied as they are; a string is taken as base64
        // text.
        if (v.kind == TokenKind::Binary) {
          w.bytes(number, v.text);
          return true;
        }
        if (v.kind != TokenKind::String) return type_error(f, v, "base64 text");
        if (auto raw = base64_decode(v.text)) {
          w.bytes(number, *raw);
          return true;
        }
        return fail(fmt::format("invalid base64 text for field '{}'", f->name()));
      case FieldDescriptor::TYPE_ENUM: {
        if (v.kind == TokenKind::String) {
          // An exact match of the declared name, so a number inside a string is looked up as a
          // name too.
          const auto* value = f->enum_type()->FindValueByName(std::string(v.text));
          if (value == nullptr) {
            return fail(fmt::format("unknown value '{}' of enum {}", v.text, f->enum_type()->full_name()));
          }
          w.tag(number, 0);
          w.varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value->number())));
          return true;
        }
        // A number needs only to fit in int32; it is not checked against the declared values, as
        // proto3 enums keep unknown numbers.
        auto x = signed_in(f, v, I32, I32_MAX);
        if (!x) return false;
        w.tag(number, 0);
        w.varint(static_cast<std::uint64_t>(*x));
        return true;
      }
      case FieldDescriptor::TYPE_MESSAGE: {
        if (v.kind != TokenKind::ObjectBegin) return type_error(f, v, "an object");
        std::size_t at = w.begin_nested(number);
        // On failure the length stays unpatched, which does no harm because to_protobuf() drops
        // the output.
        if (!message_body(f->message_type())) return false;
        w.end_nested(at);
        return true;
      }
      case FieldDescriptor::TYPE_GROUP:
        return fail("groups are not supported");
    }
    return fail("unsupported field type");
  }

  ValueReader& r_;
  const google::protobuf::DescriptorPool* shared_pool_;
};

}  // namespace

// The reader only borrows `body`, while the returned string owns its bytes. `d` may come from any
// pool: fields of types outside the shared pool are found without the index.
std::expected<std::string, KivMessageDecodeError> to_protobuf(KivMessageType type,
                                                               std::span<const std::uint8_t> body,
                                                               const google::protobuf::Descriptor& d) {
  // Only the reader of the body's format is made.
  std::optional<JsonReader> json;
  std::optional<MessagePackReader> msgpack;
  ValueReader& reader = type == KivMessageType::Json
                            ? static_cast<ValueReader&>(json.emplace(std::string_view(
                                  reinterpret_cast<const char*>(body.data()), body.size())))
                            : msgpack.emplace(body);
  auto shared = DESCRIPTOR_POOL.get();
  Mapper mapper(reader, &shared->pool());
  // The binary form is rarely longer than the text it is read from.
  mapper.w.out.reserve(body.size());
  // `error` can be dereferenced here because every false result of the mapper has set it.
  if (!mapper.top(&d)) return std::unexpected(*mapper.error);
  return std::move(mapper.w.out);
}

std::expected<void, KivMessageDecodeError> decode_reflective(KivMessageType type,
                                                             std::span<const std::uint8_t> body,
                                                             google::protobuf::Message& out) {
  const std::string& name = out.GetDescriptor()->full_name();
  auto pool = DESCRIPTOR_POOL.get();
  // The mapping uses the pool's descriptor and not the one compiled into `out`; both must describe
  // the same message, since the bytes written with one are parsed with the other.
  const Descriptor* d = pool->get_message_by_name(name);
  if (d == nullptr) {
    std::fprintf(stderr, "descriptor for message type `%s` not found\n", name.c_str());
    // A generated type that the pool does not know is a fault of the build and not of the body, so
    // it is not returned as a decode error.
    std::abort();
  }
  auto bytes = to_protobuf(type, body, *d);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // An error from this step has the protobuf kind and not that of the body's format: a body within
  // the reader's nesting limit can still be too deep for protobuf.
  auto r = decode_protobuf_into(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), out);
  if (!r) return std::unexpected(KivMessageDecodeError(std::move(r).error()));
  return {};
}

}  // namespace kiv_proto::reflect
