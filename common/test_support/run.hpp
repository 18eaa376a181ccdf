#pragma once
// Runs a program for a test and gives what it printed. The program and its arguments go as a
// vector, never as a shell line: a path with a space or a quote in it (a checkout in
// "~/My Projects") reaches the program as it is.
//
//   auto r = test_support::run({"/usr/bin/python3", script.string(), in.string()});
//   ASSERT_EQ(r.status, 0) << r.err;
//   std::string text = test_support::output_of({"openssl", "asn1parse", "-in", der.string()});
//
// A command that needs a shell (a pipeline, a loop) keeps its paths out of the shell's text and
// hands them over as positional arguments:
//
//   test_support::output_of({"/bin/sh", "-c", "od -An -tx1 \"$1\" | tr -d ' \\n'", "sh", path});
//
// A Command (base/process.hpp) serves where the child needs more: a working directory, an
// environment, bytes on stdin, a stream sent to a file.
//
// Where a shell line must hold a path itself (a fake program's script, a command line that the
// code under test hands to a shell), the path goes in as one quoted word:
//
//   dir.write("bin/xdg-open", "#!/bin/sh\necho \"$@\" > " + test_support::shell_quoted(record) + "\n");

#include <string>
#include <vector>

#include "base/process.hpp"

namespace test_support {

struct RunResult {
  // The exit code, 128 + the signal number when a signal ended the program, -1 when it could
  // not be started.
  int status = -1;
  std::string out;
  // Standard error, or why the program could not be started.
  std::string err;
};

// A shell's view of how a program ended: its exit code, or 128 + the signal that ended it.
int exit_code(const base::process::ExitStatus& status);

// Runs `cmd` to its end; standard output and standard error are captured unless the command
// sends them elsewhere, and standard input is empty unless it gives some.
RunResult run(base::process::Command cmd);
// argv[0] (looked up in PATH when it has no slash) with the rest as its arguments, and `input`
// on its standard input.
RunResult run(std::vector<std::string> argv, std::string input = {});

// The standard output of a program that must exit with 0; otherwise the test fails, naming the
// command, how it ended and what it wrote to standard error.
std::string output_of(base::process::Command cmd);
std::string output_of(std::vector<std::string> argv, std::string input = {});

// `word` as one word of a POSIX shell line, whatever it holds: in single quotes, each single
// quote in it written as '\''.
std::string shell_quoted(const std::string& word);

// The command as a failure message shows it: each word quoted.
std::string shown(const base::process::Command& cmd);
std::string shown(const std::vector<std::string>& argv);

}  // namespace test_support
