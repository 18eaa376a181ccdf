/*
 * Tests the descriptor pool and the decoding of JSON and MessagePack bodies through the public
 * decode calls. Accepted JSON is compared byte for byte with the result of Python's json_format,
 * and MessagePack bodies with the decode of the same value as JSON. Failure cases pin the exact
 * error texts, with positions for JSON, and builders of nested input probe the depth limits from
 * both sides. The pool is state shared by the whole process, so the test of its first use runs in
 * a child process.
 */
#include "kiv_proto/reflect.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "kiv_proto/descriptor_pool.hpp"
#include "kiv_proto/messages.hpp"
#include "kiv_proto/testdata/test_tools.hpp"
#include "test_support/child.hpp"

namespace kiv_proto {
namespace {

using testing::hex;
using testing::new_message;
using testing::to_hex;

// Only text closed by a newline becomes a line: "a\nb" gives just "a". That suits the Python
// output, where print ends each line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::string descriptor_set_path() { return std::string(KIV_BINARY_DIR) + "/gen/kiv_proto/descriptor_set.bin"; }

// Our decode of a body as the type: the protobuf bytes of the result, or "ERR <text>".
std::string ours(const std::string& type, KivMessageType kind, const std::string& body) {
  auto m = new_message(type);
  auto r = KivMessage::decode_into(KivMessage(kind, Bytes(body)), *m);
  // A failure becomes text, so one comparison covers both outcomes; hex output can never begin
  // with "ERR".
  if (!r) return "ERR " + r.error().message();
  return to_hex(m->SerializeAsString());
}

// The pool is built once per process, so the first users are those of a fresh child.
TEST(DescriptorPool, BuiltOnceForConcurrentFirstUsers) {
  // The parent only starts this same test again in a child and checks its exit status; the checks
  // below run in the child.
  if (!test_support::in_child()) {
    auto r = test_support::run_current_test_in_child({});
    EXPECT_EQ(r.status, 0) << r.output;
    return;
  }
  // Shows that nothing in the child has built the pool yet; otherwise the threads would not be its
  // first users.
  ASSERT_EQ(DescriptorPoolHandle::build_count(), 0);
  auto body = std::string(R"({"command":{"noResponse":true,"quit":{}}})");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (KivMessage::decode<local::LocalMessage>(KivMessage(KivMessageType::Json, Bytes(body)))) ++ok;
    });
  }
  // Joined before the counters are read, so every decode has finished by then.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(DescriptorPoolHandle::build_count(), 1);
  EXPECT_EQ(DESCRIPTOR_POOL.get(), DESCRIPTOR_POOL.get());
}

TEST(DescriptorPool, LookupsAndFileOrder) {
  EXPECT_NE(DESCRIPTOR_POOL->get_message_by_name("mux.Packet"), nullptr);
  EXPECT_NE(DESCRIPTOR_POOL->get_message_by_name("stress.Serverbound"), nullptr);
  EXPECT_NE(DESCRIPTOR_POOL->get_message_by_name("remote.Hostbound"), nullptr);
  // Lookup needs the full name with its package, so the bare message name finds nothing.
  EXPECT_EQ(DESCRIPTOR_POOL->get_message_by_name("LocalMessage"), nullptr);
  const auto* hook = DESCRIPTOR_POOL->get_message_by_name("local.Hook");
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->name(), "Hook");
  // Holds in whatever order the tests run: the lookups above have built the pool if no earlier
  // test did, and it is never built twice.
  EXPECT_EQ(DescriptorPoolHandle::build_count(), 1);

  google::protobuf::FileDescriptorSet set;
  auto bytes = embedded_descriptor_set();
  ASSERT_TRUE(set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  std::vector<std::string> names;
  for (const auto& f : set.file()) {
    names.push_back(f.name());
    EXPECT_EQ(f.syntax(), "proto3");
    EXPECT_EQ(f.service_size(), 0);
    // The embedded set has to be generated with source info included, or this fails.
    EXPECT_TRUE(f.has_source_code_info());
  }
  // The order matters as well as the names: each file comes after those it imports, so a pool can
  // add them one by one, as the Python script below does.
  EXPECT_EQ(names, (std::vector<std::string>{"kiv_common.proto", "kiv.proto", "kivterm.proto", "local.proto",
                                             "remote.proto", "mux.proto", "stress.proto"}));
  // Index 4 is remote.proto in the list above; its imports are compared in their declared order.
  EXPECT_EQ(std::vector<std::string>(set.file(4).dependency().begin(), set.file(4).dependency().end()),
            (std::vector<std::string>{"kiv.proto", "kiv_common.proto", "kivterm.proto", "local.proto"}));
}

// Each body decoded by us and by python3-protobuf's json_format.Parse: both accept with the
// same message, or both refuse.
TEST(JsonBodies, AgreeWithPythonJsonFormat) {
  // The accepted cases cover both spellings of a field name, numbers as strings, whole numbers
  // written as 1.0 or 1e2, nulls, enums by name and by number, and the 64-bit limits.
  // -9223372036854775808 is the lowest id that fits, and "9223372036854775808" in the refused
  // group is one above the highest. Maps have at most one entry, so the order of entries cannot
  // make the bytes differ.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"local.LocalMessage", R"({"command":{"noResponse":true,"quit":{}}})"},
      {"local.LocalMessage", R"({"command":{"no_response":true,"quit":{}}})"},
      {"local.LocalMessage", R"({"command":{"id":"12","quit":{}}})"},
      {"local.LocalMessage", R"({"command":{"id":-9223372036854775808}})"},
      {"local.LocalMessage", R"({"command":{"id":1.0}})"},
      {"local.LocalMessage", R"({"command":null})"},
      {"local.LocalMessage", R"({"command":{"quit":{}},"hook":null})"},
      {"local.LocalMessage", R"({"command":{"dumpState":{"type":"TYPE_DUMP_STATE_PLATFORM"}}})"},
      {"local.LocalMessage", R"({"command":{"openUiElement":{"element":7,"route":""}}})"},
      {"local.LocalMessage", R"({"hook":{"caretPosition":{"x":1.5,"y":-2,"origin":"ORIGIN_BOTTOM_LEFT"}}})"},
      {"local.LocalMessage", R"({"hook":{"caretPosition":{"origin":1,"width":1e2}}})"},
      {"local.LocalMessage",
       R"({"hook":{"editBuffer":{"text":"ls","cursor":"2","context":{"pid":5,"environmentVariables":[{"key":"A","value":null},{"key":"B","value":""}]}}}})"},
      {"local.LocalMessage", R"({"hook":{"event":{"eventName":"x","apps":["a","b"],"payload":null}}})"},
      {"local.LocalMessage", R"({"hook":{"init":{"env":{"K":"V"},"calledDirect":true}}})"},
      {"local.LocalMessage", R"({"hook":{"clearAutocompleteCache":{"clis":[]}}})"},
      {"local.LocalMessage", R"({"hook":{"focusedWindowData":{"scale":1.25,"hide":false,"inner":{"x":1}}}})"},
      {"local.LocalMessage", R"({"hook":{"event":{"eventName":"\u00e9\ud83d\ude00 \"q\" \n"}}})"},
      {"remote.Hostbound", R"({"handshake":{"id":"a","secret":"s","parentId":"p"}})"},
      {"remote.Hostbound", R"({"response":{"nonce":"18446744073709551615","readFile":{"data":{"binary":"AAEC/w=="}}}})"},
      {"remote.Hostbound", R"({"pong":{}})"},
      {"remote.Hostbound", R"({"request":{"nonce":0,"postExec":{"exitCode":3,"command":"make"}}})"},
      {"kiv_common.Json", R"({"number":{"f64":"NaN"}})"},
      {"kiv_common.Json", R"({"number":{"f64":"-Infinity"}})"},
      {"kiv_common.Json", R"({"number":{"i64":"-5"}})"},
      {"kiv_common.Json", R"({"object":{"map":{"k":{"array":{"array":[{"bool":true},{"null":{}}]}}}}})"},
      {"kivterm.KivtermRequestMessage", R"({"telemtety":{"eventBlob":"{}"}})"},
      // Refused by both.
      {"local.LocalMessage", R"({"cmd":1})"},
      {"local.LocalMessage", R"({"command":{},"hook":{}})"},
      {"local.LocalMessage", ""},
      {"local.LocalMessage", R"({"command":{"id":1.5}})"},
      {"local.LocalMessage", R"({"command":{"dumpState":{"type":"NOPE"}}})"},
      {"local.LocalMessage", R"({"command":{"noResponse":"true"}})"},
      {"local.LocalMessage", R"({"hook":{"event":{"apps":[null]}}})"},
      {"local.LocalMessage", R"([1])"},
      {"local.LocalMessage", R"({"command":{"id":"9223372036854775808"}})"},
      {"local.LocalMessage", R"({"command":{"id":1,"id":2}})"},
      {"remote.Hostbound", R"({"handshake":{},"pong":{}})"},
      {"remote.Hostbound", R"({"pong":{},)"},
  };
  // Sent as a JSON array of [type, body] pairs, so that quotes, newlines and empty bodies reach
  // Python unchanged.
  nlohmann::json input = nlohmann::json::array();
  for (const auto& [type, body] : cases) input.push_back({type, body});
  // Prints exactly one line per case: the message as hex bytes with spaces between them, or ERR
  // for any exception. A message with no fields set prints an empty line, which matches the empty
  // text from ours().
  auto out = testing::python(R"(
import sys, json
from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory
s = descriptor_pb2.FileDescriptorSet(); s.ParseFromString(open(sys.argv[1] if len(sys.argv) > 1 else ")" +
                                 descriptor_set_path() + R"(", 'rb').read())
pool = descriptor_pool.DescriptorPool()
for f in s.file: pool.Add(f)
fac = message_factory.MessageFactory(pool)
for t, body in json.load(sys.stdin):
    m = fac.GetPrototype(pool.FindMessageTypeByName(t))()
    try:
        json_format.Parse(body, m)
        print(' '.join('%02x' % b for b in m.SerializeToString(deterministic=True)))
    except Exception:
        print('ERR')
)",
                             input.dump());
  auto lines = split_lines(out);
  // Must hold before the loop, which pairs the lines with the cases by index.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    auto mine = ours(cases[i].first, KivMessageType::Json, cases[i].second);
    if (lines[i] == "ERR") {
      // Only the refusal is compared, as the two decoders word their errors differently.
      EXPECT_EQ(mine.substr(0, 4), "ERR ");
    } else {
      EXPECT_EQ(mine, lines[i]);
    }
  }
}

TEST(JsonBodies, FailureTextsAndPositions) {
  struct Case {
    std::string body;
    std::string text;
  };
  // The column is that of the last byte read, counted from 1: in {"cmd":1} the closing quote of
  // the name is byte 6. With an empty body nothing has been read, hence column 0. For a second
  // member of a oneof the column is the end of its name, although its value has been read by then.
  const std::vector<Case> cases = {
      {R"({"cmd":1})", "unrecognized field name 'cmd' at line 1 column 6"},
      {"{\n  \"command\": {},\n  \"hook\": {}\n}", "multiple fields provided for oneof 'type' at line 3 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"command":{"quit":{},"restart":{}}})", "multiple fields provided for oneof 'command' at line 1 column 31"},
      {R"({"command":{"id":1,"id":2}})", "duplicate field 'id' at line 1 column 23"},
      {R"({"command" {}})", "expected `:` at line 1 column 12"},
      {R"({"command":{"quit":{}},})", "trailing comma at line 1 column 24"},
      {"{\"hook\":{\"event\":{\"eventName\":\"a\xff\"}}}", "invalid unicode code point at line 1 column 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = KivMessage::decode<local::LocalMessage>(KivMessage(KivMessageType::Json, Bytes(c.body)));
    ASSERT_FALSE(r.has_value());
    // Mapping errors such as an unknown field carry the JSON kind too, not only syntax errors.
    EXPECT_EQ(r.error().kind(), KivMessageDecodeError::Kind::JsonDecode);
    EXPECT_EQ(r.error().message(), c.text);
  }
  // Bytes after the value are not examined.
  auto trailing = KivMessage::decode<local::LocalMessage>(
      KivMessage(KivMessageType::Json, Bytes(std::string(R"({"hook":{}} garbage)"))));
  EXPECT_TRUE(trailing.has_value());
}

// {"array":{"array":[ ... ]}} per Json level: three containers each.
std::string nested_json_containers(int containers) {
  std::string open, close;
  // The remainder of the division by 3 is made up below by one or two more containers: 128 is 42
  // levels and 2 containers, 129 is 43 levels exactly.
  int levels = containers / 3;
  for (int i = 0; i < levels; ++i) {
    open += R"({"array":{"array":[)";
    // Closers go in front, so that they end up in the reverse order of the openers.
    close = "]}}" + close;
  }
  switch (containers % 3) {
    case 1: open += "{"; close = "}" + close; break;
    case 2: open += R"({"object":{)"; close = "}}" + close; break;
  }
  return open + close;
}

TEST(JsonBodies, NestingLimit) {
  // 128 containers is the deepest JSON accepted, and one more is refused.
  auto at = ours("kiv_common.Json", KivMessageType::Json, nested_json_containers(128));
  EXPECT_NE(at.substr(0, 3), "ERR") << at;
  auto over = ours("kiv_common.Json", KivMessageType::Json, nested_json_containers(129));
  // Compares just the first 28 characters, the length of the expected text, so anything after it
  // is left open.
  EXPECT_EQ(over.substr(0, 28), "ERR recursion limit exceeded");
}

// The short string form, whose marker holds the length in its low five bits: "array" starts with
// 0xA5. It works for at most 31 bytes; a longer length would spill into the marker bits.
std::string msgpack_str(std::string_view s) { return std::string(1, static_cast<char>(0xA0 | s.size())) + std::string(s); }

// {"array": {"array": [ ... ]}} as MessagePack, with `containers` (at least 1) nested containers:
// three per Json level, then one Json of one to three containers in the innermost list.
std::string nested_msgpack_containers(int containers) {
  std::string out;
  // One container is set aside for the innermost value, which always exists: 1024 is 341 levels
  // and 1 container, 1025 is 341 levels and 2, and 60 is 19 levels and 3.
  int levels = (containers - 1) / 3;
  for (int i = 0; i < levels; ++i) {
    // A map of one pair, another map of one pair and a list of one element; the list is then
    // filled by the next level or by the innermost value. No closers are needed, as the counts
    // come first.
    out += "\x81" + msgpack_str("array") + "\x81" + msgpack_str("array") + "\x91";
  }
  switch ((containers - 1) % 3) {
    case 0: out += "\x80"; break;
    case 1: out += "\x81" + msgpack_str("object") + "\x80"; break;
    case 2: out += "\x81" + msgpack_str("object") + "\x81" + msgpack_str("map") + "\x80"; break;
  }
  return out;
}

TEST(MessagePackBodies, NestingLimit) {
  // 1024 levels pass the reader; so deep a Json message then exceeds protobuf's own limit.
  auto at = KivMessage::decode<kiv_common::Json>(
      KivMessage(KivMessageType::MessagePack, Bytes(nested_msgpack_containers(1024))));
  ASSERT_FALSE(at.has_value());
  // The protobuf kind shows that the reader and the mapper got through all 1024 levels and that
  // only the final parse refused.
  EXPECT_EQ(at.error().kind(), KivMessageDecodeError::Kind::ProtobufDecode);
  auto over = KivMessage::decode<kiv_common::Json>(
      KivMessage(KivMessageType::MessagePack, Bytes(nested_msgpack_containers(1025))));
  ASSERT_FALSE(over.has_value());
  // One level more, and the reader itself refuses, before any protobuf parsing.
  EXPECT_EQ(over.error().kind(), KivMessageDecodeError::Kind::MessagePackDecode);
  EXPECT_EQ(over.error().message(), "MessagePack data nested more than 1024 levels deep");
  // Shallow enough for both limits.
  EXPECT_TRUE(KivMessage::decode<kiv_common::Json>(
                  KivMessage(KivMessageType::MessagePack, Bytes(nested_msgpack_containers(60))))
                  .has_value());
}

// Bodies written by python3-msgpack decode to what the same value as JSON text decodes to.
TEST(MessagePackBodies, AgreeWithTheJsonMapping) {
  // Prints three lines per case: the type, the MessagePack bytes as hex and the JSON text. The
  // third element of a case replaces the JSON value where the two forms must differ: JSON has no
  // binary data, so the bytes 00 01 ff are written as the base64 text AAH/, and the largest nonce
  // is given as a string.
  auto out = testing::python(R"(
import msgpack, json
cases = [
  ("local.LocalMessage", {"command": {"noResponse": True, "quit": {}}}, None),
  ("local.LocalMessage", {"command": {"id": -3, "no_response": False, "logLevel": {"level": "debug"}}}, None),
  ("local.LocalMessage", {"command": {"id": "77", "dumpState": {"type": "TYPE_DUMP_STATE_PLATFORM"}}}, None),
  ("local.LocalMessage", {"hook": {"caretPosition": {"x": 1.5, "y": 2, "height": -0.25, "origin": 1}}}, None),
  ("local.LocalMessage", {"hook": {"focusedWindowData": {"scale": 2.0, "inner": {"width": 640}}}}, None),
  ("local.LocalMessage", {"hook": {"init": {"env": {"HOME": "/h"}, "bundle": "b"}}}, None),
  ("local.LocalMessage", {"hook": {"editBuffer": {"text": "\u00e9", "cursor": 2**40, "context": {"pid": 9}}}}, None),
  ("remote.Hostbound", {"handshake": {"id": "x", "secret": "y"}}, None),
  ("remote.Hostbound", {"response": {"nonce": 2**64 - 1, "readFile": {"data": {"binary": b"\x00\x01\xff"}}}},
   {"response": {"nonce": str(2**64 - 1), "readFile": {"data": {"binary": "AAH/"}}}}),
  ("remote.Hostbound", {"request": {"nonce": 0, "prompt": {}}}, None),
]
for t, value, as_json in cases:
    print(t)
    print(msgpack.packb(value, use_bin_type=True).hex())
    print(json.dumps(value if as_json is None else as_json))
)");
  auto lines = split_lines(out);
  ASSERT_EQ(lines.size() % 3, 0u);
  // Ten cases of three lines each; without this check an empty output would pass with no
  // comparison made.
  ASSERT_GE(lines.size(), 30u);
  for (std::size_t i = 0; i < lines.size(); i += 3) {
    SCOPED_TRACE(lines[i + 2]);
    auto mp = ours(lines[i], KivMessageType::MessagePack, hex(lines[i + 1]));
    auto js = ours(lines[i], KivMessageType::Json, lines[i + 2]);
    // Checked apart from the equality below, so that two refusals with the same text cannot count
    // as agreement.
    EXPECT_NE(mp.substr(0, 3), "ERR") << mp;
    EXPECT_EQ(mp, js);
  }
}

TEST(MessagePackBodies, Failures) {
  struct Case {
    std::string body;
    std::string text;
  };
  // The bodies are made from C strings, which end at the first zero byte, so none may contain one.
  // Some literals are split, as in "\xa3" "cmd", because a hex escape would otherwise take the
  // following "c" as another digit. The two bodies with four ff bytes declare 4294967295 pairs or
  // bytes with nothing behind them, and must fail on the missing data without allocating for the
  // declared size.
  const std::vector<Case> cases = {
      {"", "unexpected end of MessagePack data"},
      {"\x81\xa3" "cmd\x01", "unrecognized field name 'cmd'"},
      {"\x82\xa7" "command\x80\xa4hook\x80", "multiple fields provided for oneof 'type'"},
      {"\xc1", "invalid MessagePack marker 0xc1"},
      {"\x81\xa4hook\xd4\x01\x02", "MessagePack extension types are not supported"},
      {"\x81\xa4hook\xdf\xff\xff\xff\xff", "unexpected end of MessagePack data"},
      {"\x81\xa4hook\xdb\xff\xff\xff\xff", "unexpected end of MessagePack data"},
      {"\x81\x01\x80", "key must be a string"},
      {"\x91\x80", "invalid type: a list, expected message local.LocalMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_hex(c.body));
    auto r = KivMessage::decode<local::LocalMessage>(KivMessage(KivMessageType::MessagePack, Bytes(c.body)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), KivMessageDecodeError::Kind::MessagePackDecode);
    // The whole text is compared: MessagePack errors carry no position, unlike those of JSON.
    EXPECT_EQ(r.error().message(), c.text);
  }
}

}  // namespace
}  // namespace kiv_proto
