// The provider through OpenSSL's interface, as the TLS engine fetches and drives it: a library
// context with the provider alone, and the system's default provider in a second context as the
// oracle.

#include "tls_crypto_provider/provider.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <random>

#include "tessil/test/vectors.hpp"
#include "tls_crypto_provider/testdata/contexts.hpp"

namespace tls_crypto_provider {
namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// The bytes are those of the view alone, with no terminating zero, so "derived" reaches a KDF as
// seven bytes.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

using testdata::last_error;

// A null provider reads as "none", so a comparison with "tessil" reports it by name instead of
// dereferencing it.
std::string provider_name(const OSSL_PROVIDER* p) { return p == nullptr ? "none" : OSSL_PROVIDER_get0_name(p); }

// Our provider alone in one context, the default provider alone in another.
using Provider = testdata::OursAndOracle;

// ---- One operation each, the way the engine runs it ----

std::optional<Bytes> digest(OSSL_LIB_CTX* ctx, const char* name, const Bytes& data, size_t cut, bool fork_at_cut,
                            Bytes* forked = nullptr) {
  // The property query is null, so the library context alone decides whose implementation answers.
  EVP_MD* md = EVP_MD_fetch(ctx, name, nullptr);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  std::optional<Bytes> out;
  Bytes buf(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  // The cut splits the message into two updates and must not exceed data.size(), or the length of
  // the second update would wrap around.
  if (md != nullptr && EVP_DigestInit_ex(c, md, nullptr) == 1 && EVP_DigestUpdate(c, data.data(), cut) == 1) {
    bool ok = true;
    // The fork is a copy of the hash state, as TLS takes for a transcript hash in mid-handshake.
    // The copy is finished over the first cut bytes, and the original then goes on over the rest.
    // A copy that shared state with its source would spoil the second result.
    if (fork_at_cut) {
      EVP_MD_CTX* copy = EVP_MD_CTX_new();
      ok = EVP_MD_CTX_copy_ex(copy, c) == 1 && EVP_DigestFinal_ex(copy, buf.data(), &len) == 1;
      // The short digest is copied out at once, because the final call on the original writes into
      // the same buffer.
      if (ok && forked != nullptr) *forked = Bytes(buf.begin(), buf.begin() + len);
      EVP_MD_CTX_free(copy);
    }
    if (ok && EVP_DigestUpdate(c, data.data() + cut, data.size() - cut) == 1 &&
        EVP_DigestFinal_ex(c, buf.data(), &len) == 1) {
      out = Bytes(buf.begin(), buf.begin() + len);
    }
  }
  // Both frees accept null, so one exit serves the failed fetch as well as the finished digest.
  EVP_MD_CTX_free(c);
  EVP_MD_free(md);
  return out;
}

// Returns the MAC as the duplicate computes it; the original context takes the key and the first
// cut bytes and is never finished. The result is therefore right only if the duplicate carries
// over both the keyed state and the data absorbed so far.
std::optional<Bytes> hmac(OSSL_LIB_CTX* ctx, const char* md, const Bytes& key, const Bytes& data, size_t cut) {
  EVP_MAC* mac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
  EVP_MAC_CTX* c = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  // OSSL_PARAM holds a pointer to non-const data, hence the cast; the digest name is only an input
  // here.
  OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md), 0), OSSL_PARAM_END};
  std::optional<Bytes> out;
  Bytes buf(EVP_MAX_MD_SIZE);
  size_t len = 0;
  if (c != nullptr && EVP_MAC_init(c, key.data(), key.size(), params) == 1 && EVP_MAC_update(c, data.data(), cut) == 1) {
    // A copy taken mid-message finishes the same message.
    EVP_MAC_CTX* copy = EVP_MAC_CTX_dup(c);
    if (copy != nullptr && EVP_MAC_update(copy, data.data() + cut, data.size() - cut) == 1 &&
        EVP_MAC_final(copy, buf.data(), &len, buf.size()) == 1) {
      out = Bytes(buf.begin(), buf.begin() + len);
    }
    EVP_MAC_CTX_free(copy);
  }
  EVP_MAC_CTX_free(c);
  EVP_MAC_free(mac);
  return out;
}

// A KDF parameter list under construction.
struct KdfParams {
  // A list and not a map, because a name may occur more than once: several info or seed pieces are
  // joined by the KDF in the order they were added.
  std::vector<std::pair<std::string, Bytes>> octets;
  // Sent with each derivation, so a case that names no digest runs on SHA-256.
  std::string digest = "SHA256";
  // Left unset, no mode parameter is sent at all, which is what TLS1-PRF needs and what the
  // missing-mode fault case relies on.
  std::optional<int> mode;

  // Returns the list itself so that calls can be chained in the order the pieces should arrive.
  KdfParams& add(std::string name, Bytes value) {
    octets.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// The parameter list is taken by value because the OSSL_PARAM entries hold writable pointers into
// it. That copy, the local mode and the static byte must all stay in place until EVP_KDF_derive
// returns. A null result leaves the reason on OpenSSL's error queue, where the tests read it.
std::optional<Bytes> kdf(OSSL_LIB_CTX* ctx, const char* name, KdfParams p, size_t out_len) {
  EVP_KDF* k = EVP_KDF_fetch(ctx, name, nullptr);
  EVP_KDF_CTX* c = k != nullptr ? EVP_KDF_CTX_new(k) : nullptr;
  std::vector<OSSL_PARAM> params;
  int mode = p.mode.value_or(0);
  if (p.mode) params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
  // A size of 0 makes the constructor measure the string itself.
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, p.digest.data(), 0));
  // An empty value still points somewhere, as the engine's own callers pass it.
  static uint8_t none = 0;
  // Bound by reference on purpose: the entries point into these very strings and vectors, and
  // copies made per iteration would be gone before the derivation.
  for (auto& [n, v] : p.octets) {
    params.push_back(OSSL_PARAM_construct_octet_string(n.c_str(), v.empty() ? &none : v.data(), v.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());
  std::optional<Bytes> out;
  Bytes buf(out_len);
  // The KDF is asked for exactly out_len bytes, so the caller chooses the length, and an extract
  // must be asked for one hash length.
  if (c != nullptr && EVP_KDF_derive(c, buf.data(), buf.size(), params.data()) == 1) out = buf;
  EVP_KDF_CTX_free(c);
  EVP_KDF_free(k);
  return out;
}

// TLS 1.3 style: IV per message, additional data, the whole message, and the tag apart.
std::optional<Bytes> aead(OSSL_LIB_CTX* ctx, const char* name, bool enc, const Bytes& key, const Bytes& iv,
                          const std::vector<Bytes>& aad, Bytes in) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, name, nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::optional<Bytes> out;
  Bytes tag(16);
  if (!enc) {
    if (in.size() < 16) return std::nullopt;
    // The tag is saved before the input is cut down to the ciphertext: of 20 bytes, the last 16
    // are the tag and 4 remain to decrypt.
    tag.assign(in.end() - 16, in.end());
    in.resize(in.size() - 16);
  }
  int len = 0;
  // The order matters: the cipher first, then the IV length, then the key, then the IV, which is
  // read at the length set before. The -1 keeps the direction already chosen. When opening, the
  // expected tag goes in before any data, so that the final call can check it.
  bool ok = cipher != nullptr && EVP_CipherInit_ex(c, cipher, nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()), nullptr) > 0 &&
            EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), nullptr, -1) == 1 &&
            EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv.data(), enc) == 1 &&
            (enc || EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) > 0);
  // A null output marks the input as additional data. The pieces are authenticated as one string,
  // and after a failure the remaining ones are skipped.
  for (const Bytes& a : aad) ok = ok && EVP_CipherUpdate(c, nullptr, &len, a.data(), static_cast<int>(a.size())) == 1;
  Bytes buf(in.size() + 16);
  int final_len = 0;
  // When opening, the final call is where the tag is checked, so nothing is returned before it
  // succeeds. Both directions must yield exactly as many bytes as went in, since these modes add
  // no padding.
  ok = ok && EVP_CipherUpdate(c, buf.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
       EVP_CipherFinal_ex(c, buf.data() + len, &final_len) == 1 && static_cast<size_t>(len + final_len) == in.size();
  // The tag is written straight after the ciphertext, which is the layout the opening branch takes
  // apart: 51 bytes of input give 67 of output.
  if (ok && enc) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 16, buf.data() + in.size()) > 0;
  if (ok) out = Bytes(buf.begin(), buf.begin() + in.size() + (enc ? 16 : 0));
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
  return out;
}

// TLS 1.2 style: one cipher context per direction holds the key (and the fixed IV); each record
// goes whole after its 13 bytes of additional data, in place.
class Tls12Direction {
 public:
  // The two families are keyed differently. GCM takes the key alone and then its fixed IV part
  // through a control, leaving the rest of the nonce to each record; ChaCha20-Poly1305 takes key
  // and whole IV together. The TLS parameters come last, on a context that already has its cipher.
  // Any failure, a missing cipher included, ends in ok_ being false.
  Tls12Direction(OSSL_LIB_CTX* ctx, const char* name, bool enc, const Bytes& key, const Bytes& iv)
      : gcm_(std::string(name).find("GCM") != std::string::npos), enc_(enc) {
    cipher_ = EVP_CIPHER_fetch(ctx, name, nullptr);
    c_ = EVP_CIPHER_CTX_new();
    // The same version that record() writes into bytes 9 and 10 of the additional data.
    int version = 0x0303;
    // Zero because an AEAD has no separate record MAC.
    size_t mac_size = 0;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_int(OSSL_CIPHER_PARAM_TLS_VERSION, &version),
                           OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_TLS_MAC_SIZE, &mac_size),
                           OSSL_PARAM_construct_end()};
    ok_ = cipher_ != nullptr &&
          (gcm_ ? EVP_CipherInit_ex(c_, cipher_, nullptr, key.data(), nullptr, enc) == 1 &&
                      EVP_CIPHER_CTX_ctrl(c_, EVP_CTRL_GCM_SET_IV_FIXED, static_cast<int>(iv.size()),
                                          const_cast<uint8_t*>(iv.data())) > 0
                : EVP_CipherInit_ex(c_, cipher_, nullptr, key.data(), iv.data(), enc) == 1) &&
          EVP_CIPHER_CTX_set_params(c_, params) == 1;
  }
  // The object owns both handles, so each direction is to be built in place and not copied.
  ~Tls12Direction() {
    EVP_CIPHER_CTX_free(c_);
    EVP_CIPHER_free(cipher_);
  }
  // A constructor has no result to return, so callers must test this before the first record().
  bool ok() const { return ok_; }

  // Sealing: the plaintext becomes explicit nonce ‖ ciphertext ‖ tag. Opening: the record
  // becomes its plaintext.
  std::optional<Bytes> record(uint64_t seq, const Bytes& in) {
    // Eight bytes of each GCM record are its explicit nonce; ChaCha20-Poly1305 sends none and
    // derives the nonce from the sequence number.
    const size_t eiv = gcm_ ? 8 : 0;
    Bytes buf;
    // Sealing leaves room in front for the cipher to write the explicit nonce; when opening, the
    // input already begins with it.
    if (enc_) buf.resize(eiv);
    buf.insert(buf.end(), in.begin(), in.end());
    std::array<uint8_t, 13> aad{};
    // The sequence number goes in big-endian: 258 gives aad[6] = 1 and aad[7] = 2, with zeros
    // before them.
    for (int i = 0; i < 8; i++) aad[i] = static_cast<uint8_t>(seq >> (56 - 8 * i));
    // The record type for application data.
    aad[8] = 0x17;
    aad[9] = 3;
    aad[10] = 3;
    // The length is that of the buffer as it stands, not of the plaintext. For 100 bytes under GCM
    // it is 108 when sealing (nonce included) and 124 when opening (nonce and tag included). The
    // cipher takes off the overhead itself, so both sides authenticate 100.
    aad[11] = static_cast<uint8_t>(buf.size() >> 8);
    aad[12] = static_cast<uint8_t>(buf.size());
    // This control arms the context for one record and returns by how much sealing lengthens it,
    // the 16 bytes of the tag. It has to be repeated before each record.
    const int pad = EVP_CIPHER_CTX_ctrl(c_, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data());
    if (pad <= 0) return std::nullopt;
    // The buffer grows only after the control, because the length in the additional data must not
    // count the tag.
    if (enc_) buf.resize(buf.size() + static_cast<size_t>(pad));
    int len = 0;
    // Input and output are the same buffer and the whole record goes in one update; nonce,
    // ciphertext and tag are handled together and no final call follows.
    if (EVP_CipherUpdate(c_, buf.data(), &len, buf.data(), static_cast<int>(buf.size())) != 1) return std::nullopt;
    // The returned length differs by direction: sealing 100 bytes under GCM reports the full 124,
    // while opening that record reports only the 100 of plaintext.
    if (enc_) return Bytes(buf.begin(), buf.begin() + len);
    // The plaintext follows the explicit nonce.
    return Bytes(buf.begin() + eiv, buf.begin() + eiv + len);
  }

 private:
  bool gcm_;
  bool enc_;
  bool ok_ = false;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* c_ = nullptr;
};

// ---- Tests ----

TEST_F(Provider, OffersItsAlgorithmsUnderTheEnginesNamesWithTheOraclesShape) {
  for (const char* name : {"SHA256", "SHA2-256", "SHA-384", "SHA512", "2.16.840.1.101.3.4.2.1", "SHA1"}) {
    EVP_MD* ours = EVP_MD_fetch(ours_, name, nullptr);
    EVP_MD* oracle = EVP_MD_fetch(oracle_, name, nullptr);
    // An assertion rather than an expectation, since the getters below need a digest that exists.
    ASSERT_NE(ours, nullptr) << name;
    EXPECT_EQ(provider_name(EVP_MD_get0_provider(ours)), "tessil");
    // The expected properties are read from the default provider and not written down here. The
    // TLS engine sizes its buffers and picks its code paths by such values, so a difference would
    // change how it drives the cipher or digest.
    EXPECT_EQ(EVP_MD_get_type(ours), EVP_MD_get_type(oracle)) << name;
    EXPECT_EQ(EVP_MD_get_size(ours), EVP_MD_get_size(oracle)) << name;
    EXPECT_EQ(EVP_MD_get_block_size(ours), EVP_MD_get_block_size(oracle)) << name;
    EXPECT_EQ(EVP_MD_get_flags(ours), EVP_MD_get_flags(oracle)) << name;
    EXPECT_STREQ(EVP_MD_get0_name(ours), EVP_MD_get0_name(oracle)) << name;
    EVP_MD_free(ours);
    EVP_MD_free(oracle);
  }
  for (const char* name : {"AES-128-GCM", "id-aes128-GCM", "AES-256-GCM", "id-aes256-GCM", "ChaCha20-Poly1305"}) {
    // The id- names are aliases of the same ciphers, and the engine looks some of them up under
    // that form, so both spellings must resolve.
    EVP_CIPHER* ours = EVP_CIPHER_fetch(ours_, name, nullptr);
    EVP_CIPHER* oracle = EVP_CIPHER_fetch(oracle_, name, nullptr);
    ASSERT_NE(ours, nullptr) << name;
    EXPECT_EQ(provider_name(EVP_CIPHER_get0_provider(ours)), "tessil");
    EXPECT_EQ(EVP_CIPHER_get_nid(ours), EVP_CIPHER_get_nid(oracle)) << name;
    EXPECT_EQ(EVP_CIPHER_get_flags(ours), EVP_CIPHER_get_flags(oracle)) << name;
    EXPECT_EQ(EVP_CIPHER_get_key_length(ours), EVP_CIPHER_get_key_length(oracle)) << name;
    EXPECT_EQ(EVP_CIPHER_get_iv_length(ours), EVP_CIPHER_get_iv_length(oracle)) << name;
    EXPECT_EQ(EVP_CIPHER_get_block_size(ours), EVP_CIPHER_get_block_size(oracle)) << name;
    EVP_CIPHER_free(ours);
    EVP_CIPHER_free(oracle);
  }
  for (const char* name : {"HKDF", "TLS13-KDF", "TLS1-PRF"}) {
    EVP_KDF* k = EVP_KDF_fetch(ours_, name, nullptr);
    // The getter is called only on a fetched KDF; a failed fetch turns into "none" and shows up as
    // a mismatch.
    EXPECT_EQ(provider_name(k != nullptr ? EVP_KDF_get0_provider(k) : nullptr), "tessil") << name;
    EVP_KDF_free(k);
  }
  EVP_MAC* mac = EVP_MAC_fetch(ours_, "HMAC", nullptr);
  EXPECT_EQ(provider_name(mac != nullptr ? EVP_MAC_get0_provider(mac) : nullptr), "tessil");
  EVP_MAC_free(mac);
  // What the provider does not offer is not found here (no other provider is loaded).
  EVP_MD* md5 = EVP_MD_fetch(ours_, "MD5", nullptr);
  EXPECT_EQ(md5, nullptr);
  // The failed fetch leaves an entry on the thread's error queue, which a later reading of
  // last_error() could otherwise pick up.
  ERR_clear_error();
}

// Walks the RFC 8448 key schedule from the shared secret to protected records, in both contexts.
// Running the oracle through the same steps separates a mistake in the test, which fails twice,
// from one in the provider, which fails once.
TEST_F(Provider, Rfc8448SimpleHandshakeKeySchedule) {
  const std::string shared = "8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d";
  // Hashes of the transcript: ClientHello..ServerHello, and ..CertificateVerify.
  const std::string hello_hash = "860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8";
  const std::string verify_hash = "edb7725fa7a3473b031ec8ef65a2485493900138a2b91291407d7951a06110ed";
  const std::map<std::string, std::string> expected = {
      {"early", "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a"},
      {"handshake", "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac"},
      {"c hs traffic", "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21"},
      {"s hs traffic", "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38"},
      {"s hs key", "3fce516009c21727d0f2e4e86ee403bc"},
      {"s hs iv", "5d313eb2671276ee13000b30"},
      {"c hs key", "dbfaa693d1762c5b666af5d950258d01"},
      {"c hs iv", "5bd3c71b836e0b76bb73265f"},
      {"master", "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919"},
      {"s finished key", "008d3b66f816ea559f96b537e885c31fc068bf492c652f01f288a1d8cdc19fc8"},
      {"s finished", "9b9b141d906337fbd2cbdce71df4deda4ab42c309572cb7fffee5454b78f0718"},
      {"c finished key", "b80ad01015fb2f0bd65ff7d4da5d6bf83f84821d1f87fdc7d3c75b5a7b42d9c4"},
      {"c ap key", "17422dda596ed5d9acd890e3c63f5051"},
      {"c ap iv", "5b78923dee08579033e523d9"},
      {"s ap key", "9f02283b6c9c07efc26bb9f2ac92e356"},
      {"s ap iv", "cf782b88dd83549aadf1e984"},
      {"c ap record", "a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f"
                      "5a6292a2977014bd1e3deae63aeebb21694915e4"},
      {"s ap record", "2e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8fcc49c4b"
                      "f2e5f0a21c0047c2abf332540dd032e167c2955d"},
  };
  // The application traffic secrets as the trace gives them.
  const Bytes c_ap = from_hex("9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
  // Taken as inputs instead of being derived, so the application keys and records are checked even
  // if an earlier step of the schedule is wrong.
  const Bytes s_ap = from_hex("a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");

  for (OSSL_LIB_CTX* ctx : {ours_, oracle_}) {
    SCOPED_TRACE(ctx == ours_ ? "ours" : "oracle");
    std::map<std::string, std::string> got;
    // One extract step of the schedule. An absent key or salt stands for a hash length of zeros.
    // When a previous secret is given as salt, TLS13-KDF first expands it under "tls13 derived"
    // and extracts with the result, which is why an extract carries a prefix and a label.
    auto extract = [&](std::optional<Bytes> key, std::optional<Bytes> salt) {
      KdfParams p;
      p.mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
      if (key) p.add(OSSL_KDF_PARAM_KEY, *key);
      if (salt) p.add(OSSL_KDF_PARAM_SALT, *salt);
      p.add(OSSL_KDF_PARAM_PREFIX, text("tls13 ")).add(OSSL_KDF_PARAM_LABEL, text("derived"));
      return kdf(ctx, "TLS13-KDF", p, 32).value_or(Bytes());
    };
    // One expand step: the KDF builds the TLS 1.3 label structure from length, prefix, label and
    // data. Empty data is left out altogether, as for "key", "iv" and "finished", whose context is
    // empty.
    auto expand = [&](const Bytes& secret, std::string_view label, const Bytes& data, size_t len) {
      KdfParams p;
      p.mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
      p.add(OSSL_KDF_PARAM_KEY, secret).add(OSSL_KDF_PARAM_PREFIX, text("tls13 ")).add(OSSL_KDF_PARAM_LABEL, text(label));
      if (!data.empty()) p.add(OSSL_KDF_PARAM_DATA, data);
      return kdf(ctx, "TLS13-KDF", p, len).value_or(Bytes());
    };
    const Bytes early = extract(std::nullopt, std::nullopt);
    // Each secret is the salt of the next extract: early into handshake, handshake into master.
    // Only this step has a key, the shared secret.
    const Bytes hs = extract(from_hex(shared), early);
    const Bytes c_hs = expand(hs, "c hs traffic", from_hex(hello_hash), 32);
    const Bytes s_hs = expand(hs, "s hs traffic", from_hex(hello_hash), 32);
    const Bytes master = extract(std::nullopt, hs);
    const Bytes s_fin_key = expand(s_hs, "finished", {}, 32);
    got["early"] = to_hex(early);
    got["handshake"] = to_hex(hs);
    got["c hs traffic"] = to_hex(c_hs);
    got["s hs traffic"] = to_hex(s_hs);
    got["s hs key"] = to_hex(expand(s_hs, "key", {}, 16));
    got["s hs iv"] = to_hex(expand(s_hs, "iv", {}, 12));
    got["c hs key"] = to_hex(expand(c_hs, "key", {}, 16));
    got["c hs iv"] = to_hex(expand(c_hs, "iv", {}, 12));
    got["master"] = to_hex(master);
    got["s finished key"] = to_hex(s_fin_key);
    // Finished is the HMAC of the transcript hash under the finished key; feeding it as 10 and 22
    // bytes also exercises the split update.
    got["s finished"] = to_hex(hmac(ctx, "SHA256", s_fin_key, from_hex(verify_hash), 10).value_or(Bytes()));
    got["c finished key"] = to_hex(expand(c_hs, "finished", {}, 32));
    const Bytes c_key = expand(c_ap, "key", {}, 16), c_iv = expand(c_ap, "iv", {}, 12);
    const Bytes s_key = expand(s_ap, "key", {}, 16), s_iv = expand(s_ap, "iv", {}, 12);
    got["c ap key"] = to_hex(c_key);
    got["c ap iv"] = to_hex(c_iv);
    got["s ap key"] = to_hex(s_key);
    got["s ap iv"] = to_hex(s_iv);
    // The application data records: 50 bytes 00..31 and the content type, under IV ⊕ seq.
    Bytes inner(50);
    for (size_t i = 0; i < 50; ++i) inner[i] = static_cast<uint8_t>(i);
    inner.push_back(0x17);
    // The header is the additional data, and its last two bytes are the length of the protected
    // record: 50 bytes, the content type and a 16-byte tag make 67, or 0x43.
    const Bytes header = from_hex("1703030043");
    // A failed expand returns no bytes, and back() below needs at least one.
    ASSERT_EQ(s_iv.size(), 12u) << last_error();
    Bytes s_nonce = s_iv;
    // The sequence number is XORed into the end of the IV, so for 1 only the last byte changes,
    // from 0x84 to 0x85. The client's record is number 0 and uses its IV as it is.
    s_nonce.back() ^= 1;  // the server's record 1
    const auto c_record = aead(ctx, "AES-128-GCM", true, c_key, c_iv, {header}, inner);
    const auto s_record = aead(ctx, "AES-128-GCM", true, s_key, s_nonce, {header}, inner);
    got["c ap record"] = to_hex(c_record.value_or(Bytes()));
    got["s ap record"] = to_hex(s_record.value_or(Bytes()));
    // The maps are compared whole. A failed derivation was stored as an empty string, so it
    // appears here under its own label along with any others.
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(c_record);
    EXPECT_EQ(aead(ctx, "AES-128-GCM", false, c_key, c_iv, {header}, *c_record), inner);
  }
}

TEST_F(Provider, DigestsAndHmacAgreeWithTheOracle) {
  // A fixed seed makes the same inputs come up on each run, so a failure can be repeated.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; ++round) {
    const Bytes data = tessil_test::random_bytes(rng, rng() % 3000);
    // The remainder is below the size, so the second update has at least one byte; the empty
    // message is handled apart because a remainder by zero is undefined.
    const size_t cut = data.empty() ? 0 : rng() % data.size();
    for (const char* name : {"SHA256", "SHA384", "SHA512"}) {
      Bytes ours_fork, oracle_fork;
      const auto ours = digest(ours_, name, data, cut, true, &ours_fork);
      const auto oracle = digest(oracle_, name, data, cut, true, &oracle_fork);
      ASSERT_TRUE(ours && oracle) << name;
      EXPECT_EQ(*ours, *oracle) << name << " " << data.size();
      EXPECT_EQ(ours_fork, oracle_fork) << name << " fork at " << cut;
      // Key lengths run from 0 to 64, the longest HMAC key this provider takes.
      const Bytes key = tessil_test::random_bytes(rng, rng() % 65);
      EXPECT_EQ(hmac(ours_, name, key, data, cut), hmac(oracle_, name, key, data, cut)) << name << " key " << key.size();
    }
  }
}

TEST_F(Provider, KdfsAgreeWithTheOracle) {
  std::mt19937_64 rng(12);
  const char* digests[] = {"SHA256", "SHA384", "SHA2-512"};
  for (int round = 0; round < 60; ++round) {
    const std::string md = digests[rng() % 3];
    // The last branch covers "SHA2-512", spelled differently from the other two so that a second
    // form of name is used as well.
    const size_t hash_len = md == "SHA256" ? 32 : md == "SHA384" ? 48 : 64;
    std::vector<std::pair<std::string, KdfParams>> cases;
    // HKDF in its three modes, with or without a salt, the info in up to three pieces.
    for (int mode : {EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, EVP_KDF_HKDF_MODE_EXTRACT_ONLY, EVP_KDF_HKDF_MODE_EXPAND_ONLY}) {
      KdfParams p;
      p.digest = md;
      p.mode = mode;
      // Expand-only starts from a pseudorandom key of one hash length; the modes that extract take
      // 1 to 100 bytes, never an empty key.
      p.add(OSSL_KDF_PARAM_KEY, tessil_test::random_bytes(rng, mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY ? hash_len : 1 + rng() % 100));
      // At most 80 bytes, the provider's limit on salts.
      if (rng() % 2) p.add(OSSL_KDF_PARAM_SALT, tessil_test::random_bytes(rng, rng() % 81));
      for (unsigned i = rng() % 4; i > 0; --i) p.add(OSSL_KDF_PARAM_INFO, tessil_test::random_bytes(rng, rng() % 60));
      cases.emplace_back("HKDF", p);
    }
    // TLS13-KDF: extract with or without a previous secret and a key; expand with a label.
    {
      KdfParams p;
      p.digest = md;
      p.mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
      // Key and salt are drawn independently, so all four combinations of present and absent can
      // arise.
      if (rng() % 2) p.add(OSSL_KDF_PARAM_KEY, tessil_test::random_bytes(rng, hash_len));
      if (rng() % 2) p.add(OSSL_KDF_PARAM_SALT, tessil_test::random_bytes(rng, hash_len));
      p.add(OSSL_KDF_PARAM_PREFIX, text("tls13 ")).add(OSSL_KDF_PARAM_LABEL, text("derived"));
      cases.emplace_back("TLS13-KDF", p);
      KdfParams e;
      e.digest = md;
      e.mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
      e.add(OSSL_KDF_PARAM_KEY, tessil_test::random_bytes(rng, hash_len)).add(OSSL_KDF_PARAM_PREFIX, text("tls13 "));
      // The label is random bytes, not text, since the KDF must treat it as opaque.
      e.add(OSSL_KDF_PARAM_LABEL, tessil_test::random_bytes(rng, 1 + rng() % 30));
      if (rng() % 2) e.add(OSSL_KDF_PARAM_DATA, tessil_test::random_bytes(rng, rng() % 65));
      cases.emplace_back("TLS13-KDF", e);
    }
    // TLS1-PRF with the label and seeds as separate seed pieces (the engine's form).
    {
      KdfParams p;
      p.digest = md;
      p.add(OSSL_KDF_PARAM_SECRET, tessil_test::random_bytes(rng, 1 + rng() % 100));
      // The label must be the first seed, because the PRF joins the pieces in order and another
      // order would give another output.
      p.add(OSSL_KDF_PARAM_SEED, text("extended master secret"));
      for (unsigned i = rng() % 3; i > 0; --i) p.add(OSSL_KDF_PARAM_SEED, tessil_test::random_bytes(rng, rng() % 64));
      cases.emplace_back("TLS1-PRF", p);
    }
    for (auto& [name, p] : cases) {
      // A case without a mode, as for TLS1-PRF, compares unequal here and so counts as an
      // expansion.
      const bool extract = p.mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
      // An extract yields exactly one hash; the others get 1 to 300 bytes, which covers partial,
      // single and multiple blocks while staying far below the 255-block limit.
      const size_t len = extract ? hash_len : 1 + rng() % 300;
      const auto ours = kdf(ours_, name.c_str(), p, len);
      const auto oracle = kdf(oracle_, name.c_str(), p, len);
      // The oracle is asserted first, so that a case it refuses is reported as a bad case and not
      // as a fault of the provider.
      ASSERT_TRUE(oracle) << name << " " << last_error();
      ASSERT_TRUE(ours) << name << " mode " << p.mode.value_or(-1) << ": " << last_error();
      EXPECT_EQ(*ours, *oracle) << name << " mode " << p.mode.value_or(-1) << " " << md << " " << len;
    }
  }
}

TEST_F(Provider, CiphersAgreeWithTheOracleBothWays) {
  std::mt19937_64 rng(13);
  const std::vector<std::pair<const char*, size_t>> ciphers = {
      {"AES-128-GCM", 16}, {"AES-256-GCM", 32}, {"ChaCha20-Poly1305", 32}};
  for (int round = 0; round < 30; ++round) {
    for (auto [name, key_len] : ciphers) {
      const Bytes key = tessil_test::random_bytes(rng, key_len), iv = tessil_test::random_bytes(rng, 12);
      std::vector<Bytes> aad;
      for (unsigned i = rng() % 3; i > 0; --i) aad.push_back(tessil_test::random_bytes(rng, rng() % 40));
      // The first rounds pin the edges: an empty message, then 16385 bytes, the largest TLS 1.3
      // plaintext of 16384 with its content type.
      const size_t len = round == 0 ? 0 : round == 1 ? 16385 : rng() % 2000;
      const Bytes plaintext = tessil_test::random_bytes(rng, len);
      const auto ours = aead(ours_, name, true, key, iv, aad, plaintext);
      const auto oracle = aead(oracle_, name, true, key, iv, aad, plaintext);
      ASSERT_TRUE(ours && oracle) << name << " " << last_error();
      EXPECT_EQ(*ours, *oracle) << name << " " << len;
      // Each side opens what the other sealed, so an error that sealing and opening share within
      // one provider cannot cancel out.
      EXPECT_EQ(aead(ours_, name, false, key, iv, aad, *oracle), plaintext) << name;
      EXPECT_EQ(aead(oracle_, name, false, key, iv, aad, *ours), plaintext) << name;
      Bytes tampered = *ours;
      // Even an empty message has 16 bytes of tag, so the remainder is defined. The flipped bit
      // may fall in ciphertext or tag, and both must be refused with the same error text.
      tampered[rng() % tampered.size()] ^= 0x20;
      EXPECT_EQ(aead(ours_, name, false, key, iv, aad, tampered), std::nullopt) << name;
      EXPECT_EQ(last_error(), "decrypt error");
    }
  }
}

TEST_F(Provider, Tls12RecordsOpenOnTheOtherSide) {
  std::mt19937_64 rng(14);
  for (const char* name : {"AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305"}) {
    const bool gcm = std::string(name).find("GCM") != std::string::npos;
    const Bytes key = tessil_test::random_bytes(rng, std::string(name) == "AES-128-GCM" ? 16 : 32);
    // GCM needs only the 4 fixed bytes, the other 8 of its nonce travelling in each record;
    // ChaCha20-Poly1305 needs all 12.
    const Bytes iv = tessil_test::random_bytes(rng, gcm ? 4 : 12);
    // Unlike aead(), these contexts live across all the records below, so key and nonce state must
    // carry over from one to the next.
    Tls12Direction ours_seal(ours_, name, true, key, iv), ours_open(ours_, name, false, key, iv);
    Tls12Direction oracle_seal(oracle_, name, true, key, iv), oracle_open(oracle_, name, false, key, iv);
    ASSERT_TRUE(ours_seal.ok() && ours_open.ok() && oracle_seal.ok() && oracle_open.ok()) << name << last_error();
    uint64_t seq = 0;
    for (size_t len : {0, 1, 100, 1350, 16384}) {
      const Bytes plaintext = tessil_test::random_bytes(rng, len);
      const auto ours = ours_seal.record(seq, plaintext);
      const auto oracle = oracle_seal.record(seq, plaintext);
      ASSERT_TRUE(ours && oracle) << name << " " << len;
      // GCM adds an 8-byte explicit nonce and a 16-byte tag, ChaCha20-Poly1305 the tag alone.
      ASSERT_EQ(ours->size(), plaintext.size() + (gcm ? 24 : 16));
      // The oracle draws its explicit nonces otherwise; ChaCha20-Poly1305 has none, so its
      // records are the same bytes.
      if (!gcm) {
        EXPECT_EQ(*ours, *oracle);
      }
      // The opener reads a GCM nonce from the record itself, so it works whatever way the other
      // side chose it; the sequence number must match because it is authenticated.
      EXPECT_EQ(oracle_open.record(seq, *ours), plaintext) << name << " " << len;
      EXPECT_EQ(ours_open.record(seq, *oracle), plaintext) << name << " " << len;
      ++seq;
    }
  }
}

TEST_F(Provider, Tls12EdgesThroughTheEngineInterface) {
  const Bytes key(16, 5), fixed = from_hex("01020304");
  Tls12Direction seal(ours_, "AES-128-GCM", true, key, fixed);
  Tls12Direction open(ours_, "AES-128-GCM", false, key, fixed);
  // Explicit nonces: record 0 carries the material drawn at set-up, record 1 the material XOR 1.
  const auto r0 = seal.record(0, text("zero"));
  const auto r1 = seal.record(1, text("one"));
  ASSERT_TRUE(r0 && r1);
  Bytes explicit0(r0->begin(), r0->begin() + 8), explicit1(r1->begin(), r1->begin() + 8);
  // Undoing the XOR with sequence number 1 must give record 0's nonce back. Material XORed with
  // the record number never repeats under one key while the numbers differ.
  explicit0.back() ^= 1;
  EXPECT_EQ(explicit0, explicit1);
  // A body of 24 bytes with its tag opens to nothing; 23 bytes fail.
  const auto empty = seal.record(2, {});
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 24u);
  // An empty plaintext is a success and distinct from std::nullopt, which means the record was
  // refused.
  EXPECT_EQ(open.record(2, *empty), Bytes());
  const Bytes short_body(empty->begin(), empty->end() - 1);
  EXPECT_EQ(open.record(2, short_body), std::nullopt);
  EXPECT_NE(last_error(), "no error");
  // Opening keeps no order: record 0 still opens after record 2 and after a refused one.
  EXPECT_EQ(open.record(0, *r0), text("zero"));
}

TEST_F(Provider, FaultsReachTheErrorQueueWithTheirTexts) {
  // A salt over 80 bytes; an HMAC key over 64; an expansion past 255 blocks of SHA-384.
  KdfParams salted;
  salted.mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  salted.add(OSSL_KDF_PARAM_KEY, Bytes(32, 1)).add(OSSL_KDF_PARAM_SALT, Bytes(81, 2));
  EXPECT_EQ(kdf(ours_, "HKDF", salted, 32), std::nullopt);
  EXPECT_EQ(last_error(), "internal fault: Salt length limit exceeded.");
  // Entry 1 is the salt, added after the key. Cutting it from 81 to 80 bytes shows that the limit
  // itself is still accepted.
  salted.octets[1].second.resize(80);
  EXPECT_NE(kdf(ours_, "HKDF", salted, 32), std::nullopt);

  EXPECT_EQ(hmac(ours_, "SHA256", Bytes(65, 1), text("data"), 2), std::nullopt);
  EXPECT_EQ(last_error(), "internal fault: HMAC key length limit exceeded.");
  EXPECT_NE(hmac(ours_, "SHA256", Bytes(64, 1), text("data"), 2), std::nullopt);

  KdfParams expand;
  expand.digest = "SHA384";
  expand.mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  expand.add(OSSL_KDF_PARAM_KEY, Bytes(48, 3)).add(OSSL_KDF_PARAM_PREFIX, text("tls13 ")).add(OSSL_KDF_PARAM_LABEL, text("k"));
  // HKDF counts its blocks in one byte, so SHA-384 can give at most 255 × 48 = 12240 bytes; one
  // more must fail.
  EXPECT_NE(kdf(ours_, "TLS13-KDF", expand, 12240), std::nullopt);
  EXPECT_EQ(kdf(ours_, "TLS13-KDF", expand, 12241), std::nullopt);
  EXPECT_EQ(last_error(), "output length error");

  // The TLS 1.3 key schedule has no mode of its own: one must be named.
  KdfParams no_mode;
  no_mode.add(OSSL_KDF_PARAM_KEY, Bytes(32, 1));
  EXPECT_EQ(kdf(ours_, "TLS13-KDF", no_mode, 32), std::nullopt);
  EXPECT_EQ(last_error(), "invalid argument: invalid mode");
  // A digest the provider does not offer.
  KdfParams md5;
  md5.digest = "MD5";
  md5.add(OSSL_KDF_PARAM_SECRET, Bytes(32, 1)).add(OSSL_KDF_PARAM_SEED, Bytes(8, 2));
  EXPECT_EQ(kdf(ours_, "TLS1-PRF", md5, 32), std::nullopt);
  EXPECT_EQ(last_error(), "invalid argument: digest not offered by this provider");
}

TEST_F(Provider, AesGcmRefusesANonceUsedBeforeOnOneKey) {
  // Sealing keys keep the record order of their protocol: with one key, a nonce that does not
  // come after the one before is refused (with a fresh key, any nonce may start).
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(ours_, "AES-128-GCM", nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  const Bytes key(16, 9);
  Bytes iv = from_hex("000102030405060708090a0b");
  // The key is set without a nonce, so that later calls can change the nonce while the key, and
  // what was sealed under it, stays.
  ASSERT_EQ(EVP_EncryptInit_ex(c, cipher, nullptr, key.data(), nullptr), 1);
  auto seal_with = [&](const Bytes& nonce) {
    uint8_t data[4] = {1, 2, 3, 4};
    int len = 0;
    // Only the nonce is new here, and a refusal at any of the three steps makes the result false.
    return EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
           EVP_EncryptUpdate(c, data, &len, data, 4) == 1 && EVP_EncryptFinal_ex(c, data, &len) == 1;
  };
  EXPECT_TRUE(seal_with(iv));
  Bytes next = iv;
  // The next nonce ends in 0x0a, numerically below the first one's 0x0b, and is still accepted:
  // the order is that of record numbers XORed into the IV, 0 and then 1. Going back to the first
  // nonce is a repeat and is refused.
  next.back() ^= 1;
  EXPECT_TRUE(seal_with(next));
  EXPECT_FALSE(seal_with(iv));
  EXPECT_EQ(last_error(), "encrypt error");
  EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(cipher);
}

TEST_F(Provider, FetchLogCountsTheContextsMade) {
  auto count = [](const std::string& algorithm) {
    for (const FetchRecord& r : fetch_log()) {
      if (r.algorithm == algorithm) return r.contexts;
    }
    return uint64_t{0};
  };
  // The counts cover the whole process and other tests add to them, so only the differences are
  // checked.
  const uint64_t sha = count("SHA2-384"), prf = count("TLS1-PRF");
  // No fork is asked for, so exactly one digest context is made. It is fetched as "SHA384" but
  // counted under "SHA2-384".
  ASSERT_TRUE(digest(ours_, "SHA384", text("abc"), 1, false));
  KdfParams p;
  p.add(OSSL_KDF_PARAM_SECRET, Bytes(48, 1)).add(OSSL_KDF_PARAM_SEED, text("seed"));
  // The PRF runs on the default SHA-256, so whatever digest work it does leaves the SHA-384 count
  // alone.
  ASSERT_TRUE(kdf(ours_, "TLS1-PRF", p, 12));
  EXPECT_EQ(count("SHA2-384"), sha + 1);
  EXPECT_EQ(count("TLS1-PRF"), prf + 1);
  // The number of algorithms the provider counts; adding one to the log means changing it here.
  EXPECT_EQ(fetch_log().size(), 13u);
}

TEST(ProviderContext, ThePrivateContextDrawsFromTheProviderAndLeavesTheDefaultOneAlone) {
  OSSL_LIB_CTX* ctx = library_context();
  ASSERT_NE(ctx, nullptr);
  // A second call must return the same context, as it is made once for the process.
  EXPECT_EQ(library_context(), ctx);
  // The primary generator seeds the other two, so all three have to come from the provider for its
  // random bytes to rest on it alone.
  for (EVP_RAND_CTX* r : {RAND_get0_primary(ctx), RAND_get0_public(ctx), RAND_get0_private(ctx)}) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(provider_name(EVP_RAND_get0_provider(EVP_RAND_CTX_get0_rand(r))), "tessil");
    EXPECT_STREQ(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(r)), "CTR-DRBG");
  }
  // The names the engine fetches come from the provider, alone in the context.
  for (const char* name : {"SHA256", "SHA384"}) {
    EVP_MD* md = EVP_MD_fetch(ctx, name, nullptr);
    EXPECT_EQ(provider_name(EVP_MD_get0_provider(md)), "tessil") << name;
    EVP_MD_free(md);
  }
  for (const char* name : {"id-aes128-GCM", "id-aes256-GCM", "ChaCha20-Poly1305"}) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(ctx, name, nullptr);
    EXPECT_EQ(provider_name(EVP_CIPHER_get0_provider(c)), "tessil") << name;
    EVP_CIPHER_free(c);
  }
  for (const char* name : {"TLS13-KDF", "TLS1-PRF", "HKDF"}) {
    EVP_KDF* k = EVP_KDF_fetch(ctx, name, nullptr);
    EXPECT_EQ(provider_name(EVP_KDF_get0_provider(k)), "tessil") << name;
    EVP_KDF_free(k);
  }
  // A null context means the process's default one, which must not have gained the provider. The
  // next line shows that the name itself is right.
  EXPECT_FALSE(OSSL_PROVIDER_available(nullptr, kProviderName));
  EXPECT_TRUE(OSSL_PROVIDER_available(ctx, kProviderName));
  std::array<uint8_t, 64> a{}, b{};
  // One draw comes from the public generator and one from the private; they must be separate
  // streams.
  ASSERT_EQ(RAND_bytes_ex(ctx, a.data(), a.size(), 0), 1);
  ASSERT_EQ(RAND_priv_bytes_ex(ctx, b.data(), b.size(), 0), 1);
  EXPECT_NE(a, b);
}

TEST(ProviderContext, AForkedChildDrawsOtherRandomBytesThanItsParent) {
  OSSL_LIB_CTX* ctx = library_context();
  std::array<uint8_t, 32> before{}, parent{}, child{};
  // Drawing before the fork makes sure the generator is already seeded, so the child inherits live
  // state. Otherwise each process might seed itself afresh and the test would show little.
  ASSERT_EQ(RAND_bytes_ex(ctx, before.data(), before.size(), 0), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::array<uint8_t, 32> mine{};
    // The child reports through its exit status, since a failed expectation here would be recorded
    // only in its own copy of the test state.
    const bool ok = RAND_bytes_ex(ctx, mine.data(), mine.size(), 0) == 1;
    const ssize_t n = write(fds[1], mine.data(), mine.size());
    // _exit skips the exit handlers and buffered output inherited from the parent, which would
    // otherwise run or be printed twice.
    _exit(ok && n == 32 ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies before writing gives end of file; left
  // open, the read below would block for ever.
  close(fds[1]);
  ASSERT_EQ(RAND_bytes_ex(ctx, parent.data(), parent.size(), 0), 1);
  ASSERT_EQ(read(fds[0], child.data(), child.size()), 32);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A child that went on from the copied state would draw the very bytes the parent drew after the
  // fork.
  EXPECT_NE(child, parent);
  EXPECT_NE(child, before);
}

}  // namespace
}  // namespace tls_crypto_provider
