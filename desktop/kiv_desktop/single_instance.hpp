#pragma once
// One running desktop process per user: a second start finds the first in the process table,
// says so, asks it over the desktop socket to open its dashboard at the requested page, and
// exits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/awaitable.hpp"
#include "kiv_os_shim/sysinfo.hpp"

namespace kiv_desktop {

// The process name of the desktop process.
inline constexpr std::string_view PROCESS_NAME = "tavi-desktop";
// The product name users see.
inline constexpr std::string_view PRODUCT_NAME = "Orvane Tavi";

// The first process of `table`, in table order, named exactly PROCESS_NAME that is another
// instance of this user: its parent and owner are known, it is neither `pid` nor a child of
// `pid`, and its owner is `uid`.
std::optional<kiv_os_shim::sysinfo::ProcessEntry> other_instance(
    const std::vector<kiv_os_shim::sysinfo::ProcessEntry>& table, int32_t pid, uint32_t uid);

// What a second start prints before it forwards: "Orvane Tavi is already running: <exe>
// (pid=<pid>, uid=<uid>)" and "Opening <page>..." (or "Opening Orvane Tavi Window..."
// without a page), each on its own line.
std::string already_running_text(const kiv_os_shim::sysinfo::ProcessEntry& other,
                                 const std::optional<std::string>& page);

// The exit status when this process must exit, none when start-up goes on: 0 when `kill_old`
// was given (not supported here) or another instance runs and was told to open its dashboard at
// `page`; 1 when telling it failed (after "Failed to open Kiv: <error>").
base::awaitable<std::optional<uint8_t>> allow_multiple_running_check(int32_t pid, bool kill_old,
                                                                     std::optional<std::string> page);

}  // namespace kiv_desktop
