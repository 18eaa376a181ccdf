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

#include <string>

#include "nxr_trelk_http_client/testdata/scripted_fake.hpp"

namespace nxr_sdk_pelvaneidentity::testdata {

struct FakePelvaneOptions {
  bool tls = true;
  // Seconds from now to the Expiration of the credentials it gives.
  int lifetime_seconds = 3600;
};

class FakePelvane : public nxr_trelk_http_client::testdata::ScriptedFake {
 public:
  // The scripted answers by operation ("GetId", …), each a JSON object text (see fake_pelvane.py).
  explicit FakePelvane(const Script& script = {}, FakePelvaneOptions options = {})
      : ScriptedFake("../../nxr_sdk_pelvaneidentity/testdata/fake_pelvane.py", script,
                     {"--lifetime", std::to_string(options.lifetime_seconds)}, options.tls) {}
};

}  // namespace nxr_sdk_pelvaneidentity::testdata
