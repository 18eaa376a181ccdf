#pragma once
// The credentials every credentials provider returns and request signing consumes.
//
//   Credentials creds("AKID", "secret", std::nullopt, std::nullopt, "Static");
//   auto built = Credentials::builder().access_key_id("AKID").secret_access_key("s")
//                    .account_id("123456789012").provider_name("Profile").build();
//   creds.get_property_mut_or_default<std::vector<NxrCredentialFeature>>().push_back(...);
//   Identity identity = std::move(creds).into_identity();
//
// A `Credentials` is an immutable core, shared by every copy, and a small bag of typed
// properties that each copy owns. The access key id, the secret and the session token live in
// wiped-on-release storage: when the last copy goes (or a builder setter replaces one) their
// whole buffers are overwritten with zeros before they are freed. The secret and the session
// token never appear in a debug form.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.hpp"
#include "base/panic.hpp"
#include "base/type_id.hpp"
#include "base/zeroizing_string.hpp"
#include "nxr_credential_types/attributes.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_trelk_types/type_erasure.hpp"

namespace nxr_trelk_runtime_api::client::identity {
class Identity;
}

namespace nxr_credential_types::credentials_impl {

using SystemTime = std::chrono::system_clock::time_point;
using attributes::AccountId;

class CredentialsBuilder;

class Credentials {
 public:
  // No account id, no properties. `provider_name` is a static text.
  Credentials(std::string_view access_key_id, std::string_view secret_access_key,
              std::optional<std::string_view> session_token, std::optional<SystemTime> expires_after,
              std::string_view provider_name);

  static CredentialsBuilder builder();

  // Copies share the core and copy the property bag.
  Credentials(const Credentials& other);
  Credentials& operator=(const Credentials& other);
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(Credentials&&) noexcept = default;

  std::string_view access_key_id() const { return inner_->access_key_id.view(); }
  std::string_view secret_access_key() const { return inner_->secret_access_key.view(); }
  std::optional<std::string_view> session_token() const {
    if (!inner_->session_token) return std::nullopt;
    return inner_->session_token->view();
  }
  const std::optional<SystemTime>& expiry() const { return inner_->expires_after; }
  const std::optional<AccountId>& account_id() const { return inner_->account_id; }
  std::string_view provider_name() const { return inner_->provider_name; }

  // The stored property of type T, or null.
  template <class T>
  const T* get_property() const {
    const Property* p = find(::base::TypeId::of<T>());
    return p == nullptr ? nullptr : p->box.template downcast_ref<T>();
  }
  // The stored T, storing T's default first when there is none.
  template <class T>
    requires std::is_default_constructible_v<T> && std::is_copy_constructible_v<T>
  T& get_property_mut_or_default() {
    Property* p = find(::base::TypeId::of<T>());
    if (p == nullptr) {
      properties_.push_back(Property{nxr_trelk_types::type_erasure::TypeErasedBox::new_with_clone(T()), &debug_of<T>});
      p = &properties_.back();
    }
    T* value = p->box.template downcast_mut<T>();
    if (value == nullptr) ::base::panic("typechecked");
    return *value;
  }

  // Credentials { provider_name: "Static", access_key_id: "AKID", secret_access_key:
  // "** redacted **", expires_after: "never", account_id: "..", property_0: [..] }: the secret
  // is never shown, the session token is left out, the account id only when there is one.
  void fmt_debug(::base::DebugFormatter& f) const;

  // The request runtime's identity: these credentials as its data (printed in their debug
  // form), their expiry as its expiration, the account id as a property, and, when there is a
  // feature list or an account id, the frozen layer "IdentityResolutionFeatureIdTracking"
  // holding each feature in order and then ResolvedAccountId when there is an account id.
  nxr_trelk_runtime_api::client::identity::Identity into_identity() &&;

 private:
  friend class CredentialsBuilder;
  struct Inner {
    ::base::ZeroizingString access_key_id;
    ::base::ZeroizingString secret_access_key;
    std::optional<::base::ZeroizingString> session_token;
    std::optional<SystemTime> expires_after;
    std::optional<AccountId> account_id;
    std::string_view provider_name;  // static text
  };
  using DebugOf = void (*)(const nxr_trelk_types::type_erasure::TypeErasedBox&, ::base::DebugFormatter&);
  struct Property {
    nxr_trelk_types::type_erasure::TypeErasedBox box;
    DebugOf debug;
  };
  template <class T>
  static void debug_of(const nxr_trelk_types::type_erasure::TypeErasedBox& box, ::base::DebugFormatter& f) {
    f.value(*box.downcast_ref<T>());
  }

  explicit Credentials(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  const Property* find(::base::TypeId id) const;
  Property* find(::base::TypeId id) { return const_cast<Property*>(std::as_const(*this).find(id)); }
  static std::vector<Property> copy_of(const std::vector<Property>& properties);

  std::shared_ptr<const Inner> inner_;
  // At most one value per type, in the order they were first stored.
  std::vector<Property> properties_;
};

// Every setter without `set_` takes the builder by value and returns it; the `set_` ones change
// it in place. Replacing a key or token wipes the previous one.
class CredentialsBuilder {
 public:
  CredentialsBuilder access_key_id(std::string_view value) && {
    access_key_id_ = ::base::ZeroizingString(value);
    return std::move(*this);
  }
  CredentialsBuilder secret_access_key(std::string_view value) && {
    secret_access_key_ = ::base::ZeroizingString(value);
    return std::move(*this);
  }
  CredentialsBuilder session_token(std::string_view value) && {
    set_session_token(value);
    return std::move(*this);
  }
  CredentialsBuilder& set_session_token(std::optional<std::string_view> value) {
    if (value) {
      session_token_ = ::base::ZeroizingString(*value);
    } else {
      session_token_.reset();
    }
    return *this;
  }
  CredentialsBuilder account_id(std::string_view value) && {
    account_id_.emplace(value);
    return std::move(*this);
  }
  CredentialsBuilder& set_account_id(std::optional<AccountId> value) {
    account_id_ = std::move(value);
    return *this;
  }
  CredentialsBuilder expiry(SystemTime value) && {
    expiry_ = value;
    return std::move(*this);
  }
  CredentialsBuilder& set_expiry(std::optional<SystemTime> value) {
    expiry_ = value;
    return *this;
  }
  // A static text.
  CredentialsBuilder provider_name(std::string_view value) && {
    provider_name_ = value;
    return std::move(*this);
  }

  // Every caller sets the access key id, the secret and the provider name; a missing one is a
  // programming error ("required field `access_key_id` missing", checked in that order).
  Credentials build() &&;

 private:
  std::optional<::base::ZeroizingString> access_key_id_;
  std::optional<::base::ZeroizingString> secret_access_key_;
  std::optional<::base::ZeroizingString> session_token_;
  std::optional<AccountId> account_id_;
  std::optional<SystemTime> expiry_;
  std::optional<std::string_view> provider_name_;
};

inline CredentialsBuilder Credentials::builder() { return CredentialsBuilder(); }

}  // namespace nxr_credential_types::credentials_impl
