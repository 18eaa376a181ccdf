#include "nxr_runtime/env_config/error.hpp"

namespace nxr_runtime::env_config::error {

void CouldNotReadConfigFile::fmt_debug(base::DebugFormatter& f) const {
  auto s = f.debug_struct("CouldNotReadConfigFile");
  s.field("path", path);
  if (cause) {
    s.field("cause", **cause);
  } else {
    s.field_raw("cause", "None");
  }
  s.finish();
}

EnvConfigFileLoadError EnvConfigFileLoadError::could_not_read_file(std::string path, base::IoError cause) {
  return EnvConfigFileLoadError(CouldNotReadConfigFile{
      std::move(path), std::make_shared<const base::TypedBoxError<base::IoError>>(std::move(cause))});
}

std::string EnvConfigFileLoadError::message() const {
  if (kind_ == Kind::CouldNotReadFile) return "could not read file `" + read_.path + "`";
  return "could not parse profile file";
}

const base::DynError* EnvConfigFileLoadError::source() const {
  if (kind_ == Kind::CouldNotReadFile) return read_.cause ? &read_.cause->as_dyn() : nullptr;
  return &parse_->as_dyn();
}

void EnvConfigFileLoadError::fmt_debug(base::DebugFormatter& f) const {
  if (kind_ == Kind::CouldNotReadFile) {
    f.debug_tuple("CouldNotReadFile").field(read_).finish();
  } else {
    f.debug_tuple("ParseError").field(parse_->get()).finish();
  }
}

}  // namespace nxr_runtime::env_config::error
