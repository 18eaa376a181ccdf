/*
 * Derives a signing key by chaining HMAC-SHA256 over date, region, service and a fixed ending,
 * then signs a caller's text with it. Hashes and signatures leave as hex text, while the key stays
 * in binary inside SigningKey. The builder's final step is here too: it turns the collected items
 * into SigningParams or names what is missing.
 */
#include "nxr_signer/sign/v4.hpp"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/hex.hpp"
#include "nxr_signer/date_time.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/hmac.hpp"

namespace nxr_signer::sign::v4 {

namespace hmac = tessil_wrapper::hmac;

namespace {

// A view, not a copy: the text must outlive the span. A literal passed here comes without its
// terminating zero.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<SigningParams, BuildError> SigningParamsBuilder::build() && {
  if (identity_ == nullptr) return std::unexpected(BuildError("identity is required"));
  if (!region_) return std::unexpected(BuildError("region is required"));
  if (!name_) return std::unexpected(BuildError("name is required"));
  if (!time_) return std::unexpected(BuildError("time is required"));
  if (!settings_) return std::unexpected(BuildError("settings are required"));
  // Identity, region and name go in as references to the caller's data; only the settings are
  // moved, which leaves the builder spent.
  return SigningParams(*identity_, *region_, *name_, *time_, std::move(*settings_));
}

void SigningParams::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("SigningParams")
      .field("identity", *identity_)
      .field("region", region_)
      .field("name", name_)
      .field("time", nxr_trelk_types::date_time::DateTime::from_system_time(time_))
      .field("settings", settings_)
      .finish();
}

std::string sha256_hex_string(std::span<const std::uint8_t> bytes) {
  const auto digest = tessil_wrapper::digest::digest(tessil_wrapper::digest::SHA256, bytes);
  return ::base::hex_lower(digest.as_ref());
}

std::string sha256_hex_string(std::string_view bytes) { return sha256_hex_string(bytes_of(bytes)); }

SigningKey::SigningKey(std::span<const std::uint8_t, 32> bytes) { std::memcpy(bytes_.data(), bytes.data(), 32); }

// explicit_bzero is used because a plain memset on a dying object may be optimised away.
SigningKey::~SigningKey() { explicit_bzero(bytes_.data(), bytes_.size()); }

SigningKey generate_signing_key(std::string_view secret, SystemTime time, std::string_view region,
                                std::string_view service) {
  // Only the date of `time` enters the key, so all times within one UTC day share it.
  return generate_signing_key_for_date(secret, date_time::format_date(time), region, service);
}

SigningKey generate_signing_key_for_date(std::string_view secret, std::string_view date, std::string_view region,
                                         std::string_view service) {
  // "NXR4" and the secret, in a buffer wiped as soon as the first key holds its own copy.
  std::vector<std::uint8_t> first(4 + secret.size());
  std::memcpy(first.data(), "NXR4", 4);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!secret.empty()) std::memcpy(first.data() + 4, secret.data(), secret.size());
  const hmac::Key secret_key(hmac::HMAC_SHA256, first);
  explicit_bzero(first.data(), first.size());

  // Each tag is the key of the next step, so the order is part of the result: swapping region and
  // service gives another key.
  const hmac::Tag k1 = hmac::sign(secret_key, bytes_of(date));
  const hmac::Tag k2 = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k1.as_ref()), bytes_of(region));
  const hmac::Tag k3 = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k2.as_ref()), bytes_of(service));
  const hmac::Tag key = hmac::sign(hmac::Key(hmac::HMAC_SHA256, k3.as_ref()), bytes_of("nxr4_request"));
  // An HMAC-SHA256 tag has 32 bytes, and first<32>() turns it into the fixed-size span the
  // constructor takes.
  return SigningKey(key.as_ref().first<32>());
}

std::string calculate_signature(const SigningKey& signing_key, std::string_view string_to_sign) {
  const hmac::Key key(hmac::HMAC_SHA256, signing_key.as_bytes());
  return ::base::hex_lower(hmac::sign(key, bytes_of(string_to_sign)).as_ref());
}

}  // namespace nxr_signer::sign::v4
