/*
 * Frames, parses, encodes and decodes messages. A frame is a two-byte lead-in, an eight-byte type
 * tag, a big-endian 64-bit body length and the body; parse_view() takes one apart and
 * append_frame() or encode_kiv_protobuf() puts one together. Decoding goes by type: Protobuf
 * bodies through the protobuf parser, JSON and MessagePack through the reflective decoder.
 * Encoding leaves out negative zero in plain float fields with the help of per-type plans, which
 * are built under a lock and remembered by each thread. Large Protobuf bodies can be decoded while
 * their memory is given back.
 */
#include "kiv_proto/kiv_message.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "kiv_proto/reflect.hpp"
#include "kiv_proto/wire_scan.hpp"

namespace kiv_proto {

constexpr std::string_view log_target = "kiv_proto";

namespace {

// The two bytes a frame starts with; parse_view() checks them before it looks at the tag.
constexpr std::uint8_t LEAD_IN_0 = 0x1B;
constexpr std::uint8_t LEAD_IN_1 = 0x40;

// Two lower-case digits a byte, high half first: 0x1B becomes "1b". It appends, so the caller
// starts with an empty string.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
}

std::optional<KivMessageType> type_from_tag(std::span<const std::uint8_t> tag) {
  std::string_view t(reinterpret_cast<const char*>(tag.data()), tag.size());
  // Matching against message_type_tag() keeps parsing and encoding on one set of tags. A new type
  // must also be added to this list, or its frames are refused as unknown.
  for (auto type : {KivMessageType::Protobuf, KivMessageType::Json, KivMessageType::MessagePack}) {
    if (t == message_type_tag(type)) return type;
  }
  return std::nullopt;
}

// The lead-in, the tag and the body length of a frame.
std::array<std::uint8_t, FRAME_OVERHEAD> frame_head(KivMessageType type, std::uint64_t len) {
  std::array<std::uint8_t, FRAME_OVERHEAD> head{};
  head[0] = LEAD_IN_0;
  head[1] = LEAD_IN_1;
  auto tag = message_type_tag(type);
  std::memcpy(head.data() + 2, tag.data(), tag.size());
  // Most significant byte first: a length of 258 is written as six zero bytes, then 1, then 2.
  for (std::size_t k = 0; k < 8; ++k) head[HEADER_LENGTH + k] = static_cast<std::uint8_t>(len >> (56 - 8 * k));
  return head;
}

// Adds the frame behind what the buffer already holds, so several frames can be collected in one.
// The body must not point into the same buffer, because reserve() may move it.
template <class Buffer>
void append_frame(Buffer& out, KivMessageType type, std::span<const std::uint8_t> body) {
  out.reserve(out.size() + FRAME_OVERHEAD + body.size());
  auto head = frame_head(type, body.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
}

// Protobuf reports some decode failures (invalid UTF-8 in a string) on its own log, by default to
// standard error. Those go to our log instead, at debug level: the caller gets the failure with
// its reason from the decode error.
void route_protobuf_log() {
  // The handler applies to the whole process, so it is installed once, by whichever decode comes
  // first.
  static std::once_flag once;
  std::call_once(once, [] {
    google::protobuf::SetLogHandler(
        [](google::protobuf::LogLevel level, const char* file, int line, const std::string& text) {
          if (level >= google::protobuf::LOGLEVEL_FATAL) {
            KIV_ERROR("protobuf {}:{}: {}", file, line, text);
          } else {
            KIV_DEBUG("protobuf {}:{}: {}", file, line, text);
          }
        });
  });
}

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Where negative zero can hide in a message type: its own float and double fields without
// presence, and the message fields whose type has such a field itself or below. Such a field
// must not be written when it holds negative zero, which protobuf's writer would write. Worked
// out once per type and never freed (an encode may run while the process exits).
struct FloatPlan {
  // A message field worth going down into, together with its type's plan, which saves a lookup
  // during the walk.
  struct Member {
    const FieldDescriptor* field;
    const FloatPlan* plan;
  };
  // A oneof's members that lead to such fields; the one set is looked up among them.
  struct Oneof {
    const google::protobuf::OneofDescriptor* oneof;
    std::vector<Member> members;
  };
  // False means that nothing below this type needs a look, and the walk returns at once.
  bool may_hold = false;
  // Types with extension ranges are walked through every set field (extensions included).
  bool list_fields = false;
  std::vector<const FieldDescriptor*> floats;
  std::vector<Member> messages;
  std::vector<Oneof> oneofs;
};

// Repeated fields and fields with presence do not count: those are written because they have an
// element or are set, so a negative zero there is kept.
bool is_plain_float(const FieldDescriptor* f) {
  return (f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT || f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) &&
         !f->is_repeated() && !f->has_presence();
}

// Returns the plan of a type and builds the plans of all types it reaches on the way. The lock is
// held throughout, so no other thread sees a half-built plan. Plans are allocated one by one and
// never freed, so the returned pointer stays valid while the map grows. Whenever a type has a
// finished plan, so do the types below it, which is why only the fresh ones need work.
const FloatPlan* build_float_plans(const Descriptor* top) {
  static auto* mutex = new std::mutex;
  static auto* plans = new std::unordered_map<const Descriptor*, FloatPlan*>;
  std::lock_guard lock(*mutex);
  if (auto it = plans->find(top); it != plans->end()) return it->second;
  // Every type reachable from `top` that has no plan yet.
  std::vector<const Descriptor*> fresh;
  std::vector<const Descriptor*> todo{top};
  // Creates an empty slot for a type not seen before. References into an unordered_map survive
  // growth, so slot stays usable while other types are added.
  auto plan_of = [&](const Descriptor* d) -> FloatPlan*& { return (*plans)[d]; };
  while (!todo.empty()) {
    const Descriptor* d = todo.back();
    todo.pop_back();
    auto& slot = plan_of(d);
    // A type can be queued several times, once for each field that uses it, and is handled the
    // first time only.
    if (slot != nullptr) continue;
    // The slot is filled before the fields' types are queued, which is what makes a type that
    // contains itself come to an end.
    slot = new FloatPlan;
    fresh.push_back(d);
    slot->list_fields = d->extension_range_count() > 0;
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        todo.push_back(f->message_type());
      } else if (is_plain_float(f)) {
        slot->floats.push_back(f);
        slot->may_hold = true;
      }
    }
  }
  // A type may hold negative zero when it has such a field or a message field of a type that
  // may: settled by repeating until nothing changes, so recursive types come out right.
  for (bool changed = true; changed;) {
    changed = false;
    for (const Descriptor* d : fresh) {
      FloatPlan* plan = plan_of(d);
      if (plan->may_hold) continue;
      for (int i = 0; i < d->field_count() && !plan->may_hold; ++i) {
        const FieldDescriptor* f = d->field(i);
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && plan_of(f->message_type())->may_hold) {
          plan->may_hold = changed = true;
        }
      }
    }
  }
  // Runs only after the marks are final: choosing children earlier would drop fields whose type is
  // marked in a later round.
  for (const Descriptor* d : fresh) {
    FloatPlan* plan = plan_of(d);
    if (!plan->may_hold) continue;
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      const FloatPlan* child = plan_of(f->message_type());
      if (!child->may_hold) continue;
      FloatPlan::Member member{f, child};
      // An optional field sits in a oneof that protobuf makes up for it. This call ignores such
      // oneofs, so those fields join the ordinary message fields below.
      if (const auto* oneof = f->real_containing_oneof()) {
        auto it = std::find_if(plan->oneofs.begin(), plan->oneofs.end(),
                               [&](const FloatPlan::Oneof& o) { return o.oneof == oneof; });
        if (it == plan->oneofs.end()) it = plan->oneofs.insert(plan->oneofs.end(), FloatPlan::Oneof{oneof, {}});
        it->members.push_back(member);
      } else {
        plan->messages.push_back(member);
      }
    }
  }
  return plan_of(top);
}

// The plan of a message type; the last few types looked up are remembered by each thread, so
// the common case takes no lock.
const FloatPlan& float_plan(const Descriptor* d) {
  struct Entry {
    const Descriptor* type;
    const FloatPlan* plan;
  };
  constexpr std::size_t kWays = 8;
  thread_local Entry recent[kWays] = {};
  // The low four address bits say little, as allocations are aligned, so they are dropped before a
  // slot is picked: an address ending in 0x50 goes to slot 5. Two types that share a slot replace
  // each other, which costs a locked lookup but never gives a wrong plan, since the type is
  // compared.
  auto& e = recent[(reinterpret_cast<std::uintptr_t>(d) >> 4) % kWays];
  if (e.type != d) e = Entry{d, build_float_plans(d)};
  return *e.plan;
}

// Calls fn(message, reflection, field) for every float or double field without presence that
// the plan names, below the set message fields that may hold one, until fn returns true.
template <class M, class F>
bool for_each_plain_float(M& message, const FloatPlan& plan, F& fn);

// Serves both the read-only search and the clearing pass: with a const message it uses the Get
// calls, otherwise the Mutable ones. A true from fn is passed up at once and ends the whole walk.
template <class M, class F>
bool visit_member(M& message, const Reflection* r, const FloatPlan::Member& m, F& fn) {
  const FieldDescriptor* f = m.field;
  if (f->is_repeated()) {
    const int n = r->FieldSize(message, f);
    for (int i = 0; i < n; ++i) {
      if constexpr (std::is_const_v<M>) {
        if (for_each_plain_float(r->GetRepeatedMessage(message, f, i), *m.plan, fn)) return true;
      } else {
        if (for_each_plain_float(*r->MutableRepeatedMessage(&message, f, i), *m.plan, fn)) return true;
      }
    }
    return false;
  }
  // Must come before MutableMessage(), which would create an absent message and so change what is
  // encoded.
  if (!r->HasField(message, f)) return false;
  if constexpr (std::is_const_v<M>) {
    return for_each_plain_float(r->GetMessage(message, f), *m.plan, fn);
  } else {
    return for_each_plain_float(*r->MutableMessage(&message, f), *m.plan, fn);
  }
}

template <class M, class F>
bool for_each_plain_float(M& message, const FloatPlan& plan, F& fn) {
  if (!plan.may_hold) return false;
  const Reflection* r = message.GetReflection();
  if (plan.list_fields) {
    std::vector<const FieldDescriptor*> fields;
    r->ListFields(message, &fields);
    for (const FieldDescriptor* f : fields) {
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        // The plan is looked up by the field's type because an extension field is not among the
        // members recorded for this type.
        if (visit_member(message, r, FloatPlan::Member{f, &float_plan(f->message_type())}, fn)) return true;
      } else if (is_plain_float(f)) {
        if (fn(message, r, f)) return true;
      }
    }
    return false;
  }
  for (const FieldDescriptor* f : plan.floats) {
    if (fn(message, r, f)) return true;
  }
  for (const auto& m : plan.messages) {
    if (visit_member(message, r, m, fn)) return true;
  }
  for (const auto& o : plan.oneofs) {
    // At most one member of a oneof is set, so asking for it once replaces a HasField() call for
    // each member. A set member that is not in the list leads to no plain float and is passed
    // over.
    const FieldDescriptor* set = r->GetOneofFieldDescriptor(message, o.oneof);
    if (set == nullptr) continue;
    for (const auto& m : o.members) {
      if (m.field == set) {
        if (visit_member(message, r, m, fn)) return true;
        break;
      }
    }
  }
  return false;
}

// Starts the walk with the plan of the message's own type. The callback becomes an lvalue here, so
// the same object is used at all depths.
template <class M, class F>
bool for_each_plain_float(M& message, F&& fn) {
  return for_each_plain_float(message, float_plan(message.GetDescriptor()), fn);
}

bool is_negative_zero(const Message& m, const Reflection* r, const FieldDescriptor* f) {
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
    float v = r->GetFloat(m, f);
    // Comparing with zero is true for both zeros; only the sign bit tells them apart.
    return v == 0.0f && std::signbit(v);
  }
  if (f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
    double v = r->GetDouble(m, f);
    return v == 0.0 && std::signbit(v);
  }
  return false;
}

// The body of a message after `front` bytes left for the caller; a plain float or double field
// that holds negative zero is left out, as zero is.
std::expected<std::string, KivMessageEncodeError> serialize(const Message& message, std::size_t front) {
  const Message* source = &message;
  std::unique_ptr<Message> copy;
  // This first walk only searches and stops at the first hit, so a message without negative zero
  // is encoded without being copied.
  if (for_each_plain_float(message, [](const Message& m, const Reflection* r,
                                       const FieldDescriptor* f) { return is_negative_zero(m, r, f); })) {
    // The caller's message is const and must stay as it is, so the fields are cleared in a copy.
    copy.reset(message.New());
    copy->CopyFrom(message);
    for_each_plain_float(*copy, [](Message& m, const Reflection* r, const FieldDescriptor* f) {
      if (is_negative_zero(m, r, f)) r->ClearField(&m, f);
      // Returning false keeps the walk going, as every negative zero has to be cleared and not
      // just the first.
      return false;
    });
    source = copy.get();
  }
  // This call also stores the sizes of nested messages that SerializeWithCachedSizesToArray()
  // relies on, so it must run on the same object, with no change in between.
  std::size_t len = source->ByteSizeLong();
  if (len > static_cast<std::size_t>(INT_MAX)) return std::unexpected(KivMessageEncodeError(len));
  // The first front bytes stay zero for the caller to fill; the body is written behind them.
  std::string out(front + len, '\0');
  source->SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + front));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

std::string_view message_type_tag(KivMessageType type) {
  // Each tag must be exactly eight bytes: frame_head() copies it in front of the length field, and
  // type_from_tag() compares it with the eight bytes found there.
  switch (type) {
    case KivMessageType::Protobuf: return "kiv-pbuf";
    case KivMessageType::Json: return "kiv-json";
    case KivMessageType::MessagePack: return "kiv-mpak";
  }
  return "kiv-pbuf";
}

std::string_view message_type_name(KivMessageType type) {
  switch (type) {
    case KivMessageType::Protobuf: return "Protobuf";
    case KivMessageType::Json: return "Json";
    case KivMessageType::MessagePack: return "MessagePack";
  }
  return "Protobuf";
}

void fmt_debug(base::DebugFormatter& f, KivMessageType type) { f.write(message_type_name(type)); }

std::string_view frame_part_name(FramePart part) {
  switch (part) {
    case FramePart::Header: return "Header";
    case FramePart::BodySize: return "BodySize";
    case FramePart::Body: return "Body";
  }
  return "Header";
}

void fmt_debug(base::DebugFormatter& f, FramePart part) { f.write(frame_part_name(part)); }

// ---------------------------------------------------------------------------------------------
// Errors

KivMessageParseError KivMessageParseError::incomplete(std::uint64_t missing, FramePart part) {
  KivMessageParseError e;
  e.kind_ = Kind::Incomplete;
  // For an incomplete frame count_ holds the missing bytes of the named part; for a body that is
  // too large it holds the declared length.
  e.count_ = missing;
  e.part_ = part;
  return e;
}

KivMessageParseError KivMessageParseError::invalid_header(std::string lead_in_hex,
                                                          std::string raw_type_hex) {
  KivMessageParseError e;
  e.kind_ = Kind::InvalidHeader;
  e.lead_in_hex_ = std::move(lead_in_hex);
  e.raw_type_hex_ = std::move(raw_type_hex);
  return e;
}

KivMessageParseError KivMessageParseError::invalid_message_type(std::array<std::uint8_t, 8> raw) {
  KivMessageParseError e;
  e.kind_ = Kind::InvalidMessageType;
  e.raw_type_ = raw;
  return e;
}

KivMessageParseError KivMessageParseError::body_too_large(std::uint64_t declared) {
  KivMessageParseError e;
  e.kind_ = Kind::BodyTooLarge;
  e.count_ = declared;
  return e;
}

std::string KivMessageParseError::message() const {
  switch (kind_) {
    case Kind::Incomplete:
      // The text names the missing part only; the number of bytes appears in the debug form.
      return fmt::format("incomplete message, missing {}", frame_part_name(part_));
    case Kind::InvalidHeader:
      return fmt::format("invalid message header {} (raw type {})", lead_in_hex_, raw_type_hex_);
    case Kind::InvalidMessageType:
      return "invalid message type";
    case Kind::BodyTooLarge:
      return fmt::format("message body of {} bytes exceeds the limit of {} bytes", count_,
                         MAX_BODY_LENGTH);
  }
  return {};
}

void KivMessageParseError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Incomplete:
      f.debug_tuple("Incomplete").field(count_).field_raw(frame_part_name(part_)).finish();
      break;
    case Kind::InvalidHeader:
      f.debug_tuple("InvalidHeader").field(lead_in_hex_).field(raw_type_hex_).finish();
      break;
    case Kind::InvalidMessageType:
      f.debug_tuple("InvalidMessageType")
          .field(Bytes::copy_from(std::span<const std::uint8_t>(raw_type_)))
          .finish();
      break;
    case Kind::BodyTooLarge:
      f.debug_tuple("BodyTooLarge").field(count_).finish();
      break;
  }
}

std::string ProtobufDecodeError::message() const {
  std::string out = "failed to decode Protobuf message: ";
  // The path comes before the reason in the order it is stored: an entry of Hook and prompt adds
  // "Hook.prompt: ".
  for (const auto& [msg, field] : stack_) {
    out += msg;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description_;
  return out;
}

void ProtobufDecodeError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("DecodeError").field("description", description_).field("stack", stack_).finish();
}

// Only this constructor fills protobuf_, and the methods below read it only for the ProtobufDecode
// kind.
KivMessageDecodeError::KivMessageDecodeError(ProtobufDecodeError e)
    : kind_(Kind::ProtobufDecode), protobuf_(std::move(e)) {}

KivMessageDecodeError KivMessageDecodeError::json(std::string reason,
                                                  std::optional<JsonPosition> position) {
  KivMessageDecodeError e;
  e.kind_ = Kind::JsonDecode;
  e.reason_ = std::move(reason);
  e.position_ = position;
  return e;
}

KivMessageDecodeError KivMessageDecodeError::message_pack(std::string text) {
  KivMessageDecodeError e;
  e.kind_ = Kind::MessagePackDecode;
  e.reason_ = std::move(text);
  return e;
}

std::string KivMessageDecodeError::message() const {
  switch (kind_) {
    case Kind::ProtobufDecode:
      return protobuf_->message();
    case Kind::JsonDecode:
      // The position is optional, because a reason may come without a place in the text.
      if (position_) {
        return fmt::format("{} at line {} column {}", reason_, position_->line, position_->column);
      }
      return reason_;
    case Kind::MessagePackDecode:
      return reason_;
  }
  return {};
}

void KivMessageDecodeError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::ProtobufDecode:
      f.debug_tuple("ProtobufDecode").field(*protobuf_).finish();
      break;
    case Kind::JsonDecode:
      // Shows the finished text, so that the line and column appear in the debug form too.
      f.debug_tuple("JsonDecode").field(message()).finish();
      break;
    case Kind::MessagePackDecode:
      f.debug_tuple("MessagePackDecode").field(reason_).finish();
      break;
  }
}

std::string KivMessageEncodeError::message() const {
  return fmt::format("failed to encode Protobuf message: {} bytes exceed the 2 GiB limit", length_);
}

void KivMessageEncodeError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("MessageTooLarge").field("encoded_length", length_).finish();
}

// ---------------------------------------------------------------------------------------------
// Frames

std::expected<std::pair<KivMessage, std::size_t>, KivMessageParseError> KivMessage::parse(
    ByteCursor& cursor) {
  // The view's body still points into the cursor's buffer, so it goes through Bytes::copy_from
  // before it is put into a message. The second value is the length of the whole frame.
  auto view = parse_view(cursor);
  if (!view) return std::unexpected(std::move(view).error());
  return std::pair{KivMessage(view->first.type, Bytes::copy_from(view->first.body)), view->second};
}

// Takes one frame from the front of the cursor. The cursor moves on as the parts are accepted, so
// after an Incomplete error it may already stand behind the header; to try again with more data,
// start from the first byte of the frame. The returned body is valid only as long as the buffer
// under the cursor.
std::expected<std::pair<KivMessage::View, std::size_t>, KivMessageParseError> KivMessage::parse_view(
    ByteCursor& cursor) {
  if (cursor.remaining() < HEADER_LENGTH) {
    // The count covers the part being read and not the rest of the frame: with 4 of the 10 header
    // bytes present it is 6, although the length and the body are still to come.
    return std::unexpected(
        KivMessageParseError::incomplete(HEADER_LENGTH - cursor.remaining(), FramePart::Header));
  }
  auto head = cursor.rest().first(HEADER_LENGTH);
  cursor.advance(HEADER_LENGTH);
  if (head[0] != LEAD_IN_0 || head[1] != LEAD_IN_1) {
    std::string lead, raw;
    append_hex(lead, head.first(2));
    append_hex(raw, head.subspan(2));
    return std::unexpected(KivMessageParseError::invalid_header(std::move(lead), std::move(raw)));
  }
  auto type = type_from_tag(head.subspan(2));
  if (!type) {
    std::array<std::uint8_t, 8> raw{};
    std::memcpy(raw.data(), head.data() + 2, raw.size());
    return std::unexpected(KivMessageParseError::invalid_message_type(raw));
  }
  if (cursor.remaining() < 8) {
    return std::unexpected(
        KivMessageParseError::incomplete(8 - cursor.remaining(), FramePart::BodySize));
  }
  std::uint64_t len = 0;
  // Reads the length most significant byte first, the reverse of frame_head(): bytes ending in 1,
  // 2 give (1 << 8) | 2 = 258.
  for (std::uint8_t b : cursor.rest().first(8)) len = (len << 8) | b;
  cursor.advance(8);
  // Checked before the body is waited for, so an oversized length is refused at once and not
  // reported as missing bytes that a caller might go on collecting.
  if (len > MAX_BODY_LENGTH) {
    return std::unexpected(KivMessageParseError::body_too_large(len));
  }
  // An empty body passes: with a length of zero nothing can be missing, and the view holds an
  // empty span.
  if (cursor.remaining() < len) {
    return std::unexpected(
        KivMessageParseError::incomplete(len - cursor.remaining(), FramePart::Body));
  }
  auto body = cursor.rest().first(static_cast<std::size_t>(len));
  cursor.advance(static_cast<std::size_t>(len));
  return std::pair{View{*type, body}, FRAME_OVERHEAD + static_cast<std::size_t>(len)};
}

Bytes KivMessage::encode(KivMessageType type, std::span<const std::uint8_t> body) {
  std::string out;
  append_frame(out, type, body);
  return Bytes(std::move(out));
}

Bytes KivMessage::encode(KivMessageType type, std::string_view body) {
  return encode(type, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// Both forms append and leave the existing contents in place.
void KivMessage::encode_buf(std::string& out) const { append_frame(out, type_, body_.span()); }
void KivMessage::encode_buf(std::vector<std::uint8_t>& out) const {
  append_frame(out, type_, body_.span());
}

void KivMessage::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("KivMessage").field("body", body_).field("message_type", type_).finish();
}

std::expected<void, KivMessageDecodeError> KivMessage::decode_into(const KivMessage& message,
                                                                   google::protobuf::Message& out) {
  return decode_into(message.type_, message.body_.span(), out);
}

std::expected<void, KivMessageDecodeError> KivMessage::decode_into(KivMessageType type,
                                                                   std::span<const std::uint8_t> body,
                                                                   google::protobuf::Message& out) {
  switch (type) {
    case KivMessageType::Protobuf: {
      auto r = decode_protobuf_into(body, out);
      // The Protobuf decoder has its own error type, which is wrapped here so that callers deal
      // with one type for all encodings.
      if (!r) return std::unexpected(KivMessageDecodeError(std::move(r).error()));
      return {};
    }
    case KivMessageType::Json:
    case KivMessageType::MessagePack:
      return reflect::decode_reflective(type, body, out);
  }
  return {};
}

// The body's memory may be given back during a Protobuf decode, so the caller must not read it
// afterwards. The other encodings take the ordinary path.
std::expected<void, KivMessageDecodeError> KivMessage::decode_consuming(KivMessageType type,
                                                                        std::span<std::uint8_t> body,
                                                                        google::protobuf::Message& out) {
  if (type != KivMessageType::Protobuf) return decode_into(type, body, out);
  auto r = decode_protobuf_consuming(body, out);
  if (!r) return std::unexpected(KivMessageDecodeError(std::move(r).error()));
  return {};
}

std::expected<Bytes, KivMessageEncodeError> encode_kiv_protobuf(
    const google::protobuf::Message& message) {
  // The body is written in place behind the frame's head.
  auto frame = serialize(message, FRAME_OVERHEAD);
  if (!frame) return std::unexpected(frame.error());
  // The head can be written only now, because the length of the body is known after serializing.
  auto head = frame_head(KivMessageType::Protobuf, frame->size() - FRAME_OVERHEAD);
  std::memcpy(frame->data(), head.data(), head.size());
  return Bytes(std::move(*frame));
}

std::expected<std::string, KivMessageEncodeError> encode_protobuf(
    const google::protobuf::Message& message) {
  // No bytes are left in front, so the result is the bare body without a frame.
  return serialize(message, 0);
}

// Replaces the contents of out. On failure out is left empty, and the bytes are scanned a second
// time to find out where and why, so only a failed decode pays for the detailed reason.
std::expected<void, ProtobufDecodeError> decode_protobuf_into(std::span<const std::uint8_t> data,
                                                              google::protobuf::Message& out) {
  route_protobuf_log();
  out.Clear();
  // The size is tested first because ParseFromArray takes an int, which a larger size would not
  // fit.
  if (data.size() <= static_cast<std::size_t>(INT_MAX) &&
      out.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    // Undeclared (and reserved) fields are dropped, not carried along to where the message goes.
    // Walking the message for them costs about as much as the parse, so it is done only when a
    // scan of the bytes finds something the parser may have kept aside.
    if (may_leave_unknown_fields(*out.GetDescriptor(), data)) out.DiscardUnknownFields();
    return {};
  }
  out.Clear();
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(ProtobufDecodeError("message exceeds the 2 GiB limit"));
  }
  if (auto reason = scan_protobuf(*out.GetDescriptor(), data)) return std::unexpected(*reason);
  // The scan can find nothing wrong although the parser refused the data; this general text covers
  // that case.
  return std::unexpected(ProtobufDecodeError("invalid protobuf data"));
}

namespace {

// Bodies from this size on are decoded in pieces, giving back what the parse has read.
constexpr std::size_t CONSUMING_FROM = std::size_t{4} << 20;
// The step in which a large body is read and its memory given back, 1 MiB.
constexpr std::size_t PIECE = std::size_t{1} << 20;

// Hands a buffer to the parser a piece at a time. The parser may still read the piece handed out
// last and step back into it, so what lies before the one handed out before that is given back
// (whole pages only) when the next is asked for.
class ReleasingInput final : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit ReleasingInput(std::span<std::uint8_t> data)
      : data_(data), page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {}

  bool Next(const void** data, int* size) override {
    if (pos_ >= data_.size()) return false;
    // The release lags behind the reading. With pieces starting at 0, 1, 2 and 3 MiB, the first
    // three calls release nothing; the fourth finds previous_ at 1 MiB and gives back the first
    // piece, while the second and third stay readable.
    release_to(previous_);
    previous_ = last_;
    last_ = pos_;
    std::size_t n = std::min(PIECE, data_.size() - pos_);
    *data = data_.data() + pos_;
    *size = static_cast<int>(n);
    pos_ += n;
    return true;
  }
  // The parser returns the unread end of the last piece, and the next call of Next() hands it out
  // again from there.
  void BackUp(int count) override { pos_ -= static_cast<std::size_t>(count); }
  bool Skip(int count) override {
    // Stops at the end of the data and reports false when fewer bytes were left than asked for.
    std::size_t n = std::min(static_cast<std::size_t>(count), data_.size() - pos_);
    pos_ += n;
    return n == static_cast<std::size_t>(count);
  }
  std::int64_t ByteCount() const override { return static_cast<std::int64_t>(pos_); }

 private:
  void release_to(std::size_t offset) {
    auto base = reinterpret_cast<std::uintptr_t>(data_.data());
    // The start is rounded up and the end down, so that a page shared with memory outside the
    // range is never given back. With 4096-byte pages, a base of 0x1010 and an offset of 0x3000,
    // from is 0x2000 and to is 0x4000: two pages go.
    std::uintptr_t from = (base + released_ + page_ - 1) & ~(page_ - 1);
    std::uintptr_t to = (base + offset) & ~(page_ - 1);
    if (to > from) {
      // Private memory given back reads as zeros; a failure only leaves the pages where they were.
      (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
      // Remembers the rounded end, so the next release starts there and takes in the partial page
      // left over this time.
      released_ = to - base;
    }
  }

  std::span<std::uint8_t> data_;
  std::size_t page_;
  std::size_t pos_ = 0;
  std::size_t last_ = 0;
  std::size_t previous_ = 0;
  std::size_t released_ = 0;
};

}  // namespace

// Decodes a large body in pieces so that the input and the decoded message need not both stay in
// memory in full. Small bodies, those over the size limit and those the scan objects to go to
// decode_protobuf_into(), which leaves the bytes intact.
std::expected<void, ProtobufDecodeError> decode_protobuf_consuming(std::span<std::uint8_t> data,
                                                                   google::protobuf::Message& out) {
  // The reasons for a failure and the search for unknown fields read the bytes, so they are
  // looked at first; a body the scan faults takes the whole-buffer parse, whose verdict stands.
  if (data.size() < CONSUMING_FROM || data.size() > static_cast<std::size_t>(INT_MAX) ||
      scan_protobuf(*out.GetDescriptor(), data)) {
    return decode_protobuf_into(data, out);
  }
  route_protobuf_log();
  // Must be worked out before the parse, since the bytes it reads may be gone afterwards.
  const bool unknown = may_leave_unknown_fields(*out.GetDescriptor(), data);
  out.Clear();
  ReleasingInput input(data);
  if (!out.ParseFromZeroCopyStream(&input)) {
    // There is no second attempt or scan for a reason here: pages already given back may read as
    // zeros, so the data can no longer be trusted to be the original body.
    out.Clear();
    return std::unexpected(ProtobufDecodeError("invalid protobuf data"));
  }
  // Drops undeclared fields as decode_protobuf_into() does, so both paths give the same message.
  if (unknown) out.DiscardUnknownFields();
  return {};
}

}  // namespace kiv_proto
