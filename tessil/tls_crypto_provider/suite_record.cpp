// Record protection of the suite operations: TLS 1.2 AES-GCM (RFC 5288) and ChaCha20-Poly1305
// (RFC 7905) records, TLS 1.3 records (RFC 8446 section 5), over the wrapper's record keys.

#include <cstring>
#include <variant>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tls_crypto_provider/suite_internal.hpp"

namespace tls_crypto_provider::suite {

namespace wa = tessil_wrapper::aead;
using detail::guarded;
using detail::wrapper_nonce;

namespace detail {

// The final return is reached only by a value outside the three enumerators; the switch has no
// default.
const wa::Algorithm& aead_of(Aead aead) {
  switch (aead) {
    case Aead::Aes128Gcm: return wa::AES_128_GCM;
    case Aead::Aes256Gcm: return wa::AES_256_GCM;
    case Aead::ChaCha20Poly1305: return wa::CHACHA20_POLY1305;
  }
  return wa::AES_128_GCM;
}

}  // namespace detail

size_t aead_key_len(Aead aead) { return detail::aead_of(aead).key_len; }

// XORs the sequence number, big-endian, into the last eight bytes of the IV and leaves the leading
// bytes alone. With seq 0x0102 the last byte is XORed with 02 and the one before it with 01.
Nonce record_nonce(const Nonce& iv, uint64_t seq) {
  Nonce n = iv;
  for (int i = 0; i < 8; i++) n[kNonceLen - 1 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
  return n;
}

namespace {

bool is_gcm(Aead aead) { return aead != Aead::ChaCha20Poly1305; }

using Aad13 = std::array<uint8_t, 13>;

// Lays out sequence number, type, version and length, all big-endian. Sequence 1, type 0x17,
// version 0x0303 and 5 bytes of plaintext give 00 00 00 00 00 00 00 01 17 03 03 00 05. The length
// is that of the plaintext, without explicit nonce or tag.
Aad13 tls12_aad(const Tls12Record& h, size_t plaintext_len) {
  Aad13 aad;
  for (int i = 0; i < 8; i++) aad[i] = static_cast<uint8_t>(h.seq >> (56 - 8 * i));
  aad[8] = h.type;
  aad[9] = static_cast<uint8_t>(h.version >> 8);
  aad[10] = static_cast<uint8_t>(h.version);
  aad[11] = static_cast<uint8_t>(plaintext_len >> 8);
  aad[12] = static_cast<uint8_t>(plaintext_len);
  return aad;
}

// Here the length covers the whole protected body, tag included: 50 bytes of content, the type
// byte and a 16-byte tag are 67, so the header is 17 03 03 00 43.
std::array<uint8_t, 5> tls13_aad(size_t body_len) {
  return {0x17, 0x03, 0x03, static_cast<uint8_t>(body_len >> 8), static_cast<uint8_t>(body_len)};
}

Result<void> check_key(Aead aead, Bytes key) {
  if (key.size() != aead_key_len(aead)) return fault(Reason::InvalidArgument, "wrong key length");
  return {};
}

// Copies kNonceLen bytes without looking at the size, so the caller must have checked the IV
// first, as RecordSealer::tls12 does.
Nonce to_nonce(Bytes iv) {
  Nonce n{};
  std::memcpy(n.data(), iv.data(), kNonceLen);
  return n;
}

// Turns the wrapper's result into this layer's and clears the error queue on failure, so that no
// stale entry is left for a later call on the thread to find.
template <class T>
Result<T> made(std::expected<T, tessil_wrapper::error::Unspecified> key) {
  if (!key) {
    tessil::ERR_clear_error();
    return fault(Reason::InternalFault, "Unable to make the record key");
  }
  return std::move(*key);
}

// The key of a record direction: the record kind for AES-GCM, the plain key for
// ChaCha20-Poly1305, which has no record kind.
template <class RecordKey>
Result<std::variant<RecordKey, wa::LessSafeKey>> record_key(Aead aead, wa::TlsProtocolId protocol, Bytes key) {
  // Checked before any key is made, so a wrong length is reported as an invalid argument and not
  // as an internal fault.
  if (auto ok = check_key(aead, key); !ok) return std::unexpected(ok.error());
  const auto& algorithm = detail::aead_of(aead);
  if (is_gcm(aead)) {
    auto k = made(RecordKey::create(algorithm, protocol, key));
    if (!k) return std::unexpected(k.error());
    return std::move(*k);
  }
  auto k = made(wa::UnboundKey::create(algorithm, key));
  if (!k) return std::unexpected(k.error());
  return wa::LessSafeKey(std::move(*k));
}

// Runs op on whichever key the direction holds; a failure leaves the library's queue empty and
// is the given reason.
template <class Key, class Op>
auto on_key(Key& key, Reason reason, Op op) {
  using Value = typename decltype(std::visit(op, key))::value_type;
  // Both key kinds must return the same type from op, since std::visit has one result type; Value
  // is read from that type without running op.
  auto out = std::visit(op, key);
  if (!out) {
    tessil::ERR_clear_error();
    return Result<Value>(fault(reason));
  }
  return Result<Value>(std::move(*out));
}

}  // namespace

// AES-GCM seals through the TLS 1.3 record key (its nonce order is the sequence number for both
// protocols); ChaCha20-Poly1305 has no record kind and uses the plain key.
struct RecordSealer::Impl {
  std::variant<wa::TlsRecordSealingKey, wa::LessSafeKey> key;
  // Filled by tls12 only. For TLS 1.3 it stays zero and unused, because the nonce or IV comes with
  // each call.
  Nonce iv{};

  // Encrypts in place and returns the tag apart. It does not count the record, so count_record
  // must have succeeded before each call.
  Result<Tag> seal(const Nonce& nonce, Bytes aad, std::span<uint8_t> in_out) {
    return on_key(key, Reason::EncryptError,
                  [&](auto& k) { return k.seal_in_place_separate_tag(wrapper_nonce(nonce), aad, in_out); });
  }
};

RecordSealer::RecordSealer(Aead aead, std::unique_ptr<Impl> impl) : aead_(aead), impl_(std::move(impl)) {}
RecordSealer::RecordSealer(RecordSealer&&) noexcept = default;
RecordSealer& RecordSealer::operator=(RecordSealer&&) noexcept = default;
RecordSealer::~RecordSealer() {
  // A moved-from sealer has a null impl_, hence the test. The cleanse call is used because a plain
  // fill just before the memory is freed may be optimised away.
  if (impl_) tessil::TESSIL_cleanse(impl_->iv.data(), impl_->iv.size());
}

// Takes a full 12-byte IV for AES-GCM too: the fixed part followed by the material for the
// explicit nonce. The opener's tls12 takes only the fixed part for AES-GCM.
Result<RecordSealer> RecordSealer::tls12(Aead aead, Bytes key, Bytes iv) {
  if (iv.size() != kNonceLen) return fault(Reason::InvalidArgument, "wrong IV length");
  return guarded([&]() -> Result<RecordSealer> {
    auto k = record_key<wa::TlsRecordSealingKey>(aead, wa::TlsProtocolId::TLS13, key);
    if (!k) return std::unexpected(k.error());
    return RecordSealer(aead, std::make_unique<Impl>(Impl{std::move(*k), to_nonce(iv)}));
  });
}

Result<RecordSealer> RecordSealer::tls13(Aead aead, Bytes key) {
  return guarded([&]() -> Result<RecordSealer> {
    auto k = record_key<wa::TlsRecordSealingKey>(aead, wa::TlsProtocolId::TLS13, key);
    if (!k) return std::unexpected(k.error());
    return RecordSealer(aead, std::make_unique<Impl>(Impl{std::move(*k), Nonce{}}));
  });
}

// The limit binds AES-GCM keys only, though the count rises for every cipher. At one below the
// limit a record still passes and brings the count to the limit; the next one is refused.
Result<void> RecordSealer::count_record() {
  // A refused or failed seal still used its nonce, so it counts.
  if (is_gcm(aead_) && sealed_ >= kAesGcmRecordLimit) {
    return fault(Reason::EncryptError, "record limit of the key reached");
  }
  ++sealed_;
  return {};
}

Result<void> RecordSealer::seal_tls12(const Tls12Record& header, std::span<uint8_t> record) {
  const size_t explicit_len = is_gcm(aead_) ? kTls12ExplicitNonceLen : 0;
  if (record.size() < explicit_len + kTagLen) return fault(Reason::EncryptError, "record too short");
  // Comes after the length check, so a short record spends nothing of the key's budget, and before
  // the first write, so a refused record is left as it was.
  if (auto ok = count_record(); !ok) return ok;
  const size_t plaintext_len = record.size() - explicit_len - kTagLen;
  const Nonce nonce = record_nonce(impl_->iv, header.seq);
  // The explicit nonce sent is the key block's material XOR the sequence number.
  std::memcpy(record.data(), nonce.data() + kTls12FixedIvLen, explicit_len);
  const Aad13 aad = tls12_aad(header, plaintext_len);
  auto tag = impl_->seal(nonce, aad, record.subspan(explicit_len, plaintext_len));
  if (!tag) return std::unexpected(tag.error());
  std::memcpy(record.data() + explicit_len + plaintext_len, tag->data(), kTagLen);
  return {};
}

// The caller supplies the finished nonce, and the record counts against the same budget as those
// of the other seal methods.
Result<Tag> RecordSealer::seal(const Nonce& nonce, Bytes aad, std::span<uint8_t> in_out) {
  if (auto ok = count_record(); !ok) return std::unexpected(ok.error());
  return impl_->seal(nonce, aad, in_out);
}

// Builds the inner plaintext, content then type byte with no padding, seals it through seal(),
// which does the counting, and appends the tag.
Result<std::vector<uint8_t>> RecordSealer::seal_tls13_record(const Nonce& iv, uint64_t seq, Bytes content,
                                                             uint8_t type) {
  return guarded([&]() -> Result<std::vector<uint8_t>> {
    std::vector<uint8_t> body(content.begin(), content.end());
    body.push_back(type);
    // The tag is not in body yet, but the authenticated length must already include it.
    const auto aad = tls13_aad(body.size() + kTagLen);
    auto tag = seal(record_nonce(iv, seq), aad, body);
    if (!tag) return std::unexpected(tag.error());
    body.insert(body.end(), tag->begin(), tag->end());
    return body;
  });
}

// AES-GCM opens TLS 1.2 records through the TLS 1.2 record key and TLS 1.3 ones through the
// TLS 1.3 key; ChaCha20-Poly1305 uses the plain key.
struct RecordOpener::Impl {
  std::variant<wa::TlsRecordOpeningKey, wa::LessSafeKey> key;
  // For TLS 1.2 AES-GCM only the fixed part is set and the rest is zero; for TLS 1.2
  // ChaCha20-Poly1305 it is the whole IV; for TLS 1.3 it is unused.
  Nonce iv{};

  // The result is a span and owns nothing, so the memory it views must outlive it.
  Result<std::span<uint8_t>> open_within(const Nonce& nonce, Bytes aad, std::span<uint8_t> in_out) {
    return on_key(key, Reason::DecryptError,
                  [&](auto& k) { return k.open_within(wrapper_nonce(nonce), aad, in_out); });
  }
};

RecordOpener::RecordOpener(Aead aead, std::unique_ptr<Impl> impl) : aead_(aead), impl_(std::move(impl)) {}
RecordOpener::RecordOpener(RecordOpener&&) noexcept = default;
RecordOpener& RecordOpener::operator=(RecordOpener&&) noexcept = default;
RecordOpener::~RecordOpener() {
  if (impl_) tessil::TESSIL_cleanse(impl_->iv.data(), impl_->iv.size());
}

Result<RecordOpener> RecordOpener::tls12(Aead aead, Bytes key, Bytes iv) {
  // An AES-GCM record carries the remaining nonce bytes itself, so only the fixed part is wanted
  // here.
  const size_t iv_len = is_gcm(aead) ? kTls12FixedIvLen : kNonceLen;
  if (iv.size() != iv_len) return fault(Reason::InvalidArgument, "wrong IV length");
  return guarded([&]() -> Result<RecordOpener> {
    auto k = record_key<wa::TlsRecordOpeningKey>(aead, wa::TlsProtocolId::TLS12, key);
    if (!k) return std::unexpected(k.error());
    Nonce stored{};
    std::memcpy(stored.data(), iv.data(), iv.size());
    return RecordOpener(aead, std::make_unique<Impl>(Impl{std::move(*k), stored}));
  });
}

Result<RecordOpener> RecordOpener::tls13(Aead aead, Bytes key) {
  return guarded([&]() -> Result<RecordOpener> {
    auto k = record_key<wa::TlsRecordOpeningKey>(aead, wa::TlsProtocolId::TLS13, key);
    if (!k) return std::unexpected(k.error());
    return RecordOpener(aead, std::make_unique<Impl>(Impl{std::move(*k), Nonce{}}));
  });
}

// For AES-GCM the nonce comes from the record and not from header.seq, yet a wrong sequence number
// still fails, because it is part of the authenticated data.
Result<std::span<uint8_t>> RecordOpener::open_tls12(const Tls12Record& header, std::span<uint8_t> body) {
  const bool gcm = is_gcm(aead_);
  const size_t explicit_len = gcm ? kTls12ExplicitNonceLen : 0;
  if (body.size() < explicit_len + kTagLen) return fault(Reason::DecryptError, "record too short");
  Nonce nonce;
  if (gcm) {
    // The fixed IV, then the explicit nonce the record carries.
    std::memcpy(nonce.data(), impl_->iv.data(), kTls12FixedIvLen);
    std::memcpy(nonce.data() + kTls12FixedIvLen, body.data(), explicit_len);
  } else {
    nonce = record_nonce(impl_->iv, header.seq);
  }
  // Cannot wrap, thanks to the length check above. A 24-byte AES-GCM body gives 0, an empty
  // plaintext, which is valid.
  const size_t plaintext_len = body.size() - explicit_len - kTagLen;
  const Aad13 aad = tls12_aad(header, plaintext_len);
  auto opened = impl_->open_within(nonce, aad, body.subspan(explicit_len));
  if (!opened) return opened;
  // Tested after the opening, so an oversized record that does not authenticate is reported as a
  // decrypt error.
  if (opened->size() > kMaxPlaintextLen) return fault(Reason::OversizedRecord);
  return opened;
}

// For a tag kept apart from the ciphertext. The plaintext is left in in_out, and no size limit is
// applied here.
Result<void> RecordOpener::open(const Nonce& nonce, Bytes aad, std::span<uint8_t> in_out, Bytes tag) {
  auto opened = on_key(impl_->key, Reason::DecryptError,
                       [&](auto& k) { return k.open_separate_tag(wrapper_nonce(nonce), aad, in_out, tag); });
  if (!opened) return std::unexpected(opened.error());
  return {};
}

// The span returned still ends with the type byte and any padding; taking them off is left to the
// caller. The body already contains its tag, so its size goes into the authenticated data
// unchanged, where the sealing side has to add kTagLen.
Result<std::span<uint8_t>> RecordOpener::open_tls13_record(const Nonce& iv, uint64_t seq, std::span<uint8_t> body) {
  if (body.size() < kTagLen) return fault(Reason::DecryptError, "record too short");
  const auto aad = tls13_aad(body.size());
  auto opened = impl_->open_within(record_nonce(iv, seq), aad, body);
  if (!opened) return opened;
  // The extra byte is the content type: a full-size content plus its type passes, one byte more
  // does not. Padding counts towards the limit too.
  if (opened->size() > kMaxPlaintextLen + 1) return fault(Reason::OversizedRecord);
  return opened;
}

}  // namespace tls_crypto_provider::suite
