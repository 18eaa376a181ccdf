// A deep tree's removal: base::file::remove_dir_all beside std::filesystem::remove_all, for chains
// of directories 2,000 to 19,000 levels deep. Each removal runs in a child process of its own, so
// that its memory is its own: "peak_rss_growth_kib" is how far the child's peak resident set rose
// over what it had when the removal began, and the time is the removal's alone (manual time).
// A depth that needs more descriptors than the hard limit allows is left out.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "base/file.hpp"

namespace {

namespace fs = std::filesystem;

// The value of `key` (in kB) in /proc/self/status.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// A chain of `depth` directories "d/d/..." at `top`, made relative to each level.
bool make_chain(const fs::path& top, int depth) {
  if (::mkdir(top.c_str(), 0700) != 0) return false;
  base::OwnedFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth && at.ok(); ++i) {
    if (::mkdirat(at.get(), "d", 0700) != 0) return false;
    at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return at.ok();
}

struct Measured {
  double seconds = 0;
  long peak_growth_kib = 0;
  int failed = 0;
};

// Removes `top` in a child with `remove`, and what the child measured.
template <class Remove>
Measured in_child(const fs::path& top, Remove remove) {
  int fds[2];
  if (::pipe(fds) != 0) return {0, 0, 1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Measured m;
    const long before = status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    m.failed = remove(top) ? 0 : 1;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_growth_kib = status_kib("VmHWM") - before;
    (void)!::write(fds[1], &m, sizeof m);
    ::_exit(0);
  }
  ::close(fds[1]);
  Measured m{0, 0, 1};
  if (pid > 0 && ::read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.failed = 1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return m;
}

template <class Remove>
void remove_chain(benchmark::State& state, Remove remove) {
  const int depth = static_cast<int>(state.range(0));
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &raised);
  std::string pattern = (fs::temp_directory_path() / "kiv-remove-tree-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path base_dir = pattern;
  const fs::path top = base_dir / "tree";
  long peak = 0;
  for (auto _ : state) {
    if (!make_chain(top, depth)) {
      state.SkipWithError("the chain could not be made");
      break;
    }
    const Measured m = in_child(top, remove);
    if (m.failed != 0 || fs::exists(fs::symlink_status(top))) {
      state.SkipWithError("the removal failed");
      break;
    }
    state.SetIterationTime(m.seconds);
    peak = std::max(peak, m.peak_growth_kib);
  }
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak);
  // What a failed round left: removed with the limit still raised.
  (void)base::file::remove_dir_all(base_dir);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void BM_RemoveChain_Ours(benchmark::State& state) {
  remove_chain(state, [](const fs::path& top) { return base::file::remove_dir_all(top).has_value(); });
}

void BM_RemoveChain_StdRemoveAll(benchmark::State& state) {
  remove_chain(state, [](const fs::path& top) {
    std::error_code ec;
    fs::remove_all(top, ec);
    return !ec;
  });
}

}  // namespace

// The depths that the hard limit of descriptors allows (one per level, and some to spare).
int main(int argc, char** argv) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  for (const auto& [name, fn] : {std::pair{"BM_RemoveChain_Ours", &BM_RemoveChain_Ours},
                                 std::pair{"BM_RemoveChain_StdRemoveAll", &BM_RemoveChain_StdRemoveAll}}) {
    auto* b = benchmark::RegisterBenchmark(name, fn);
    for (int depth : {2000, 4000, 19000}) {
      if (limit.rlim_max >= static_cast<rlim_t>(depth) + 256) b->Arg(depth);
    }
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
  }
  if (limit.rlim_max < 19000 + 256) std::printf("the hard limit of open descriptors leaves out the deepest tree\n");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
