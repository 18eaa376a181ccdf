#include "kiv_proto/debug.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace kiv_proto {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using google::protobuf::Reflection;

// Fields whose content is a credential or may hold one.
enum class Hide { None, Value };

bool is_environment_variable(const Descriptor* d) {
  return d->full_name() == "kiv_common.EnvironmentVariable";
}
bool is_handshake_secret(const FieldDescriptor* f) {
  return f->containing_type()->full_name() == "remote.Hostbound.Handshake" && f->name() == "secret";
}
// The map of an init hook is the shell's environment.
bool is_environment_map(const FieldDescriptor* f) {
  return f->containing_type()->full_name() == "local.InitHook" && f->name() == "env";
}

// "UiElement" -> "UI_ELEMENT".
std::string shouty_snake(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    char c = camel[i];
    bool upper = std::isupper(static_cast<unsigned char>(c));
    if (upper && i > 0) {
      char prev = camel[i - 1];
      bool next_lower = i + 1 < camel.size() && std::islower(static_cast<unsigned char>(camel[i + 1]));
      if (std::islower(static_cast<unsigned char>(prev)) || std::isdigit(static_cast<unsigned char>(prev)) ||
          (std::isupper(static_cast<unsigned char>(prev)) && next_lower)) {
        out += '_';
      }
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

void render_value(base::DebugFormatter& f, const Message& m, const FieldDescriptor* fd, int index,
                  Hide hide);

// One value of a field: the singular value (index -1) or element `index` of a list.
struct FieldValue {
  const Message* m;
  const FieldDescriptor* fd;
  int index;
  Hide hide = Hide::None;
  void fmt_debug(base::DebugFormatter& f) const { render_value(f, *m, fd, index, hide); }
};

struct Some {
  FieldValue v;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Some").field(v).finish(); }
};

struct Repeated {
  const Message* m;
  const FieldDescriptor* fd;
  void fmt_debug(base::DebugFormatter& f) const {
    auto list = f.debug_list();
    int n = m->GetReflection()->FieldSize(*m, fd);
    for (int i = 0; i < n; ++i) list.entry(FieldValue{m, fd, i});
    list.finish();
  }
};

struct Map {
  const Message* m;
  const FieldDescriptor* fd;
  Hide hide;
  void fmt_debug(base::DebugFormatter& f) const {
    const Reflection* r = m->GetReflection();
    std::vector<const Message*> entries;
    for (int i = 0; i < r->FieldSize(*m, fd); ++i) entries.push_back(&r->GetRepeatedMessage(*m, fd, i));
    const FieldDescriptor* key = fd->message_type()->map_key();
    const FieldDescriptor* value = fd->message_type()->map_value();
    auto less = [key](const Message* a, const Message* b) {
      const Reflection* ra = a->GetReflection();
      switch (key->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: return ra->GetString(*a, key) < ra->GetString(*b, key);
        case FieldDescriptor::CPPTYPE_INT32: return ra->GetInt32(*a, key) < ra->GetInt32(*b, key);
        case FieldDescriptor::CPPTYPE_INT64: return ra->GetInt64(*a, key) < ra->GetInt64(*b, key);
        case FieldDescriptor::CPPTYPE_UINT32: return ra->GetUInt32(*a, key) < ra->GetUInt32(*b, key);
        case FieldDescriptor::CPPTYPE_UINT64: return ra->GetUInt64(*a, key) < ra->GetUInt64(*b, key);
        case FieldDescriptor::CPPTYPE_BOOL: return ra->GetBool(*a, key) < ra->GetBool(*b, key);
        default: return false;
      }
    };
    std::stable_sort(entries.begin(), entries.end(), less);
    auto map = f.debug_map();
    for (const Message* e : entries) map.entry(FieldValue{e, key, -1}, FieldValue{e, value, -1, hide});
    map.finish();
  }
};

struct OneofMember {
  const Message* m;
  const FieldDescriptor* fd;
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_tuple(upper_camel(fd->name())).field(FieldValue{m, fd, -1}).finish();
  }
};

// A oneof as Some(Kind(value)) for its set member, or None.
struct OneofValue {
  const Message* m;
  const OneofDescriptor* oneof;
  void fmt_debug(base::DebugFormatter& f) const {
    if (const FieldDescriptor* set = m->GetReflection()->GetOneofFieldDescriptor(*m, oneof)) {
      f.debug_tuple("Some").field(OneofMember{m, set}).finish();
    } else {
      f.value(std::nullopt);
    }
  }
};

void render_enum(base::DebugFormatter& f, const EnumDescriptor* e, int number) {
  if (const auto* v = e->FindValueByNumber(number)) {
    f.write(enum_short_name(e->name(), v->name()));
  } else {
    f.write(fmt::to_string(number));
  }
}

void render_value(base::DebugFormatter& f, const Message& m, const FieldDescriptor* fd, int index,
                  Hide hide) {
  const Reflection* r = m.GetReflection();
  bool rep = index >= 0;
  if (hide == Hide::Value) {
    f.value(base::DebugRedacted{});
    return;
  }
  switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      f.value(rep ? r->GetRepeatedInt32(m, fd, index) : r->GetInt32(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      f.value(rep ? r->GetRepeatedInt64(m, fd, index) : r->GetInt64(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      f.value(rep ? r->GetRepeatedUInt32(m, fd, index) : r->GetUInt32(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      f.value(rep ? r->GetRepeatedUInt64(m, fd, index) : r->GetUInt64(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      f.value(rep ? r->GetRepeatedFloat(m, fd, index) : r->GetFloat(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      f.value(rep ? r->GetRepeatedDouble(m, fd, index) : r->GetDouble(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      f.value(rep ? r->GetRepeatedBool(m, fd, index) : r->GetBool(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      render_enum(f, fd->enum_type(), rep ? r->GetRepeatedEnumValue(m, fd, index) : r->GetEnumValue(m, fd));
      break;
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(m, fd, index, &scratch)
                                 : r->GetStringReference(m, fd, &scratch);
      if (fd->type() == FieldDescriptor::TYPE_BYTES) {
        std::vector<int> bytes(s.begin(), s.end());
        for (auto& b : bytes) b &= 0xFF;
        f.value(bytes);
      } else {
        f.value(s);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      render_message(f, rep ? r->GetRepeatedMessage(m, fd, index) : r->GetMessage(m, fd));
      break;
  }
}

}  // namespace

std::string upper_camel(std::string_view snake) {
  std::string out;
  bool start = true;
  for (char c : snake) {
    if (c == '_') {
      start = true;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = false;
  }
  return out;
}

std::string enum_short_name(std::string_view enum_name, std::string_view value_name) {
  std::string prefix = shouty_snake(enum_name) + "_";
  std::string_view rest = value_name;
  if (rest.size() > prefix.size() && rest.substr(0, prefix.size()) == prefix &&
      !std::isdigit(static_cast<unsigned char>(rest[prefix.size()]))) {
    rest.remove_prefix(prefix.size());
  }
  return upper_camel(rest);
}

void render_message(base::DebugFormatter& f, const Message& message) {
  const Descriptor* d = message.GetDescriptor();
  const Reflection* r = message.GetReflection();

  std::vector<const FieldDescriptor*> fields;
  for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
  std::sort(fields.begin(), fields.end(),
            [](const auto* a, const auto* b) { return a->number() < b->number(); });

  auto s = f.debug_struct(d->name());
  bool left_out = false;
  std::vector<const OneofDescriptor*> oneofs_done;
  for (const FieldDescriptor* fd : fields) {
    if (is_handshake_secret(fd)) {
      left_out = true;
      continue;
    }
    if (const OneofDescriptor* oneof = fd->real_containing_oneof()) {
      if (std::find(oneofs_done.begin(), oneofs_done.end(), oneof) != oneofs_done.end()) continue;
      oneofs_done.push_back(oneof);
      s.field(oneof->name(), OneofValue{&message, oneof});
      continue;
    }
    Hide hide = Hide::None;
    if ((is_environment_variable(d) && fd->name() == "value") || is_environment_map(fd)) {
      hide = Hide::Value;
    }
    if (fd->is_map()) {
      s.field(fd->name(), Map{&message, fd, hide});
    } else if (fd->is_repeated()) {
      s.field(fd->name(), Repeated{&message, fd});
    } else if (fd->has_presence()) {
      if (r->HasField(message, fd)) {
        s.field(fd->name(), Some{FieldValue{&message, fd, -1, hide}});
      } else {
        s.field(fd->name(), std::nullopt);
      }
    } else {
      s.field(fd->name(), FieldValue{&message, fd, -1, hide});
    }
  }
  if (left_out) {
    s.finish_non_exhaustive();
  } else {
    s.finish();
  }
}

std::string message_debug_string(const Message& message) {
  std::string out;
  base::DebugFormatter f(out);
  render_message(f, message);
  return out;
}

std::string oneof_debug_string(const Message& message, std::string_view oneof) {
  const OneofDescriptor* o = message.GetDescriptor()->FindOneofByName(std::string(oneof));
  if (o == nullptr) return "None";
  return base::debug_string(OneofValue{&message, o});
}

}  // namespace kiv_proto
