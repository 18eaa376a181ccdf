#pragma once
// The `openssl` command line as a test oracle.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_test {

// Runs `openssl <command> -in <input file> -out <output file> <rest of args>` and returns the
// output bytes (`args` starts with the command).
inline Bytes openssl_cli(const std::string& args, const Bytes& input) {
  test_support::TempDir dir;
  const auto in_path = dir.write("in.bin", std::string(input.begin(), input.end()));
  const auto out_path = dir / "out.bin";
  const auto space = args.find(' ');
  const std::string cmd = "openssl " + args.substr(0, space) + " -in '" + in_path.string() +
                          "' -out '" + out_path.string() + "' " +
                          (space == std::string::npos ? "" : args.substr(space + 1)) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string msg;
  char buf[256];
  while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) msg += buf;
  const int rc = p == nullptr ? -1 : pclose(p);
  EXPECT_EQ(rc, 0) << cmd << ": " << msg;
  const std::string out = test_support::TempDir::read(out_path);
  return Bytes(out.begin(), out.end());
}

// Runs a shell command and returns what it printed on standard output; the command must succeed.
inline std::string command_output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  EXPECT_EQ(p == nullptr ? -1 : pclose(p), 0) << cmd << ": " << text;
  return text;
}

// Runs a python3 script (text) with one argument and returns what it printed.
inline std::string python_output(const std::string& script, const std::string& arg_file_content) {
  test_support::TempDir dir;
  const auto script_path = dir.write("run.py", script);
  const auto arg_path = dir.write("arg.txt", arg_file_content);
  return command_output("/usr/bin/python3 '" + script_path.string() + "' '" + arg_path.string() + "'");
}

// `openssl asn1parse` of DER bytes: its text, one element a line.
inline std::string asn1parse(const Bytes& der) {
  test_support::TempDir dir;
  const auto path = dir.write("in.der", std::string(der.begin(), der.end()));
  return command_output("openssl asn1parse -inform DER -in '" + path.string() + "' 2>&1");
}

// `count` keys made by `openssl genpkey -algorithm <algorithm>`: each its PKCS#8 DER (through
// `openssl pkcs8 -topk8`, since genpkey writes some types, such as EC, in their own form) and the
// SubjectPublicKeyInfo DER `openssl pkey -pubout` gives for it.
inline std::vector<std::pair<Bytes, Bytes>> openssl_generated_keys(const std::string& algorithm,
                                                                   int count) {
  const std::string out = command_output(
      "d=$(mktemp -d) && for i in $(seq " + std::to_string(count) + "); do openssl genpkey -algorithm " +
      algorithm + " -out $d/k.pem && openssl pkcs8 -topk8 -nocrypt -in $d/k.pem -outform DER " +
      "-out $d/k.der && openssl pkey -inform DER -in $d/k.der -pubout " +
      "-outform DER -out $d/p.der && od -An -v -tx1 $d/k.der | tr -d ' \\n' && echo && " +
      "od -An -v -tx1 $d/p.der | tr -d ' \\n' && echo; done; rm -rf $d");
  std::vector<std::pair<Bytes, Bytes>> keys;
  std::istringstream lines(out);
  std::string k, p;
  while (lines >> k >> p) keys.emplace_back(from_hex(k), from_hex(p));
  EXPECT_EQ(keys.size(), static_cast<size_t>(count)) << out;
  return keys;
}

}  // namespace tessil_test
