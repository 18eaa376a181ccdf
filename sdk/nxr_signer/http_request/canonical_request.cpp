/*
 * Turns a signable request into the fixed text whose hash gets signed, and builds the credential
 * scope and the string to sign around that hash. CanonicalRequest::from works in order:
 * credentials, path, payload hash and timestamp, headers, signed header list, signature values,
 * query. The signature location setting decides whether the date and token join the header
 * multimap or the query pairs. The text is only rendered later, by to_string, from the stored
 * parts. Those parts include views into the request and the params, so both must outlive the
 * result.
 */
#include "nxr_signer/http_request/canonical_request.hpp"

#include <algorithm>

#include "base/form_urlencoded.hpp"
#include "base/percent_encoding.hpp"
#include "base/utf8.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_signer/date_time.hpp"
#include "nxr_signer/http_request/sign.hpp"
#include "nxr_signer/http_request/uri_path_normalization.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_signer::http_request::canonical_request {

using nxr_credential_types::credentials_impl::Credentials;
using settings::PayloadChecksumKind;
using settings::PercentEncodingMode;
using settings::SessionTokenMode;
using settings::SignatureLocation;
using settings::UriPathNormalizationMode;
namespace http = nxr_trelk_runtime_api::http;

namespace {

constexpr std::string_view kRedacted = "** REDACTED **";

// The canonical URI's second encoding: unreserved bytes and "/" stay, everything else (an
// existing "%" included) becomes %XX.
std::string encode_path(std::string_view path) {
  // Hex digits are upper case, so a space already written as "%20" becomes "%2520": the "%" is
  // byte 0x25 and the "2" and "0" are unreserved.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 8);
  // The byte is read as unsigned char so that c >> 4 stays in 0 to 15 for bytes of 0x80 and above;
  // a signed char could give a negative index into kHex.
  for (const unsigned char c : path) {
    if (::base::is_unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Uses the same test as encode_path, so a path that would come out unchanged can stay borrowed.
// The two conditions must be kept alike.
bool path_needs_encoding(std::string_view path) {
  return std::any_of(path.begin(), path.end(),
                     [](unsigned char c) { return !::base::is_unreserved(c) && c != '/'; });
}

// Leading and trailing spaces (U+0020 only) removed, inner runs of spaces made one; untouched
// (no copy) when there are no two adjacent spaces.
std::string trim_spaces(std::string_view value) {
  const auto first = value.find_first_not_of(' ');
  // A value that is empty or holds nothing but spaces ends here as an empty string, which also
  // keeps npos out of the arithmetic below.
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(' ');
  // For "  a   b c " first is 2 and last is 8, so the 7 characters "a   b c" remain and the loop
  // below makes them "a b c".
  value = value.substr(first, last - first + 1);
  if (value.find("  ") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // A space is dropped only when the last character kept was also a space, so the first of each
    // run survives. Tabs are copied like any other character.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// Passes the text through HeaderValue's own check and hands it back as a plain string. A line feed
// is refused here, which matters because the canonical text puts each header on one line.
std::expected<std::string, CanonicalRequestError> checked_value(std::string value) {
  auto checked = http::HeaderValue::from_text(std::move(value));
  if (!checked) return std::unexpected(CanonicalRequestError::invalid_header_value(std::move(checked).error()));
  return std::move(*checked).into_string();
}

// The Host value from the request URI.
std::expected<std::string, CanonicalRequestError> host_from_uri(const http::HttpUri& uri) {
  const auto& authority = uri.authority();
  if (!authority) return std::unexpected(CanonicalRequestError::contract_breach("request uri authority must be set for signing"));
  if (authority->host().empty()) {
    return std::unexpected(CanonicalRequestError::contract_breach("request uri host must be set for signing"));
  }
  const auto port = authority->port();
  const auto& scheme = uri.scheme();
  const bool default_port = port && scheme &&
                            ((*scheme == "http" && *port == 80) || (*scheme == "https" && *port == 443));
  if (default_port) return std::string(authority->host());
  return authority->as_str();
}

// Decides only whether a header is signed; the entry stays in the multimap either way. The name is
// compared whole, in the lower-case form the multimap stores.
bool excluded(std::string_view name, const SigningParams& params, std::string_view token_name) {
  const auto& s = params.settings();
  if (s.excluded_headers &&
      std::find(s.excluded_headers->begin(), s.excluded_headers->end(), name) != s.excluded_headers->end()) {
    return true;
  }
  if (s.session_token_mode == SessionTokenMode::Exclude && name == token_name) return true;
  // Query signing leaves these two headers unsigned, whereas header signing keeps them in the list
  // unless the settings exclude them.
  if (s.signature_location == SignatureLocation::QueryParams &&
      (name == header::X_ORV_USER_AGENT || name == header::X_ORV_CHECKSUM_MODE)) {
    return true;
  }
  return false;
}

// The query pairs decoded as a form body, any bytes that are not UTF-8 made U+FFFD.
std::vector<std::pair<std::string, std::string>> decoded_query(std::optional<std::string_view> query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!query || query->empty()) return pairs;
  pairs = ::base::form_urlencoded::parse(*query);
  // Decoding can yield arbitrary bytes, as "%ff" does. Replacing them here means the later
  // encoding sees valid UTF-8 and writes "%EF%BF%BD" for that byte.
  for (auto& [name, value] : pairs) {
    if (!::base::utf8::is_valid(name)) name = ::base::utf8::lossy(name);
    if (!::base::utf8::is_valid(value)) value = ::base::utf8::lossy(value);
  }
  return pairs;
}

}  // namespace

const SignedHeaders& SignatureValues::signed_headers() const {
  // Both alternatives have a signed_headers member, so one generic lambda serves. The explicit
  // reference return type avoids a copy; the reference lives as long as this object.
  return std::visit([](const auto& v) -> const SignedHeaders& { return v.signed_headers; }, value_);
}

std::string_view SignatureValues::content_sha256() const {
  return std::visit([](const auto& v) -> std::string_view { return v.content_sha256; }, value_);
}

// A linear search by exact name, so callers pass lower case. The pointer is good only until the
// next append or insert, since growing the vector may move the entries.
const CanonicalHeaders::Entry* CanonicalHeaders::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

CanonicalHeaders::Entry* CanonicalHeaders::find_mut(std::string_view name) {
  // Dropping const is allowed because this method runs on a non-const object; the search itself is
  // shared with find.
  return const_cast<Entry*>(static_cast<const CanonicalHeaders&>(*this).find(name));
}

// Keeps one entry per name: "X-Foo: 1" followed by "x-foo: 2" ends as a single x-foo entry with
// the values 1 and 2. New entries start as not sensitive.
void CanonicalHeaders::append(std::string name, std::string value) {
  if (auto* e = find_mut(name)) {
    e->values.push_back(std::move(value));
    return;
  }
  Entry e{std::move(name), {}, false};
  e.values.push_back(std::move(value));
  entries_.push_back(std::move(e));
}

// Replaces both the values and the sensitive flag but keeps the entry's position. A date, token or
// hash header already in the request therefore gives way to the signer's own value instead of
// being joined to it.
void CanonicalHeaders::insert(std::string_view name, std::string value, bool sensitive) {
  if (auto* e = find_mut(name)) {
    e->values.clear();
    e->values.push_back(std::move(value));
    e->sensitive = sensitive;
    return;
  }
  Entry e{std::string(name), {}, sensitive};
  e.values.push_back(std::move(value));
  entries_.push_back(std::move(e));
}

std::expected<CanonicalRequest, CanonicalRequestError> CanonicalRequest::from(const sign::SignableRequest& request,
                                                                              const SigningParams& params) {
  const auto& s = params.settings();

  // 1. Credentials.
  const auto* creds = params.identity().data<Credentials>();
  // The identity may hold another kind of data, such as a bearer token; data then gives null and
  // nothing can be signed.
  if (creds == nullptr) return std::unexpected(CanonicalRequestError::unsupported_identity_type());
  const std::string_view token_name =
      s.session_token_name_override.value_or(header::X_ORV_SECURITY_TOKEN);

  // 2. Canonical URI, from the path as it is on the wire.
  std::string_view wire_path = request.uri().path();
  ::base::CowStr path = wire_path.empty() ? ::base::CowStr::borrowed("/") : ::base::CowStr::borrowed(wire_path);
  if (s.uri_path_normalization_mode == UriPathNormalizationMode::Enabled) {
    // The path is still borrowed at this point, so a result that points into the same characters
    // stays valid after the assignment.
    path = uri_path_normalization::normalize_uri_path(path.view());
  }
  // Runs after normalization so that dot segments are judged on the path as sent: "/a%2F/./b"
  // becomes "/a%2F/b" and then "/a%252F/b". In the other modes the path keeps its single encoding.
  if (s.percent_encoding_mode == PercentEncodingMode::Double && path_needs_encoding(path.view())) {
    path = ::base::CowStr::owned(encode_path(path.view()));
  }

  // 3. Payload hash; 4. timestamp.
  std::string payload_hash = request.body().payload_hash();
  std::string date_time = date_time::format_date_time(params.time());

  // 5. Canonical headers.
  CanonicalHeaders headers;
  // Room for the four headers that may be added below: host, date, session token and payload hash.
  headers.reserve(request.headers().size() + 4);
  for (const auto& [raw_name, raw_value] : request.headers()) {
    auto name = http::headers::header_name(std::string(raw_name));
    if (!name) return std::unexpected(CanonicalRequestError::invalid_header_name(std::move(name).error()));
    // Spaces are trimmed before the check, and append rather than insert keeps repeated headers as
    // several values of one name.
    auto value = checked_value(trim_spaces(raw_value));
    if (!value) return std::unexpected(std::move(value).error());
    headers.append(std::move(*name), std::move(*value));
  }
  // A Host header in the request wins, and the URI's authority is then not consulted at all.
  if (headers.find("host") == nullptr) {
    auto host = host_from_uri(request.uri());
    if (!host) return std::unexpected(std::move(host).error());
    headers.insert("host", std::move(*host));
  }
  const auto session_token = creds->session_token();
  if (s.signature_location == SignatureLocation::Headers) {
    // Copies date_time, which is still needed for the signature values in step 7; the payload hash
    // below is copied for the same reason.
    headers.insert(header::X_ORV_DATE, date_time);
    // The token is stored even in Exclude mode, where excluded() keeps it out of the signed list.
    // The sensitive flag matters when the name is overridden, as redaction could not rely on the
    // name alone.
    if (session_token) {
      auto token = checked_value(std::string(*session_token));
      if (!token) return std::unexpected(std::move(token).error());
      headers.insert(token_name, std::move(*token), true);
    }
    if (s.payload_checksum_kind == PayloadChecksumKind::XOrvSha256) {
      auto hash = checked_value(payload_hash);
      if (!hash) return std::unexpected(std::move(hash).error());
      headers.insert(header::X_ORV_CONTENT_SHA_256, std::move(*hash));
    }
  }

  // 6. Signed headers.
  SignedHeaders signed_headers;
  signed_headers.headers.reserve(headers.entries().size());
  for (const auto& e : headers.entries()) {
    if (!excluded(e.name, params, token_name)) signed_headers.headers.push_back(e.name);
  }
  // Names are unique because the multimap has one entry for each, so sorting yields a list without
  // repeats.
  std::sort(signed_headers.headers.begin(), signed_headers.headers.end());
  for (const auto& name : signed_headers.headers) {
    if (!signed_headers.formatted.empty()) signed_headers.formatted += ';';
    signed_headers.formatted += name;
  }

  // 7. Signature values.
  std::optional<std::string_view> token_value =
      s.session_token_mode == SessionTokenMode::Exclude ? std::nullopt : session_token;
  std::vector<std::pair<std::string, std::string>> query = decoded_query(request.uri().query());
  // SignatureValues has no default constructor, so an optional holds its place until one of the
  // two branches fills it.
  std::optional<SignatureValues> values;
  if (s.signature_location == SignatureLocation::Headers) {
    values.emplace(HeaderValues{std::move(payload_hash), std::move(date_time), token_value, std::move(signed_headers)});
  } else {
    if (!s.expires_in) return std::unexpected(CanonicalRequestError::contract_breach("presigning requires expires_in"));
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*s.expires_in).count();
    QueryParamValues q;
    q.content_sha256 = std::move(payload_hash);
    q.credential = std::string(creds->access_key_id()) + "/" +
                   SigningScope{params.time(), params.region(), params.name()}.to_string();
    q.date_time = std::move(date_time);
    // The cast drops fractions, so 300.9 seconds is written as "300", and a negative duration is
    // written as "0".
    q.expires = std::to_string(secs < 0 ? 0 : secs);
    q.security_token = token_value;
    q.signed_headers = std::move(signed_headers);
    // 8.2. The signature's own parameters join the request's.
    query.emplace_back(param::X_ORV_DATE, q.date_time);
    query.emplace_back(param::X_ORV_EXPIRES, q.expires);
    query.emplace_back(param::X_ORV_ALGORITHM, q.algorithm);
    query.emplace_back(param::X_ORV_CREDENTIAL, q.credential);
    query.emplace_back(param::X_ORV_SIGNED_HEADERS, q.signed_headers.formatted);
    if (q.security_token) {
      query.emplace_back(s.session_token_name_override.value_or(param::X_ORV_SECURITY_TOKEN), *q.security_token);
    }
    values.emplace(std::move(q));
  }

  // 8. Canonical query string.
  std::optional<std::string> canonical_query;
  // Absent rather than empty when there are no pairs; text() writes an empty line for it. With
  // query signing there are always pairs.
  if (!query.empty()) {
    for (auto& [name, value] : query) {
      if (::base::needs_percent_encoding(name)) name = ::base::percent_encode(name);
      if (::base::needs_percent_encoding(value)) value = ::base::percent_encode(value);
    }
    // Sorting follows encoding, so the order is that of the encoded bytes, by name and then by
    // value: "b=2&a=1&a=0" becomes "a=0&a=1&b=2".
    std::sort(query.begin(), query.end());
    std::string joined;
    for (const auto& [name, value] : query) {
      // The "=" is written even for an empty name and value, so joined is never empty after the
      // first pair and no separator is lost.
      if (!joined.empty()) joined += '&';
      joined += name;
      joined += '=';
      joined += value;
    }
    canonical_query = std::move(joined);
  }

  return CanonicalRequest(request.method(), std::move(path), std::move(canonical_query), std::move(headers),
                          std::move(*values));
}

std::string CanonicalRequest::text(bool redact) const {
  std::string out;
  std::size_t size = method_.size() + path_.view().size() + (params_ ? params_->size() : 0) + 80;
  for (const auto& e : headers_.entries()) {
    size += e.name.size() + 2;
    for (const auto& v : e.values) size += v.size() + 1;
  }
  out.reserve(size);
  out += method_;
  out += '\n';
  out += path_.view();
  out += '\n';
  if (params_) out += *params_;
  out += '\n';
  const auto& signed_headers = values_.signed_headers();
  for (const auto& name : signed_headers.headers) {
    // Never null: each signed name was taken from an entry of this same multimap, which does not
    // change after construction.
    const auto* e = headers_.find(name);
    out += name;
    out += ':';
    // One mark stands for all the values of the header, so the redacted text does not show how
    // many there were.
    if (redact && (e->sensitive || http::headers::is_sensitive_name(name))) {
      out += kRedacted;
    } else {
      for (std::size_t i = 0; i < e->values.size(); ++i) {
        if (i != 0) out += ',';
        out += e->values[i];
      }
    }
    out += '\n';
  }
  // The last header line has already ended, so this line feed makes the empty line that separates
  // the headers from the signed list.
  out += '\n';
  out += signed_headers.formatted;
  out += '\n';
  out += values_.content_sha256();
  return out;
}

std::string CanonicalRequest::to_string() const { return text(false); }
std::string CanonicalRequest::to_redacted_string() const { return text(true); }

std::string SigningScope::to_string() const {
  std::string out = date_time::format_date(time);
  // The 15 covers the two slashes and the 13 characters of "/nxr4_request".
  out.reserve(out.size() + region.size() + service.size() + 15);
  out += '/';
  out += region;
  out += '/';
  out += service;
  out += "/nxr4_request";
  return out;
}

std::string StringToSign::to_string() const {
  // The timestamp comes from this object's time and the scope's date from scope.time. They are
  // separate fields, so both must be set to the same moment for the lines to agree.
  return string_to_sign_text(date_time::format_date_time(time), scope.to_string(), hashed_creq);
}

std::string string_to_sign_text(std::string_view timestamp, std::string_view scope, std::string_view hashed_creq) {
  std::string out;
  // The 3 counts the line feeds between the four parts.
  out.reserve(HMAC_256.size() + timestamp.size() + scope.size() + hashed_creq.size() + 3);
  out += HMAC_256;
  out += '\n';
  out += timestamp;
  out += '\n';
  out += scope;
  out += '\n';
  out += hashed_creq;
  return out;
}

}  // namespace nxr_signer::http_request::canonical_request
