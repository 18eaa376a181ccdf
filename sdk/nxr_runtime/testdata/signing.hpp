#pragma once
// The pieces an NXR4-signed operation is assembled from in the tests: a fixed credentials
// resolver, an endpoint with an optional "authSchemes" entry for "nxr4", a time source that
// moves one second at each reading, and the plugin that registers the scheme.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_runtime/auth.hpp"
#include "nxr_runtime/auth/nxr4.hpp"
#include "nxr_trelk_async/time.hpp"
#include "nxr_trelk_runtime/client/identity/cache.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/endpoint.hpp"
#include "nxr_trelk_runtime_api/client/identity.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/endpoint.hpp"

namespace nxr_runtime::testdata {

using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::IdentityFuture;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_types::Document;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using SystemTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view kAccessKey = "TESTKEYID";
inline constexpr std::string_view kSecret = "made+up/secret+key+of+the+tests";

inline Identity credentials(std::optional<std::string_view> token = std::nullopt,
                            std::string_view access_key = kAccessKey, std::optional<SystemTime> expiry = std::nullopt) {
  return Identity(nxr_credential_types::credentials_impl::Credentials(access_key, kSecret, token, expiry, "test"),
                  expiry);
}

struct FixedIdentity final : nxr_trelk_runtime_api::client::identity::ResolveIdentity {
  explicit FixedIdentity(Identity i) : identity(std::move(i)) {}
  Identity identity;
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("FixedIdentity"); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return std::expected<Identity, ::base::BoxError>(identity);
  }
};

// `url`, with "authSchemes": [entry] when an entry is given.
struct EndpointWith final : nxr_trelk_runtime_api::client::endpoint::ResolveEndpoint {
  std::string url;
  std::optional<Document> entry;
  EndpointWith(std::string u, std::optional<Document> e) : url(std::move(u)), entry(std::move(e)) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("EndpointWith"); }
  nxr_trelk_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(
      const nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams&) const override {
    auto b = nxr_trelk_types::endpoint::Endpoint::builder().url(url);
    if (entry) b.property("authSchemes", Document(Document::Array{*entry}));
    return std::expected<nxr_trelk_types::endpoint::Endpoint, ::base::BoxError>(*b.build());
  }
};

// The "nxr4" entry of an endpoint with the given extra properties.
inline Document nxr4_entry(Document::Object properties = {}) {
  properties.insert_or_assign("name", Document("nxr4"));
  return Document(std::move(properties));
}

// Starts at `start` and moves one second at each reading.
class SteppingTimeSource final : public nxr_trelk_async::time::TimeSource {
 public:
  explicit SteppingTimeSource(SystemTime start) : start_(start) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("SteppingTimeSource"); }
  SystemTime now() const override { return start_ + std::chrono::seconds(readings_->fetch_add(1)); }

 private:
  SystemTime start_;
  std::shared_ptr<std::atomic<int>> readings_ = std::make_shared<std::atomic<int>>(0);
};

// Registers the scheme as the only option, with `identity` as its identity and no cache.
inline void register_nxr4(RuntimeComponentsBuilder& components, Identity identity) {
  using namespace nxr_trelk_runtime_api::client::auth;
  components.set_auth_scheme_option_resolver(StaticAuthSchemeOptionResolver({auth::nxr4::SCHEME_ID()}));
  components.push_auth_scheme(SharedAuthScheme(auth::nxr4::Nxr4AuthScheme()));
  components.set_identity_resolver(auth::nxr4::SCHEME_ID(), FixedIdentity(std::move(identity)));
  components.set_identity_cache(std::optional(nxr_trelk_runtime::client::identity::cache::IdentityCache::no_cache()));
}

// The operation's signing configuration (the generated clients' options) and the client's
// signing name and region, each when given.
inline void store_signing(Layer& layer, std::optional<auth::Nxr4OperationSigningConfig> config,
                          std::optional<std::string> name = "svc", std::optional<std::string> region = "us-east-1") {
  if (config) layer.store_put(std::move(*config));
  if (name) layer.store_put(nxr_types::SigningName(std::move(*name)));
  if (region) layer.store_put(nxr_types::region::SigningRegion(std::move(*region)));
}

}  // namespace nxr_runtime::testdata
