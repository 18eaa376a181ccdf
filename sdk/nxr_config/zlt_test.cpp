// The container credentials provider against the scripted python3 fake on 127.0.0.1 (the
// relative form's host pointed at it through the platform seam), with a fake environment, an
// in-memory file system and a scripted DNS resolver: the URI variables and their precedence,
// the full-URI checks and the pinning of checked addresses, the token sources and their
// redaction, and the once-made inner provider under concurrency and cancellation.

#include "nxr_config/zlt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/debug.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "base/time.hpp"
#include "nxr_config/testdata/vorl_fake.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "test_support/hostile_files.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_config::zlt {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_credential_types::provider::error::CredentialsErrorKind;
using testdata::VorlFake;

// The expiration lies far ahead so that the document counts as current whenever the tests run.
constexpr std::string_view kDocument =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SEKRET","Token":"TOK","Expiration":"2099-01-01T00:00:00Z"})";

// make_address throws on text that is no address, so a typo in a table fails loudly.
IpAddr ip(const char* text) { return boost::asio::ip::make_address(text); }

// Answers in turn (the last one repeats); an answer without addresses and with `fail` set is a
// lookup failure.
struct DnsScript {
  struct Answer {
    std::vector<IpAddr> addrs;
    bool fail = false;
  };
  std::mutex mutex;
  // One loopback address by default, so a test with a host name reaches the fake without scripting
  // the resolver.
  std::vector<Answer> answers{Answer{{ip("127.0.0.1")}}};
  // Tests read this to prove that a lookup did or did not happen.
  std::atomic<int> calls{0};
  // Atomic because a test changes it while a provider that holds the script is in use.
  std::atomic<int> delay_ms{0};
};

// Holds the script by shared pointer, so a test can still change answers and delay, and read the
// count, after the resolver has gone into a provider.
class ScriptedDns final : public nxr_trelk_runtime_api::client::dns::ResolveDns {
 public:
  explicit ScriptedDns(std::shared_ptr<DnsScript> script) : script_(std::move(script)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("ScriptedDns"); }
  // The name asked for plays no part. The coroutine gets its own share of the script and so does
  // not depend on this object staying alive.
  nxr_trelk_runtime_api::client::dns::DnsFuture resolve_dns(std::string_view) const override { return answer(script_); }

 private:
  static base::awaitable<std::expected<std::vector<IpAddr>, ResolveDnsError>> answer(std::shared_ptr<DnsScript> s) {
    // Counted before the sleep, so a lookup that is cancelled while waiting still shows in calls.
    const int n = s->calls++;
    if (const int ms = s->delay_ms.load(); ms > 0) co_await base::sleep(std::chrono::milliseconds(ms));
    DnsScript::Answer a;
    {
      // The lock covers just the copy and comes after the sleep, so the coroutine does not suspend
      // while holding the mutex.
      std::lock_guard lock(s->mutex);
      // Clamps to the last entry: with two answers, calls 0, 1 and 5 read entries 0, 1 and 1. The
      // list must not be empty, as size() - 1 would wrap around.
      a = s->answers[std::min<std::size_t>(static_cast<std::size_t>(n), s->answers.size() - 1)];
    }
    // Checked before the addresses, so a set fail wins whatever addrs holds.
    if (a.fail) co_return std::unexpected(ResolveDnsError(base::BoxError::msg("no such host")));
    co_return a.addrs;
  }
  std::shared_ptr<DnsScript> script_;
};

// One fake endpoint, one environment and file system, one resolver script.
struct Zlt {
  VorlFake fake;
  // Tests change variables after provider() has returned and expect the provider to notice, so
  // they rely on copies of an Env sharing their state.
  provider_config::Env env = provider_config::Env::fake();
  provider_config::Fs fs = provider_config::Fs::in_memory();
  std::shared_ptr<DnsScript> dns = std::make_shared<DnsScript>();

  Zlt() { serve("/creds"); }
  void serve(const std::string& path) {
    // The document travels as a JSON string inside the script's own JSON, and dump() escapes its
    // quotes. The list holds one answer, which tests fetch repeatedly, up to 50 times.
    fake.script("{\"GET " + path + "\": [{\"status\": 200, \"body\": " + nlohmann::json(std::string(kDocument)).dump() + "}]}");
  }
  std::string url(std::string_view path) const { return fake.url() + std::string(path); }
  std::string named_url(std::string_view path) const {
    return "http://creds.zlt.test:" + std::to_string(fake.port()) + std::string(path);
  }
  // Swaps the host of the relative form alone. The allowed addresses stay the default ones, and
  // the fake passes the full-URI check as loopback.
  Platform platform() const {
    Platform p = Platform::default_();
    p.relative_host = fake.url();
    return p;
  }
  // Gives a fresh provider with an empty once-cell, so a test that wants to see stored state must
  // keep the returned object across its fetches.
  ZltCredentialsProvider provider() const {
    return ZltCredentialsProvider::builder()
        .configure(ProviderConfig::default_().with_env(env).with_fs(fs))
        .dns(SharedDnsResolver(ScriptedDns(dns)))
        .platform(platform())
        .build();
  }
  // Returns void because ASSERT_TRUE needs that. A failed write leaves this helper but does not by
  // itself stop the calling test.
  void write(const std::string& path, std::string contents) const {
    ASSERT_TRUE(base::block_on(fs.write(path, std::move(contents))));
  }
  // One entry per request the fake saw, query included, so comparing the whole list checks both
  // the number of requests and their targets.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.path);
    return out;
  }
  // Also one entry per request. The two markers keep a missing and a repeated header apart from a
  // real value, so a single comparison covers all three.
  std::vector<std::string> auth_headers() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      auto all = r.header_all("authorization");
      out.push_back(all.empty() ? "<none>" : all.size() == 1 ? all[0] : "<several>");
    }
    return out;
  }
};

CredentialsResult fetch(const ZltCredentialsProvider& p) {
  // The lambda captures nothing and takes the provider as a parameter: captures would live in the
  // closure object and not in the coroutine frame. The referenced provider outlives the call
  // because block_on waits for the result.
  return base::block_on([](const ZltCredentialsProvider& provider) -> base::awaitable<CredentialsResult> {
    auto answer = provider.provide_credentials();
    co_return co_await std::move(answer).get();
  }(p));
}

std::string chain(const CredentialsError& e) { return base::DisplayErrorContext(e); }
// The text of the direct source alone, or an empty string without one; chain gives the whole
// sequence of errors.
std::string source_text(const CredentialsError& e) { return e.source() == nullptr ? std::string() : e.source()->message(); }

std::size_t count_records(const base::log::ScopedCapture& capture, std::string_view message) {
  std::size_t n = 0;
  for (const auto& r : capture.records()) n += r.message == message ? 1 : 0;
  return n;
}

TEST(ZltCredentials, WithoutVariablesNothingIsLoadedOrSent) {
  Zlt z;
  auto p = z.provider();
  EXPECT_NE(base::debug_string(p).find("inner: None"), std::string::npos) << base::debug_string(p);
  // The first round fills the cell with NotConfigured and the second reads it back; both must give
  // the same error.
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::CredentialsNotLoaded);
    EXPECT_EQ(source_text(r.error()), "ZLT provider not configured");
  }
  EXPECT_TRUE(z.fake.requests().empty());
  EXPECT_EQ(z.dns->calls, 0);
  // The cell went from None to a stored NotConfigured, so the absence of variables is remembered
  // like any other outcome.
  EXPECT_NE(base::debug_string(p).find("inner: Some(NotConfigured)"), std::string::npos) << base::debug_string(p);
  EXPECT_EQ(ZltConfigurationError::not_configured().message(), "No environment variables were set to configure ZLT provider");
}

TEST(ZltCredentials, TheRelativeFormWinsAndGoesToThePlatformHost) {
  struct Row {
    const char* relative;
    const char* path;
  };
  const Row rows[] = {
      {"/creds?id=1&b=%2F", "/creds?id=1&b=%2F"},              // the query is kept
      {"http://elsewhere.invalid:81/creds", "/creds"},         // its own scheme and host are dropped
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.relative);
    Zlt z;
    z.serve(row.path);
    z.env.set(std::string(RELATIVE_URI_VARIABLE), row.relative);
    // Uses a host name on purpose: if the full URI were looked at despite the relative one, the
    // resolver count below would rise from 0.
    z.env.set(std::string(FULL_URI_VARIABLE), z.named_url("/full"));
    auto r = fetch(z.provider());
    ASSERT_TRUE(r) << chain(r.error());
    EXPECT_EQ(r->provider_name(), "ZltContainer");
    EXPECT_EQ(r->access_key_id(), "AKID");
    const auto* features = r->get_property<std::vector<NxrCredentialFeature>>();
    ASSERT_NE(features, nullptr);
    // The credentials carry a mark of having come over HTTP, which is checked here as a typed
    // property.
    EXPECT_EQ(*features, std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsHttp});
    EXPECT_EQ(z.paths(), std::vector<std::string>{row.path});
    EXPECT_EQ(z.auth_headers(), std::vector<std::string>{"<none>"});
    EXPECT_EQ(z.dns->calls, 0);  // the full URI is neither checked nor resolved
  }
}

TEST(ZltCredentials, AnEmptyRelativeUriIsAnInvalidConfigurationOnEveryCall) {
  Zlt z;
  z.env.set(std::string(RELATIVE_URI_VARIABLE), "");
  // This URI would work, so falling back to it would make the fetch succeed and fail the assertion
  // below.
  z.env.set(std::string(FULL_URI_VARIABLE), z.url("/creds"));
  auto p = z.provider();
  base::log::ScopedCapture capture;
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::InvalidConfiguration);
    const std::string text = source_text(r.error());
    EXPECT_TRUE(text.starts_with("invalid relative URI for ZLT provider (")) << text;
    EXPECT_TRUE(text.ends_with("): ")) << text;
  }
  // Three failed calls but one warning: the text was parsed once, while the provider was made, and
  // the later calls return the stored error.
  EXPECT_EQ(count_records(capture, "invalid URI loaded from environment"), 1u);
  for (const auto& rec : capture.records()) {
    if (rec.message == "invalid URI loaded from environment") {
      EXPECT_EQ(rec.target, "nxr_config::zlt");
      EXPECT_FALSE(rec.field("uri").empty());
    }
  }
  EXPECT_TRUE(z.fake.requests().empty());
}

TEST(ZltCredentials, FullUriTable) {
  using K = InvalidFullUriErrorKind;
  struct Row {
    const char* uri;
    std::optional<DnsScript::Answer> answer;  // none: the resolver must not be asked
    std::optional<K> refused;                 // none: accepted
  };
  const Row rows[] = {
      {"http://127.0.0.5:9/x", std::nullopt, std::nullopt},
      {"http://[::1]:9/", std::nullopt, std::nullopt},
      {"http://169.254.171.2/c", std::nullopt, std::nullopt},
      {"http://169.254.171.23/c", std::nullopt, std::nullopt},
      {"http://[fd00:5a4c:54::23]/c", std::nullopt, std::nullopt},
      {"http://[::ffff:127.0.0.1]/", std::nullopt, K::DisallowedIP},
      {"http://10.0.0.1/", std::nullopt, K::DisallowedIP},
      {"http://128.0.0.1/", std::nullopt, K::DisallowedIP},
      {"http://[::2]/", std::nullopt, K::DisallowedIP},
      {"https://anything.example/creds", std::nullopt, std::nullopt},
      {"/no/host", std::nullopt, K::MissingHost},
      {"", std::nullopt, K::InvalidUri},
      {"http://creds.zlt.test/", DnsScript::Answer{{ip("127.0.0.1")}}, std::nullopt},
      {"http://creds.zlt.test/", DnsScript::Answer{{ip("127.0.0.1"), ip("8.8.8.8")}}, K::DisallowedIP},
      {"http://creds.zlt.test/", DnsScript::Answer{{}}, K::DisallowedIP},
      {"http://creds.zlt.test/", DnsScript::Answer{{}, true}, K::DnsLookupFailed},
  };
  const Platform platform = Platform::default_();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uri);
    auto script = std::make_shared<DnsScript>();
    // Rows without an answer keep the default script, which would be accepted, so the call count
    // below is what shows that the resolver was left alone.
    if (row.answer) script->answers = {*row.answer};
    base::log::ScopedCapture capture;
    // The resolver temporary lives until the end of this full expression, long enough for the
    // coroutine, which refers to it, to finish inside block_on.
    auto r = base::block_on(validate_full_uri(row.uri, SharedDnsResolver(ScriptedDns(script)), platform));
    EXPECT_EQ(script->calls, row.answer ? 1 : 0);
    if (!row.refused) {
      ASSERT_TRUE(r) << r.error().message();
      // Pinned addresses appear exactly for accepted names; literals and https leave the field
      // unset.
      EXPECT_EQ(r->pinned.has_value(), row.answer.has_value());
      if (row.answer) {
        EXPECT_EQ(*r->pinned, row.answer->addrs);
      }
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), *row.refused);
    }
    const auto warns = count_records(capture, "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.");
    // The row with two addresses is the one that reaches the warning. Refused literals and the
    // answer without addresses are turned down before or without it.
    const bool mixed = row.answer && row.answer->addrs.size() == 2;
    EXPECT_EQ(warns, mixed ? 1u : 0u);
    if (mixed) {
      EXPECT_EQ(capture.records().back().field("addr"), "8.8.8.8");
    }
  }
  EXPECT_EQ(InvalidFullUriError::disallowed_ip().message(), "URI did not refer to an allowed IP address");
  EXPECT_EQ(InvalidFullUriError::missing_host().message(), "URI did not specify a host");
  EXPECT_EQ(base::debug_string(InvalidFullUriError::missing_host()), "InvalidFullUriError { kind: MissingHost }");
  EXPECT_EQ(InvalidFullUriError::dns_lookup_failed(ResolveDnsError(base::BoxError::msg("x"))).message(),
            "failed to perform DNS lookup while validating URI");
  EXPECT_EQ(InvalidFullUriError::invalid_uri(UriError(UriError::Kind::Empty)).message(), "URI was invalid");
  // Without a resolver a name cannot be checked.
  auto unresolved = base::block_on(validate_full_uri("http://creds.zlt.test/", std::nullopt, platform));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().kind(), K::NoDnsResolver);
}

TEST(ZltCredentials, ARefusedFullUriSendsNothing) {
  Zlt z;
  z.env.set(std::string(FULL_URI_VARIABLE), "http://10.0.0.1/creds");
  auto p = z.provider();
  // The second round gets the stored refusal, which must read the same as the first.
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::InvalidConfiguration);
    // Two messages are nested here: the reason for refusing the address sits in the brackets of
    // the configuration error, followed by the URI as given.
    EXPECT_EQ(source_text(r.error()),
              "invalid full URI for ZLT provider (URI did not refer to an allowed IP address): http://10.0.0.1/creds");
  }
  EXPECT_TRUE(z.fake.requests().empty());
}

// A name checked once is not looked up again: the requests go to the addresses that were
// checked, whatever a later lookup would say.
TEST(ZltCredentials, AResolvedNameIsPinnedToTheCheckedAddresses) {
  Zlt z;
  // The second answer is a trap: a repeated lookup would yield an address that the check refuses
  // and where the fake does not listen.
  z.dns->answers = {DnsScript::Answer{{ip("127.0.0.1")}}, DnsScript::Answer{{ip("192.0.2.1")}}};
  z.env.set(std::string(FULL_URI_VARIABLE), z.named_url("/creds"));
  auto p = z.provider();
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(p);
    ASSERT_TRUE(r) << chain(r.error());
  }
  EXPECT_EQ(z.paths(), (std::vector<std::string>{"/creds", "/creds"}));
  EXPECT_EQ(z.dns->calls, 1);
  for (const auto& r : z.fake.requests()) {
    // Pinning changes where the connection goes, not what is asked for: the Host header still
    // carries the name and the port.
    EXPECT_EQ(r.header_all("host"), std::vector<std::string>{"creds.zlt.test:" + std::to_string(z.fake.port())});
  }
}

TEST(ZltCredentials, UriVariablesAreReadOnceAndTheTokenOnEveryCall) {
  Zlt z;
  z.serve("/a");
  z.env.set(std::string(FULL_URI_VARIABLE), z.url("/a"));
  z.env.set(std::string(TOKEN_FILE_VARIABLE), "/run/zlt/token");
  z.env.set(std::string(TOKEN_VARIABLE), "from-variable");
  z.write("/run/zlt/token", "first token");
  auto p = z.provider();
  ASSERT_TRUE(fetch(p));
  // Nothing is scripted for "/b"; a provider that read the variable again would show it in the
  // list of paths.
  z.env.set(std::string(FULL_URI_VARIABLE), z.url("/b"));
  z.write("/run/zlt/token", "second token");
  ASSERT_TRUE(fetch(p));
  // The token variable has been set all along, so its first use here also shows that the file took
  // precedence before.
  z.env.remove(TOKEN_FILE_VARIABLE);
  ASSERT_TRUE(fetch(p));
  z.env.remove(TOKEN_VARIABLE);
  ASSERT_TRUE(fetch(p));
  EXPECT_EQ(z.paths(), (std::vector<std::string>{"/a", "/a", "/a", "/a"}));
  // The values arrive exactly as stored, with their spaces and without an added scheme word; with
  // both sources gone, the request is still sent, just without the header.
  EXPECT_EQ(z.auth_headers(), (std::vector<std::string>{"first token", "second token", "from-variable", "<none>"}));
}

TEST(ZltCredentials, BadTokensStopTheCallAndNeverShowTheToken) {
  struct Row {
    const char* name;
    std::optional<std::string> file;      // the token file's content
    std::optional<std::string> variable;  // the token variable
  };
  const Row rows[] = {
      {"file with a final line end", std::string("tok-secret-42\n"), std::nullopt},
      {"file with a control byte", std::string("tok-secret-42\x01"), std::string("fine")},
      {"file not UTF-8", std::string("tok-secret-42\xff"), std::nullopt},
      {"variable with a DEL", std::nullopt, std::string("tok-secret-42\x7f")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Zlt z;
    z.env.set(std::string(RELATIVE_URI_VARIABLE), "/creds");
    // The control-byte row sets both sources: a good token in the variable must not rescue a bad
    // one in the file.
    if (row.file) {
      z.write("/run/zlt/token", *row.file);
      z.env.set(std::string(TOKEN_FILE_VARIABLE), "/run/zlt/token");
    }
    if (row.variable) z.env.set(std::string(TOKEN_VARIABLE), *row.variable);
    base::log::ScopedCapture capture;
    auto r = fetch(z.provider());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::InvalidConfiguration);
    EXPECT_EQ(source_text(r.error()),
              "`** redacted **` could not be used as a header value for the auth token. failed to parse header value");
    // Display and debug texts are built by different methods, message and fmt_debug, so the token
    // has to be looked for in both.
    EXPECT_EQ(chain(r.error()).find("tok-secret"), std::string::npos) << chain(r.error());
    EXPECT_EQ(base::debug_string(r.error()).find("tok-secret"), std::string::npos) << base::debug_string(r.error());
    EXPECT_NE(base::debug_string(r.error()).find("value: \"** redacted **\""), std::string::npos) << base::debug_string(r.error());
    EXPECT_EQ(count_records(capture, "invalid auth token"), 1u);
    for (const auto& rec : capture.records()) {
      EXPECT_EQ(rec.message.find("tok-secret"), std::string::npos) << rec.message;
      // Structured fields are searched as well as messages, since a log record could carry the
      // token in either.
      for (const auto& field : rec.fields) EXPECT_EQ(field.value.find("tok-secret"), std::string::npos) << field.name;
    }
    EXPECT_TRUE(z.fake.requests().empty());
  }
}

TEST(ZltCredentials, AMissingTokenFileStopsTheChainEvenWithoutAUri) {
  // Without a URI the outcome would otherwise be CredentialsNotLoaded. The expected ProviderError
  // shows that the token file is read before the provider is made.
  for (bool with_uri : {true, false}) {
    SCOPED_TRACE(with_uri ? "with a URI" : "without a URI");
    Zlt z;
    if (with_uri) z.env.set(std::string(RELATIVE_URI_VARIABLE), "/creds");
    z.env.set(std::string(TOKEN_FILE_VARIABLE), "/run/zlt/missing");
    z.env.set(std::string(TOKEN_VARIABLE), "not consulted");
    auto r = fetch(z.provider());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
    EXPECT_TRUE(z.fake.requests().empty());
  }
}

// A token file that is not a small regular file stops the call at once, saying why.
TEST(ZltCredentials, ATokenFileThatIsNotASmallRegularFileIsRefused) {
  Zlt z;
  // Replaced before provider() is called, because the provider takes its file system from the
  // configuration at build time.
  z.fs = provider_config::Fs::real();
  test_support::TempDir dir;
  // Uses the same size limit that run passes to read_regular, so the two cannot drift apart.
  test_support::HostileFiles files(provider_config::kMaxTokenFileBytes);
  z.env.set(std::string(RELATIVE_URI_VARIABLE), "/creds");
  z.env.set(std::string(TOKEN_FILE_VARIABLE), (dir / "token").string());
  auto p = z.provider();
  for (auto kind : test_support::kHostileKinds) {
    SCOPED_TRACE(test_support::HostileFiles::name(kind));
    // The same path is remade for each kind, and one provider serves them all because the token
    // file is read anew on each call.
    files.make(kind, dir / "token");
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(p);
    // The time bound turns a read that waits on such a file into a test failure; an error that
    // arrives late is not enough.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CredentialsErrorKind::ProviderError);
    EXPECT_NE(source_text(r.error()).find(files.reason(kind)), std::string::npos) << chain(r.error());
  }
  EXPECT_TRUE(z.fake.requests().empty());
}

TEST(ZltCredentials, ConcurrentFirstCallsMakeTheProviderOnce) {
  Zlt z;
  // Keeps the first lookup pending for 50 ms, so that other calls arrive while the provider is
  // still being made.
  z.dns->delay_ms = 50;
  z.env.set(std::string(FULL_URI_VARIABLE), z.named_url("/creds"));
  auto p = z.provider();
  // A joined task's value must have a default: the result travels in an optional.
  auto call = [](const ZltCredentialsProvider& provider) -> base::awaitable<std::optional<CredentialsResult>> {
    auto fetching = provider.credentials();
    co_return co_await std::move(fetching);
  };
  std::vector<base::JoinHandle<std::optional<CredentialsResult>>> calls;
  for (int i = 0; i < 50; ++i) calls.push_back(base::spawn_joinable(call(p)));
  for (auto& handle : calls) {
    auto r = base::block_on(handle.join());
    // Three layers are checked in turn: the joined result, the optional inside it and, on the next
    // line, the credentials result.
    ASSERT_TRUE(r && *r);
    ASSERT_TRUE(**r) << chain((*r)->error());
  }
  EXPECT_EQ(z.dns->calls, 1);
  // One lookup but fifty requests: the calls share the provider that was made, while each one
  // fetches its own credentials.
  EXPECT_EQ(z.fake.count("GET", "/creds"), 50u);
}

TEST(ZltCredentials, ACallerCancelledWhileTheProviderIsMadeLeavesItUnmade) {
  Zlt z;
  // 3,600,000 ms is an hour, so the 100 ms timeout below is sure to strike while the lookup is
  // still waiting.
  z.dns->delay_ms = 3'600'000;
  z.env.set(std::string(FULL_URI_VARIABLE), z.named_url("/creds"));
  auto p = z.provider();
  auto cut = base::block_on(base::timeout(100ms, p.credentials()));
  EXPECT_FALSE(cut.has_value());
  // The lookup had begun when the caller was cut off; otherwise the test would say nothing about
  // interrupted making.
  EXPECT_EQ(z.dns->calls, 1);
  EXPECT_NE(base::debug_string(p).find("inner: None"), std::string::npos);
  // The script is shared with the resolver inside the provider, so the next lookup answers without
  // delay.
  z.dns->delay_ms = 0;
  auto r = fetch(p);
  ASSERT_TRUE(r) << chain(r.error());
  // The second lookup proves that the work was started afresh, and the Configured form below that
  // its result was stored this time.
  EXPECT_EQ(z.dns->calls, 2);
  EXPECT_NE(base::debug_string(p).find("inner: Some(Configured(HttpCredentialProvider {"), std::string::npos);
}

TEST(ZltCredentials, DebugFormsHideTheToken) {
  auto err = ZltConfigurationError::invalid_auth_token(InvalidHeaderValue(), "tok-secret-42");
  // The whole text is compared, so the value field must be present and redacted, not merely lack
  // the token.
  EXPECT_EQ(base::debug_string(err), "InvalidAuthToken { err: InvalidHeaderValue, value: \"** redacted **\" }");
  EXPECT_EQ(base::debug_string(ZltConfigurationError::not_configured()), "NotConfigured");
  auto relative = ZltConfigurationError::invalid_relative_uri(UriError(UriError::Kind::Empty), "");
  EXPECT_TRUE(base::debug_string(relative).starts_with("InvalidRelativeUri { err: ")) << base::debug_string(relative);
  EXPECT_EQ(base::debug_string(ZltCredentialsProvider::builder()),
            "Builder { provider_config: None, dns: None, connect_timeout: None, read_timeout: None }");
}

}  // namespace
}  // namespace nxr_config::zlt
