#pragma once
// The canonical request of an NXR4 signature: method, canonical URI, canonical query, the
// chosen headers and the payload hash as one fixed text, together with the values the string
// to sign and the signing instructions are made of; the signing scope and the string to sign.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/cow_str.hpp"
#include "base/debug.hpp"
#include "nxr_signer/http_request/error.hpp"
#include "nxr_signer/sign/v4.hpp"

namespace nxr_signer::http_request::sign {
class SignableRequest;
}

namespace nxr_signer::http_request::canonical_request {

using error::CanonicalRequestError;
using nxr_signer::sign::v4::SigningParams;
using SystemTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view HMAC_256 = "NXR4-HMAC-SHA256";

namespace header {
inline constexpr std::string_view X_ORV_CONTENT_SHA_256 = "x-orv-content-sha256";
inline constexpr std::string_view X_ORV_DATE = "x-orv-date";
inline constexpr std::string_view X_ORV_SECURITY_TOKEN = "x-orv-security-token";
inline constexpr std::string_view X_ORV_USER_AGENT = "x-orv-user-agent";
inline constexpr std::string_view X_ORV_CHECKSUM_MODE = "x-orv-checksum-mode";
}  // namespace header

namespace param {
inline constexpr std::string_view X_ORV_ALGORITHM = "X-Orv-Algorithm";
inline constexpr std::string_view X_ORV_CREDENTIAL = "X-Orv-Credential";
inline constexpr std::string_view X_ORV_DATE = "X-Orv-Date";
inline constexpr std::string_view X_ORV_EXPIRES = "X-Orv-Expires";
inline constexpr std::string_view X_ORV_SECURITY_TOKEN = "X-Orv-Security-Token";
inline constexpr std::string_view X_ORV_SIGNED_HEADERS = "X-Orv-SignedHeaders";
inline constexpr std::string_view X_ORV_SIGNATURE = "X-Orv-Signature";
}  // namespace param

// The signed header names, sorted by their bytes, and that list joined by ";".
struct SignedHeaders {
  std::vector<std::string> headers;
  std::string formatted;

  const std::string& to_string() const { return formatted; }
  void fmt_debug(::base::DebugFormatter& f) const { f.write(formatted); }
};

struct HeaderValues {
  std::string content_sha256;
  std::string date_time;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
};

struct QueryParamValues {
  std::string_view algorithm = HMAC_256;
  std::string content_sha256;
  std::string credential;
  std::string date_time;
  std::string expires;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
};

// What the signature is made of: header values or query values.
class SignatureValues {
 public:
  explicit SignatureValues(HeaderValues v) : value_(std::move(v)) {}
  explicit SignatureValues(QueryParamValues v) : value_(std::move(v)) {}

  const SignedHeaders& signed_headers() const;
  std::string_view content_sha256() const;
  const HeaderValues* as_headers() const { return std::get_if<HeaderValues>(&value_); }
  const QueryParamValues* as_query_params() const { return std::get_if<QueryParamValues>(&value_); }

 private:
  std::variant<HeaderValues, QueryParamValues> value_;
};

// The canonical header multimap: lower-case names in the order first added, each with its
// values in the order added.
class CanonicalHeaders {
 public:
  struct Entry {
    std::string name;
    std::vector<std::string> values;
    bool sensitive = false;
  };

  void reserve(std::size_t n) { entries_.reserve(n); }
  const Entry* find(std::string_view name) const;
  // Adds a value after the name's values.
  void append(std::string name, std::string value);
  // Makes `value` the only value of the name.
  void insert(std::string_view name, std::string value, bool sensitive = false);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  Entry* find_mut(std::string_view name);
  std::vector<Entry> entries_;
};

class CanonicalRequest {
 public:
  // The canonical request of `request` under `params`. The result borrows from both.
  static std::expected<CanonicalRequest, CanonicalRequestError> from(const sign::SignableRequest& request,
                                                                      const SigningParams& params);

  std::string_view method() const { return method_; }
  // The canonical URI.
  std::string_view path() const { return path_.view(); }
  // The canonical query string; none when there are no query pairs.
  const std::optional<std::string>& params() const { return params_; }
  const CanonicalHeaders& headers() const { return headers_; }
  const SignatureValues& values() const { return values_; }

  // The text that is hashed: method, URI, query, one line per signed header, an empty line, the
  // signed header list and the payload hash, joined by line feeds.
  std::string to_string() const;
  // The same text with the values of sensitive headers (security tokens, authorization,
  // cookies, any header marked sensitive) replaced by "** REDACTED **", for trace records.
  std::string to_redacted_string() const;

 private:
  CanonicalRequest(std::string_view method, ::base::CowStr path, std::optional<std::string> params,
                   CanonicalHeaders headers, SignatureValues values)
      : method_(method), path_(std::move(path)), params_(std::move(params)), headers_(std::move(headers)),
        values_(std::move(values)) {}
  std::string text(bool redact) const;

  std::string_view method_;
  ::base::CowStr path_;
  std::optional<std::string> params_;
  CanonicalHeaders headers_;
  SignatureValues values_;
};

// The credential scope: DATE/region/service/nxr4_request.
struct SigningScope {
  SystemTime time;
  std::string_view region;
  std::string_view service;

  std::string to_string() const;
};

// NXR4-HMAC-SHA256, the timestamp, the scope and the canonical request's hash, on four lines.
struct StringToSign {
  std::string_view algorithm = HMAC_256;
  SystemTime time;
  SigningScope scope;
  std::string hashed_creq;

  std::string to_string() const;
};

// The four lines of a string to sign joined by line feeds, none at the end.
std::string string_to_sign_text(std::string_view timestamp, std::string_view scope, std::string_view hashed_creq);

}  // namespace nxr_signer::http_request::canonical_request
