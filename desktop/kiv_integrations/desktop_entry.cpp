#include "kiv_integrations/desktop_entry.hpp"

#include <sys/stat.h>

#include <array>

#include "base/utf8.hpp"
#include "kiv_integrations/text_file.hpp"
#include "kiv_settings/settings.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_util/constants.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_integrations::desktop_entry {

namespace {

namespace directories = kiv_util::directories;
using text_file::display;

bool is_group_header(std::string_view line) { return line.starts_with('['); }
bool is_blank(std::string_view line) { return base::utf8::trim_white_space(line).empty(); }

// Two paths equal component by component ("a//b/./c/" is "a/b/c").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    bool first = true;
    for (const auto& c : p) {
      const std::string& s = c.native();
      if ((s.empty() || s == ".") && !first) continue;
      out.push_back(s);
      first = false;
    }
    return out;
  };
  return components(a) == components(b);
}

std::expected<void, Error> io(std::expected<void, base::IoError> r) {
  if (r) return {};
  return std::unexpected(Error(std::move(r).error()));
}

// The Exec value's arguments: the string escapes of the value undone, then split at blanks
// outside double quotes, with the quoted form's escapes undone. `quoted` tells, per argument,
// whether any of it was quoted.
struct ExecArgs {
  std::vector<std::string> args;
  std::vector<bool> quoted;
};

std::optional<ExecArgs> split_exec(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      switch (next) {
        case 's': unescaped += ' '; break;
        case 'n': unescaped += '\n'; break;
        case 't': unescaped += '\t'; break;
        case 'r': unescaped += '\r'; break;
        case '\\': unescaped += '\\'; break;
        default: unescaped += '\\'; unescaped += next;
      }
    } else {
      unescaped += value[i];
    }
  }
  ExecArgs out;
  std::string current;
  bool in_arg = false, in_quotes = false, was_quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (in_quotes) {
      if (c == '"') {
        in_quotes = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (in_arg) {
        out.args.push_back(std::exchange(current, {}));
        out.quoted.push_back(was_quoted);
        in_arg = was_quoted = false;
      }
    } else if (c == '"') {
      in_arg = in_quotes = was_quoted = true;
    } else {
      in_arg = true;
      current += c;
    }
  }
  if (in_quotes) return std::nullopt;
  if (in_arg) {
    out.args.push_back(std::move(current));
    out.quoted.push_back(was_quoted);
  }
  return out;
}

bool is_field_code(std::string_view arg) {
  static constexpr std::string_view codes = "fFuUdDnNickvm";
  return arg.size() == 2 && arg[0] == '%' && codes.find(arg[1]) != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entry files

EntryContents::EntryContents(std::string text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    std::size_t len = end - start;
    if (end < text.size() && len > 0 && text[end - 1] == '\r') --len;
    lines_.push_back(text.substr(start, len));
    start = next;
  }
  // Keys of the main group: the lines before the first group header, then "[Desktop Entry]".
  bool in_main = true;
  bool seen_main = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (is_group_header(line)) {
      in_main = line == "[Desktop Entry]" && !seen_main;
      if (in_main) {
        seen_main = true;
        insert_at_ = i + 1;
      }
      continue;
    }
    if (!in_main) continue;
    if (!is_blank(line)) insert_at_ = i + 1;
    if (line.empty() || line[0] < 'A' || line[0] > 'Z') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    fields_[line.substr(0, eq)] = i;
  }
  if (!seen_main && fields_.empty()) insert_at_ = lines_.size();
}

base::awaitable<std::expected<EntryContents, Error>> EntryContents::from_path(const kiv_os_shim::fs::Fs& fs,
                                                                               std::filesystem::path path) {
  auto text = co_await fs.read_to_string(std::move(path));
  if (!text) co_return std::unexpected(Error(std::move(text).error()));
  if (!base::utf8::is_valid(*text)) {
    co_return std::unexpected(Error(base::IoError::custom(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  co_return EntryContents(std::move(*text));
}

std::optional<std::string_view> EntryContents::get_field(std::string_view key) const {
  auto it = fields_.find(std::string(key));
  if (it == fields_.end() || it->second >= lines_.size()) return std::nullopt;
  std::string_view line = lines_[it->second];
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return line.substr(eq + 1);
}

void EntryContents::set_field(std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  if (auto it = fields_.find(std::string(key)); it != fields_.end()) {
    lines_[it->second] = std::move(line);
    return;
  }
  const std::size_t at = std::min(insert_at_, lines_.size());
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  for (auto& [_, index] : fields_) {
    if (index >= at) ++index;
  }
  fields_[std::string(key)] = at;
  insert_at_ = at + 1;
}

std::string EntryContents::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::string exec_value(const std::filesystem::path& program, std::string_view exec) {
  // Inside double quotes '"', '`', '$' and '\' take a backslash; '%' is doubled; then the
  // value's own escaping doubles every backslash.
  std::string quoted = "\"";
  for (char c : base::utf8::lossy(program.native())) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  if (auto args = split_exec(exec)) {
    for (std::size_t i = 0; i < args->args.size(); ++i) {
      if (!args->quoted[i] && is_field_code(args->args[i])) out += " " + args->args[i];
    }
  }
  return out;
}

std::optional<std::string> exec_program(std::string_view exec) {
  auto args = split_exec(exec);
  if (!args || args->args.empty()) return std::nullopt;
  std::string program = args->args.front();
  // "%%" stands for one "%".
  std::string out;
  for (std::size_t i = 0; i < program.size(); ++i) {
    out += program[i];
    if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
  }
  return out;
}

std::expected<std::filesystem::path, Error> local_entry_path(kiv_os_shim::ContextRef ctx) {
  auto home = directories::home_dir_ctx(ctx);
  if (!home) return std::unexpected(Error(home.error()));
  return *home / ".local/share/applications" / kEntryFileName;
}

std::expected<std::filesystem::path, Error> local_autostart_path(kiv_os_shim::ContextRef ctx) {
  auto home = directories::home_dir_ctx(ctx);
  if (!home) return std::unexpected(Error(home.error()));
  return *home / ".config/autostart" / kEntryFileName;
}

std::filesystem::path global_entry_path(kiv_os_shim::ContextRef ctx) {
  return ctx->fs().chroot_path(std::filesystem::path("/usr/share/applications") / kEntryFileName);
}

std::expected<std::filesystem::path, Error> local_icon_path(kiv_os_shim::ContextRef ctx) {
  auto data = directories::kiv_data_dir_ctx(ctx);
  if (!data) return std::unexpected(Error(data.error()));
  return *data / kIconFileName;
}

base::awaitable<std::expected<void, Error>> create_parent(const kiv_os_shim::fs::Fs& fs, std::filesystem::path path) {
  const auto parent = path.parent_path();
  if (parent.empty()) co_return std::expected<void, Error>{};
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) co_return std::expected<void, Error>{};
  co_return io(co_await fs.create_dir_all(parent));
}

// ---------------------------------------------------------------------------------------------
// The launcher

std::expected<void, Error> DesktopEntryIntegration::validate_field_path(const EntryContents& contents, std::string_view key,
                                                                        const std::filesystem::path& expected) {
  auto value = contents.get_field(key);
  if (!value) return std::unexpected(Error::improper_installation("Field " + std::string(key) + " is missing"));
  std::optional<std::string> found = key == "Exec" ? exec_program(*value) : std::optional<std::string>(*value);
  if (found && same_path(*found, expected)) return {};
  return std::unexpected(Error::improper_installation("Invalid field: " + std::string(key) + ". Expected " + display(expected) +
                                                      ", found " + std::string(*value)));
}

std::string DesktopEntryIntegration::describe() const { return "Desktop Entry Integration"; }

base::awaitable<Result> DesktopEntryIntegration::is_installed() const {
  auto entry = local_entry_path(*ctx);
  if (!entry) co_return std::unexpected(std::move(entry).error());
  auto icon = local_icon_path(*ctx);
  if (!icon) co_return std::unexpected(std::move(icon).error());
  auto text = error::with_path(co_await ctx->fs().read_to_string(*entry), *entry);
  if (!text) {
    if (text.error().is_io_kind(base::IoErrorKind::NotFound)) co_return std::unexpected(Error::file_does_not_exist(*entry));
    co_return std::unexpected(std::move(text).error());
  }
  EntryContents contents(std::move(*text));
  if (!ctx->fs().exists(*icon)) co_return std::unexpected(Error::file_does_not_exist(*icon));
  if (exec_path) {
    if (auto valid = validate_field_path(contents, "Exec", *exec_path); !valid) co_return valid;
  }
  co_return validate_field_path(contents, "Icon", *icon);
}

base::awaitable<Result> DesktopEntryIntegration::install() const {
  if (auto installed = co_await is_installed(); installed) co_return installed;
  if (!entry_path || !icon_path || !exec_path) {
    co_return std::unexpected(Error::custom("entry, icon, and exec paths are required for installation"));
  }
  auto entry = local_entry_path(*ctx);
  if (!entry) co_return std::unexpected(std::move(entry).error());
  auto icon = local_icon_path(*ctx);
  if (!icon) co_return std::unexpected(std::move(icon).error());
  if (auto made = co_await create_parent(ctx->fs(), *entry); !made) co_return made;
  if (auto made = co_await create_parent(ctx->fs(), *icon); !made) co_return made;

  const bool have_local = ctx->fs().exists(*entry);
  auto contents = co_await EntryContents::from_path(ctx->fs(), have_local ? *entry : *entry_path);
  if (!contents) co_return std::unexpected(std::move(contents).error());
  const std::string old_exec(contents->get_field("Exec").value_or(""));
  contents->set_field("Exec", exec_value(*exec_path, old_exec));
  contents->set_field("Name", kiv_util::constants::PRODUCT_NAME);
  contents->set_field("Icon", display(*icon));
  if (auto written = co_await ctx->fs().write(*entry, contents->to_string()); !written) {
    co_return std::unexpected(Error(written.error()));
  }
  if (!ctx->fs().exists(*icon)) {
    if (auto copied = co_await ctx->fs().copy(*icon_path, *icon); !copied) co_return std::unexpected(Error(copied.error()));
  }
  co_return Result{};
}

base::awaitable<Result> DesktopEntryIntegration::uninstall() const {
  auto entry = local_entry_path(*ctx);
  if (!entry) co_return std::unexpected(std::move(entry).error());
  auto icon = local_icon_path(*ctx);
  if (!icon) co_return std::unexpected(std::move(icon).error());
  const std::array<std::filesystem::path, 2> paths{*entry, *icon};
  for (const auto& path : paths) {
    if (!ctx->fs().exists(path)) continue;
    if (auto removed = co_await ctx->fs().remove_file(path); !removed) co_return std::unexpected(Error(removed.error()));
  }
  co_return Result{};
}

base::awaitable<Result> DesktopEntryIntegration::migrate() const { co_return co_await install(); }

// ---------------------------------------------------------------------------------------------
// The autostart link

std::expected<AutostartIntegration, Error> AutostartIntegration::create(kiv_os_shim::ContextArc ctx) {
  if (ctx->env().get_os("APPIMAGE")) {
    auto entry = local_entry_path(*ctx);
    if (!entry) return std::unexpected(std::move(entry).error());
    return AutostartIntegration(std::move(*entry), std::move(ctx));
  }
  return to_global(std::move(ctx));
}

AutostartIntegration AutostartIntegration::to_global(kiv_os_shim::ContextArc ctx) {
  auto target = global_entry_path(*ctx);
  return AutostartIntegration(std::move(target), std::move(ctx));
}

std::string AutostartIntegration::describe() const { return "Autostart Integration"; }

base::awaitable<Result> AutostartIntegration::is_installed() const {
  auto link = local_autostart_path(*ctx);
  if (!link) co_return std::unexpected(std::move(link).error());
  if (!ctx->fs().exists(*link)) co_return std::unexpected(Error::file_does_not_exist(*link));
  auto points_to = co_await ctx->fs().read_link(*link);
  if (!points_to) co_return std::unexpected(Error(std::move(points_to).error()));
  if (!same_path(*points_to, target)) {
    co_return std::unexpected(Error::improper_installation("Unexpected link path: " + display(*points_to)));
  }
  co_return Result{};
}

base::awaitable<Result> AutostartIntegration::install() const {
  if (auto installed = co_await is_installed(); installed) co_return installed;
  auto link = local_autostart_path(*ctx);
  if (!link) co_return std::unexpected(std::move(link).error());
  if (auto made = co_await create_parent(ctx->fs(), *link); !made) co_return made;
  if (co_await ctx->fs().symlink_exists(*link)) {
    if (auto removed = co_await ctx->fs().remove_file(*link); !removed) co_return std::unexpected(Error(removed.error()));
  }
  if (auto made = co_await ctx->fs().symlink(target, *link); !made) co_return std::unexpected(Error(made.error()));
  co_return Result{};
}

base::awaitable<Result> AutostartIntegration::uninstall() const {
  auto link = local_autostart_path(*ctx);
  if (!link) co_return std::unexpected(std::move(link).error());
  if (co_await ctx->fs().symlink_exists(*link)) {
    if (auto removed = co_await ctx->fs().remove_file(*link); !removed) co_return std::unexpected(Error(removed.error()));
  }
  co_return Result{};
}

base::awaitable<Result> AutostartIntegration::migrate() const { co_return co_await install(); }

bool should_install_autostart_entry(kiv_os_shim::ContextRef ctx, const kiv_settings::settings::Settings& settings,
                                    const kiv_settings::state::State& state) {
  if (!settings.get_bool_or("app.launchOnStartup", true)) return false;
  if (ctx->env().get_os("APPIMAGE")) return state.get_bool_or("appimage.manageDesktopEntry", false);
  return true;
}

}  // namespace kiv_integrations::desktop_entry
