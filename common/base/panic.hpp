#pragma once
// The end of the process on a broken internal invariant: a state the program's own code cannot
// reach when it is correct (a value of the wrong type under its key, a step out of order). The
// message goes to stderr on a line of its own, then the process aborts. Failures that outside
// input can cause are returned as errors instead.

#include <string_view>

namespace base {

[[noreturn]] void panic(std::string_view message);

}  // namespace base
