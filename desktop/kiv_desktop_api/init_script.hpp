#pragma once
// The bootstrap script of every page: `window.kiv.constants`, the facts a page needs about the
// machine, the user and the program before its own scripts run, taken when the web view is built.
//
//   if (!window.kiv || !window.kiv.quiet) console.log("[kiv] declaring constants...");
//   if (!window.kiv) window.kiv = {};
//   if (!window.kiv.constants) kiv.constants = {};
//   kiv.constants = {...};            // compact JSON, keys sorted at every level

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv_os_shim/context.hpp"

namespace kiv_desktop_api::init_script {

inline constexpr const char* PROGRAM_VERSION = "1.19.7";

struct LinuxConstants {
  std::optional<std::string> display_server;
  std::optional<std::string> desktop_environment;
  // The os-release record's JSON object, or null.
  nlohmann::json os_release;
};

struct Constants {
  std::optional<std::string> cli;
  std::optional<std::string> home;
  std::optional<std::string> kiv_data_dir;
  std::optional<std::string> backups_dir;
  std::optional<std::string> logs_dir;
  std::string user;
  std::optional<std::string> default_path;
  std::optional<std::string> themes_folder;
  std::vector<std::string> themes;
  std::map<std::string, std::string> env;
  bool support_api_proto = false;
  bool cardo = false;
  LinuxConstants linux_constants;

  // Collects the record from the process (a fresh OS context for each lookup).
  static Constants create(bool support_api_proto);
  // Collects it through `ctx` (tests: a fake environment and file system).
  static Constants collect(const kiv_os_shim::Context& ctx, bool support_api_proto);

  nlohmann::json to_json() const;
  // The fourth line: "kiv.constants = <json>;".
  std::string script() const;
};

// The theme names of a themes directory: its entries in directory order ("x.json" named "x"),
// then "light", "dark", "system"; only those three when the directory cannot be listed.
std::vector<std::string> theme_names(const std::optional<std::filesystem::path>& themes_dir);

// The whole script for a web view.
std::string javascript_init(bool support_api_proto);
// The script around a record.
std::string javascript_for(const Constants& constants);

}  // namespace kiv_desktop_api::init_script
