// Finds why protobuf binary data fails to decode as a message type. Protobuf's parser only says
// that it failed; this scan walks the wire format with the type's descriptors and names the
// first fault, with the chain of message and field names that lead to it.

#include <google/protobuf/descriptor.h>

#include "kiv_proto/kiv_message.hpp"
#include "base/utf8.hpp"

namespace kiv_proto {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr int RECURSION_LIMIT = 100;

struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;

  std::size_t remaining() const { return static_cast<std::size_t>(end - p); }

  // Reads a varint; its byte count goes to `len`.
  bool varint(std::uint64_t& out, int* len = nullptr) {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (p == end) return false;
      std::uint8_t b = *p++;
      if (i == 9 && b > 1) return false;
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) {
        out = v;
        if (len) *len = i + 1;
        return true;
      }
    }
    return false;
  }
};

std::optional<ProtobufDecodeError> fail(std::string text) { return ProtobufDecodeError(std::move(text)); }

// The name under which a field shows in the chain: its oneof's name for a oneof member.
std::string path_name(const FieldDescriptor& field) {
  if (const auto* oneof = field.real_containing_oneof()) return oneof->name();
  return field.name();
}

bool is_varint_type(FieldDescriptor::Type t) {
  switch (t) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_ENUM:
      return true;
    default:
      return false;
  }
}

int fixed_width(FieldDescriptor::Type t) {
  switch (t) {
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT:
      return 4;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

std::optional<ProtobufDecodeError> scan(const Descriptor* type, Reader r, int depth,
                                        std::optional<std::uint32_t> group, Reader* rest);

// Skips one field of the given wire type (the key has been read).
std::optional<ProtobufDecodeError> skip(Reader& r, int wire_type, std::uint32_t number, int depth) {
  std::uint64_t v;
  switch (wire_type) {
    case 0:
      if (!r.varint(v)) return fail("invalid varint");
      return std::nullopt;
    case 1:
      if (r.remaining() < 8) return fail("buffer underflow");
      r.p += 8;
      return std::nullopt;
    case 5:
      if (r.remaining() < 4) return fail("buffer underflow");
      r.p += 4;
      return std::nullopt;
    case 2:
      if (!r.varint(v)) return fail("invalid varint");
      if (v > r.remaining()) return fail("buffer underflow");
      r.p += v;
      return std::nullopt;
    case 3: {
      if (depth == 0) return fail("recursion limit reached");
      Reader after{r.p, r.end};
      if (auto e = scan(nullptr, Reader{r.p, r.end}, depth - 1, number, &after)) return e;
      r = after;
      return std::nullopt;
    }
    default:
      return fail("unexpected end group tag");
  }
}

std::optional<ProtobufDecodeError> scan_packed(const FieldDescriptor& field, Reader payload) {
  if (is_varint_type(field.type())) {
    std::uint64_t v;
    while (payload.remaining() > 0) {
      if (!payload.varint(v)) return fail("invalid varint");
    }
    return std::nullopt;
  }
  int width = fixed_width(field.type());
  if (width != 0 && payload.remaining() % static_cast<std::size_t>(width) != 0) {
    return fail("buffer underflow");
  }
  return std::nullopt;
}

// Scans one message body. With `group`, the body ends at the end-group tag of that number, and
// `rest` receives the reader after it.
std::optional<ProtobufDecodeError> scan(const Descriptor* type, Reader r, int depth,
                                        std::optional<std::uint32_t> group, Reader* rest) {
  while (r.remaining() > 0) {
    std::uint64_t key;
    int key_len = 0;
    if (!r.varint(key, &key_len)) return fail("invalid varint");
    if (key > 0xFFFFFFFFULL || key_len > 5) return fail(fmt::format("invalid key value: {}", key));
    int wire_type = static_cast<int>(key & 7);
    if (wire_type > 5) return fail(fmt::format("invalid wire type value: {}", wire_type));
    auto number = static_cast<std::uint32_t>(key >> 3);
    if (number == 0) return fail("invalid tag value: 0");
    if (wire_type == 4) {
      if (group && *group == number) {
        if (rest) *rest = r;
        return std::nullopt;
      }
      return fail("unexpected end group tag");
    }

    const FieldDescriptor* field = type ? type->FindFieldByNumber(static_cast<int>(number)) : nullptr;
    if (field == nullptr || wire_type != 2) {
      if (auto e = skip(r, wire_type, number, depth)) {
        if (field) e->push(type->name(), path_name(*field));
        return e;
      }
      continue;
    }

    std::uint64_t len;
    if (!r.varint(len)) return fail("invalid varint");
    if (len > r.remaining()) {
      auto e = ProtobufDecodeError("buffer underflow");
      e.push(type->name(), path_name(*field));
      return e;
    }
    Reader payload{r.p, r.p + len};
    r.p += len;

    std::optional<ProtobufDecodeError> e;
    switch (field->type()) {
      case FieldDescriptor::TYPE_STRING:
        if (!base::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(payload.p), len))) {
          e = ProtobufDecodeError("invalid string value: data is not UTF-8 encoded");
        }
        break;
      case FieldDescriptor::TYPE_MESSAGE:
        if (depth == 0) {
          e = ProtobufDecodeError("recursion limit reached");
        } else {
          e = scan(field->message_type(), payload, depth - 1, std::nullopt, nullptr);
        }
        break;
      case FieldDescriptor::TYPE_BYTES:
      case FieldDescriptor::TYPE_GROUP:
        break;
      default:
        if (field->is_repeated()) e = scan_packed(*field, payload);
        break;
    }
    if (e) {
      e->push(type->name(), path_name(*field));
      return e;
    }
  }
  if (group) return fail("buffer underflow");
  return std::nullopt;
}

}  // namespace

std::optional<ProtobufDecodeError> scan_protobuf(const google::protobuf::Descriptor& type,
                                                 std::span<const std::uint8_t> data) {
  return scan(&type, Reader{data.data(), data.data() + data.size()}, RECURSION_LIMIT,
              std::nullopt, nullptr);
}

}  // namespace kiv_proto
