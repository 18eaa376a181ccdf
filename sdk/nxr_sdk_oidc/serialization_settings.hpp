#pragma once
// The request serializers' default headers: the one settings record of the generated clients,
// under this client's name.
//
//   auto settings = HeaderSerializationSettings::from_bag(bag);
//   settings.set_default_header(request, "content-type", "application/json");

#include "nxr_runtime/client_plugins.hpp"

namespace nxr_sdk_oidc::serialization_settings {

using nxr_runtime::client_plugins::HeaderSerializationSettings;

}  // namespace nxr_sdk_oidc::serialization_settings
