#include "kiv_desktop_api/requests/sayloom.hpp"

#include "kiv_api_client/clients/client.hpp"

namespace kiv_desktop_api::requests::sayloom {

base::awaitable<RequestResult> list_customization(::kiv::SayloomListCustomizationRequest) {
  auto making = kiv_api_client::clients::client::Client::new_();
  auto client = co_await std::move(making);
  if (!client) co_return std::unexpected(Error::custom("failed to create client: " + ::base::debug_string(client.error())));
  auto listing = client->list_customizations();
  auto customizations = co_await std::move(listing);
  if (!customizations) {
    co_return std::unexpected(Error::custom("list_customizations failed: " + ::base::debug_string(customizations.error())));
  }
  ::kiv::ServerOriginatedMessage reply;
  auto* response = reply.mutable_sayloom_list_customization_response();
  for (auto& c : *customizations) {
    auto* out = response->add_customizations();
    out->set_qel(std::move(c.qel));
    if (c.name) out->set_name(std::move(*c.name));
    if (c.description) out->set_description(std::move(*c.description));
  }
  co_return reply;
}

}  // namespace kiv_desktop_api::requests::sayloom
