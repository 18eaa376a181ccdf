#pragma once
// The HTTP client interface of a call (a factory of connectors by their settings) and the
// connector interface that sends one request.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "base/error.hpp"
#include "base/maybe_ready.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::http {
class Request;
class Response;
}  // namespace nxr_trelk_runtime_api::http
namespace nxr_trelk_runtime_api::client::runtime_components {
class RuntimeComponents;
class RuntimeComponentsBuilder;
}  // namespace nxr_trelk_runtime_api::client::runtime_components

namespace nxr_trelk_runtime_api::client::http {

using nxr_trelk_types::config_bag::ConfigBag;
using result::ConnectorError;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;

// The response of one connector call, or its failure.
using HttpConnectorFuture = ::base::MaybeReady<std::expected<nxr_trelk_runtime_api::http::Response, ConnectorError>>;

class HttpConnector {
 public:
  virtual ~HttpConnector() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request request) const = 0;
};

class SharedHttpConnector : public shared::SharedHandle<HttpConnector> {
 public:
  using SharedHandle::SharedHandle;

  HttpConnectorFuture call(nxr_trelk_runtime_api::http::Request request) const;
};

// The timeouts of one attempt's connector.
class HttpConnectorSettings {
 public:
  class Builder;
  static Builder builder();

  const std::optional<std::chrono::nanoseconds>& connect_timeout() const { return connect_timeout_; }
  const std::optional<std::chrono::nanoseconds>& read_timeout() const { return read_timeout_; }
  bool operator==(const HttpConnectorSettings&) const = default;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("HttpConnectorSettings")
        .field("connect_timeout", connect_timeout_)
        .field("read_timeout", read_timeout_)
        .finish();
  }

 private:
  std::optional<std::chrono::nanoseconds> connect_timeout_;
  std::optional<std::chrono::nanoseconds> read_timeout_;
};

class HttpConnectorSettings::Builder {
 public:
  Builder connect_timeout(std::chrono::nanoseconds d) && {
    settings_.connect_timeout_ = d;
    return std::move(*this);
  }
  void set_connect_timeout(std::optional<std::chrono::nanoseconds> d) { settings_.connect_timeout_ = d; }
  Builder read_timeout(std::chrono::nanoseconds d) && {
    settings_.read_timeout_ = d;
    return std::move(*this);
  }
  void set_read_timeout(std::optional<std::chrono::nanoseconds> d) { settings_.read_timeout_ = d; }
  HttpConnectorSettings build() && { return settings_; }

 private:
  HttpConnectorSettings settings_;
};

inline HttpConnectorSettings::Builder HttpConnectorSettings::builder() { return Builder(); }

// What a connector tells of itself: a name and an optional version.
class ConnectorMetadata {
 public:
  ConnectorMetadata(std::string name, std::optional<std::string> version)
      : name_(std::move(name)), version_(std::move(version)) {}
  const std::string& name() const { return name_; }
  const std::optional<std::string>& version() const { return version_; }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ConnectorMetadata").field("name", name_).field("version", version_).finish();
  }

 private:
  std::string name_;
  std::optional<std::string> version_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                             const RuntimeComponents& components) const = 0;
  virtual std::expected<void, ::base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                            const ConfigBag&) const {
    return {};
  }
  virtual std::expected<void, ::base::BoxError> validate_final_config(const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
  virtual std::optional<ConnectorMetadata> connector_metadata() const { return std::nullopt; }
};

class SharedHttpClient : public shared::SharedHandle<HttpClient> {
 public:
  using SharedHandle::SharedHandle;

  SharedHttpConnector http_connector(const HttpConnectorSettings& settings, const RuntimeComponents& components) const {
    return inner_->http_connector(settings, components);
  }
  std::expected<void, ::base::BoxError> validate_base_client_config(const RuntimeComponentsBuilder& b,
                                                                    const ConfigBag& bag) const {
    return inner_->validate_base_client_config(b, bag);
  }
  std::expected<void, ::base::BoxError> validate_final_config(const RuntimeComponents& c, const ConfigBag& bag) const {
    return inner_->validate_final_config(c, bag);
  }
  std::optional<ConnectorMetadata> connector_metadata() const { return inner_->connector_metadata(); }
};

}  // namespace nxr_trelk_runtime_api::client::http
