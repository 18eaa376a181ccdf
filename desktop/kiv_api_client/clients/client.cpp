#include "kiv_api_client/clients/client.hpp"

#include <atomic>

#include "base/log.hpp"
#include "kiv_api_client/clients/shared.hpp"
#include "kiv_api_client/interceptor/opt_out.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_nxr_common/app_name.hpp"
#include "kiv_nxr_common/http_client.hpp"
#include "kiv_nxr_common/user_agent_override_interceptor.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/system_info.hpp"
#include "nxr_trelk_runtime_api/client/http.hpp"

namespace kiv_api_client::clients::client {

namespace {

constexpr std::string_view log_target = "kiv_api_client::clients::client";

using nxr_trelk_runtime_api::client::identity::ResolveIdentity;

// The log-in store's bearer identity: the stored, refreshed log-in access token.
std::shared_ptr<const ResolveIdentity> default_bearer_resolver() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& resolver = *new auto(std::make_shared<const kiv_auth::mavrin_id::BearerResolver>());
  return resolver;
}

// The resolver a test put in place, if any.
std::atomic<std::shared_ptr<const ResolveIdentity>>& bearer_resolver_override() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& resolver = *new std::atomic<std::shared_ptr<const ResolveIdentity>>();
  return resolver;
}

std::shared_ptr<const ResolveIdentity> bearer_resolver() {
  if (auto r = bearer_resolver_override().load()) return r;
  return default_bearer_resolver();
}

// The resource name of the stored profile ("api.sayloom.profile"), when it holds one.
std::optional<std::string> stored_profile_qel() {
  auto stored = kiv_settings::state::get_value("api.sayloom.profile");
  if (!stored) {
    KIV_ERROR("Failed to retrieve profile: {}", stored.error().to_string());
    return std::nullopt;
  }
  if (!*stored) return std::nullopt;
  const auto& value = **stored;
  auto qel = value.is_object() ? value.find("qel") : value.end();
  if (!value.is_object() || qel == value.end()) {
    KIV_ERROR("Stored profile does not contain an qel. Instead it was: {}", value.dump());
    return std::nullopt;
  }
  if (!qel->is_string()) {
    KIV_ERROR("Stored qel is not a string. Instead it was: {}", qel->dump());
    return std::nullopt;
  }
  return qel->get<std::string>();
}

// The settings both builders get after the shared configuration, in this order: the HTTP
// client over the shared HTTPS client, the opt-out and user-agent override interceptors.
template <class Builder>
Builder with_application_parts(Builder builder) {
  return std::move(builder)
      .http_client(nxr_trelk_runtime_api::client::http::SharedHttpClient(kiv_nxr_common::http_client::client()))
      .interceptor(interceptor::opt_out::OptOutInterceptor())
      .interceptor(kiv_nxr_common::user_agent_override_interceptor::UserAgentOverrideInterceptor());
}

// Every item of every page of `stream`, converted, in order; the first failed page ends the
// listing with `wrap` of its SDK error.
template <class Out, class Stream, class Page, class SdkError>
base::awaitable<std::expected<std::vector<Out>, error::Error>> collect(Stream stream, const auto& (Page::*items)() const,
                                                                       error::Error (*wrap)(SdkError)) {
  std::vector<Out> out;
  while (true) {
    auto next = stream.next();
    auto page = co_await std::move(next);
    if (!page) co_return out;
    if (!*page) co_return std::unexpected(wrap(std::move(page->error())));
    for (const auto& item : ((**page).*items)()) out.push_back(Out::from(item));
  }
}

base::awaitable<std::expected<std::vector<profile::Profile>, error::Error>> list_profiles_of(orvn_sayloom_client::Client client) {
  using orvn_sayloom_client::operation::list_available_profiles::ListAvailableProfilesOutput;
  return collect<profile::Profile>(client.list_available_profiles().into_paginator().send(),
                                   &ListAvailableProfilesOutput::profiles, &error::Error::list_available_profiles_error);
}

base::awaitable<std::expected<std::vector<customization::Customization>, error::Error>> list_customizations_of(
    orvn_sayloom_client::Client client, std::optional<std::string> profile_qel) {
  using orvn_sayloom_client::operation::list_available_customizations::ListAvailableCustomizationsOutput;
  auto builder = client.list_available_customizations();
  builder.set_profile_qel(std::move(profile_qel));
  return collect<customization::Customization>(std::move(builder).into_paginator().send(),
                                               &ListAvailableCustomizationsOutput::customizations,
                                               &error::Error::list_available_customizations);
}

base::awaitable<std::expected<std::vector<customization::Customization>, error::Error>> list_customizations_of(
    orvn_brenvic_client::Client client) {
  using orvn_brenvic_client::operation::list_customizations::ListCustomizationsOutput;
  return collect<customization::Customization>(client.list_customizations().into_paginator().send(),
                                               &ListCustomizationsOutput::customizations,
                                               &error::Error::list_available_services);
}

base::awaitable<std::expected<void, ::base::BoxError>> send_event_with(orvn_sayloom_client::Client client,
                                                                      std::optional<std::string> profile_qel,
                                                                      orvn_sayloom_client::types::TelemetryEvent event,
                                                                      orvn_sayloom_client::types::UserContext user_context,
                                                                      orvn_sayloom_client::types::OptOutPreference preference) {
  auto sending = client.send_telemetry_event()
                     .telemetry_event(std::move(event))
                     .user_context(std::move(user_context))
                     .opt_out_preference(std::move(preference))
                     .set_profile_qel(std::move(profile_qel))
                     .send();
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(::base::BoxError(std::move(sent.error())));
  co_return std::expected<void, ::base::BoxError>();
}

}  // namespace

base::awaitable<std::expected<Client, error::Error>> Client::new_() {
  const endpoints::Endpoint endpoint = endpoints::Endpoint::load_sayloom();
  if (kiv_util::system_info::in_tarnshell()) {
    auto making = new_brenvic_client(endpoint);
    co_return co_await std::move(making);
  }
  auto making = new_sayloom_client(endpoint);
  co_return co_await std::move(making);
}

base::awaitable<Client> Client::new_sayloom_client(const endpoints::Endpoint& endpoint) {
  return make_sayloom_client(endpoint);
}

base::awaitable<std::expected<Client, error::Error>> Client::new_brenvic_client(const endpoints::Endpoint& endpoint) {
  return make_brenvic_client(endpoint);
}

// The coroutines own their endpoint, so a caller's may go away before they run.
base::awaitable<Client> Client::make_sayloom_client(endpoints::Endpoint endpoint) {
  const std::string url(endpoint.url());
  auto loading = shared::bearer_sdk_config(endpoint);
  const nxr_types::sdk_config::SdkConfig sdk = co_await std::move(loading);
  auto conf = with_application_parts(orvn_sayloom_client::config::Builder::from(sdk))
                  .bearer_token_resolver(nxr_trelk_runtime_api::client::identity::SharedIdentityResolver(bearer_resolver()))
                  .app_name(kiv_nxr_common::app_name())
                  .endpoint_url(url)
                  .build();
  auto generated = orvn_sayloom_client::Client::from_conf(conf);
  co_return Client(inner::Inner(std::move(generated)), stored_profile_qel());
}

base::awaitable<std::expected<Client, error::Error>> Client::make_brenvic_client(endpoints::Endpoint endpoint) {
  const std::string url(endpoint.url());
  auto loading = shared::nxr4_sdk_config(endpoint);
  auto sdk = co_await std::move(loading);
  if (!sdk) co_return std::unexpected(error::Error::credentials(std::move(sdk.error())));
  auto conf = with_application_parts(orvn_brenvic_client::config::Builder::from(*sdk))
                  .app_name(kiv_nxr_common::app_name())
                  .endpoint_url(url)
                  .build();
  auto generated = orvn_brenvic_client::Client::from_conf(conf);
  co_return Client(inner::Inner(std::move(generated)), std::nullopt);
}

base::awaitable<std::expected<void, ::base::BoxError>> Client::send_telemetry_event(
    orvn_sayloom_client::types::TelemetryEvent event, orvn_sayloom_client::types::UserContext user_context,
    orvn_sayloom_client::types::OptOutPreference opt_out_preference) const {
  if (const auto* sayloom = std::get_if<orvn_sayloom_client::Client>(&inner_)) {
    return send_event_with(*sayloom, profile_qel_, std::move(event), std::move(user_context), std::move(opt_out_preference));
  }
  return []() -> base::awaitable<std::expected<void, ::base::BoxError>> {
    co_return std::unexpected(::base::BoxError(error::Error::unsupported_brenvic("send_telemetry_event")));
  }();
}

base::awaitable<std::expected<std::vector<profile::Profile>, error::Error>> Client::list_available_profiles() const {
  if (const auto* sayloom = std::get_if<orvn_sayloom_client::Client>(&inner_)) return list_profiles_of(*sayloom);
  return []() -> base::awaitable<std::expected<std::vector<profile::Profile>, error::Error>> {
    co_return std::unexpected(error::Error::unsupported_brenvic("list_available_profiles"));
  }();
}

base::awaitable<std::expected<std::vector<customization::Customization>, error::Error>> Client::list_customizations() const {
  if (const auto* sayloom = std::get_if<orvn_sayloom_client::Client>(&inner_)) {
    return list_customizations_of(*sayloom, profile_qel_);
  }
  return list_customizations_of(std::get<orvn_brenvic_client::Client>(inner_));
}

void Client::fmt_debug(::base::DebugFormatter& f) const {
  // Sayloom(Client { .. }) / Brenvic(Client { .. })
  struct InnerDebug {
    const inner::Inner& inner;
    void fmt_debug(::base::DebugFormatter& g) const {
      if (const auto* sayloom = std::get_if<orvn_sayloom_client::Client>(&inner)) {
        g.debug_tuple("Sayloom").field(*sayloom).finish();
      } else {
        g.debug_tuple("Brenvic").field(std::get<orvn_brenvic_client::Client>(inner)).finish();
      }
    }
  };
  f.debug_struct("Client").field("inner", InnerDebug{inner_}).field("profile_qel", profile_qel_).finish();
}

namespace testing {

ScopedBearerResolver::ScopedBearerResolver(std::shared_ptr<const ResolveIdentity> resolver)
    : previous_(bearer_resolver_override().exchange(std::move(resolver))) {}

ScopedBearerResolver::~ScopedBearerResolver() { bearer_resolver_override().store(previous_); }

}  // namespace testing

}  // namespace kiv_api_client::clients::client
