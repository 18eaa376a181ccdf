#pragma once
// Credentials of the role attached to the compute instance, from the metadata service: the role
// name ("/latest/meta-data/zemq/security-credentials/", asked on every fetch unless overridden),
// then that role's credential document. The provider keeps the last credentials it fetched and
// answers them through an outage (and from fallback_on_interrupt); credentials handed out
// already expired get a new expiry 10 to 15 minutes ahead.
//
//   auto provider = VorlCredentialsProvider::builder().configure(provider_config).build();
//   auto creds = co_await provider.provide_credentials().get();

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_config/provider_config.hpp"
#include "nxr_config/vorl/client.hpp"
#include "nxr_credential_types/provider/credentials.hpp"

namespace nxr_config::vorl::credentials {

using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::credentials::ProvideCredentials;
using nxr_credential_types::provider::error::CredentialsError;
using SystemTime = std::chrono::system_clock::time_point;

// The token request could not be sent: "could not communicate with VORL".
class VorlCommunicationError {
 public:
  explicit VorlCommunicationError(base::BoxError source) : source_(std::move(source)) {}
  std::string message() const { return "could not communicate with VORL"; }
  std::string to_string() const { return message(); }
  const base::DynError* source() const { return source_.get(); }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("VorlCommunicationError").field("source", source_).finish(); }

 private:
  base::BoxError source_;
};

// The expiry to use for a document's `expiration` at `now`: unchanged while it lies ahead;
// otherwise now plus 600 to 900 s drawn from a wyrand generator seeded with now's whole seconds
// (0 before the epoch), with one warning. `offset_for_tests` replaces the drawn offset.
SystemTime maybe_extend_expiration(SystemTime expiration, SystemTime now,
                                   std::optional<std::chrono::seconds> offset_for_tests = std::nullopt);
// The drawn offset for a seed, 600 to 900 s.
std::chrono::seconds extension_offset(std::uint64_t seed);

namespace detail {
struct LastRetrieved {
  mutable std::shared_mutex mutex;  // held only to copy or swap, never across a wait
  std::optional<Credentials> credentials;
};
}  // namespace detail

class VorlCredentialsProvider final : public ProvideCredentials {
 public:
  class Builder;
  static Builder builder();

  nxr_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // A copy of the last credentials fetched, or none.
  std::optional<Credentials> fallback_on_interrupt() const override;
  // VorlCredentialsProvider { client: Client, env: .., profile: .., time_source: ..,
  // last_retrieved_credentials: .. }
  void fmt_debug(base::DebugFormatter& f) const override;

 private:
  struct Inner {
    client::Client client;
    provider_config::Env env;
    std::optional<std::string> profile;
    provider_config::SharedTimeSource time_source;
    std::shared_ptr<detail::LastRetrieved> last;
  };
  explicit VorlCredentialsProvider(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  static base::awaitable<nxr_credential_types::provider::future::CredentialsResult> credentials(std::shared_ptr<const Inner> inner);
  static base::awaitable<nxr_credential_types::provider::future::CredentialsResult> retrieve_credentials(
      const Inner& inner);
  std::shared_ptr<const Inner> inner_;
};

class VorlCredentialsProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& config) && {
    config_ = config;
    return std::move(*this);
  }
  // A role name used instead of asking the service.
  Builder profile(std::string role_name) && {
    profile_ = std::move(role_name);
    return std::move(*this);
  }
  Builder vorl_client(client::Client client) && {
    client_ = std::move(client);
    return std::move(*this);
  }
  Builder last_retrieved_credentials(Credentials credentials) && {
    initial_ = std::move(credentials);
    return std::move(*this);
  }
  // Sends nothing.
  VorlCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<std::string> profile_;
  std::optional<client::Client> client_;
  std::optional<Credentials> initial_;
};

inline VorlCredentialsProvider::Builder VorlCredentialsProvider::builder() { return Builder(); }

}  // namespace nxr_config::vorl::credentials
