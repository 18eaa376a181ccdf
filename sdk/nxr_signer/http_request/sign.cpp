/*
 * Computes an NXR4 signature for a request and returns it as headers or query parameters for the
 * caller to add. SignableRequest::new_ parses the URI, then sign builds the canonical request,
 * hashes it into the string to sign, derives a key for the scope and signs with it. The kind of
 * values the canonical request holds, header or query, picks the form of the result. Trace records
 * print the request through wrappers that redact sensitive header values, and body bytes stay
 * hidden unless an environment variable asks for them.
 */
#include "nxr_signer/http_request/sign.hpp"

#include <strings.h>

#include <cstdlib>

#include "base/log.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_signer/date_time.hpp"
#include "nxr_signer/http_request/canonical_request.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_signer::http_request::sign {

namespace {

constexpr std::string_view log_target = "nxr_signer::http_request::sign";

using canonical_request::CanonicalRequest;
using canonical_request::HMAC_256;
using canonical_request::SigningScope;
using error::CanonicalRequestError;
using nxr_credential_types::credentials_impl::Credentials;

// Read from the environment at each call, so a change takes effect at the next print. "TRUE"
// counts as set; "1" and an unset variable do not.
bool log_signable_body() {
  const char* v = std::getenv("LOG_SIGNABLE_BODY");
  return v != nullptr && strcasecmp(v, "true") == 0;
}

// The header pairs of a trace record: sensitive values redacted.
struct RedactedPairs {
  const SignableRequest::HeaderPairs* pairs;
  // Extra header name to redact, for a session token sent under an overridden name; empty adds
  // nothing.
  std::string_view token_name;
  void fmt_debug(::base::DebugFormatter& f) const {
    auto list = f.debug_list();
    for (const auto& [name, value] : *pairs) {
      // strcasecmp needs null-terminated text, which a string_view does not promise, hence the
      // string copies.
      const bool hide = nxr_trelk_runtime_api::http::headers::is_sensitive_name(name) ||
                        (!token_name.empty() && strcasecmp(std::string(name).c_str(), std::string(token_name).c_str()) == 0);
      list.entry(std::pair<std::string_view, std::string_view>(name, hide ? std::string_view("** REDACTED **") : value));
    }
    list.finish();
  }
};

// Lets sign pass the override name into the debug form, which SignableRequest::fmt_debug has no
// argument for.
struct TracedRequest {
  const SignableRequest* request;
  std::string_view token_name;
  void fmt_debug(::base::DebugFormatter& f) const {
    f.debug_struct("SignableRequest")
        .field("method", request->method())
        .field("uri", request->uri())
        .field("headers", RedactedPairs{&request->headers(), token_name})
        .field("body", request->body())
        .finish();
  }
};

}  // namespace

std::string SignableBody::payload_hash() const {
  switch (kind_) {
    // An empty body still gives a real hash, that of zero bytes.
    case Kind::Bytes: return nxr_signer::sign::v4::sha256_hex_string(bytes_);
    case Kind::UnsignedPayload: return "UNSIGNED-PAYLOAD";
    case Kind::Precomputed: return precomputed_;
    case Kind::StreamingUnsignedPayloadTrailer: return "STREAMING-UNSIGNED-PAYLOAD-TRAILER";
  }
  return {};
}

void SignableBody::fmt_debug(::base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Bytes:
      if (log_signable_body()) {
        // Going through unsigned char keeps each byte in 0 to 255, and unsigned prints it as a
        // number: "ab" gives [97, 98].
        f.debug_tuple("Bytes")
            .field(std::vector<unsigned>(reinterpret_cast<const unsigned char*>(bytes_.data()),
                                         reinterpret_cast<const unsigned char*>(bytes_.data()) + bytes_.size()))
            .finish();
      } else {
        const std::string text = "** REDACTED **. To print " + std::to_string(bytes_.size()) +
                                 " bytes of raw data, set environment variable `LOG_SIGNABLE_BODY=true`";
        f.debug_tuple("Bytes").field(::base::DebugRaw{text}).finish();
      }
      return;
    case Kind::UnsignedPayload: f.write("UnsignedPayload"); return;
    case Kind::Precomputed: f.debug_tuple("Precomputed").field(precomputed_).finish(); return;
    case Kind::StreamingUnsignedPayloadTrailer: f.write("StreamingUnsignedPayloadTrailer"); return;
  }
}

std::expected<SignableRequest, SigningError> SignableRequest::new_(std::string_view method, std::string_view uri,
                                                                   HeaderPairs headers, SignableBody body) {
  auto parsed = HttpUri::parse(uri);
  if (!parsed) return std::unexpected(SigningError(CanonicalRequestError::invalid_uri(std::move(parsed).error())));
  return SignableRequest(std::string(method), std::move(*parsed), std::move(headers), std::move(body));
}

void SignableRequest::fmt_debug(::base::DebugFormatter& f) const { TracedRequest{this, {}}.fmt_debug(f); }

std::expected<SigningOutput, SigningError> sign(SignableRequest request, const SigningParams& params) {
  const auto& s = params.settings();
  // Traced before the identity check, so a request refused for its identity is still recorded.
  KIV_TRACE({{"request", ::base::dbg(TracedRequest{&request, s.session_token_name_override.value_or("")})},
             {"params", ::base::dbg(params)}},
            "signing request");

  // Null when the identity holds some other type, such as a bearer token.
  const auto* creds = params.identity().data<Credentials>();
  if (creds == nullptr) return std::unexpected(SigningError::unsupported_identity_type());

  auto creq = CanonicalRequest::from(request, params);
  if (!creq) return std::unexpected(SigningError(std::move(creq).error()));
  const std::string creq_text = creq->to_string();

  // The timestamp and the scope once, for the string to sign, the key and the instructions.
  const auto& values = creq->values();
  // A view into creq, which therefore has to live until the string to sign is built. When the
  // header form is absent, the values are taken to be the query form.
  const std::string_view timestamp =
      values.as_headers() ? std::string_view(values.as_headers()->date_time) : values.as_query_params()->date_time;
  const std::string scope_text = SigningScope{params.time(), params.region(), params.name()}.to_string();
  const std::string string_to_sign = canonical_request::string_to_sign_text(
      timestamp, scope_text, nxr_signer::sign::v4::sha256_hex_string(creq_text));

  // The key date is cut from the scope so that both name the same day:
  // "20150830/us-east-1/svc/nxr4_request" gives "20150830".
  const auto key = nxr_signer::sign::v4::generate_signing_key_for_date(
      creds->secret_access_key(), std::string_view(scope_text).substr(0, scope_text.find('/')), params.region(),
      params.name());
  std::string signature = nxr_signer::sign::v4::calculate_signature(key, string_to_sign);

  // The canonical request holds header values in the clear, so its redacted form is logged; the
  // string to sign holds only its hash.
  KIV_TRACE({{"canonical_request", creq->to_redacted_string()}, {"string_to_sign", string_to_sign}},
            "calculated signing parameters");

  std::vector<InstructionHeader> headers;
  std::vector<InstructionParam> query;
  if (const auto* h = values.as_headers()) {
    // At most four: date, authorization, checksum and token.
    headers.reserve(4);
    headers.push_back({canonical_request::header::X_ORV_DATE, h->date_time, false});
    std::string authorization;
    // The 64 covers the fixed text between the parts, 41 characters, so the appends below need no
    // reallocation.
    authorization.reserve(HMAC_256.size() + 64 + creds->access_key_id().size() + scope_text.size() +
                          h->signed_headers.formatted.size() + signature.size());
    authorization += HMAC_256;
    authorization += " Credential=";
    authorization += creds->access_key_id();
    authorization += '/';
    authorization += scope_text;
    authorization += ", SignedHeaders=";
    authorization += h->signed_headers.formatted;
    authorization += ", Signature=";
    authorization += signature;
    headers.push_back({"authorization", std::move(authorization), false});
    if (s.payload_checksum_kind == settings::PayloadChecksumKind::XOrvSha256) {
      headers.push_back({canonical_request::header::X_ORV_CONTENT_SHA_256, h->content_sha256, false});
    }
    // session_token_mode is not looked at here: with Exclude the token is still sent, and is only
    // missing from the signed headers.
    if (const auto token = creds->session_token()) {
      headers.push_back({s.session_token_name_override.value_or(canonical_request::header::X_ORV_SECURITY_TOKEN),
                         std::string(*token), true});
    }
  } else {
    const auto* q = values.as_query_params();
    // Six fixed parameters and an optional token.
    query.reserve(7);
    query.push_back({canonical_request::param::X_ORV_ALGORITHM, std::string(q->algorithm)});
    query.push_back({canonical_request::param::X_ORV_CREDENTIAL, q->credential});
    query.push_back({canonical_request::param::X_ORV_DATE, q->date_time});
    query.push_back({canonical_request::param::X_ORV_EXPIRES, q->expires});
    query.push_back({canonical_request::param::X_ORV_SIGNED_HEADERS, q->signed_headers.formatted});
    // Copied, not moved, because the output below returns the signature as well.
    query.push_back({canonical_request::param::X_ORV_SIGNATURE, signature});
    if (const auto token = creds->session_token()) {
      query.push_back({s.session_token_name_override.value_or(canonical_request::param::X_ORV_SECURITY_TOKEN),
                       std::string(*token)});
    }
  }
  return SigningOutput(SigningInstructions(std::move(headers), std::move(query)), std::move(signature));
}

}  // namespace nxr_signer::http_request::sign
