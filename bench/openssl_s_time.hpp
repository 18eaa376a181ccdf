#pragma once
// `openssl s_time -new` for three seconds against a TLS server on 127.0.0.1: the anchor of the
// handshake benchmarks.

#include <optional>
#include <regex>
#include <string>

#include "base/process.hpp"
#include "base/task.hpp"

namespace kiv_bench {

// Its new connections per real second, or nothing when it did not run.
inline std::optional<double> openssl_s_time_rate(int port) {
  base::process::Command cmd("/usr/bin/openssl");
  cmd.args({"s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time", "3"});
  auto out = base::block_on(base::process::output(cmd));
  if (!out) return std::nullopt;
  std::string text(out->stdout_bytes.begin(), out->stdout_bytes.end());
  std::smatch m;
  // "1234 connections in 3 real seconds, ..."
  if (!std::regex_search(text, m, std::regex(R"((\d+) connections in (\d+) real seconds)"))) return 0.0;
  return std::stod(m[1].str()) / std::stod(m[2].str());
}

}  // namespace kiv_bench
