#pragma once
// Install, update and uninstall: the subsystem's error and the release channel the user
// follows.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/semver.hpp"
#include "kiv_integrations/error.hpp"
#include "kiv_request/http.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_util/error.hpp"
#include "kiv_util/manifest.hpp"

namespace kiv_install {

class Error {
 public:
  enum class Kind {
    Io,
    UnsupportedPlatform,
    Util,
    Integration,
    Settings,
    Request,
    PathConversionError,
    Semver,
    SystemTime,
    EnumParse,
    UnclearVersion,
    PackageManaged,
    UpdateFailed,
    UpdateFailedPermissions,
    SystemNotOnChannel,
    ManifestNotFound,
    UpdateInProgress,
    Nul,
    SystemIdNotFound,
    BundleMetadataNotFound,
    UnsupportedVariant,
  };

  // Wrapping conversions.
  Error(base::IoError e);                              // NOLINT: implicit on purpose
  Error(kiv_util::Error e);                            // NOLINT
  Error(kiv_util::directories::DirectoryError e);      // NOLINT: as Util
  Error(kiv_integrations::Error e);                    // NOLINT
  Error(kiv_settings::Error e);                        // NOLINT
  Error(kiv_request::HttpError e);                     // NOLINT
  Error(base::semver::Error e);                        // NOLINT

  static Error unsupported_platform() { return Error(Kind::UnsupportedPlatform); }
  static Error path_conversion_error(std::string text) { return Error(Kind::PathConversionError, std::move(text)); }
  static Error system_time() { return Error(Kind::SystemTime); }
  static Error enum_parse() { return Error(Kind::EnumParse); }
  static Error unclear_version() { return Error(Kind::UnclearVersion); }
  static Error package_managed() { return Error(Kind::PackageManaged); }
  static Error update_failed(std::string text) { return Error(Kind::UpdateFailed, std::move(text)); }
  static Error update_failed_permissions(std::string text) {
    return Error(Kind::UpdateFailedPermissions, std::move(text));
  }
  static Error system_not_on_channel() { return Error(Kind::SystemNotOnChannel); }
  static Error manifest_not_found() { return Error(Kind::ManifestNotFound); }
  static Error update_in_progress() { return Error(Kind::UpdateInProgress); }
  // A path holding a zero byte, by its text.
  static Error nul(std::string path) { return Error(Kind::Nul, std::move(path)); }
  static Error system_id_not_found() { return Error(Kind::SystemIdNotFound); }
  static Error bundle_metadata_not_found() { return Error(Kind::BundleMetadataNotFound); }
  static Error unsupported_variant(std::string name) { return Error(Kind::UnsupportedVariant, std::move(name)); }

  Kind kind() const { return kind_; }
  // The text of PathConversionError, UpdateFailed, UpdateFailedPermissions, Nul and
  // UnsupportedVariant.
  const std::string* text() const { return std::get_if<std::string>(&payload_); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

  std::string message() const;
  std::string to_string() const { return message(); }
  // The wrapped error's own cause, or null.
  const base::Error* source() const { return cause_.get(); }
  // The kind's name, with the carried value in parentheses: UpdateFailed("...").
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Error(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}

  Kind kind_;
  std::variant<std::monostate, std::string, base::IoError, kiv_util::Error, kiv_integrations::Error, kiv_settings::Error,
               kiv_request::HttpError, base::semver::Error>
      payload_;
  std::shared_ptr<const base::Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// The channel the user follows: the state key "updates.channel" when it holds a text (exactly
// "stable", "beta", "qa" or "nightly", else EnumParse); otherwise the build's default channel,
// raised to beta when the setting "app.beta" is true. Read afresh on every call.
Result<kiv_util::manifest::Channel> get_channel();
// The same decision from its inputs.
Result<kiv_util::manifest::Channel> channel_from(const std::optional<std::string>& stored,
                                                 kiv_util::manifest::Channel default_channel, bool beta);

}  // namespace kiv_install

BASE_FMT_DISPLAY(kiv_install::Error);
