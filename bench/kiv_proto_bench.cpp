// Decode throughput of frame bodies: protobuf, JSON and MessagePack bodies of one edit-buffer
// hook (the most frequent message of the session link), beside libprotobuf's own binary parse.
// And the encode of the notification a page gets for it, in its envelope, beside libprotobuf's
// own serialization of the envelope built whole.

#include <benchmark/benchmark.h>
#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "kiv_proto/api.hpp"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_proto/messages.hpp"

namespace {

// All values are fixed, so every benchmark here works on the same content, and a change to this
// message shifts all the figures together.
local::LocalMessage sample() {
  local::LocalMessage m;
  auto* hook = m.mutable_hook()->mutable_edit_buffer();
  hook->set_text("git commit -m \"fix the frame codec\" --amend");
  hook->set_cursor(31);
  hook->set_histno(1042);
  auto* c = hook->mutable_context();
  c->set_pid(41235);
  c->set_ttys("/dev/pts/3");
  c->set_process_name("zsh");
  c->set_current_working_directory("/home/user/src/orvane-tavi");
  c->set_session_id("3f0a9c1e-2b7d-4c55-9a1e-6d2b8f7c0e41");
  c->set_terminal("gnome-terminal");
  c->set_hostname("workstation");
  c->set_shell_path("/usr/bin/zsh");
  for (int i = 0; i < 8; ++i) {
    auto* v = c->add_environment_variables();
    v->set_key("VARIABLE_" + std::to_string(i));
    v->set_value("/some/value/of/moderate/length/" + std::to_string(i));
  }
  c->set_preexec(false);
  hook->mutable_terminal_cursor_coordinates()->set_x(12);
  hook->mutable_terminal_cursor_coordinates()->set_y(40);
  return m;
}

// The JSON printer turns field names into lowerCamelCase by default, so current_working_directory
// appears as currentWorkingDirectory and the decoder has to accept that spelling.
std::string json_body() {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(sample(), &out);
  return out;
}

// Converted from the JSON text rather than from the message, so it carries the same field names as
// strings, not protobuf's field numbers. The two bodies differ in encoding only.
std::string msgpack_body() {
  auto bytes = nlohmann::json::to_msgpack(nlohmann::json::parse(json_body()));
  return std::string(bytes.begin(), bytes.end());
}

void BM_LibprotobufParse(benchmark::State& state) {
  const std::string body = sample().SerializeAsString();
  // Declared outside the loop on purpose: each parse clears the message but can reuse the memory
  // of its strings and submessages, so after the first pass this shows parsing with few
  // allocations.
  local::LocalMessage m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.ParseFromArray(body.data(), static_cast<int>(body.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The same parse into a fresh message each time, as a decode of a received frame does.
void BM_LibprotobufParseFresh(benchmark::State& state) {
  const std::string body = sample().SerializeAsString();
  for (auto _ : state) {
    // Constructed and destroyed within the iteration, so allocating and freeing all fields is
    // timed too. This makes it the closer reference for the decode benchmarks, which also get a
    // new result each pass.
    local::LocalMessage m;
    benchmark::DoNotOptimize(m.ParseFromArray(body.data(), static_cast<int>(body.size())));
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The type must match how the body was encoded, since it travels with the frame into decode. The
// frame is built once before the loop, so only decoding is timed.
void decode_body(benchmark::State& state, kiv_proto::KivMessageType type, const std::string& body) {
  kiv_proto::KivMessage frame(type, kiv_proto::Bytes(body));
  for (auto _ : state) {
    auto m = kiv_proto::KivMessage::decode<local::LocalMessage>(frame);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
  // Counts encoded bytes, and the body's size differs by format. A body twice as long decoded in
  // the same time shows twice the throughput, so compare formats by time per iteration instead.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_DecodeProtobuf(benchmark::State& state) {
  decode_body(state, kiv_proto::KivMessageType::Protobuf, sample().SerializeAsString());
}
void BM_DecodeJson(benchmark::State& state) { decode_body(state, kiv_proto::KivMessageType::Json, json_body()); }
void BM_DecodeMessagePack(benchmark::State& state) {
  decode_body(state, kiv_proto::KivMessageType::MessagePack, msgpack_body());
}

kiv::Notification edit_buffer_notification() {
  // Keep this a named local: hook below refers into it, and a reference taken from a temporary
  // sample() would dangle after that statement.
  const auto message = sample();
  const auto& hook = message.hook().edit_buffer();
  kiv::Notification n;
  auto* e = n.mutable_edit_buffer_notification();
  e->set_session_id("3f0a9c1e-2b7d-4c55-9a1e-6d2b8f7c0e41");
  e->set_cursor(31);
  e->set_buffer(hook.text());
  *e->mutable_context() = hook.context();
  return n;
}

void BM_LibprotobufSerializeNotification(benchmark::State& state) {
  // The envelope is complete before the loop, so only serialization is timed. The id 7 and the
  // notification match those of the encode benchmark, so both carry the same content.
  const auto envelope = kiv_proto::api::notification_message(7, edit_buffer_notification());
  for (auto _ : state) {
    // A new string each pass makes the output's allocation count, as it does when the encoder
    // returns a new result.
    std::string out;
    envelope.SerializeToString(&out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_EncodeNotification(benchmark::State& state) {
  const auto notification = edit_buffer_notification();
  for (auto _ : state) {
    // Takes the bare notification, so the work of wrapping it in the envelope falls inside the
    // timing, unlike in the libprotobuf counterpart.
    auto out = kiv_proto::api::encode_notification_message(7, notification);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

// Benchmarks run and print in registration order, which places the plain libprotobuf figures ahead
// of the ones to compare with them.
BENCHMARK(BM_LibprotobufParse);
BENCHMARK(BM_LibprotobufParseFresh);
BENCHMARK(BM_DecodeProtobuf);
BENCHMARK(BM_DecodeJson);
BENCHMARK(BM_DecodeMessagePack);
BENCHMARK(BM_LibprotobufSerializeNotification);
BENCHMARK(BM_EncodeNotification);
BENCHMARK_MAIN();
