#pragma once
// The readers of the generated clients' response shapes, over the token stream with one token
// of look-ahead and no document tree. A value reader takes the stream positioned before the
// value, consumes exactly that value and gives it, none for null, or the first error.
//
//   NXR_SHAPE_READER(de_profile, Profile, MY_PROFILE_FIELDS)   // a nested record, from its table
//   NXR_SHAPE_LIST_READER(de_profile_list, Profile, de_profile)
//   read_body(body, NXR_SHAPE_BODY_MEMBERS(MY_OUTPUT_FIELDS));   // into the variable `builder`
//
// Keys are unescaped and compared byte for byte; a key a record does not have has its value
// skipped whole; a later duplicate replaces the earlier value, a later null empties the slot; a
// null list element is left out. At a record's closing brace its empty required slots are
// corrected and the record is built ("Response was invalid" with the build error as source).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/shape.hpp"

namespace nxr_trelk_json::deserialize::shape {

template <class T>
using Read = std::expected<std::optional<T>, DeserializeError>;
// Whether a key was the record's (its value read) or not (its value left for skipping).
using MemberResult = std::expected<bool, DeserializeError>;

// A string, unescaped and copied; none for null; "expected ValueString or ValueNull".
Read<std::string> read_string(PeekableTokens& tokens);
// "expected ValueBool or ValueNull".
Read<bool> read_bool(PeekableTokens& tokens);
// A string or null as an enumeration (any text converts).
template <class E>
Read<E> read_enum(PeekableTokens& tokens) {
  auto text = read_string(tokens);
  if (!text) return std::unexpected(std::move(text).error());
  if (!*text) return std::optional<E>();
  return std::optional<E>(E::from(**text));
}
// A JSON number or null as a signed 64-bit integer: a non-negative integer up to 2^63 - 1, a
// negative one as it is, a float only when it is exactly an integer in range (3.0 gives 3);
// anything else is the invalid-number error.
Read<std::int64_t> read_i64(PeekableTokens& tokens);
// The same for a signed 32-bit integer: -2^31 to 2^31 - 1.
Read<std::int32_t> read_i32(PeekableTokens& tokens);
// A number of epoch seconds or null as a timestamp; NaN, the infinities and values outside the
// timestamp's range (64-bit seconds) fail.
Read<nxr_trelk_types::date_time::DateTime> read_epoch_seconds(PeekableTokens& tokens);

// Unescapes a key; an invalid escape is the unescape-failed error.
std::expected<base::CowStr, DeserializeError> unescape_key(const Token& key);

// The members of an object whose start has been taken, up to its end: `member(key, tokens)`
// reads the value of a key it knows and says so; other values are skipped.
template <class Member>
std::expected<void, DeserializeError> read_members(PeekableTokens& tokens, Member&& member) {
  for (;;) {
    TokenResult t = tokens.next();
    if (t && !*t) return std::unexpected(t->error());
    if (t && (*t)->kind() == Token::Kind::EndObject) return {};
    if (!t || (*t)->kind() != Token::Kind::ObjectKey) return std::unexpected(token::expected_key_or_end_found(t));
    auto key = unescape_key(**t);
    if (!key) return std::unexpected(std::move(key).error());
    MemberResult known = member(key->view(), tokens);
    if (!known) return std::unexpected(std::move(known).error());
    if (!*known) {
      if (auto skipped = token::skip_value(tokens); !skipped) return std::unexpected(std::move(skipped).error());
    }
  }
}

// "Response was invalid" with the build error as its source.
DeserializeError invalid_response(nxr_trelk_types::error::operation::BuildError error);

// A nested object or null: null gives false; an object has its members read as read_members and
// gives true; anything else "expected start object or null".
template <class Member>
std::expected<bool, DeserializeError> read_object_or_null(PeekableTokens& tokens, Member&& member) {
  TokenResult first = tokens.next();
  if (first && !*first) return std::unexpected(first->error());
  if (first && (*first)->kind() == Token::Kind::ValueNull) return false;
  if (!first || (*first)->kind() != Token::Kind::StartObject) {
    return std::unexpected(DeserializeError::custom("expected start object or null"));
  }
  if (auto members = read_members(tokens, member); !members) return std::unexpected(std::move(members).error());
  return true;
}

// A nested record: null gives none, an object is read into its builder by `member(builder, key,
// tokens)`, corrected and built; anything else "expected start object or null".
template <class Record, class Member>
Read<Record> read_record(PeekableTokens& tokens, Member&& member) {
  auto builder = Record::builder();
  auto present = read_object_or_null(tokens, [&](std::string_view key, PeekableTokens& t) { return member(builder, key, t); });
  if (!present) return std::unexpected(std::move(present).error());
  if (!*present) return std::optional<Record>();
  auto built = std::move(builder.correct_errors()).build();
  if (!built) return std::unexpected(invalid_response(std::move(built).error()));
  return std::optional<Record>(std::move(*built));
}

// A list: null gives none, "[" starts it, anything else "expected start array or null"; each
// element by `element`, a none (null) element left out.
template <class T, class Element>
Read<std::vector<T>> read_list(PeekableTokens& tokens, Element&& element) {
  TokenResult first = tokens.next();
  if (first && !*first) return std::unexpected(first->error());
  if (first && (*first)->kind() == Token::Kind::ValueNull) return std::optional<std::vector<T>>();
  if (!first || (*first)->kind() != Token::Kind::StartArray) {
    return std::unexpected(DeserializeError::custom("expected start array or null"));
  }
  std::vector<T> out;
  for (;;) {
    const TokenResult& next = tokens.peek();
    if (next && *next && (**next).kind() == Token::Kind::EndArray) {
      (void)tokens.next();
      return std::optional<std::vector<T>>(std::move(out));
    }
    Read<T> item = element(tokens);
    if (!item) return std::unexpected(std::move(item).error());
    if (*item) out.push_back(std::move(**item));
  }
}

// A response body: an empty body reads as "{}"; the first token must start an object ("expected
// StartObject" at its offset); its members as read_members; any further token or error after
// its end "found more JSON tokens after completing parsing".
template <class Member>
std::expected<void, DeserializeError> read_body(std::string_view body, Member&& member) {
  if (body.empty()) body = "{}";
  PeekableTokens tokens(json_token_iter(body));
  {
    TokenResult first = tokens.next();
    if (first && !*first) return std::unexpected(first->error());
    if (!first || (*first)->kind() != Token::Kind::StartObject) {
      auto e = DeserializeError::custom("expected StartObject");
      if (first) e = std::move(e).with_offset((*first)->offset().value);
      return std::unexpected(std::move(e));
    }
  }
  if (auto members = read_members(tokens, member); !members) return std::unexpected(std::move(members).error());
  if (tokens.next()) return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  return {};
}

// The steps after a body reader of an operation's output: the response's request id, the
// correction, the build; a reading or build error becomes the operation's unhandled error.
template <class Output, class Error, class Builder>
std::expected<Output, Error> finish_output(std::expected<Builder, DeserializeError> read,
                                           std::optional<std::string_view> request_id) {
  if (!read) return std::unexpected(Error::unhandled(base::BoxError(std::move(read).error())));
  if (request_id) read->request_id(std::string(*request_id));
  auto built = std::move(read->correct_errors()).build();
  if (!built) return std::unexpected(Error::unhandled(base::BoxError(std::move(built).error())));
  return std::move(*built);
}

}  // namespace nxr_trelk_json::deserialize::shape

// One member of a field table: the key compared, the value read by the field's reader and set.
#define NXR_SHAPE_READ_MEMBER_(p, name, T, key_text, reader)      \
  if (key == key_text) {                                           \
    auto value = reader(tokens);                                   \
    if (!value) return std::unexpected(std::move(value).error());  \
    builder.set_##name(std::move(*value));                         \
    return true;                                                   \
  }

// `Read<Record> fn(PeekableTokens&)`: the nested-record reader of a field table.
#define NXR_SHAPE_READER(fn, Record, FIELDS)                                                              \
  ::nxr_trelk_json::deserialize::shape::Read<Record> fn(::nxr_trelk_json::deserialize::PeekableTokens& tokens) { \
    return ::nxr_trelk_json::deserialize::shape::read_record<Record>(                                     \
        tokens,                                                                                           \
        [](Record##Builder& builder, std::string_view key,                                                \
           ::nxr_trelk_json::deserialize::PeekableTokens& tokens) -> ::nxr_trelk_json::deserialize::shape::MemberResult { \
          FIELDS(NXR_SHAPE_READ_MEMBER_)                                                                  \
          return false;                                                                                   \
        });                                                                                               \
  }

// The members of a field table read into the variable `builder` (a response body's output
// builder).
#define NXR_SHAPE_BODY_MEMBERS(FIELDS)                                                                    \
  [&builder](std::string_view key,                                                                        \
             ::nxr_trelk_json::deserialize::PeekableTokens& tokens) -> ::nxr_trelk_json::deserialize::shape::MemberResult { \
    FIELDS(NXR_SHAPE_READ_MEMBER_)                                                                        \
    return false;                                                                                         \
  }

// `Read<std::vector<T>> fn(PeekableTokens&)`: a list whose elements `element` reads.
#define NXR_SHAPE_LIST_READER(fn, T, element)                                                              \
  ::nxr_trelk_json::deserialize::shape::Read<std::vector<T>> fn(::nxr_trelk_json::deserialize::PeekableTokens& tokens) { \
    return ::nxr_trelk_json::deserialize::shape::read_list<T>(tokens, element);                           \
  }
