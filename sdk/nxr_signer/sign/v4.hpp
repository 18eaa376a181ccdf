#pragma once
// The pieces of an NXR4 signature: what one signature needs (`SigningParams`), the hex SHA-256,
// the four-step signing key and the signature itself. SHA-256 and HMAC-SHA256 come from tessil
// through its wrapper layer.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_signer/http_request/settings.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"

namespace nxr_signer::sign::v4 {

using http_request::settings::SigningSettings;
using nxr_trelk_runtime_api::client::identity::Identity;
using SystemTime = std::chrono::system_clock::time_point;

// Why SigningParams could not be built: "identity is required", "region is required", ...
class BuildError {
 public:
  explicit BuildError(std::string_view reason) : reason_(reason) {}
  std::string_view reason() const { return reason_; }
  std::string message() const { return std::string(reason_); }
  std::string to_string() const { return message(); }
  // BuildError { reason: "region is required" }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("BuildError").field("reason", reason_).finish(); }

 private:
  std::string_view reason_;  // static text
};

class SigningParamsBuilder;

// What one signature needs. The identity, region and name are borrowed: they must outlive the
// params.
class SigningParams {
 public:
  static SigningParamsBuilder builder();

  const Identity& identity() const { return *identity_; }
  std::string_view region() const { return region_; }
  std::string_view name() const { return name_; }
  SystemTime time() const { return time_; }
  const SigningSettings& settings() const { return settings_; }

  // SigningParams { identity: .., region: "..", name: "..", time: .., settings: .. }; the
  // identity shows its data's own form, with secrets redacted.
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class SigningParamsBuilder;
  SigningParams(const Identity& identity, std::string_view region, std::string_view name, SystemTime time,
                SigningSettings settings)
      : identity_(&identity), region_(region), name_(name), time_(time), settings_(std::move(settings)) {}

  const Identity* identity_;
  std::string_view region_;
  std::string_view name_;
  SystemTime time_;
  SigningSettings settings_;
};

class SigningParamsBuilder {
 public:
  SigningParamsBuilder identity(const Identity& identity) && {
    identity_ = &identity;
    return std::move(*this);
  }
  SigningParamsBuilder region(std::string_view region) && {
    region_ = region;
    return std::move(*this);
  }
  SigningParamsBuilder name(std::string_view name) && {
    name_ = name;
    return std::move(*this);
  }
  SigningParamsBuilder time(SystemTime time) && {
    time_ = time;
    return std::move(*this);
  }
  SigningParamsBuilder settings(SigningSettings settings) && {
    settings_ = std::move(settings);
    return std::move(*this);
  }
  // The first missing item, in the order identity, region, name, time, settings.
  std::expected<SigningParams, BuildError> build() &&;

 private:
  const Identity* identity_ = nullptr;
  std::optional<std::string_view> region_;
  std::optional<std::string_view> name_;
  std::optional<SystemTime> time_;
  std::optional<SigningSettings> settings_;
};

inline SigningParamsBuilder SigningParams::builder() { return SigningParamsBuilder(); }

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex_string(std::span<const std::uint8_t> bytes);
std::string sha256_hex_string(std::string_view bytes);

// The 32-byte key of one signature; wiped when it goes.
class SigningKey {
 public:
  explicit SigningKey(std::span<const std::uint8_t, 32> bytes);
  SigningKey(const SigningKey& other) : SigningKey(std::span<const std::uint8_t, 32>(other.bytes_)) {}
  SigningKey& operator=(const SigningKey& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~SigningKey();
  std::span<const std::uint8_t, 32> as_bytes() const { return bytes_; }
  // SigningKey("** redacted **")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("SigningKey").field(::base::DebugRedacted{}).finish(); }

 private:
  std::array<std::uint8_t, 32> bytes_;
};

// k1 = HMAC("NXR4" + secret, YYYYMMDD of `time`), k2 = HMAC(k1, region),
// k3 = HMAC(k2, service), key = HMAC(k3, "nxr4_request").
SigningKey generate_signing_key(std::string_view secret, SystemTime time, std::string_view region,
                                std::string_view service);

// The same key from the date text (YYYYMMDD) itself, for a caller that has it already.
SigningKey generate_signing_key_for_date(std::string_view secret, std::string_view date, std::string_view region,
                                         std::string_view service);

// HMAC(key, string to sign) as 64 lower-case hexadecimal digits.
std::string calculate_signature(const SigningKey& signing_key, std::string_view string_to_sign);

}  // namespace nxr_signer::sign::v4
