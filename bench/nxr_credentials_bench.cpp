// The credentials hot paths:
// - a shared credentials provider's answer turned into an Identity (two features and an account
//   id), beside a plain copy of the same three strings; "allocs" counts heap allocations per
//   iteration;
// - parse_json_credentials on a 1 KiB document, beside simdjson's on-demand API reading the same
//   members;
// - one credential process provider call, beside running the bare `sh -c 'printf ...'`.

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <string>

#include "allocation_count.hpp"
#include "base/ascii.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "nxr_config/credential_process.hpp"
#include "nxr_config/json_credentials.hpp"
#include "nxr_credential_types/provider.hpp"


namespace {

using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::credentials_impl::Credentials;

// The lengths matter for the allocation counts: 20 characters here, 40 in the secret and 12 in the
// account id.
constexpr std::string_view kKey = "TESTKEYIDTESTKEYID12";
constexpr std::string_view kSecret = "made+up/secret+key+of+the+benchmarks0000";
constexpr std::string_view kAccount = "123456789012";

void BM_SharedProviderToIdentity(benchmark::State& state) {
  Credentials creds = Credentials::builder().access_key_id(kKey).secret_access_key(kSecret).account_id(kAccount).provider_name(
      "Bench").build();
  // The features have to be attached before the credentials are moved into the shared provider
  // below; creds is not to be used after that move.
  creds.get_property_mut_or_default<std::vector<NxrCredentialFeature>>() = {NxrCredentialFeature::CredentialsProfile,
                                                                             NxrCredentialFeature::CredentialsEnvVars};
  const nxr_credential_types::provider::SharedCredentialsProvider shared(std::move(creds));
  // Read after the set-up, so that building the credentials and the provider does not count
  // towards the allocations per iteration.
  const auto before = bench::allocations();
  for (auto _ : state) {
    auto future = shared.resolve_identity();
    benchmark::DoNotOptimize(future.ready());
  }
  bench::report_allocations(state, before);
}
BENCHMARK(BM_SharedProviderToIdentity);

// The floor for the identity benchmark. Under libstdc++, whose strings hold up to 15 characters
// inline, the key and the secret allocate and the 12-digit account does not: two allocations per
// iteration.
void BM_CopyOfThreeStrings(benchmark::State& state) {
  const std::string key(kKey), secret(kSecret), account(kAccount);
  const auto before = bench::allocations();
  for (auto _ : state) {
    std::string a = key, b = secret, c = account;
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(c.data());
  }
  bench::report_allocations(state, before);
}
BENCHMARK(BM_CopyOfThreeStrings);

// About 1 KiB: the credential members and a padding member.
const std::string& document() {
  // Built on first use and kept, so both parsers read the same bytes.
  static const std::string doc = [] {
    std::string d = R"({"Code":"Success","LastUpdated":"2030-01-01T00:00:00Z","Type":"NXR-HMAC",)";
    d += R"("AccessKeyId":"ASIAEXAMPLEEXAMPLE12","SecretAccessKey":"made+up/secret+key+of+the+benchmarks0000",)";
    d += R"("Token":")" + std::string(700, 'T') + R"(",)";
    d += R"("AccountId":"123456789012","Expiration":"2030-01-02T03:04:05Z","Note":")";
    // Pads the document to exactly 1024 bytes, the 2 being the closing quote and brace. The text
    // before this is 953 bytes, so 69 fillers are added: 953 + 69 + 2 = 1024. The subtraction is
    // unsigned: if the members above grew past 1022 bytes it would wrap round and the string
    // constructor would throw.
    d += std::string(1024 - d.size() - 2, 'n') + R"("})";
    return d;
  }();
  return doc;
}

void BM_ParseJsonCredentials(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto parsed = nxr_config::json_credentials::parse_json_credentials(doc);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseJsonCredentials);

// The same members read with simdjson (case-insensitive keys, strings only).
void BM_SimdjsonOnDemandCredentials(benchmark::State& state) {
  // simdjson reads past the end of its input in whole blocks and needs padding there. The padded
  // copy is made once, outside the timing.
  simdjson::padded_string padded(document());
  // One parser serves all iterations, so its buffers are reused instead of allocated for each
  // document.
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    // An on-demand document is read forwards once, so each iteration starts a new one. The views
    // taken below point into the parser's buffer and last only until the next iterate call.
    auto d = parser.iterate(padded);
    std::string_view key, secret, token, expiration;
    for (auto field : d.get_object()) {
      // The key has to be taken before the value, as the reader only moves forwards.
      const std::string_view k = field.unescaped_key().value();
      auto v = field.value();
      // Looking at the type does not consume the value. Each member of this document is a string,
      // so nothing is skipped here.
      if (v.type().value() != simdjson::ondemand::json_type::string) continue;
      const std::string_view s = v.get_string().value();
      if (base::eq_ignore_ascii_case(k, "AccessKeyId")) key = s;
      if (base::eq_ignore_ascii_case(k, "SecretAccessKey")) secret = s;
      if (base::eq_ignore_ascii_case(k, "Token")) token = s;
      if (base::eq_ignore_ascii_case(k, "Expiration")) expiration = s;
    }
    // Using the four lengths (20 + 40 + 700 + 20 = 780) keeps the compiler from dropping the
    // reads.
    benchmark::DoNotOptimize(key.size() + secret.size() + token.size() + expiration.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_SimdjsonOnDemandCredentials);

// The JSON is an argument of '%s' and not the format itself, so printf would leave a percent sign
// or backslash in it alone. The single quotes keep the shell from touching the double quotes.
constexpr std::string_view kPrint = R"(printf '%s' '{"Version":1,"AccessKeyId":"a","SecretAccessKey":"s"}')";

void BM_CredentialProcessCall(benchmark::State& state) {
  auto provider = nxr_config::credential_process::CredentialProcessProvider::builder()
                      .command(nxr_config::sensitive_command::CommandWithSensitiveArgs(std::string(kPrint)))
                      .build();
  for (auto _ : state) {
    auto creds = base::block_on(provider.credentials());
    if (!creds) state.SkipWithError("the provider failed");
  }
}
// Wall-clock time, because the work is largely done in a child process, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_CredentialProcessCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the same command text through the same block_on, so the gap to the provider's figure is
// roughly what the provider adds around the process.
void BM_BareShCall(benchmark::State& state) {
  for (auto _ : state) {
    // Made anew each time because output() is given the command by move.
    base::process::Command cmd("sh");
    cmd.arg("-c").arg(std::string(kPrint));
    auto out = base::block_on(base::process::output(std::move(cmd)));
    if (!out) state.SkipWithError("sh failed");
  }
}
BENCHMARK(BM_BareShCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
