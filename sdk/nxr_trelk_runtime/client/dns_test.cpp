#include "nxr_trelk_runtime/client/dns.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "test_support/namespaces.hpp"
#include "test_support/tempdir.hpp"
#include "nxr_trelk_http_client/client/tcp.hpp"

namespace nxr_trelk_runtime::client::dns {
namespace {

using nxr_trelk_runtime_api::client::dns::IpAddr;

std::expected<std::vector<IpAddr>, nxr_trelk_runtime_api::client::dns::ResolveDnsError> resolve(std::string name) {
  RuntimeDnsResolver resolver;
  return base::block_on(resolver.resolve_dns(name).get());
}

// Runs a program to its end, its output discarded; true when it exited with 0.
bool run(base::process::Command& cmd) {
  cmd.set_stdin(base::process::Stdio::Null).set_stdout(base::process::Stdio::Null).set_stderr(base::process::Stdio::Null);
  auto child = cmd.spawn();
  if (!child) return false;
  auto status = child->wait_blocking();
  return status && status->success();
}

TEST(RuntimeDnsResolver, ResolvesOnTheBlockingPool) {
  // "localhost" as the system resolver gives it, ports dropped.
  auto expected = nxr_trelk_http_client::client::tcp::lookup_host("localhost");
  ASSERT_TRUE(expected);
  auto local = resolve("localhost");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, *expected);
  for (const auto& a : *local) EXPECT_TRUE(a.is_loopback()) << a.to_string();

  auto v6 = resolve("::1");
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(v6->front().to_string(), "::1");

  EXPECT_EQ(base::debug_string(RuntimeDnsResolver()), "RuntimeDnsResolver");
}

// Run by the next test in a network namespace without interfaces, with the host names of a
// private hosts file (nss_wrapper): no query can leave the machine.
TEST(RuntimeDnsResolver, IsolatedChild) {
  if (std::getenv("KIV_DNS_ISOLATED") == nullptr) GTEST_SKIP() << "run by IsolatedLookups";
  auto named = resolve("cardo-hosts.test");
  ASSERT_TRUE(named) << named.error().message();
  std::vector<std::string> texts;
  for (const auto& a : *named) texts.push_back(a.to_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.7", "::1"}));
  auto missing = resolve("no-such-host.invalid");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to perform DNS lookup");
  ASSERT_NE(missing.error().source(), nullptr);
  EXPECT_FALSE(missing.error().source()->message().empty());
}

TEST(RuntimeDnsResolver, IsolatedLookups) {
  if (std::getenv("KIV_DNS_ISOLATED") != nullptr) GTEST_SKIP() << "the isolated half runs IsolatedChild only";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // nss_wrapper opens libc with RTLD_DEEPBIND, which the sanitizer runtimes refuse.
  GTEST_SKIP() << "nss_wrapper cannot be preloaded into a sanitizer build";
#endif
  const char* wrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
  if (!std::filesystem::exists(wrapper)) GTEST_SKIP() << "libnss-wrapper is not installed";
  const auto unshare = test_support::unshare_command({.net = true});
  if (!unshare) GTEST_SKIP() << unshare.error();
  test_support::TempDir dir;
  auto hosts = dir.write("hosts", "127.0.0.7 cardo-hosts.test\n::1 cardo-hosts.test\n");
  auto child = base::process::Command::from_argv(*unshare);
  child.args({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=RuntimeDnsResolver.IsolatedChild"});
  child.env("KIV_DNS_ISOLATED", "1").env("LD_PRELOAD", wrapper).env("NSS_WRAPPER_HOSTS", hosts.string());
  EXPECT_TRUE(run(child));
}

}  // namespace
}  // namespace nxr_trelk_runtime::client::dns
