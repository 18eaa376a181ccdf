#pragma once
// What the benchmarks that measure a path beside a peer program share: the median of a series
// of rounds, their ratio, and a main() that runs nothing when a peer is missing.
//
//   int main(int argc, char** argv) {
//     return kiv_bench::main_with_peers(argc, argv, {{"sqlite3", "sqlite3", "-version"}});
//   }

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include <sys/resource.h>

#include "base/process.hpp"

namespace kiv_bench {

// The median of `v`; 0 when it is empty.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// `ours` over `peer`; 0 when the peer has no figure.
inline double ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0.0; }

// The processor time, user and system, in microseconds, of this process (RUSAGE_SELF: all its
// threads) or of its children that have been waited for (RUSAGE_CHILDREN).
inline double cpu_us(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return 1e6 * static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// A peer program: what runs to show it is there (`program flag` ends with status 0), and the
// Debian package that brings it.
struct Peer {
  const char* program;
  const char* package;
  const char* flag;
};

// Runs the benchmarks when every peer is there. Without one there is nothing to compare with:
// says which is missing and returns non-zero.
inline int main_with_peers(int argc, char** argv, std::initializer_list<Peer> peers) {
  for (const Peer& p : peers) {
    base::process::Command probe(p.program);
    probe.arg(p.flag);
    auto found = base::process::output_blocking(std::move(probe));
    if (!found || !found->status.success()) {
      std::fprintf(stderr, "%s is missing (Debian's %s, installed by scripts/install-deps.sh): no figures\n", p.program,
                   p.package);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kiv_bench
