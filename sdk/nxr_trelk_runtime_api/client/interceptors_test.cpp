/*
 * Checks the default behaviour of interceptor hooks and the switch that disables an interceptor.
 * An interceptor that defines nothing but its name and debug text is run through every hook via
 * the shared wrapper, and each call must succeed without leaving anything in the config bag's
 * interceptor state. The second test fills a fresh bag in several ways and asks two wrappers,
 * whose interceptors share a name but differ in type, whether they are enabled.
 */
#include "nxr_trelk_runtime_api/client/interceptors.hpp"

#include <gtest/gtest.h>

#include "nxr_trelk_runtime_api/client/interceptors/context.hpp"
#include "nxr_trelk_runtime_api/client/runtime_components.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client;
using namespace interceptors;
using interceptors::context::InterceptorContext;
using nxr_trelk_types::config_bag::ConfigBag;
using nxr_trelk_types::config_bag::Layer;
using nxr_trelk_types::config_bag::StoreReplace;
using nxr_trelk_types::config_bag::Value;

// Overrides no hook, so the calls below reach the default implementations.
struct OnlyName final : Intercept {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("OnlyName"); }
  std::string_view name() const override { return "OnlyName"; }
};
// Exists to show that the disable switch ignores names: disabling OnlyName must leave this type
// enabled although both report the same name.
struct Other final : Intercept {
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Other"); }
  std::string_view name() const override { return "OnlyName"; }  // same name, another type
};

TEST(Intercept, AnInterceptorWithOnlyANameSucceedsInEveryHook) {
  SharedInterceptor shared(OnlyName{});
  // Calls go through the interface, so the wrapper itself has to act as an interceptor and forward
  // to the one it holds.
  const Intercept& i = shared;
  InterceptorContext ctx(context::Input::erase(std::string("input")));
  // Request and response are set without stepping the phases, so one context has the input,
  // request and response ready for every hook.
  ctx.set_request(nxr_trelk_runtime_api::http::Request());
  ctx.set_response(nxr_trelk_runtime_api::http::Response(*nxr_trelk_runtime_api::http::StatusCode::try_from(200),
                                                        nxr_trelk_types::body::SdkBody("ok")));
  auto bag = ConfigBag::base();
  auto rc = nxr_trelk_runtime_api::testdata::complete("test").build();
  ASSERT_TRUE(rc.has_value());
  // Counts successes and compares once at the end; a single failing hook would give 18 instead of
  // 19.
  int succeeded = 0;
  auto check = [&](HookResult r) { succeeded += r.has_value() ? 1 : 0; };
  // The one hook that is called without runtime components.
  check(i.read_before_execution(ctx, bag));
  check(i.modify_before_serialization(ctx, *rc, bag));
  check(i.read_before_serialization(ctx, *rc, bag));
  check(i.read_after_serialization(ctx, *rc, bag));
  check(i.modify_before_retry_loop(ctx, *rc, bag));
  check(i.read_before_attempt(ctx, *rc, bag));
  check(i.modify_before_signing(ctx, *rc, bag));
  check(i.read_before_signing(ctx, *rc, bag));
  check(i.read_after_signing(ctx, *rc, bag));
  check(i.modify_before_transmit(ctx, *rc, bag));
  check(i.read_before_transmit(ctx, *rc, bag));
  check(i.read_after_transmit(ctx, *rc, bag));
  check(i.modify_before_deserialization(ctx, *rc, bag));
  check(i.read_before_deserialization(ctx, *rc, bag));
  check(i.read_after_deserialization(ctx, *rc, bag));
  check(i.modify_before_attempt_completion(ctx, *rc, bag));
  check(i.read_after_attempt(ctx, *rc, bag));
  check(i.modify_before_completion(ctx, *rc, bag));
  check(i.read_after_execution(ctx, *rc, bag));
  EXPECT_EQ(succeeded, 19);
  // The default hooks must not store anything in the bag either.
  EXPECT_TRUE(bag.interceptor_state().empty());
  EXPECT_EQ(*ctx.input()->downcast_ref<std::string>(), "input");
}

TEST(SharedInterceptor, TheEnableCheckReadsDisableInterceptorOfTheType) {
  SharedInterceptor only(OnlyName{});
  SharedInterceptor other(Other{});
  // Each case names its setup, and that text is printed when an expectation fails.
  struct Case {
    const char* what;
    std::function<void(ConfigBag&)> fill;
    bool only_enabled;
    bool other_enabled;
  };
  const Case cases[] = {
      {"no item", [](ConfigBag&) {}, true, true},
      {"set in a frozen layer, unset in the head",
       [](ConfigBag& b) {
         Layer l("frozen");
         l.store_put(DisableInterceptor<OnlyName>{"test"});
         b.push_layer(std::move(l));
         // An explicit unset in the interceptor state hides the value from the layer pushed before
         // it, so the lookup ends there and the interceptor counts as enabled.
         b.interceptor_state().put_directly<StoreReplace<DisableInterceptor<OnlyName>>>(
             Value<DisableInterceptor<OnlyName>>::ExplicitlyUnset("DisableInterceptor"));
       },
       true, true},
      {"set farther down",
       [](ConfigBag& b) {
         Layer l("far");
         l.store_put(DisableInterceptor<OnlyName>{"test"});
         b.push_layer(std::move(l));
         // An empty layer on top hides nothing, so the value farther down is still found.
         b.push_layer(Layer("near"));
       },
       false, true},
      {"set in the interceptor state after the layers were pushed",
       [](ConfigBag& b) {
         b.push_layer(Layer("frozen"));
         // The interceptor state can be written after layers were pushed, and the check reads it
         // as well as the layers.
         b.interceptor_state().store_put(DisableInterceptor<OnlyName>{"test"});
       },
       false, true},
      {"set in a shared layer",
       [](ConfigBag& b) {
         Layer l("shared");
         l.store_put(DisableInterceptor<OnlyName>{"test"});
         // A layer frozen for sharing has to answer the lookup just like an owned one.
         b.push_shared_layer(std::move(l).freeze());
       },
       false, true},
  };
  for (const Case& c : cases) {
    // A new bag per case keeps one setup from leaking into the next.
    auto bag = ConfigBag::base();
    c.fill(bag);
    EXPECT_EQ(only.enabled(bag), c.only_enabled) << c.what;
    EXPECT_EQ(other.enabled(bag), c.other_enabled) << c.what;  // keyed by type, not by name
  }
  // Copying the wrapper does not copy the interceptor: the address comparison below shows that
  // both copies refer to the same object.
  SharedInterceptor copy = only;
  EXPECT_EQ(copy.name(), "OnlyName");
  EXPECT_EQ(&copy.interceptor(), &only.interceptor());
  EXPECT_EQ(base::debug_string(copy), "SharedInterceptor { interceptor: OnlyName }");
}

}  // namespace
