/*
 * Extracts an error code and message from a JSON error response. The body's top-level object is
 * scanned once and the wanted strings are copied out, then a code from the headers takes
 * precedence over the one in the body. The body is parsed first, so a malformed one fails the call
 * even if the header holds a code.
 */
#include "nxr_trelk_json/error_metadata.hpp"

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"

namespace nxr_trelk_json::error_metadata {

using deserialize::PeekableTokens;
using deserialize::Token;
using deserialize::TokenResult;

std::expected<ErrorBody, DeserializeError> parse_error_body(std::string_view body) {
  PeekableTokens tokens(deserialize::json_token_iter(body));
  {
    TokenResult first = tokens.next();
    // An empty body, like one that does not start with an object, is no error but gives an empty
    // result.
    if (!first) return ErrorBody{};
    if (!*first) return std::unexpected(first->error());
    if ((*first)->kind() != Token::Kind::StartObject) return ErrorBody{};
  }
  std::optional<std::string> code, type, message;
  for (;;) {
    TokenResult t = tokens.next();
    if (t && !*t) return std::unexpected(t->error());
    if (t && (*t)->kind() == Token::Kind::EndObject) break;
    if (!t || (*t)->kind() != Token::Kind::ObjectKey) {
      return std::unexpected(DeserializeError::custom("expected object key or end object"));
    }
    // Peeking leaves the value in the stream, so skip_value below consumes it whether or not it
    // was wanted.
    const TokenResult& value = tokens.peek();
    if (value && *value && (*value)->kind() == Token::Kind::ValueString) {
      std::string_view key = (*t)->text().as_escaped_str();
      std::optional<std::string>* slot = nullptr;
      if (key == "code") {
        slot = &code;
      } else if (key == "__type") {
        slot = &type;
      } else if (key == "message" || key == "Message" || key == "errorMessage") {
        slot = &message;
      }
      if (slot != nullptr) {
        // A later match overwrites an earlier one, so the last string wins among repeated keys and
        // the message spellings.
        auto text = (*value)->text().to_unescaped();
        if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text).error()));
        *slot = std::string(text->view());
      }
    }
    if (auto skipped = deserialize::token::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped).error());
  }
  if (tokens.next()) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  // "code" beats "__type" whatever their order in the body.
  return ErrorBody{code ? std::move(code) : std::move(type), std::move(message)};
}

std::string_view sanitize_error_code(std::string_view code) {
  // Cutting at the colon first keeps a '#' in the tail from counting: "ns#FooError:x#1" becomes
  // "ns#FooError", then "FooError".
  if (auto colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (auto hash = code.find('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  return code;
}

std::expected<nxr_trelk_types::error::metadata::Builder, DeserializeError> parse_error_metadata(
    std::string_view body, const nxr_trelk_runtime_api::http::Headers& headers) {
  auto parsed = parse_error_body(body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  nxr_trelk_types::error::metadata::Builder builder;
  std::optional<std::string_view> code = headers.get("x-orvn-errortype");
  // `code` may now view into `parsed`, so it is copied into the builder while `parsed` is alive.
  if (!code && parsed->code) code = *parsed->code;
  if (code) builder.code(std::string(sanitize_error_code(*code)));
  if (parsed->message) builder.message(std::move(*parsed->message));
  return builder;
}

}  // namespace nxr_trelk_json::error_metadata
