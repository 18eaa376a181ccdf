#pragma once
// Install, update and uninstall: the subsystem's error, the release channel the user follows,
// the update check and the update run with its progress statuses.
//
//   kiv_install::StatusCallback show = [](kiv_install::StatusReceiver rx) { rx.close(); };
//   auto updated = co_await kiv_install::update(ctx, show, {});   // false: nothing newer

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/awaitable.hpp"
#include "base/channel.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/semver.hpp"
#include "kiv_integrations/error.hpp"
#include "kiv_request/http.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_util/error.hpp"
#include "kiv_os_shim/context.hpp"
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


// A progress report of an update run.
struct UpdateStatus {
  // Percent of the package downloaded.
  struct Percent {
    float percent = 0;
  };
  // A text for the user.
  struct Message {
    std::string text;
  };
  // The message of the error that ended the update (sent once).
  struct Error {
    std::string text;
  };
  // Sent last by the AppImage installer, just before the process ends.
  struct Exit {};
  std::variant<Percent, Message, Error, Exit> value;

  void fmt_debug(base::DebugFormatter& f) const;
};

// The status channel: bounded, 16 unread statuses; a send waits while it is full and fails
// (ignored by every sender) once the receiver is closed.
inline constexpr std::size_t kStatusCapacity = 16;
using StatusSender = base::mpsc::BoundedSender<UpdateStatus>;
using StatusReceiver = base::mpsc::Receiver<UpdateStatus>;

// Called once, on the caller's task, with the receiving end once the update task has started.
using StatusCallback = std::function<void(StatusReceiver)>;

// The four flags of an update run.
struct UpdateOptions {
  // Accept the newest candidate whatever its staged rollout.
  bool ignore_rollout = false;
  // Carried to the installer; no effect on Linux.
  bool interactive = false;
  bool relaunch_dashboard = false;
  // The release index's update conditions apply.
  bool is_auto_update = false;
};

namespace index {
struct UpdatePackage;
}  // namespace index

// Is there a newer version for this machine? The running build's file type and channel, then
// the release index (RELEASE_URL) and the choice of index::Index::find_next_version. Nothing when the
// build is current.
base::awaitable<Result<std::optional<index::UpdatePackage>>> check_for_updates(bool ignore_rollout, bool is_auto_update);

// One update run: the check, the package-manager guard, the update lock, then the update task
// (the installer of the build's variant) with `on_update` given the receiving end of the status
// channel (closed at once without a callback). False when no update was found; true when one
// was installed and the run returned (a successful AppImage update ends the process instead).
base::awaitable<Result<bool>> update(kiv_os_shim::ContextArc ctx, std::optional<StatusCallback> on_update,
                                     UpdateOptions options);

// The update lock "update.lock" in the data directory holds the Unix second it was taken at; it
// is fresh for an hour. Text that is not exactly such a number counts as 0; a time to come
// counts as stale.
inline constexpr std::chrono::seconds kLockLifetime{3600};
bool lock_is_fresh(std::string_view text, std::uint64_t now);
// Takes the lock at `now` (UpdateInProgress when a fresh one is there, a stale one is replaced);
// its path.
base::awaitable<Result<std::filesystem::path>> take_update_lock(kiv_os_shim::ContextArc ctx, std::uint64_t now);

// Ends the process with `code` from any task. The exit handler, when one is set, is called
// first: the desktop quits there in order, and the handler returns only when it could not end
// the process itself. Then the logs are flushed and the process leaves at once, without running
// destructors under the tasks still on the runtime (as the local quit does when no event loop is
// left).
[[noreturn]] void exit_process(int code);
// Sets (or, with an empty function, clears) the exit handler of `exit_process`.
void set_exit_handler(std::function<void(int code)> handler);

}  // namespace kiv_install

BASE_FMT_DISPLAY(kiv_install::Error);
