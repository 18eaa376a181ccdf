#include "nxr_trelk_runtime_api/client/runtime_components.hpp"

namespace nxr_trelk_runtime_api::client::runtime_components {

ValidationResult SharedConfigValidator::validate_base_client_config(const RuntimeComponentsBuilder& builder,
                                                                    const ConfigBag& bag) const {
  if (fn_ != nullptr) return fn_(builder, bag);
  return inner_->validate_base_client_config(builder, bag);
}

ValidationResult SharedConfigValidator::validate_final_config(const RuntimeComponents& components,
                                                              const ConfigBag& bag) const {
  if (fn_ != nullptr) return {};
  return inner_->validate_final_config(components, bag);
}

void SharedConfigValidator::fmt_debug(::base::DebugFormatter& f) const {
  if (fn_ != nullptr) {
    f.debug_tuple("SharedConfigValidator").field_raw("BaseClientConfigFn").finish();
    return;
  }
  struct Inner {
    const ValidateConfig& v;
    void fmt_debug(::base::DebugFormatter& f) const { v.fmt_debug(f); }
  };
  f.debug_tuple("SharedConfigValidator").field(Inner{*inner_}).finish();
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_auth_scheme(SharedAuthScheme scheme) {
  AuthSchemeId id = scheme.scheme_id();
  auth_schemes_.make_mut().insert_or_assign(std::move(id), Tracked<SharedAuthScheme>{builder_name_, std::move(scheme)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_identity_resolver(AuthSchemeId scheme_id,
                                                                          SharedIdentityResolver resolver) {
  identity_resolvers_.make_mut().insert_or_assign(std::move(scheme_id), Tracked<SharedIdentityResolver>{builder_name_, std::move(resolver)});
  return *this;
}

namespace {

// The merge rules, for a builder merged in by reference (its handles copied) or handed over
// (moved). A map or list that has nothing to join is shared (or taken) whole.
template <class T, class Theirs>
void merge_single(std::optional<Tracked<T>>& mine, Theirs&& theirs) {
  if (theirs) mine = *std::forward<Theirs>(theirs);
}

template <class M, class Theirs>
void merge_map(CopyOnWrite<M>& mine, Theirs&& theirs) {
  if (!theirs.has_value()) return;
  if (!mine.has_value()) {
    mine = std::forward<Theirs>(theirs);
    return;
  }
  M& joined = mine.make_mut();
  for (const auto& [id, value] : theirs.get()) joined.insert_or_assign(id, value);
}

template <class L, class Theirs>
void merge_list(CopyOnWrite<L>& mine, Theirs&& theirs) {
  if (theirs.get().empty()) return;
  if (mine.get().empty()) {
    mine = std::forward<Theirs>(theirs);
    return;
  }
  L& joined = mine.make_mut();
  joined.insert(joined.end(), theirs.get().begin(), theirs.get().end());
}

}  // namespace

template <class Other>
void RuntimeComponentsBuilder::merge_fields(Other&& other) {
  merge_single(auth_scheme_option_resolver_, std::forward<Other>(other).auth_scheme_option_resolver_);
  merge_single(http_client_, std::forward<Other>(other).http_client_);
  merge_single(endpoint_resolver_, std::forward<Other>(other).endpoint_resolver_);
  merge_map(auth_schemes_, std::forward<Other>(other).auth_schemes_);
  merge_single(identity_cache_, std::forward<Other>(other).identity_cache_);
  merge_map(identity_resolvers_, std::forward<Other>(other).identity_resolvers_);
  merge_list(interceptors_, std::forward<Other>(other).interceptors_);
  merge_list(retry_classifiers_, std::forward<Other>(other).retry_classifiers_);
  merge_single(retry_strategy_, std::forward<Other>(other).retry_strategy_);
  merge_single(time_source_, std::forward<Other>(other).time_source_);
  merge_single(sleep_impl_, std::forward<Other>(other).sleep_impl_);
  merge_list(config_validators_, std::forward<Other>(other).config_validators_);
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::merge_from(const RuntimeComponentsBuilder& other) {
  merge_fields(other);
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::merge_from(RuntimeComponentsBuilder&& other) {
  merge_fields(std::move(other));
  return *this;
}

std::expected<RuntimeComponents, BuildError> RuntimeComponentsBuilder::build() && {
  if (!auth_scheme_option_resolver_) {
    return std::unexpected(BuildError("the `auth_scheme_option_resolver` runtime component is required"));
  }
  if (!endpoint_resolver_) return std::unexpected(BuildError("the `endpoint_resolver` runtime component is required"));
  if (!auth_schemes_.has_value()) return std::unexpected(BuildError("at least one `auth_schemes` runtime component is required"));
  if (!identity_cache_) return std::unexpected(BuildError("the `identity_cache` runtime component is required"));
  if (!identity_resolvers_.has_value()) {
    return std::unexpected(BuildError("at least one `identity_resolvers` runtime component is required"));
  }
  if (!retry_strategy_) return std::unexpected(BuildError("the `retry_strategy` runtime component is required"));

  RuntimeComponents c(std::move(*auth_scheme_option_resolver_), std::move(*endpoint_resolver_), std::move(*identity_cache_),
                      std::move(*retry_strategy_));
  c.http_client_ = std::move(http_client_);
  c.auth_schemes_ = std::move(auth_schemes_);
  c.identity_resolvers_ = std::move(identity_resolvers_);
  c.interceptors_ = std::move(interceptors_);
  c.retry_classifiers_ = std::move(retry_classifiers_);
  auto by_priority = [](const Tracked<SharedRetryClassifier>& a, const Tracked<SharedRetryClassifier>& b) {
    return a.value.priority().as_i8() < b.value.priority().as_i8();
  };
  // A list in order already is left shared.
  if (const auto& list = c.retry_classifiers_.get(); !std::is_sorted(list.begin(), list.end(), by_priority)) {
    auto& sorted = c.retry_classifiers_.make_mut();
    std::stable_sort(sorted.begin(), sorted.end(), by_priority);
  }
  c.time_source_ = std::move(time_source_);
  c.sleep_impl_ = std::move(sleep_impl_);
  c.config_validators_ = std::move(config_validators_);
  return c;
}

ValidationResult RuntimeComponentsBuilder::validate_base_client_config(const ConfigBag& bag) const {
  for (const auto& v : config_validators_.get()) {
    auto r = v.value.validate_base_client_config(*this, bag);
    if (!r) return r;
  }
  if (http_client_) {
    auto r = http_client_->value.validate_base_client_config(*this, bag);
    if (!r) return r;
  }
  if (identity_cache_) {
    auto r = identity_cache_->value.validate_base_client_config(*this, bag);
    if (!r) return r;
  }
  return {};
}

void RuntimeComponentsBuilder::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("RuntimeComponentsBuilder");
  s.field("builder_name", builder_name_);
  debug_components(s, *this);
  s.finish();
}


std::optional<SharedAuthScheme> RuntimeComponents::auth_scheme(const AuthSchemeId& scheme_id) const {
  auto it = auth_schemes_.get().find(scheme_id);
  if (it == auth_schemes_.get().end()) return std::nullopt;
  return it->second.value;
}

std::optional<SharedIdentityResolver> RuntimeComponents::identity_resolver(AuthSchemeId scheme_id) const {
  auto it = identity_resolvers_.get().find(scheme_id);
  if (it == identity_resolvers_.get().end()) return std::nullopt;
  return it->second.value;
}

ValidationResult RuntimeComponents::validate_final_config(const ConfigBag& bag) const {
  for (const auto& v : config_validators_.get()) {
    auto r = v.value.validate_final_config(*this, bag);
    if (!r) return r;
  }
  if (http_client_) {
    auto r = http_client_->value.validate_final_config(*this, bag);
    if (!r) return r;
  }
  return identity_cache_.value.validate_final_config(*this, bag);
}

void RuntimeComponents::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("RuntimeComponents");
  RuntimeComponentsBuilder::debug_components(s, *this);
  s.finish();
}


const RuntimeComponentsBuilder& EMPTY_RUNTIME_COMPONENTS_BUILDER() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& empty = *new const RuntimeComponentsBuilder("empty");
  return empty;
}

}  // namespace nxr_trelk_runtime_api::client::runtime_components
