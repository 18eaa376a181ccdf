// The stored client registration: its test against a region, and its reading.

#include "base/log.hpp"
#include "kiv_auth/mavrin_id.hpp"

namespace kiv_auth::mavrin_id {

namespace {
constexpr std::string_view log_target = "kiv_auth::mavrin_id";
}  // namespace

bool DeviceRegistration::is_usable_for(const Region& region) const {
  return client_secret_expires_at && !mavrin_id::is_expired(*client_secret_expires_at) && this->region == region.as_ref();
}

base::awaitable<std::expected<std::optional<DeviceRegistration>, Error>> DeviceRegistration::load_from_secret_store(
    const SecretStore& store, const Region& region) {
  auto stored = co_await store.get(DEVICE_REGISTRATION_KEY);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto registration = DeviceRegistration::from_json((*stored)->expose());
    if (!registration) co_return std::unexpected(Error(std::move(registration.error())));
    if (registration->is_usable_for(region)) co_return std::optional<DeviceRegistration>(std::move(*registration));
  }
  if (auto deleted = co_await store.delete_(DEVICE_REGISTRATION_KEY); !deleted) {
    KIV_ERROR({{"err", base::debug_string(deleted.error())}}, "Failed to delete device registration from keychain");
  }
  co_return std::optional<DeviceRegistration>();
}

}  // namespace kiv_auth::mavrin_id
