/*
 * Signs one HTTP request in place. It gathers credentials, name, region and options from the
 * identity, the endpoint, the configuration bag and the operation's stored configuration, turns
 * them into signing parameters, signs a snapshot of the request and hands the resulting
 * instructions to apply_signing_instructions. The request is only read until that last call, so
 * earlier failures leave it as it came.
 */
#include "nxr_runtime/auth/nxr4.hpp"

#include "base/log.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_signer/sign/v4.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_runtime::auth::nxr4 {

namespace {

constexpr std::string_view log_target = "nxr_runtime::auth::nxr4";

using nxr_credential_types::credentials_impl::Credentials;
using nxr_signer::http_request::sign::SignableRequest;

}  // namespace

std::expected<void, ::base::BoxError> Nxr4Signer::sign_http_request(nxr_trelk_runtime_api::http::Request& request,
                                                                    const Identity& identity,
                                                                    AuthSchemeEndpointConfig endpoint_config,
                                                                    const RuntimeComponents& components,
                                                                    const ConfigBag& bag) const {
  // 1. Identity.
  const auto* creds = identity.data<Credentials>();
  if (creds == nullptr) return std::unexpected(::base::BoxError(Nxr4SigningError::wrong_identity_type(identity)));

  // 2. The operation's configuration, with the endpoint's overrides (name, region, options).
  const auto* stored = bag.load<Nxr4OperationSigningConfig>();
  if (stored == nullptr) return std::unexpected(::base::BoxError(Nxr4SigningError::missing_operation_signing_config()));
  auto name = extract_endpoint_auth_scheme_signing_name(endpoint_config);
  if (!name) return std::unexpected(::base::BoxError(std::move(name).error()));
  // The bag is asked only when the endpoint gave nothing; a wrong type in the endpoint has already
  // returned above and does not fall back.
  if (!*name) {
    if (const auto* from_bag = bag.load<SigningName>()) *name = *from_bag;
  }
  auto region = extract_endpoint_auth_scheme_signing_region(endpoint_config);
  if (!region) return std::unexpected(::base::BoxError(std::move(region).error()));
  if (!*region) {
    if (const auto* from_bag = bag.load<SigningRegion>()) *region = *from_bag;
  }
  auto options = extract_endpoint_auth_scheme_signing_options(endpoint_config, stored->signing_options);
  if (!options) return std::unexpected(::base::BoxError(std::move(options).error()));
  // The endpoint's (else the bag's) name and region win over the operation's own.
  const std::optional<SigningName> signing_name = *name ? *name : stored->name;
  // With no endpoint region, A in the bag and B in the operation, the result is A; B is used only
  // if both others are absent.
  const std::optional<SigningRegion> signing_region = *region ? *region : stored->region;
  // Refers into either options or stored without a copy, so neither may be moved from while it is
  // in use.
  const SigningOptions& signing_options = *options ? **options : stored->signing_options;

  // 3. Time.
  const auto time_source = components.time_source();
  // Read once, so the expiry check and the signature use the same instant.
  const auto now = time_source ? time_source->now() : std::chrono::system_clock::now();

  // 4. Settings; 5. parameters.
  Nxr4OperationSigningConfig effective;
  // auth::settings reads only the options, so name and region are left unset here and go to the
  // builder directly.
  effective.signing_options = signing_options;
  SigningSettings settings = auth::settings(effective);
  // Needs both a lifetime and a credential expiry. With expires_in 900 s and credentials ending in
  // 600 s it warns, and signing still goes on; equal times do not warn. It runs before settings is
  // moved into the builder.
  if (settings.expires_in && creds->expiry() &&
      *creds->expiry() < now + std::chrono::duration_cast<std::chrono::system_clock::duration>(*settings.expires_in)) {
    KIV_WARN(
        "Presigned request will expire before the given `expires_in` duration because the credentials used to sign "
        "it will expire first.");
  }
  // Checked after all fallbacks; with both missing, the region is the one reported.
  if (!signing_region) return std::unexpected(::base::BoxError(Nxr4SigningError::missing_signing_region()));
  if (!signing_name) return std::unexpected(::base::BoxError(Nxr4SigningError::missing_signing_name()));
  auto params = nxr_signer::sign::v4::SigningParams::builder()
                    .identity(identity)
                    .region(signing_region->as_str())
                    .name(signing_name->as_str())
                    .time(now)
                    .settings(std::move(settings))
                    .build();
  if (!params) return std::unexpected(::base::BoxError(std::move(params).error()));

  // 6. The body to sign: the override, the bytes held in memory, or none for a stream.
  SignableBody body = SignableBody::unsigned_payload();
  // An override wins even over a body held in memory. It is copied, so the stored configuration
  // keeps it for later requests.
  if (signing_options.payload_override) {
    body = *signing_options.payload_override;
  } else if (const auto bytes = request.body().bytes()) {
    body = SignableBody::bytes(*bytes);
  }

  // 7. The request as the signer sees it; 8. signing.
  SignableRequest::HeaderPairs pairs;
  pairs.reserve(request.headers().len());
  // The signer gets the headers present at this point, so a header added to the request later is
  // not covered by the signature.
  for (const auto [header_name, header_value] : request.headers()) pairs.emplace_back(header_name, header_value);
  auto signable = SignableRequest::new_(request.method().as_str(), request.uri().as_string(), std::move(pairs),
                                        std::move(body));
  if (!signable) return std::unexpected(::base::BoxError(std::move(signable).error()));
  auto signed_output = nxr_signer::http_request::sign::sign(std::move(*signable), *params);
  if (!signed_output) return std::unexpected(::base::BoxError(std::move(signed_output).error()));

  // 9. The instructions, in place.
  auto [instructions, signature] = std::move(*signed_output).into_parts();
  (void)signature;
  return apply_signing_instructions(std::move(instructions), request);
}

}  // namespace nxr_runtime::auth::nxr4
