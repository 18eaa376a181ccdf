// The TLS 1.3 key schedule on HKDF and the TLS 1.2 PRF of the suite operations.

#include <array>
#include <cstring>

#include "tessil/crypto/core/hkdf/hkdf.hpp"
#include "tessil/crypto/core/tls/prf.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tls_crypto_provider/suite_internal.hpp"

namespace tls_crypto_provider::suite {

namespace wh = tessil_wrapper::hkdf;
using detail::guarded;

namespace {

const tessil::EVP_MD* library_digest(Hash hash) {
  return tessil_wrapper::digest::match_digest_type(detail::digest_of(hash).id);
}

// HKDF numbers its output blocks with a single byte starting at 1, so 255 blocks is the ceiling:
// 255 × 32 = 8160 bytes for SHA-256 and 255 × 48 = 12240 for SHA-384. A length of exactly that
// much still passes.
Result<void> check_expand_len(Hash hash, size_t len) {
  if (len > 255 * hash_len(hash)) {
    return fault(Reason::OutputLength);
  }
  return {};
}

Result<void> fill(wh::Okm okm, std::span<uint8_t> out) {
  if (!okm.fill(out)) {
    // The failure is reported through the Fault, so the library's error queue is emptied; an entry
    // left there could be taken for the error of some later, unrelated call.
    tessil::ERR_clear_error();
    return fault(Reason::InternalFault, "HKDF expansion failed");
  }
  return {};
}

}  // namespace

Result<void> extract(Hash hash, std::optional<Bytes> salt, std::optional<Bytes> secret,
                     std::span<uint8_t> out) {
  const size_t len = hash_len(hash);
  if (out.size() != len) return fault(Reason::InvalidArgument, "extract output must be the hash length");
  if (salt && salt->size() > kMaxSaltLen) return fault(Reason::InternalFault, "Salt length limit exceeded.");
  const std::array<uint8_t, kMaxHashLen> zeros{};
  // An absent salt or secret becomes a view of the first `len` zeros, 32 of them for SHA-256. A
  // salt that is present but empty is passed on as empty, not replaced. The views point into
  // `zeros`, which must therefore live until the extraction returns.
  const Bytes s = salt.value_or(Bytes(zeros.data(), len));
  const Bytes k = secret.value_or(Bytes(zeros.data(), len));
  size_t written = 0;
  if (tessil::HKDF_extract(out.data(), &written, library_digest(hash), k.data(), k.size(), s.data(), s.size()) != 1 ||
      written != len) {
    tessil::ERR_clear_error();
    return fault(Reason::InternalFault, "HKDF extraction failed");
  }
  return {};
}

Result<void> expand(Hash hash, Bytes prk, std::span<const Bytes> info, std::span<uint8_t> out) {
  if (auto ok = check_expand_len(hash, out.size()); !ok) return ok;
  return guarded([&]() -> Result<void> {
    const wh::Prk key = wh::Prk::new_less_safe(detail::hkdf_of(hash), prk);
    auto okm = key.expand(info, out.size());
    if (!okm) return fault(Reason::OutputLength);
    return fill(std::move(*okm), out);
  });
}

// The pseudorandom key between the two steps stays in a local wrapper object and is not handed to
// the caller. Unlike in extract, the secret is required; only the salt has a default.
Result<void> extract_and_expand(Hash hash, std::optional<Bytes> salt, Bytes secret,
                                std::span<const Bytes> info, std::span<uint8_t> out) {
  if (auto ok = check_expand_len(hash, out.size()); !ok) return ok;
  return guarded([&]() -> Result<void> {
    const std::array<uint8_t, kMaxHashLen> zeros{};
    const wh::Salt s(detail::hkdf_of(hash), salt.value_or(Bytes(zeros.data(), hash_len(hash))));
    const wh::Prk key = s.extract(secret);
    auto okm = key.expand(info, out.size());
    if (!okm) return fault(Reason::OutputLength);
    return fill(std::move(*okm), out);
  });
}

Result<void> expand_label(Hash hash, Bytes secret, Bytes prefix, Bytes label, Bytes context,
                          std::span<uint8_t> out) {
  // This check also protects the encoding below: at most 255 × 64 = 16320 bytes get through, so
  // the length fits the two-byte field without being cut.
  if (auto ok = check_expand_len(hash, out.size()); !ok) return ok;
  if (prefix.size() + label.size() > 255 || context.size() > 255) {
    return fault(Reason::InvalidArgument, "label or context too long");
  }
  // For a 32-byte output with the prefix "tls13 " and the label "key" these bytes are 00 20 09,
  // followed by the nine label bytes. An empty context still adds its own length byte, 00. The
  // pieces are only views, so both small arrays must outlive the call to expand.
  const std::array<uint8_t, 3> length_and_label{static_cast<uint8_t>(out.size() >> 8),
                                                static_cast<uint8_t>(out.size()),
                                                static_cast<uint8_t>(prefix.size() + label.size())};
  const std::array<uint8_t, 1> context_len{static_cast<uint8_t>(context.size())};
  const std::array<Bytes, 5> info{Bytes(length_and_label), prefix, label, Bytes(context_len), context};
  return expand(hash, secret, info, out);
}

Result<void> tls12_prf(Hash hash, Bytes secret, Bytes label, Bytes seed, std::span<uint8_t> out) {
  if (secret.empty()) return fault(Reason::InternalFault, "TLS PRF failed");
  // Both blocks are wiped when released.
  auto* secret_copy = static_cast<uint8_t*>(tessil::TESSIL_malloc(secret.size()));
  // A request for no output still allocates one byte, so a null pointer here can only mean that
  // the allocation failed.
  auto* buffer = static_cast<uint8_t*>(tessil::TESSIL_malloc(out.size() == 0 ? 1 : out.size()));
  int ok = 0;
  if (secret_copy != nullptr && buffer != nullptr) {
    std::memcpy(secret_copy, secret.data(), secret.size());
    std::memset(buffer, 0, out.size());
    ok = tessil::CRYPTO_tls1_prf(library_digest(hash), buffer, out.size(), secret_copy, secret.size(),
                                 reinterpret_cast<const char*>(label.data()), label.size(), seed.data(),
                                 seed.size(), nullptr, 0);
    // The result is built in the private buffer and copied only on success, so the caller's `out`
    // is unchanged after a failure.
    if (ok == 1 && !out.empty()) std::memcpy(out.data(), buffer, out.size());
  }
  tessil::TESSIL_free(secret_copy);
  tessil::TESSIL_free(buffer);
  if (ok != 1) {
    tessil::ERR_clear_error();
    return fault(Reason::InternalFault, "TLS PRF failed");
  }
  return {};
}

}  // namespace tls_crypto_provider::suite
