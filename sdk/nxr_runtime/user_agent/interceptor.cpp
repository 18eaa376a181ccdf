/*
 * Implements the two hooks that put the user-agent headers on a request, and the errors they
 * report. The first hook leaves a record in the config bag and the second reads it from there, so
 * the first must have run, or a record must already be in the bag, before signing. The second hook
 * renders both texts before it touches the request.
 */
#include "nxr_runtime/user_agent/interceptor.hpp"

#include "nxr_trelk_runtime_api/client/interceptors/context/wrappers.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_runtime::user_agent::interceptor {

namespace interceptors = nxr_trelk_runtime_api::client::interceptors;
using nxr_trelk_runtime_api::http::headers::HeaderValue;

// The text names only the kind of failure; the underlying cause is reached through source().
std::string UserAgentInterceptorError::message() const {
  switch (kind_) {
    case Kind::MissingApiMetadata:
      return "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. "
             "Please file an issue.";
    case Kind::InvalidHeaderValue:
      return "NxrUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.";
    case Kind::InvalidMetadataValue:
      return "NxrUserAgent generated an invalid metadata value. This is a bug. Please file an issue.";
  }
  // Reached only if the kind holds a value outside the enumeration.
  return {};
}

void UserAgentInterceptorError::fmt_debug(::base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::MissingApiMetadata: f.write("MissingApiMetadata"); return;
    // The dereference relies on the factories: the constructor is private, and both kinds that
    // print a source are always created with one.
    case Kind::InvalidHeaderValue: f.debug_tuple("InvalidHeaderValue").field(*source_).finish(); return;
    case Kind::InvalidMetadataValue: f.debug_tuple("InvalidMetadataValue").field(*source_).finish(); return;
  }
}

interceptors::HookResult UserAgentInterceptor::read_after_serialization(
    interceptors::BeforeTransmitInterceptorContextRef,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
    nxr_trelk_types::config_bag::ConfigBag& bag) const {
  // A record already in the bag wins, and then neither ApiMetadata nor the environment is looked
  // at.
  if (bag.load<NxrUserAgent>() != nullptr) return {};
  const auto* api = bag.load<ApiMetadata>();
  if (api == nullptr) return std::unexpected(::base::BoxError(UserAgentInterceptorError::missing_api_metadata()));
  auto ua = NxrUserAgent::new_from_environment(Env::real(), *api);
  if (const auto* app = bag.load<nxr_types::app_name::AppName>()) ua.set_app_name(*app);
  // The record goes into the interceptor state, where the signing hook finds it through the bag.
  bag.interceptor_state().store_put(std::move(ua));
  return {};
}

// Runs before signing so that the headers are already on the request when it is signed.
interceptors::HookResult UserAgentInterceptor::modify_before_signing(
    interceptors::BeforeTransmitInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
    nxr_trelk_types::config_bag::ConfigBag& bag) const {
  const auto* stored = bag.load<NxrUserAgent>();
  if (stored == nullptr) {
    return std::unexpected(::base::BoxError::msg(
        "the user agent record should have been created in read_after_serialization. This is a bug."));
  }
  // A copy: nothing added here reaches the next attempt.
  NxrUserAgent ua = *stored;
  // The three loops fix the order in which metrics are pushed: runtime features, then SDK
  // features, then credential features.
  for (const auto& feature : bag.load<nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature>()) {
    ua.add_business_metric(metrics::from_feature(feature));
  }
  for (const auto& feature : bag.load<nxr_runtime::sdk_feature::NxrSdkFeature>()) {
    ua.add_business_metric(metrics::from_feature(feature));
  }
  for (const auto& feature : bag.load<nxr_credential_types::credential_feature::NxrCredentialFeature>()) {
    ua.add_business_metric(metrics::from_feature(feature));
  }
  if (const auto client = components.http_client()) {
    if (const auto connector = client->connector_metadata()) {
      // A connector named "abc" with version "1.0" gives "http#abc-1.0", which the long value
      // shows as "md/http#abc-1.0"; without a version it is "http#abc".
      std::string text = "http#" + connector->name();
      if (connector->version()) text += "-" + *connector->version();
      // The connector's name and version are free text, so a space or a slash in them fails the
      // token check and ends the hook with an error.
      auto md = AdditionalMetadata::new_(std::move(text));
      if (!md) return std::unexpected(::base::BoxError(UserAgentInterceptorError::invalid_metadata_value(md.error())));
      ua.add_additional_metadata(std::move(*md));
    }
  }

  auto& request = context.request_mut();
  // Both values are converted before either is appended, so a text that is not a valid header
  // value leaves the request's headers unchanged.
  auto short_value = HeaderValue::from_text(ua.ua_header());
  if (!short_value) {
    return std::unexpected(::base::BoxError(UserAgentInterceptorError::invalid_header_value(std::move(short_value).error())));
  }
  auto long_value = HeaderValue::from_text(ua.nxr_ua_header());
  if (!long_value) {
    return std::unexpected(::base::BoxError(UserAgentInterceptorError::invalid_header_value(std::move(long_value).error())));
  }
  // Appending keeps a user-agent value that is already on the request and adds this one after it.
  // If the second append fails, the first header stays in place.
  if (auto r = request.headers_mut().append("user-agent", std::move(*short_value)); !r) {
    return std::unexpected(::base::BoxError(std::move(r).error()));
  }
  if (auto r = request.headers_mut().append("x-orv-user-agent", std::move(*long_value)); !r) {
    return std::unexpected(::base::BoxError(std::move(r).error()));
  }
  return {};
}

}  // namespace nxr_runtime::user_agent::interceptor
