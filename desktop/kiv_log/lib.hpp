#pragma once
// Logging set-up and the run-time log level.
//
// Start-up calls `initialize_logging` once with the log file: events then go to that file and
// to standard output, each through a background writer, under one level filter built from
// the level text in force. `set_log_level` replaces that filter on every thread while the
// process runs (the local "log level" command uses it) and returns the previous text.
//
// The level text in force is the one set at run time, else the environment variable
// "TAVI_LOG_LEVEL", else "error"; see kiv_log/filter.hpp for its syntax.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/sync.hpp"
#include "kiv_log/filter.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_log {

inline constexpr std::string_view log_target = "kiv_log";

// The level text when neither a run-time text nor "TAVI_LOG_LEVEL" is set.
inline constexpr std::string_view DEFAULT_LOG_LEVEL = "error";
// The desktop process's log file, in the log directory.
inline constexpr std::string_view LOG_FILE_NAME = "kiv_desktop.log";
// A log file larger than this is deleted at start; one of exactly this size is kept.
inline constexpr std::uintmax_t MAX_LOG_FILE_SIZE = 10'485'760;

class Error {
 public:
  enum class Kind { Io, FilterReload };
  enum class ReloadFailure { SubscriberGone, LockPoisoned };

  Error(base::IoError io) : kind_(Kind::Io), io_(std::move(io)) {}
  static Error filter_reload(ReloadFailure failure) { return Error(failure); }

  Kind kind() const { return kind_; }
  // The I/O error of an `Io` error.
  const base::IoError& io_error() const { return io_; }
  // The failure of a `FilterReload` error.
  ReloadFailure reload_failure() const { return reload_; }

  // `Io`: the I/O error's text. `FilterReload`: "subscriber no longer exists" / "lock poisoned".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit Error(ReloadFailure failure) : kind_(Kind::FilterReload), reload_(failure) {}

  Kind kind_;
  base::IoError io_;
  ReloadFailure reload_ = ReloadFailure::SubscriberGone;
};

// Replaces the installed level filter: the sinks that share it get a new filter in one step.
class ReloadHandle {
 public:
  explicit ReloadHandle(std::vector<base::log::SinkId> sinks) : sinks_(std::move(sinks)) {}
  // FilterReload(SubscriberGone) when the sinks are no longer installed.
  std::expected<void, Error> reload(std::shared_ptr<const base::log::Filter> filter) const;

 private:
  std::vector<base::log::SinkId> sinks_;
};

// The level text set at run time; absent until the first `set_log_level`.
extern constinit base::Locked<std::optional<std::string>> TAVI_LOG_LEVEL_GLOBAL;

// The reload handle of the installed filter; absent until logging is initialised.
extern constinit base::Locked<std::optional<ReloadHandle>> ENV_FILTER_RELOADABLE_HANDLE;

// The log directory (kiv_util::directories::logs_dir) joined with LOG_FILE_NAME: the file start-up
// hands to initialize_logging.
kiv_util::directories::PathResult desktop_log_file();

// The level text in force: the run-time text, else "TAVI_LOG_LEVEL" (read anew on every call),
// else "error". Returned unchanged, valid directives or not.
std::string get_log_level();

// Logs "Setting log level to \"<level>\"" (under the filter in force until now), stores `level`
// as the run-time text, builds a filter from it and installs it. Returns the text that was in
// force before the call. Stops the process when logging was never initialised.
std::expected<std::string, Error> set_log_level(std::string_view level);

// A new filter from the run-time text, else "TAVI_LOG_LEVEL"; without either, error level for
// every target. Directives that do not parse are reported on standard error and skipped.
std::shared_ptr<const DirectiveFilter> create_filter_layer();

// When the size rule is applied to the log file.
enum class SizeRule {
  // At once, before the file is opened.
  AtOpen,
  // When the caller knows this process is going to run: `LogGuard::apply_size_rule`. Until
  // then lines are held in the file writer's queue, so a second start that exits early never
  // deletes, truncates or writes into the middle of the running instance's log; its lines are
  // appended when its guard goes away.
  Deferred,
};

class LogWriters;

// Owns the log writers. While it lives, log lines are written; when it goes away the queued
// lines are written, the writer threads stop and the log sinks are removed.
class LogGuard {
 public:
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

  // With `SizeRule::Deferred`: deletes the log file when it was larger than MAX_LOG_FILE_SIZE
  // when it was opened (and is still the file at that path), opens a new one, and starts
  // writing the held lines. Does nothing for a guard without a file, with `SizeRule::AtOpen`
  // or when called again. On an error the held lines go to the file opened first.
  std::expected<void, Error> apply_size_rule();

  // The log file, when there is one.
  const std::optional<std::filesystem::path>& log_file() const;

 private:
  friend std::expected<LogGuard, Error> initialize_logging(std::optional<std::filesystem::path>, SizeRule);
  explicit LogGuard(std::unique_ptr<LogWriters> writers);
  std::unique_ptr<LogWriters> writers_;
};

// Sets up logging once: the level filter from `create_filter_layer`, made reloadable through
// ENV_FILTER_RELOADABLE_HANDLE; for `log_file`, its parent directories are created, the size
// rule applied (see SizeRule), the file opened for appending (created with mode 0600 when
// missing, its mode set to 0600 when not) and written by a background writer; standard output
// is written by a second one. Each writer queues at most LOG_QUEUE_LINES lines and drops new
// lines while full. Errors: the directory cannot be created, the oversized file cannot be
// deleted or the file cannot be opened. Calling it again while a guard lives stops the process
// ("failed to set global default subscriber").
std::expected<LogGuard, Error> initialize_logging(std::optional<std::filesystem::path> log_file,
                                                  SizeRule size_rule = SizeRule::AtOpen);

}  // namespace kiv_log

BASE_FMT_DISPLAY(kiv_log::Error);
