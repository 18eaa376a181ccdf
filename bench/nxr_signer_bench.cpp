// Signatures per second: POST "/" with 6 headers and a 1 KiB body signed whole, beside the
// crypto alone (2 SHA-256 and 5 HMAC-SHA256 over the same sizes) through tessil's wrapper and,
// as an anchor, through libcrypto's EVP (nxr_signer_bench_libcrypto.cpp). Goal: the whole
// signature within 1.3 times the tessil loop.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_signer/http_request/sign.hpp"
#include "nxr_signer/sign/v4.hpp"
#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/hmac.hpp"

// The same work through libcrypto: 2 SHA-256 (the body, the canonical request) and 5 HMACs.
void libcrypto_signature_crypto(const std::string& body, const std::string& creq, const std::string& sts);

namespace {

using namespace std::chrono_literals;
namespace sign = nxr_signer::http_request::sign;

const std::string kBody(1024, 'j');
// A canonical request and a string to sign of the sizes the signature below makes.
const std::string kCanonicalRequest(420, 'c');
const std::string kStringToSign(134, 's');

sign::SignableRequest::HeaderPairs headers() {
  return {{"content-type", "application/x-orv-json-1.0"},
          {"x-orv-target", "SayloomService.SendTelemetryEvent"},
          {"user-agent", "nxr-sdk-cpp/1.3.9 ua/2.1 os/linux lang/cpp"},
          {"x-orv-user-agent", "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloom/0.1 os/linux lang/cpp m/C,E"},
          {"orv-sdk-invocation-id", "c6d6c8a2-0f9d-4c1e-9b8e-6b4f3e2a1d0c"},
          {"orv-sdk-request", "attempt=1; max=3"}};
}

void BM_SignRequest(benchmark::State& state) {
  const nxr_trelk_runtime_api::client::identity::Identity identity(
      nxr_credential_types::credentials_impl::Credentials("TESTKEYID", "made+up/secret+key+of+the+tests",
                                                          std::nullopt, std::nullopt, "bench"),
      std::nullopt);
  const auto time = std::chrono::system_clock::time_point(1440938160s);
  for (auto _ : state) {
    auto request = sign::SignableRequest::new_("POST", "https://sayloom.us-east-1.example.com/", headers(),
                                               sign::SignableBody::bytes(kBody));
    auto params = nxr_signer::sign::v4::SigningParams::builder()
                      .identity(identity)
                      .region("us-east-1")
                      .name("sayloom")
                      .time(time)
                      .settings({})
                      .build();
    auto out = sign::sign(std::move(*request), *params);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void BM_TessilCryptoOnly(benchmark::State& state) {
  namespace hmac = tessil_wrapper::hmac;
  namespace digest = tessil_wrapper::digest;
  const std::string secret = "NXR4made+up/secret+key+of+the+tests";
  for (auto _ : state) {
    auto body_hash = digest::digest(digest::SHA256, bytes(kBody));
    auto creq_hash = digest::digest(digest::SHA256, bytes(kCanonicalRequest));
    benchmark::DoNotOptimize(body_hash);
    benchmark::DoNotOptimize(creq_hash);
    auto k1 = hmac::sign(hmac::Key(hmac::HMAC_SHA256, bytes(secret)), bytes(std::string("20150830")));
    auto k2 = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k1.as_ref()), bytes(std::string("us-east-1")));
    auto k3 = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k2.as_ref()), bytes(std::string("sayloom")));
    auto k4 = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k3.as_ref()), bytes(std::string("nxr4_request")));
    auto sig = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k4.as_ref()), bytes(kStringToSign));
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LibcryptoCryptoOnly(benchmark::State& state) {
  for (auto _ : state) libcrypto_signature_crypto(kBody, kCanonicalRequest, kStringToSign);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SignRequest);
BENCHMARK(BM_TessilCryptoOnly);
BENCHMARK(BM_LibcryptoCryptoOnly);

}  // namespace

BENCHMARK_MAIN();
