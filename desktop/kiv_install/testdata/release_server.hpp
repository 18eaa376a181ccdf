#pragma once
// A release server on 127.0.0.1 for one test (testdata/release_server.py): it serves the files
// of its own directory, and /pieces/<file>?n=N and /stall misbehave on purpose.
//
//   testing::ReleaseServer server;
//   server.put("index.json", R"({"supported": [], "versions": []})");
//   auto url = server.url("/index.json");      // "http://127.0.0.1:<port>/index.json"
//   server.offer("99.0.0", "#!/bin/sh\n");       // an index offering that body as an AppImage

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_util/sha256.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_install::testing {

class ReleaseServer {
 public:
  ReleaseServer() {
    base::process::Command cmd("/usr/bin/python3");  // Debian's, not whatever PATH finds first
    cmd.args({std::string(KIV_SOURCE_DIR) + "/desktop/kiv_install/testdata/release_server.py", dir_.path().string()})
        .set_stdout(base::process::Stdio::Piped);
    auto child = cmd.spawn();
    if (!child) {
      ADD_FAILURE() << "cannot start the release server: " << child.error().message();
      return;
    }
    child_.emplace(std::move(*child));
    auto out = child_->take_stdout();
    std::string line;
    while (line.find('\n') == std::string::npos) {
      auto piece = base::block_on(out->read_some(64));
      if (!piece || piece->empty()) break;
      line += *piece;
    }
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "the release server gave no port";
  }
  ~ReleaseServer() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait_blocking();
    }
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  // Serves `content` at "/<rel>".
  std::filesystem::path put(std::string_view rel, std::string_view content) const { return dir_.write(rel, content); }
  // Offers `version` in "/index.json", as this build's package (x86_64, full variant) of
  // `file_type`: `body`, served at "/<download>", with its digest and size.
  void offer(std::string_view version, std::string_view body, std::string_view download = "pkg/new.AppImage",
             std::string_view file_type = "appImage") const {
    put(download, body);
    put("index.json", fmt::format(R"({{"supported": [{{"architecture": "x86_64", "variant": "full",
                                    "targetTriple": "x86_64-unknown-linux-gnu", "fileType": "{1}"}}],
                                    "versions": [{{"version": "{0}", "packages": [{{"architecture": "x86_64",
                                    "variant": "full", "targetTriple": "x86_64-unknown-linux-gnu", "fileType": "{1}",
                                    "download": "{2}", "sha256": "{3}", "size": {4}}}]}}]}})",
                                  version, file_type, download, kiv_util::sha256_hex(body), body.size()));
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
  std::optional<base::process::Child> child_;
  int port_ = 0;
};

}  // namespace kiv_install::testing
