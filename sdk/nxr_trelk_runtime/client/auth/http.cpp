/*
 * Turns a Token identity into the request's authorization header. All checks on the token come
 * before the header map is touched, so a refused token leaves the existing headers in place. The
 * error texts are fixed and do not contain the token.
 */
#include "nxr_trelk_runtime/client/auth/http.hpp"

#include <string>

#include "base/utf8.hpp"

#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_trelk_runtime::client::auth::http {

using nxr_trelk_runtime_api::http::headers::HeaderValue;

std::expected<void, ::base::BoxError> BearerAuthSigner::sign_http_request(nxr_trelk_runtime_api::http::Request& request,
                                                                          const Identity& identity,
                                                                          AuthSchemeEndpointConfig,
                                                                          const RuntimeComponents&,
                                                                          const ConfigBag&) const {
  // The lookup gives null when the identity holds data of another type.
  const auto* token = identity.data<nxr_trelk_runtime_api::client::identity::http::Token>();
  if (token == nullptr) return std::unexpected(::base::BoxError::msg("HTTP bearer auth requires a `Token` identity"));
  auto unusable = [] {
    return std::unexpected(::base::BoxError::msg("Bearer token contains characters that can't be included in a HTTP header"));
  };
  // The bytes are read as unsigned. Where plain char is signed, 0xC3 would be negative, fall below
  // 0x20 and be refused as a control character.
  for (unsigned char c : token->token()) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return unusable();
  }
  // Header values here are text: bytes from 0x80 pass when they form UTF-8. The header's own
  // error would quote the value, so the token is refused with the text above instead.
  if (!::base::utf8::is_valid(token->token())) return unusable();
  std::string text = "Bearer ";
  text += token->token();
  auto value = HeaderValue::from_text(std::move(text));
  if (!value) return unusable();
  // Set before the value moves into the request, so debug output of the request does not show the
  // token.
  value->set_sensitive(true);
  // Replaces an authorization header that is already present, so the request carries a single one.
  auto inserted = request.headers_mut().insert("authorization", std::move(*value));
  if (!inserted) return std::unexpected(::base::BoxError(std::move(inserted).error()));
  return {};
}

}  // namespace nxr_trelk_runtime::client::auth::http
