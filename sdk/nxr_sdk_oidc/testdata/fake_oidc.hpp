#pragma once
// The fake OIDC token service (fake_oidc.py beside this file) for tests: HTTPS on 127.0.0.1 with
// the test PKI's CA 1 certificate, an optional script of answers, and the requests it had.
//
//   FakeOidc fake({{"/token", {R"({"status":500,"json":{}})"}}});
//   auto sdk = SdkConfig::builder().endpoint_url(fake.url()).http_client(client_trusting_ca1())…;
//   fake.requests();   // [{"method":"POST","path":"/token","headers":{..},"body":".."}]
//
// Tests of other components find it at "nxr_sdk_oidc/testdata/fake_oidc.hpp" (their test
// executable must define KIV_SOURCE_DIR, as every test executable does).

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_sdk_oidc::testdata {

inline std::string fake_oidc_script() { return std::string(KIV_SOURCE_DIR) + "/sdk/nxr_sdk_oidc/testdata/fake_oidc.py"; }

class FakeOidc {
 public:
  // The scripted answers by path, each a JSON object text (see fake_oidc.py).
  using Script = std::map<std::string, std::vector<std::string>>;

  // `extra` are further options of fake_oidc.py ("--rotate-refresh-tokens").
  explicit FakeOidc(const Script& script = {}, bool tls = true, const std::vector<std::string>& extra = {}) : tls_(tls) {
    std::vector<std::string> args{fake_oidc_script(), "--record", (dir_.path() / "requests.jsonl").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!script.empty()) {
      nlohmann::json doc = nlohmann::json::object();
      for (const auto& [path, answers] : script) {
        doc[path] = nlohmann::json::array();
        for (const auto& a : answers) doc[path].push_back(nlohmann::json::parse(a));
      }
      args.push_back("--script");
      args.push_back(dir_.write("script.json", doc.dump()).string());
    }
    if (tls) {
      const auto& pki = test_support::pki();
      args.insert(args.end(), {"--cert", pki.cert1.string(), "--key", pki.key1.string()});
    }
    base::process::Command cmd("/usr/bin/python3");
    cmd.args(args);
    cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Piped).set_stderr(base::process::Stdio::Null);
    auto child = cmd.spawn();
    if (!child) throw std::runtime_error("the fake OIDC service did not start");
    child_.emplace(std::move(*child));
    auto out = child_->take_stdout();
    auto line = base::block_on(base::timeout(std::chrono::seconds(60), nxr_trelk_http_client::testdata::first_line(*out)));
    if (!line || !line->starts_with("PORT ")) throw std::runtime_error("the fake OIDC service did not start");
    port_ = std::stoi(line->substr(5));
  }
  ~FakeOidc() {
    (void)child_->kill();
    (void)child_->wait_blocking();
  }
  FakeOidc(const FakeOidc&) = delete;
  FakeOidc& operator=(const FakeOidc&) = delete;

  // "https://127.0.0.1:<port>": the client's endpoint URL.
  std::string url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // The requests so far, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : nxr_trelk_http_client::testdata::recorded_lines(dir_.path() / "requests.jsonl")) {
      out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  test_support::TempDir dir_;
  bool tls_;
  std::optional<base::process::Child> child_;
  int port_ = 0;
};

}  // namespace nxr_sdk_oidc::testdata
