#pragma once
// The cipher-suite operations of the crypto provider, over the wrapper layer and the library:
// transcript hashes, the TLS 1.3 key schedule on HKDF, HMAC, the TLS 1.2 PRF, record protection
// in both directions, random bytes with the CTR-DRBG the TLS engine draws from, and the QUIC
// packet and header-protection keys (the program has no QUIC transport; they are never called).
//
// This header carries no library type and no OpenSSL type: the provider's OpenSSL-facing files
// include it, and the two sets of headers cannot meet in one file (their macros clash). Nothing
// here throws; a failure is a `Fault` with the reason the provider puts on OpenSSL's queue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tls_crypto_provider::suite {

using Bytes = std::span<const uint8_t>;

// What went wrong, as the TLS engine learns it. The numbers are the provider's reason codes.
enum class Reason : int {
  // A step only a broken library (or a caller outside the TLS key schedule) can fail.
  InternalFault = 1,
  EncryptError = 2,
  DecryptError = 3,
  OversizedRecord = 4,
  OutputLength = 5,
  // A general error with its own text ("sample of invalid length", "packet number too long").
  General = 6,
  // A parameter the operation cannot take (an IV length, a digest name, a missing key).
  InvalidArgument = 7,
  // The peer's key share was refused: its length or form, its key, or the derivation.
  InvalidKeyShare = 8,
  // An ephemeral key could not be made (the TLS client's failure to obtain random bytes).
  RandomFailure = 9,
};

// The reason's text ("internal fault", "decrypt error", ...).
const char* reason_text(Reason reason);

struct Fault {
  Reason reason;
  std::string text;  // the detail: "Salt length limit exceeded.", or empty
};

template <class T>
using Result = std::expected<T, Fault>;

inline std::unexpected<Fault> fault(Reason reason, std::string text = {}) {
  return std::unexpected(Fault{reason, std::move(text)});
}

// ---- Hashes ----

// SHA-1 is no suite's hash: the library context offers it for certificate fingerprints alone
// (the certificate layer identifies certificates by it), never for a signature or a MAC.
enum class Hash : uint8_t { Sha256, Sha384, Sha512, Sha1 };

inline constexpr size_t kMaxHashLen = 64;
size_t hash_len(Hash hash);
size_t hash_block_len(Hash hash);

// A transcript hash in progress. Move-only; `fork` gives an independent copy.
class TranscriptHash {
 public:
  static Result<TranscriptHash> start(Hash hash);
  TranscriptHash(TranscriptHash&&) noexcept;
  TranscriptHash& operator=(TranscriptHash&&) noexcept;
  ~TranscriptHash();

  Hash hash() const { return hash_; }
  Result<void> update(Bytes data);
  Result<TranscriptHash> fork() const;
  // The hash of what was fed so far; this context goes on.
  Result<size_t> fork_finish(std::span<uint8_t> out) const;
  // The hash of everything fed into `out` (at least hash_len bytes); the context is used up.
  Result<size_t> finish(std::span<uint8_t> out) &&;

 private:
  struct Impl;
  TranscriptHash(Hash hash, std::unique_ptr<Impl> impl);
  Hash hash_;
  std::unique_ptr<Impl> impl_;
};

// Start, one update, finish.
Result<size_t> hash(Hash hash, Bytes data, std::span<uint8_t> out);

// ---- HMAC ----

inline constexpr size_t kMaxHmacKeyLen = 64;

// An HMAC under one key: the keyed library context and the running copy it restarts from.
class HmacContext {
 public:
  // A key over 64 bytes is an internal fault; the TLS key schedule never makes one.
  static Result<HmacContext> start(Hash hash, Bytes key);
  HmacContext(HmacContext&&) noexcept;
  HmacContext& operator=(HmacContext&&) noexcept;
  ~HmacContext();

  Hash hash() const { return hash_; }
  Result<void> update(Bytes data);
  // A new message under the same key.
  Result<void> restart();
  Result<HmacContext> clone() const;
  // The tag into `out` (at least hash_len bytes); a new message needs restart().
  Result<size_t> finish(std::span<uint8_t> out);

 private:
  struct Impl;
  HmacContext(Hash hash, std::unique_ptr<Impl> impl);
  Hash hash_;
  std::unique_ptr<Impl> impl_;
};

// One key, one message: the key schedule's HMAC sign.
Result<size_t> hmac_sign(Hash hash, Bytes key, Bytes message, std::span<uint8_t> out);

// ---- The TLS 1.3 key schedule (HKDF, RFC 5869 and RFC 8446 section 7.1) ----

inline constexpr size_t kMaxSaltLen = 80;
inline constexpr size_t kMaxPrkLen = 64;

// HKDF-Extract into `out` (hash_len bytes). No salt is hash-length zeros; no secret is
// hash-length zeros (extract from zero input keying material). A salt over 80 bytes is an
// internal fault ("Salt length limit exceeded.").
Result<void> extract(Hash hash, std::optional<Bytes> salt, std::optional<Bytes> secret,
                     std::span<uint8_t> out);
// HKDF-Expand from pseudorandom key bytes (at most 64) with the info pieces concatenated; an
// output over 255 × the hash length is the output-length error.
Result<void> expand(Hash hash, Bytes prk, std::span<const Bytes> info, std::span<uint8_t> out);
// Extract and expand together (the deferred-extract key of the wrapper).
Result<void> extract_and_expand(Hash hash, std::optional<Bytes> salt, Bytes secret,
                                std::span<const Bytes> info, std::span<uint8_t> out);
// HKDF-Expand-Label: the info is the output length, the prefix ("tls13 ") and label, and the
// context; the label with its prefix and the context take at most 255 bytes each.
Result<void> expand_label(Hash hash, Bytes secret, Bytes prefix, Bytes label, Bytes context,
                          std::span<uint8_t> out);

// ---- The TLS 1.2 PRF (RFC 5246 section 5) ----

// P_hash over label ‖ seed into `out`. An empty secret is an internal fault.
Result<void> tls12_prf(Hash hash, Bytes secret, Bytes label, Bytes seed, std::span<uint8_t> out);

// ---- Record protection ----

enum class Aead : uint8_t { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

inline constexpr size_t kTagLen = 16;
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTls12FixedIvLen = 4;
inline constexpr size_t kTls12ExplicitNonceLen = 8;
inline constexpr size_t kMaxPlaintextLen = 16384;
// Records one AES-GCM key may seal (the suites' confidentiality limit).
inline constexpr uint64_t kAesGcmRecordLimit = uint64_t{1} << 24;

size_t aead_key_len(Aead aead);

using Tag = std::array<uint8_t, kTagLen>;
using Nonce = std::array<uint8_t, kNonceLen>;

// The IV with the sequence number (big-endian) XORed into its last 8 bytes.
Nonce record_nonce(const Nonce& iv, uint64_t seq);

// What the 13-byte TLS 1.2 additional data says besides the length.
struct Tls12Record {
  uint64_t seq;
  uint8_t type;
  uint16_t version;
};

struct RecordSealerTestPeer;

// The sealing direction of one connection for one key epoch.
class RecordSealer {
 public:
  // TLS 1.2. AES-GCM takes the 4-byte fixed IV and the 8 bytes of explicit nonce material;
  // ChaCha20-Poly1305 its 12-byte IV. The key bytes are left to the caller to wipe.
  static Result<RecordSealer> tls12(Aead aead, Bytes key, Bytes iv);
  // TLS 1.3 (and any sealing with the caller's nonce).
  static Result<RecordSealer> tls13(Aead aead, Bytes key);
  RecordSealer(RecordSealer&&) noexcept;
  RecordSealer& operator=(RecordSealer&&) noexcept;
  ~RecordSealer();

  Aead aead() const { return aead_; }
  uint64_t records_sealed() const { return sealed_; }

  // TLS 1.2: `record` is the explicit nonce's room (AES-GCM: 8 bytes, ChaCha20-Poly1305: none),
  // the plaintext, and 16 bytes of room for the tag; it becomes the protected body.
  Result<void> seal_tls12(const Tls12Record& header, std::span<uint8_t> record);
  // Seals in place under the caller's nonce; returns the tag.
  Result<Tag> seal(const Nonce& nonce, Bytes aad, std::span<uint8_t> in_out);
  // A TLS 1.3 record: the content and its type, sealed under IV ⊕ seq with the record header
  // as additional data; the body is 17 bytes longer than the content.
  Result<std::vector<uint8_t>> seal_tls13_record(const Nonce& iv, uint64_t seq, Bytes content,
                                                 uint8_t type);

 private:
  friend struct RecordSealerTestPeer;
  struct Impl;
  RecordSealer(Aead aead, std::unique_ptr<Impl> impl);
  Result<void> count_record();
  Aead aead_;
  uint64_t sealed_ = 0;
  std::unique_ptr<Impl> impl_;
};

// The opening direction.
class RecordOpener {
 public:
  // TLS 1.2. AES-GCM takes the 4-byte fixed IV; ChaCha20-Poly1305 its 12-byte IV.
  static Result<RecordOpener> tls12(Aead aead, Bytes key, Bytes iv);
  static Result<RecordOpener> tls13(Aead aead, Bytes key);
  RecordOpener(RecordOpener&&) noexcept;
  RecordOpener& operator=(RecordOpener&&) noexcept;
  ~RecordOpener();

  Aead aead() const { return aead_; }

  // TLS 1.2: the body (explicit nonce, ciphertext and tag for AES-GCM; ciphertext and tag for
  // ChaCha20-Poly1305) is opened in place; the result is the plaintext within it.
  Result<std::span<uint8_t>> open_tls12(const Tls12Record& header, std::span<uint8_t> body);
  // Opens in place under the caller's nonce against a tag given apart.
  Result<void> open(const Nonce& nonce, Bytes aad, std::span<uint8_t> in_out, Bytes tag);
  // A TLS 1.3 record body: the inner plaintext (content, type and padding) within it.
  Result<std::span<uint8_t>> open_tls13_record(const Nonce& iv, uint64_t seq,
                                               std::span<uint8_t> body);

 private:
  struct Impl;
  RecordOpener(Aead aead, std::unique_ptr<Impl> impl);
  Aead aead_;
  std::unique_ptr<Impl> impl_;
};

// ---- Random bytes ----

// The library's random bytes (it never fails; a broken source ends the process).
void random_bytes(std::span<uint8_t> out);

inline constexpr size_t kDrbgSeedLen = 48;
inline constexpr size_t kDrbgMaxRequest = 65536;
inline constexpr size_t kDrbgMaxAdditionalLen = 48;

// The library's CTR-DRBG (AES-256, no derivation function): full-entropy seed material comes
// from its caller. It notes the fork and snapshot generation at each seeding, so its owner can
// reseed after a fork.
class CtrDrbg {
 public:
  CtrDrbg();
  CtrDrbg(const CtrDrbg&) = delete;
  CtrDrbg& operator=(const CtrDrbg&) = delete;
  ~CtrDrbg();

  bool instantiated() const { return instantiated_; }
  Result<void> instantiate(const std::array<uint8_t, kDrbgSeedLen>& seed, Bytes personalization);
  Result<void> reseed(const std::array<uint8_t, kDrbgSeedLen>& seed, Bytes additional);
  // At most kDrbgMaxRequest bytes.
  Result<void> generate(std::span<uint8_t> out, Bytes additional);
  void uninstantiate();
  // True when the process forked or was restored from a snapshot since the last seeding, or
  // when neither can be detected here.
  bool stale() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool instantiated_ = false;
};

// ---- QUIC keys (RFC 9001) ----

inline constexpr size_t kQuicSampleLen = 16;

class QuicPacketKey {
 public:
  static Result<QuicPacketKey> create(Aead aead, Bytes key, Bytes iv);
  QuicPacketKey(QuicPacketKey&&) noexcept;
  QuicPacketKey& operator=(QuicPacketKey&&) noexcept;
  ~QuicPacketKey();

  // Seals the payload in place with the header as additional data.
  Result<Tag> encrypt(uint64_t packet_number, Bytes header, std::span<uint8_t> payload) const;
  Result<Tag> encrypt_for_path(uint32_t path_id, uint64_t packet_number, Bytes header,
                               std::span<uint8_t> payload) const;
  // Opens payload ‖ tag in place; the result is the plaintext.
  Result<std::span<uint8_t>> decrypt(uint64_t packet_number, Bytes header,
                                     std::span<uint8_t> payload) const;
  Result<std::span<uint8_t>> decrypt_for_path(uint32_t path_id, uint64_t packet_number,
                                              Bytes header, std::span<uint8_t> payload) const;
  size_t tag_len() const { return kTagLen; }
  uint64_t confidentiality_limit() const;
  uint64_t integrity_limit() const;

 private:
  struct Impl;
  QuicPacketKey(Aead aead, std::unique_ptr<Impl> impl);
  Nonce nonce(uint32_t path_id, uint64_t packet_number) const;
  Aead aead_;
  std::unique_ptr<Impl> impl_;
};

class QuicHeaderProtectionKey {
 public:
  // The suite's header-protection cipher: AES-128, AES-256 or ChaCha20.
  static Result<QuicHeaderProtectionKey> create(Aead aead, Bytes key);
  QuicHeaderProtectionKey(QuicHeaderProtectionKey&&) noexcept;
  QuicHeaderProtectionKey& operator=(QuicHeaderProtectionKey&&) noexcept;
  ~QuicHeaderProtectionKey();

  // Masks the first byte and the packet number (at most 4 bytes) of a header; nothing changes
  // on a sample that is not 16 bytes or a longer packet number.
  Result<void> apply(Bytes sample, uint8_t& first, std::span<uint8_t> packet_number) const;
  Result<void> remove(Bytes sample, uint8_t& first, std::span<uint8_t> packet_number) const;
  size_t sample_len() const { return kQuicSampleLen; }

 private:
  struct Impl;
  explicit QuicHeaderProtectionKey(std::unique_ptr<Impl> impl);
  Result<std::array<uint8_t, 5>> mask(Bytes sample) const;
  Result<void> xor_mask(Bytes sample, uint8_t& first, std::span<uint8_t> packet_number,
                        bool removing) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tls_crypto_provider::suite
