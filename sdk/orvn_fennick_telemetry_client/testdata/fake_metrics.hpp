#pragma once
// The fake telemetry metrics service (fake_metrics.py beside this file) for tests: HTTPS on
// 127.0.0.1 with the test PKI's CA 1 certificate (or plain HTTP), an optional script of answers
// by path, and the requests it had, each with its signature checked against `secret`.
//
//   FakeMetrics fake({{"/metrics", {R"({"status":503})"}}});
//   builder.endpoint_resolver(fixed(fake.url())).http_client(client_trusting_ca1());
//   fake.requests();   // [{"path":"/metrics","headers":{..},"body":"..","signature":{"ok":true,..}}]
//
// Tests of other components include "orvn_fennick_telemetry_client/testdata/fake_metrics.hpp"
// (their test executable must define KIV_SOURCE_DIR, as every test executable does).

#include <string>
#include <string_view>

#include "nxr_trelk_http_client/testdata/scripted_fake.hpp"

namespace orvn_fennick_telemetry_client::testdata {

struct FakeMetricsOptions {
  bool tls = true;
  // The secret access key the signatures are checked with.
  std::string secret = "made+up/secret+key+of+the+tests";
};

class FakeMetrics : public nxr_trelk_http_client::testdata::ScriptedFake {
 public:
  explicit FakeMetrics(const Script& script = {}, FakeMetricsOptions options = {})
      : ScriptedFake("../../orvn_fennick_telemetry_client/testdata/fake_metrics.py", script, {"--secret", options.secret},
                     options.tls) {}
};

}  // namespace orvn_fennick_telemetry_client::testdata
