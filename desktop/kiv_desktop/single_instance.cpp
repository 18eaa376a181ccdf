#include "kiv_desktop/single_instance.hpp"

#include <unistd.h>

#include <cstdio>

#include "base/log.hpp"
#include "kiv_ipc/local.hpp"

namespace kiv_desktop {

namespace {
constexpr std::string_view log_target = "kiv_desktop";
}  // namespace

std::optional<kiv_os_shim::sysinfo::ProcessEntry> other_instance(
    const std::vector<kiv_os_shim::sysinfo::ProcessEntry>& table, int32_t pid, uint32_t uid) {
  for (const auto& p : table) {
    if (p.name != PROCESS_NAME) continue;
    if (!p.parent_pid || !p.user_id) continue;
    if (p.pid == pid || *p.parent_pid == pid || *p.user_id != uid) continue;
    return p;
  }
  return std::nullopt;
}

std::string already_running_text(const kiv_os_shim::sysinfo::ProcessEntry& other,
                                 const std::optional<std::string>& page) {
  std::string exe = other.exe ? other.exe->string() : std::string();
  std::string text = fmt::format("{} is already running: {} (pid={}, uid={})\n", PRODUCT_NAME, exe, other.pid,
                                 other.user_id.value_or(0));
  // The page starts with its own "/" (or is empty): nothing is added in front of it.
  if (page) {
    text += fmt::format("Opening {}...\n", *page);
  } else {
    text += fmt::format("Opening {} Window...\n", PRODUCT_NAME);
  }
  return text;
}

base::awaitable<std::optional<uint8_t>> allow_multiple_running_check(int32_t pid, bool kill_old,
                                                                     std::optional<std::string> page) {
  if (kill_old) {
    std::fputs("Option kill-old is not supported on Linux.\n", stderr);
    co_return uint8_t{0};
  }
  auto table = kiv_os_shim::sysinfo::process_table();
  std::vector<kiv_os_shim::sysinfo::ProcessEntry> selected;
  for (auto& p : table) {
    if (p.name == PROCESS_NAME) selected.push_back(std::move(p));
  }
  KIV_DEBUG("Checking for already running desktop instance: {}", base::debug_string(selected));

  auto other = other_instance(selected, pid, static_cast<uint32_t>(::getuid()));
  if (!other) co_return std::nullopt;
  std::fputs(already_running_text(*other, page).c_str(), stderr);
  auto forwarded = co_await kiv_ipc::local::open_ui_element(::local::UI_ELEMENT_MISSION_CONTROL, std::move(page));
  if (!forwarded) {
    std::fputs(fmt::format("Failed to open Kiv: {}\n", forwarded.error().message()).c_str(), stderr);
    co_return uint8_t{1};
  }
  co_return uint8_t{0};
}

}  // namespace kiv_desktop
