/*
 * Supplies the do-nothing bodies of the hooks and the debug form of the shared handle. Each hook
 * body ignores its arguments and returns an empty HookResult, which for an expected of void means
 * success, so an interceptor overrides just the hooks it needs and the rest report no error.
 * SharedInterceptor overrides the same hooks to forward them, so these bodies are reached through
 * it when the wrapped type leaves a hook alone.
 */
#include "nxr_trelk_runtime_api/client/interceptors.hpp"

namespace nxr_trelk_runtime_api::client::interceptors {

HookResult Intercept::read_before_execution(BeforeSerializationInterceptorContextRef, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_serialization(BeforeSerializationInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_before_serialization(BeforeSerializationInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_after_serialization(BeforeTransmitInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_retry_loop(BeforeTransmitInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_before_attempt(BeforeTransmitInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_signing(BeforeTransmitInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_before_signing(BeforeTransmitInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_after_signing(BeforeTransmitInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_transmit(BeforeTransmitInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_before_transmit(BeforeTransmitInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_after_transmit(BeforeDeserializationInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_deserialization(BeforeDeserializationInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_before_deserialization(BeforeDeserializationInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_after_deserialization(AfterDeserializationInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_attempt_completion(FinalizerInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_after_attempt(FinalizerInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::modify_before_completion(FinalizerInterceptorContextMut, const RuntimeComponents&, ConfigBag&) const { return {}; }
HookResult Intercept::read_after_execution(FinalizerInterceptorContextRef, const RuntimeComponents&, ConfigBag&) const { return {}; }

// Prints the wrapped interceptor through its virtual fmt_debug, so the text shows the concrete
// type's own form. The enable check is left out of the output.
void SharedInterceptor::fmt_debug(::base::DebugFormatter& f) const {
  // Adapts a reference to the abstract Intercept into a value that can be passed to the formatter
  // as a field. It borrows the interceptor, which the shared handle keeps alive while the text is
  // written.
  struct Inner {
    const Intercept& i;
    void fmt_debug(::base::DebugFormatter& f) const { i.fmt_debug(f); }
  };
  f.debug_struct("SharedInterceptor").field("interceptor", Inner{*interceptor_}).finish();
}

}  // namespace nxr_trelk_runtime_api::client::interceptors
