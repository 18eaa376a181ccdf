/*
 * Builds HKDF keys and turns them into output in two stages: expand joins the info pieces into one
 * library block held by an Okm, and fill then runs the derivation into the caller's buffer. No
 * hashing happens before fill, so a key made by Salt::extract repeats its extraction for each
 * output. Oversized keys and salts throw InternalFault, while a refused or failed expansion comes
 * back as Unspecified.
 */
#include "tessil_wrapper/hkdf.hpp"

#include <cstring>

#include "tessil/crypto/core/hkdf/hkdf.hpp"
#include "tessil/crypto/mem.hpp"

namespace tessil_wrapper::hkdf {

namespace {

// The info buffer's first size; it grows when the pieces need more.
constexpr size_t kInfoStart = 300;

}  // namespace

SharedSecret::SharedSecret(std::span<const uint8_t> bytes)
    : data_(static_cast<uint8_t*>(tessil::TESSIL_malloc(bytes.size()))), len_(bytes.size()) {
  if (data_ == nullptr) {
    throw InternalFault("Unable to allocate HKDF secret");
  }
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) {
    std::memcpy(data_, bytes.data(), bytes.size());
  }
}

SharedSecret::~SharedSecret() { tessil::TESSIL_free(data_); }

Prk Prk::new_less_safe(Algorithm algorithm, std::span<const uint8_t> prk) {
  if (prk.size() > MAX_PRK_LEN) {
    throw InternalFault("PRK length limit exceeded.");
  }
  ExpandOnly mode;
  if (!prk.empty()) {
    std::memcpy(mode.prk.data(), prk.data(), prk.size());
  }
  mode.len = prk.size();
  Prk out(algorithm, mode);
  // The new key holds its own copy by now, so the whole local array is wiped, not just the first
  // len bytes.
  tessil::TESSIL_cleanse(mode.prk.data(), mode.prk.size());
  return out;
}

// In deferred mode only this key's own salt copy is wiped; the secret may still be shared with
// other copies and is left to its last holder.
Prk::~Prk() {
  if (auto* e = std::get_if<ExpandOnly>(&mode_)) {
    tessil::TESSIL_cleanse(e->prk.data(), e->prk.size());
  } else if (auto* d = std::get_if<DeferredExtract>(&mode_)) {
    tessil::TESSIL_cleanse(d->salt.data(), d->salt.size());
  }
}

std::expected<Okm, error::Unspecified> Prk::expand(std::span<const std::span<const uint8_t>> info,
                                                   size_t len) const {
  // With SHA-256 the limit is 255 * 32 = 8160 bytes, and 8161 is refused before anything is
  // allocated.
  if (len > 255 * algorithm_.len()) {
    return std::unexpected(error::Unspecified{});
  }
  size_t total = 0;
  for (const auto& piece : info) {
    total += piece.size();
  }
  const size_t cap = total > kInfoStart ? total : kInfoStart;
  auto* buf = static_cast<uint8_t*>(tessil::TESSIL_malloc(cap));
  if (buf == nullptr) {
    return std::unexpected(error::Unspecified{});
  }
  size_t used = 0;
  for (const auto& piece : info) {
    if (!piece.empty()) {
      std::memcpy(buf + used, piece.data(), piece.size());
      used += piece.size();
    }
  }
  // Pieces of 5 and 3 bytes give cap 300 and used 8, so the block shrinks to 8 bytes. A total of
  // 500 gives cap 500 and skips this step.
  if (used < cap) {
    // TESSIL_realloc copies into a new block and wipes the old one.
    auto* exact = static_cast<uint8_t*>(tessil::TESSIL_realloc(buf, used));
    if (exact == nullptr) {
      tessil::TESSIL_free(buf);
      return std::unexpected(error::Unspecified{});
    }
    buf = exact;
  }
  return Okm(*this, buf, used, len);
}

Salt::Salt(Algorithm algorithm, std::span<const uint8_t> value) : algorithm_(algorithm) {
  if (value.size() > MAX_SALT_LEN) {
    throw InternalFault("Salt length limit exceeded.");
  }
  if (!value.empty()) {
    std::memcpy(value_.data(), value.data(), value.size());
  }
  len_ = value.size();
}

Salt::~Salt() { tessil::TESSIL_cleanse(value_.data(), value_.size()); }

Prk Salt::extract(std::span<const uint8_t> secret) const {
  DeferredExtract mode;
  mode.secret = std::make_shared<const SharedSecret>(secret);
  mode.salt = value_;
  mode.salt_len = len_;
  Prk out(algorithm_, mode);
  tessil::TESSIL_cleanse(mode.salt.data(), mode.salt.size());
  return out;
}

// The key is copied, so the source keeps a valid prk(). Clearing its info pointer makes a later
// fill on it fail and stops the block from being freed twice.
Okm::Okm(Okm&& other) noexcept
    : prk_(other.prk_), info_(other.info_), info_len_(other.info_len_), len_(other.len_) {
  other.info_ = nullptr;
  other.info_len_ = 0;
}

Okm& Okm::operator=(Okm&& other) noexcept {
  if (this != &other) {
    release_info();
    prk_ = other.prk_;
    info_ = other.info_;
    info_len_ = other.info_len_;
    len_ = other.len_;
    other.info_ = nullptr;
    other.info_len_ = 0;
  }
  return *this;
}

Okm::~Okm() { release_info(); }

void Okm::release_info() {
  // The block is wiped on release.
  tessil::TESSIL_free(info_);
  info_ = nullptr;
  info_len_ = 0;
}

std::expected<void, error::Unspecified> Okm::fill(std::span<uint8_t> out) {
  int ok = 0;
  // A wrong length or an info already used leaves ok at 0, so control still reaches release_info
  // before the failure is reported.
  if (info_ != nullptr && out.size() == len_) {
    const tessil::EVP_MD* md = digest::match_digest_type(prk_.algorithm().hash->id);
    if (const auto* e = std::get_if<ExpandOnly>(&prk_.mode())) {
      ok = tessil::HKDF_expand(out.data(), out.size(), md, e->prk.data(), e->len, info_, info_len_);
    } else {
      const auto& d = std::get<DeferredExtract>(prk_.mode());
      const auto secret = d.secret->bytes();
      ok = tessil::HKDF(out.data(), out.size(), md, secret.data(), secret.size(), d.salt.data(),
                        d.salt_len, info_, info_len_);
    }
  }
  release_info();
  if (ok != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return {};
}

}  // namespace tessil_wrapper::hkdf
