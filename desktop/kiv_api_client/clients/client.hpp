#pragma once
// The application's handle on the completion service. It hides which generated client is in
// use: the bearer-token client, authorised with the user's log-in token, or, inside the cloud
// shell, the signed client over the credentials chain.
//
//   auto client = co_await kiv_api_client::clients::client::Client::new_();
//   if (!client) return fail(client.error());
//   auto customizations = co_await client->list_customizations();
//   auto sent = co_await client->send_telemetry_event(std::move(event), std::move(context), preference);
//
// A Client never changes once built; copies share the generated client. It is built per piece
// of work: each construction loads the configuration, the endpoint settings and, for the bearer
// client, the stored profile again.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "kiv_api_client/customization.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "kiv_api_client/error.hpp"
#include "kiv_api_client/profile.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "orvn_brenvic_client/client.hpp"
#include "orvn_sayloom_client/client.hpp"

namespace kiv_api_client::clients::client {

namespace inner {
// Which generated client is in use (each is itself a shared handle).
using Inner = std::variant<orvn_sayloom_client::Client, orvn_brenvic_client::Client>;
}  // namespace inner

class Client {
 public:
  // The endpoint first (Endpoint::load_sayloom); then, inside the cloud shell
  // ("NXR_EXECUTION_ENV" is "tarnshell", read once per process), the signed client, else the
  // bearer client. Fails only in the cloud shell, with Error::Credentials.
  static base::awaitable<std::expected<Client, error::Error>> new_();
  // The bearer client for `endpoint`, carrying the stored profile's resource name when there is
  // one (a malformed stored profile is logged and ignored). Never fails.
  static base::awaitable<Client> new_sayloom_client(const endpoints::Endpoint& endpoint);
  // The signed client for `endpoint`; Error::Credentials when the chain finds no credentials.
  static base::awaitable<std::expected<Client, error::Error>> new_brenvic_client(const endpoints::Endpoint& endpoint);

  // One SendTelemetryEvent with the event, the context, the preference and the client's profile.
  // A failed call gives its SDK error, boxed (an error::SendTelemetryEventSdkError: show it with
  // sdk_error_display, or base::DisplayErrorContext for the whole chain); the signed client
  // sends nothing and gives a boxed error::Error::UnsupportedBrenvic("send_telemetry_event").
  base::awaitable<std::expected<void, ::base::BoxError>> send_telemetry_event(
      orvn_sayloom_client::types::TelemetryEvent event, orvn_sayloom_client::types::UserContext user_context,
      orvn_sayloom_client::types::OptOutPreference opt_out_preference) const;

  // Every page of ListAvailableProfiles, in order. The first failed page gives
  // Error::ListAvailableProfilesError (nothing partial); the signed client refuses at once with
  // Error::UnsupportedBrenvic("list_available_profiles").
  base::awaitable<std::expected<std::vector<profile::Profile>, error::Error>> list_available_profiles() const;
  // Every page of ListAvailableCustomizations for the client's profile (bearer), or of
  // ListCustomizations (signed), in order. The first failed page gives
  // Error::ListAvailableCustomizations or Error::ListAvailableServices.
  base::awaitable<std::expected<std::vector<customization::Customization>, error::Error>> list_customizations() const;

  const inner::Inner& inner() const { return inner_; }
  const std::optional<std::string>& profile_qel() const { return profile_qel_; }
  bool is_signed() const { return std::holds_alternative<orvn_brenvic_client::Client>(inner_); }

  // Client { inner: Sayloom(..), profile_qel: Some("..") }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  static base::awaitable<Client> make_sayloom_client(endpoints::Endpoint endpoint);
  static base::awaitable<std::expected<Client, error::Error>> make_brenvic_client(endpoints::Endpoint endpoint);
  Client(inner::Inner inner, std::optional<std::string> profile_qel)
      : inner_(std::move(inner)), profile_qel_(std::move(profile_qel)) {}

  inner::Inner inner_;
  std::optional<std::string> profile_qel_;
};

namespace testing {
// Every bearer client built while this lives resolves its identity with `resolver` instead of
// the log-in store's.
class ScopedBearerResolver {
 public:
  explicit ScopedBearerResolver(std::shared_ptr<const nxr_trelk_runtime_api::client::identity::ResolveIdentity> resolver);
  ~ScopedBearerResolver();
  ScopedBearerResolver(const ScopedBearerResolver&) = delete;
  ScopedBearerResolver& operator=(const ScopedBearerResolver&) = delete;

 private:
  std::shared_ptr<const nxr_trelk_runtime_api::client::identity::ResolveIdentity> previous_;
};
}  // namespace testing

}  // namespace kiv_api_client::clients::client
