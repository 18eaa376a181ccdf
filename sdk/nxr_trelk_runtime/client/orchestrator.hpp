#pragma once
// The request orchestrator: one service operation from its type-erased input to its output or
// SdkError.
//
//   auto r = co_await orchestrator::invoke("Sayloom", "ListProfiles", Input::erase(in), plugins);
//
// A call owns a fresh configuration bag and interceptor context. `apply_configuration` applies
// the client and operation plugins and builds the call's components; `try_op` serializes the
// input, asks the retry strategy and runs the attempts (`try_attempt` then `finally_attempt`,
// under the attempt timeout, with retry delays outside it); `finally_op` runs the completion
// hooks. The whole call runs under the operation timeout, which cancels whatever is in flight.
// The plugins are borrowed: they must outlive the awaited call.

#include <expected>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::orchestrator {

using nxr_trelk_runtime_api::client::interceptors::context::CallResult;
using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext;
using nxr_trelk_runtime_api::client::interceptors::context::Output;
using nxr_trelk_runtime_api::client::interceptors::context::Response;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;
using nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugins;
using nxr_trelk_types::config_bag::ConfigBag;

using OperationSdkError = nxr_trelk_runtime_api::client::result::SdkError<Error, Response>;

// Where every attempt ends: after the response (None), or just before transmitting.
enum class StopPoint { None, BeforeTransmit };
void fmt_debug(base::DebugFormatter& f, StopPoint stop_point);

// The call to its end (or to the stop point): the final context, not failed, holding the output
// (or, with BeforeTransmit, the signed request); or the call's error.
base::awaitable<std::expected<InterceptorContext, OperationSdkError>> invoke_with_stop_point(
    std::string_view service_name, std::string_view operation_name, Input input, const RuntimePlugins& runtime_plugins,
    StopPoint stop_point);

// The call to its end: the output, or the call's error.
base::awaitable<CallResult> invoke(std::string_view service_name, std::string_view operation_name, Input input,
                                   const RuntimePlugins& runtime_plugins);

// Applies the plugins to the bag and builds the call's components. A failing
// read_before_execution is recorded in the context and configuring goes on.
std::expected<RuntimeComponents, base::BoxError> apply_configuration(InterceptorContext& ctx, ConfigBag& bag,
                                                                     const RuntimePlugins& runtime_plugins);

// The operation phase: serialization, body loading, the initial decision, the checkpoint and
// the attempt loop. The outcome is left in the context.
base::awaitable<void> try_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                             StopPoint stop_point);
// The completion hooks; both always run.
base::awaitable<void> finally_op(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components);

// One attempt: identity, endpoint, signing, transmission and deserialization.
base::awaitable<void> try_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components,
                                  StopPoint stop_point);
// The attempt's completion hooks; both always run.
base::awaitable<void> finally_attempt(InterceptorContext& ctx, ConfigBag& bag, const RuntimeComponents& components);

}  // namespace nxr_trelk_runtime::client::orchestrator
