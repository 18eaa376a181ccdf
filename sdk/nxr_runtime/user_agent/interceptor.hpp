#pragma once
// Writes the two user-agent headers on every attempt: the per-call record is made once after
// serialization; before each signing a copy of it gains the call's business metrics and the
// connector's metadata, and both values are appended to the request.

#include <optional>
#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"

namespace nxr_runtime::user_agent::interceptor {

class UserAgentInterceptorError {
 public:
  enum class Kind { MissingApiMetadata, InvalidHeaderValue, InvalidMetadataValue };

  static UserAgentInterceptorError missing_api_metadata() { return UserAgentInterceptorError(Kind::MissingApiMetadata, std::nullopt); }
  static UserAgentInterceptorError invalid_header_value(::base::BoxError source) {
    return UserAgentInterceptorError(Kind::InvalidHeaderValue, std::move(source));
  }
  static UserAgentInterceptorError invalid_metadata_value(InvalidMetadataValue source) {
    return UserAgentInterceptorError(Kind::InvalidMetadataValue, ::base::BoxError(source));
  }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  const ::base::DynError* source() const { return source_ ? source_->get() : nullptr; }
  // MissingApiMetadata / InvalidHeaderValue(..) / InvalidMetadataValue(InvalidMetadataValue)
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  UserAgentInterceptorError(Kind kind, std::optional<::base::BoxError> source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::optional<::base::BoxError> source_;
};

class UserAgentInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("UserAgentInterceptor"); }
  std::string_view name() const override { return "UserAgentInterceptor"; }

  // Stores the record in the per-call layer unless one is there: the real environment, the
  // client's ApiMetadata (MissingApiMetadata without one) and its AppName.
  nxr_trelk_runtime_api::client::interceptors::HookResult read_after_serialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;
  // Appends "user-agent" and "x-orv-user-agent" made from a copy of the record with the bag's
  // features (newest first, runtime then SDK then credential features) and the connector's
  // "http#name-version".
  nxr_trelk_runtime_api::client::interceptors::HookResult modify_before_signing(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextMut context,
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents& components,
      nxr_trelk_types::config_bag::ConfigBag& bag) const override;
};

}  // namespace nxr_runtime::user_agent::interceptor
