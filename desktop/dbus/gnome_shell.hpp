#pragma once
// GNOME Shell's extension service on the session bus, and the program's own extension: its
// identity, state and version as the shell reports them, its installation from the packaged
// archive and its removal.
//
//   auto shell = dbus::gnome_shell::ShellExtensions::real(ctx);    // a weak_ptr to the context
//   auto uuid = co_await shell.extension_uuid();                     // by the shell's version
//   auto status = co_await dbus::gnome_shell::get_extension_status(ctx, shell, 3);
//   co_await shell.install_bundled_extension(zip_path);              // unpacked into ~/.local/...
//
// Tests use ShellExtensions::fake over a SharedFake in place of the shell.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/parse_int.hpp"
#include "base/sync.hpp"
#include "dbus/connection.hpp"
#include "dbus/mod.hpp"
#include "dbus/value.hpp"
#include "dbus/zip.hpp"
#include "kiv_os_shim/context.hpp"
#include "kiv_util/directories.hpp"

namespace dbus::gnome_shell {

// The extension's UUID from GNOME Shell 45 on, and the one of its build for 44 and earlier.
inline constexpr std::string_view EXTENSION_UUID = "tavi-integration@orvane.dev";
inline constexpr std::string_view LEGACY_EXTENSION_UUID = "tavi-integration-legacy@orvane.dev";

class ExtensionsError {
 public:
  // In declaration order; the index of the held value is the kind.
  enum class Kind {
    BusError,
    StdIo,
    Bus,
    Zip,
    Value,
    InvalidMajorVersion,
    DirectoryError,
    InvalidContext,
    UnknownState,
    Other,
  };

  ExtensionsError(dbus::BusError e) : value_(std::in_place_index<0>, std::move(e)) {}  // NOLINT
  ExtensionsError(base::IoError e) : value_(std::in_place_index<1>, std::move(e)) {}   // NOLINT
  ExtensionsError(ClientError e) : value_(std::in_place_index<2>, std::move(e)) {}     // NOLINT
  ExtensionsError(zip::ZipError e) : value_(std::in_place_index<3>, std::move(e)) {}   // NOLINT
  ExtensionsError(ValueError e) : value_(std::in_place_index<4>, std::move(e)) {}      // NOLINT
  ExtensionsError(base::ParseIntError e) : value_(std::in_place_index<5>, e) {}        // NOLINT
  ExtensionsError(kiv_util::directories::DirectoryError e)                             // NOLINT
      : value_(std::in_place_index<6>, std::move(e)) {}
  static ExtensionsError invalid_context() { return ExtensionsError(std::in_place_index<7>, std::monostate{}); }
  static ExtensionsError unknown_state(std::uint32_t n) { return ExtensionsError(std::in_place_index<8>, n); }
  static ExtensionsError other(std::string text) { return ExtensionsError(std::in_place_index<9>, std::move(text)); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The wrapped value of a kind (null for another kind).
  template <Kind K>
  const auto* get() const {
    return std::get_if<static_cast<std::size_t>(K)>(&value_);
  }

  // Wrapping kinds show the wrapped error's text; "Invalid major version: <debug>",
  // "Invalid Context reference", "Unknown state: <n>", "Error: \"<text>\"".
  std::string message() const;
  std::string to_string() const { return message(); }
  // Wrapping kinds report the wrapped error's cause; InvalidMajorVersion the parse error.
  std::optional<base::Error> source() const;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  template <std::size_t I, class T>
  ExtensionsError(std::in_place_index_t<I> i, T v) : value_(i, std::move(v)) {}
  std::variant<dbus::BusError, base::IoError, ClientError, zip::ZipError, ValueError, base::ParseIntError,
               kiv_util::directories::DirectoryError, std::monostate, std::uint32_t, std::string>
      value_;
};

template <class T>
using Result = std::expected<T, ExtensionsError>;

// The process's one session-bus connection, made on first use (concurrent first callers make
// one) and made again when the one kept has closed.
base::awaitable<std::expected<std::shared_ptr<Connection>, dbus::BusError>> session_bus();

namespace testing {
// Forgets the kept session-bus connection (tests that start a bus of their own).
void reset_session_bus();
// The number of session-bus connections made so far.
std::size_t session_bus_connections();
}  // namespace testing

// What a property read fails with: the call, or a value of another type.
using PropertyError = std::variant<ClientError, ValueError>;

// The typed proxy of org.gnome.Shell.Extensions. Its property cache is filled from GetAll on
// the first property read and lives as long as the proxy.
class ShellExtensionsProxy {
 public:
  static constexpr std::string_view DESTINATION = "org.gnome.Shell.Extensions";
  static constexpr std::string_view PATH = "/org/gnome/Shell/Extensions";
  static constexpr std::string_view INTERFACE = "org.gnome.Shell.Extensions";

  enum class CacheProperties { Lazily, No };

  class Builder {
   public:
    explicit Builder(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
    Builder& destination(std::string v) {
      destination_ = std::move(v);
      return *this;
    }
    Builder& path(std::string v) {
      path_ = std::move(v);
      return *this;
    }
    Builder& interface(std::string v) {
      interface_ = std::move(v);
      return *this;
    }
    Builder& cache_properties(CacheProperties v) {
      cache_ = v;
      return *this;
    }
    Builder& uncached_properties(std::vector<std::string> v) {
      uncached_ = std::move(v);
      return *this;
    }
    // Makes no bus call.
    std::expected<ShellExtensionsProxy, ClientError> build() const;

   private:
    std::shared_ptr<Connection> conn_;
    std::string destination_{DESTINATION};
    std::string path_{PATH};
    std::string interface_{INTERFACE};
    CacheProperties cache_ = CacheProperties::Lazily;
    std::vector<std::string> uncached_;
  };

  static Builder builder(std::shared_ptr<Connection> conn) { return Builder(std::move(conn)); }
  static std::expected<ShellExtensionsProxy, ClientError> create(std::shared_ptr<Connection> conn) {
    return builder(std::move(conn)).build();
  }

  base::awaitable<std::expected<Dict, ClientError>> get_extension_info(std::string uuid);
  base::awaitable<std::expected<bool, ClientError>> enable_extension(std::string uuid);
  base::awaitable<std::expected<bool, ClientError>> uninstall_extension(std::string uuid);
  base::awaitable<std::expected<std::string, PropertyError>> shell_version();

 private:
  ShellExtensionsProxy() = default;
  base::awaitable<std::expected<bool, ClientError>> call_bool(std::string method, std::string uuid);
  base::awaitable<std::expected<Value, ClientError>> property(std::string name);

  std::shared_ptr<Connection> conn_;
  std::string destination_, path_, interface_;
  CacheProperties cache_ = CacheProperties::Lazily;
  std::vector<std::string> uncached_;
  std::optional<Dict> properties_;
};

// A new proxy on the shared session-bus connection.
base::awaitable<std::expected<ShellExtensionsProxy, dbus::BusError>> new_proxy();

// The shell's version: the number before the first dot, and the text after it up to the next.
struct GnomeShellVersion {
  std::uint32_t major = 0;
  std::string minor;

  // "45.1" -> {45, "1"}; "3.38.4" -> {3, "38"}; "+45.rc" -> {45, "rc"}. A major part that is not
  // a number is InvalidMajorVersion; a text without a dot the BusError InvalidVersion.
  static Result<GnomeShellVersion> parse(std::string_view text);
  bool operator==(const GnomeShellVersion&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

enum class ExtensionState : std::uint32_t {
  NotFound = 0,
  Enabled = 1,
  Disabled = 2,
  Error = 3,
  OutOfDate = 4,
  Downloading = 5,
  Initialized = 6,
  Disabling = 7,
  Enabling = 8,
};
// 1 to 8; nothing else.
std::optional<ExtensionState> extension_state_from_u32(std::uint32_t n);
std::string_view to_string(ExtensionState s);

class ExtensionInstallationStatus {
 public:
  enum class Kind { GnomeShellNotRunning, NotInstalled, Errored, RequiresReboot, UnexpectedVersion, NotEnabled, Enabled };
  ExtensionInstallationStatus(Kind k) : kind_(k) {}  // NOLINT
  static ExtensionInstallationStatus unexpected_version(std::uint32_t installed_version) {
    ExtensionInstallationStatus s(Kind::UnexpectedVersion);
    s.installed_version_ = installed_version;
    return s;
  }
  Kind kind() const { return kind_; }
  // The installed version of UnexpectedVersion.
  std::uint32_t installed_version() const { return installed_version_; }
  bool operator==(const ExtensionInstallationStatus&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::uint32_t installed_version_ = 0;
};

// The one member of an extension's "metadata.json" that is read.
struct ExtensionMetadata {
  std::uint32_t version = 0;
  // A JSON object with exactly one "version", an integer from 0 to 4294967295; other members
  // are ignored. The error's text is for logs only.
  static std::expected<ExtensionMetadata, std::string> parse(std::string_view text);
};

// A double as unsigned 32-bit: below 0 and NaN give 0, above the range its maximum, a fraction
// is cut off.
std::uint32_t saturating_u32(double v);

// The shell's service in memory.
struct Fake {
  GnomeShellVersion shell_version;
  Dict extension_info;
  std::weak_ptr<const kiv_os_shim::Context> ctx;
};
struct SharedFake {
  base::AsyncMutex mutex;
  Fake fake;
};

class ShellExtensions {
 public:
  // The real shell, over D-Bus. The handle never keeps the context alive.
  static ShellExtensions real(std::weak_ptr<const kiv_os_shim::Context> ctx) { return ShellExtensions(std::move(ctx)); }
  static ShellExtensions fake(std::shared_ptr<SharedFake> fake) { return ShellExtensions(std::move(fake)); }

  bool is_fake() const { return fake_ != nullptr; }
  // The context as a strong reference, or InvalidContext.
  base::awaitable<Result<kiv_os_shim::ContextArc>> ctx() const;

  base::awaitable<Result<GnomeShellVersion>> gnome_shell_version() const;
  // The legacy UUID for a shell up to 44, the current one from 45.
  base::awaitable<Result<std::string>> extension_uuid() const;
  base::awaitable<Result<Dict>> get_extension_info() const;
  base::awaitable<Result<ExtensionState>> get_extension_state() const;
  base::awaitable<Result<std::uint32_t>> get_extension_version() const;
  base::awaitable<Result<bool>> is_gnome_shell_running() const;
  // Real: the shell's answer. Fake: whether a Disabled extension became Enabled.
  base::awaitable<Result<bool>> enable_extension() const;
  // True when the local directory existed and was removed; otherwise the shell's answer (real)
  // or whether the fake knew the extension.
  base::awaitable<Result<bool>> uninstall_extension() const;
  // Real: unpacks the archive at `path` into the extension's local directory. Fake: `path` names
  // a version file, whose number goes into a "metadata.json" written there.
  base::awaitable<Result<void>> install_bundled_extension(std::filesystem::path path) const;
  base::awaitable<Result<void>> write_fake_extension_to_fs(std::uint32_t version) const;

 private:
  explicit ShellExtensions(std::weak_ptr<const kiv_os_shim::Context> ctx) : ctx_(std::move(ctx)) {}
  explicit ShellExtensions(std::shared_ptr<SharedFake> fake) : fake_(std::move(fake)) {}
  std::weak_ptr<const kiv_os_shim::Context> ctx_;
  std::shared_ptr<SharedFake> fake_;
};

// The home directory joined with ".local/share/gnome-shell/extensions" and the UUID.
std::expected<std::filesystem::path, kiv_util::directories::DirectoryError> local_extension_directory(
    kiv_os_shim::ContextRef ctx, std::string_view uuid);
// Removes that directory (or the link standing there, not its target) when something is there;
// true when something was removed.
base::awaitable<Result<bool>> remove_local_extension_directory(const kiv_os_shim::Context& ctx, std::string_view uuid);

base::awaitable<Result<ExtensionInstallationStatus>> get_extension_status(kiv_os_shim::ContextArc ctx,
                                                                          const ShellExtensions& extensions,
                                                                          std::optional<std::uint32_t> packaged_version);

// Unpacks the zip archive at `archive` into `target`, replacing what the target held. The archive
// is checked whole (directory, names, data and checksums) and unpacked into a sibling directory
// first; the target is replaced only when that has succeeded, so a bad archive leaves it as it
// was. Entry names that are absolute, hold NUL or climb out with ".." are refused.
base::awaitable<Result<void>> extract_zip(std::filesystem::path archive, std::filesystem::path target);

}  // namespace dbus::gnome_shell

BASE_FMT_DISPLAY(dbus::gnome_shell::ExtensionsError);
