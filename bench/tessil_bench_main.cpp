/*
 * Times the registered rows with Google Benchmark, then sets them against each other and against
 * the openssl command line tool. The register functions wrap a callable in a benchmark whose name
 * has the form algorithm/side/size, and that name is the key by which everything is later paired.
 * While the benchmarks run, the reporter prints the console lines and stores each rate by name.
 * Afterwards main prints ratio tables, thread scaling and the openssl comparison, so rows,
 * anchors, speed runs and side pairs must all be registered before the step that reads them.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessil_bench.hpp"

namespace tessil_bench {

namespace {

// A function-local static is built on the first call, so registrations that run during static
// initialisation find a live list whatever the order of the translation units. The other lists
// below follow the same pattern.
std::vector<std::string>& speed_runs() {
  static std::vector<std::string> runs;
  return runs;
}

// Rows measured against an `openssl speed` figure: (row, args), in registration order.
std::vector<std::pair<std::string, std::string>>& speed_anchors() {
  static std::vector<std::pair<std::string, std::string>> anchors;
  return anchors;
}

// The rate of a one-size `openssl speed` output in bytes per second: the last number of its
// last line, in units of 1000 bytes ("...k"); 0 when there is none.
double speed_figure(const std::string& output) {
  size_t end = output.find_last_not_of(" \n");
  // Empty output, or a last line that does not end in 'k', gives 0, which print_anchors shows as
  // dashes.
  if (end == std::string::npos || output[end] != 'k') return 0;
  const size_t start = output.find_last_of(" \t", end);
  // The text between the last blank and the 'k': a last line ending in "  1234.50k" yields
  // "1234.50", and the function returns 1234500.
  const std::string number = output.substr(start == std::string::npos ? 0 : start + 1,
                                           end - (start == std::string::npos ? 0 : start + 1));
  char* stop = nullptr;
  const double v = std::strtod(number.c_str(), &stop);
  // strtod must consume the whole string, so a word that merely ends in 'k' counts as no figure.
  return stop != nullptr && *stop == '\0' ? v * 1000 : 0;
}

// Runs `openssl speed -seconds 1 <args>`, echoing its output; returns what it printed.
std::string run_openssl_speed(const std::string& args) {
  // stderr is merged into the pipe, so error messages are echoed and become part of the returned
  // text too. The shell splits args into words.
  const std::string command = "openssl speed -seconds 1 " + args + " 2>&1";
  std::printf("\n$ %s\n", command.c_str());
  // Without the flush the command line could sit in the buffer until long after the run had
  // started.
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::printf("(could not start openssl)\n");
    return {};
  }
  std::string output;
  char line[512];
  // A line longer than 511 characters arrives in pieces; they are appended in order, so output
  // still holds it whole.
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::fputs(line, stdout);
    output += line;
  }
  pclose(pipe);
  return output;
}

// Buffers are allocated once per size and filled with a fixed pattern.
std::vector<uint8_t> input_of(size_t n) {
  std::vector<uint8_t> v(n);
  // The cast keeps the value modulo 256: 7, 38, 69 and so on, with i = 9 giving 286 - 256 = 30.
  // The same size therefore has the same bytes in every run.
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

// The rows registered by register_thread_scaling ("<algorithm>/<side>/<size>").
std::set<std::string>& scaling_rows() {
  static std::set<std::string> rows;
  return rows;
}

// The pairs of sides the ratio tables divide, numerator first.
std::vector<std::pair<std::string, std::string>>& ratio_sides() {
  static std::vector<std::pair<std::string, std::string>> sides{{kTessil, kLibcrypto}};
  return sides;
}

// The console output, plus the bytes per second of every run by name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Tabular counters; colour only on a terminal, so piped output carries no escape codes.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  // Only iteration runs are stored, so aggregates such as mean or median never enter the tables.
  // When a benchmark is repeated, the last repetition overwrites the earlier ones.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && it != run.counters.end()) {
        // benchmark_name() includes suffixes such as "/real_time" or "/threads:4", so variants of
        // one row keep separate entries.
        rates_[run.benchmark_name()] = it->second.value;
      }
      if (run.run_type == Run::RT_Iteration && it != run.counters.end() &&
          scaling_rows().count(run.run_name.function_name) != 0) {
        // function_name is the name without those suffixes, which brings all thread counts of a
        // row together under one key.
        scaling_rates_[run.run_name.function_name][run.threads] = it->second.value;
      }
      auto ops = run.counters.find("items_per_second");
      if (run.run_type == Run::RT_Iteration && ops != run.counters.end()) {
        op_rates_[run.benchmark_name()] = ops->second.value;
      }
    }
  }

  // Lets main skip the openssl run for an anchor whose row was filtered out. The row must be the
  // full reported name.
  bool measured(const std::string& row) const { return rates_.count(row) != 0; }

  // The anchored rows against their `openssl speed` figures (args -> bytes per second).
  void print_anchors(const std::map<std::string, double>& figures) const {
    if (speed_anchors().empty()) return;
    std::printf("\n%-44s %12s %14s %8s\n", "row / openssl speed", "ours MB/s", "openssl MB/s",
                "ratio");
    for (const auto& [row, args] : speed_anchors()) {
      auto ours = rates_.find(row);
      // A row that did not run is left out silently, while one that ran but has no openssl figure
      // gets a line of dashes.
      if (ours == rates_.end()) continue;
      auto theirs = figures.find(args);
      if (theirs == figures.end() || theirs->second <= 0) {
        std::printf("%-44s %12s %14s %8s   (%s)\n", row.c_str(), "-", "-", "-", args.c_str());
        continue;
      }
      std::printf("%-44s %12.1f %14.1f %8.2f   (%s)\n", row.c_str(), ours->second / 1e6,
                  theirs->second / 1e6, ours->second / theirs->second, args.c_str());
    }
  }

  // Each thread-scaling row: the rate on one thread, on n threads, their ratio and its share of n.
  void print_scaling() const {
    if (scaling_rates_.empty()) return;
    std::printf("\n%-50s %14s %8s %15s %8s %10s\n", "threads row", "1 thread MB/s", "threads",
                "n threads MB/s", "ratio", "ratio / n");
    for (const auto& [row, by_threads] : scaling_rates_) {
      // The single-thread rate is the divisor, so a row without a positive one is skipped.
      auto one = by_threads.find(1);
      if (one == by_threads.end() || one->second <= 0) continue;
      for (const auto& [threads, rate] : by_threads) {
        if (threads == 1) continue;
        // For example, 1000 MB/s on one thread and 3600 MB/s on four give a ratio of 3.60 and a
        // share of 0.90; a share of 1 is perfect scaling.
        const double ratio = rate / one->second;
        std::printf("%-50s %14.1f %8lld %15.1f %8.2f %10.2f\n", row.c_str(), one->second / 1e6,
                    static_cast<long long>(threads), rate / 1e6, ratio, ratio / double(threads));
      }
    }
  }

  // "alg/tessil/size" (or "alg/tessil-<implementation>/size") against "alg/libcrypto/size":
  // throughput ratios, then the time per operation of the operation runs.
  void print_ratios() const {
    for (const auto& [num, den] : ratio_sides()) {
      print_table(rates_, false, num, den);
      print_table(op_rates_, true, num, den);
    }
  }

 private:
  // Walks the rates in name order, picks the rows of the num side and looks up the same row with
  // den in its place. Rows without a partner or with a zero rate are dropped, and the header waits
  // for the first pair, so an empty table prints nothing.
  static void print_table(const std::map<std::string, double>& rates, bool per_operation,
                          const std::string& num, const std::string& den) {
    bool header = false;
    for (const auto& [name, rate] : rates) {
      const auto first = name.find('/');
      if (first == std::string::npos) continue;
      const auto second = name.find('/', first + 1);
      // A name with only one slash gets an empty side and is passed over below, before second is
      // used as a position.
      const std::string side = second == std::string::npos ? "" : name.substr(first + 1, second - first - 1);
      // rfind at position 0 is a prefix test. With num "tessil" it accepts "tessil-avx2" but not
      // "tessilx".
      if (side != num && side.rfind(num + "-", 0) != 0) {
        continue;
      }
      // Swaps only the middle part: "chacha20/tessil-avx2/16384" becomes
      // "chacha20/libcrypto/16384". Whatever follows the second slash is kept, so both sides need
      // the same size and the same suffixes.
      const std::string other =
          name.substr(0, first + 1) + den + name.substr(second);
      auto it = rates.find(other);
      if (it == rates.end() || it->second <= 0 || rate <= 0) continue;
      if (!header) {
        if (per_operation) {
          std::printf("\n%-40s %12s %12s %8s\n", (num + " / " + den).c_str(),
                      (num + " us/op").c_str(), (den + " us/op").c_str(),
                      "time");
        } else {
          std::printf("\n%-40s %12s %12s %8s\n", (num + " / " + den).c_str(),
                      (num + " MB/s").c_str(), (den + " MB/s").c_str(), "ratio");
        }
        header = true;
      }
      if (per_operation) {
        // Rates become microseconds and the quotient is turned over to compare times: 200000
        // against 100000 operations per second prints 5.000, 10.000 and 0.50. Below 1 means num is
        // faster, the reverse of the throughput table.
        std::printf("%-40s %12.3f %12.3f %8.2f\n", name.c_str(), 1e6 / rate, 1e6 / it->second,
                    it->second / rate);
      } else {
        std::printf("%-40s %12.1f %12.1f %8.2f\n", name.c_str(), rate / 1e6, it->second / 1e6,
                    rate / it->second);
      }
    }
  }

  std::map<std::string, double> rates_;
  std::map<std::string, double> op_rates_;
  std::map<std::string, std::map<int64_t, double>> scaling_rates_;
};

}  // namespace

void set_ratio_sides(const std::string& num, const std::string& den) {
  // Replaces the whole list, the default pair included, whereas add_ratio_sides keeps what is
  // there.
  ratio_sides() = {{num, den}};
}

void add_ratio_sides(const std::string& num, const std::string& den) {
  ratio_sides().emplace_back(num, den);
}

namespace {

// The lambda shares ownership of fn, which keeps it alive until the benchmark runs. In a threaded
// row all threads call the same object, so fn must bear concurrent calls.
benchmark::internal::Benchmark* register_size(const std::string& name, std::shared_ptr<ByteFn> fn,
                                              size_t n) {
  return benchmark::RegisterBenchmark(name.c_str(), [fn, n](benchmark::State& state) {
    const auto input = input_of(n);
    for (auto _ : state) {
      (*fn)(input.data(), n);
      // Makes the compiler treat memory as read and written here, so stores made by fn are not
      // dropped as dead.
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  });
}

void register_sizes(const std::string& algorithm, const std::string& side, ByteFn fn,
                    const std::vector<size_t>& sizes, bool wall_clock) {
  auto shared = std::make_shared<ByteFn>(std::move(fn));
  for (size_t n : sizes) {
    auto* bench = register_size(algorithm + "/" + side + "/" + std::to_string(n), shared, n);
    // Bases the rate on elapsed time instead of CPU time, and adds "/real_time" to the reported
    // name; the row to be compared must be registered the same way to be found.
    if (wall_clock) bench->UseRealTime();
  }
}

}  // namespace

void register_throughput(const std::string& algorithm, const std::string& side, ByteFn fn,
                         const std::vector<size_t>& sizes) {
  register_sizes(algorithm, side, std::move(fn), sizes, false);
}

void register_wall_clock_throughput(const std::string& algorithm, const std::string& side, ByteFn fn,
                                    const std::vector<size_t>& sizes) {
  register_sizes(algorithm, side, std::move(fn), sizes, true);
}

void register_thread_scaling(const std::string& algorithm, const std::string& side, ByteFn fn,
                             size_t size, int threads) {
  const std::string row = algorithm + "/" + side + "/" + std::to_string(size);
  // Must be the very string the benchmark is registered under, because ReportRuns looks it up by
  // function_name.
  scaling_rows().insert(row);
  // The input is made on each thread, so no two threads read one buffer either.
  register_size(row, std::make_shared<ByteFn>(std::move(fn)), size)
      ->Threads(1)
      ->Threads(threads)
      ->UseRealTime();
}

int scaling_threads() {
  // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1 and
  // caps large machines at 8.
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

void register_operation(const std::string& algorithm, const std::string& side,
                        const std::string& param, OpFn fn, int iterations) {
  auto shared = std::make_shared<OpFn>(std::move(fn));
  auto* bench = benchmark::RegisterBenchmark(
      (algorithm + "/" + side + "/" + param).c_str(), [shared](benchmark::State& state) {
        for (auto _ : state) {
          (*shared)();
          benchmark::ClobberMemory();
        }
        // One item per iteration, so the items_per_second rate is operations per second, which
        // print_table turns into time per operation.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
      });
  // Zero or less leaves the count to the library. A fixed count also becomes part of the reported
  // name, so both sides of a ratio need the same one.
  if (iterations > 0) bench->Iterations(iterations);
}

void add_openssl_speed(const std::string& args) { speed_runs().push_back(args); }

void add_openssl_anchor(const std::string& row, const std::string& args) {
  speed_anchors().emplace_back(row, args);
}

}  // namespace tessil_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so anything left over is a mistake and ends
  // the program before any timing.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tessil_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratios();
  reporter.print_scaling();
  std::map<std::string, double> figures;
  // Only the anchors of rows that ran (a --benchmark_filter may leave some out).
  for (const auto& [row, args] : tessil_bench::speed_anchors()) {
    // Each distinct args string is run once, even if several rows share it or its figure came out
    // as 0.
    if (reporter.measured(row) && figures.count(args) == 0) {
      figures[args] = tessil_bench::speed_figure(tessil_bench::run_openssl_speed(args));
    }
  }
  reporter.print_anchors(figures);
  for (const auto& args : tessil_bench::speed_runs()) {
    // Commands already run for an anchor have had their output echoed and are not repeated.
    if (figures.count(args) == 0) tessil_bench::run_openssl_speed(args);
  }
  return 0;
}
