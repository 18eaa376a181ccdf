// The update's two heavy steps beside their command-line anchors, in one run:
//   - a 200 MB package download with its SHA-256 from a loopback server, against
//     `curl -o f URL && sha256sum f`;
//   - the extraction of a tar.zst archive, against `tar --zstd -xf`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "kiv_install/download.hpp"
#include "kiv_install/linux.hpp"
#include "test_support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
// Decimal megabytes, so not a whole number of the 1 MiB blocks used to write the file. Both
// download benchmarks also derive their byte rate from it, so file and rate stay in step.
constexpr std::size_t kPackageBytes = 200u * 1000u * 1000u;

// A release server (the tests' script) over a directory holding the package and an archive.
struct Fixture {
  test_support::TempDir dir;
  std::optional<base::process::Child> server;
  int port = 0;

  Fixture() {
    // A fixed seed gives the same package and archive contents on every run, which keeps timings
    // comparable.
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    {
      std::ofstream out(dir / "package.bin", std::ios::binary);
      for (std::size_t written = 0; written < kPackageBytes; written += block.size()) {
        for (auto& c : block) c = static_cast<char>(rng());
        // The last block is cut to what is left: 190 full blocks make 199,229,440 bytes, so the
        // 191st pass writes only 770,560 and the file ends at exactly 200,000,000.
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kPackageBytes - written)));
      }
    }
    // An archive like the minimal build's: tool/bin with three 20 MB executables.
    fs::create_directories(dir / "tree/tool/bin");
    for (const char* name : {"tavi", "tavi-term", "tavi-chat"}) {
      std::ofstream out(dir / "tree/tool/bin" / name, std::ios::binary);
      for (int i = 0; i < 20; ++i) {
        // Only every eighth byte is renewed. The other seven keep what the package loop left in
        // the block, so successive blocks repeat them and the archive has something to compress.
        for (std::size_t k = 0; k < block.size(); k += 8) block[k] = static_cast<char>(rng());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    run({"tar", "--zstd", "-cf", (dir / "tool.tar.zst").string(), "-C", (dir / "tree").string(), "tool"});

    base::process::Command cmd("/usr/bin/python3");  // Debian's, not whatever PATH finds first
    cmd.args({std::string(KIV_SOURCE_DIR) + "/desktop/kiv_install/testdata/release_server.py", dir.path().string()})
        .set_stdout(base::process::Stdio::Piped);
    server.emplace(*cmd.spawn());
    auto out = server->take_stdout();
    // The first line of the server's output is read as its port. A failed read supplies "x\n",
    // which ends the loop, and atoi then yields 0 if no digits came before it.
    std::string line;
    while (line.find('\n') == std::string::npos) line += base::block_on(out->read_some(64)).value_or("x\n");
    port = std::atoi(line.c_str());
  }
  // Kill comes before wait, since waiting on a server that is still running could block. The body
  // runs before the members are destroyed, so the directory outlives the process serving it.
  ~Fixture() {
    (void)server->kill();
    (void)server->wait_blocking();
  }

  // Aborts on failure, so a missing tool or failed command can't pass for a fast run. It is also
  // the timed body of the two command benchmarks, whose figures therefore include process start.
  static void run(const std::vector<std::string>& argv) {
    base::process::Command cmd(argv[0]);
    cmd.args({argv.begin() + 1, argv.end()});
    auto out = base::process::output_blocking(cmd);
    if (!out || !out->status.success()) std::abort();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }
};

// Built on the first call, which each benchmark makes before its loop, so the costly setup is
// shared and untimed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadAndHash(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto target = f.dir / "downloaded.bin";
    // Removing an absent file is no error, so the first pass needs no special case. The removal is
    // part of the measured time.
    fs::remove(target);
    auto digest = base::block_on(kiv_install::download::download_file(f.url("/package.bin"), target, kPackageBytes, std::nullopt));
    if (!digest) state.SkipWithError(digest.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

void BM_DownloadAndHash_CurlSha256sum(benchmark::State& state) {
  auto& f = fixture();
  const std::string target = (f.dir / "curl.bin").string();
  for (auto _ : state) {
    // The word after the script becomes $0, which makes the target $1 and the URL $2. With && a
    // failing curl fails the whole command.
    Fixture::run({"sh", "-c", "curl -s -o \"$1\" \"$2\" && sha256sum \"$1\" >/dev/null", "sh", target, f.url("/package.bin")});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

void BM_ExtractTarZst(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Each pass extracts into an empty directory. The clearing is timed here and in the tar
    // benchmark alike, so it weighs on both sides.
    fs::remove_all(f.dir / "out");
    fs::create_directory(f.dir / "out");
    auto done = kiv_install::linux::extract_archive(f.dir / "tool.tar.zst", f.dir / "out");
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
}

void BM_ExtractTarZst_TarCommand(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    fs::remove_all(f.dir / "out");
    fs::create_directory(f.dir / "out");
    Fixture::run({"tar", "--zstd", "-xf", (f.dir / "tool.tar.zst").string(), "-C", (f.dir / "out").string()});
  }
}

}  // namespace

// Wall time is needed because much of the work happens in other processes, which this process's
// CPU time would miss.
BENCHMARK(BM_DownloadAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadAndHash_CurlSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractTarZst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractTarZst_TarCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
