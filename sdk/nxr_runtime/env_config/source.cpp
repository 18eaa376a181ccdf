/*
 * Turns an ordered list of configuration entries into file texts and a profile name. `load` looks
 * up the home directory once, then awaits `load_config_file` for one entry after another, each
 * inside its own log span. Default entries go through `load_default`, which takes the path from an
 * override variable or the built-in default and passes it through `expand_home`. A default file
 * that cannot be read is logged and becomes empty text, while an unreadable explicit path ends the
 * whole load with an error.
 */
#include "nxr_runtime/env_config/source.hpp"

#include "base/log.hpp"
#include "base/log_async.hpp"
#include "base/utf8.hpp"
#include "nxr_runtime/fs_util.hpp"

namespace nxr_runtime::env_config::source {

namespace {

constexpr std::string_view log_target = "nxr_runtime::env_config::source";

using error::EnvConfigFileLoadError;
using file::EnvConfigFile;
using file::EnvConfigFileKind;
using nxr_types::os_shim_internal::Env;
using nxr_types::os_shim_internal::Fs;

std::string path_text(const std::filesystem::path& p) { return base::utf8::lossy(p.native()); }

// One invalid byte discards the whole text, so the parser never sees a partly decoded file. The
// path is used only in the warning.
std::string file_contents_to_string(const std::string& path, std::string bytes) {
  if (auto valid = base::utf8::validate(bytes); !valid) {
    KIV_WARN({{"path", path}, {"error", valid.error().message()}}, "config file did not contain utf-8 encoded data");
    return {};
  }
  return bytes;
}

using FileResult = std::expected<File, EnvConfigFileLoadError>;

boost::asio::awaitable<File> load_default(EnvConfigFileKind kind, const std::optional<std::string>& home,
                                          const Fs& fs, const Env& env) {
  auto variable = file::override_environment_variable(kind);
  std::string path;
  bool is_default = false;
  if (auto v = env.get(variable)) {
    path = std::move(*v);
  } else {
    path = std::string(file::default_path(kind));
    is_default = true;
  }
  // `is_default` records that the variable was unset, not what the text says: an override spelled
  // exactly like the default path still gets the warning when no home is known.
  auto expanded = expand_home(path, is_default, home);
  std::string read_path = expanded ? path_text(*expanded) : path;
  if (expanded && read_path != path) KIV_DEBUG({{"before", path}, {"after", read_path}}, "home directory expanded");

  std::optional<base::IoError> failure;
  std::string bytes;
  if (expanded) {
    auto read = co_await fs.read_regular(*expanded, kMaxProfileFileBytes);
    if (read) {
      bytes = std::move(*read);
    } else {
      failure = std::move(read.error());
    }
  } else {
    // "~" with no home directory: as if the file did not exist.
    failure = base::IoError::from_kind(base::IoErrorKind::NotFound);
  }
  if (failure) {
    // Compares the text rather than `is_default`, so an override that spells out the default path
    // is reported as quietly as no override at all.
    if (failure->kind() == base::IoErrorKind::NotFound && path == file::default_path(kind)) {
      KIV_DEBUG({{"path", read_path}}, "config file not found");
    } else if (failure->kind() == base::IoErrorKind::NotFound) {
      KIV_WARN({{"path", read_path}, {"env", variable}}, "config file overridden via environment variable not found");
    } else {
      KIV_WARN({{"path", read_path}, {"error", base::DisplayErrorContext(*failure)}}, "failed to read config file");
    }
  }
  // After a failure `bytes` is still empty, which is valid UTF-8, so no second warning follows.
  // The check must come before `read_path` is moved into the result.
  auto contents = file_contents_to_string(read_path, std::move(bytes));
  co_return File{kind, std::move(read_path), std::move(contents)};
}

boost::asio::awaitable<FileResult> load_config_file(const EnvConfigFile& entry, const std::optional<std::string>& home,
                                                    const Fs& fs, const Env& env) {
  File out;
  switch (entry.form()) {
    case EnvConfigFile::Form::Default:
      out = co_await load_default(entry.kind(), home, fs, env);
      break;
    case EnvConfigFile::Form::FilePath: {
      auto text = path_text(entry.path());
      // Opens the path itself, not `text`, whose invalid bytes have been replaced and which may no
      // longer name the file.
      auto read = co_await fs.read_regular(entry.path(), kMaxProfileFileBytes);
      if (!read) co_return std::unexpected(EnvConfigFileLoadError::could_not_read_file(text, std::move(read.error())));
      auto contents = file_contents_to_string(text, std::move(*read));
      out = File{entry.kind(), std::move(text), std::move(contents)};
      break;
    }
    case EnvConfigFile::Form::FileContents:
      out = File{entry.kind(), std::nullopt, entry.contents()};
      break;
  }
  KIV_DEBUG({{"path", out.path}, {"size", out.contents.size()}}, "config file loaded");
  co_return out;
}

}  // namespace

void File::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("File")
      .field("kind", kind)
      .field("path", path)
      .field("contents", base::DebugRedacted{})
      .finish();
}

void Source::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Source").field("files", files).field("profile", profile).finish();
}

std::optional<std::filesystem::path> expand_home(std::string_view path, bool is_default,
                                                 const std::optional<std::string>& home) {
  // The first component is exactly "~" when the text is "~" or starts with "~/".
  if (!(path == "~" || path.starts_with("~/"))) return std::filesystem::path(std::string(path));
  if (!home) {
    if (!is_default) {
      KIV_WARN({{"HOME_EXPANSION_FAILURE_WARNING",
                 "home directory expansion was requested (via `~` character) for the profile config file path, "
                 "but no home directory could be determined"}},
               "");
    }
    return std::nullopt;
  }
  KIV_DEBUG({{"home", *home}, {"path", path}}, "performing home directory substitution");
  std::filesystem::path out(*home);
  // "~//a/./b" leaves "//a/./b", which splits into "", "", "a", "." and "b"; only "a" and "b" are
  // appended. Empty pieces are skipped because appending one would add a trailing slash. No piece
  // contains a slash, so none can replace the home directory as an absolute path would. ".." is
  // kept.
  std::string_view rest = path.substr(1);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    out /= std::string(piece);
  }
  return out;
}

boost::asio::awaitable<LoadResult> load(const Env& env, const Fs& fs, const file::EnvConfigFiles& files) {
  auto home = fs_util::home_dir(env, fs_util::Os::real());
  Source source;
  for (const auto& entry : files.files()) {
    auto span = KIV_SPAN(Debug, "load_config_file", {{"file", base::dbg(entry)}});
    auto task = load_config_file(entry, home, fs, env);
    // The coroutine does not start until it is awaited, so its log lines fall inside the span.
    auto loaded = co_await base::log::instrument(std::move(span), std::move(task));
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    source.files.push_back(std::move(*loaded));
  }
  // A variable set to "" gives an empty profile name; only a failed lookup, which includes a value
  // that is not Unicode, gives "default".
  if (auto profile = env.get("NXR_PROFILE")) {
    source.profile = std::move(*profile);
  } else {
    source.profile = "default";
  }
  co_return source;
}

}  // namespace nxr_runtime::env_config::source
