#include "nxr_credential_types/credentials_impl.hpp"

#include <fmt/format.h>

#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_credential_types::credentials_impl {

using credential_feature::NxrCredentialFeature;
using nxr_trelk_runtime_api::client::identity::Identity;

Credentials::Credentials(std::string_view access_key_id, std::string_view secret_access_key,
                         std::optional<std::string_view> session_token, std::optional<SystemTime> expires_after,
                         std::string_view provider_name)
    : inner_(std::make_shared<const Inner>(Inner{
          ::base::ZeroizingString(access_key_id), ::base::ZeroizingString(secret_access_key),
          session_token ? std::optional(::base::ZeroizingString(*session_token)) : std::nullopt, expires_after,
          std::nullopt, provider_name})) {}

Credentials::Credentials(const Credentials& other) : inner_(other.inner_), properties_(copy_of(other.properties_)) {}

Credentials& Credentials::operator=(const Credentials& other) {
  if (this != &other) {
    inner_ = other.inner_;
    properties_ = copy_of(other.properties_);
  }
  return *this;
}

std::vector<Credentials::Property> Credentials::copy_of(const std::vector<Property>& properties) {
  std::vector<Property> out;
  out.reserve(properties.size());
  for (const Property& p : properties) {
    auto copy = p.box.try_clone();
    if (!copy) ::base::panic("values are guaranteed to implement `Clone` via `set_property`");
    out.push_back(Property{std::move(*copy), p.debug});
  }
  return out;
}

const Credentials::Property* Credentials::find(::base::TypeId id) const {
  for (const Property& p : properties_) {
    if (p.box.type_id() == id) return &p;
  }
  return nullptr;
}

void Credentials::fmt_debug(::base::DebugFormatter& f) const {
  using namespace std::chrono;
  auto s = f.debug_struct("Credentials");
  s.field("provider_name", inner_->provider_name)
      .field("access_key_id", inner_->access_key_id.view())
      .field("secret_access_key", ::base::DebugRedacted{});
  if (!inner_->expires_after) {
    s.field("expires_after", std::string_view("never"));
  } else {
    // The whole seconds as a date-time; the time point's own form before the epoch or when it
    // cannot be formatted.
    const auto since = inner_->expires_after->time_since_epoch();
    const auto secs = floor<seconds>(since);
    std::optional<std::string> text;
    if (since.count() >= 0) {
      auto formatted = nxr_trelk_types::date_time::DateTime::from_secs(secs.count())
                           .fmt(nxr_trelk_types::date_time::TimestampFormat::DateTime);
      if (formatted) text = std::move(*formatted);
    }
    if (text) {
      s.field("expires_after", *text);
    } else {
      s.field_raw("expires_after", fmt::format("SystemTime {{ tv_sec: {}, tv_nsec: {} }}", secs.count(),
                                               duration_cast<nanoseconds>(since - secs).count()));
    }
  }
  if (inner_->account_id) s.field("account_id", inner_->account_id->as_str());
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    const Property& p = properties_[i];
    s.field(fmt::format("property_{}", i), ::base::DebugRaw{[&] {
              std::string out;
              ::base::DebugFormatter pf(out, f.alternate());
              p.debug(p.box, pf);
              return out;
            }()});
  }
  s.finish();
}

Identity Credentials::into_identity() && {
  auto builder = Identity::builder();
  const std::optional<AccountId> account_id = inner_->account_id;
  if (account_id) builder.set_property(*account_id);
  builder.set_expiration(inner_->expires_after);
  const auto* features = get_property<std::vector<NxrCredentialFeature>>();
  if (features != nullptr || account_id) {
    nxr_trelk_types::config_bag::Layer layer("IdentityResolutionFeatureIdTracking");
    if (features != nullptr) {
      for (NxrCredentialFeature feature : *features) layer.store_append(feature);
    }
    if (account_id) layer.store_append(NxrCredentialFeature::ResolvedAccountId);
    builder.set_property(std::move(layer).freeze());
  }
  builder.set_data(std::move(*this));
  auto identity = std::move(builder).build();
  if (!identity) ::base::panic("set required fields");
  return *std::move(identity);
}

Credentials CredentialsBuilder::build() && {
  if (!access_key_id_) ::base::panic("required field `access_key_id` missing");
  if (!secret_access_key_) ::base::panic("required field `secret_access_key` missing");
  if (!provider_name_) ::base::panic("required field `provider_name` missing");
  return Credentials(std::make_shared<const Credentials::Inner>(Credentials::Inner{
      std::move(*access_key_id_), std::move(*secret_access_key_), std::move(session_token_), expiry_,
      std::move(account_id_), *provider_name_}));
}

}  // namespace nxr_credential_types::credentials_impl
