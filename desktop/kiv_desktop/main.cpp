// Stand-in entry point until the start-up sequence lands: it only proves the build and
// `make run` work end to end.
#include <cstdio>

int main() {
  std::puts("tavi-desktop: start-up sequence not built yet");
  return 0;
}
