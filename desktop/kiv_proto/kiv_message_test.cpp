/*
 * Checks the wire format from both ends: frames are built by hand as raw bytes and parsed, and
 * messages are encoded and compared with expected bytes, some of them also with protoc's output.
 * The helpers header, put_varint and wrap write bytes without calling the library under test, so
 * an encoder mistake cannot cancel out a decoder mistake. Parse tests look at the result and at
 * where the cursor stopped; decode tests look at what survives, what is dropped and how a failure
 * is worded. Faster decode paths are held against a plain decode of the same bytes. The last test
 * covers the JSON dump of a shell context.
 */
#include "kiv_proto/kiv_message.hpp"

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv_proto/messages.hpp"
#include "kiv_proto/shell_context.hpp"
#include "kiv_proto/testdata/test_tools.hpp"

namespace kiv_proto {
namespace {

using testing::hex;
using testing::to_hex;

// The 18 bytes before a body: two lead-in bytes, an eight-byte tag and the body length. The tag is
// copied as given, so a caller can pass an invalid one, and `len` need not match what the caller
// appends.
std::string header(std::string_view tag, std::uint64_t len) {
  std::string out = "\x1b@";
  out += tag;
  // Most significant byte first: a length of 5 becomes seven zero bytes and then 05.
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((len >> shift) & 0xFF);
  return out;
}

// Each row is one way a parse can fail, with the cursor position it must leave behind.
TEST(KivMessageParse, IncompleteAndInvalidFrames) {
  struct Case {
    std::string name;
    std::string buffer;
    KivMessageParseError::Kind kind;
    std::uint64_t missing;
    FramePart part;
    std::string text;
    // The cursor moves only past parts that were read whole: nine bytes leave it at 0, a full
    // header moves it to 10, and header plus length to 18 even though the body is short.
    std::size_t cursor_after;
  };
  // The bytes 00 to 09: the first two show up in the error text as the header 0001, the other
  // eight as the raw type.
  std::string ascending;
  for (int i = 0; i < 10; ++i) ascending += static_cast<char>(i);
  const std::vector<Case> cases = {
      {"empty", "", KivMessageParseError::Kind::Incomplete, 10, FramePart::Header,
       "incomplete message, missing Header", 0},
      {"nine bytes", std::string("\x1b@kiv-pbu"), KivMessageParseError::Kind::Incomplete, 1,
       FramePart::Header, "incomplete message, missing Header", 0},
      {"header only", "\x1b@kiv-pbuf", KivMessageParseError::Kind::Incomplete, 8,
       FramePart::BodySize, "incomplete message, missing BodySize", 10},
      {"short body", header("kiv-pbuf", 5) + "abc", KivMessageParseError::Kind::Incomplete, 2,
       FramePart::Body, "incomplete message, missing Body", 18},
      {"bad lead-in", ascending, KivMessageParseError::Kind::InvalidHeader, 0, FramePart::Header,
       "invalid message header 0001 (raw type 0203040506070809)", 10},
      {"upper-case tag", header("kiv-PBUF", 0), KivMessageParseError::Kind::InvalidMessageType, 0,
       FramePart::Header, "invalid message type", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteCursor cursor(c.buffer);
    auto r = KivMessage::parse(cursor);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(cursor.position(), c.cursor_after);
    // Only an incomplete frame has a missing count and a part to compare; the 0 and Header in the
    // other rows are fillers.
    if (c.kind == KivMessageParseError::Kind::Incomplete) {
      EXPECT_EQ(r.error().missing(), c.missing);
      EXPECT_EQ(r.error().part(), c.part);
      EXPECT_TRUE(r.error().is_incomplete());
    }
  }
}

// A failed parse keeps no state: the caller appends the new bytes and parses the whole buffer
// again from its start.
TEST(KivMessageParse, CompletesOnceTheBodyArrives) {
  std::string buffer = header("kiv-json", 5) + "abc";
  ByteCursor first(buffer);
  ASSERT_FALSE(KivMessage::parse(first).has_value());
  buffer += "de";
  // A new cursor is needed, as the failed parse left the first one at 18, behind the header and
  // length.
  ByteCursor cursor(buffer);
  auto r = KivMessage::parse(cursor);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The second member is the size of the whole frame, 18 + 5, not of the body alone.
  EXPECT_EQ(r->second, 23u);
  EXPECT_EQ(r->first.body().view(), "abcde");
  EXPECT_EQ(r->first.message_type(), KivMessageType::Json);

  // A declared length of 0 makes a complete frame, not one that still waits for a body.
  std::string empty = header("kiv-mpak", 0);
  ByteCursor c2(empty);
  auto e = KivMessage::parse(c2);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->second, 18u);
  EXPECT_TRUE(e->first.body().empty());
  EXPECT_EQ(e->first.message_type(), KivMessageType::MessagePack);
  // Zero bytes are a valid Protobuf message with nothing set, so this decodes to a LocalMessage
  // without a type instead of failing.
  auto decoded = KivMessage::decode<local::LocalMessage>(KivMessage(KivMessageType::Protobuf, Bytes()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->type_case(), local::LocalMessage::TYPE_NOT_SET);
}

TEST(KivMessageParse, TwoFramesAndOneByteAtATime) {
  // The frames take 18 + 3 = 21 and 18 + 2 = 20 bytes.
  std::string stream = header("kiv-pbuf", 3) + "one" + header("kiv-json", 2) + "{}";
  // Whole buffer: the first parse returns the first frame and never looks past it.
  ByteCursor cursor(stream);
  auto first = KivMessage::parse(cursor);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first.body().view(), "one");
  // The returned size counts from the start of the frame, so cutting off 21 bytes leaves exactly
  // the second frame.
  std::string rest = stream.substr(first->second);
  ByteCursor c2(rest);
  auto second = KivMessage::parse(c2);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->first.body().view(), "{}");
  EXPECT_EQ(second->second, rest.size());

  // Fed one byte at a time, the socket layer's loop yields the same two frames.
  std::string buffer;
  std::vector<KivMessage> frames;
  for (char c : stream) {
    buffer += c;
    // Parsing repeats until the buffer runs short, so frames that arrive together would all be
    // taken out. After a complete frame the buffer is empty here, and the next pass ends the loop
    // as incomplete.
    for (;;) {
      ByteCursor cur(buffer);
      auto r = KivMessage::parse(cur);
      if (!r) {
        // Every proper prefix of a valid frame must count as incomplete; any other error would
        // make a reader give up on a stream that is merely slow.
        ASSERT_TRUE(r.error().is_incomplete());
        break;
      }
      frames.push_back(r->first);
      // The stored frame is compared only after its bytes have left the buffer, so it must not
      // depend on them.
      buffer.erase(0, r->second);
    }
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], first->first);
  EXPECT_EQ(frames[1], second->first);
}

TEST(KivMessageParse, HugeDeclaredLengthIsRefusedWithoutBuffering) {
  // Adding the 18 bytes of framing to this length would wrap around to 17, less than the 21 bytes
  // present, so a size check on that sum would wrongly pass. The length has to be tested on its
  // own first.
  std::string buffer = header("kiv-pbuf", ~0ULL) + "abc";
  ByteCursor cursor(buffer);
  auto r = KivMessage::parse(cursor);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), KivMessageParseError::Kind::BodyTooLarge);
  EXPECT_EQ(r.error().declared_length(), ~0ULL);
  EXPECT_EQ(r.error().message(),
            "message body of 18446744073709551615 bytes exceeds the limit of 67108864 bytes");

  // Exactly the limit is still a frame that waits for its body.
  std::string at_limit = header("kiv-pbuf", MAX_BODY_LENGTH);
  ByteCursor c2(at_limit);
  auto r2 = KivMessage::parse(c2);
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(r2.error().is_incomplete());
  // No body byte has arrived, so the whole 67108864 bytes are missing.
  EXPECT_EQ(r2.error().missing(), MAX_BODY_LENGTH);
}

TEST(KivMessageEncode, FramesBodiesAndMessages) {
  auto frame = KivMessage::encode(KivMessageType::Json, std::string_view("{}"));
  EXPECT_EQ(frame.view(), header("kiv-json", 2) + "{}");

  // encode_buf appends: the byte already in the buffer stays in front of the 18 + 1 new ones.
  std::vector<std::uint8_t> buf = {0xAA};
  KivMessage(KivMessageType::MessagePack, Bytes(std::string("\x80", 1))).encode_buf(buf);
  EXPECT_EQ(buf.size(), 1u + 18 + 1);
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(buf.back(), 0x80);

  // A message with nothing set encodes to no bytes, yet it still gets a full frame with length 0.
  remote::Clientbound empty;
  auto framed = encode_kiv_protobuf(empty);
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(framed->view(), header("kiv-pbuf", 0));
  EXPECT_EQ(testing::protoc_encode("remote.Clientbound", ""), "");

  // The explicit length 4 keeps the trailing zero byte, which a plain C string would lose; the
  // dump must escape it and the 1b.
  EXPECT_EQ(base::debug_string(KivMessage(KivMessageType::Protobuf, Bytes(std::string("\x1b@a\0", 4)))),
            "KivMessage { body: b\"\\x1b@a\\0\", message_type: Protobuf }");
}

// Our encoding of a message next to protoc's encoding of the same text, and protoc's raw decode
// of our bytes.
TEST(KivMessageEncode, MatchesProtoc) {
  // `bytes_hex` is the one expectation for both encoders: `ours` returns our bytes for a message
  // built in code, while protoc gets `type` and `text`.
  struct Case {
    std::string type;
    std::string text;
    std::string bytes_hex;
    std::function<std::string()> ours;
  };
  // Worked bytes: zigzag turns -1 into 1, so field 2 is 10 01. Repeated modifiers are packed into
  // one field 4, 22 02, followed by the values 03 00. A NaN is a little-endian fixed32 after key
  // 0d. The false preexec has presence and is written as 78 00. The negative zero rows go through
  // encode_protobuf, which leaves the value out; an origin holding nothing else stays present as
  // 0a 00.
  const std::vector<Case> cases = {
      {"kiv_common.Json.Number", "i64: -1", "10 01",
       [] {
         kiv_common::Json_Number n;
         n.set_i64(-1);
         return n.SerializeAsString();
       }},
      {"kiv.KeyEvent", "modifiers: MODIFIERS_SHIFT modifiers: MODIFIERS_CONTROL", "22 02 03 00",
       [] {
         kiv::KeyEvent k;
         k.add_modifiers(kiv::MODIFIERS_SHIFT);
         k.add_modifiers(kiv::MODIFIERS_CONTROL);
         return k.SerializeAsString();
       }},
      {"kiv.Point", "y: 0", "",
       [] {
         kiv::Point p;
         p.set_x(-0.0f);
         return *encode_protobuf(p);
       }},
      {"kiv.Frame", "origin { }", "0a 00",
       [] {
         kiv::Frame f;
         f.mutable_origin()->set_x(-0.0f);
         return *encode_protobuf(f);
       }},
      {"kiv.Point", "x: nan", "0d 00 00 c0 7f",
       [] {
         kiv::Point p;
         p.set_x(std::numeric_limits<float>::quiet_NaN());
         return p.SerializeAsString();
       }},
      {"kiv_common.ShellContext", "preexec: false", "78 00",
       [] {
         kiv_common::ShellContext c;
         c.set_preexec(false);
         return c.SerializeAsString();
       }},
      {"kiv_common.ShellContext", "", "",
       [] { return kiv_common::ShellContext().SerializeAsString(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.text);
    EXPECT_EQ(to_hex(c.ours()), c.bytes_hex);
    EXPECT_EQ(to_hex(testing::protoc_encode(c.type, c.text)), c.bytes_hex);
  }
  // protoc reads our zigzag field back as the raw varint 1.
  EXPECT_EQ(testing::protoc_decode("", hex("10 01")), "2: 1\n");
}

// Threads encoding at once, each type for the first time on its thread, leave out negative
// zero the same way: below a oneof member, an optional member and a plain member.
TEST(KivMessageEncode, NegativeZeroIsLeftOutByEveryThreadAtOnce) {
  // -0.0f compares equal to 0.0f but has its sign bit set, so a serializer that tests the bits
  // would write it. Here it sits three messages deep.
  auto window = [](float x) {
    kiv::WindowFocusChangedNotification n;
    n.mutable_window()->mutable_frame()->mutable_origin()->set_x(x);
    return n;
  };
  kiv::Notification in_oneof;
  *in_oneof.mutable_window_focus_changed_notification() = window(-0.0f);
  kiv::PositionWindowRequest plain;
  plain.mutable_size()->set_height(-0.0f);
  plain.mutable_anchor()->set_y(3.0f);
  const auto zero = window(-0.0f);
  const auto one = window(1.0f);
  // In the third row, 0a 09, 12 07 and 0a 05 open window, frame and origin, and 0d 00 00 80 3f is
  // x = 1.0. With x left out the inner lengths shrink to 4, 2 and 0, as in the second row; the
  // first row adds the oneof key 3a and its length 6. The threads read these messages through
  // pointers, so the messages must outlive the join below.
  const std::vector<std::pair<const google::protobuf::Message*, std::string>> cases = {
      {&in_oneof, "3a 06 0a 04 12 02 0a 00"},
      {&zero, "0a 04 12 02 0a 00"},
      {&one, "0a 09 12 07 0a 05 0d 00 00 80 3f"},
      {&plain, "0a 05 15 00 00 40 40 12 00"},
  };
  // Atomic because the four threads may count a mismatch at the same time; it is read after they
  // are joined.
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number shifts the starting case: thread 0 begins with the oneof, thread 3
        // with the plain request, so different messages are encoded side by side.
        const auto& [message, bytes] = cases[static_cast<std::size_t>(t + i) % cases.size()];
        if (to_hex(*encode_protobuf(*message)) != bytes) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& [message, bytes] : cases) EXPECT_EQ(to_hex(*encode_protobuf(*message)), bytes);
}

// preexec() returns false both for a field set to false and for an absent one; only has_preexec()
// tells them apart, so that is what must survive framing, parsing and decoding.
TEST(KivMessageDecode, PresenceSurvivesARoundTrip) {
  kiv_common::ShellContext c;
  c.set_preexec(false);
  auto frame = encode_kiv_protobuf(c);
  ByteCursor cursor(frame->view());
  auto parsed = KivMessage::parse(cursor);
  ASSERT_TRUE(parsed.has_value());
  auto back = KivMessage::decode<kiv_common::ShellContext>(parsed->first);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->has_preexec());
  EXPECT_FALSE(back->preexec());
  EXPECT_FALSE(back->has_osc_lock());
}

TEST(KivMessageDecode, UndeclaredAndReservedFieldsAreDropped) {
  // LocalMessage with field 9 (undeclared) next to a hook.
  auto body = hex("48 07 1a 00");
  auto msg = decode_protobuf<local::LocalMessage>(body);
  ASSERT_TRUE(msg.has_value());
  EXPECT_TRUE(msg->has_hook());
  // Unknown fields that a message had kept would be written back here, so the missing 48 07 proves
  // the drop.
  EXPECT_EQ(to_hex(msg->SerializeAsString()), "1a 00");

  // ShellContext with the reserved numbers 6, 9 and 12 and a pid.
  auto ctx = decode_protobuf<kiv_common::ShellContext>(hex("30 01 4a 01 78 62 00 08 05"));
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->pid(), 5);
  EXPECT_EQ(to_hex(ctx->SerializeAsString()), "08 05");
}

// Base 128, lowest seven bits first, with the high bit set on each byte that has a successor: 802
// becomes a2 06. The loop body runs before the test, so 0 still yields one byte.
void put_varint(std::string& out, std::uint64_t n) {
  do {
    std::uint8_t b = n & 0x7F;
    n >>= 7;
    out += static_cast<char>(n ? (b | 0x80) : b);
  } while (n);
}

// A length-delimited field holding `inner`.
std::string wrap(int field, const std::string& inner) {
  std::string out;
  // The key is the field number shifted by three plus wire type 2: field 3 gives 1a, and field 100
  // gives 802, which takes two bytes.
  put_varint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
  put_varint(out, inner.size());
  return out + inner;
}

// Pins the exact wording of decode failures, including the path of enclosing fields, which is
// listed from the innermost message outwards.
TEST(KivMessageDecode, FailureReasons) {
  // Built from the inside out: ttys (field 2) holds the byte ff, which is not valid in UTF-8,
  // inside context (1), the edit buffer hook (100) and the LocalMessage's hook (3).
  std::string nested_bad = wrap(3, wrap(100, wrap(1, wrap(2, "\xff"))));
  struct Case {
    std::string name;
    std::string body;
    std::string text;
  };
  // The key ff ff ff ff 7f carries 35 one bits, 2^35 - 1 = 34359738367. 0e and 0f are field 1 with
  // wire types 6 and 7. 1a 05 announces five bytes where one follows, and 48 ff ends on a byte
  // that promises another.
  const std::vector<Case> cases = {
      {"invalid UTF-8, nested", nested_bad,
       "failed to decode Protobuf message: ShellContext.ttys: EditBufferHook.context: Hook.hook: "
       "LocalMessage.type: invalid string value: data is not UTF-8 encoded"},
      {"key above 32 bits", hex("ff ff ff ff 7f"),
       "failed to decode Protobuf message: invalid key value: 34359738367"},
      {"wire type 6", hex("0e"), "failed to decode Protobuf message: invalid wire type value: 6"},
      {"wire type 7", hex("0f 00"), "failed to decode Protobuf message: invalid wire type value: 7"},
      {"field 0", hex("00"), "failed to decode Protobuf message: invalid tag value: 0"},
      {"field 0, length-delimited", hex("02 00"),
       "failed to decode Protobuf message: invalid tag value: 0"},
      {"truncated member", hex("1a 05 00"),
       "failed to decode Protobuf message: LocalMessage.type: buffer underflow"},
      {"truncated varint", hex("48 ff"), "failed to decode Protobuf message: invalid varint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = KivMessage::decode<local::LocalMessage>(KivMessage(KivMessageType::Protobuf, Bytes(c.body)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), KivMessageDecodeError::Kind::ProtobufDecode);
    EXPECT_EQ(r.error().message(), c.text);
  }
}

// A decode skips the walk that drops unknown fields when a scan of the bytes finds nothing the
// parser could have kept aside. Whatever the bytes, the message must come out as a parse followed
// by that walk leaves it.
TEST(KivMessageDecode, SkippingTheUnknownFieldWalkChangesNothing) {
  local::LocalMessage full;
  auto* init = full.mutable_hook()->mutable_init();
  init->mutable_context()->set_pid(7);
  init->mutable_context()->set_ttys("/dev/pts/1");
  (*init->mutable_env())["HOME"] = "/home/user";
  const std::string clean = full.SerializeAsString();
  // An EditBufferHook (hook field 100) whose context (field 1) holds `context`.
  auto edit_buffer = [](const std::string& context) { return wrap(3, wrap(100, wrap(1, context))); };
  // An InitHook whose env map (field 100) holds one entry.
  auto env_entry = [](const std::string& entry) { return wrap(3, wrap(101, wrap(100, entry))); };
  struct Case {
    std::string name;
    std::string body;
  };
  // f8 06, f9 06 and fd 06 are all field 111, as varint, fixed64 and fixed32. 0a 01 41 gives pid,
  // normally a varint, a length-delimited value, so it counts as unknown though its number is
  // declared. In the map entry, 18 01 is a field 3 beside key and value. The clean prefix catches
  // a scan that stops too early.
  std::vector<Case> local_cases = {
      {"no unknown field", clean},
      {"undeclared field three levels down", edit_buffer(hex("08 05 f8 06 01"))},
      {"reserved number three levels down", edit_buffer(hex("30 01 08 05"))},
      {"declared field with another wire type", edit_buffer(hex("0a 01 41 08 05"))},
      {"undeclared field after a clean prefix", clean + hex("48 07")},
      {"undeclared fixed64 and fixed32", edit_buffer(hex("f9 06 01 02 03 04 05 06 07 08 fd 06 01 02 03 04"))},
      {"map entry with an undeclared field", env_entry(wrap(1, "K") + wrap(2, "V") + hex("18 01"))},
      {"map entry, clean", env_entry(wrap(1, "K") + wrap(2, "V"))},
  };
  for (const auto& c : local_cases) {
    SCOPED_TRACE(c.name);
    local::LocalMessage expected;
    ASSERT_TRUE(expected.ParseFromString(c.body));
    // This is the full walk, run unconditionally to get the reference; it reaches nested messages
    // too.
    expected.DiscardUnknownFields();
    auto got = decode_protobuf<local::LocalMessage>(c.body);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->ShortDebugString(), expected.ShortDebugString());
    // Comparing bytes works because no env map here has more than one entry; with more, equal maps
    // may serialize in different orders.
    EXPECT_EQ(to_hex(got->SerializeAsString()), to_hex(expected.SerializeAsString()));
  }

  // An enumeration number the type does not name stays in its field (the enumerations are
  // open); a repeated enumeration is read packed and unpacked alike.
  auto setup = decode_protobuf<stress::Serverbound>(wrap(1, hex("08 07 10 02")));
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(static_cast<int>(setup->setup().kind()), 7);
  EXPECT_EQ(setup->setup().i(), 2);
  EXPECT_EQ(to_hex(setup->SerializeAsString()), "0a 04 08 07 10 02");
  // The same two values as one packed field (22), as one key per value (20), and once more with an
  // extra field 6 that must vanish. All three come out packed.
  for (const auto& body : {hex("22 02 03 09"), hex("20 03 20 09"), hex("20 03 20 09 30 01")}) {
    SCOPED_TRACE(to_hex(body));
    auto key = decode_protobuf<kiv::KeyEvent>(body);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->modifiers_size(), 2);
    EXPECT_EQ(static_cast<int>(key->modifiers(1)), 9);
    EXPECT_EQ(to_hex(key->SerializeAsString()), "22 02 03 09");
  }
}

// Large bodies the caller drops afterwards are decoded in pieces, giving back what the parse has
// read: the message, the dropped unknown fields and the failure reasons must be those of the
// whole-buffer decode, with small fields cut at every piece boundary (a map of many entries).
TEST(KivMessageDecode, ConsumingALargeBodyDecodesAsTheWholeBuffer) {
  local::LocalMessage many;
  auto* env = many.mutable_hook()->mutable_init()->mutable_env();
  // About 28 bytes per entry, some 5.7 million in all, so that many entries straddle the places
  // where the input is cut.
  for (int i = 0; i < 200000; ++i) (*env)[fmt::format("KEY_{:06}", i)] = fmt::format("value {}", i);
  local::LocalMessage long_text;
  long_text.mutable_hook()->mutable_edit_buffer()->set_text(std::string(6 << 20, 'x'));
  long_text.mutable_hook()->mutable_edit_buffer()->mutable_context()->set_pid(7);
  const std::string text_body = long_text.SerializeAsString();
  std::string bad_utf8 = text_body;
  // The x's make up nearly the whole body, so its middle byte lies inside the text and no key or
  // length is damaged.
  bad_utf8[bad_utf8.size() / 2] = '\xff';
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"map of many small entries", many.SerializeAsString()},
      {"one long string", text_body},
      {"undeclared field after a long string", text_body + hex("48 07")},
      {"invalid UTF-8 in a long string", bad_utf8},
      {"truncated", text_body.substr(0, text_body.size() - 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the bodies large if the data above is changed, and makes the index at 2 MiB in the
    // last check valid.
    ASSERT_GE(c.body.size(), std::size_t{4} << 20);
    local::LocalMessage expected;
    auto want = decode_protobuf_into(testing::span_of(c.body), expected);
    // A copy, because the consuming decode wipes its input while the case's body has to stay
    // intact.
    std::vector<std::uint8_t> bytes(c.body.begin(), c.body.end());
    local::LocalMessage got;
    auto r = decode_protobuf_consuming(bytes, got);
    ASSERT_EQ(r.has_value(), want.has_value());
    // Both decodes must fail with the same words; what a failed decode left in the message is not
    // compared.
    if (!want) {
      EXPECT_EQ(r.error().message(), want.error().message());
      continue;
    }
    // Compared field by field, as two equal maps may serialize their entries in different orders.
    // The size does not depend on that order.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, expected));
    EXPECT_EQ(got.ByteSizeLong(), expected.ByteSizeLong());
    // What the parse left behind went back to the system.
    EXPECT_EQ(bytes[std::size_t{2} << 20], 0);
  }
}

// Json -> Array -> Json -> ... : `levels` nested messages below the top one.
std::string nested_json(int levels) {
  // Grows from the innermost message outwards; the last pass, i = 1, puts field 5 into the top
  // Json. Two levels give 2a 02 0a 00, and 0 levels an empty Json.
  std::string inner;
  for (int i = levels; i > 0; --i) {
    // Odd levels are Json inside an Array (field 1), even ones Array inside a Json (field 5).
    inner = wrap((i % 2 == 1) ? 5 : 1, inner);
  }
  return inner;
}

// Tests both sides of the boundary: 100 levels below the top message decode, 101 do not.
TEST(KivMessageDecode, NestingIsLimitedToOneHundredLevels) {
  EXPECT_TRUE(decode_protobuf<kiv_common::Json>(nested_json(100)).has_value());
  auto r = decode_protobuf<kiv_common::Json>(nested_json(101));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().description(), "recursion limit reached");
  // Every level is named, the one whose field would have gone one level too deep included.
  EXPECT_EQ(r.error().stack().size(), 101u);
  // The outermost message is last in the stack, the same order as in the failure texts.
  EXPECT_EQ(r.error().stack().back(), (std::pair<std::string, std::string>{"Json", "value"}));
}

// A missing context dumps as null, while an empty one dumps all its keys, so a reader can rely on
// each key being there.
TEST(ShellContextDump, FixedKeysAndNulls) {
  EXPECT_EQ(shell_context_dump_json(nullptr).dump(), "null");

  kiv_common::ShellContext empty;
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  EXPECT_EQ(shell_context_dump_json(&empty).dump(),
            R"({"pid":null,"ttys":null,"process_name":null,"current_working_directory":null,)"
            R"("session_id":null,"terminal":null,"hostname":null,"shell_path":null,)"
            R"("wsl_distro":null,"environment_variables":[],"taviterm_version":null,)"
            R"("preexec":null,"osc_lock":null,"alias":null})");

  kiv_common::ShellContext c;
  c.set_pid(42);
  c.set_current_working_directory("/home/u");
  c.set_preexec(false);
  c.set_osc_lock(true);
  auto* absent = c.add_environment_variables();
  // A variable without a value must dump as null and one set to the empty string as "".
  absent->set_key("A");
  auto* blank = c.add_environment_variables();
  blank->set_key("B");
  blank->set_value("");
  auto j = shell_context_dump_json(&c);
  EXPECT_EQ(j["pid"], 42);
  EXPECT_EQ(j["current_working_directory"], "/home/u");
  EXPECT_EQ(j["preexec"], false);
  EXPECT_EQ(j["osc_lock"], true);
  EXPECT_EQ(j["environment_variables"].dump(), R"([["A",null],["B",""]])");
  // pid comes first although alias would sort before it, so the keys keep their fixed order and
  // are not sorted.
  EXPECT_EQ(j.dump(2).substr(0, 15), "{\n  \"pid\": 42,\n");
}

}  // namespace
}  // namespace kiv_proto
