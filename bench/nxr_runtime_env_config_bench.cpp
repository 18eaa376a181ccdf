// The shared config files: parsing one file (MB/s) for a big file of 5,000 profiles with services
// blocks and a typical 20-profile file, side by side with `git config --file <f> --list` and
// Python's configparser on the same text (speed anchors, not oracles: git needs quoted
// subsections and no "_" in names, so it reads a transliterated copy; its figure includes starting
// the process). Then normalising the big file into profiles, and one setting lookup that hits
// the profile.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/process.hpp"
#include "python_timing.hpp"
#include "nxr_runtime/env_config/parse.hpp"
#include "nxr_runtime/env_config/section.hpp"
#include "nxr_runtime/env_config/source.hpp"
#include "nxr_runtime/env_config/value.hpp"

namespace {

using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_runtime::env_config::parse::parse_profile_text;
using nxr_runtime::env_config::section::EnvConfigSections;
using nxr_runtime::env_config::source::File;
using nxr_runtime::env_config::source::Source;
using nxr_runtime::env_config::value::EnvConfigValue;

// Each number gives two sections, a profile and the services section it names, with an indented
// block under gavrel and a trailing comment to strip. 5,000 profiles come to about 887,000 bytes.
std::string make_file(int profiles) {
  std::string out;
  for (int i = 0; i < profiles; ++i) {
    auto n = std::to_string(i);
    out += "[profile p" + n + "]\nregion = us-west-2\noutput = json\nretry_mode = standard # c\nservices = s" + n +
           "\n\n[services s" + n + "]\ngavrel =\n  endpoint_url = http://localhost:4566\n  max_attempts = 3\n\n";
  }
  return out;
}

// The same content as git reads it: quoted subsections, "-" for "_", no trailing comment.
std::string for_git(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    // On a last line without a newline, nl is npos and the huge count is cut to the end of the
    // text; the next line then moves pos to the end, which stops the loop.
    std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.starts_with("[")) {
      auto sp = line.find(' ');
      // For "[profile p7]" the space is at 8 and the length is 12, so 12 - 8 - 2 = 2 characters
      // are taken and the result is [profile "p7"]. This relies on a space in every header, which
      // make_file provides; a bare [default] would come out garbled.
      line = line.substr(0, sp) + " \"" + line.substr(sp + 1, line.size() - sp - 2) + "\"]";
    } else {
      // Replaces underscores in the whole line, values included, which is harmless only while
      // make_file writes none in its values.
      for (auto& c : line) {
        if (c == '_') c = '-';
      }
      if (auto hash = line.find(" #"); hash != std::string::npos) line.resize(hash);
    }
    out += line + "\n";
  }
  return out;
}

const std::string& big() {
  // Built on the first call. The benchmarks are registered with the function and not the text, so
  // a run filtered to other benchmarks never builds it.
  static const std::string text = make_file(5000);
  return text;
}
const std::string& typical() {
  static const std::string text = make_file(20);
  return text;
}

std::filesystem::path write_temp(const std::string& name, const std::string& text) {
  // The process id keeps two runs at once from overwriting each other's files. The caller removes
  // the file.
  auto p = std::filesystem::temp_directory_path() / ("nxr_env_config_bench_" + std::to_string(::getpid()) + "_" + name);
  // The temporary stream is closed at the end of this statement, so the text is fully written
  // before a child process opens the path.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

void BM_Parse(benchmark::State& state, const std::string& (*text)()) {
  const auto& t = text();
  for (auto _ : state) {
    auto r = parse_profile_text(t, "/bench");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK_CAPTURE(BM_Parse, big_1MiB, big);
BENCHMARK_CAPTURE(BM_Parse, typical_20_profiles, typical);

void BM_GitConfig(benchmark::State& state, const std::string& (*text)()) {
  auto path = write_temp("git", for_git(text()));
  base::process::Command cmd("git");
  // The listing is discarded, so passing it back through a pipe is not part of the time.
  cmd.args({"config", "--file", path.string(), "--list"}).set_stdout(base::process::Stdio::Null);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto done = base::process::output_blocking(cmd);
    if (!done || !done->status.success()) {
      state.SkipWithError("git config failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Counts the original text, which is also the size of git's copy: per profile, two quotes in
  // each of two headers add 4 bytes and the dropped " # c" takes 4 away.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
  // Reached after a failure too, since the break leaves only the loop.
  std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(BM_GitConfig, big_1MiB, big)->UseManualTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_GitConfig, typical_20_profiles, typical)->UseManualTime()->Iterations(20);

// Python times its own read, so the interpreter's start is not counted.
void BM_PythonConfigparser(benchmark::State& state, const std::string& (*text)()) {
  auto path = write_temp("py", text());
  // The clock starts after the file has been read into t, so the seconds printed cover
  // configparser alone. With interpolation off, a percent sign in a value has no special meaning.
  const std::string script =
      "import configparser,sys,time\n"
      "t=open(sys.argv[1]).read()\n"
      "s=time.perf_counter()\n"
      "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
      "c.read_string(t)\n"
      "print(time.perf_counter()-s)";
  for (auto _ : state) {
    double seconds = python_seconds(script, {path.string()});
    // A negative number of seconds is how a failed run shows itself here.
    if (seconds < 0) {
      state.SkipWithError("python3 failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
  std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(BM_PythonConfigparser, big_1MiB, big)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_PythonConfigparser, typical_20_profiles, typical)->UseManualTime()->Iterations(10);

// Holds its own copy of the big text, with p42 as the selected profile, one of the 5,000 that
// make_file writes.
Source big_source() { return Source{{File{EnvConfigFileKind::Config, "/bench", big()}}, "p42"}; }

// The source carries raw text, so each iteration includes the parsing that BM_Parse times alone,
// and the normalising on top. Building the source stays outside the loop.
void BM_NormaliseBig(benchmark::State& state) {
  auto source = big_source();
  for (auto _ : state) {
    auto r = EnvConfigSections::parse(source);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big().size()));
}
BENCHMARK(BM_NormaliseBig)->Unit(benchmark::kMillisecond);

void BM_ValueLoadProfileHit(benchmark::State& state) {
  auto sections = EnvConfigSections::parse(big_source());
  // The fake environment is given no variables, so NXR_REGION is not found and the lookup goes on
  // to the region of profile p42, us-west-2.
  auto env = nxr_types::os_shim_internal::Env::fake();
  auto lookup = EnvConfigValue().env("NXR_REGION").profile("region");
  for (auto _ : state) {
    auto found = lookup.load(env, &*sections);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ValueLoadProfileHit);

}  // namespace

BENCHMARK_MAIN();
