#include "nxr_config/credential_process.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "base/zeroizing_string.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_config::credential_process {

namespace {

constexpr std::string_view log_target = "nxr_config::credential_process";
using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_trelk_json::deserialize::Token;

// At most `max` bytes of valid UTF-8 text, cut at a character boundary.
std::string_view cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t n = max;
  while (n > 0 && !base::utf8::is_char_boundary(text, n)) --n;
  return text.substr(0, n);
}

std::string shortened_stderr(const std::string& text) {
  if (text.size() <= kLoggedStderrBytes) return text;
  return fmt::format("{}… ({} bytes)", cut(text, kLoggedStderrBytes), text.size());
}

constexpr std::string_view kExitedPrefix = "Error retrieving credentials: external process exited with code ";

}  // namespace

std::string ProcessExitedError::message() const {
  return std::string(kExitedPrefix) + status_.to_string() + ". Stderr: " + stderr_;
}

std::string ProcessExitedError::log_message() const {
  return std::string(kExitedPrefix) + status_.to_string() + ". Stderr: " + shortened_stderr(stderr_);
}

void ProcessExitedError::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ProcessExitedError")
      .field("status", status_)
      .field("stderr", cut(stderr_, kLoggedStderrBytes))
      .field("stderr_len", stderr_.size())
      .finish();
}

std::string error_context_for_log(const CredentialsError& error) {
  std::string out = error.message();
  for (const base::DynError* cause = error.source(); cause != nullptr; cause = cause->source()) {
    out += ": ";
    if (const auto* exited = cause->downcast_ref<ProcessExitedError>()) {
      out += exited->log_message();
    } else {
      out += cause->message();
    }
  }
  return out + " (" + base::debug_string(error) + ")";
}

CredentialProcessProvider CredentialProcessProvider::Builder::build() && {
  if (!command_) base::panic("should be set");
  return CredentialProcessProvider(std::move(*command_), std::move(account_id_), time_limit_);
}

void CredentialProcessProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("CredentialProcessProvider")
      .field("command", command_)
      .field("profile_account_id", profile_account_id_)
      .finish();
}

namespace {

base::awaitable<future::CredentialsResult> run(CommandWithSensitiveArgs command, std::optional<AccountId> account_id,
                                               std::chrono::nanoseconds time_limit) {
  KIV_DEBUG({{"command", command.to_string()}}, "loading credentials from external process");
  base::process::Command cmd("sh");
  // A group of its own, so that what the command starts ends with it (a time limit, a caller
  // that gives up).
  cmd.arg("-c").arg(command.unredacted()).set_stdin(base::process::Stdio::Inherit).new_process_group();
  auto running = base::process::output_capped(std::move(cmd), kMaxOutputBytes, time_limit);
  auto ran = co_await std::move(running);
  if (!ran) {
    co_return std::unexpected(
        CredentialsError::provider_error("Error retrieving credentials from external process: " + ran.error().message()));
  }
  const base::process::Output& out = ran->output;
  // The document holds the secret: its buffer is overwritten before it is freed (the reading
  // wipes what it does not hand on, on a time-out too).
  base::WipeOnExit wipe_stdout(ran->output.stdout_bytes);
  KIV_TRACE({{"command", base::dbg(command)}, {"status", base::dbg(out.status)}}, "executed command (unredacted)");
  if (ran->stdout_truncated || ran->stderr_truncated) {
    co_return std::unexpected(
        CredentialsError::provider_error(fmt::format("credential process output exceeded {} bytes", kMaxOutputBytes)));
  }
  if (!out.status.success()) {
    std::string stderr_text =
        base::utf8::is_valid(out.stderr_bytes) ? out.stderr_bytes : std::string("could not decode stderr as UTF-8");
    co_return std::unexpected(CredentialsError::provider_error(ProcessExitedError(out.status, std::move(stderr_text))));
  }
  if (auto valid = base::utf8::validate(out.stdout_bytes); !valid) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process: could not decode output as UTF-8: " + valid.error().message()));
  }
  auto creds = parse_credential_process_json_credentials(out.stdout_bytes, account_id);
  if (!creds) {
    co_return std::unexpected(CredentialsError::provider_error(
        "Error retrieving credentials from external process, could not parse response: " + creds.error().message()));
  }
  creds->get_property_mut_or_default<std::vector<NxrCredentialFeature>>().push_back(NxrCredentialFeature::CredentialsProcess);
  co_return std::move(*creds);
}

}  // namespace

base::awaitable<future::CredentialsResult> CredentialProcessProvider::credentials() const {
  return run(command_, profile_account_id_, time_limit_);
}

std::expected<SystemTime, InvalidJsonCredentials> parse_expiration(std::string_view text) {
  auto parsed = nxr_trelk_types::date_time::DateTime::from_str(text, nxr_trelk_types::date_time::TimestampFormat::DateTimeWithOffset);
  if (!parsed) return std::unexpected(InvalidJsonCredentials::invalid_field("Expiration", std::move(parsed).error()));
  auto at = parsed->to_system_time();
  if (!at) return std::unexpected(InvalidJsonCredentials::other("credential expiration time cannot be represented by a SystemTime"));
  return *at;
}

std::expected<Credentials, InvalidJsonCredentials> parse_credential_process_json_credentials(
    std::string_view text, const std::optional<AccountId>& account_id) {
  std::optional<std::int32_t> version;
  std::optional<base::CowStr> access_key_id, secret_access_key, session_token, expiration, document_account_id;
  struct Slot {
    std::string_view name;
    std::optional<base::CowStr>* value;
  };
  const Slot slots[] = {
      {"AccessKeyId", &access_key_id}, {"SecretAccessKey", &secret_access_key}, {"SessionToken", &session_token},
      {"Expiration", &expiration},     {"AccountId", &document_account_id},
  };
  json_credentials::SecretSlots secrets{&access_key_id, &secret_access_key, &session_token};
  auto walked = json_credentials::json_parse_loop(text, [&](std::string_view key, const Token& value) -> json_credentials::WalkResult {
    if (base::eq_ignore_ascii_case(key, "Version")) {
      if (value.kind() != Token::Kind::ValueNumber) return {};
      auto v = value.number().to_i32();
      if (!v) return std::unexpected(InvalidJsonCredentials::invalid_field("Version", std::move(v).error()));
      version = *v;
      return {};
    }
    if (value.kind() != Token::Kind::ValueString) return {};
    for (const Slot& slot : slots) {
      if (!base::eq_ignore_ascii_case(key, slot.name)) continue;
      auto unescaped = value.text().to_unescaped();
      if (!unescaped) return std::unexpected(InvalidJsonCredentials(std::move(unescaped).error()));
      json_credentials::SecretSlots::put(*slot.value, std::move(*unescaped));
      return {};
    }
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked).error());
  if (!version) return std::unexpected(InvalidJsonCredentials::missing_field("Version"));
  if (*version != 1) {
    return std::unexpected(
        InvalidJsonCredentials::invalid_field("version", base::BoxError::msg(fmt::format("unknown version number: {}", *version))));
  }
  if (!access_key_id) return std::unexpected(InvalidJsonCredentials::missing_field("AccessKeyId"));
  if (!secret_access_key) return std::unexpected(InvalidJsonCredentials::missing_field("SecretAccessKey"));
  std::optional<SystemTime> expiry;
  if (expiration) {
    auto at = parse_expiration(expiration->view());
    if (!at) return std::unexpected(std::move(at).error());
    expiry = *at;
  } else {
    KIV_DEBUG("no expiration provided for credentials provider credentials. these credentials will never be refreshed.");
  }
  // Copied into the credentials' own storage here: the output text goes after this call.
  auto builder = Credentials::builder()
                     .access_key_id(access_key_id->view())
                     .secret_access_key(secret_access_key->view())
                     .provider_name("CredentialProcess");
  if (session_token) builder.set_session_token(session_token->view());
  builder.set_expiry(expiry);
  if (document_account_id) {
    builder.set_account_id(AccountId(document_account_id->view()));
  } else {
    builder.set_account_id(account_id);
  }
  return std::move(builder).build();
}

}  // namespace nxr_config::credential_process
