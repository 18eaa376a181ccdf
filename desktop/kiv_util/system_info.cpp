/*
 * Gathers facts about the kernel, the machine id, the surroundings and the running executable. The
 * cached getters each hold a function-local static, whose initialiser runs once even when threads
 * race, and each initialiser counts itself in one atomic so that tests can prove it. os_version
 * pulls in the separately cached os-release, and get_system_id hashes what raw_system_id reads
 * afresh on each call. The bundle path is worked out from the executable's path, with a fixed
 * fallback.
 */
#include "kiv_util/system_info.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <vector>

#include "kiv_os_shim/env.hpp"
#include "kiv_os_shim/fs.hpp"
#include "kiv_util/sha256.hpp"

namespace kiv_util::system_info {

namespace {
const std::filesystem::path kBundleName = "Orvane Tavi.app";
std::atomic<std::size_t> g_computations{0};
}  // namespace

namespace detail {
std::size_t fact_computations() { return g_computations.load(); }
void count_fact_computation() { g_computations.fetch_add(1); }

// Lower-cases ASCII only, then looks for either word anywhere: "4.4.0-19041-Microsoft" matches
// through "microsoft".
bool is_wsl_release(std::string_view release) {
  std::string lower(release);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos;
}
}  // namespace detail

std::string OSVersion::to_string() const {
  std::string out = "Linux " + kernel_version;
  if (os_release) {
    if (os_release->pretty_name) {
      out += " - " + *os_release->pretty_name;
    } else if (os_release->name) {
      out += " - " + *os_release->name;
    }
  }
  return out;
}

void OSVersion::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Linux").field("kernel_version", kernel_version).field("os_release", os_release).finish();
}

const std::optional<OSVersion>& os_version() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& cached = *new const std::optional<OSVersion>([]() -> std::optional<OSVersion> {
    detail::count_fact_computation();
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    OSVersion v;
    // strnlen stops at the field's end if no terminator comes first.
    v.kernel_version = base::utf8::lossy(std::string_view(u.release, ::strnlen(u.release, sizeof u.release)));
    // May be absent without failing the whole version; the kernel part still stands.
    v.os_release = linux::get_os_release();
    return v;
  }());
  return cached;
}

std::expected<std::string, Error> raw_system_id() {
  std::filesystem::path chosen;
  struct stat st {};
  // Existence alone picks the file. If the dbus file exists but cannot be read, the result is an
  // error, not a second try with /etc/machine-id.
  if (::stat("/var/lib/dbus/machine-id", &st) == 0) {
    chosen = "/var/lib/dbus/machine-id";
  } else if (::stat("/etc/machine-id", &st) == 0) {
    chosen = "/etc/machine-id";
  } else {
    return std::unexpected(Error::hwid_not_found());
  }
  auto text = kiv_os_shim::fs::read_host_file(chosen);
  if (!text) return std::unexpected(Error(text.error()));
  if (auto v = base::utf8::validate(*text); !v) {
    return std::unexpected(Error(base::IoError::custom(base::IoErrorKind::InvalidData, v.error().message())));
  }
  return std::move(*text);
}

const std::optional<std::string>& get_system_id() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& cached = *new const std::optional<std::string>([]() -> std::optional<std::string> {
    detail::count_fact_computation();
    auto raw = raw_system_id();
    if (!raw) return std::nullopt;
    // Hashes the text as read, trailing newline included, so trimming it would change the id.
    return sha256_hex(*raw);
  }());
  return cached;
}

bool in_wsl() {
  static const bool cached = [] {
    detail::count_fact_computation();
    auto bytes = kiv_os_shim::fs::read_host_file("/proc/sys/kernel/osrelease");
    // An unreadable or non-UTF-8 release counts as not WSL, and that answer is kept.
    if (!bytes || !base::utf8::is_valid(*bytes)) return false;
    return detail::is_wsl_release(*bytes);
  }();
  return cached;
}

bool in_tarnshell() {
  static const bool cached = [] {
    detail::count_fact_computation();
    return kiv_os_shim::env::Env::real().in_tarnshell();
  }();
  return cached;
}

std::expected<std::filesystem::path, Error> current_exe_origin() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Error(base::IoError::from_error_code(ec)));
  // canonical needs the file to exist, so an executable removed while running can end in an error
  // here.
  auto canonical = std::filesystem::canonical(exe, ec);
  if (ec) return std::unexpected(Error(base::IoError::from_error_code(ec)));
  return canonical;
}

std::filesystem::path app_bundle_path_for(const std::filesystem::path& exe) {
  std::vector<std::filesystem::path> parts(exe.begin(), exe.end());
  // Guards n - 4 below from wrapping. The root counts as a part: "/opt/X.app/Contents/MacOS/tavi"
  // has six, and the bundle name is compared with the third.
  if (parts.size() >= 4) {
    auto n = parts.size();
    if (parts[n - 4] == kBundleName && parts[n - 3] == "Contents" && parts[n - 2] == "MacOS") {
      return exe.parent_path().parent_path().parent_path();
    }
  }
  return std::filesystem::path("/Applications") / kBundleName;
}

std::filesystem::path app_bundle_path() {
  auto exe = current_exe_origin();
  if (!exe) return std::filesystem::path("/Applications") / kBundleName;
  return app_bundle_path_for(*exe);
}

}  // namespace kiv_util::system_info
