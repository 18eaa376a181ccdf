/*
 * Builds the user-agent record from fixed build values and the environment, and renders it as the
 * short and the long header text. Small append helpers write the pieces that both texts share, so
 * the two agree on sdk, os and language. The long text puts its pieces in a fixed order, each
 * followed by one space, and drops the space left at the end.
 */
#include "nxr_runtime/user_agent.hpp"


#include <fmt/format.h>

#include "nxr_trelk_runtime_api/http/headers.hpp"

namespace nxr_runtime::user_agent {

namespace {

// The implementation language and the compiler of this build; both header tokens.
constexpr std::string_view kLanguage = "cpp";
std::string compiler_version() { return fmt::format("gcc-{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__); }

// Each entry brings its own leading space, so the list can directly follow the piece it belongs to
// and an empty list adds nothing.
void append_list(std::string& out, const std::vector<AdditionalMetadata>& list) {
  for (const auto& item : list) {
    out += " md/";
    out += item.value();
  }
}

void append_language(std::string& out, const LanguageMetadata& l) {
  out += "lang/";
  out += l.lang;
  out += '/';
  out += l.version;
  append_list(out, l.extras);
}

void append_os(std::string& out, const OsMetadata& os) {
  out += "os/";
  out += os.os_family;
  if (os.version) {
    out += '/';
    out += *os.version;
  }
}

void append_sdk(std::string& out, const SdkMetadata& sdk) {
  out += "nxr-sdk-";
  out += sdk.name;
  out += '/';
  out += sdk.version;
}

}  // namespace

std::string InvalidMetadataValue::message() const {
  return "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  "
         "'\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

// Takes the text by value and hands the same text back, so a caller can move it in and out without
// a copy.
std::expected<std::string, InvalidMetadataValue> validate_metadata(std::string value) {
  // The header-token characters; the empty text passes.
  if (!value.empty() && !nxr_trelk_runtime_api::http::headers::is_token(value)) {
    return std::unexpected(InvalidMetadataValue{});
  }
  return value;
}

// The constructor is private, so this check is the only way to make an entry from raw text.
std::expected<AdditionalMetadata, InvalidMetadataValue> AdditionalMetadata::new_(std::string value) {
  auto checked = validate_metadata(std::move(value));
  if (!checked) return std::unexpected(checked.error());
  return AdditionalMetadata(std::move(*checked));
}

NxrUserAgent NxrUserAgent::new_from_environment(const Env& env, ApiMetadata api_metadata) {
  NxrUserAgent ua(std::move(api_metadata));
  ua.sdk_metadata_ = SdkMetadata{std::string(kLanguage), "1.3.9"};
  ua.ua_metadata_ = UaMetadata{"2.1"};
  // Without an os version the piece is just "os/linux", with no trailing slash.
  ua.os_metadata_ = OsMetadata{"linux", std::nullopt};
  ua.language_metadata_ = LanguageMetadata{std::string(kLanguage), compiler_version(), {}};
  // Only an unset variable leaves the piece out; a variable set to empty text still gives
  // "exec-env/".
  if (auto exec_env = env.get("NXR_EXECUTION_ENV")) ua.exec_env_metadata_ = ExecEnvMetadata{std::move(*exec_env)};
  return ua;
}

// Optional pieces are skipped together with their space, so no double spaces appear between the
// pieces.
std::string NxrUserAgent::nxr_ua_header() const {
  std::string out;
  out.reserve(256);
  append_sdk(out, sdk_metadata_);
  out += " ua/";
  out += ua_metadata_.version;
  out += ' ';
  out += api_metadata_.to_string();
  out += ' ';
  append_os(out, os_metadata_);
  out += ' ';
  append_language(out, language_metadata_);
  out += ' ';
  if (exec_env_metadata_) {
    out += "exec-env/";
    out += exec_env_metadata_->name;
    out += ' ';
  }
  // An empty set must be skipped here, or a bare "m/" would be written.
  if (!business_metrics_.is_empty()) {
    out += "m/";
    out += business_metrics_.joined_codes();
    out += ' ';
  }
  for (const auto& framework : framework_metadata_) {
    out += "lib/";
    out += framework.name;
    if (framework.version) {
      out += '/';
      out += *framework.version;
    }
    // The entries stay next to their own library: name "a", version "1" and entry "x" give
    // "lib/a/1 md/x".
    append_list(out, framework.additional);
    out += ' ';
  }
  for (const auto& md : additional_metadata_) {
    out += md.to_string();
    out += ' ';
  }
  if (app_name_) {
    out += "app/";
    out += app_name_->as_str();
  }
  // The app name is the one piece written without a space after it. When it is absent, the text
  // ends in the space of the piece before, for example "lang/cpp/gcc-12.2.0 ".
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Metrics, libraries, extra metadata and the app name never reach this text, so adding them to a
// record changes only the long one.
std::string NxrUserAgent::ua_header() const {
  std::string out;
  append_sdk(out, sdk_metadata_);
  out += ' ';
  append_os(out, os_metadata_);
  out += ' ';
  append_language(out, language_metadata_);
  return out;
}

void NxrUserAgent::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("NxrUserAgent")
      .field("api_metadata", api_metadata_)
      .field("exec_env", exec_env_metadata_ ? std::optional(exec_env_metadata_->name) : std::nullopt)
      .field("business_metrics", business_metrics_)
      .field("additional_metadata", additional_metadata_)
      .field("app_name", app_name_)
      .finish_non_exhaustive();
}

}  // namespace nxr_runtime::user_agent
