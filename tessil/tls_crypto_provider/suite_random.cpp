// Random bytes and the CTR-DRBG of the suite operations.

#include "tessil/crypto/core/rand/ctrdrbg.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/ube/ube.hpp"
#include "tls_crypto_provider/suite_internal.hpp"

namespace tls_crypto_provider::suite {

// Neither instantiate nor reseed passes the seed's length to the library, and generate refuses by
// kDrbgMaxRequest alone, so a constant that drifted from the library's must stop the build here.
static_assert(kDrbgSeedLen == tessil::CTR_DRBG_ENTROPY_LEN);
static_assert(kDrbgMaxRequest == tessil::CTR_DRBG_MAX_GENERATE_LENGTH);

void random_bytes(std::span<uint8_t> out) {
  // An empty span may carry a null pointer, so it never reaches the library.
  if (!out.empty()) tessil::RAND_bytes(out.data(), out.size());
}

// The generator state, together with the generation number read at the last successful seeding,
// which stale() compares with the current one.
struct CtrDrbg::Impl {
  tessil::CTR_DRBG_STATE state{};
  bool generation_known = false;
  uint64_t generation = 0;

  // When the library gives no number, generation_known stays false and stale() then answers true
  // every time.
  void note_generation() {
    uint64_t g = 0;
    generation_known = tessil::CRYPTO_get_ube_generation_number(&g) == 1;
    generation = g;
  }
};

CtrDrbg::CtrDrbg() : impl_(std::make_unique<Impl>()) {}
CtrDrbg::~CtrDrbg() { uninstantiate(); }

Result<void> CtrDrbg::instantiate(const std::array<uint8_t, kDrbgSeedLen>& seed, Bytes personalization) {
  if (personalization.size() > kDrbgMaxAdditionalLen) {
    return fault(Reason::InvalidArgument, "personalization string too long");
  }
  if (tessil::CTR_DRBG_init(&impl_->state, seed.data(), personalization.data(), personalization.size()) != 1) {
    return fault(Reason::InternalFault, "CTR_DRBG_init failed");
  }
  // Noted only after a seeding that succeeded; a failed one leaves the earlier number, so stale()
  // keeps its answer.
  impl_->note_generation();
  instantiated_ = true;
  return {};
}

Result<void> CtrDrbg::reseed(const std::array<uint8_t, kDrbgSeedLen>& seed, Bytes additional) {
  if (!instantiated_) return fault(Reason::InvalidArgument, "generator not instantiated");
  if (additional.size() > kDrbgMaxAdditionalLen) return fault(Reason::InvalidArgument, "additional input too long");
  if (tessil::CTR_DRBG_reseed(&impl_->state, seed.data(), additional.data(), additional.size()) != 1) {
    return fault(Reason::InternalFault, "CTR_DRBG_reseed failed");
  }
  impl_->note_generation();
  return {};
}

Result<void> CtrDrbg::generate(std::span<uint8_t> out, Bytes additional) {
  if (!instantiated_) return fault(Reason::InvalidArgument, "generator not instantiated");
  if (out.size() > kDrbgMaxRequest) return fault(Reason::InvalidArgument, "request too long");
  if (additional.size() > kDrbgMaxAdditionalLen) return fault(Reason::InvalidArgument, "additional input too long");
  if (tessil::CTR_DRBG_generate(&impl_->state, out.data(), out.size(), additional.data(), additional.size()) != 1) {
    return fault(Reason::InternalFault, "CTR_DRBG_generate failed");
  }
  return {};
}

// Also run by the destructor. Afterwards generate and reseed are refused until instantiate
// succeeds again.
void CtrDrbg::uninstantiate() {
  tessil::CTR_DRBG_clear(&impl_->state);
  instantiated_ = false;
}

// Unknown counts as stale, both when no number was noted at seeding and when none can be read now.
// generate does not consult this, so the caller has to ask before drawing bytes.
bool CtrDrbg::stale() const {
  uint64_t g = 0;
  if (!impl_->generation_known || tessil::CRYPTO_get_ube_generation_number(&g) != 1) return true;
  return g != impl_->generation;
}

}  // namespace tls_crypto_provider::suite
