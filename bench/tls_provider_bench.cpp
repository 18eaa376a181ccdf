// The TLS crypto provider beside the system's default provider, in one run:
//   - AES-256-GCM and ChaCha20-Poly1305 records of 1350 and 16384 bytes sealed and opened
//     through EVP_CIPHER, the way the TLS engine drives a TLS 1.3 record (IV per record, the
//     5-byte header as additional data, the tag apart), in the provider's private context
//     ("tessil") and in a context holding the default provider ("default");
//   - full TLS 1.3 handshakes per second (no resumption) of the SDK connector on X25519MLKEM768
//     against `openssl s_server` with the provider's test module ("tessil hybrid"), of the
//     connector against a plain `s_server`, which answers its hybrid share with a
//     HelloRetryRequest for x25519 ("tessil x25519"), of the same client settings on x25519 in
//     the process's default context ("default x25519"), and `openssl s_time -new` on the plain
//     server (counter "s_time_per_s").

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/runtime.hpp"
#include "base/task.hpp"
#include "nxr_trelk_http_client/client/tls.hpp"
#include "nxr_trelk_http_client/client/tls_connector.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"
#include "openssl_s_time.hpp"
#include "tls_crypto_provider/provider.hpp"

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

// The connector's own settings in the process's default context, on the default provider.
std::shared_ptr<const tls::ClientConfig> default_provider_config() {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  auto config = std::make_shared<const tls::ClientConfig>(raw);
  SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(raw, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256");
  // The default provider has no hybrid: its groups are the connector's classical ones.
  SSL_CTX_set1_groups_list(raw, "x25519:P-256:P-384");
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_load_verify_file(raw, test_support::pki().ca1.c_str());
  return config;
}

// Arg: side (0 the connector on the hybrid server, 1 the connector on the plain server, 2 the
// same client on the default provider on the plain server).
void BM_TlsHandshake(benchmark::State& state) {
  auto& server = state.range(0) == 0 ? hybrid_server() : handshake_server();
  auto config = state.range(0) < 2 ? *tls::create_tls_client_config(trusting_ca1()) : default_provider_config();
  tls::HttpsConnector https(tcp::TcpConnector(tcp::TcpSettings{}), config, {"http/1.1"});
  auto uri = *base::Url::parse("https://127.0.0.1:" + std::to_string(server.port()) + "/");
  for (auto _ : state) {
    auto conn = base::block_on(https.connect(uri));
    if (!conn) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.counters["handshakes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  static constexpr const char* kLabels[] = {"tessil hybrid", "tessil x25519", "default x25519"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_TlsHandshake)->Arg(0)->Arg(1)->Arg(2)->ArgName("side")->UseRealTime()->MinTime(2.0);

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

}  // namespace

BENCHMARK_MAIN();
