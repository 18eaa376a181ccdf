#pragma once
// The token-service fake of the tests (nxr_sdk_gavrel/testdata/gavrel_server.py with
// --issue-keys) on 127.0.0.1: it checks every NXR4 signature with python3's hmac, against the
// tests' secret for the tests' key and against its own secret for every key it issued, and answers
// each call with new credentials ("ISSUED<n>"). Providers reach it through
// "NXR_ENDPOINT_URL_GAVREL".
//
//   GavrelFake gavrel;
//   auto env = Env::fake({{"NXR_ENDPOINT_URL_GAVREL", gavrel.url()}});
//   auto calls = gavrel.records();   // one JSON record per request, in order

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "nxr_runtime/testdata/signing.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::testdata {

class GavrelFake {
 public:
  GavrelFake()
      : server_({"--secret", std::string(nxr_runtime::testdata::kSecret), "--records", (dir_ / "records.jsonl").string(),
                 "--issue-keys"},
                "../../nxr_sdk_gavrel/testdata/gavrel_server.py") {}

  std::string url() const { return server_.url(""); }

  // Every request so far: "ok" (the signature verified), "access_key" (who signed), "form" (the
  // decoded [name, value] pairs), "security_token", "authorizations", "issued" (the key id answered).
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : test_support::whole_lines(dir_ / "records.jsonl")) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // A form value of one record, or nothing when the request did not carry it.
  static std::optional<std::string> form(const nlohmann::json& record, std::string_view name) {
    for (const auto& pair : record["form"]) {
      if (pair[0] == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

 private:
  test_support::TempDir dir_;
  nxr_trelk_http_client::testdata::PyServer server_;
  // The default HTTP client must reach loopback directly.
  test_support::ScopedEnv env_[6] = {{"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                                     {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                                     {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
};

}  // namespace nxr_config::testdata
