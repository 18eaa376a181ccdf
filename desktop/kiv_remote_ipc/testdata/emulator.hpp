#pragma once
// A terminal-wrapper session for tests: taviterm_emulator.py (python3 with Debian's protobuf
// module) connected to a real remote socket, driven one JSON line at a time.
//
//   Emulator t(socket_path);
//   t.send(R"(handshake { id: "t" secret: "s" })");
//   EXPECT_EQ(t.recv(), "handshake_response { success: true }");

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/proc.hpp"
#include "test_support/readable.hpp"

namespace kiv_remote_ipc::testing {

inline std::string emulator_script() {
  return std::string(KIV_SOURCE_DIR) + "/desktop/kiv_remote_ipc/testdata/taviterm_emulator.py";
}
inline std::string descriptor_set() { return std::string(KIV_BINARY_DIR) + "/gen/kiv_proto/descriptor_set.bin"; }

class Emulator {
 public:
  // `run_as`: a user name to run the emulator as (through runuser), for tests running as root.
  explicit Emulator(const std::filesystem::path& socket, std::optional<std::string> run_as = std::nullopt) {
    std::vector<std::string> argv = {"/usr/bin/python3", emulator_script(), descriptor_set(), socket.string()};
    if (run_as) {
      auto as_user = test_support::as_user_command(*run_as);
      if (!as_user) {
        ADD_FAILURE() << "cannot start the emulator as " << *run_as << ": " << as_user.error();
        return;
      }
      // Another user may not be able to read the checkout.
      argv = std::move(*as_user);
      argv.insert(argv.end(), {"/usr/bin/python3", test_support::readable_copy(emulator_script()).string(),
                               test_support::readable_copy(descriptor_set()).string(), socket.string()});
    }
    auto cmd = base::process::Command::from_argv(std::move(argv));
    cmd.set_stdin(base::process::Stdio::Piped).set_stdout(base::process::Stdio::Piped).set_stderr(errors_.stdio());
    auto child = cmd.spawn();
    if (!child) {
      ADD_FAILURE() << "cannot start the emulator: " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    stdin_ = child_->take_stdin();
    stdout_ = child_->take_stdout();
    connected_ = read_line().contains("connected");
    if (!connected_) {
      stdin_.reset();
      ADD_FAILURE() << "the emulator did not connect to " << socket << (run_as ? " as " + *run_as : std::string())
                    << ": " << errors_.how_it_ended(*child_);
    }
  }
  ~Emulator() {
    if (stdin_) stdin_->close();
    if (child_) {
      (void)child_->kill();
      (void)child_->wait_blocking();
    }
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  bool connected() const { return connected_; }

  nlohmann::json call(const nlohmann::json& command) {
    if (!stdin_) return nlohmann::json::object();
    auto line = command.dump() + "\n";
    auto written = base::block_on(stdin_->write_all(line));
    EXPECT_TRUE(written) << "emulator gone";
    return read_line();
  }

  void send(const std::string& text) { call({{"op", "send"}, {"text", text}}); }
  void send_hex(const std::string& hex) { call({{"op", "send_hex"}, {"hex", hex}}); }
  // The next frame in text format, "timeout" or "eof".
  std::string recv(double timeout = 20, bool skip_pings = true) {
    auto r = call({{"op", "recv"}, {"timeout", timeout}, {"skip_pings", skip_pings}});
    if (r.contains("frame")) return r["frame"];
    return r.contains("eof") ? "eof" : "timeout";
  }
  // True when nothing (but pings, when skipped) arrives for `seconds`.
  bool quiet(double seconds, bool skip_pings = true) {
    auto r = call({{"op", "quiet"}, {"seconds", seconds}, {"skip_pings", skip_pings}});
    if (r.contains("frame")) ADD_FAILURE() << "unexpected frame: " << r["frame"];
    return r.contains("quiet");
  }
  void shut_rd() { call({{"op", "shut_rd"}}); }
  void close() { call({{"op", "close"}}); }

 private:
  nlohmann::json read_line() {
    for (;;) {
      auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        auto line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return nlohmann::json::parse(line, nullptr, false);
      }
      if (!stdout_) return nlohmann::json::object();
      auto chunk = base::block_on(stdout_->read_some());
      if (!chunk || chunk->empty()) {
        stdout_.reset();
        return nlohmann::json::object();
      }
      pending_ += *chunk;
    }
  }

  // Kept for the failure of an emulator that did not connect (shown at the end otherwise).
  test_support::HelperErrors errors_;
  std::optional<base::process::Child> child_;
  std::optional<base::process::PipeWriter> stdin_;
  std::optional<base::process::PipeReader> stdout_;
  std::string pending_;
  bool connected_ = false;
};

}  // namespace kiv_remote_ipc::testing
