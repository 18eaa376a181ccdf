#pragma once
// Signing a request: the request as the signer sees it, the description of its body, and
// `sign`, which gives the headers or query parameters that carry the signature. The request
// itself is never changed here.
//
//   auto request = SignableRequest::new_("POST", "https://svc.example/", headers, SignableBody::bytes(body));
//   auto params = SigningParams::builder().identity(identity).region("us-east-1").name("svc")
//                     .time(now).settings(SigningSettings{}).build();
//   auto out = sign::sign(std::move(*request), *params);
//   for (const auto& h : out->output().headers()) ...

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "nxr_signer/http_request/error.hpp"
#include "nxr_signer/sign/v4.hpp"
#include "nxr_trelk_runtime_api/http/http_uri.hpp"

namespace nxr_signer::http_request::sign {

using error::SigningError;
using nxr_signer::sign::v4::SigningParams;
using nxr_trelk_runtime_api::http::HttpUri;

// The body as the signer sees it, and the payload hash it gives.
class SignableBody {
 public:
  enum class Kind { Bytes, UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer };

  // The body bytes (borrowed): hashed with SHA-256.
  static SignableBody bytes(std::string_view body) { return SignableBody(Kind::Bytes, body, {}); }
  // "UNSIGNED-PAYLOAD".
  static SignableBody unsigned_payload() { return SignableBody(Kind::UnsignedPayload, {}, {}); }
  // A payload hash given by the caller, used unchanged.
  static SignableBody precomputed(std::string hash) { return SignableBody(Kind::Precomputed, {}, std::move(hash)); }
  // "STREAMING-UNSIGNED-PAYLOAD-TRAILER".
  static SignableBody streaming_unsigned_payload_trailer() {
    return SignableBody(Kind::StreamingUnsignedPayloadTrailer, {}, {});
  }

  Kind kind() const { return kind_; }
  std::string_view body_bytes() const { return bytes_; }
  const std::string& precomputed_hash() const { return precomputed_; }
  // The payload hash of the canonical request.
  std::string payload_hash() const;

  // Bytes(** REDACTED **. To print 5 bytes of raw data, set environment variable
  // `LOG_SIGNABLE_BODY=true`); the bytes themselves only when LOG_SIGNABLE_BODY is "true" in any
  // letter case. UnsignedPayload / Precomputed("hash") / StreamingUnsignedPayloadTrailer.
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  SignableBody(Kind kind, std::string_view bytes, std::string precomputed)
      : kind_(kind), bytes_(bytes), precomputed_(std::move(precomputed)) {}
  Kind kind_;
  std::string_view bytes_;
  std::string precomputed_;
};

// The request as the signer sees it: method, parsed URI, header pairs in request order
// (repeated names kept) and body.
class SignableRequest {
 public:
  using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

  // Parses `uri`; a text that is not a URI fails with FailedToCreateCanonicalRequest whose
  // source is an InvalidUri canonical-request error.
  static std::expected<SignableRequest, SigningError> new_(std::string_view method, std::string_view uri,
                                                           HeaderPairs headers, SignableBody body);

  std::string_view method() const { return method_; }
  const HttpUri& uri() const { return uri_; }
  const HeaderPairs& headers() const { return headers_; }
  const SignableBody& body() const { return body_; }

  // SignableRequest { method: "POST", uri: "https://h/", headers: [("a", "1")], body: .. };
  // the values of sensitive headers (authorization, cookies, security tokens) read
  // "** REDACTED **".
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  SignableRequest(std::string method, HttpUri uri, HeaderPairs headers, SignableBody body)
      : method_(std::move(method)), uri_(std::move(uri)), headers_(std::move(headers)), body_(std::move(body)) {}
  std::string method_;
  HttpUri uri_;
  HeaderPairs headers_;
  SignableBody body_;
};

// One header the caller must set, replacing earlier values of its name.
struct InstructionHeader {
  std::string_view name;  // static text
  std::string value;
  bool sensitive = false;
};

// One query parameter the caller must append; the value is not yet encoded.
struct InstructionParam {
  std::string_view name;  // static text
  std::string value;
};

// What the caller must add to the request: headers or query parameters, never both.
class SigningInstructions {
 public:
  SigningInstructions(std::vector<InstructionHeader> headers, std::vector<InstructionParam> params)
      : headers_(std::move(headers)), params_(std::move(params)) {}
  const std::vector<InstructionHeader>& headers() const { return headers_; }
  const std::vector<InstructionParam>& params() const { return params_; }
  std::pair<std::vector<InstructionHeader>, std::vector<InstructionParam>> into_parts() && {
    return {std::move(headers_), std::move(params_)};
  }

 private:
  std::vector<InstructionHeader> headers_;
  std::vector<InstructionParam> params_;
};

// The instructions and the signature they carry.
class SigningOutput {
 public:
  SigningOutput(SigningInstructions output, std::string signature)
      : output_(std::move(output)), signature_(std::move(signature)) {}
  const SigningInstructions& output() const { return output_; }
  const std::string& signature() const { return signature_; }
  std::pair<SigningInstructions, std::string> into_parts() && { return {std::move(output_), std::move(signature_)}; }

 private:
  SigningInstructions output_;
  std::string signature_;
};

// Signs `request` under `params`: the identity must hold Credentials (else
// UnsupportedIdentityType); a canonical-request failure is FailedToCreateCanonicalRequest.
std::expected<SigningOutput, SigningError> sign(SignableRequest request, const SigningParams& params);

}  // namespace nxr_signer::http_request::sign
