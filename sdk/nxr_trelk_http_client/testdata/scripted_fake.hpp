#pragma once
// A python3 fake service on 127.0.0.1 that answers from a script and records each request as one
// JSON line: the shared half of the fakes of the service clients
// (fake_pelvane.py, fake_metrics.py). HTTPS with the test PKI's CA 1 certificate, or plain HTTP.
//
//   ScriptedFake fake("../../orvn_fennick_telemetry_client/testdata/fake_metrics.py",
//                     {{"/metrics", {R"({"status":503})"}}}, {"--secret", "S"});
//   fake.url();        // "https://127.0.0.1:<port>"
//   fake.requests();   // [{"method":"POST","path":"/metrics",...}]

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_http_client::testdata {

class ScriptedFake {
 public:
  // The scripted answers by key (a path or an operation name), each a JSON object text.
  using Script = std::map<std::string, std::vector<std::string>>;

  // `script_path` relative to this directory, as PyServer takes it; `extra` goes to the script
  // after "--record", "--script" and the certificate options.
  ScriptedFake(std::string script_path, const Script& script, std::vector<std::string> extra, bool tls) : tls_(tls) {
    std::vector<std::string> args{"--record", (dir_.path() / "requests.jsonl").string()};
    if (!script.empty()) {
      nlohmann::json doc = nlohmann::json::object();
      for (const auto& [key, answers] : script) {
        doc[key] = nlohmann::json::array();
        for (const auto& a : answers) doc[key].push_back(nlohmann::json::parse(a));
      }
      args.push_back("--script");
      args.push_back(dir_.write("script.json", doc.dump()).string());
    }
    if (tls) {
      const auto& pki = test_support::pki();
      args.insert(args.end(), {"--cert", pki.cert1.string(), "--key", pki.key1.string()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<PyServer>(args, std::move(script_path));
  }

  // "https://127.0.0.1:<port>" (or http): the client's endpoint URL.
  std::string url() const { return server_->url("", tls_ ? "https" : "http"); }
  int port() const { return server_->port(); }

  // The requests so far, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : recorded_lines(dir_.path() / "requests.jsonl")) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  test_support::TempDir dir_;
  bool tls_;
  std::unique_ptr<PyServer> server_;
};

}  // namespace nxr_trelk_http_client::testdata
