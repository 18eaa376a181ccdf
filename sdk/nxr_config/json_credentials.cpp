#include "nxr_config/json_credentials.hpp"

#include "base/ascii.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_config::json_credentials {

using nxr_trelk_json::deserialize::DeserializeError;
using nxr_trelk_json::deserialize::PeekableTokens;
using nxr_trelk_json::deserialize::TokenResult;

std::string InvalidJsonCredentials::message() const {
  switch (kind_) {
    case Kind::JsonError:
      return "invalid JSON in response: " + (*cause_)->message();
    case Kind::MissingField:
      return "Expected field `" + std::string(field_) + "` in response but it was missing";
    case Kind::InvalidField:
      return "Invalid field in response: `" + std::string(field_) + "`. " + (*cause_)->message();
    case Kind::Other:
      break;
  }
  return other_;
}

void InvalidJsonCredentials::fmt_debug(base::DebugFormatter& f) const {
  struct Cause {
    const base::DynError* e;
    void fmt_debug(base::DebugFormatter& f) const { e->fmt_debug(f); }
  };
  switch (kind_) {
    case Kind::JsonError:
      f.debug_tuple("JsonError").field(Cause{cause_->get()}).finish();
      return;
    case Kind::MissingField:
      f.debug_tuple("MissingField").field(field_).finish();
      return;
    case Kind::InvalidField:
      f.debug_struct("InvalidField").field("field", field_).field("err", Cause{cause_->get()}).finish();
      return;
    case Kind::Other:
      break;
  }
  f.debug_tuple("Other").field(other_).finish();
}

namespace {

InvalidJsonCredentials end_of_input(std::string_view input) {
  return InvalidJsonCredentials(DeserializeError(DeserializeError::UnexpectedEos{}, input.size()));
}

}  // namespace

WalkResult json_parse_loop(std::string_view input, const MemberHandler& handler) {
  PeekableTokens tokens(nxr_trelk_json::deserialize::json_token_iter(input));
  TokenResult first = tokens.next();
  if (first && !*first) return std::unexpected(InvalidJsonCredentials(std::move(first->error())));
  if (!first || (*first)->kind() != Token::Kind::StartObject) {
    return std::unexpected(
        InvalidJsonCredentials::json_error(base::BoxError::msg("expected a JSON document starting with `{`")));
  }
  for (;;) {
    TokenResult t = tokens.next();
    // The reader ends a stream that stops inside an object without an error of its own.
    if (!t) return std::unexpected(end_of_input(input));
    if (!*t) return std::unexpected(InvalidJsonCredentials(std::move(t->error())));
    const Token& token = **t;
    if (token.kind() == Token::Kind::EndObject) break;
    if (token.kind() != Token::Kind::ObjectKey) {
      return std::unexpected(InvalidJsonCredentials::other("expected object key, found: " + base::debug_string(token)));
    }
    const TokenResult& value = tokens.peek();
    if (!value) return std::unexpected(end_of_input(input));
    if (*value) {
      auto key = token.text().to_unescaped();
      if (!key) return std::unexpected(InvalidJsonCredentials(std::move(key).error()));
      if (auto handled = handler(key->view(), **value); !handled) return handled;
    }
    // Scalars are one token, containers run to their end at any depth (a loop, no recursion).
    if (auto skipped = nxr_trelk_json::deserialize::token::skip_value(tokens); !skipped) {
      return std::unexpected(InvalidJsonCredentials(std::move(skipped).error()));
    }
  }
  if (tokens.next()) return std::unexpected(InvalidJsonCredentials::other("found more JSON tokens after completing parsing"));
  return {};
}

void DocumentCredentials::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("DocumentCredentials")
      .field("access_key_id", access_key_id)
      .field("secret_access_key", base::DebugRedacted{})
      .field("session_token", base::DebugRedacted{})
      .field("account_id", account_id)
      .field("expiration", nxr_trelk_types::date_time::DateTime::from_system_time(expiration))
      .finish();
}

std::expected<CredentialDocument, InvalidJsonCredentials> parse_json_credentials(std::string_view input) {
  // The code as written (for the "Success" test) and unescaped.
  std::optional<std::string_view> code_raw;
  std::optional<base::CowStr> code, access_key_id, secret_access_key, session_token, account_id, expiration, message;
  struct Slot {
    std::string_view name;
    std::optional<base::CowStr>* value;
  };
  const Slot slots[] = {
      {"Code", &code},
      {"AccessKeyId", &access_key_id},
      {"SecretAccessKey", &secret_access_key},
      {"Token", &session_token},
      {"AccountId", &account_id},
      {"Expiration", &expiration},
      {"Message", &message},
  };
  SecretSlots secrets{&access_key_id, &secret_access_key, &session_token};
  auto walked = json_parse_loop(input, [&](std::string_view key, const Token& value) -> WalkResult {
    if (value.kind() != Token::Kind::ValueString) return {};
    for (const Slot& slot : slots) {
      if (!base::eq_ignore_ascii_case(key, slot.name)) continue;
      auto text = value.text().to_unescaped();
      if (!text) return std::unexpected(InvalidJsonCredentials(std::move(text).error()));
      SecretSlots::put(*slot.value, std::move(*text));
      if (slot.value == &code) code_raw = value.text().as_escaped_str();
      return {};
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked).error());

  if (code && *code_raw != "Success") {
    return ErrorAnswer{std::move(*code), message ? std::move(*message) : base::CowStr::borrowed("no message")};
  }
  if (!access_key_id) return std::unexpected(InvalidJsonCredentials::missing_field("AccessKeyId"));
  if (!secret_access_key) return std::unexpected(InvalidJsonCredentials::missing_field("SecretAccessKey"));
  if (!session_token) return std::unexpected(InvalidJsonCredentials::missing_field("Token"));
  if (!expiration) return std::unexpected(InvalidJsonCredentials::missing_field("Expiration"));
  auto parsed = nxr_trelk_types::date_time::DateTime::from_str(expiration->view(),
                                                               nxr_trelk_types::date_time::TimestampFormat::DateTime);
  if (!parsed) return std::unexpected(InvalidJsonCredentials::invalid_field("Expiration", std::move(parsed).error()));
  auto at = parsed->to_system_time();
  if (!at) return std::unexpected(InvalidJsonCredentials::other("credential expiration time cannot be represented by a SystemTime"));
  return CredentialsAnswer{DocumentCredentials{std::move(*access_key_id), std::move(*secret_access_key),
                                               std::move(*session_token), std::move(account_id), *at}};
}

}  // namespace nxr_config::json_credentials
