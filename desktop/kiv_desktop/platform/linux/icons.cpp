#include "kiv_desktop/platform/linux/icons.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "kiv_settings/settings.hpp"

namespace kiv_desktop::platform::linux::icons {

namespace {

constexpr std::string_view log_target = "kiv_desktop::platform::linux::icons";
constexpr std::string_view DEFAULT_THEME = "hicolor";
constexpr int ICON_SIZE = 24;

std::mutex& theme_mutex() {
  static std::mutex m;
  return m;
}
std::string& SELECTED_THEME() {
  // Never destroyed: tasks may still use it while the process exits.
  static auto& name = *new std::string(DEFAULT_THEME);
  return name;
}

// One "[group]" of an index.theme: its keys.
using Group = std::map<std::string, std::string>;
using IndexFile = std::map<std::string, Group>;

IndexFile read_index(const std::filesystem::path& file) {
  IndexFile out;
  std::ifstream in(file);
  std::string line, group;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos || group.empty()) continue;
    out[group][std::string(base::utf8::trim_white_space(line.substr(0, eq)))] =
        std::string(base::utf8::trim_white_space(line.substr(eq + 1)));
  }
  return out;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream s(list);
  std::string item;
  while (std::getline(s, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

int to_int(const Group& g, const std::string& key, int fallback) {
  auto it = g.find(key);
  if (it == g.end()) return fallback;
  int v = 0;
  const auto& text = it->second;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : fallback;
}

// A relative path of index.theme that stays below its theme directory.
bool inside(const std::string& rel) {
  if (rel.empty() || rel.front() == '/') return false;
  for (const auto& part : std::filesystem::path(rel)) {
    if (part == "..") return false;
  }
  return true;
}

bool valid_icon_name(const std::string& name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct SubDir {
  std::string path;
  int size, scale, min_size, max_size, threshold;
  std::string type;
};

struct Theme {
  std::string name;                            // index.theme's Name
  std::vector<std::filesystem::path> roots;    // the theme's directory in each base directory
  std::vector<SubDir> dirs;
  std::vector<std::string> inherits;
};

bool matches_size(const SubDir& d, int size, int scale) {
  if (d.scale != scale) return false;
  if (d.type == "Fixed") return d.size == size;
  if (d.type == "Scalable") return d.min_size <= size && size <= d.max_size;
  return d.size - d.threshold <= size && size <= d.size + d.threshold;
}

int size_distance(const SubDir& d, int size, int scale) {
  if (d.type == "Fixed") return std::abs(d.size * d.scale - size * scale);
  if (d.type == "Scalable") {
    if (size * scale < d.min_size * d.scale) return d.min_size * d.scale - size * scale;
    if (size * scale > d.max_size * d.scale) return size * scale - d.max_size * d.scale;
    return 0;
  }
  if (size * scale < (d.size - d.threshold) * d.scale) return d.min_size * d.scale - size * scale;
  if (size * scale > (d.size + d.threshold) * d.scale) return size * scale - d.max_size * d.scale;
  return 0;
}

class Registry {
 public:
  static Registry& get() {
    // Never destroyed: tasks may still use it while the process exits.
    static auto& r = *new Registry();
    return r;
  }

  std::optional<Theme> theme(const std::string& id) {
    std::lock_guard lock(mutex_);
    load();
    for (const auto& t : themes_) {
      if (t.first == id) return t.second;
    }
    for (const auto& t : themes_) {
      if (t.second.name == id) return t.second;
    }
    return std::nullopt;
  }

  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    load();
    std::vector<std::string> out;
    for (const auto& [id, t] : themes_) {
      if (out.empty() || out.back() != t.name) out.push_back(t.name);
      if (out.back() != id) out.push_back(id);
    }
    return out;
  }

  std::optional<std::optional<std::filesystem::path>> cached(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
  }
  void store(std::string key, std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    cache_.insert_or_assign(std::move(key), std::move(path));
  }

 private:
  // A theme may be spread over several base directories: each directory of its name is a root,
  // and the first index.theme found (in base-directory order) describes it.
  void load() {
    if (loaded_) return;
    loaded_ = true;
    std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> roots;
    for (const auto& base : theme::base_dirs()) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        if (!entry.is_directory(ec)) continue;
        auto id = entry.path().filename().string();
        auto found = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.first == id; });
        if (found == roots.end()) found = roots.insert(roots.end(), {id, {}});
        found->second.push_back(entry.path());
      }
    }
    for (auto& [id, dirs] : roots) {
      std::error_code ec;
      auto with_index = std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) {
        return std::filesystem::is_regular_file(d / "index.theme", ec);
      });
      if (with_index == dirs.end()) continue;
      auto t = read_theme(*with_index / "index.theme", id);
      t.roots = std::move(dirs);
      themes_.emplace_back(id, std::move(t));
    }
  }

  static Theme read_theme(const std::filesystem::path& index, const std::string& id) {
    auto file = read_index(index);
    const auto& head = file["Icon Theme"];
    auto value = [&](const Group& g, const char* key) { return g.contains(key) ? g.at(key) : std::string(); };
    Theme t;
    t.name = head.contains("Name") ? head.at("Name") : id;
    t.inherits = split(value(head, "Inherits"));
    auto dirs = split(value(head, "Directories"));
    auto scaled = split(value(head, "ScaledDirectories"));
    dirs.insert(dirs.end(), scaled.begin(), scaled.end());
    for (const auto& d : dirs) {
      if (!inside(d) || !file.contains(d)) continue;
      const auto& g = file[d];
      int size = to_int(g, "Size", 0);
      if (size <= 0) continue;
      auto type = value(g, "Type");
      t.dirs.push_back(SubDir{d, size, to_int(g, "Scale", 1), to_int(g, "MinSize", size), to_int(g, "MaxSize", size),
                              to_int(g, "Threshold", 2), type.empty() ? "Threshold" : type});
    }
    return t;
  }

  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<std::pair<std::string, Theme>> themes_;
  std::map<std::string, std::optional<std::filesystem::path>> cache_;
};

constexpr const char* EXTENSIONS[] = {".png", ".svg", ".xpm"};

std::optional<std::filesystem::path> find_in_theme(const Theme& t, const std::string& name, int size, int scale) {
  std::error_code ec;
  for (const auto& d : t.dirs) {
    if (!matches_size(d, size, scale)) continue;
    for (const auto& root : t.roots) {
      for (const char* ext : EXTENSIONS) {
        auto file = root / d.path / (name + ext);
        if (std::filesystem::is_regular_file(file, ec)) return file;
      }
    }
  }
  std::optional<std::filesystem::path> closest;
  int best = INT32_MAX;
  for (const auto& d : t.dirs) {
    for (const auto& root : t.roots) {
      for (const char* ext : EXTENSIONS) {
        auto file = root / d.path / (name + ext);
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        int distance = size_distance(d, size, scale);
        if (distance < best) {
          best = distance;
          closest = file;
        }
      }
    }
  }
  return closest;
}

std::optional<std::filesystem::path> find_with_parents(const std::string& theme_id, const std::string& name, int size,
                                                      int scale, std::vector<std::string>& seen) {
  if (std::find(seen.begin(), seen.end(), theme_id) != seen.end()) return std::nullopt;
  seen.push_back(theme_id);
  auto t = Registry::get().theme(theme_id);
  if (!t) return std::nullopt;
  if (auto found = find_in_theme(*t, name, size, scale)) return found;
  for (const auto& parent : t->inherits) {
    if (auto found = find_with_parents(parent, name, size, scale, seen)) return found;
  }
  return std::nullopt;
}

}  // namespace

namespace theme {

std::vector<std::filesystem::path> base_dirs() {
  std::vector<std::filesystem::path> out;
  if (const char* home = std::getenv("HOME"); home && *home) out.push_back(std::filesystem::path(home) / ".icons");
  std::string data_dirs;
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) {
    out.push_back(std::filesystem::path(d) / "icons");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    out.push_back(std::filesystem::path(home) / ".local/share/icons");
  }
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) data_dirs = d;
  if (data_dirs.empty()) data_dirs = "/usr/local/share:/usr/share";
  std::stringstream s(data_dirs);
  std::string dir;
  while (std::getline(s, dir, ':')) {
    if (!dir.empty()) out.push_back(std::filesystem::path(dir) / "icons");
  }
  return out;
}

std::vector<std::string> installed_names() { return Registry::get().names(); }

std::optional<std::filesystem::path> find_icon(const std::string& name, const std::string& theme, int size, int scale) {
  if (!valid_icon_name(name)) return std::nullopt;
  auto key = theme + '\n' + name + '\n' + std::to_string(size) + '\n' + std::to_string(scale);
  if (auto hit = Registry::get().cached(key)) return *hit;
  std::vector<std::string> seen;
  auto found = find_with_parents(theme, name, size, scale, seen);
  if (!found) found = find_with_parents(std::string(DEFAULT_THEME), name, size, scale, seen);
  if (!found) {
    std::error_code ec;
    for (const char* ext : EXTENSIONS) {
      auto file = std::filesystem::path("/usr/share/pixmaps") / (name + ext);
      if (std::filesystem::is_regular_file(file, ec)) {
        found = file;
        break;
      }
    }
  }
  Registry::get().store(std::move(key), found);
  return found;
}

}  // namespace theme

std::expected<void, base::Error> set_theme(const std::string& name) {
  auto names = theme::installed_names();
  bool valid = name == DEFAULT_THEME || std::find(names.begin(), names.end(), name) != names.end();
  if (!valid) {
    KIV_WARN("invalid theme: {}", name);
    return std::unexpected(base::Error("Invalid theme"));
  }
  std::lock_guard lock(theme_mutex());
  SELECTED_THEME() = name;
  return {};
}

std::string get_theme() {
  std::lock_guard lock(theme_mutex());
  return SELECTED_THEME();
}

base::awaitable<std::expected<void, base::Error>> init() {
  auto setting = kiv_settings::settings::get_string("autocomplete.iconTheme");
  if (!setting) co_return std::unexpected(base::Error::from(setting.error()));
  bool chosen = false;
  if (*setting && **setting != "system") chosen = set_theme(**setting).has_value();
  if (!chosen) {
    base::process::Command cmd("gsettings");
    cmd.args({"get", "org.gnome.desktop.interface", "icon-theme"});
    auto running = base::process::output(std::move(cmd));
    auto out = co_await std::move(running);
    if (!out) {
      KIV_ERROR({{"err", out.error().message()}}, "unable to get icon theme from gsettings");
    } else {
      const auto& text = out->stdout_bytes;
      if (base::utf8::is_valid(text) && text.size() >= 3 && base::utf8::is_char_boundary(text, 1) &&
          base::utf8::is_char_boundary(text, text.size() - 2)) {
        (void)set_theme(text.substr(1, text.size() - 3));
      }
    }
  }
  KIV_INFO("selected theme {}", get_theme());
  co_return std::expected<void, base::Error>{};
}

base::awaitable<std::optional<protocol::Asset>> lookup(std::string name) {
  auto file = theme::find_icon(name, get_theme(), ICON_SIZE, 1);
  if (!file) co_return std::nullopt;
  auto processing = protocol::process_asset(*file);
  auto asset = co_await std::move(processing);
  if (!asset) {
    KIV_ERROR("failed processing asset at {}: {}", base::debug_string(*file), base::debug_string(asset.error()));
    co_return std::nullopt;
  }
  co_return std::move(*asset);
}

base::awaitable<std::optional<protocol::Asset>> icon_lookup(protocol::AssetSpecifier specifier) {
  if (auto* named = std::get_if<protocol::AssetSpecifier::Named>(&specifier.value)) {
    auto looking = lookup(named->name);
    co_return co_await std::move(looking);
  }
  const auto& path = std::get<protocol::AssetSpecifier::PathBased>(specifier.value).path;
  std::string name;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      name = "folder";
    } else if (S_ISREG(st.st_mode)) {
      name = "text-x-generic-template";
    } else {
      co_return std::nullopt;
    }
  } else {
    const auto& text = path.native();
    name = base::utf8::is_valid(text) && !text.empty() && text.back() == '/' ? "folder" : "text-x-generic-template";
  }
  auto looking = lookup(std::move(name));
  co_return co_await std::move(looking);
}

}  // namespace kiv_desktop::platform::linux::icons
