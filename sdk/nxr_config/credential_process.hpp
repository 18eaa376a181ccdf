#pragma once
// Credentials from an external command named by a profile's "credential_process": the command
// runs through "sh -c" on every request and prints one JSON document (Version 1, AccessKeyId,
// SecretAccessKey, optional SessionToken, Expiration and AccountId) on its standard output.
//
//   auto provider = CredentialProcessProvider::builder()
//                       .command(CommandWithSensitiveArgs("getcreds --profile dev"))
//                       .build();
//   auto creds = co_await provider.credentials();
//
// Each captured stream is kept up to kMaxOutputBytes (the rest is still read, so the command
// never blocks); a stream over it fails the request. The command runs in a process group of its
// own for at most kTimeLimit: past it the whole group is killed and the request fails naming the
// limit. A request abandoned while the command runs (its coroutine cancelled or dropped) kills
// the group too; either way the command is reaped.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/process.hpp"
#include "nxr_config/json_credentials.hpp"
#include "nxr_config/sensitive_command.hpp"
#include "nxr_credential_types/provider.hpp"

namespace nxr_config::credential_process {

using json_credentials::InvalidJsonCredentials;
using nxr_credential_types::attributes::AccountId;
using nxr_credential_types::credentials_impl::Credentials;
using nxr_credential_types::provider::CredentialsError;
using nxr_credential_types::provider::ProvideCredentials;
using sensitive_command::CommandWithSensitiveArgs;
using SystemTime = std::chrono::system_clock::time_point;
namespace future = nxr_credential_types::provider::future;

inline constexpr std::size_t kMaxOutputBytes = 1 << 20;
// How long a command may run before it is ended.
inline constexpr std::chrono::nanoseconds kTimeLimit = std::chrono::seconds(60);
// How much of a command's standard error a log line shows.
inline constexpr std::size_t kLoggedStderrBytes = 4096;

// The command did not exit with 0. The display text holds the whole standard error; the debug
// form and `log_message` show its first kLoggedStderrBytes and its length.
class ProcessExitedError {
 public:
  ProcessExitedError(base::process::ExitStatus status, std::string stderr_text)
      : status_(status), stderr_(std::move(stderr_text)) {}
  const base::process::ExitStatus& status() const { return status_; }
  const std::string& stderr_text() const { return stderr_; }

  // "Error retrieving credentials: external process exited with code exit status: 1. Stderr: ..."
  std::string message() const;
  std::string to_string() const { return message(); }
  std::string log_message() const;
  // ProcessExitedError { status: .., stderr: "..", stderr_len: N }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  base::process::ExitStatus status_;
  std::string stderr_;
};

// base::DisplayErrorContext for log fields: a command's standard error shortened as above.
std::string error_context_for_log(const CredentialsError& error);

class CredentialProcessProvider final : public ProvideCredentials {
 public:
  class Builder {
   public:
    Builder command(CommandWithSensitiveArgs command) && {
      command_.emplace(std::move(command));
      return std::move(*this);
    }
    Builder& set_account_id(std::optional<AccountId> account_id) {
      account_id_ = std::move(account_id);
      return *this;
    }
    // How long the command may run; kTimeLimit unless set.
    Builder time_limit(std::chrono::nanoseconds limit) && {
      time_limit_ = limit;
      return std::move(*this);
    }
    // A builder without a command is a programming error ("should be set").
    CredentialProcessProvider build() &&;

   private:
    std::optional<CommandWithSensitiveArgs> command_;
    std::optional<AccountId> account_id_;
    std::chrono::nanoseconds time_limit_ = kTimeLimit;
  };
  static Builder builder() { return Builder(); }

  // Runs the command once and reads its document. Every failure is a ProviderError.
  base::awaitable<future::CredentialsResult> credentials() const;

  // CredentialProcessProvider { command: "getcreds ** arguments redacted **", profile_account_id: None }
  void fmt_debug(base::DebugFormatter& f) const override;
  // Nothing runs until the future is first awaited; the future holds copies of what it needs.
  future::ProvideCredentials provide_credentials() const override { return credentials(); }

 private:
  CredentialProcessProvider(CommandWithSensitiveArgs command, std::optional<AccountId> account_id,
                            std::chrono::nanoseconds time_limit)
      : command_(std::move(command)), profile_account_id_(std::move(account_id)), time_limit_(time_limit) {}
  CommandWithSensitiveArgs command_;
  std::optional<AccountId> profile_account_id_;
  std::chrono::nanoseconds time_limit_;
};

// The command's document as credentials (provider name "CredentialProcess"); the document's
// "AccountId" wins over `account_id`.
std::expected<Credentials, InvalidJsonCredentials> parse_credential_process_json_credentials(
    std::string_view text, const std::optional<AccountId>& account_id);
// An RFC 3339 date-time, "Z" or a numeric offset, as the instant it denotes.
std::expected<SystemTime, InvalidJsonCredentials> parse_expiration(std::string_view text);

}  // namespace nxr_config::credential_process
