#pragma once
// The two user-agent values of every request: the short "user-agent" value and the long,
// structured "x-orv-user-agent" value, made from one `NxrUserAgent` record.
//
//   auto ua = NxrUserAgent::new_from_environment(Env::real(), ApiMetadata("sayloom", "0.1.10231"));
//   ua.add_business_metric(metrics::BusinessMetric::Paginator);
//   ua.nxr_ua_header();   // "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloom/0.1.10231 os/linux lang/cpp/gcc-12.2.0 m/C"
//   ua.ua_header();       // "nxr-sdk-cpp/1.3.9 os/linux lang/cpp/gcc-12.2.0"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "nxr_runtime/user_agent/metrics.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_types/app_name.hpp"
#include "nxr_types/os_shim_internal.hpp"

namespace nxr_runtime::user_agent {

using nxr_types::os_shim_internal::Env;

// A metadata text that is not a user-agent token.
struct InvalidMetadataValue {
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(::base::DebugFormatter& f) const { f.write("InvalidMetadataValue"); }
};

// `value` unchanged when every character is an ASCII letter or digit or one of
// ! # $ % & ' * + - . ^ _ ` | ~ (the empty text passes).
std::expected<std::string, InvalidMetadataValue> validate_metadata(std::string value);

// "md/<value>".
class AdditionalMetadata {
 public:
  static std::expected<AdditionalMetadata, InvalidMetadataValue> new_(std::string value);
  const std::string& value() const { return value_; }
  std::string to_string() const { return "md/" + value_; }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("AdditionalMetadata").field(value_).finish(); }

 private:
  explicit AdditionalMetadata(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// The service id and version of a client, "api/<service_id>/<version>". A bag item.
struct ApiMetadata {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<ApiMetadata>;
  std::string service_id;
  std::string version;
  ApiMetadata(std::string id, std::string v) : service_id(std::move(id)), version(std::move(v)) {}
  std::string to_string() const { return "api/" + service_id + "/" + version; }
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("ApiMetadata").field("service_id", service_id).field("version", version).finish();
  }
};

struct SdkMetadata {
  std::string name;
  std::string version;
};
struct UaMetadata {
  std::string version;
};
struct OsMetadata {
  std::string os_family;
  std::optional<std::string> version;
};
struct LanguageMetadata {
  std::string lang;
  std::string version;
  std::vector<AdditionalMetadata> extras;
};
struct ExecEnvMetadata {
  std::string name;
};
struct FrameworkMetadata {
  std::string name;
  std::optional<std::string> version;
  std::vector<AdditionalMetadata> additional;
};

// The record both values are made from. A bag item (the per-call record of the interceptor).
class NxrUserAgent {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<NxrUserAgent>;

  // The fixed values of this build, `api_metadata`, and the exec env from "NXR_EXECUTION_ENV"
  // (an empty value included) read through `env`.
  static NxrUserAgent new_from_environment(const Env& env, ApiMetadata api_metadata);

  // The "x-orv-user-agent" value.
  std::string nxr_ua_header() const;
  // The "user-agent" value: sdk, os and language pieces.
  std::string ua_header() const;

  void add_additional_metadata(AdditionalMetadata metadata) { additional_metadata_.push_back(std::move(metadata)); }
  void add_business_metric(metrics::BusinessMetric metric) { business_metrics_.push(metric); }
  void add_framework_metadata(FrameworkMetadata metadata) { framework_metadata_.push_back(std::move(metadata)); }
  void set_app_name(std::optional<nxr_types::app_name::AppName> app_name) { app_name_ = std::move(app_name); }

  const ApiMetadata& api_metadata() const { return api_metadata_; }
  const metrics::BusinessMetrics& business_metrics() const { return business_metrics_; }
  const std::optional<ExecEnvMetadata>& exec_env_metadata() const { return exec_env_metadata_; }
  const std::optional<nxr_types::app_name::AppName>& app_name() const { return app_name_; }

  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  explicit NxrUserAgent(ApiMetadata api) : api_metadata_(std::move(api)) {}

  SdkMetadata sdk_metadata_;
  UaMetadata ua_metadata_;
  ApiMetadata api_metadata_;
  OsMetadata os_metadata_;
  LanguageMetadata language_metadata_;
  std::optional<ExecEnvMetadata> exec_env_metadata_;
  metrics::BusinessMetrics business_metrics_;
  std::vector<FrameworkMetadata> framework_metadata_;
  std::optional<nxr_types::app_name::AppName> app_name_;
  std::vector<AdditionalMetadata> additional_metadata_;
};

}  // namespace nxr_runtime::user_agent
