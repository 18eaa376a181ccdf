#pragma once
// The fake completion service of fake_service.py on 127.0.0.1, for the tests of the clients and
// of the application's connector: scripted answers by "x-orv-target", raw requests recorded.
//
//   FakeService fake({{"OrvaneSayloomService.ListAvailableProfiles", {{{"status", 200}, {"json", page}}}}});
//   ... call fake.url() ...
//   auto sent = fake.requests();                      // what arrived, in order
//   EXPECT_EQ(header_values(sent[0], "x-orv-target"), ...);

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace orvn_sayloom_client::testdata {

struct FakeOptions {
  bool tls = false;                   // with the test PKI's CA 1 server certificate
  std::optional<std::string> secret;  // NXR4 signatures are checked with this secret key

  static FakeOptions https(std::optional<std::string> secret = std::nullopt) { return {true, std::move(secret)}; }
  static FakeOptions http(std::optional<std::string> secret = std::nullopt) { return {false, std::move(secret)}; }
};

class FakeService {
 public:
  explicit FakeService(const nlohmann::json& script, FakeOptions options = FakeOptions::http()) : tls_(options.tls) {
    record_ = dir_ / "records.jsonl";
    std::vector<std::string> args{"--script", script.dump(), "--record", record_.string()};
    if (options.tls) {
      const auto& pki = test_support::pki();
      args.insert(args.end(), {"--cert", pki.cert1.string(), "--key", pki.key1.string()});
    }
    if (options.secret) args.insert(args.end(), {"--secret", *options.secret});
    server_ = std::make_unique<nxr_trelk_http_client::testdata::PyServer>(
        args, "../../orvn_sayloom_client/testdata/fake_service.py");
  }

  int port() const { return server_->port(); }
  // "http://127.0.0.1:<port>" (https with TLS), no trailing "/".
  std::string url() const { return server_->url("", tls_ ? "https" : "http"); }

  // The requests received so far, in order.
  std::vector<nlohmann::json> requests() const { return lines(true); }
  // The number of connections accepted so far.
  std::size_t connections() const { return lines(false).size(); }

 private:
  std::vector<nlohmann::json> lines(bool requests) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      auto item = nlohmann::json::parse(line, nullptr, false);
      if (item.is_discarded()) continue;
      if (item.contains("method") == requests) out.push_back(std::move(item));
    }
    return out;
  }

  test_support::TempDir dir_;
  std::filesystem::path record_;
  bool tls_;
  std::unique_ptr<nxr_trelk_http_client::testdata::PyServer> server_;
};

// Every value of a header of a recorded request, in the order received (names matched without
// regard to case).
inline std::vector<std::string> header_values(const nlohmann::json& request, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& pair : request.at("headers")) {
    if (base::eq_ignore_ascii_case(pair.at(0).get<std::string>(), name)) out.push_back(pair.at(1).get<std::string>());
  }
  return out;
}

// The names of a recorded request's headers, lower case, in the order received.
inline std::vector<std::string> header_names(const nlohmann::json& request) {
  std::vector<std::string> out;
  for (const auto& pair : request.at("headers")) {
    std::string n = pair.at(0).get<std::string>();
    for (char& c : n) c = base::to_ascii_lowercase(c);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace orvn_sayloom_client::testdata
