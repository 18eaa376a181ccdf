// The provider's public-key operations on the wrapper layer.

#include "tls_crypto_provider/keys.hpp"

#include <cstring>
#include <variant>

#include "tessil/crypto/core/ec/ec.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil_wrapper/agreement.hpp"
#include "tessil_wrapper/ec.hpp"
#include "tessil_wrapper/ed25519.hpp"
#include "tessil_wrapper/groups.hpp"
#include "tessil_wrapper/kem.hpp"
#include "tessil_wrapper/pkey.hpp"
#include "tessil_wrapper/rsa.hpp"
#include "tessil_wrapper/signature.hpp"
#include "tls_crypto_provider/suite_internal.hpp"

namespace tls_crypto_provider::keys {

namespace tw = tessil_wrapper;
namespace ws = tessil_wrapper::signature;
namespace wg = tessil_wrapper::groups;
using suite::fault;
using suite::Reason;
using suite::detail::digest_of;

namespace {

// An X25519MLKEM768 client share is the ML-KEM part followed by the X25519 part, so 1184 + 32 =
// 1216 bytes. acceptable_share and encapsulate both measure against this sum.
constexpr size_t kMlKemShareLen = 1184;
constexpr size_t kX25519Len = 32;

// A classical exchange the groups do not offer (P-521): agreement alone, with the uncompressed
// point check of the other curves.
class P521Exchange final : public wg::ActiveKeyExchange {
 public:
  P521Exchange(tw::agreement::PrivateKey key, tw::agreement::PublicKey public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}
  wg::NamedGroup group() const override { return static_cast<wg::NamedGroup>(0x0019); }
  std::span<const uint8_t> pub_key() const override { return public_key_.as_ref(); }
  // Called on an rvalue, so one exchange yields at most one secret. A bad first byte, a failed
  // parse, another curve and a failed agreement all give the same InvalidKeyShare error.
  std::expected<wg::SharedSecret, wg::Error> complete(std::span<const uint8_t> peer_share) && override {
    const wg::Error refused{wg::Error::Kind::InvalidKeyShare, {}};
    // The empty test has to come first, since reading peer_share[0] of an empty span is undefined.
    if (peer_share.empty() || peer_share[0] != 0x04) return std::unexpected(refused);
    auto peer = tw::agreement::ParsedPublicKey::parse({&tw::agreement::ECDH_P521, peer_share});
    if (!peer || peer->nid() != tessil::NID_secp521r1) return std::unexpected(refused);
    auto secret = tw::agreement::agree(key_.key(), peer->key());
    if (!secret) return std::unexpected(refused);
    return wg::SharedSecret(std::move(*secret));
  }

 private:
  tw::agreement::PrivateKey key_;
  tw::agreement::PublicKey public_key_;
};

// Only General carries its text over; the other two kinds are told by their reason alone. The
// return after the switch catches a kind value outside the three cases.
suite::Fault fault_of(const wg::Error& e) {
  switch (e.kind) {
    case wg::Error::Kind::RandomFailure: return {Reason::RandomFailure, {}};
    case wg::Error::Kind::InvalidKeyShare: return {Reason::InvalidKeyShare, {}};
    case wg::Error::Kind::General: return {Reason::General, e.text};
  }
  return {Reason::InternalFault, {}};
}

// Null means no ready-made group. That includes P521, which Exchange::start handles before it
// calls this, and key types that only sign; start turns the null into InvalidArgument.
const wg::SupportedKxGroup* group_of(Kind kind) {
  switch (kind) {
    case Kind::X25519: return &wg::X25519();
    case Kind::P256: return &wg::SECP256R1();
    case Kind::P384: return &wg::SECP384R1();
    case Kind::X25519MLKEM768: return &wg::X25519MLKEM768();
    default: return nullptr;
  }
}

// Rows are curves and columns are hashes. The hash's numeric value is the column index, so the
// table relies on Sha256, Sha384 and Sha512 being 0, 1 and 2. For example, P384 with Sha512 reads
// kSets[1][2]. There is no bounds check: verify turns Sha1 away before it gets here.
const ws::VerificationAlgorithm* ecdsa_set(Kind kind, Hash hash) {
  static const ws::EcdsaVerificationAlgorithm* const kSets[3][3] = {
      {&ws::ECDSA_P256_SHA256_ASN1, &ws::ECDSA_P256_SHA384_ASN1, &ws::ECDSA_P256_SHA512_ASN1},
      {&ws::ECDSA_P384_SHA256_ASN1, &ws::ECDSA_P384_SHA384_ASN1, &ws::ECDSA_P384_SHA512_ASN1},
      {&ws::ECDSA_P521_SHA256_ASN1, &ws::ECDSA_P521_SHA384_ASN1, &ws::ECDSA_P521_SHA512_ASN1},
  };
  const size_t h = static_cast<size_t>(hash);
  switch (kind) {
    case Kind::P256: return kSets[0][h];
    case Kind::P384: return kSets[1][h];
    case Kind::P521: return kSets[2][h];
    default: return nullptr;
  }
}

// Indexed by the hash value like ecdsa_set, with the same need for the caller to have refused
// Sha1. A hash added to the enum needs an entry in both arrays, in the same position.
const ws::VerificationAlgorithm* rsa_set(Hash hash, bool pss) {
  static const ws::RsaParameters* const kPkcs1[] = {&ws::RSA_PKCS1_2048_8192_SHA256, &ws::RSA_PKCS1_2048_8192_SHA384,
                                                     &ws::RSA_PKCS1_2048_8192_SHA512};
  static const ws::RsaParameters* const kPss[] = {&ws::RSA_PSS_2048_8192_SHA256, &ws::RSA_PSS_2048_8192_SHA384,
                                                   &ws::RSA_PSS_2048_8192_SHA512};
  return (pss ? kPss : kPkcs1)[static_cast<size_t>(hash)];
}

// Curves outside these three give nullopt, which makes decode_spki refuse the key. A P-224
// certificate key ends here.
std::optional<Kind> kind_of_curve(int nid) {
  switch (nid) {
    case tessil::NID_X9_62_prime256v1: return Kind::P256;
    case tessil::NID_secp384r1: return Kind::P384;
    case tessil::NID_secp521r1: return Kind::P521;
    default: return std::nullopt;
  }
}

// Unlike group_of this knows P521 but not the hybrid, whose share acceptable_share judges by
// length alone.
const tw::agreement::Algorithm* agreement_of(Kind kind) {
  switch (kind) {
    case Kind::X25519: return &tw::agreement::X25519;
    case Kind::P256: return &tw::agreement::ECDH_P256;
    case Kind::P384: return &tw::agreement::ECDH_P384;
    case Kind::P521: return &tw::agreement::ECDH_P521;
    default: return nullptr;
  }
}

// Filled by SigningKey::load and read by load_attempts_for_testing. Being per thread, it needs no
// lock, and a load on another thread does not show up in it.
thread_local std::vector<Kind> t_load_attempts;

}  // namespace

// The old bytes are wiped before the move, because the vector would otherwise release its buffer
// with the secret still in it. Without the self-assignment test, that wipe would destroy the value
// being kept.
Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    if (!bytes_.empty()) tessil::TESSIL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

Secret::~Secret() {
  if (!bytes_.empty()) tessil::TESSIL_cleanse(bytes_.data(), bytes_.size());
}

// Shared secret sizes in bytes. P521 needs 66 because 521 bits fill 65 bytes and one bit more; the
// hybrid's 64 is a 32-byte ML-KEM secret plus a 32-byte X25519 one. Key types without an exchange
// give 0.
size_t secret_len(Kind kind) {
  switch (kind) {
    case Kind::X25519: return 32;
    case Kind::P256: return 32;
    case Kind::P384: return 48;
    case Kind::P521: return 66;
    case Kind::X25519MLKEM768: return 64;
    default: return 0;
  }
}

// Two null states matter: a null impl_ is a moved-from Exchange, and a null pointer in here is an
// exchange that complete has spent. used() treats both alike.
struct Exchange::Impl {
  std::unique_ptr<wg::ActiveKeyExchange> exchange;
};

Exchange::Exchange(Kind kind, std::unique_ptr<Impl> impl) : kind_(kind), impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, after Impl is defined, because unique_ptr needs
// the complete type to delete it.
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

Result<Exchange> Exchange::start(Kind kind) {
  return suite::detail::guarded([&]() -> Result<Exchange> {
    auto impl = std::make_unique<Impl>();
    // P521 has no entry in group_of, so its key pair is made by hand and wrapped in P521Exchange.
    // From there on it goes through the same interface as the other groups.
    if (kind == Kind::P521) {
      auto key = tw::agreement::PrivateKey::generate(tw::agreement::ECDH_P521);
      if (!key) return fault(Reason::RandomFailure);
      auto public_key = key->compute_public_key();
      if (!public_key) return fault(Reason::RandomFailure);
      impl->exchange = std::make_unique<P521Exchange>(std::move(*key), std::move(*public_key));
    } else {
      const wg::SupportedKxGroup* group = group_of(kind);
      if (group == nullptr) return fault(Reason::InvalidArgument, "no key exchange for this key type");
      auto started = group->start();
      if (!started) return std::unexpected(fault_of(started.error()));
      impl->exchange = std::move(*started);
    }
    return Exchange(kind, std::move(impl));
  });
}

// The result is a view into the running exchange, not a copy. It must be used or copied before
// complete, which destroys the exchange; afterwards this returns an empty view.
Bytes Exchange::public_key() const {
  if (impl_ == nullptr || impl_->exchange == nullptr) return {};
  return impl_->exchange->pub_key();
}

bool Exchange::used() const { return impl_ == nullptr || impl_->exchange == nullptr; }

Result<Secret> Exchange::complete(Bytes peer_share) {
  if (used()) return fault(Reason::InvalidArgument, "the key exchange was used already");
  // Moved out before the peer's share is looked at, so a refused share spends the exchange too. A
  // second call fails with InvalidArgument rather than reusing the private key.
  std::unique_ptr<wg::ActiveKeyExchange> exchange = std::move(impl_->exchange);
  return suite::detail::guarded([&]() -> Result<Secret> {
    auto secret = std::move(*exchange).complete(peer_share);
    if (!secret) return std::unexpected(fault_of(secret.error()));
    return Secret(secret->secret_bytes());
  });
}

// Checks a peer's share without running an exchange. X25519 and the hybrid are judged by length
// only; the other curves must be an uncompressed point that parses on the expected curve. A parser
// exception counts as a refusal.
bool acceptable_share(Kind kind, Bytes share) {
  if (kind == Kind::X25519MLKEM768) return share.size() == kMlKemShareLen + kX25519Len;
  if (kind == Kind::X25519) return share.size() == kX25519Len;
  const tw::agreement::Algorithm* algorithm = agreement_of(kind);
  if (algorithm == nullptr || share.empty() || share[0] != 0x04) return false;
  try {
    auto parsed = tw::agreement::ParsedPublicKey::parse({algorithm, share});
    return parsed.has_value() && parsed->nid() == algorithm->nid();
  } catch (const std::exception&) {
    return false;
  }
}

// The answering side of the hybrid, in one step: it encapsulates to the client's first 1184 bytes
// and runs a fresh X25519 exchange with the last 32.
Result<Encapsulated> encapsulate(Kind kind, Bytes client_share) {
  if (kind != Kind::X25519MLKEM768) return fault(Reason::InvalidArgument, "no key encapsulation for this key type");
  // first() and subspan() below have no bounds check of their own, so the exact length must be
  // settled here.
  if (client_share.size() != kMlKemShareLen + kX25519Len) return fault(Reason::InvalidKeyShare);
  return suite::detail::guarded([&]() -> Result<Encapsulated> {
    auto encapsulation = tw::kem::EncapsulationKey::new_(tw::kem::ML_KEM_768, client_share.first(kMlKemShareLen));
    if (!encapsulation) return fault(Reason::InvalidKeyShare);
    auto sealed = encapsulation->encapsulate();
    if (!sealed) return fault(Reason::General, "encaps failed");
    auto classical = wg::X25519().start();
    if (!classical) return std::unexpected(fault_of(classical.error()));
    // A view into the classical exchange, which complete consumes further down. It therefore has
    // to be copied into out.share before that call.
    const Bytes server_key = (*classical)->pub_key();
    Encapsulated out;
    const Bytes ciphertext = sealed->first.as_ref();
    out.share.reserve(ciphertext.size() + server_key.size());
    out.share.insert(out.share.end(), ciphertext.begin(), ciphertext.end());
    out.share.insert(out.share.end(), server_key.begin(), server_key.end());
    auto agreed = std::move(**classical).complete(client_share.subspan(kMlKemShareLen));
    if (!agreed) return std::unexpected(fault_of(agreed.error()));
    // The ML-KEM secret goes first and the X25519 secret second, in the same order as the shares.
    // Both sides must join them alike or they derive different keys.
    const Bytes pq = sealed->second.as_ref();
    const Bytes x = agreed->secret_bytes();
    std::vector<uint8_t> both(pq.size() + x.size());
    std::memcpy(both.data(), pq.data(), pq.size());
    std::memcpy(both.data() + pq.size(), x.data(), x.size());
    out.secret = Secret(both);
    // The joined copy is wiped once out.secret has been built, since the vector's destructor would
    // free it with its contents intact.
    tessil::TESSIL_cleanse(both.data(), both.size());
    return out;
  });
}

// Picks a verification set from key type, hash and padding, and refuses combinations that make no
// sense. Every failure, exceptions included, comes back as plain false, so callers cannot tell a
// bad signature from an unsupported combination.
bool verify(Kind kind, Bytes public_key, std::optional<Hash> hash, bool pss, Bytes message, Bytes signature) {
  // No verification set takes SHA-1.
  if (hash == Hash::Sha1) return false;
  const ws::VerificationAlgorithm* set = nullptr;
  switch (kind) {
    case Kind::Ed25519:
      // Ed25519 does its own hashing, so a caller that names a hash or PSS is asking for something
      // else.
      if (hash.has_value() || pss) return false;
      set = &ws::ED25519;
      break;
    case Kind::P256:
    case Kind::P384:
    case Kind::P521:
      if (!hash.has_value() || pss) return false;
      set = ecdsa_set(kind, *hash);
      break;
    case Kind::Rsa:
    case Kind::RsaPss:
      // An RSA-PSS key signs with PSS only.
      if (!hash.has_value() || (kind == Kind::RsaPss && !pss)) return false;
      set = rsa_set(*hash, pss);
      break;
    default: return false;
  }
  try {
    return set->verify_sig(public_key, message, signature).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

// Turns a DER public key into its kind, its size in bits and the bare key bytes. Unparsable input,
// unsupported types and exceptions all give nullopt.
std::optional<PublicKeyInfo> decode_spki(Bytes der) {
  try {
    tessil::EVP_PKEY* raw = tw::parse_public_key_der(der);
    if (raw == nullptr) return std::nullopt;
    // None of the exits below frees the key by hand; that is left to this wrapper.
    tw::ManagedPointer key(raw);
    PublicKeyInfo out{};
    out.bits = key.key_size_bits();
    switch (key.id()) {
      case tessil::EVP_PKEY_RSA:
      case tessil::EVP_PKEY_RSA_PSS: {
        auto encoded = ws::encode_rsa_public_key_der(key);
        if (!encoded) return std::nullopt;
        // The two RSA types stay distinct because verify holds a RsaPss key to PSS, while a plain
        // Rsa key may use either padding.
        out.kind = key.id() == tessil::EVP_PKEY_RSA ? Kind::Rsa : Kind::RsaPss;
        out.public_key = std::move(*encoded);
        return out;
      }
      case tessil::EVP_PKEY_EC: {
        // The get0 calls lend pointers that belong to the key, so neither ec nor group is freed
        // here.
        const tessil::EC_KEY* ec = tessil::EVP_PKEY_get0_EC_KEY(key.get());
        const tessil::EC_GROUP* group = ec == nullptr ? nullptr : tessil::EC_KEY_get0_group(ec);
        if (group == nullptr) return std::nullopt;
        const int nid = tessil::EC_GROUP_get_curve_name(group);
        const std::optional<Kind> kind = kind_of_curve(nid);
        if (!kind || !ws::check_ec_key(key, nid)) return std::nullopt;
        auto point = ws::marshal_sec1_public_point(key, false);
        if (!point) return std::nullopt;
        out.kind = *kind;
        out.public_key = std::move(*point);
        return out;
      }
      case tessil::EVP_PKEY_ED25519:
      case tessil::EVP_PKEY_X25519: {
        out.public_key.resize(32);
        // len goes in as the buffer size and comes back as the number of bytes written, hence the
        // second check against 32.
        size_t len = out.public_key.size();
        if (tessil::EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &len) != 1 || len != 32) {
          return std::nullopt;
        }
        out.kind = key.id() == tessil::EVP_PKEY_ED25519 ? Kind::Ed25519 : Kind::X25519;
        return out;
      }
      default: return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- Private keys ----

struct SigningKey::Impl {
  // sign chooses its path by which alternative is held, not by kind_, so load must always store
  // the two in agreement.
  std::variant<ws::KeyPair, ws::EcdsaKeyPair, ws::Ed25519KeyPair> key;
};

SigningKey::SigningKey(Kind kind, std::optional<Hash> hash, std::unique_ptr<Impl> impl)
    : kind_(kind), hash_(hash), impl_(std::move(impl)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

// Tries each format in turn, and the first that accepts the bytes decides the kind. A P-384 key
// fails as RSA and as P-256 before it matches, leaving the attempts Rsa, P256, P384.
Result<SigningKey> SigningKey::load(Bytes der) {
  t_load_attempts.clear();
  return suite::detail::guarded([&]() -> Result<SigningKey> {
    // Recorded before the try, so failed attempts are listed too. This one entry covers both RSA
    // forms, the direct one and the general private key parse below.
    t_load_attempts.push_back(Kind::Rsa);
    if (auto rsa = ws::KeyPair::from_der(der)) {
      return SigningKey(Kind::Rsa, std::nullopt, std::make_unique<Impl>(Impl{std::move(*rsa)}));
    }
    if (tessil::EVP_PKEY* pkcs8 = tw::parse_private_key_der(der); pkcs8 != nullptr) {
      if (auto rsa = ws::KeyPair::new_(tw::ManagedPointer(pkcs8))) {
        return SigningKey(Kind::Rsa, std::nullopt, std::make_unique<Impl>(Impl{std::move(*rsa)}));
      }
    }
    struct Ecdsa {
      Kind kind;
      Hash hash;
      const ws::EcdsaSigningAlgorithm* algorithm;
    };
    // Each curve is tied to a single hash here, which the SigningKey remembers. RSA and Ed25519
    // keys are stored with no hash: RSA takes one on each sign call.
    const Ecdsa curves[] = {
        {Kind::P256, Hash::Sha256, &ws::ECDSA_P256_SHA256_ASN1_SIGNING},
        {Kind::P384, Hash::Sha384, &ws::ECDSA_P384_SHA384_ASN1_SIGNING},
        {Kind::P521, Hash::Sha512, &ws::ECDSA_P521_SHA512_ASN1_SIGNING},
    };
    for (const Ecdsa& c : curves) {
      t_load_attempts.push_back(c.kind);
      if (auto ec = ws::EcdsaKeyPair::from_private_key_der(*c.algorithm, der)) {
        return SigningKey(c.kind, c.hash, std::make_unique<Impl>(Impl{std::move(*ec)}));
      }
    }
    t_load_attempts.push_back(Kind::Ed25519);
    if (auto ed = ws::Ed25519KeyPair::from_pkcs8(der)) {
      return SigningKey(Kind::Ed25519, std::nullopt, std::make_unique<Impl>(Impl{std::move(*ed)}));
    }
    return fault(Reason::InvalidArgument, "no supported private key");
  });
}

// rsa_hash and rsa_pss matter only for RSA keys, and fixed only for ECDSA keys; other keys ignore
// them. RSA fails without a hash, or with SHA-1.
Result<std::vector<uint8_t>> SigningKey::sign(Bytes message, std::optional<Hash> rsa_hash, bool rsa_pss,
                                              bool fixed) const {
  auto failed = [] { return fault(Reason::General, "signing failed"); };
  auto signed_ = suite::detail::guarded([&]() -> Result<std::vector<uint8_t>> {
    // Starts out as a failure, so a path that assigns nothing is reported as one.
    std::expected<std::vector<uint8_t>, tw::error::Unspecified> out = std::unexpected(tw::error::Unspecified{});
    if (const auto* rsa = std::get_if<ws::KeyPair>(&impl_->key)) {
      if (!rsa_hash || *rsa_hash == Hash::Sha1) return fault(Reason::General, "signing failed");
      out = rsa->key().sign(message, &digest_of(*rsa_hash), rsa_pss);
    } else if (const auto* ec = std::get_if<ws::EcdsaKeyPair>(&impl_->key)) {
      out = ec->sign(message);
      // ECDSA signing gives DER, whose length varies. The fixed form is r and s at full width, 64
      // bytes for P-256, so the conversion needs the curve's id.
      if (out && fixed) out = ws::ecdsa_der_to_fixed(ec->algorithm().verification->id(), *out);
    } else if (const auto* ed = std::get_if<ws::Ed25519KeyPair>(&impl_->key)) {
      out = ed->sign(message);
    }
    if (!out || out->size() > kMaxSignatureLen) return fault(Reason::General, "signing failed");
    return std::move(*out);
  });
  // Whatever fault came out of the call above is replaced by the one general message, so the cause
  // of a failed signing is not passed on.
  if (!signed_) return failed();
  return signed_;
}

// Returns a copy of the calling thread's list, which covers only its latest load.
std::vector<Kind> load_attempts_for_testing() { return t_load_attempts; }

}  // namespace tls_crypto_provider::keys
