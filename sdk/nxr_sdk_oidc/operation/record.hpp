#pragma once
// The records of the three operations from one field table each: inputs with their builders and
// body writers, outputs with their builders and success readers. A sensitive field never shows
// its value in the debug form, set or not.
//
//   // X(kind, field, "jsonMember", visibility): kind TEXT or LIST (inputs), TEXT, I32 or I64
//   // (outputs); visibility SHOW or HIDE.
//   #define MY_INPUT_FIELDS(X)
//     X(TEXT, client_id, "clientId", SHOW)
//     X(TEXT, client_secret, "clientSecret", HIDE)
//   NXR_OIDC_INPUT(MyInput, MY_INPUT_FIELDS)
//
// gives `MyInput` (public optional fields, debug form "MyInput { client_id: Some("a"),
// client_secret: "*** Sensitive Data Redacted ***" }") and `MyInputBuilder` (client_id(v),
// set_client_id(optional), get_client_id(), build(); a LIST field's value setter appends).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/debug.hpp"

#define NXR_OIDC_REDACTED "\"*** Sensitive Data Redacted ***\""

#define NXR_OIDC_IN_TYPE_TEXT std::string
#define NXR_OIDC_IN_TYPE_LIST std::vector<std::string>
#define NXR_OIDC_OUT_TYPE_TEXT std::optional<std::string>
#define NXR_OIDC_OUT_TYPE_I32 std::int32_t
#define NXR_OIDC_OUT_TYPE_I64 std::int64_t
#define NXR_OIDC_SLOT_TYPE_TEXT std::string
#define NXR_OIDC_SLOT_TYPE_I32 std::int32_t
#define NXR_OIDC_SLOT_TYPE_I64 std::int64_t

#define NXR_OIDC_DEBUG_SHOW(name) s.field(#name, name);
#define NXR_OIDC_DEBUG_HIDE(name) s.field_raw(#name, NXR_OIDC_REDACTED);
#define NXR_OIDC_DEBUG_(K, name, key, V) NXR_OIDC_DEBUG_##V(name)

#define NXR_OIDC_IN_MEMBER_(K, name, key, V) std::optional<NXR_OIDC_IN_TYPE_##K> name;
#define NXR_OIDC_IN_ADD_TEXT(name, v) inner_.name = std::move(v);
#define NXR_OIDC_IN_ADD_LIST(name, v) \
  if (!inner_.name) inner_.name.emplace();  \
  inner_.name->push_back(std::move(v));
#define NXR_OIDC_IN_SETTERS_(K, name, key, V)                                              \
  Builder_& name(std::string value) {                                                      \
    NXR_OIDC_IN_ADD_##K(name, value) return *this;                                         \
  }                                                                                        \
  Builder_& set_##name(std::optional<NXR_OIDC_IN_TYPE_##K> value) {                        \
    inner_.name = std::move(value);                                                        \
    return *this;                                                                          \
  }                                                                                        \
  const std::optional<NXR_OIDC_IN_TYPE_##K>& get_##name() const { return inner_.name; }

#define NXR_OIDC_INPUT(Name, FIELDS)                                    \
  class Name##Builder;                                                  \
  struct Name {                                                         \
    using Builder = Name##Builder;                                      \
    FIELDS(NXR_OIDC_IN_MEMBER_)                                         \
    static Name##Builder builder();                                     \
    void fmt_debug(::base::DebugFormatter& f) const {                   \
      auto s = f.debug_struct(#Name);                                   \
      FIELDS(NXR_OIDC_DEBUG_)                                           \
      s.finish();                                                       \
    }                                                                   \
  };                                                                    \
  class Name##Builder {                                                 \
    using Builder_ = Name##Builder;                                     \
                                                                        \
   public:                                                              \
    FIELDS(NXR_OIDC_IN_SETTERS_)                                        \
    /* Never fails: the client requires no member. */                   \
    Name build() && { return std::move(inner_); }                       \
    Name build() const& { return inner_; }                              \
    void fmt_debug(::base::DebugFormatter& f) const { inner_.fmt_debug(f); } \
                                                                        \
   private:                                                             \
    Name inner_;                                                        \
  };                                                                    \
  inline Name##Builder Name::builder() { return Name##Builder(); }

#define NXR_OIDC_OUT_MEMBER_(K, name, key, V) NXR_OIDC_OUT_TYPE_##K name{};
#define NXR_OIDC_OUT_SLOT_(K, name, key, V) std::optional<NXR_OIDC_SLOT_TYPE_##K> name##_;
#define NXR_OIDC_OUT_VALUE_TEXT(name) name##_
#define NXR_OIDC_OUT_VALUE_I32(name) name##_.value_or(0)
#define NXR_OIDC_OUT_VALUE_I64(name) name##_.value_or(0)
#define NXR_OIDC_OUT_BUILD_(K, name, key, V) out.name = std::move(NXR_OIDC_OUT_VALUE_##K(name));
#define NXR_OIDC_OUT_SETTERS_(K, name, key, V)                                    \
  Builder_& name(NXR_OIDC_SLOT_TYPE_##K value) {                                  \
    name##_ = std::move(value);                                                   \
    return *this;                                                                 \
  }                                                                               \
  Builder_& set_##name(std::optional<NXR_OIDC_SLOT_TYPE_##K> value) {             \
    name##_ = std::move(value);                                                   \
    return *this;                                                                 \
  }                                                                               \
  const std::optional<NXR_OIDC_SLOT_TYPE_##K>& get_##name() const { return name##_; }

// Outputs also carry `_request_id`, read through request_id().
#define NXR_OIDC_OUTPUT(Name, FIELDS)                                   \
  class Name##Builder;                                                  \
  struct Name {                                                         \
    FIELDS(NXR_OIDC_OUT_MEMBER_)                                        \
    std::optional<std::string> _request_id;                             \
    static Name##Builder builder();                                     \
    const std::optional<std::string>& request_id() const { return _request_id; } \
    void fmt_debug(::base::DebugFormatter& f) const {                   \
      auto s = f.debug_struct(#Name);                                   \
      FIELDS(NXR_OIDC_DEBUG_)                                           \
      s.field("_request_id", _request_id);                              \
      s.finish();                                                       \
    }                                                                   \
  };                                                                    \
  /* Every field optional; an unset integer builds as 0. */             \
  class Name##Builder {                                                 \
    using Builder_ = Name##Builder;                                     \
                                                                        \
   public:                                                              \
    FIELDS(NXR_OIDC_OUT_SETTERS_)                                       \
    Builder_& request_id(std::string value) {                           \
      _request_id_ = std::move(value);                                  \
      return *this;                                                     \
    }                                                                   \
    Builder_& set_request_id(std::optional<std::string> value) {        \
      _request_id_ = std::move(value);                                  \
      return *this;                                                     \
    }                                                                   \
    Name build() && {                                                   \
      Name out;                                                         \
      FIELDS(NXR_OIDC_OUT_BUILD_)                                       \
      out._request_id = std::move(_request_id_);                        \
      return out;                                                       \
    }                                                                   \
                                                                        \
   private:                                                             \
    FIELDS(NXR_OIDC_OUT_SLOT_)                                          \
    std::optional<std::string> _request_id_;                            \
  };                                                                    \
  inline Name##Builder Name::builder() { return Name##Builder(); }

// The body writer of an input: its set members in table order (the tables list them
// alphabetically by member name, which is the wire order).
#define NXR_OIDC_WRITE_(K, name, key, V) ::nxr_sdk_oidc::operation::common::write_member(object, key, input.name);
#define NXR_OIDC_BODY_WRITER(fn, Input, WIRE_ORDER)               \
  std::string fn(const Input& input) {                            \
    std::string out;                                              \
    ::nxr_trelk_json::serialize::JsonObjectWriter object(out);    \
    WIRE_ORDER(NXR_OIDC_WRITE_)                                   \
    object.finish();                                              \
    return out;                                                   \
  }

// The success reader of an output: the strict body reader over the member table, then the
// request id; a reading failure is the operation's Unhandled error with the failure as cause.
#define NXR_OIDC_READ_TEXT ::nxr_trelk_json::deserialize::shape::read_string
#define NXR_OIDC_READ_I32 ::nxr_trelk_json::deserialize::shape::read_i32
#define NXR_OIDC_READ_I64 ::nxr_trelk_json::deserialize::shape::read_i64
#define NXR_OIDC_READ_MEMBER_(K, name, key_text, V)               \
  if (key == key_text) {                                          \
    auto value = NXR_OIDC_READ_##K(tokens);                       \
    if (!value) return std::unexpected(std::move(value).error()); \
    builder.set_##name(std::move(*value));                        \
    return true;                                                  \
  }
#define NXR_OIDC_SUCCESS_READER(fn, Output, Error, FIELDS)                                                       \
  std::expected<Output, Error> fn(std::uint16_t, const ::nxr_trelk_runtime_api::http::Headers& headers,         \
                                  std::string_view body) {                                                      \
    auto builder = Output::builder();                                                                           \
    auto read = ::nxr_trelk_json::deserialize::shape::read_body(                                                \
        body, [&](std::string_view key, ::nxr_trelk_json::deserialize::PeekableTokens& tokens)                  \
                  -> ::nxr_trelk_json::deserialize::shape::MemberResult {                                       \
          FIELDS(NXR_OIDC_READ_MEMBER_)                                                                         \
          return false;                                                                                         \
        });                                                                                                     \
    if (!read) return std::unexpected(Error::unhandled(::base::BoxError(std::move(read).error())));             \
    if (auto id = ::nxr_types::request_id::request_id(headers)) builder.request_id(std::string(*id));           \
    return std::move(builder).build();                                                                          \
  }

// The fluent builder of an operation: the client's handle, the input builder and an optional
// configuration override; one setter per input field, then `send`.
#define NXR_OIDC_FLUENT_SETTERS_(K, name, key, V)                              \
  Self_ name(std::string value) && {                                          \
    inner_.name(std::move(value));                                            \
    return std::move(*this);                                                  \
  }                                                                           \
  Self_& name(std::string value) & {                                          \
    inner_.name(std::move(value));                                            \
    return *this;                                                             \
  }                                                                           \
  Self_& set_##name(std::optional<NXR_OIDC_IN_TYPE_##K> value) {              \
    inner_.set_##name(std::move(value));                                      \
    return *this;                                                             \
  }                                                                           \
  const std::optional<NXR_OIDC_IN_TYPE_##K>& get_##name() const { return inner_.get_##name(); }

#define NXR_OIDC_FLUENT_BUILDER(Name, Spec, FIELDS)                                                      \
  class Name {                                                                                           \
    using Self_ = Name;                                                                                  \
                                                                                                         \
   public:                                                                                               \
    explicit Name(std::shared_ptr<const ::nxr_sdk_oidc::client::Handle> handle) : handle_(std::move(handle)) {} \
    FIELDS(NXR_OIDC_FLUENT_SETTERS_)                                                                     \
    /* This call only: the override's settings over the client's. */                                     \
    Self_ config_override(::nxr_sdk_oidc::config::Builder config_override) && {                           \
      config_override_ = std::move(config_override);                                                     \
      return std::move(*this);                                                                           \
    }                                                                                                    \
    /* Sends the call; the builder's parts move into the call. */                                        \
    ::base::awaitable<::nxr_sdk_oidc::operation::common::SendResult<Spec>> send() && {                    \
      return ::nxr_sdk_oidc::operation::common::send<Spec>(std::move(handle_), std::move(inner_).build(), \
                                                           std::move(config_override_));                 \
    }                                                                                                    \
                                                                                                         \
   private:                                                                                              \
    std::shared_ptr<const ::nxr_sdk_oidc::client::Handle> handle_;                                       \
    Spec::Input::Builder inner_;                                                                         \
    std::optional<::nxr_sdk_oidc::config::Builder> config_override_;                                    \
  };
