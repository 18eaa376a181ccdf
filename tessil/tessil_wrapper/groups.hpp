#pragma once
// The key-exchange groups the crypto provider hands to the TLS client: X25519, secp256r1 and
// secp384r1 on the wrapper's key agreement, ML-KEM-768 on its key encapsulation, and the hybrid
// X25519MLKEM768 (post-quantum part first). A group starts an exchange; the exchange gives the
// client's key share and is used up by completing it with the server's share.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tessil_wrapper/buffer.hpp"

namespace tessil_wrapper::groups {

// TLS NamedGroup codes.
enum class NamedGroup : uint16_t {
  secp256r1 = 0x0017,
  secp384r1 = 0x0018,
  X25519 = 0x001d,
  MLKEM768 = 0x0201,
  X25519MLKEM768 = 0x11ec,
};

enum class ProtocolVersion : uint8_t { TLSv1_2, TLSv1_3 };

// How a start or a completion failed, in the TLS client's terms.
struct Error {
  enum class Kind : uint8_t {
    // The ephemeral key could not be made (reported as a failure to obtain random bytes).
    RandomFailure,
    // The peer's share was refused: its length or form, its key, or the derivation.
    InvalidKeyShare,
    // A general error with `text` ("key generation failed", "encaps failed").
    General,
  };
  Kind kind;
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

// The agreed secret, wiped when dropped.
class SharedSecret {
 public:
  explicit SharedSecret(Buffer bytes) : bytes_(std::move(bytes)) {}
  std::span<const uint8_t> secret_bytes() const { return bytes_.as_ref(); }

 private:
  Buffer bytes_;
};

// One exchange of one handshake.
class ActiveKeyExchange {
 public:
  virtual ~ActiveKeyExchange() = default;
  virtual NamedGroup group() const = 0;
  // The client's key share.
  virtual std::span<const uint8_t> pub_key() const = 0;
  // The secret agreed with the server's share; the exchange is used up either way.
  virtual std::expected<SharedSecret, Error> complete(std::span<const uint8_t> peer_share) && = 0;
  // For a hybrid: the classical group and its share, for a server that picks the classical
  // group alone.
  virtual std::optional<std::pair<NamedGroup, std::span<const uint8_t>>> hybrid_component()
      const {
    return std::nullopt;
  }
  // For a hybrid: completes the classical part alone and drops the post-quantum one. Another
  // exchange refuses it as an invalid key share.
  virtual std::expected<SharedSecret, Error> complete_hybrid_component(
      std::span<const uint8_t> peer_share) &&;
};

class SupportedKxGroup {
 public:
  virtual ~SupportedKxGroup() = default;
  virtual std::expected<std::unique_ptr<ActiveKeyExchange>, Error> start() const = 0;
  virtual NamedGroup name() const = 0;
  virtual bool usable_for_version(ProtocolVersion version) const = 0;
  virtual bool fips() const = 0;
};

// The process-wide group objects.
const SupportedKxGroup& X25519();
const SupportedKxGroup& SECP256R1();
const SupportedKxGroup& SECP384R1();
const SupportedKxGroup& MLKEM768();
const SupportedKxGroup& X25519MLKEM768();

}  // namespace tessil_wrapper::groups
