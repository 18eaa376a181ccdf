#pragma once
// The resident set of this process, for tests that check memory stays flat.
//
//   test_support::PeakRssGrowth growth;      // the peak is reset to what is resident now
//   run_the_case();
//   if (test_support::kRssIsReliable) EXPECT_LT(growth.kib(), 8 * 1024);

#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

// The sanitizers keep freed memory in quarantine and shadow memory beside it: the resident set
// says little about the program there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kRssIsReliable = false;
#else
inline constexpr bool kRssIsReliable = true;
#endif

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return 0;
}

// VmRSS in KiB (0 when it cannot be read).
inline long rss_kib() { return status_kib("VmRSS"); }

// How far the peak resident set rose above what was resident when the object was made: the peak
// (VmHWM) is reset then through /proc/self/clear_refs.
class PeakRssGrowth {
 public:
  PeakRssGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = rss_kib();
  }
  long kib() const { return status_kib("VmHWM") - start_; }

 private:
  long start_ = 0;
};

}  // namespace test_support
