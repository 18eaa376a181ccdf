/*
 * Carries an update run from the check through the package-manager guard and the lock file to a
 * spawned task that installs, and supplies the errors, channel choice and process exit that go
 * with it. Control enters at update(), which stops at the first step that fails; only after the
 * lock is taken does update_task() start, and from then on that task owns the lock file and the
 * sending end of the status channel. Failures travel back as Error values inside Result, while
 * progress goes separately through the channel. The exit handler is the one piece of mutable state
 * kept here between calls, and a mutex guards it.
 */
#include "kiv_install/lib.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "base/overload.hpp"
#include "base/task.hpp"
#include "kiv_install/index.hpp"
#include "kiv_install/linux.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_install {

namespace {

constexpr std::string_view log_target = "kiv_install";

// A new Kind needs a case here and in message(); without one it would fall past the switch and
// print as "Io".
std::string_view kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Io: return "Io";
    case Error::Kind::UnsupportedPlatform: return "UnsupportedPlatform";
    case Error::Kind::Util: return "Util";
    case Error::Kind::Integration: return "Integration";
    case Error::Kind::Settings: return "Settings";
    case Error::Kind::Request: return "Request";
    case Error::Kind::PathConversionError: return "PathConversionError";
    case Error::Kind::Semver: return "Semver";
    case Error::Kind::SystemTime: return "SystemTime";
    case Error::Kind::EnumParse: return "EnumParse";
    case Error::Kind::UnclearVersion: return "UnclearVersion";
    case Error::Kind::PackageManaged: return "PackageManaged";
    case Error::Kind::UpdateFailed: return "UpdateFailed";
    case Error::Kind::UpdateFailedPermissions: return "UpdateFailedPermissions";
    case Error::Kind::SystemNotOnChannel: return "SystemNotOnChannel";
    case Error::Kind::ManifestNotFound: return "ManifestNotFound";
    case Error::Kind::UpdateInProgress: return "UpdateInProgress";
    case Error::Kind::Nul: return "Nul";
    case Error::Kind::SystemIdNotFound: return "SystemIdNotFound";
    case Error::Kind::BundleMetadataNotFound: return "BundleMetadataNotFound";
    case Error::Kind::UnsupportedVariant: return "UnsupportedVariant";
  }
  return "Io";
}

// Copies the cause out of `e`, because the pointer from source() refers to something `e` may own
// and the wrapping Error has to outlive it. A cause that is already a base::Error is copied as it
// is, another type is converted first, and no cause gives null.
template <class E>
std::shared_ptr<const base::Error> cause_of(const E& e) {
  if (const auto* src = e.source()) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*src)>, base::Error>) {
      return std::make_shared<const base::Error>(*src);
    } else {
      return std::make_shared<const base::Error>(base::Error::from(*src));
    }
  }
  return nullptr;
}

}  // namespace

Error::Error(base::IoError e) : kind_(Kind::Io), payload_(std::move(e)) {}
// payload_ is assigned in the body, not in the initializer list, because members initialize in
// declaration order and payload_ comes before cause_. Moving `e` in the list would leave
// cause_of(e) reading a moved-from error. The Integration and Settings constructors follow the
// same order.
Error::Error(kiv_util::Error e) : kind_(Kind::Util), cause_(cause_of(e)) { payload_ = std::move(e); }
Error::Error(kiv_util::directories::DirectoryError e) : Error(kiv_util::Error(std::move(e))) {}
Error::Error(kiv_integrations::Error e) : kind_(Kind::Integration), cause_(cause_of(e)) { payload_ = std::move(e); }
Error::Error(kiv_settings::Error e) : kind_(Kind::Settings), cause_(cause_of(e)) { payload_ = std::move(e); }
Error::Error(kiv_request::HttpError e) : kind_(Kind::Request), payload_(std::move(e)) {}
Error::Error(base::semver::Error e) : kind_(Kind::Semver), payload_(std::move(e)) {}

// Each std::get relies on the constructors and factories pairing a kind with its payload type; a
// mismatch would throw std::bad_variant_access. PathConversionError and Nul also carry a text, but
// it is left out here and reached through text().
std::string Error::message() const {
  switch (kind_) {
    case Kind::Io: return std::get<base::IoError>(payload_).message();
    case Kind::UnsupportedPlatform: return "unsupported platform";
    case Kind::Util: return std::get<kiv_util::Error>(payload_).message();
    case Kind::Integration: return std::get<kiv_integrations::Error>(payload_).message();
    case Kind::Settings: return std::get<kiv_settings::Error>(payload_).message();
    case Kind::Request: return std::get<kiv_request::HttpError>(payload_).message();
    case Kind::PathConversionError: return "error converting path";
    case Kind::Semver: return std::get<base::semver::Error>(payload_).message();
    case Kind::SystemTime: return "second time provided was later than self";
    case Kind::EnumParse: return "Matching variant not found";
    case Kind::UnclearVersion: return "could not determine app version";
    case Kind::PackageManaged: return "please update from your package manager";
    case Kind::UpdateFailed:
    case Kind::UpdateFailedPermissions: return "failed to update: `" + std::get<std::string>(payload_) + "`";
    case Kind::SystemNotOnChannel: return "your system is not supported on this channel";
    case Kind::ManifestNotFound: return "manifest not found";
    case Kind::UpdateInProgress: return "Update in progress";
    case Kind::Nul: return "could not convert path to cstring";
    case Kind::SystemIdNotFound: return "failed to get system id";
    case Kind::BundleMetadataNotFound: return "unable to find the bundled metadata";
    case Kind::UnsupportedVariant: return "unsupported variant: " + std::get<std::string>(payload_);
  }
  return "unsupported platform";
}

// The payload alone decides the form: a kind built without a value prints as a bare name such as
// SystemTime, one with a value as name(value).
void Error::fmt_debug(base::DebugFormatter& f) const {
  auto name = kind_name(kind_);
  std::visit(
      [&](const auto& payload) {
        using P = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          f.write(name);
        } else {
          f.debug_tuple(name).field(payload).finish();
        }
      },
      payload_);
}

Result<kiv_util::manifest::Channel> channel_from(const std::optional<std::string>& stored,
                                                 kiv_util::manifest::Channel default_channel, bool beta) {
  using kiv_util::manifest::Channel;
  // A stored text settles the matter, so `beta` has no say: "stable" with beta true still gives
  // Stable. Matching is exact, and an unknown text is an error instead of a silent fall back to
  // the default.
  if (stored) {
    for (Channel c : {Channel::Stable, Channel::Beta, Channel::Qa, Channel::Nightly}) {
      if (*stored == kiv_util::manifest::channel_name(c)) return c;
    }
    return std::unexpected(Error::enum_parse());
  }
  // Depends on the order of the Channel enumerators: the flag only lifts a default that sorts
  // below Beta and never lowers one that sorts above it.
  if (beta && default_channel < Channel::Beta) return Channel::Beta;
  return default_channel;
}

Result<kiv_util::manifest::Channel> get_channel() {
  // Two layers: the outer result fails when the state can't be read, which ends the call, while an
  // empty optional inside means no channel is stored and lets channel_from() use the default.
  auto stored = kiv_settings::state::get_string("updates.channel");
  if (!stored) return std::unexpected(Error(std::move(stored).error()));
  return channel_from(*stored, kiv_util::manifest::manifest().default_channel,
                      kiv_settings::settings::get_bool_or("app.beta", false));
}


void UpdateStatus::fmt_debug(base::DebugFormatter& f) const {
  // The lambdas must cover each alternative of `value`, or the visit does not compile. Inside this
  // member function `Error` names UpdateStatus::Error, not the subsystem's error class.
  std::visit(base::Overload{
                 [&](const Percent& p) { f.debug_tuple("Percent").field(p.percent).finish(); },
                 [&](const Message& m) { f.debug_tuple("Message").field(m.text).finish(); },
                 [&](const Error& e) { f.debug_tuple("Error").field(e.text).finish(); },
                 [&](const Exit&) { f.write("Exit"); },
             },
             value);
}

// ---------------------------------------------------------------------------------------------
// Ending the process

namespace {

// `handler` is read and written only with `mutex` held, since any task may set it or end the
// process.
struct ExitHandler {
  std::mutex mutex;
  std::function<void(int)> handler;
};

// Never destroyed: a task may end the process while the statics are being destroyed.
ExitHandler& exit_handler() {
  static auto* handler = new ExitHandler;
  return *handler;
}

}  // namespace

void set_exit_handler(std::function<void(int code)> handler) {
  auto& h = exit_handler();
  std::lock_guard lock(h.mutex);
  h.handler = std::move(handler);
}

void exit_process(int code) {
  // The handler is copied under the lock and called after the lock is released. Calling it with
  // the mutex held would deadlock if it called set_exit_handler() or exit_process() itself, as
  // std::mutex is not recursive.
  std::function<void(int)> handler;
  {
    auto& h = exit_handler();
    std::lock_guard lock(h.mutex);
    handler = h.handler;
  }
  if (handler) handler(code);
  // std::_Exit runs no atexit functions and need not flush stdio buffers, so the logs and the open
  // C output streams are flushed by hand first.
  base::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

// ---------------------------------------------------------------------------------------------
// The update check

base::awaitable<Result<std::optional<index::UpdatePackage>>> check_for_updates(bool ignore_rollout, bool is_auto_update) {
  const auto& manifest = kiv_util::manifest::manifest();
  auto ctx = kiv_os_shim::Context::create();
  auto file_type = co_await index::wanted_file_type(ctx, manifest.variant);
  if (!file_type) co_return std::unexpected(std::move(file_type).error());
  // Only the failure matters here; the channel's value is dropped. An unknown stored channel thus
  // ends the check before the release index is asked.
  if (auto channel = get_channel(); !channel) co_return std::unexpected(std::move(channel).error());
  co_return co_await index::check_for_updates(*file_type, ignore_rollout, is_auto_update);
}

// ---------------------------------------------------------------------------------------------
// The update lock

namespace {

// The whole text must be one decimal number that fits 64 bits. "1700000000" parses, while the same
// digits with a trailing newline, "-5", an empty text or an overflowing number give nullopt.
std::optional<std::uint64_t> parse_lock_time(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would turn into a huge value in the unsigned cast, so it counts as 0.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

bool lock_is_fresh(std::string_view text, std::uint64_t now) {
  const std::uint64_t taken = parse_lock_time(text).value_or(0);
  // The unsigned subtraction also handles a lock from the future. With now 5000, a lock taken at
  // 2000 is 3000 seconds old and fresh, one at 1400 is exactly 3600 old and stale, and one at 5010
  // wraps round to nearly 2^64 and is stale.
  return now - taken < static_cast<std::uint64_t>(kLockLifetime.count());
}

base::awaitable<Result<std::filesystem::path>> take_update_lock(kiv_os_shim::ContextArc ctx, std::uint64_t now) {
  auto path = kiv_util::directories::update_lock_path(*ctx);
  if (!path) co_return std::unexpected(Error(path.error()));
  if (ctx->fs().exists(*path)) {
    auto text = co_await ctx->fs().read_to_string(*path);
    if (text) {
      // The fresh lock belongs to another run, so the file is left untouched.
      if (lock_is_fresh(*text, now)) co_return std::unexpected(Error::update_in_progress());
      if (auto removed = co_await ctx->fs().remove_file(*path); !removed) co_return std::unexpected(Error(removed.error()));
    } else {
      KIV_ERROR({{"err", text.error().message()}}, "Failed to read lock file, but it exists");
    }
  }
  if (auto written = co_await ctx->fs().write(*path, std::to_string(now)); !written) {
    co_return std::unexpected(Error(written.error()));
  }
  // The caller needs the path to remove the file when the run is over; nothing in this function
  // releases the lock.
  co_return std::move(*path);
}

// ---------------------------------------------------------------------------------------------
// The update run

namespace {

// Drops the send's result, so a receiver that has been closed can't make an update fail.
base::awaitable<void> send_quietly(const StatusSender& tx, UpdateStatus status) { (void)co_await tx.send(std::move(status)); }

// Parameters are taken by value because the coroutine is spawned as a task of its own; its frame
// must own what it uses across suspensions.
base::awaitable<Result<void>> update_task(kiv_os_shim::ContextArc ctx, index::UpdatePackage package, StatusSender tx,
                                          std::filesystem::path lock, bool interactive, bool relaunch_dashboard) {
  UpdateStatus starting{UpdateStatus::Message{"Starting Update..."}};
  co_await send_quietly(tx, std::move(starting));
  auto installed = co_await linux::update(std::move(package), tx, interactive, relaunch_dashboard);
  if (installed) {
    // After a successful install, a lock that can't be removed still turns the result into an
    // error.
    if (auto removed = co_await ctx->fs().remove_file(lock); !removed) co_return std::unexpected(Error(removed.error()));
    co_return Result<void>{};
  }
  KIV_ERROR({{"err", installed.error().message()}}, "Failed to update");
  // Here a failed removal is only logged, so that the caller gets the install error. The lock goes
  // before the Error status is sent: the send may wait on a full channel, and a receiver that
  // retries on that status should not meet this run's lock.
  if (auto removed = co_await ctx->fs().remove_file(lock); !removed) {
    KIV_ERROR({{"err", removed.error().message()}}, "Failed to remove lock file");
  }
  UpdateStatus failed{UpdateStatus::Error{installed.error().message()}};
  co_await send_quietly(tx, std::move(failed));
  co_return installed;
}

// The package-manager guard: a full build installed from anything but the AppImage is updated
// by its package manager.
base::awaitable<Result<void>> refuse_package_managed(kiv_os_shim::ContextArc ctx) {
  if (ctx->platform().os() != kiv_os_shim::platform::Os::Linux ||
      kiv_util::manifest::manifest().variant.kind != kiv_util::manifest::Variant::Kind::Full) {
    co_return Result<void>{};
  }
  auto metadata = co_await kiv_util::manifest::bundle_metadata(*ctx);
  if (!metadata) {
    // No metadata file at all is no metadata, not a failure.
    const auto& io = metadata.error().io_error();
    if (io && io->kind() == base::IoErrorKind::NotFound) co_return Result<void>{};
    co_return std::unexpected(Error(std::move(metadata).error()));
  }
  // Metadata that is absent passes the guard. The refusal has kind UpdateFailed, not
  // PackageManaged, so its message reads "failed to update: `Please use your package manager to
  // update ...`".
  if (*metadata && (*metadata)->packaged_as.kind() != kiv_util::manifest::FileType::Kind::AppImage) {
    co_return std::unexpected(
        Error::update_failed("Please use your package manager to update " + std::string(kiv_util::constants::PRODUCT_NAME)));
  }
  co_return Result<void>{};
}

}  // namespace

base::awaitable<Result<bool>> update(kiv_os_shim::ContextArc ctx, std::optional<StatusCallback> on_update,
                                     UpdateOptions options) {
  KIV_INFO("Checking for updates...");
  auto found = co_await check_for_updates(options.ignore_rollout, options.is_auto_update);
  if (!found) co_return std::unexpected(std::move(found).error());
  if (!*found) {
    KIV_INFO("No updates available");
    co_return false;
  }
  index::UpdatePackage package = std::move(**found);
  KIV_INFO("Found update: {}", package.version);
  KIV_DEBUG("Update info: {}", base::debug_string(package));

  // Runs after the check, so a package-managed build with nothing newer returns false and not an
  // error, and before the lock, so a refusal leaves no lock file behind.
  if (auto guard = co_await refuse_package_managed(ctx); !guard) co_return std::unexpected(std::move(guard).error());

  auto [tx, rx] = base::mpsc::bounded<UpdateStatus>(kStatusCapacity);
  auto lock = co_await take_update_lock(ctx, unix_now());
  if (!lock) co_return std::unexpected(std::move(lock).error());

  // From here the task has the package, the sender and the duty to remove the lock file; the
  // moved-from locals must not be used again.
  auto task = base::spawn_joinable(
      update_task(ctx, std::move(package), std::move(tx), std::move(*lock), options.interactive, options.relaunch_dashboard),
      "update");
  // Both tests are needed: the optional may hold an empty std::function, and calling that would
  // throw. The callback runs inline, so the join below starts only once it returns.
  if (on_update && *on_update) {
    KIV_INFO("Updating...");
    (*on_update)(std::move(rx));
  } else {
    // With no reader, an open channel would fill after 16 statuses; the task would then wait to
    // send while this function waits for the task. Closing it makes the sends fail at once
    // instead.
    rx.close();
  }
  auto ended = co_await task.join();
  // The outer result tells whether the task itself could be joined, and its failure is reported as
  // UpdateFailed. The inner one is what update_task() returned, passed on with its kind unchanged.
  if (!ended) co_return std::unexpected(Error::update_failed(ended.error().message()));
  if (!*ended) co_return std::unexpected(std::move(*ended).error());
  co_return true;
}

}  // namespace kiv_install
