#pragma once
// Test helpers of kiv_proto: the real protoc on the project's own schema files, python3 with
// Debian's protobuf and msgpack modules, and byte-string literals.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_proto::testing {

inline std::string proto_dir() { return std::string(KIV_SOURCE_DIR) + "/desktop/kiv_proto/proto"; }

inline std::vector<std::string> schema_files() {
  return {"kiv_common.proto", "kiv.proto", "kivterm.proto", "local.proto", "remote.proto", "mux.proto", "stress.proto"};
}

// Runs `cmd` with `input` on standard input; returns standard output, or fails the test.
inline std::string run_tool(base::process::Command cmd, std::string_view input) {
  cmd.stdin_bytes(std::string(input));
  return test_support::output_of(std::move(cmd));
}

// protoc run in the schema folder with `args`.
inline base::process::Command protoc(std::vector<std::string> args) {
  base::process::Command cmd("protoc");
  cmd.args(std::move(args)).current_dir(proto_dir());
  return cmd;
}

// protoc --encode=<type> of a text-format message.
inline std::string protoc_encode(std::string_view type, std::string_view text) {
  auto cmd = protoc({"--encode=" + std::string(type)});
  cmd.args(schema_files());
  return run_tool(std::move(cmd), text);
}

// protoc --decode=<type>, or --decode_raw with an empty type.
inline std::string protoc_decode(std::string_view type, std::string_view bytes) {
  if (type.empty()) return run_tool(protoc({"--decode_raw"}), bytes);
  auto cmd = protoc({"--decode=" + std::string(type)});
  cmd.args(schema_files());
  return run_tool(std::move(cmd), bytes);
}

// Runs a python script with Debian's interpreter (which has the protobuf and msgpack modules).
inline std::string python(std::string_view script, std::string_view input = {}) {
  test_support::TempDir dir;
  auto path = dir.write("script.py", script);
  return run_tool(base::process::Command::from_argv({"/usr/bin/python3", path.string()}), input);
}

// "0a 02 6c 73" -> the bytes.
inline std::string hex(std::string_view text) {
  std::string out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// A new generated message of the given full name, or null.
inline std::unique_ptr<google::protobuf::Message> new_message(const std::string& full_name) {
  const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

inline std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace kiv_proto::testing
