#pragma once
// The process that runs a test executable's cases, and the file it runs.
//
// Whatever the harness does for the run alone (its report of an early end, its record, its
// temporary folders) asks is_this(): a child that a case forks without exec shares the run's
// memory, but is none of it. The file is found once, as main starts: death tests run it again
// through its descriptor (test_support/main.cpp), and children that run a case again by its path
// (test_support/child.hpp), so both run the very program that runs, however it was started.

#include <string>

namespace test_support::own_process {

// Marks the calling process as the one that runs the cases (the run that its judge forked, or
// the process itself where there is none): called once, from the executable's preinit array.
void mark();
// Whether the calling process is that one. Async-signal-safe.
bool is_this();

// The file this process runs, opened O_PATH (so that a file that may only be run will do):
//   - normally /proc/self/exe;
//   - where the kernel started the dynamic loader itself ("ld.so ./base_test"), the file of the
//     mapping that holds the program's headers (/proc/self/exe names the loader then);
//   - without /proc, the file the kernel was asked to run (AT_EXECFN), whatever argv[0] says;
//     none where that was the loader, which names no program of its own.
// `path` is its path (for messages, and for a wrapper that runs it), `problem` why there is no
// descriptor, where there is none.
struct File {
  int fd = -1;
  std::string path;
  std::string problem;
};
// Finds and opens it (main does, before any case).
void open_file();
const File& file();

}  // namespace test_support::own_process
