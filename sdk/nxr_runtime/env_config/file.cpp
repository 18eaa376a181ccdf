#include "nxr_runtime/env_config/file.hpp"

namespace nxr_runtime::env_config::file {

std::string_view debug_name(EnvConfigFileKind kind) {
  return kind == EnvConfigFileKind::Config ? "Config" : "Credentials";
}

std::string_view default_path(EnvConfigFileKind kind) {
  return kind == EnvConfigFileKind::Config ? "~/.nxr/config" : "~/.nxr/credentials";
}

std::string_view override_environment_variable(EnvConfigFileKind kind) {
  return kind == EnvConfigFileKind::Config ? "NXR_CONFIG_FILE" : "NXR_SHARED_CREDENTIALS_FILE";
}

void fmt_debug(base::DebugFormatter& f, EnvConfigFileKind kind) { f.write(debug_name(kind)); }

void EnvConfigFile::fmt_debug(base::DebugFormatter& f) const {
  switch (form_) {
    case Form::Default:
      f.debug_tuple("Default").field(kind_).finish();
      return;
    case Form::FilePath:
      f.debug_struct("FilePath").field("kind", kind_).field("path", path_).finish();
      return;
    case Form::FileContents:
      f.debug_struct("FileContents").field("kind", kind_).field("contents", base::DebugRedacted{}).finish();
      return;
  }
}

EnvConfigFiles EnvConfigFiles::default_files() {
  return EnvConfigFiles({EnvConfigFile::default_file(EnvConfigFileKind::Config),
                         EnvConfigFile::default_file(EnvConfigFileKind::Credentials)});
}

void EnvConfigFiles::fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("EnvConfigFiles").field(files_).finish(); }

}  // namespace nxr_runtime::env_config::file
