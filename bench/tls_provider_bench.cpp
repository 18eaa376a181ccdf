// The TLS crypto provider beside the system's default provider, in one run:
//   - AES-256-GCM and ChaCha20-Poly1305 records of 1350 and 16384 bytes sealed and opened
//     through EVP_CIPHER, the way the TLS engine drives a TLS 1.3 record (IV per record, the
//     5-byte header as additional data, the tag apart), in the provider's private context
//     ("tessil") and in a context holding the default provider ("default");
//   - full TLS 1.3 handshakes per second (no resumption) of the SDK connector: on
//     X25519MLKEM768 against `openssl s_server` with the provider's test module ("tessil
//     hybrid"); with its groups narrowed to the classical ones against a plain `s_server`
//     ("tessil x25519"), beside the same settings on the default provider ("default x25519"),
//     both sending the same offer; with its own offer on the plain server, which answers the
//     hybrid share with a HelloRetryRequest for x25519 ("tessil x25519 after HelloRetryRequest"); and
//     `openssl s_time -new` on the plain server (counter "s_time_per_s"); BM_HandshakesInTurn
//     runs the plain server's three in turn: the x25519 ratio and the retry's cost;
//   - the client's handshake crypto: an RSA-2048 chain of three parsed and checked, a P-256
//     CertificateVerify checked, and an X25519 or X25519MLKEM768 exchange, each apart and as one
//     set, on the provider and (the classical parts) on the default provider.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_trelk_http_client/client/tls.hpp"
#include "nxr_trelk_http_client/client/tls_connector.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"
#include "openssl_s_time.hpp"
#include "side_by_side.hpp"
#include "tls_crypto_provider/provider.hpp"
#include "tls_crypto_provider/testdata/certificates.hpp"
#include "tls_crypto_provider/testdata/exchange.hpp"

namespace {

using namespace nxr_trelk_http_client::client;

// ---- Records ---------------------------------------------------------------------------------

OSSL_LIB_CTX* default_context() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  return ctx;
}

OSSL_LIB_CTX* context_of(int side) { return side == 0 ? tls_crypto_provider::library_context() : default_context(); }

const char* kCiphers[] = {"AES-256-GCM", "ChaCha20-Poly1305"};
constexpr size_t kTagLen = 16;
// One key seals at most this many records here, below the AES-GCM record limit.
constexpr uint64_t kRecordsPerKey = 1u << 20;

struct Record {
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 12> iv{};
  std::vector<uint8_t> buf;
  std::array<uint8_t, 5> header{0x17, 0x03, 0x03, 0, 0};
  std::array<uint8_t, kTagLen> tag{};

  Record(OSSL_LIB_CTX* libctx, const char* name, size_t len) : cipher(EVP_CIPHER_fetch(libctx, name, nullptr)), buf(len) {
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(i * 13 + 5);
    for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(i);
    const size_t body = len + kTagLen;
    header[3] = static_cast<uint8_t>(body >> 8);
    header[4] = static_cast<uint8_t>(body);
  }
  ~Record() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }

  std::array<uint8_t, 12> nonce(uint64_t seq) const {
    std::array<uint8_t, 12> n = iv;
    for (int i = 0; i < 8; ++i) n[11 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
    return n;
  }

  bool seal(uint64_t seq, bool with_key) {
    const auto n = nonce(seq);
    int len = 0;
    return EVP_EncryptInit_ex2(ctx, with_key ? cipher : nullptr, with_key ? key.data() : nullptr, n.data(), nullptr) == 1 &&
           EVP_EncryptUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) == 1 &&
           EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx, nullptr, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLen, tag.data()) == 1;
  }

  bool open(uint64_t seq, bool with_key) {
    const auto n = nonce(seq);
    int len = 0;
    return EVP_DecryptInit_ex2(ctx, with_key ? cipher : nullptr, with_key ? key.data() : nullptr, n.data(), nullptr) == 1 &&
           EVP_DecryptUpdate(ctx, nullptr, &len, header.data(), static_cast<int>(header.size())) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLen, tag.data()) == 1 &&
           EVP_DecryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size())) == 1 &&
           EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
  }
};

// Args: cipher (0 AES-256-GCM, 1 ChaCha20-Poly1305), record length, side (0 tessil, 1 default).
void BM_Seal(benchmark::State& state) {
  Record r(context_of(static_cast<int>(state.range(2))), kCiphers[state.range(0)], static_cast<size_t>(state.range(1)));
  uint64_t seq = 0;
  for (auto _ : state) {
    if (!r.seal(seq, seq % kRecordsPerKey == 0)) {
      state.SkipWithError("seal failed");
      break;
    }
    ++seq;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  state.SetLabel(std::string(kCiphers[state.range(0)]) + (state.range(2) == 0 ? " tessil" : " default"));
}

// The same record opened again and again (opening keeps no nonce order).
void BM_Open(benchmark::State& state) {
  Record r(context_of(static_cast<int>(state.range(2))), kCiphers[state.range(0)], static_cast<size_t>(state.range(1)));
  const std::vector<uint8_t> plain = r.buf;
  if (!r.seal(0, true)) {
    state.SkipWithError("seal failed");
    return;
  }
  const std::vector<uint8_t> sealed = r.buf;
  bool keyed = false;
  for (auto _ : state) {
    std::memcpy(r.buf.data(), sealed.data(), sealed.size());
    if (!r.open(0, !keyed)) {
      state.SkipWithError("open failed");
      break;
    }
    keyed = true;
  }
  if (r.buf != plain) state.SkipWithError("opened to other bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  state.SetLabel(std::string(kCiphers[state.range(0)]) + (state.range(2) == 0 ? " tessil" : " default"));
}

BENCHMARK(BM_Seal)->ArgsProduct({{0, 1}, {1350, 16384}, {0, 1}})->ArgNames({"cipher", "bytes", "side"});
BENCHMARK(BM_Open)->ArgsProduct({{0, 1}, {1350, 16384}, {0, 1}})->ArgNames({"cipher", "bytes", "side"});

// ---- Handshakes ------------------------------------------------------------------------------

nxr_trelk_http_client::testdata::SServer& handshake_server() {
  static nxr_trelk_http_client::testdata::SServer server(std::vector<std::string>{"-tls1_3", "-no_ticket"});
  return server;
}

// The server with the provider's loadable test form beside its default provider.
nxr_trelk_http_client::testdata::SServer& hybrid_server() {
  static nxr_trelk_http_client::testdata::SServer server(std::vector<std::string>{
      "-provider-path", TLS_TEST_MODULE_DIR, "-provider", "tessil_tls_test_module", "-provider", "default", "-tls1_3",
      "-no_ticket", "-groups", "X25519MLKEM768:x25519"});
  return server;
}

tls::TlsContext trusting_ca1() {
  tls::TlsContext context;
  context.trust_store.native_roots_enabled = false;
  context.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  return context;
}

// The connector's groups without the hybrid, which the default provider lacks.
std::string classical_groups() {
  const std::string_view groups = tls::kGroups;
  return std::string(groups.substr(groups.find(':') + 1));
}

// The connector's own context with its offer narrowed to the classical groups: the two providers
// then send the same ClientHello.
std::shared_ptr<const tls::ClientConfig> classical_config() {
  auto config = *tls::create_tls_client_config(trusting_ca1());
  if (SSL_CTX_set1_groups_list(config->native(), classical_groups().c_str()) != 1) return nullptr;
  return config;
}

// The connector's settings copied into a context of the process's default library context, on
// the default provider: protocol versions, suites in order, signature schemes, the chain check,
// the classical groups, and the same root.
std::shared_ptr<const tls::ClientConfig> default_provider_config() {
  auto product = *tls::create_tls_client_config(trusting_ca1());
  SSL_CTX* from = product->native();
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  auto config = std::make_shared<const tls::ClientConfig>(raw);
  std::string tls13, tls12;
  const STACK_OF(SSL_CIPHER)* suites = SSL_CTX_get_ciphers(from);
  for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
    const SSL_CIPHER* suite = sk_SSL_CIPHER_value(suites, i);
    std::string& list = (SSL_CIPHER_get_protocol_id(suite) >> 8) == 0x13 ? tls13 : tls12;
    list += (list.empty() ? "" : ":") + std::string(SSL_CIPHER_get_name(suite));
  }
  const bool ok = SSL_CTX_set_min_proto_version(raw, SSL_CTX_get_min_proto_version(from)) == 1 &&
                  SSL_CTX_set_max_proto_version(raw, SSL_CTX_get_max_proto_version(from)) == 1 &&
                  SSL_CTX_set_ciphersuites(raw, tls13.c_str()) == 1 && SSL_CTX_set_cipher_list(raw, tls12.c_str()) == 1 &&
                  SSL_CTX_set1_sigalgs_list(raw, std::string(tls::kSignatureSchemes).c_str()) == 1 &&
                  SSL_CTX_set1_groups_list(raw, classical_groups().c_str()) == 1 &&
                  SSL_CTX_load_verify_file(raw, test_support::pki().ca1.c_str()) == 1;
  if (!ok) return nullptr;
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(raw, tls_crypto_provider::verify_server_chain, nullptr);
  return config;
}

// The rows: a client context and the server it shakes hands with.
enum Side { kHybrid, kTessilX25519, kDefaultX25519, kTessilAfterRetry };
constexpr const char* kSideLabels[] = {"tessil hybrid", "tessil x25519", "default x25519",
                                       "tessil x25519 after HelloRetryRequest"};

struct HandshakeRow {
  std::shared_ptr<const tls::ClientConfig> config;
  int port;
};

HandshakeRow handshake_row(int side) {
  switch (side) {
    case kHybrid: return {*tls::create_tls_client_config(trusting_ca1()), hybrid_server().port()};
    case kTessilX25519: return {classical_config(), handshake_server().port()};
    case kDefaultX25519: return {default_provider_config(), handshake_server().port()};
    default: return {*tls::create_tls_client_config(trusting_ca1()), handshake_server().port()};
  }
}

void count_server_hellos(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  if (write_p == 0 && content_type == SSL3_RT_HANDSHAKE && len > 0 && bytes[0] == SSL3_MT_SERVER_HELLO) {
    ++*static_cast<int*>(arg);
  }
}

// One connection through the connector with the context's messages watched: how many
// ServerHellos came (two after a HelloRetryRequest), or 0 when the handshake failed.
int server_hellos(const tls::HttpsConnector& https, const tls::ClientConfig& config, const base::Url& uri) {
  int hellos = 0;
  SSL_CTX_set_msg_callback(config.native(), count_server_hellos);
  SSL_CTX_set_msg_callback_arg(config.native(), &hellos);
  const bool ok = base::block_on(https.connect(uri)).has_value();
  SSL_CTX_set_msg_callback(config.native(), nullptr);
  return ok ? hellos : 0;
}

// Arg: side. The CPU time is the whole process's, the client alone (the server is a child).
void BM_TlsHandshake(benchmark::State& state) {
  auto row = handshake_row(static_cast<int>(state.range(0)));
  if (!row.config) {
    state.SkipWithError("the client context was refused");
    return;
  }
  tls::HttpsConnector https(tcp::TcpConnector(tcp::TcpSettings{}), row.config, {"http/1.1"});
  auto uri = *base::Url::parse("https://127.0.0.1:" + std::to_string(row.port) + "/");
  const int hellos = server_hellos(https, *row.config, uri);
  for (auto _ : state) {
    auto conn = base::block_on(https.connect(uri));
    if (!conn) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["server_hellos"] = hellos;
  state.SetLabel(kSideLabels[state.range(0)]);
}
BENCHMARK(BM_TlsHandshake)
    ->Arg(kHybrid)
    ->Arg(kTessilX25519)
    ->Arg(kDefaultX25519)
    ->Arg(kTessilAfterRetry)
    ->ArgName("side")
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

// The x25519 clients of both providers and the product's hybrid offer on the plain server, side
// by side: rounds of `kHandshakes` of each in turn, so that all see the same load. Counters: the
// median handshakes per second and client CPU microseconds per handshake of each, tessil over
// default for both (the goal: x25519_ratio at least 1), and what the HelloRetryRequest costs the
// product's offer (microseconds of wall time and of client CPU per handshake, over tessil x25519).
void BM_HandshakesInTurn(benchmark::State& state) {
  constexpr int kRounds = 9;
  constexpr int kHandshakes = 150;
  constexpr int kSides[] = {kTessilX25519, kDefaultX25519, kTessilAfterRetry};
  struct Client {
    HandshakeRow row;
    std::unique_ptr<tls::HttpsConnector> https;
    base::Url uri;
    std::vector<double> rate, cpu_us;
  };
  std::vector<Client> clients;
  for (int side : kSides) {
    auto row = handshake_row(side);
    if (!row.config) {
      state.SkipWithError("the client context was refused");
      return;
    }
    auto https = std::make_unique<tls::HttpsConnector>(tcp::TcpConnector(tcp::TcpSettings{}), row.config,
                                                       std::vector<std::string>{"http/1.1"});
    auto uri = *base::Url::parse("https://127.0.0.1:" + std::to_string(row.port) + "/");
    clients.push_back(Client{std::move(row), std::move(https), std::move(uri), {}, {}});
  }
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (Client& c : clients) {
        const std::clock_t cpu0 = std::clock();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kHandshakes; ++i) {
          if (!base::block_on(c.https->connect(c.uri))) {
            state.SkipWithError("handshake failed");
            return;
          }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        c.rate.push_back(kHandshakes / seconds);
        c.cpu_us.push_back(1e6 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC / kHandshakes);
      }
    }
  }
  const double tessil = kiv_bench::median(clients[0].rate), system = kiv_bench::median(clients[1].rate),
               retry = kiv_bench::median(clients[2].rate);
  const double tessil_cpu = kiv_bench::median(clients[0].cpu_us), system_cpu = kiv_bench::median(clients[1].cpu_us),
               retry_cpu = kiv_bench::median(clients[2].cpu_us);
  state.counters["tessil_per_s"] = tessil;
  state.counters["default_per_s"] = system;
  state.counters["retry_per_s"] = retry;
  state.counters["x25519_ratio"] = kiv_bench::ratio(tessil, system);
  state.counters["tessil_cpu_us"] = tessil_cpu;
  state.counters["default_cpu_us"] = system_cpu;
  state.counters["cpu_ratio"] = kiv_bench::ratio(tessil_cpu, system_cpu);
  state.counters["retry_cost_us"] = tessil > 0 && retry > 0 ? 1e6 / retry - 1e6 / tessil : 0;
  state.counters["retry_cpu_us"] = retry_cpu - tessil_cpu;
}
BENCHMARK(BM_HandshakesInTurn)->Iterations(1)->UseRealTime();

// `openssl s_time -new` for three seconds on the same server: its connections per real second.
void BM_OpensslSTime(benchmark::State& state) {
  auto& server = handshake_server();
  double rate = 0;
  for (auto _ : state) {
    auto measured = kiv_bench::openssl_s_time_rate(server.port());
    if (!measured) {
      state.SkipWithError("s_time did not run");
      break;
    }
    rate = *measured;
  }
  state.counters["s_time_per_s"] = rate;
}
BENCHMARK(BM_OpensslSTime)->Iterations(1)->UseRealTime();

// ---- Handshake crypto ------------------------------------------------------------------------

using tls_crypto_provider::testdata::Bytes;

Bytes der_of(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  Bytes out(der, der + std::max(len, 0));
  OPENSSL_free(der);
  return out;
}

// What a client's handshake checks: a chain of three RSA-2048 certificates as a server sends it
// (server, intermediate, root; sha256WithRSAEncryption) and a TLS 1.3 CertificateVerify signed
// with a P-256 key (ecdsa_secp256r1_sha256 over a transcript hash). Made once with the process's
// default provider.
struct Material {
  std::array<Bytes, 3> chain;
  Bytes p256_spki, content, signature;
};

const Material& material() {
  static const Material m = [] {
    using namespace tls_crypto_provider::testdata;
    Material out;
    Key root_key = make_key("RSA-2048"), mid_key = make_key("RSA-2048"), leaf_key = make_key("RSA-2048");
    Cert root = make_cert(root_key.get(), "root", nullptr, root_key.get(), {"SHA256"}, true);
    Cert mid = make_cert(mid_key.get(), "intermediate", root.get(), root_key.get(), {"SHA256"}, true);
    Cert leaf = make_cert(leaf_key.get(), "server", mid.get(), mid_key.get(), {"SHA256"}, false);
    if (!root || !mid || !leaf) return out;
    out.chain = {der_of(leaf.get()), der_of(mid.get()), der_of(root.get())};
    Key p256 = make_key("P-256");
    unsigned char* spki = nullptr;
    const int spki_len = i2d_PUBKEY(p256.get(), &spki);
    out.p256_spki.assign(spki, spki + std::max(spki_len, 0));
    OPENSSL_free(spki);
    out.content.assign(64, 0x20);
    const std::string_view context = "TLS 1.3, server CertificateVerify";
    out.content.insert(out.content.end(), context.begin(), context.end());
    out.content.push_back(0);
    for (int i = 0; i < 32; ++i) out.content.push_back(static_cast<uint8_t>(i * 29 + 3));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    if (EVP_DigestSignInit_ex(md, nullptr, "SHA2-256", nullptr, nullptr, p256.get(), nullptr) == 1 &&
        EVP_DigestSign(md, nullptr, &len, out.content.data(), out.content.size()) == 1) {
      out.signature.resize(len);
      if (EVP_DigestSign(md, out.signature.data(), &len, out.content.data(), out.content.size()) == 1) {
        out.signature.resize(len);
      } else {
        out.signature.clear();
      }
    }
    EVP_MD_CTX_free(md);
    return out;
  }();
  return m;
}

X509* parse(OSSL_LIB_CTX* libctx, const Bytes& der) {
  X509* cert = X509_new_ex(libctx, nullptr);
  const unsigned char* p = der.data();
  if (d2i_X509(&cert, &p, static_cast<long>(der.size())) == nullptr) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// The client's side of the work in one library context, the way the TLS engine does it: the
// root trusted in a store of its own, the CertificateVerify key decoded once.
class HandshakeCrypto {
 public:
  explicit HandshakeCrypto(OSSL_LIB_CTX* libctx) : libctx_(libctx), store_(X509_STORE_new()) {
    const Material& m = material();
    if (X509* root = parse(libctx, m.chain[2]); root != nullptr) {
      X509_STORE_add_cert(store_, root);
      X509_free(root);
    }
    const unsigned char* p = m.p256_spki.data();
    p256_ = d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(m.p256_spki.size()), libctx, nullptr);
  }
  ~HandshakeCrypto() {
    EVP_PKEY_free(p256_);
    X509_STORE_free(store_);
  }
  HandshakeCrypto(const HandshakeCrypto&) = delete;
  HandshakeCrypto& operator=(const HandshakeCrypto&) = delete;

  // The three certificates parsed, the chain checked up to the trusted root with the connector's
  // check, and the server's key at hand.
  bool chain() const {
    const Material& m = material();
    std::array<X509*, 3> certs{};
    bool ok = true;
    for (size_t i = 0; i < certs.size(); ++i) ok = (certs[i] = parse(libctx_, m.chain[i])) != nullptr && ok;
    STACK_OF(X509)* sent = sk_X509_new_null();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new_ex(libctx_, nullptr);
    if (ok) {
      sk_X509_push(sent, certs[1]);
      sk_X509_push(sent, certs[2]);
      ok = X509_STORE_CTX_init(ctx, store_, certs[0], sent) == 1 && X509_STORE_CTX_set_default(ctx, "ssl_server") == 1 &&
           tls_crypto_provider::verify_server_chain(ctx, nullptr) == 1 && X509_get0_pubkey(certs[0]) != nullptr;
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(sent);
    for (X509* c : certs) X509_free(c);
    return ok;
  }

  bool certificate_verify() const {
    const Material& m = material();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = p256_ != nullptr &&
                    EVP_DigestVerifyInit_ex(md, nullptr, "SHA2-256", libctx_, nullptr, p256_, nullptr) == 1 &&
                    EVP_DigestVerify(md, m.signature.data(), m.signature.size(), m.content.data(), m.content.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
  }

  // One key exchange of the group ("X25519" or "X25519MLKEM768"): the client's share made, the
  // server's answer computed apart (not timed), the client's secret from it. The seconds the
  // client's part took, or a negative number when a step failed.
  double exchange(const char* group) const {
    using namespace tls_crypto_provider::testdata;
    const bool kem = std::strcmp(group, "X25519") != 0;
    const auto t0 = std::chrono::steady_clock::now();
    EVP_PKEY* mine = generate(libctx_, group, group);
    const Bytes share = mine == nullptr ? Bytes{} : encoded(mine);
    const auto t1 = std::chrono::steady_clock::now();
    std::optional<std::pair<Bytes, Bytes>> answer = kem ? encapsulate(libctx_, share) : x25519_answer(share);
    const auto t2 = std::chrono::steady_clock::now();
    std::optional<Bytes> secret;
    if (answer && kem) {
      secret = decapsulate(libctx_, mine, answer->first);
    } else if (answer) {
      EVP_PKEY* theirs = peer_key(mine, answer->first);
      if (theirs != nullptr) secret = derive(libctx_, mine, theirs);
      EVP_PKEY_free(theirs);
    }
    const auto t3 = std::chrono::steady_clock::now();
    EVP_PKEY_free(mine);
    if (!secret || secret->empty() || *secret != answer->second) return -1;
    return std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
  }

  bool ready() const { return p256_ != nullptr && !material().signature.empty(); }

 private:
  // The server's X25519 share for the client's, and the secret it derives.
  std::optional<std::pair<Bytes, Bytes>> x25519_answer(const Bytes& share) const {
    using namespace tls_crypto_provider::testdata;
    EVP_PKEY* theirs = generate(libctx_, "X25519", "X25519");
    EVP_PKEY* client = theirs == nullptr ? nullptr : peer_key(theirs, share);
    std::optional<std::pair<Bytes, Bytes>> out;
    if (client != nullptr) {
      if (auto secret = derive(libctx_, theirs, client)) out.emplace(encoded(theirs), std::move(*secret));
    }
    EVP_PKEY_free(client);
    EVP_PKEY_free(theirs);
    return out;
  }

  OSSL_LIB_CTX* libctx_;
  X509_STORE* store_;
  EVP_PKEY* p256_ = nullptr;
};

const HandshakeCrypto& crypto_of(int side) {
  static const HandshakeCrypto tessil(tls_crypto_provider::library_context());
  static const HandshakeCrypto system(default_context());
  return side == 0 ? tessil : system;
}

// What is timed of a row.
enum Part { kChain, kCertificateVerify, kX25519, kHybridExchange, kClassicalSet, kHybridSet };
constexpr const char* kPartLabels[] = {"RSA-2048 chain of three", "P-256 CertificateVerify", "X25519 exchange",
                                       "X25519MLKEM768 exchange", "handshake crypto, X25519",
                                       "handshake crypto, X25519MLKEM768"};

// The seconds one round of the part took, or a negative number when it failed.
double run_part(const HandshakeCrypto& crypto, int part) {
  const bool chain = part == kChain || part == kClassicalSet || part == kHybridSet;
  const bool verify = part == kCertificateVerify || part == kClassicalSet || part == kHybridSet;
  const char* group = part == kX25519 || part == kClassicalSet ? "X25519"
                      : part == kHybridExchange || part == kHybridSet ? "X25519MLKEM768"
                                                                       : nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  if ((chain && !crypto.chain()) || (verify && !crypto.certificate_verify())) return -1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (group != nullptr) {
    const double exchange = crypto.exchange(group);
    if (exchange < 0) return -1;
    seconds += exchange;
  }
  return seconds;
}

// Args: part, side (0 tessil, 1 default; the default provider has no X25519MLKEM768). The time
// is the client's alone: the server's half of an exchange is not counted.
void BM_HandshakeCrypto(benchmark::State& state) {
  const HandshakeCrypto& crypto = crypto_of(static_cast<int>(state.range(1)));
  if (!crypto.ready()) {
    state.SkipWithError("the material did not load");
    return;
  }
  for (auto _ : state) {
    const double seconds = run_part(crypto, static_cast<int>(state.range(0)));
    if (seconds < 0) {
      state.SkipWithError("a check or exchange failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetLabel(std::string(kPartLabels[state.range(0)]) + (state.range(1) == 0 ? " tessil" : " default"));
}
BENCHMARK(BM_HandshakeCrypto)
    ->ArgsProduct({{kChain, kCertificateVerify, kX25519, kClassicalSet}, {0, 1}})
    ->Args({kHybridExchange, 0})
    ->Args({kHybridSet, 0})
    ->ArgNames({"part", "side"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The classical set on both providers side by side: rounds of `kSets` on each in turn; the
// median microseconds per set of each and tessil over default.
void BM_HandshakeCryptoInTurn(benchmark::State& state) {
  constexpr int kRounds = 9;
  constexpr int kSets = 300;
  std::array<std::vector<double>, 2> us;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int side = 0; side < 2; ++side) {
        double seconds = 0;
        for (int i = 0; i < kSets; ++i) {
          const double one = run_part(crypto_of(side), kClassicalSet);
          if (one < 0) {
            state.SkipWithError("a check or exchange failed");
            return;
          }
          seconds += one;
        }
        us[side].push_back(1e6 * seconds / kSets);
      }
    }
  }
  const double tessil = kiv_bench::median(us[0]), system = kiv_bench::median(us[1]);
  state.counters["tessil_us"] = tessil;
  state.counters["default_us"] = system;
  state.counters["ratio"] = kiv_bench::ratio(tessil, system);
}
BENCHMARK(BM_HandshakeCryptoInTurn)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kiv_bench::main_with_peers(argc, argv, {{"/usr/bin/openssl", "openssl", "version"}});
}
