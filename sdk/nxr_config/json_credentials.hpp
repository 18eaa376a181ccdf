#pragma once
// The JSON credential document of the metadata and credential endpoints, and the walk over the
// top-level members of a flat JSON object that reads it (also used for a credential process's
// output).
//
//   auto doc = parse_json_credentials(body);     // CredentialsAnswer or ErrorAnswer
//   json_parse_loop(bytes, [&](std::string_view key, const Token& value) -> std::expected<void, InvalidJsonCredentials> {
//     ...
//   });
//
// Member names are compared ignoring ASCII case; only string values count. Texts without
// escapes are views into the input: the result lives no longer than the input text.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cow_str.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_json/deserialize.hpp"

namespace nxr_config::json_credentials {

using nxr_trelk_json::deserialize::Token;
using SystemTime = std::chrono::system_clock::time_point;

class InvalidJsonCredentials {
 public:
  enum class Kind { JsonError, MissingField, InvalidField, Other };

  // "invalid JSON in response: " + the cause.
  static InvalidJsonCredentials json_error(base::BoxError cause) {
    return InvalidJsonCredentials(Kind::JsonError, {}, std::move(cause), {});
  }
  // "Expected field `NAME` in response but it was missing"; `field` is a static text.
  static InvalidJsonCredentials missing_field(std::string_view field) {
    return InvalidJsonCredentials(Kind::MissingField, field, std::nullopt, {});
  }
  // "Invalid field in response: `NAME`. " + the cause.
  static InvalidJsonCredentials invalid_field(std::string_view field, base::BoxError err) {
    return InvalidJsonCredentials(Kind::InvalidField, field, std::move(err), {});
  }
  // The text alone.
  static InvalidJsonCredentials other(std::string message) {
    return InvalidJsonCredentials(Kind::Other, {}, std::nullopt, std::move(message));
  }
  // Tokenizer and escape errors are JSON errors.
  InvalidJsonCredentials(nxr_trelk_json::deserialize::DeserializeError e) : InvalidJsonCredentials(json_error(std::move(e))) {}
  InvalidJsonCredentials(nxr_trelk_json::escape::EscapeError e) : InvalidJsonCredentials(json_error(std::move(e))) {}

  Kind kind() const { return kind_; }
  std::string_view field() const { return field_; }
  // The cause of JsonError and InvalidField; shown only through the display text.
  const base::DynError* cause() const { return cause_ ? cause_->get() : nullptr; }

  std::string message() const;
  std::string to_string() const { return message(); }
  // JsonError(<cause>), MissingField("X"), InvalidField { field: "X", err: <cause> }, Other("...")
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  InvalidJsonCredentials(Kind kind, std::string_view field, std::optional<base::BoxError> cause, std::string other)
      : kind_(kind), field_(field), cause_(std::move(cause)), other_(std::move(other)) {}
  Kind kind_;
  std::string_view field_;
  std::optional<base::BoxError> cause_;
  std::string other_;
};

using WalkResult = std::expected<void, InvalidJsonCredentials>;
// Called with each top-level member name (escapes undone) and the first token of its value.
using MemberHandler = std::function<WalkResult(std::string_view key, const Token& value)>;

// Walks the object in `input`: the handler sees every top-level member in order; nested values
// are skipped whole, without recursion; anything after the closing brace but white space fails.
WalkResult json_parse_loop(std::string_view input, const MemberHandler& handler);

// The member values a walk has taken; the texts that unescaping made (owned) of the ones that may
// hold a secret are wiped when it goes out of scope, and so is a value that a repeated member
// replaces.
class SecretSlots {
 public:
  explicit SecretSlots(std::initializer_list<std::optional<base::CowStr>*> secrets) : secrets_(secrets) {}
  ~SecretSlots() {
    for (auto* slot : secrets_) wipe(*slot);
  }
  SecretSlots(const SecretSlots&) = delete;
  SecretSlots& operator=(const SecretSlots&) = delete;

  static void wipe(std::optional<base::CowStr>& slot) {
    if (slot) slot->wipe();
  }
  static void put(std::optional<base::CowStr>& slot, base::CowStr value) {
    wipe(slot);
    slot = std::move(value);
  }

 private:
  std::vector<std::optional<base::CowStr>*> secrets_;
};

struct DocumentCredentials {
  DocumentCredentials(base::CowStr access_key_id, base::CowStr secret_access_key, base::CowStr session_token,
                      std::optional<base::CowStr> account_id, SystemTime expiration)
      : access_key_id(std::move(access_key_id)),
        secret_access_key(std::move(secret_access_key)),
        session_token(std::move(session_token)),
        account_id(std::move(account_id)),
        expiration(expiration) {}
  DocumentCredentials(DocumentCredentials&&) = default;
  DocumentCredentials& operator=(DocumentCredentials&&) = default;
  // The texts unescaping made of the key id, the secret key and the session token are wiped.
  ~DocumentCredentials() {
    access_key_id.wipe();
    secret_access_key.wipe();
    session_token.wipe();
  }

  base::CowStr access_key_id;
  base::CowStr secret_access_key;
  base::CowStr session_token;
  std::optional<base::CowStr> account_id;
  SystemTime expiration;
  // DocumentCredentials { access_key_id: "..", secret_access_key: "** redacted **",
  // session_token: "** redacted **", account_id: .., expiration: .. }
  void fmt_debug(base::DebugFormatter& f) const;
};
struct CredentialsAnswer {
  DocumentCredentials credentials;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("CredentialsAnswer").field(credentials).finish(); }
};
struct ErrorAnswer {
  base::CowStr code;
  base::CowStr message;  // "no message" when the document has none
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("ErrorAnswer").field("code", code).field("message", message).finish();
  }
};
using CredentialDocument = std::variant<CredentialsAnswer, ErrorAnswer>;

// Credentials when "Code" is absent or exactly "Success" as written; otherwise the error answer.
std::expected<CredentialDocument, InvalidJsonCredentials> parse_json_credentials(std::string_view input);

}  // namespace nxr_config::json_credentials

BASE_FMT_DISPLAY(nxr_config::json_credentials::InvalidJsonCredentials);
