#pragma once
// The signed completion-service client: a shared handle to its Config and client plugins, and
// the fluent start of its list operation.
//
//   auto client = Client::from_conf(config::Builder::from(sdk).endpoint_url(url).build());
//   auto pages = client.list_customizations().into_paginator().send();

#include "orvn_brenvic_client/config.hpp"
#include "orvn_brenvic_client/operation/list_customizations.hpp"

namespace orvn_brenvic_client {

class Client : public nxr_runtime::generated_client::BasicClient<config::SERVICE_TRAITS> {
 public:
  explicit Client(BasicClient base) : BasicClient(std::move(base)) {}
  // Never fails on input: an invalid configuration is a programming error (std::logic_error).
  static Client from_conf(const config::Config& conf) { return Client(BasicClient::from_conf(conf)); }

  operation::list_customizations::ListCustomizationsFluentBuilder list_customizations() const {
    return operation::list_customizations::ListCustomizationsFluentBuilder(handle());
  }
};

}  // namespace orvn_brenvic_client
