#pragma once
// Anchors run in Debian's python3 that time their own work and print the seconds it took, so the
// interpreter's start is not counted.
//
//   double s = python_seconds("import time\ns=time.perf_counter()\n...\nprint(time.perf_counter()-s)", {path});
//   if (s < 0) state.SkipWithError("python3 failed");

#include <string>
#include <vector>

#include "base/process.hpp"

// What the script printed, as seconds; negative when python3 failed or printed no number.
inline double python_seconds(const std::string& script, const std::vector<std::string>& args) {
  base::process::Command cmd("/usr/bin/python3");  // Debian's, not whatever PATH finds first
  cmd.arg("-c").arg(script).args(args);
  auto out = base::process::output_blocking(cmd);
  if (!out || !out->status.success()) return -1;
  try {
    return std::stod(out->stdout_bytes);
  } catch (const std::exception&) {
    return -1;
  }
}
