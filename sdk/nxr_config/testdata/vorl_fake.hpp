#pragma once
// The fake instance-metadata service of the tests (testdata/vorl_server.py) on 127.0.0.1, and the
// settings that point a client at it.
//
//   VorlFake fake;
//   fake.script(R"({"GET /p": [{"status": 503}, {"status": 200, "body": "x"}]})");
//   auto config = fake.provider_config();            // NXR_KV7_METADATA_SERVICE_ENDPOINT set
//   auto seen = fake.requests();                     // what it was sent, in order

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/env.hpp"

namespace nxr_config::testdata {

struct SeenRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> header_all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (k == name) out.push_back(v);
    }
    return out;
  }
};

class VorlFake {
 public:
  VorlFake() {
    base::process::Command cmd("/usr/bin/python3");
    cmd.args({std::string(KIV_SOURCE_DIR) + "/sdk/nxr_config/testdata/vorl_server.py"});
    cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Piped).set_stderr(base::process::Stdio::Null);
    auto child = cmd.spawn();
    if (!child) throw std::runtime_error("the fake metadata service did not start");
    child_.emplace(std::move(*child));
    auto out = child_->take_stdout();
    auto line = base::block_on(base::timeout(std::chrono::seconds(60), nxr_trelk_http_client::testdata::first_line(*out)));
    if (!line || !line->starts_with("PORT ")) throw std::runtime_error("the fake metadata service did not start");
    port_ = std::stoi(line->substr(5));
  }
  ~VorlFake() {
    (void)child_->kill();
    (void)child_->wait_blocking();
  }
  VorlFake(const VorlFake&) = delete;
  VorlFake& operator=(const VorlFake&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void script(const std::string& json) { control("POST", "/__script", json); }
  void reset() { control("POST", "/__reset", ""); }
  std::vector<SeenRequest> requests() const {
    auto parsed = nlohmann::json::parse(control("GET", "/__requests", ""));
    std::vector<SeenRequest> out;
    for (const auto& r : parsed) {
      SeenRequest s{r["method"], r["path"], {}, r["body"]};
      for (const auto& h : r["headers"]) s.headers.emplace_back(h[0], h[1]);
      out.push_back(std::move(s));
    }
    return out;
  }
  std::size_t count(std::string_view method, std::string_view path = "") const {
    std::size_t n = 0;
    for (const auto& r : requests()) {
      if (r.method == method && (path.empty() || r.path == path)) ++n;
    }
    return n;
  }

  // One request on a fresh connection (blocking): the answer's status and body. Tests also use
  // the fake as a scripted stand-in for other services.
  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer exchange(std::string_view method, std::string_view path, const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
    int fd = nxr_trelk_http_client::testdata::connect_to(port_);
    if (fd < 0) throw std::runtime_error("the fake service is gone");
    std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < req.size();) {
      ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    Answer out;
    if (answer.size() > 12) out.status = std::atoi(answer.c_str() + 9);
    auto at = answer.find("\r\n\r\n");
    if (at != std::string::npos) out.body = answer.substr(at + 4);
    return out;
  }

  // A provider configuration reaching this fake through the environment, with no profile files.
  provider_config::ProviderConfig provider_config(std::map<std::string, std::string> extra = {}) const {
    extra.emplace("NXR_KV7_METADATA_SERVICE_ENDPOINT", url());
    return provider_config::ProviderConfig::default_()
        .with_env(provider_config::Env::fake(std::move(extra)))
        .with_fs(provider_config::Fs::in_memory());
  }

 private:
  std::string control(std::string_view method, std::string_view path, const std::string& body) const {
    return exchange(method, path, body).body;
  }

  std::optional<base::process::Child> child_;
  int port_ = 0;
  // The default HTTP client must reach loopback directly.
  test_support::ScopedEnv env_[6] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                     {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                     {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}};
};

}  // namespace nxr_config::testdata
