#pragma once
// Which shared configuration files to load: the config file and the credentials file, each at its
// default place (or where its environment variable points), at an explicit path, or given as
// contents in memory.
//
//   auto files = EnvConfigFiles::default_files();   // Default(Config), Default(Credentials)
//   EnvConfigFiles own({EnvConfigFile::file_path(EnvConfigFileKind::Config, "/etc/app/config"),
//                       EnvConfigFile::file_contents(EnvConfigFileKind::Credentials, text)});

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"

namespace nxr_runtime::env_config::file {

// Which of the two shared files an entry is; the sections each may hold differ.
enum class EnvConfigFileKind { Config, Credentials };

// "Config" / "Credentials".
std::string_view debug_name(EnvConfigFileKind kind);
// "~/.nxr/config" / "~/.nxr/credentials".
std::string_view default_path(EnvConfigFileKind kind);
// "NXR_CONFIG_FILE" / "NXR_SHARED_CREDENTIALS_FILE".
std::string_view override_environment_variable(EnvConfigFileKind kind);

void fmt_debug(base::DebugFormatter& f, EnvConfigFileKind kind);

// One entry of the list of files to load.
class EnvConfigFile {
 public:
  enum class Form { Default, FilePath, FileContents };

  // The file of that kind where its environment variable points, else at its default path.
  static EnvConfigFile default_file(EnvConfigFileKind kind) { return EnvConfigFile(Form::Default, kind, {}, {}); }
  // A file at an explicit path; reading it must succeed.
  static EnvConfigFile file_path(EnvConfigFileKind kind, std::filesystem::path path) {
    return EnvConfigFile(Form::FilePath, kind, std::move(path), {});
  }
  // Contents given in memory; nothing is read.
  static EnvConfigFile file_contents(EnvConfigFileKind kind, std::string contents) {
    return EnvConfigFile(Form::FileContents, kind, {}, std::move(contents));
  }

  Form form() const { return form_; }
  EnvConfigFileKind kind() const { return kind_; }
  // The path of a FilePath entry.
  const std::filesystem::path& path() const { return path_; }
  // The contents of a FileContents entry.
  const std::string& contents() const { return contents_; }

  // "Default(Config)", "FilePath { kind: Config, path: "..." }",
  // "FileContents { kind: Config, contents: "** redacted **" }" (contents are never shown).
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  EnvConfigFile(Form form, EnvConfigFileKind kind, std::filesystem::path path, std::string contents)
      : form_(form), kind_(kind), path_(std::move(path)), contents_(std::move(contents)) {}

  Form form_;
  EnvConfigFileKind kind_;
  std::filesystem::path path_;
  std::string contents_;
};

// The ordered list of files; later files win over earlier ones for the same profile setting.
class EnvConfigFiles {
 public:
  EnvConfigFiles() = default;
  explicit EnvConfigFiles(std::vector<EnvConfigFile> files) : files_(std::move(files)) {}

  // Default(Config), then Default(Credentials): the credentials file wins.
  static EnvConfigFiles default_files();

  const std::vector<EnvConfigFile>& files() const { return files_; }
  bool empty() const { return files_.empty(); }

  // "EnvConfigFiles([...])".
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::vector<EnvConfigFile> files_;
};

}  // namespace nxr_runtime::env_config::file
