#pragma once
// Endpoint: the result of endpoint resolution, a URL with extra headers and typed properties
// (such as "authSchemes").

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace nxr_trelk_types::endpoint {

class EndpointBuilder;

// Building an endpoint without a URL.
class EndpointBuildError {
 public:
  std::string message() const { return "URL was unset"; }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { f.write("EndpointBuildError { message: \"URL was unset\" }"); }
};

class Endpoint {
 public:
  using Headers = std::map<std::string, std::vector<std::string>>;
  using Properties = std::map<std::string, Document>;

  static EndpointBuilder builder();

  const std::string& url() const { return url_; }
  const Headers& headers() const { return headers_; }
  const Properties& properties() const { return properties_; }
  const Document* property(std::string_view key) const;

  bool operator==(const Endpoint&) const = default;
  // Endpoint { url: "https://...", headers: {}, properties: {} }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend class EndpointBuilder;
  std::string url_;
  Headers headers_;
  Properties properties_;
};

class EndpointBuilder {
 public:
  EndpointBuilder& url(std::string url) {
    url_ = std::move(url);
    return *this;
  }
  EndpointBuilder& header(std::string name, std::string value) {
    headers_[std::move(name)].push_back(std::move(value));
    return *this;
  }
  // Replaces an earlier value under the same key.
  EndpointBuilder& property(std::string key, Document value) {
    properties_.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }
  // Refused without a URL.
  std::expected<Endpoint, EndpointBuildError> build();

 private:
  std::string url_;
  Endpoint::Headers headers_;
  Endpoint::Properties properties_;
};
using Builder = EndpointBuilder;

inline EndpointBuilder Endpoint::builder() { return EndpointBuilder(); }

}  // namespace nxr_trelk_types::endpoint

BASE_FMT_DISPLAY(nxr_trelk_types::endpoint::EndpointBuildError);
