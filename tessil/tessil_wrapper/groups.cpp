/*
 * Makes ephemeral keys for TLS key exchange and turns the server's share into a shared secret. A
 * group object is a long-lived factory: `start` generates the keys and returns an exchange that
 * owns them, and `complete` consumes that exchange. The hybrid group starts one classical and one
 * ML-KEM exchange, joins their public keys into one client share, and later splits the server's
 * share between them. Classical exchanges point back into their group object, so the groups are
 * function-local statics that live until program exit.
 */
#include "tessil_wrapper/groups.hpp"

#include <cstring>
#include <vector>

#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil_wrapper/agreement.hpp"
#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/kem.hpp"

namespace tessil_wrapper::groups {

namespace {

// Form, parse, algorithm and derivation failures all end in this one value with an empty text, so
// the caller cannot tell them apart.
std::unexpected<Error> invalid_key_share() {
  return std::unexpected(Error{Error::Kind::InvalidKeyShare, {}});
}

std::unexpected<Error> general(const char* text) {
  return std::unexpected(Error{Error::Kind::General, text});
}

// The agreement algorithm a parsed key's library number belongs to.
agreement::AlgorithmID algorithm_of_nid(int nid) {
  // P-521 has a case although no group below offers it: such a key then fails the comparison in
  // `complete` as an ordinary refusal, while an unlisted number throws.
  switch (nid) {
    case tessil::NID_X9_62_prime256v1: return agreement::AlgorithmID::ECDH_P256;
    case tessil::NID_secp384r1: return agreement::AlgorithmID::ECDH_P384;
    case tessil::NID_secp521r1: return agreement::AlgorithmID::ECDH_P521;
    case tessil::EVP_PKEY_X25519: return agreement::AlgorithmID::X25519;
    default: break;
  }
  throw InternalFault("Unreachable agreement algorithm nid: " + std::to_string(nid));
}

// The exact length keeps out longer encodings of the same key, such as a 44-byte
// SubjectPublicKeyInfo with 12 bytes before the key.
bool x25519_share(std::span<const uint8_t> share) { return share.size() == 32; }

// Only the uncompressed point: a compressed point or a SubjectPublicKeyInfo, which the parser
// would take, is refused.
bool uncompressed_point_share(std::span<const uint8_t> share) {
  // The emptiness test must come first, or `share[0]` would read past the end. Just the leading
  // byte is judged here; the point's length and curve are left to the parser and the algorithm
  // comparison in `complete`.
  return !share.empty() && share[0] == 0x04;
}

// What sets one classical group apart from another. `algorithm` is not owned and must outlive the
// group.
struct ClassicalGroup {
  const agreement::Algorithm* algorithm;
  NamedGroup name;
  bool (*share_check)(std::span<const uint8_t>);
  bool fips;
};

class ClassicalExchange final : public ActiveKeyExchange {
 public:
  // Keeps the address of `group`, not a copy, so the caller must pass an object that outlives the
  // exchange.
  ClassicalExchange(const ClassicalGroup& group, agreement::PrivateKey key,
                    agreement::PublicKey public_key)
      : group_(&group), key_(std::move(key)), public_key_(std::move(public_key)) {}

  NamedGroup group() const override { return group_->name; }
  std::span<const uint8_t> pub_key() const override { return public_key_.as_ref(); }

  std::expected<SharedSecret, Error> complete(std::span<const uint8_t> peer_share) && override {
    // Runs before the parser because the parser accepts more encodings than a TLS key share may
    // use.
    if (!group_->share_check(peer_share)) {
      return invalid_key_share();
    }
    auto peer = agreement::ParsedPublicKey::parse({group_->algorithm, peer_share});
    // A parsed key may still belong to another algorithm, such as a P-384 point sent to the P-256
    // group. The `!peer` test comes first so that `nid()` is not called on a failed parse.
    if (!peer || algorithm_of_nid(peer->nid()) != key_.algorithm().id) {
      return invalid_key_share();
    }
    // The derivation can refuse a key that parsed well: a low-order X25519 point would give an
    // all-zero secret.
    auto secret = agreement::agree(key_.key(), peer->key());
    if (!secret) {
      return invalid_key_share();
    }
    return SharedSecret(std::move(*secret));
  }

 private:
  const ClassicalGroup* group_;
  agreement::PrivateKey key_;
  agreement::PublicKey public_key_;
};

class ClassicalKxGroup final : public SupportedKxGroup {
 public:
  explicit ClassicalKxGroup(ClassicalGroup group) : group_(group) {}

  std::expected<std::unique_ptr<ActiveKeyExchange>, Error> start() const override {
    return start_classical();
  }

  // Does the work of `start` but returns the concrete type, which the hybrid needs for its
  // `ClassicalExchange` member.
  std::expected<std::unique_ptr<ClassicalExchange>, Error> start_classical() const {
    auto key = agreement::PrivateKey::generate(*group_.algorithm);
    if (!key) {
      return std::unexpected(Error{Error::Kind::RandomFailure, {}});
    }
    // A failure to derive the public key is reported as `RandomFailure` too, since both steps
    // belong to making the ephemeral key.
    auto public_key = key->compute_public_key();
    if (!public_key) {
      return std::unexpected(Error{Error::Kind::RandomFailure, {}});
    }
    // Passes the member `group_`, whose address the exchange keeps, and not a local copy that
    // would dangle.
    return std::make_unique<ClassicalExchange>(group_, std::move(*key), std::move(*public_key));
  }

  NamedGroup name() const override { return group_.name; }
  bool usable_for_version(ProtocolVersion) const override { return true; }
  bool fips() const override { return group_.fips; }

 private:
  ClassicalGroup group_;
};

class MlKemExchange final : public ActiveKeyExchange {
 public:
  MlKemExchange(kem::DecapsulationKey key, std::vector<uint8_t> public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}

  NamedGroup group() const override { return NamedGroup::MLKEM768; }
  std::span<const uint8_t> pub_key() const override { return public_key_; }

  // The server's ciphertext is read in place.
  std::expected<SharedSecret, Error> complete(std::span<const uint8_t> peer_share) && override {
    // A wrong length is refused here. An altered ciphertext of the right length is not: ML-KEM's
    // implicit rejection yields a different secret instead of an error, so the two sides simply
    // disagree afterwards.
    auto secret = key_.decapsulate(kem::Ciphertext::borrowed(peer_share));
    if (!secret) {
      return invalid_key_share();
    }
    return SharedSecret(Buffer::copy_of(secret->as_ref()));
  }

 private:
  kem::DecapsulationKey key_;
  std::vector<uint8_t> public_key_;
};

class MlKemKxGroup final : public SupportedKxGroup {
 public:
  std::expected<std::unique_ptr<ActiveKeyExchange>, Error> start() const override {
    return start_kem();
  }

  // Concrete-typed counterpart of `start`, used by the hybrid. Its failures are `General` with a
  // text, unlike the `RandomFailure` of the classical groups.
  std::expected<std::unique_ptr<MlKemExchange>, Error> start_kem() const {
    auto key = kem::DecapsulationKey::generate(kem::ML_KEM_768);
    if (!key) {
      return general("key generation failed");
    }
    const kem::EncapsulationKey encapsulation = key->encapsulation_key();
    Buffer raw = Buffer::zeroed(kem::ML_KEM_768.encapsulate_key_size);
    // `len` goes in as the buffer's capacity and comes back as the number of bytes written, which
    // is why the copy below uses `len` and not `raw.size()`.
    size_t len = raw.size();
    if (tessil::EVP_PKEY_get_raw_public_key(encapsulation.key().get(), raw.data(), &len) != 1) {
      return general("encaps failed");
    }
    std::vector<uint8_t> public_key(raw.data(), raw.data() + len);
    return std::make_unique<MlKemExchange>(std::move(*key), std::move(public_key));
  }

  NamedGroup name() const override { return NamedGroup::MLKEM768; }
  bool usable_for_version(ProtocolVersion version) const override {
    return version == ProtocolVersion::TLSv1_3;
  }
  bool fips() const override { return true; }
};

// Sizes and order of the two parts of a hybrid share. The post-quantum part differs by direction,
// as the client sends an encapsulation key and the server a ciphertext; the classical part has the
// same length both ways.
struct ShareLayout {
  size_t classical_share_len;
  size_t post_quantum_client_share_len;
  size_t post_quantum_server_share_len;
  bool post_quantum_first;
};

class HybridExchange final : public ActiveKeyExchange {
 public:
  HybridExchange(NamedGroup name, ShareLayout layout, std::unique_ptr<ClassicalExchange> classical,
                 std::unique_ptr<MlKemExchange> post_quantum)
      : name_(name),
        layout_(layout),
        classical_(std::move(classical)),
        post_quantum_(std::move(post_quantum)) {
    // Reads through the members, because the constructor's parameters of the same meaning have
    // already been moved from and are null.
    const auto first = layout_.post_quantum_first ? post_quantum_->pub_key() : classical_->pub_key();
    const auto second = layout_.post_quantum_first ? classical_->pub_key() : post_quantum_->pub_key();
    client_share_.reserve(first.size() + second.size());
    client_share_.insert(client_share_.end(), first.begin(), first.end());
    client_share_.insert(client_share_.end(), second.begin(), second.end());
  }

  NamedGroup group() const override { return name_; }
  std::span<const uint8_t> pub_key() const override { return client_share_; }

  std::expected<SharedSecret, Error> complete(std::span<const uint8_t> peer_share) && override {
    // The exact total must be checked before slicing, since `first`, `last` and `subspan` are
    // undefined beyond the span's end. For X25519MLKEM768 it is 32 + 1088 = 1120 bytes.
    if (peer_share.size() !=
        layout_.classical_share_len + layout_.post_quantum_server_share_len) {
      return invalid_key_share();
    }
    const size_t pq_len = layout_.post_quantum_server_share_len;
    const auto pq_share = layout_.post_quantum_first ? peer_share.first(pq_len)
                                                     : peer_share.last(pq_len);
    // With the post-quantum part first, bytes 0 to 1087 are the ciphertext and the remaining 32
    // the X25519 key.
    const auto classical_share = layout_.post_quantum_first
                                     ? peer_share.subspan(pq_len)
                                     : peer_share.first(layout_.classical_share_len);
    // Both parts must succeed. `std::move` just selects the consuming overload; the pointer still
    // owns the spent exchange.
    auto classical = std::move(*classical_).complete(classical_share);
    if (!classical) {
      return std::unexpected(classical.error());
    }
    auto post_quantum = std::move(*post_quantum_).complete(pq_share);
    if (!post_quantum) {
      return std::unexpected(post_quantum.error());
    }
    // The secrets are joined in the same order as the shares, and both ends must agree on it: 32
    // bytes from ML-KEM, then 32 from X25519, make 64.
    const auto first = layout_.post_quantum_first ? post_quantum->secret_bytes()
                                                  : classical->secret_bytes();
    const auto second = layout_.post_quantum_first ? classical->secret_bytes()
                                                   : post_quantum->secret_bytes();
    Buffer secret = Buffer::zeroed(first.size() + second.size());
    std::memcpy(secret.data(), first.data(), first.size());
    std::memcpy(secret.data() + first.size(), second.data(), second.size());
    return SharedSecret(std::move(secret));  // the two partial secrets are wiped as they go
  }

  // The returned span views the classical exchange's key, so it must not be used after this object
  // is gone.
  std::optional<std::pair<NamedGroup, std::span<const uint8_t>>> hybrid_component()
      const override {
    return std::pair(classical_->group(), classical_->pub_key());
  }

  std::expected<SharedSecret, Error> complete_hybrid_component(
      std::span<const uint8_t> peer_share) && override {
    // Drops the ML-KEM key before the classical agreement. `post_quantum_` is null from here on,
    // so a later `complete` on this object would dereference null.
    post_quantum_.reset();
    return std::move(*classical_).complete(peer_share);
  }

 private:
  NamedGroup name_;
  ShareLayout layout_;
  std::unique_ptr<ClassicalExchange> classical_;
  std::unique_ptr<MlKemExchange> post_quantum_;
  std::vector<uint8_t> client_share_;
};

class HybridKxGroup final : public SupportedKxGroup {
 public:
  HybridKxGroup(const ClassicalKxGroup& classical, const MlKemKxGroup& post_quantum,
                NamedGroup name, ShareLayout layout)
      : classical_(&classical), post_quantum_(&post_quantum), name_(name), layout_(layout) {}

  std::expected<std::unique_ptr<ActiveKeyExchange>, Error> start() const override {
    // If the ML-KEM start fails below, the classical exchange made here is destroyed on return and
    // its key is never offered.
    auto classical = classical_->start_classical();
    if (!classical) {
      return std::unexpected(classical.error());
    }
    auto post_quantum = post_quantum_->start_kem();
    if (!post_quantum) {
      return std::unexpected(post_quantum.error());
    }
    return std::make_unique<HybridExchange>(name_, layout_, std::move(*classical),
                                            std::move(*post_quantum));
  }

  NamedGroup name() const override { return name_; }
  bool usable_for_version(ProtocolVersion version) const override {
    return version == ProtocolVersion::TLSv1_3;
  }
  // The classical half is not a FIPS group.
  bool fips() const override { return classical_->fips() && post_quantum_->fips(); }

 private:
  // Neither group is owned; both must outlive this one.
  const ClassicalKxGroup* classical_;
  const MlKemKxGroup* post_quantum_;
  NamedGroup name_;
  ShareLayout layout_;
};

// Returns the concrete type so that the hybrid can reach `start_classical`. The static is built
// once, on the first call, even when threads race for it.
const ClassicalKxGroup& x25519_group() {
  static const ClassicalKxGroup group(
      {&agreement::X25519, NamedGroup::X25519, x25519_share, false});
  return group;
}

const MlKemKxGroup& mlkem768_group() {
  static const MlKemKxGroup group;
  return group;
}

}  // namespace

// The default for exchanges without a classical component: the share is not even looked at.
std::expected<SharedSecret, Error> ActiveKeyExchange::complete_hybrid_component(
    std::span<const uint8_t>) && {
  return invalid_key_share();
}

const SupportedKxGroup& X25519() { return x25519_group(); }

const SupportedKxGroup& SECP256R1() {
  static const ClassicalKxGroup group(
      {&agreement::ECDH_P256, NamedGroup::secp256r1, uncompressed_point_share, true});
  return group;
}

const SupportedKxGroup& SECP384R1() {
  static const ClassicalKxGroup group(
      {&agreement::ECDH_P384, NamedGroup::secp384r1, uncompressed_point_share, true});
  return group;
}

const SupportedKxGroup& MLKEM768() { return mlkem768_group(); }

const SupportedKxGroup& X25519MLKEM768() {
  // Evaluating the arguments finishes both component statics before this one is complete, so they
  // are destroyed after it. The layout gives a client share of 1184 + 32 = 1216 bytes and a server
  // share of 1088 + 32 = 1120.
  static const HybridKxGroup group(x25519_group(), mlkem768_group(), NamedGroup::X25519MLKEM768,
                                   {32, 1184, 1088, true});
  return group;
}

}  // namespace tessil_wrapper::groups
