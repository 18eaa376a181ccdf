#pragma once
// The bearer-token completion-service client: a shared handle to its Config and client plugins,
// and the fluent starts of its operations.
//
//   auto client = Client::from_conf(config::Builder::from(sdk).endpoint_url(url).build());
//   auto pages = client.list_available_profiles().into_paginator().send();
//   auto sent = co_await client.send_telemetry_event().telemetry_event(event).send();

#include "orvn_sayloom_client/config.hpp"
#include "orvn_sayloom_client/operation/list_available_customizations.hpp"
#include "orvn_sayloom_client/operation/list_available_profiles.hpp"
#include "orvn_sayloom_client/operation/send_telemetry_event.hpp"

namespace orvn_sayloom_client {

class Client : public nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS> {
 public:
  explicit Client(BasicClient base) : BasicClient(std::move(base)) {}
  // Never fails on input: an invalid configuration is a programming error (std::logic_error).
  static Client from_conf(const config::Config& conf) { return Client(BasicClient::from_conf(conf)); }

  operation::list_available_profiles::ListAvailableProfilesFluentBuilder list_available_profiles() const {
    return operation::list_available_profiles::ListAvailableProfilesFluentBuilder(handle());
  }
  operation::list_available_customizations::ListAvailableCustomizationsFluentBuilder list_available_customizations() const {
    return operation::list_available_customizations::ListAvailableCustomizationsFluentBuilder(handle());
  }
  operation::send_telemetry_event::SendTelemetryEventFluentBuilder send_telemetry_event() const {
    return operation::send_telemetry_event::SendTelemetryEventFluentBuilder(handle());
  }
};

}  // namespace orvn_sayloom_client
