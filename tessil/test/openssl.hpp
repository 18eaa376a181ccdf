#pragma once
// The `openssl` command line as a test oracle. Each helper takes the program's arguments as a
// vector (test_support/run.hpp), never a shell line.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace tessil_test {

// Runs the command `make(in, out)` gives for a file `in` that holds `input` and a file `out`;
// returns what `out` then holds. The command must succeed.
template <class Make>
Bytes through_files(const Make& make, const Bytes& input) {
  test_support::TempDir dir;
  const auto in_path = dir.write("in.bin", std::string(input.begin(), input.end()));
  const auto out_path = dir / "out.bin";
  const Argv argv = make(in_path.string(), out_path.string());
  const auto r = test_support::run(argv);
  EXPECT_EQ(r.status, 0) << test_support::shown(argv) << ": " << r.out << r.err;
  const std::string out = test_support::TempDir::read(out_path);
  return Bytes(out.begin(), out.end());
}

// Runs `openssl <args[0]> -in <input file> -out <output file> <args[1]>...` and returns the
// output bytes (`args` starts with the command).
inline Bytes openssl_cli(const Argv& args, const Bytes& input) {
  return through_files(
      [&](const std::string& in, const std::string& out) {
        Argv argv = {"openssl", args.front(), "-in", in, "-out", out};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return argv;
      },
      input);
}

// Runs a python3 script (text) and returns what it printed: its first argument is a file that
// holds `arg_file_content`, the ones after it are `more_args`.
inline std::string python_output(const std::string& script, const std::string& arg_file_content,
                                 const Argv& more_args = {}) {
  test_support::TempDir dir;
  const auto script_path = dir.write("run.py", script);
  const auto arg_path = dir.write("arg.txt", arg_file_content);
  Argv argv = {"/usr/bin/python3", script_path.string(), arg_path.string()};
  argv.insert(argv.end(), more_args.begin(), more_args.end());
  return test_support::output_of(std::move(argv));
}

// `openssl asn1parse` of DER bytes: its text, one element a line.
inline std::string asn1parse(const Bytes& der) {
  test_support::TempDir dir;
  const auto path = dir.write("in.der", std::string(der.begin(), der.end()));
  return test_support::output_of({"openssl", "asn1parse", "-inform", "DER", "-in", path.string()});
}

// The DHparams DER of one of `openssl genpkey`'s named groups ("ffdhe2048"), as `openssl
// dhparam` writes it.
inline Bytes openssl_dh_group_params(const std::string& group) {
  test_support::TempDir dir;
  const std::string params = (dir / "params.pem").string();
  test_support::output_of({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:" + group, "-out", params});
  const std::string der = test_support::output_of({"openssl", "dhparam", "-in", params, "-outform", "DER"});
  return Bytes(der.begin(), der.end());
}

// `count` keys made by `openssl genpkey -algorithm <algorithm> <options>...`: each its PKCS#8 DER
// (through `openssl pkcs8 -topk8`, since genpkey writes some types, such as EC, in their own
// form) and the SubjectPublicKeyInfo DER `openssl pkey -pubout` gives for it.
inline std::vector<std::pair<Bytes, Bytes>> openssl_generated_keys(const std::string& algorithm, int count,
                                                                   const Argv& options = {}) {
  test_support::TempDir dir;
  const std::string pem = (dir / "k.pem").string(), der = (dir / "k.der").string(), pub = (dir / "p.der").string();
  Argv genpkey = {"openssl", "genpkey", "-algorithm", algorithm};
  genpkey.insert(genpkey.end(), options.begin(), options.end());
  genpkey.insert(genpkey.end(), {"-out", pem});
  std::vector<std::pair<Bytes, Bytes>> keys;
  for (int i = 0; i < count; i++) {
    test_support::output_of(genpkey);
    test_support::output_of({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER", "-out", der});
    test_support::output_of({"openssl", "pkey", "-inform", "DER", "-in", der, "-pubout", "-outform", "DER", "-out", pub});
    const std::string k = test_support::TempDir::read(der), p = test_support::TempDir::read(pub);
    keys.emplace_back(Bytes(k.begin(), k.end()), Bytes(p.begin(), p.end()));
  }
  return keys;
}

}  // namespace tessil_test
