// Unpacking the GNOME Shell extension's archive: 5,000 small files, and one 1 GiB entry of
// zeros (deflated), by our extraction beside `unzip -q -o` and `bsdtar -xf` on the same
// archives. The large case reports the process's peak RSS growth, which must stay flat.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "dbus/gnome_shell.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;

struct Archives {
  test_support::TempDir dir;
  bool ok = false;
  Archives() {
    // File i goes to directory i % 50, so 123 becomes d23/f0123.js and each directory gets 100
    // files. The large entry is written as 1024 blocks of 1 MiB, and force_zip64 gives it ZIP64
    // size fields although 1 GiB would fit the 32-bit ones.
    auto made = base::process::output_blocking(base::process::Command("/usr/bin/python3").args(
        {"-c",
         "import sys, zipfile\n"
         "d = sys.argv[1]\n"
         "with zipfile.ZipFile(d + '/small.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "  for i in range(5000): z.writestr('d%02d/f%04d.js' % (i % 50, i), ('// file %d\\n' % i) * 20)\n"
         "with zipfile.ZipFile(d + '/big.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "  with z.open('zeros', 'w', force_zip64=True) as f:\n"
         "    block = bytes(1 << 20)\n"
         "    for _ in range(1024): f.write(block)\n",
         dir.path().string()}));
    // False when python3 could not be run or exited with an error; the benchmarks then skip
    // themselves.
    ok = made && made->status.success();
  }
};

Archives& archives() {
  static Archives a;
  return a;
}

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux gives this in KiB. It is a high-water mark for the whole process and never falls.
  return u.ru_maxrss;
}

void ours(benchmark::State& state, const char* name) {
  auto& a = archives();
  if (!a.ok) return state.SkipWithError("no fixtures");
  // Read after the archives exist, so making them is not counted. With a peak of 50,000 before and
  // 52,000 after, the counter shows 2,000; 0 means extraction stayed below the earlier peak.
  const long before = max_rss_kib();
  for (auto _ : state) {
    auto done = base::block_on(dbus::gnome_shell::extract_zip(a.dir / name, a.dir / "out-ours"));
    if (!done) return state.SkipWithError(done.error().message().c_str());
  }
  state.counters["rss_growth_kib"] = static_cast<double>(max_rss_kib() - before);
  // Outside the loop, so the final cleanup is not timed.
  fs::remove_all(a.dir / "out-ours");
}

void tool(benchmark::State& state, const char* name, bool bsdtar) {
  auto& a = archives();
  if (!a.ok) return state.SkipWithError("no fixtures");
  const auto out = a.dir / (bsdtar ? "out-bsdtar" : "out-unzip");
  for (auto _ : state) {
    // The timer keeps running here, so from the second iteration on the figure includes deleting
    // the previous output.
    fs::remove_all(out);  // both tools then unpack into an empty directory, as ours replaces it
    fs::create_directories(out);
    auto cmd = bsdtar ? base::process::Command("bsdtar").args({"-xf", (a.dir / name).string(), "-C", out.string()})
                      : base::process::Command("unzip").args({"-q", "-o", (a.dir / name).string(), "-d", out.string()});
    // The measured time includes starting the tool's process.
    auto done = base::process::output_blocking(std::move(cmd));
    if (!done || !done->status.success()) return state.SkipWithError("the tool failed");
  }
  fs::remove_all(out);
}

BENCHMARK_CAPTURE(ours, small_files, "small.zip")->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed because the tool works in a child process, whose CPU time the benchmark
// thread's clock does not see.
BENCHMARK_CAPTURE(tool, small_files_unzip, "small.zip", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(tool, small_files_bsdtar, "small.zip", true)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count of two keeps the library from choosing its own number of 1 GiB extractions.
BENCHMARK_CAPTURE(ours, one_gib_entry, "big.zip")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(tool, one_gib_entry_unzip, "big.zip", false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(tool, one_gib_entry_bsdtar, "big.zip", true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
