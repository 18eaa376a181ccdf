#pragma once
// The download of an update package: streamed from the release server into a new file while
// its SHA-256 is computed and progress is reported on the update's status channel.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/awaitable.hpp"
#include "kiv_install/lib.hpp"

namespace kiv_install::download {

// The limit of one download: connecting, the response head and the whole body.
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::seconds(1800);

// The progress figures after `downloaded` of `size` bytes, in 32-bit floats: the percentage, and
// "Downloading (1.50/3.00 MB)" (1 MB = 1,000,000 bytes).
float progress_percent(std::uint64_t downloaded, std::uint64_t size);
std::string progress_message(std::uint64_t downloaded, std::uint64_t size);

// Fetches `url` into `destination`, a new file (created exclusively, 0600, never through a
// link) holding exactly the response body when this returns; the response status is not
// looked at. For each body chunk it sends Percent then Message on `tx`, and Percent 100 at the
// end; a send waits while the channel is full and a closed receiver is ignored. Returns the
// body's SHA-256 in lower-case hex. A body longer than `size` fails (UpdateFailed); request and
// body failures are Request, file failures Io. A failed download leaves the partial file.
base::awaitable<Result<std::string>> download_file(std::string url, std::filesystem::path destination, std::uint64_t size,
                                                   std::optional<StatusSender> tx,
                                                   std::chrono::milliseconds timeout = kDownloadTimeout);

}  // namespace kiv_install::download
