#pragma once
// The OS context: one file system, environment, process table and operating system, each real
// or a test double, shared through a reference-counted handle and never changed after it is
// built.
//
//   auto ctx = kiv_os_shim::Context::create();            // all real (the shipped program)
//   auto test = kiv_os_shim::ContextBuilder()
//                   .env(kiv_os_shim::env::Env::fake({{"HOME", "/home/u"}}))
//                   .fs(kiv_os_shim::fs::Fs::chroot(tmp))
//                   .os(kiv_os_shim::platform::Os::Mac)
//                   .build();
//
// Code that only needs a context takes a `ContextRef` (or is written against the provider
// concepts below), so it accepts a Context, a shared handle, or any type with a member
// `const Context& context() const`.

#include <concepts>
#include <memory>
#include <utility>

#include "kiv_os_shim/env.hpp"
#include "kiv_os_shim/fs.hpp"
#include "kiv_os_shim/platform.hpp"
#include "kiv_os_shim/sysinfo.hpp"

namespace kiv_os_shim {

class Context;
using ContextArc = std::shared_ptr<const Context>;

class Context {
 public:
  Context() = default;  // all real
  Context(fs::Fs fs, env::Env env, sysinfo::SysInfo sysinfo, platform::Platform platform)
      : fs_(std::move(fs)), env_(std::move(env)), sysinfo_(std::move(sysinfo)), platform_(platform) {}

  // A new shared context whose four members are all real.
  static ContextArc create() { return std::make_shared<const Context>(); }

  const fs::Fs& fs() const { return fs_; }
  const env::Env& env() const { return env_; }
  const sysinfo::SysInfo& sysinfo() const { return sysinfo_; }
  const platform::Platform& platform() const { return platform_; }

 private:
  fs::Fs fs_;
  env::Env env_;
  sysinfo::SysInfo sysinfo_;
  platform::Platform platform_;
};

// Builds a context from real members, replacing those given (tests).
class ContextBuilder {
 public:
  ContextBuilder& fs(fs::Fs v) {
    fs_ = std::move(v);
    return *this;
  }
  ContextBuilder& env(env::Env v) {
    env_ = std::move(v);
    return *this;
  }
  ContextBuilder& sysinfo(sysinfo::SysInfo v) {
    sysinfo_ = std::move(v);
    return *this;
  }
  ContextBuilder& platform(platform::Platform v) {
    platform_ = v;
    return *this;
  }
  ContextBuilder& os(platform::Os os) { return platform(platform::Platform::fixed(os)); }
  ContextArc build() const { return std::make_shared<const Context>(fs_, env_, sysinfo_, platform_); }

 private:
  fs::Fs fs_;
  env::Env env_;
  sysinfo::SysInfo sysinfo_;
  platform::Platform platform_;
};

// Providers.
template <class P>
concept HasContextMember = requires(const P& p) {
  { p.context() } -> std::convertible_to<const Context&>;
};

inline const Context& context_of(const Context& c) { return c; }
inline const Context& context_of(const ContextArc& c) { return *c; }
inline const Context& context_of(const std::shared_ptr<Context>& c) { return *c; }
template <HasContextMember P>
const Context& context_of(const P& p) {
  return p.context();
}

// Anything that carries a context.
template <class P>
concept ContextProvider = requires(const P& p) {
  { context_of(p) } -> std::same_as<const Context&>;
};

// Anything that can hand out a new shared handle to its context.
template <class P>
concept ContextArcProvider = requires(const P& p) {
  { p.context_arc() } -> std::convertible_to<ContextArc>;
} || std::same_as<P, ContextArc>;

inline ContextArc context_arc_of(const ContextArc& c) { return c; }
template <class P>
  requires requires(const P& p) { p.context_arc(); }
ContextArc context_arc_of(const P& p) {
  return p.context_arc();
}

// The four facilities of any provider.
template <ContextProvider P>
const env::Env& env_of(const P& p) {
  return context_of(p).env();
}
template <ContextProvider P>
const fs::Fs& fs_of(const P& p) {
  return context_of(p).fs();
}
template <ContextProvider P>
const sysinfo::SysInfo& sysinfo_of(const P& p) {
  return context_of(p).sysinfo();
}
template <ContextProvider P>
const platform::Platform& platform_of(const P& p) {
  return context_of(p).platform();
}

// A borrowed view of any provider's context, for functions that are not templates. The
// provider must outlive it.
class ContextRef {
 public:
  template <ContextProvider P>
  ContextRef(const P& p) : ctx_(&context_of(p)) {}  // NOLINT: implicit on purpose

  const Context& get() const { return *ctx_; }
  const Context& operator*() const { return *ctx_; }
  const Context* operator->() const { return ctx_; }

 private:
  const Context* ctx_;
};

}  // namespace kiv_os_shim
