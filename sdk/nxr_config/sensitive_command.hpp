#pragma once
// A command line that may carry secrets in its arguments: its display and debug forms show only
// the text before the first white space, then " ** arguments redacted **".
//
//   CommandWithSensitiveArgs cmd("getcreds --token x");
//   cmd.to_string();     // "getcreds ** arguments redacted **"
//   cmd.unredacted();    // the whole text, to run it

#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_config::sensitive_command {

class CommandWithSensitiveArgs {
 public:
  explicit CommandWithSensitiveArgs(std::string command) : command_(std::move(command)) {}

  // The whole text.
  const std::string& unredacted() const { return command_; }
  CommandWithSensitiveArgs to_owned_string() const { return *this; }

  // The text up to its first Unicode white space and " ** arguments redacted **", or the whole
  // text when it has none.
  std::string to_string() const;
  // The display form as a quoted string literal.
  void fmt_debug(base::DebugFormatter& f) const { f.write_quoted(to_string()); }

 private:
  std::string command_;
};

}  // namespace nxr_config::sensitive_command

BASE_FMT_DISPLAY(nxr_config::sensitive_command::CommandWithSensitiveArgs);
