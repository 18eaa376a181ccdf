// DateTime's wire formats against Howard Hinnant's date library (date::parse / date::format)
// and strptime + timegm, on the same inputs.

#include <benchmark/benchmark.h>

#include <date/date.h>

#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nxr_trelk_types/date_time.hpp"

namespace {

using nxr_trelk_types::date_time::DateTime;
using nxr_trelk_types::date_time::TimestampFormat;

// 256 instants between 1970 and 2100, as DateTime and in both text forms.
struct Inputs {
  std::vector<DateTime> values;
  std::vector<std::string> rfc3339;
  std::vector<std::string> rfc3339_whole;  // without fraction, for strptime
  std::vector<std::string> http_date;
  Inputs() {
    // The fixed seed makes a build time the same 256 instants on every run, so its figures can be
    // compared from run to run.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> secs(0, 4102444800);
    std::uniform_int_distribution<std::uint32_t> micros(0, 999'999);
    for (int i = 0; i < 256; ++i) {
      // The random part is whole microseconds scaled to nanoseconds (999,999 becomes 999,999,000),
      // so the microsecond time points used with the date library hold each value without loss.
      auto v = DateTime::from_secs_and_nanos(secs(rng), micros(rng) * 1000);
      values.push_back(v);
      rfc3339.push_back(*v.fmt(TimestampFormat::DateTime));
      // strptime has no conversion for a fraction: its %S would stop at the dot and the literal Z
      // would then fail to match.
      rfc3339_whole.push_back(*DateTime::from_secs(v.secs()).fmt(TimestampFormat::DateTime));
      std::time_t t = v.secs();
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[64];
      // %a and %b take their names from the C locale, which is English "C" unless setlocale is
      // called.
      std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
      http_date.emplace_back(buf);
    }
  }
};

const Inputs& inputs() {
  // Built on the first call. Each benchmark calls this before its loop, so preparing the inputs is
  // not timed.
  static const Inputs in;
  return in;
}

void BM_Rfc3339Parse_Ours(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask walks the 256 inputs in a ring: after 255, i = 256 gives 0 again. It depends on the
    // input count being that power of two.
    benchmark::DoNotOptimize(DateTime::from_str(in.rfc3339[i++ & 255], TimestampFormat::DateTime));
  }
}
BENCHMARK(BM_Rfc3339Parse_Ours);

void BM_Rfc3339Parse_DateLib(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    // The library parses from a stream, so building one for each text is part of the measured
    // cost.
    std::istringstream s(in.rfc3339[i++ & 255]);
    // The time point's precision decides how many decimals %T reads, so microseconds are needed to
    // take in the fraction.
    date::sys_time<std::chrono::microseconds> tp;
    s >> date::parse("%FT%TZ", tp);
    benchmark::DoNotOptimize(tp);
  }
}
BENCHMARK(BM_Rfc3339Parse_DateLib);

void BM_Rfc3339Parse_Strptime(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    // Zeroed on each turn because strptime sets just the fields its format names, while timegm
    // reads others too.
    std::tm tm{};
    strptime(in.rfc3339_whole[i++ & 255].c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    benchmark::DoNotOptimize(timegm(&tm));
  }
}
BENCHMARK(BM_Rfc3339Parse_Strptime);

void BM_Rfc3339Format_Ours(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(in.values[i++ & 255].fmt(TimestampFormat::DateTime));
}
BENCHMARK(BM_Rfc3339Format_Ours);

void BM_Rfc3339Format_DateLib(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& v = in.values[i++ & 255];
    // 5 s and 250,000,000 ns become 5,000,000 + 250,000 = 5,250,000 microseconds.
    date::sys_time<std::chrono::microseconds> tp{std::chrono::microseconds(v.secs() * 1'000'000 + v.subsec_nanos() / 1000)};
    benchmark::DoNotOptimize(date::format("%FT%TZ", tp));
  }
}
BENCHMARK(BM_Rfc3339Format_DateLib);

void BM_Rfc3339Format_Strftime(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    std::time_t t = in.values[i++ & 255].secs();
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // strftime returns the length without the terminator, here 20 for a four-digit year, which
    // becomes the string's length.
    benchmark::DoNotOptimize(std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm)));
  }
}
BENCHMARK(BM_Rfc3339Format_Strftime);

void BM_HttpDateParse_Ours(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(DateTime::from_str(in.http_date[i++ & 255], TimestampFormat::HttpDate));
}
BENCHMARK(BM_HttpDateParse_Ours);

void BM_HttpDateParse_DateLib(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    std::istringstream s(in.http_date[i++ & 255]);
    date::sys_seconds tp;
    s >> date::parse("%a, %d %b %Y %T GMT", tp);
    benchmark::DoNotOptimize(tp);
  }
}
BENCHMARK(BM_HttpDateParse_DateLib);

void BM_HttpDateParse_Strptime(benchmark::State& state) {
  const auto& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    std::tm tm{};
    strptime(in.http_date[i++ & 255].c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // timegm ignores the weekday that %a filled in, so a name that disagrees with the date would
    // go unnoticed here.
    benchmark::DoNotOptimize(timegm(&tm));
  }
}
BENCHMARK(BM_HttpDateParse_Strptime);

}  // namespace

BENCHMARK_MAIN();
