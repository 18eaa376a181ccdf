#include "kiv_os_shim/env.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "test_support/child.hpp"

namespace {

using kiv_os_shim::env::Env;
using kiv_os_shim::env::VarError;

std::string run_shell(const char* cmd) {
  std::string out;
  FILE* p = ::popen(cmd, "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

TEST(RealEnv, ReadsTheProcessEnvironment) {
  if (test_support::in_child()) {
    Env env;
    EXPECT_EQ(env.get("KIV_GOOD").value(), "v");
    EXPECT_EQ(env.get("KIV_MISSING").error(), VarError::not_present());
    EXPECT_EQ(env.get("KIV_BAD").error(), VarError::not_unicode("\xff\xfeok"));
    EXPECT_EQ(env.get_os("KIV_BAD").value(), "\xff\xfeok");
    EXPECT_FALSE(env.get_os("KIV_MISSING").has_value());
    EXPECT_TRUE(env.in_appimage());  // set, to the empty value
    EXPECT_TRUE(env.in_tarnshell());
    EXPECT_EQ(env.tavi_backend().value(), "wayland");
    EXPECT_EQ(env.current_dir().value(), std::filesystem::current_path());
    // HOME is empty: the password database answers.
    test_support::child_report("home", env.home().value_or("").native());
    return;
  }
  auto r = test_support::run_current_test_in_child({{"KIV_GOOD", "v"},
                                                    {"KIV_BAD", "\xff\xfeok"},
                                                    {"APPIMAGE", ""},
                                                    {"NXR_EXECUTION_ENV", " TarnShell\n"},
                                                    {"TAVI_BACKEND", "wayland"},
                                                    {"HOME", ""}});
  ASSERT_EQ(r.status, 0) << r.output;
  auto passwd = run_shell("getent passwd $(id -u) | cut -d: -f6");
  while (!passwd.empty() && passwd.back() == '\n') passwd.pop_back();
  ASSERT_FALSE(passwd.empty());
  EXPECT_EQ(r.values["home"], passwd);
}

TEST(VarError, Texts) {
  EXPECT_EQ(VarError::not_present().message(), "environment variable not found");
  EXPECT_EQ(VarError::not_unicode("a\xff").message(), R"(environment variable was not valid unicode: "a\x{ff}")");
}

TEST(FakeEnv, VariablesHomeAndCurrentDirectory) {
  auto env = Env::fake({{"HOME", ""}, {"APPIMAGE", ""}}, "/work/here");
  EXPECT_FALSE(env.is_real());
  EXPECT_EQ(env.home().value(), std::filesystem::path());  // empty, not the password database
  EXPECT_TRUE(env.in_appimage());
  EXPECT_EQ(env.current_dir().value(), "/work/here");
  EXPECT_EQ(env.get("PATH").error().kind(), VarError::Kind::NotPresent);
  EXPECT_FALSE(env.get_os("\xff").has_value());

  auto copy = env;  // copies share the fake
  copy.set("TAVI_LOG_LEVEL", "debug");
  copy.remove("HOME");
  copy.set_current_dir("/elsewhere");
  EXPECT_EQ(env.tavi_log_level().value(), "debug");
  EXPECT_FALSE(env.home().has_value());
  EXPECT_EQ(env.current_dir().value(), "/elsewhere");
}

TEST(FakeEnv, InTarnshell) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {std::nullopt, false},
      {"tarnshell", true},
      {" TarnShell \n", true},
      {"\xe2\x80\x83TARNSHELL\xc2\xa0", true},  // Unicode spaces are trimmed too
      {"tarnshell-2", false},
      {"tarn shell", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto env = Env::fake();
    if (c.value) env.set("NXR_EXECUTION_ENV", *c.value);
    EXPECT_EQ(env.in_tarnshell(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(FakeEnvDeathTest, ChangingTheRealEnvironmentAborts) {
  EXPECT_DEATH(Env::real().set("X", "y"), "real environment");
}

}  // namespace
