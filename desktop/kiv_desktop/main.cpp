// The tavi-desktop executable.
#include <cstdio>
#include <cstdlib>

#include "kiv_desktop/startup.hpp"

int main(int argc, char** argv) {
  int status = kiv_desktop::main(argc, argv);
  // Tasks may still run on the runtime's threads: leave without running static destructors
  // under them. The log writers were flushed when the start-up task ended.
  std::fflush(nullptr);
  std::_Exit(status);
}
