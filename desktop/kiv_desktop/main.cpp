// The tavi-desktop executable.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kiv_desktop/startup.hpp"
#include "kiv_desktop/webview/mod.hpp"

int main(int argc, char** argv) {
  int status = kiv_desktop::main(argc, argv);
  // Tasks may still run on the runtime's threads: leave without running static destructors
  // under them. The log writers were flushed when the start-up task ended.
  std::fflush(nullptr);
  // A quit on SIGTERM, SIGINT or SIGHUP ends by that signal, as the signal itself would have.
  if (auto signal = kiv_desktop::webview::quit_signal()) {
    std::signal(*signal, SIG_DFL);
    std::raise(*signal);
  }
  std::_Exit(status);
}
