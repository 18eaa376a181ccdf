#include "kiv_desktop_api/init_script.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/path_search.hpp"
#include "base/utf8.hpp"
#include "kiv_settings/json_text.hpp"
#include "kiv_util/directories.hpp"
#include "kiv_util/system_info/linux.hpp"

extern char** environ;

namespace kiv_desktop_api::init_script {

namespace fsys = std::filesystem;

namespace {

template <class R>
std::optional<std::string> utf8_of(const R& result) {
  if (!result) return std::nullopt;
  std::string text = fsys::path(*result).string();
  if (!base::utf8::is_valid(text)) return std::nullopt;
  return text;
}

// The first executable named `name` in the directories of `path_var`, when its path is UTF-8.
std::optional<std::string> find_in_path(const std::optional<std::string>& path_var, std::string_view name) {
  auto found = base::find_executable(name, path_var);
  if (!found || !base::utf8::is_valid(found->string())) return std::nullopt;
  return found->string();
}

std::string user_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "unknown";
  std::string name = found->pw_name ? found->pw_name : "";
  if (name.empty() || !base::utf8::is_valid(name)) return "unknown";
  return name;
}

std::map<std::string, std::string> process_env() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // Entries that are not text cannot be carried in JSON: they are left out.
    std::string name(entry.substr(0, eq)), value(entry.substr(eq + 1));
    if (!base::utf8::is_valid(name) || !base::utf8::is_valid(value)) continue;
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

std::vector<std::string> theme_names(const std::optional<fsys::path>& themes_dir) {
  std::vector<std::string> out;
  if (themes_dir) {
    std::error_code ec;
    fsys::directory_iterator it(*themes_dir, ec), end;
    if (!ec) {
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!base::utf8::is_valid(name)) continue;
        if (name.size() > 5 && name.ends_with(".json")) name.resize(name.size() - 5);
        out.push_back(std::move(name));
      }
    }
  }
  for (const char* fixed : {"light", "dark", "system"}) out.emplace_back(fixed);
  return out;
}

Constants Constants::collect(const kiv_os_shim::Context& ctx, bool support_api_proto) {
  namespace dirs = kiv_util::directories;
  namespace lx = kiv_util::system_info::linux;
  Constants c;
  c.support_api_proto = support_api_proto;
  auto path_var = ctx.env().get_os("PATH");
  c.default_path = path_var && base::utf8::is_valid(*path_var) ? path_var : std::nullopt;
  c.cli = find_in_path(path_var, "tavi");
  c.home = utf8_of(dirs::home_dir_ctx(ctx));
  c.kiv_data_dir = utf8_of(dirs::kiv_data_dir_ctx(ctx));
  c.backups_dir = utf8_of(dirs::backups_dir());
  c.logs_dir = utf8_of(dirs::logs_dir());
  c.user = user_name();
  auto themes = dirs::themes_dir(ctx);
  c.themes_folder = utf8_of(themes);
  c.themes = theme_names(c.themes_folder ? std::optional<fsys::path>(*c.themes_folder) : std::nullopt);
  c.env = process_env();
  if (auto cookie = dirs::cardo_cookie_path()) {
    struct stat st {};
    c.cardo = ::stat(cookie->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  if (auto ds = lx::get_display_server(ctx)) c.linux_constants.display_server = std::string(lx::name(*ds));
  if (auto de = lx::get_desktop_environment(ctx)) c.linux_constants.desktop_environment = std::string(lx::name(*de));
  const auto& release = lx::get_os_release();
  c.linux_constants.os_release = release ? nlohmann::json(lx::to_json_value(*release)) : nlohmann::json(nullptr);
  return c;
}

Constants Constants::create(bool support_api_proto) {
  return collect(*kiv_os_shim::Context::create(), support_api_proto);
}

nlohmann::json Constants::to_json() const {
  // nlohmann::json objects keep their keys sorted, at every level.
  nlohmann::json linux = {
      {"displayServer", opt(linux_constants.display_server)},
      {"desktopEnvironment", opt(linux_constants.desktop_environment)},
      {"osRelease", linux_constants.os_release},
  };
  return nlohmann::json{
      {"sayloom", true},
      {"version", PROGRAM_VERSION},
      {"cli", opt(cli)},
      {"bundlePath", nullptr},
      {"remote", nullptr},
      {"home", opt(home)},
      {"kivDotDir", opt(kiv_data_dir)},
      {"kivDataDir", opt(kiv_data_dir)},
      {"backupsDir", opt(backups_dir)},
      {"logsDir", opt(logs_dir)},
      {"user", user},
      {"defaultPath", opt(default_path)},
      {"themesFolder", opt(themes_folder)},
      {"themes", themes},
      {"os", "linux"},
      {"arch", "x86_64"},
      {"env", env},
      {"newUriFormat", true},
      {"supportApiProto", support_api_proto},
      {"apiProtoUrl", "api://localhost"},
      {"cardo", cardo},
      {"linux", std::move(linux)},
  };
}

std::string Constants::script() const {
  return "kiv.constants = " + kiv_settings::json_text::write_compact(to_json()) + ";";
}

std::string javascript_for(const Constants& constants) {
  return std::string("if (!window.kiv || !window.kiv.quiet) console.log(\"[kiv] declaring constants...\");\n"
                     "if (!window.kiv) window.kiv = {};\n"
                     "if (!window.kiv.constants) kiv.constants = {};\n") +
         constants.script();
}

std::string javascript_init(bool support_api_proto) { return javascript_for(Constants::create(support_api_proto)); }

}  // namespace kiv_desktop_api::init_script
