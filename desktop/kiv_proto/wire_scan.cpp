// Finds why protobuf binary data fails to decode as a message type. Protobuf's parser only says
// that it failed; this scan walks the wire format with the type's descriptors and names the
// first fault, with the chain of message and field names that lead to it.

#include "kiv_proto/wire_scan.hpp"

#include <google/protobuf/descriptor.h>

#include <mutex>
#include <unordered_map>
#include <vector>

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
    if (p != end && *p < 0x80) {  // most keys and lengths are one byte
      out = *p++;
      if (len) *len = 1;
      return true;
    }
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

// ---------------------------------------------------------------------------------------------
// Whether a parse left unknown fields

namespace {

// What the parser of a message type accepts under one field number without making it unknown.
struct WireField {
  static constexpr std::uint8_t UNDECLARED = 0xFF;
  // The field's own wire type, or UNDECLARED (anything under this number becomes unknown).
  std::uint8_t wire_type = UNDECLARED;
  // A repeated number field, accepted packed (wire type 2) as well.
  bool packable = false;
  // A field whose value can become unknown (a closed enumeration) or that this scan does not
  // follow (a group): its presence answers true.
  bool opaque = false;
  // A message field: the table its payload is scanned with.
  const struct WireTable* message = nullptr;
};

struct WireTable {
  // A type this scan does not follow (extension ranges, very high field numbers): any field of
  // it answers true.
  bool opaque = false;
  // Indexed by field number; numbers past the end are undeclared.
  std::vector<WireField> fields;
};

std::uint8_t own_wire_type(const FieldDescriptor& f) {
  switch (f.type()) {
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return 2;
    case FieldDescriptor::TYPE_GROUP:
      return 3;
    default:
      if (int width = fixed_width(f.type()); width != 0) return width == 4 ? 5 : 1;
      return 0;
  }
}

bool is_closed_enum(const FieldDescriptor& f) {
  using google::protobuf::FileDescriptor;
  return f.type() == FieldDescriptor::TYPE_ENUM &&
         (f.file()->syntax() != FileDescriptor::SYNTAX_PROTO3 ||
          f.enum_type()->file()->syntax() != FileDescriptor::SYNTAX_PROTO3);
}

// Field numbers above this make a type opaque (its messages are always treated as having unknown
// fields) rather than a huge table.
constexpr int MAX_DENSE_NUMBER = 4096;

class WireTables {
 public:
  // The table of a generated type, built with those of every type below it on first use.
  const WireTable* get(const Descriptor* type) {
    std::lock_guard lock(mutex_);
    return build(type);
  }

 private:
  const WireTable* build(const Descriptor* type) {
    if (auto it = tables_.find(type); it != tables_.end()) return it->second.get();
    auto& slot = tables_[type];
    slot = std::make_unique<WireTable>();
    WireTable* table = slot.get();
    int max_number = 0;
    for (int i = 0; i < type->field_count(); ++i) max_number = std::max(max_number, type->field(i)->number());
    if (max_number > MAX_DENSE_NUMBER || type->extension_range_count() > 0) {
      table->opaque = true;
      return table;
    }
    table->fields.resize(static_cast<std::size_t>(max_number) + 1);
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* f = type->field(i);
      WireField& w = table->fields[static_cast<std::size_t>(f->number())];
      w.wire_type = own_wire_type(*f);
      w.packable = f->is_repeated() && w.wire_type != 2 && w.wire_type != 3;
      w.opaque = is_closed_enum(*f) || f->type() == FieldDescriptor::TYPE_GROUP;
      // The sub-table may be this one or one still being built (a recursive type): its address
      // is all that is kept.
      if (f->type() == FieldDescriptor::TYPE_MESSAGE) w.message = build(f->message_type());
    }
    return table;
  }

  std::mutex mutex_;
  std::unordered_map<const Descriptor*, std::unique_ptr<WireTable>> tables_;
};

WireTables& wire_tables() {
  static auto* tables = new WireTables;  // used by decoders until the process ends
  return *tables;
}

bool leaves_unknown(const WireTable& table, Reader r, int depth) {
  while (r.remaining() > 0) {
    std::uint64_t key;
    if (!r.varint(key) || key > 0xFFFFFFFFULL) return true;
    const auto wire_type = static_cast<std::uint8_t>(key & 7);
    const std::uint64_t number = key >> 3;
    if (table.opaque || number >= table.fields.size()) return true;
    const WireField& field = table.fields[static_cast<std::size_t>(number)];
    if (field.opaque || field.wire_type == WireField::UNDECLARED) return true;
    if (wire_type != field.wire_type && !(field.packable && wire_type == 2)) return true;
    std::uint64_t v;
    switch (wire_type) {
      case 0:
        if (!r.varint(v)) return true;
        break;
      case 1:
        if (r.remaining() < 8) return true;
        r.p += 8;
        break;
      case 5:
        if (r.remaining() < 4) return true;
        r.p += 4;
        break;
      case 2: {
        if (!r.varint(v) || v > r.remaining()) return true;
        Reader payload{r.p, r.p + v};
        r.p += v;
        if (field.message != nullptr && (depth == 0 || leaves_unknown(*field.message, payload, depth - 1))) {
          return true;
        }
        break;
      }
      default:
        return true;
    }
  }
  return false;
}

}  // namespace

bool may_leave_unknown_fields(const Descriptor& type, std::span<const std::uint8_t> data) {
  if (type.file()->pool() != google::protobuf::DescriptorPool::generated_pool()) return true;
  // Generated types live as long as the process, and so do their tables: each thread remembers
  // the last one it used, as a stream of frames is mostly of one type.
  thread_local const Descriptor* last_type = nullptr;
  thread_local const WireTable* last_table = nullptr;
  if (last_type != &type) {
    last_table = wire_tables().get(&type);
    last_type = &type;
  }
  const WireTable* table = last_table;
  return leaves_unknown(*table, Reader{data.data(), data.data() + data.size()}, RECURSION_LIMIT);
}

}  // namespace kiv_proto
