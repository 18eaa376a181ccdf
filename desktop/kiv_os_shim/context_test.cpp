#include "kiv_os_shim/context.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kiv_os_shim;

// A component's own context type that carries an OS context.
struct RequestContext {
  ContextArc ctx;
  const Context& context() const { return *ctx; }
  ContextArc context_arc() const { return ctx; }
};

platform::Os os_through_ref(ContextRef ctx) { return ctx->platform().os(); }

template <ContextProvider P>
bool home_is(const P& p, const char* home) {
  return env_of(p).get("HOME").value_or("") == home;
}

TEST(Context, RealByDefaultAndBuiltFromParts) {
  auto real = Context::create();
  EXPECT_TRUE(real->env().is_real());
  EXPECT_EQ(real->fs().kind(), fs::Fs::Kind::Real);
  EXPECT_TRUE(real->sysinfo().is_real());
  EXPECT_EQ(real->platform().os(), platform::Os::Linux);

  auto env = env::Env::fake({{"HOME", "/home/u"}});
  auto ctx = ContextBuilder().env(env).fs(fs::Fs::in_memory()).sysinfo(sysinfo::SysInfo::fake({"x"}))
                 .os(platform::Os::Mac).build();
  EXPECT_EQ(ctx->platform().os(), platform::Os::Mac);
  EXPECT_TRUE(ctx->sysinfo().is_process_running("x"));
  env.set("HOME", "/home/v");  // the context shares the fake
  EXPECT_EQ(ctx->env().get("HOME").value(), "/home/v");
}

TEST(Context, ProvidersAcceptHandlesAndCarriers) {
  RequestContext req{ContextBuilder().env(env::Env::fake({{"HOME", "/h"}})).os(platform::Os::Windows).build()};
  static_assert(ContextProvider<RequestContext>);
  static_assert(ContextProvider<ContextArc>);
  static_assert(ContextProvider<Context>);
  static_assert(ContextArcProvider<RequestContext>);
  static_assert(!ContextProvider<int>);
  EXPECT_TRUE(home_is(req, "/h"));
  EXPECT_TRUE(home_is(req.ctx, "/h"));
  EXPECT_EQ(os_through_ref(req), platform::Os::Windows);
  EXPECT_EQ(os_through_ref(req.ctx), platform::Os::Windows);
  EXPECT_EQ(os_through_ref(*req.ctx), platform::Os::Windows);
  EXPECT_EQ(context_arc_of(req), req.ctx);
  EXPECT_EQ(platform_of(req).os(), platform::Os::Windows);
  EXPECT_EQ(fs_of(req).kind(), fs::Fs::Kind::Real);
  EXPECT_TRUE(sysinfo_of(req).is_real());
  EXPECT_EQ(fmt::format("{}", platform::Os::Mac), "Mac");
  EXPECT_EQ(base::debug_string(platform::Os::Linux), "Linux");
}

}  // namespace
