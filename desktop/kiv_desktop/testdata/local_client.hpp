#pragma once
// The desktop socket's client for tests: local_client.py (python3 with Debian's protobuf
// module) running a list of steps against a real socket.
//
//   auto seen = run_local_client(socket, {send("command { id: 42 diagnostics { } }"), recv()});
//   EXPECT_EQ(seen[0]["text"], "id: 42 diagnostics { autocomplete_active: false }");

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/debug.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "kiv_ipc/testdata/peer.hpp"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_proto/local.pb.h"

namespace kiv_desktop::testing {

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// The debug forms of the events queued on the proxy so far, in order.
inline std::vector<std::string> debug_events(ChannelProxy& loop) {
  std::vector<std::string> out;
  for (auto& e : loop.drain()) out.push_back(base::debug_string(e));
  return out;
}

// WindowEvent { window_id: WindowId("autocomplete"), window_event: <event> }
inline std::string to_window(std::string_view window, std::string_view window_event) {
  return "WindowEvent { window_id: WindowId(\"" + std::string(window) + "\"), window_event: " +
         std::string(window_event) + " }";
}

inline nlohmann::json send(std::string text_format, std::string format = "pbuf") {
  return {{"send", std::move(text_format)}, {"format", std::move(format)}};
}
inline nlohmann::json send_hex(std::string hex) { return {{"send_hex", std::move(hex)}}; }
inline nlohmann::json recv(double seconds = 20) { return {{"recv", seconds}}; }
inline nlohmann::json quiet(double seconds = 0.5) { return {{"quiet", seconds}}; }
inline nlohmann::json barrier(const std::filesystem::path& dir, std::string name, int count) {
  return {{"barrier", {dir.string(), std::move(name), count}}};
}

// One client process; `user` runs it as another user (through runuser), for tests run as root.
class LocalClient {
 public:
  LocalClient(const std::filesystem::path& socket, const nlohmann::json& steps,
              const std::optional<std::string>& user = std::nullopt)
      : child_(argv(socket, steps, user)) {}

  // What the client observed, in order, up to its end ({"done": true} left out).
  std::vector<nlohmann::json> results() {
    std::vector<nlohmann::json> out;
    for (;;) {
      auto line = child_.read_line();
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (line.empty() || j.is_discarded() || j.contains("done")) break;
      out.push_back(std::move(j));
    }
    return out;
  }

 private:
  static std::vector<std::string> argv(const std::filesystem::path& socket, const nlohmann::json& steps,
                                       const std::optional<std::string>& user) {
    std::vector<std::string> out;
    if (user) out = {"runuser", "-u", *user, "--"};
    out.insert(out.end(), {"/usr/bin/python3", std::string(KIV_SOURCE_DIR) + "/desktop/kiv_desktop/testdata/local_client.py",
                           std::string(KIV_BINARY_DIR) + "/gen/kiv_proto/descriptor_set.bin", socket.string(),
                           steps.dump()});
    return out;
  }

  kiv_ipc::testing::Child child_;
};

inline std::vector<nlohmann::json> run_local_client(const std::filesystem::path& socket, const nlohmann::json& steps,
                                                    const std::optional<std::string>& user = std::nullopt) {
  return LocalClient(socket, steps, user).results();
}

// The reply the client received, decoded by our own protobuf code.
inline ::local::CommandResponse response_of(const nlohmann::json& seen) {
  std::string hex = seen.value("body", "");
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  auto r = kiv_proto::decode_protobuf<::local::CommandResponse>(bytes);
  EXPECT_TRUE(r) << seen.dump();
  return r ? *r : ::local::CommandResponse();
}

}  // namespace kiv_desktop::testing
