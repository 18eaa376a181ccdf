#include "nxr_config/credential_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_config/meta/credentials/chain.hpp"
#include "test_support/plain_log.hpp"
#include "test_support/proc.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace nxr_config::credential_process {
namespace {

using namespace std::chrono_literals;
using nxr_credential_types::credential_feature::NxrCredentialFeature;

CredentialProcessProvider provider(std::string command, std::optional<std::string> account = std::nullopt) {
  auto b = CredentialProcessProvider::builder().command(CommandWithSensitiveArgs(std::move(command)));
  if (account) b.set_account_id(AccountId(*account));
  return std::move(b).build();
}

future::CredentialsResult run(std::string command, std::optional<std::string> account = std::nullopt) {
  auto p = provider(std::move(command), std::move(account));
  return base::block_on(p.provide_credentials().get());
}

// printf of a JSON document for sh.
std::string print(std::string_view json) { return "printf '%s' '" + std::string(json) + "'"; }

constexpr std::string_view kParse = "Error retrieving credentials from external process, could not parse response: ";

TEST(CredentialProcessProvider, Documents) {
  struct Case {
    std::string json;
    std::string error;  // empty: credentials
  };
  const Case cases[] = {
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s"})", ""},
      {R"({"version":1,"ACCESSKEYID":"a","secretaccesskey":"s","SESSIONTOKEN":"t"})", ""},
      {R"({"Version":1.0,"AccessKeyId":"a","SecretAccessKey":"s"})", ""},
      {R"({"Version":1e0,"AccessKeyId":"a","SecretAccessKey":"s"})", ""},
      {R"({"Version":"1","AccessKeyId":"a","SecretAccessKey":"s"})",
       std::string(kParse) + "Expected field `Version` in response but it was missing"},
      {R"({"Version":1.5,"AccessKeyId":"a","SecretAccessKey":"s"})",
       std::string(kParse) + "Invalid field in response: `Version`. "},
      {R"({"Version":2,"AccessKeyId":"a","SecretAccessKey":"s"})",
       std::string(kParse) + "Invalid field in response: `version`. unknown version number: 2"},
      {R"({"Version":1,"SecretAccessKey":"s"})", std::string(kParse) + "Expected field `AccessKeyId` in response but it was missing"},
      {R"({"Version":1,"AccessKeyId":"a"})", std::string(kParse) + "Expected field `SecretAccessKey` in response but it was missing"},
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"soon"})",
       std::string(kParse) + "Invalid field in response: `Expiration`. invalid date-time: "},
      {R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s"} x)",
       std::string(kParse) + "found more JSON tokens after completing parsing"},
      {"", std::string(kParse) + "invalid JSON in response: expected a JSON document starting with `{`"},
  };
  for (const auto& c : cases) {
    base::log::ScopedCapture capture;
    auto creds = run(print(c.json));
    if (!c.error.empty()) {
      ASSERT_FALSE(creds.has_value()) << c.json;
      EXPECT_EQ(creds.error().kind(), CredentialsError::Kind::ProviderError);
      EXPECT_EQ(creds.error().source()->message().substr(0, c.error.size()), c.error) << c.json;
      continue;
    }
    ASSERT_TRUE(creds.has_value()) << c.json << ": " << base::DisplayErrorContext(creds.error());
    EXPECT_EQ(creds->access_key_id(), "a");
    EXPECT_EQ(creds->secret_access_key(), "s");
    EXPECT_FALSE(creds->expiry());
    EXPECT_FALSE(creds->account_id());
    EXPECT_EQ(creds->provider_name(), "CredentialProcess");
    EXPECT_EQ(*creds->get_property<std::vector<NxrCredentialFeature>>(),
              std::vector<NxrCredentialFeature>{NxrCredentialFeature::CredentialsProcess});
    EXPECT_TRUE(capture.contains(
        "no expiration provided for credentials provider credentials. these credentials will never be refreshed."));
  }
  EXPECT_EQ(run(print(R"({"version":1,"ACCESSKEYID":"a","secretaccesskey":"s","SESSIONTOKEN":"t"})"))->session_token(), "t");
}

TEST(CredentialProcessProvider, ExpiryAndAccountId) {
  const std::string base = R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s")";
  auto z = run(print(base + R"(,"Expiration":"2030-01-02T03:04:05Z"})"));
  auto plus2 = run(print(base + R"(,"Expiration":"2030-01-02T03:04:05+02:00"})"));
  auto past = run(print(base + R"(,"Expiration":"2001-01-01T00:00:00.5Z"})"));
  ASSERT_TRUE(z && plus2 && past);
  EXPECT_EQ(*z->expiry() - *plus2->expiry(), 2h);
  EXPECT_EQ(past->expiry()->time_since_epoch(), std::chrono::milliseconds(978307200500));
  EXPECT_EQ(run(print(base + R"(,"AccountId":"doc"})"), "profile")->account_id()->as_str(), "doc");
  EXPECT_EQ(run(print(base + "}"), "profile")->account_id()->as_str(), "profile");
  EXPECT_EQ(run(print(base + R"(,"Expiration":"9999-01-02T03:04:05Z"})")).error().source()->message(),
            std::string(kParse) + "credential expiration time cannot be represented by a SystemTime");
}

TEST(CredentialProcessProvider, ExitStatusOutputAndCaps) {
  const std::string valid = print(R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s"})");
  struct Case {
    std::string command;
    std::string error;
  };
  const std::string exited = "Error retrieving credentials: external process exited with code ";
  const Case cases[] = {
      {"echo oops >&2; " + valid + "; exit 1", exited + "exit status: 1. Stderr: oops\n"},
      {"kill -KILL $$", exited + "signal: 9 (SIGKILL). Stderr: "},
      {"printf '\\377' >&2; exit 2", exited + "exit status: 2. Stderr: could not decode stderr as UTF-8"},
      {"printf '\\377'",
       "Error retrieving credentials from external process: could not decode output as UTF-8: invalid utf-8 sequence of 1 "
       "bytes from index 0"},
      {"head -c 2097152 /dev/zero", "credential process output exceeded 1048576 bytes"},
      {"head -c 2097152 /dev/zero >&2; exit 1", "credential process output exceeded 1048576 bytes"},
      // Both streams written at once: read together, no deadlock.
      {"head -c 921600 /dev/zero >&2 & head -c 921600 /dev/zero; wait",
       std::string(kParse) + "invalid JSON in response: Error at offset 0: unexpected token '" + std::string(1, '\0') + "'. Expected one of '{', "
                             "'[', '\"', 'null', 'true', 'false', <number>"},
  };
  for (const auto& c : cases) {
    auto creds = run(c.command);
    ASSERT_FALSE(creds.has_value()) << c.command;
    EXPECT_EQ(creds.error().kind(), CredentialsError::Kind::ProviderError);
    EXPECT_EQ(creds.error().source()->message(), c.error) << c.command;
  }
}

TEST(CredentialProcessProvider, LogsNeitherArgumentsNorSecretsAndShortensStderr) {
  test_support::PlainLogCapture log;
  auto ok = run("true MARKER_ARG; " + print(R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"SEKRET"})"));
  ASSERT_TRUE(ok.has_value());
  auto chain = meta::credentials::chain::CredentialsProviderChain::first_try(
      "Process", provider("head -c 10240 /dev/zero | tr '\\0' e >&2; exit 1 MARKER_ARG"));
  auto failed = base::block_on(chain.credentials());
  ASSERT_FALSE(failed.has_value());
  // The error keeps the whole standard error; its log line shows 4 KiB of it and the length.
  EXPECT_EQ(failed.error().source()->message().size(),
            std::string_view("Error retrieving credentials: external process exited with code exit status: 1. Stderr: ").size() +
                10240);
  const std::string text = log.text();
  EXPECT_EQ(text.find("MARKER_ARG"), std::string::npos) << text;
  EXPECT_EQ(text.find("SEKRET"), std::string::npos);
  EXPECT_NE(text.find("loading credentials from external process command=true ** arguments redacted **"), std::string::npos)
      << text;
  EXPECT_NE(text.find("executed command (unredacted)"), std::string::npos);
  EXPECT_NE(text.find("… (10240 bytes)"), std::string::npos);
  EXPECT_EQ(text.find(std::string(4097, 'e')), std::string::npos);
  EXPECT_LT(text.size(), 3 * 4096 + 4000u);
}

TEST(CredentialProcessProvider, AnAbandonedRequestLeavesNoZombie) {
  test_support::TempDir dir;
  const auto pid_file = dir / "pid";
  auto p = provider("echo $$ > " + test_support::shell_quoted(pid_file) + "; sleep 0.3; " +
                    print(R"({"Version":1,"AccessKeyId":"a","SecretAccessKey":"s"})"));
  auto result = base::block_on(base::timeout(std::chrono::milliseconds(100), p.credentials()));
  EXPECT_FALSE(result.has_value());
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(pid_file); }));
  std::string pid;
  ASSERT_TRUE(test_support::wait_until([&] {
    std::ifstream(pid_file) >> pid;
    return !pid.empty();
  }));
  EXPECT_TRUE(test_support::wait_until([&] { return !std::filesystem::exists("/proc/" + pid); }, 10s)) << pid;
}

// The pid of the shell that ran a command which began with `echo $$ > file`.
pid_t shell_pid(const std::filesystem::path& pid_file) {
  pid_t pid = 0;
  test_support::wait_until([&] {
    std::ifstream(pid_file) >> pid;
    return pid > 0;
  });
  return pid;
}

// A command still running at its limit ends with everything it started, and the request fails
// naming the limit; so does one whose caller gives up first. The process group is empty after.
TEST(CredentialProcessProvider, ACommandPastItsLimitOrGivenUpOnEndsWithItsGroup) {
  test_support::TempDir dir;
  const auto pid_file = dir / "pid";
  const std::string command = "echo $$ > " + test_support::shell_quoted(pid_file) + "; sleep 100 & sleep 100; wait";
  EXPECT_EQ(kTimeLimit, 60s);
  {
    auto p = CredentialProcessProvider::builder().command(CommandWithSensitiveArgs(command)).time_limit(1500ms).build();
    const auto start = std::chrono::steady_clock::now();
    auto r = base::block_on(p.provide_credentials().get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CredentialsError::Kind::ProviderError);
    EXPECT_EQ(r.error().source()->message(),
              "Error retrieving credentials from external process: the command did not finish within 1.5s");
    const pid_t pgid = shell_pid(pid_file);
    ASSERT_GT(pgid, 0);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pgid))) << "the shell was reaped";
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::live_group_members(pgid).empty(); }, 2s)) << pgid;
  }
  std::filesystem::remove(pid_file);
  {
    auto p = provider(command);
    auto given_up = base::block_on(base::timeout(1500ms, p.credentials()));
    EXPECT_FALSE(given_up.has_value());
    const pid_t pgid = shell_pid(pid_file);
    ASSERT_GT(pgid, 0);
    const std::string proc = "/proc/" + std::to_string(pgid);
    EXPECT_TRUE(test_support::wait_until(
        [&] { return !std::filesystem::exists(proc) && test_support::live_group_members(pgid).empty(); }, 5s))
        << pgid;
  }
}

TEST(CommandWithSensitiveArgs, Redaction) {
  struct Case {
    std::string command, shown;
  };
  const Case cases[] = {
      {"getcreds --token x", "getcreds ** arguments redacted **"},
      {"getcreds\t--token", "getcreds ** arguments redacted **"},
      {"getcreds\n--token", "getcreds ** arguments redacted **"},
      {"getcreds\u00a0--token", "getcreds ** arguments redacted **"},
      {"caf\u00e9\u3000x", "caf\u00e9 ** arguments redacted **"},
      {" leading", " ** arguments redacted **"},
      {"whole", "whole"},
      {"bad\xff\xe3x", "bad\xff\xe3x"},
  };
  for (const auto& c : cases) {
    const CommandWithSensitiveArgs cmd(c.command);
    EXPECT_EQ(cmd.to_string(), c.shown) << c.command;
    EXPECT_EQ(cmd.unredacted(), c.command);
  }
  EXPECT_EQ(base::debug_string(CommandWithSensitiveArgs("a \"b\"")), "\"a ** arguments redacted **\"");
  EXPECT_EQ(base::debug_string(provider("getcreds --token x", "42")),
            "CredentialProcessProvider { command: \"getcreds ** arguments redacted **\", profile_account_id: "
            "Some(AccountId { inner: \"42\" }) }");
  EXPECT_DEATH((void)CredentialProcessProvider::builder().build(), "should be set");
}

}  // namespace
}  // namespace nxr_config::credential_process
