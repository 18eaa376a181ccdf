/*
 * Defines the hook interface and the handle that stores one interceptor of any type behind it. A
 * concrete type derives from Intercept and overrides some hooks; SharedInterceptor wraps it,
 * remembers at construction which DisableInterceptor marker belongs to that type, and forwards
 * each hook by a virtual call. A caller first passes the bag to enabled and, if that gives true,
 * calls the hook on the handle, since the forwards themselves don't look at the marker. A hook
 * reports failure through its HookResult, which the handle returns unchanged.
 */
#pragma once
// The interceptor interface: 19 hooks the orchestrator calls at fixed points of every call, each
// given the view of the context its phase allows, the call's runtime components (not the
// first: they are not built yet then) and the call's bag. Every hook succeeds and does nothing
// unless an interceptor implements it; `name` has no default.
//
// Interceptors are shared by all calls of a client and may run on several threads at once:
// per-call state belongs in the bag.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/wrappers.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::runtime_components {
class RuntimeComponents;
}

namespace nxr_trelk_runtime_api::client::interceptors {

using namespace context::wrappers;
using nxr_trelk_types::config_bag::ConfigBag;
using runtime_components::RuntimeComponents;

// Success, or the hook's own error.
using HookResult = std::expected<void, ::base::BoxError>;

// Hooks are const, and SharedInterceptor holds its target as const, so an override can't change
// plain members of the interceptor. A mutable member would be shared by concurrent calls and needs
// its own synchronisation. The read hooks take Ref views and the modify hooks take Mut views, but
// the bag is writable in both.
class Intercept {
 public:
  virtual ~Intercept() = default;
  // Pure virtual, so a concrete interceptor must supply its own debug form as well as a name;
  // SharedInterceptor embeds that form in its output.
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  // The interceptor's name, carried by its errors.
  virtual std::string_view name() const = 0;

  // An override has to repeat this two-parameter form exactly. With a components parameter added
  // it would be a separate function, and the default would still run; writing `override` turns
  // that slip into a compile error.
  virtual HookResult read_before_execution(BeforeSerializationInterceptorContextRef context, ConfigBag& bag) const;
  virtual HookResult modify_before_serialization(BeforeSerializationInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_before_serialization(BeforeSerializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  // From here to read_before_transmit the view's direct accessor is the request, and it panics if
  // the request is absent. The input is reachable only through inner() on a Ref view or
  // inner_mut() on a Mut view, where it may be null.
  virtual HookResult read_after_serialization(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult modify_before_retry_loop(BeforeTransmitInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_before_attempt(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult modify_before_signing(BeforeTransmitInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_before_signing(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_after_signing(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult modify_before_transmit(BeforeTransmitInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_before_transmit(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_after_transmit(BeforeDeserializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult modify_before_deserialization(BeforeDeserializationInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_before_deserialization(BeforeDeserializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  // The view gives the response directly; the output or error is reached through
  // inner().output_or_error().
  virtual HookResult read_after_deserialization(AfterDeserializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  // The finalizer views return pointers, and a hook must test each for null: a call that failed
  // before a request was built has no request or response to show.
  virtual HookResult modify_before_attempt_completion(FinalizerInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_after_attempt(FinalizerInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult modify_before_completion(FinalizerInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const;
  virtual HookResult read_after_execution(FinalizerInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const;
};

// A set value turns off every interceptor of type T that was wrapped by SharedInterceptor. No
// part of the program stores one, so every interceptor runs.
template <class T>
struct DisableInterceptor {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<DisableInterceptor>;
  static constexpr bool seldom_stored = true;  // looked up for every interceptor on every hook
  std::string cause;
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("DisableInterceptor").field("cause", cause).finish(); }
};

// The stored form of an interceptor: a shared handle and its per-call enable check. Copies
// share both. It forwards every operation; the runners ask `enabled` first.
class SharedInterceptor final : public Intercept {
 public:
  using EnableCheck = bool (*)(const ConfigBag&);

  // The check of T looks up DisableInterceptor<T>: enabled exactly when the bag gives none.
  template <class T>
    requires(std::derived_from<T, Intercept> && !std::is_same_v<T, SharedInterceptor>)
  explicit SharedInterceptor(T interceptor)
      : interceptor_(std::make_shared<const T>(std::move(interceptor))), enable_check_(&check_for<T>) {}
  // Takes an already shared interceptor without copying it, and converts implicitly. T is the
  // pointer's static type, not the object's: a std::shared_ptr<const Base> holding a Derived is
  // switched off by DisableInterceptor<Base>, and a marker for Derived has no effect on it. The
  // pointer must not be null, because the name, the debug form and each hook dereference it
  // without a test.
  template <class T>
    requires(std::derived_from<T, Intercept> && !std::is_same_v<T, SharedInterceptor>)
  SharedInterceptor(std::shared_ptr<const T> interceptor) : interceptor_(std::move(interceptor)), enable_check_(&check_for<T>) {}

  // The check looks up a seldom-stored marker: a bag that holds none answers it at once.
  bool enabled(const ConfigBag& bag) const { return !bag.may_hold_seldom_stored() || enable_check_(bag); }
  const Intercept& interceptor() const { return *interceptor_; }

  // SharedInterceptor { interceptor: .. }
  void fmt_debug(::base::DebugFormatter& f) const override;
  std::string_view name() const override { return interceptor_->name(); }

  // This and the overrides below forward to the wrapped object, whose virtual dispatch picks its
  // own hook or the empty default. A hook added to Intercept needs a forward here too: without
  // one, the handle would inherit the default, return success and never reach the interceptor.
  HookResult read_before_execution(BeforeSerializationInterceptorContextRef context, ConfigBag& bag) const override {
    return interceptor_->read_before_execution(context, bag);
  }
  HookResult modify_before_serialization(BeforeSerializationInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_serialization(context, components, bag);
  }
  HookResult read_before_serialization(BeforeSerializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_before_serialization(context, components, bag);
  }
  HookResult read_after_serialization(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_after_serialization(context, components, bag);
  }
  HookResult modify_before_retry_loop(BeforeTransmitInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_retry_loop(context, components, bag);
  }
  HookResult read_before_attempt(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_before_attempt(context, components, bag);
  }
  HookResult modify_before_signing(BeforeTransmitInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_signing(context, components, bag);
  }
  HookResult read_before_signing(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_before_signing(context, components, bag);
  }
  HookResult read_after_signing(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_after_signing(context, components, bag);
  }
  HookResult modify_before_transmit(BeforeTransmitInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_transmit(context, components, bag);
  }
  HookResult read_before_transmit(BeforeTransmitInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_before_transmit(context, components, bag);
  }
  HookResult read_after_transmit(BeforeDeserializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_after_transmit(context, components, bag);
  }
  HookResult modify_before_deserialization(BeforeDeserializationInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_deserialization(context, components, bag);
  }
  HookResult read_before_deserialization(BeforeDeserializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_before_deserialization(context, components, bag);
  }
  HookResult read_after_deserialization(AfterDeserializationInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_after_deserialization(context, components, bag);
  }
  HookResult modify_before_attempt_completion(FinalizerInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_attempt_completion(context, components, bag);
  }
  HookResult read_after_attempt(FinalizerInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_after_attempt(context, components, bag);
  }
  HookResult modify_before_completion(FinalizerInterceptorContextMut context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->modify_before_completion(context, components, bag);
  }
  HookResult read_after_execution(FinalizerInterceptorContextRef context, const RuntimeComponents& components, ConfigBag& bag) const override {
    return interceptor_->read_after_execution(context, components, bag);
  }

 private:
  // Instantiated per interceptor type, which keeps T usable after interceptor_ has erased it. For
  // example, with DisableInterceptor<First> in the bag, the handle of a First gets a non-null
  // pointer and reports disabled, while the handle of a Second finds no DisableInterceptor<Second>
  // and stays enabled.
  template <class T>
  static bool check_for(const ConfigBag& bag) {
    // If the marker lost its flag, a bag could hold it and still answer false to
    // may_hold_seldom_stored, and enabled would return true without looking. The assertion turns
    // that into a compile error.
    static_assert(DisableInterceptor<T>::seldom_stored, "`enabled` passes over the check when the bag holds no seldom-stored key");
    // Presence alone decides; the stored cause isn't read.
    return bag.load<DisableInterceptor<T>>() == nullptr;
  }

  std::shared_ptr<const Intercept> interceptor_;
  // A plain function pointer, set by both constructors to check_for of the wrapped type. It holds
  // no state, so copying the handle copies just the address.
  EnableCheck enable_check_;
};

}  // namespace nxr_trelk_runtime_api::client::interceptors
