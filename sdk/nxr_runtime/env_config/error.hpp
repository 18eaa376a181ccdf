#pragma once
// The error of loading and parsing the shared configuration files.

#include <memory>
#include <string>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_runtime/env_config/parse.hpp"

namespace nxr_runtime::env_config::error {

// An explicitly named file that could not be read.
struct CouldNotReadConfigFile {
  std::string path;
  // Shared, so the error can be copied.
  std::shared_ptr<const base::TypedBoxError<base::IoError>> cause;

  void fmt_debug(base::DebugFormatter& f) const;
};

class EnvConfigFileLoadError {
 public:
  enum class Kind { CouldNotReadFile, ParseError };

  EnvConfigFileLoadError(CouldNotReadConfigFile e) : kind_(Kind::CouldNotReadFile), read_(std::move(e)) {}
  EnvConfigFileLoadError(parse::EnvConfigParseError e)
      : kind_(Kind::ParseError),
        parse_(std::make_shared<const base::TypedBoxError<parse::EnvConfigParseError>>(std::move(e))) {}
  static EnvConfigFileLoadError could_not_read_file(std::string path, base::IoError cause);

  Kind kind() const { return kind_; }
  // The read error (CouldNotReadFile only).
  const CouldNotReadConfigFile& could_not_read() const { return read_; }
  // The parse error (ParseError only).
  const parse::EnvConfigParseError& parse_error() const { return parse_->get(); }

  // "could not read file `{path}`" / "could not parse profile file"
  std::string message() const;
  std::string to_string() const { return message(); }
  // The I/O error, or the parse error.
  const base::DynError* source() const;
  // "CouldNotReadFile(CouldNotReadConfigFile { path: ..., cause: ... })" / "ParseError(...)".
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  CouldNotReadConfigFile read_;
  std::shared_ptr<const base::TypedBoxError<parse::EnvConfigParseError>> parse_;
};

}  // namespace nxr_runtime::env_config::error

BASE_FMT_DISPLAY(nxr_runtime::env_config::error::EnvConfigFileLoadError);
