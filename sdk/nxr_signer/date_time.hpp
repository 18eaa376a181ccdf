#pragma once
// The date texts of a signature, always in UTC: YYYYMMDD and YYYYMMDDTHHMMSSZ.

#include <chrono>
#include <string>

namespace nxr_signer::date_time {

using SystemTime = std::chrono::system_clock::time_point;

// "20150830".
std::string format_date(SystemTime time);
// "20150830T123600Z"; fractions of a second are dropped.
std::string format_date_time(SystemTime time);

}  // namespace nxr_signer::date_time
