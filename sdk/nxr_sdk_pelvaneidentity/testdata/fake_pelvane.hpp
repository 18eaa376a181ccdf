#pragma once
// The fake identity-pool service (fake_pelvane.py beside this file) for tests: HTTPS on
// 127.0.0.1 with the test PKI's CA 1 certificate (or plain HTTP), an optional script of answers
// by operation, and the requests it had.
//
//   FakePelvane fake({{"GetId", {R"({"status":400,"json":{"__type":"NotAuthorizedException"}})"}}});
//   auto conf = config::Builder()...endpoint_url(fake.url()).http_client(client_trusting_ca1()).build();
//   fake.requests();   // [{"method":"POST","path":"/","target":"..","headers":{..},"body":".."}]
//
// Tests of other components include "nxr_sdk_pelvaneidentity/testdata/fake_pelvane.hpp" (their
// test executable must define KIV_SOURCE_DIR, as every test executable does).

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_sdk_pelvaneidentity::testdata {

struct FakePelvaneOptions {
  bool tls = true;
  // Seconds from now to the Expiration of the credentials it gives.
  int lifetime_seconds = 3600;
};

class FakePelvane {
 public:
  // The scripted answers by operation ("GetId", …), each a JSON object text (see fake_pelvane.py).
  using Script = std::map<std::string, std::vector<std::string>>;

  explicit FakePelvane(const Script& script = {}, FakePelvaneOptions options = {}) : tls_(options.tls) {
    std::vector<std::string> args{"--record", (dir_.path() / "requests.jsonl").string(), "--lifetime",
                                  std::to_string(options.lifetime_seconds)};
    if (!script.empty()) {
      nlohmann::json doc = nlohmann::json::object();
      for (const auto& [operation, answers] : script) {
        doc[operation] = nlohmann::json::array();
        for (const auto& a : answers) doc[operation].push_back(nlohmann::json::parse(a));
      }
      args.push_back("--script");
      args.push_back(dir_.write("script.json", doc.dump()).string());
    }
    if (options.tls) {
      const auto& pki = test_support::pki();
      args.insert(args.end(), {"--cert", pki.cert1.string(), "--key", pki.key1.string()});
    }
    server_ = std::make_unique<nxr_trelk_http_client::testdata::PyServer>(
        args, "../../nxr_sdk_pelvaneidentity/testdata/fake_pelvane.py");
  }

  // "https://127.0.0.1:<port>": the client's endpoint URL.
  std::string url() const { return server_->url("", tls_ ? "https" : "http"); }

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
  std::unique_ptr<nxr_trelk_http_client::testdata::PyServer> server_;
};

}  // namespace nxr_sdk_pelvaneidentity::testdata
