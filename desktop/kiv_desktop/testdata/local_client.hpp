#pragma once
// Test helpers of the local IPC server: the desktop socket's client (local_client.py, python3
// with Debian's protobuf module, running a list of steps against a real socket), raw connects,
// and the debug forms of the events a proxy recorded.
//
//   auto seen = run_local_client(socket, {send("command { id: 42 diagnostics { } }"), recv()});
//   EXPECT_EQ(seen[0]["text"], "id: 42 diagnostics { autocomplete_active: false }");

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/debug.hpp"
#include "kiv_desktop/testdata/channel_proxy.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_proto/local.pb.h"
#include "test_support/env.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/proc.hpp"
#include "test_support/readable.hpp"

namespace kiv_desktop::testing {

// A raw socket (the given one, or a new one) connected to `path`, or -1.
inline int connect_to(const std::filesystem::path& path, int fd = -1) {
  if (fd < 0) fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether something listens at `path`.
inline bool can_connect(const std::filesystem::path& path) {
  int fd = connect_to(path);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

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

// One client process, started at once; `user` runs it as another user (through runuser), for
// tests run as root (test_support::as_user_command says whether this one can).
class LocalClient {
 public:
  LocalClient(const std::filesystem::path& socket, const nlohmann::json& steps,
              const std::optional<std::string>& user = std::nullopt) {
    std::filesystem::path script = std::string(KIV_SOURCE_DIR) + "/desktop/kiv_desktop/testdata/local_client.py";
    std::filesystem::path descriptors = std::string(KIV_BINARY_DIR) + "/gen/kiv_proto/descriptor_set.bin";
    std::vector<std::string> argv;
    if (user) {
      auto as_user = test_support::as_user_command(*user);
      if (!as_user) {
        ADD_FAILURE() << "cannot start the client: " << as_user.error();
        return;
      }
      argv = std::move(*as_user);
      // Another user may not be able to read the checkout.
      script = test_support::readable_copy(script);
      descriptors = test_support::readable_copy(descriptors);
    }
    argv.insert(argv.end(), {"/usr/bin/python3", script.string(), descriptors.string(), socket.string(), steps.dump()});
    auto cmd = base::process::Command::from_argv(std::move(argv));
    cmd.set_stdin(base::process::Stdio::Null)
        .set_stdout(base::process::Stdio::Piped)
        .set_stderr(errors_.stdio());
    auto child = cmd.spawn();
    if (!child) {
      ADD_FAILURE() << "cannot start the client: " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    stdout_ = child_->take_stdout();
  }
  ~LocalClient() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait_blocking();
    }
  }
  LocalClient(const LocalClient&) = delete;
  LocalClient& operator=(const LocalClient&) = delete;

  // What the client observed, in order, once it has ended ({"done": true} left out); the client
  // is stopped after `limit`.
  std::vector<nlohmann::json> results(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<nlohmann::json> out;
    if (!stdout_) return out;
    auto text = base::block_on(base::timeout(limit, stdout_->read_to_end()));
    EXPECT_TRUE(text && *text) << "the client did not end";
    std::string all = text && *text ? **text : std::string();
    bool done = false;
    for (std::size_t at = 0; at < all.size();) {
      auto nl = all.find('\n', at);
      auto line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? all.size() : nl + 1;
      auto j = nlohmann::json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << line;
      if (j.is_discarded()) continue;
      if (j.contains("done")) {
        done = true;
      } else {
        out.push_back(std::move(j));
      }
    }
    EXPECT_TRUE(done) << "the client stopped early: " << all << "; "
                      << (child_ ? errors_.how_it_ended(*child_) : std::string("it did not start"));
    return out;
  }

 private:
  // Kept for the failure of a client that stopped early (shown at the end otherwise).
  test_support::HelperErrors errors_;
  std::optional<base::process::Child> child_;
  std::optional<base::process::PipeReader> stdout_;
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
