/*
 * Streams one HTTP response body into a newly created file, hashing and counting it on the way.
 * The client hands each chunk to a sink on its own strand, which must not wait, so the sink only
 * posts running totals to an unbounded channel; a separate task turns them into statuses and does
 * the waiting on the caller's channel. The forwarder is joined before the closing status is sent,
 * so that status comes last.
 */
#include "kiv_install/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>

#include "base/blocking_io.hpp"
#include "base/channel.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "kiv_request/client.hpp"
#include "kiv_util/sha256.hpp"

namespace kiv_install::download {

namespace {

constexpr std::string_view log_target = "kiv_install::download";

// What the body sink shares with the download: it runs on the HTTP client's strand, the
// download reads it only after the transfer has ended.
struct BodyState {
  explicit BodyState(base::mpsc::Sender<std::optional<std::uint64_t>> progress) : progress(std::move(progress)) {}

  base::OwnedFd file;
  kiv_util::Sha256 sha;
  // Never exceeds `size`: the sink refuses a chunk before adding it, which keeps `size -
  // downloaded` from wrapping.
  std::uint64_t downloaded = 0;
  std::uint64_t size = 0;
  std::optional<base::IoError> write_error;
  bool oversize = false;
  // The running total after each chunk; none marks the end.
  base::mpsc::Sender<std::optional<std::uint64_t>> progress;
};

// Sends the statuses of each chunk, in order, waiting while the channel is full.
base::awaitable<void> forward_progress(base::mpsc::Receiver<std::optional<std::uint64_t>> counts,
                                       std::optional<StatusSender> tx, std::uint64_t size) {
  // Without a status channel the totals are still drained, up to the end mark.
  while (auto count = co_await counts.recv()) {
    if (!*count) co_return;
    if (!tx) continue;
    UpdateStatus percent{UpdateStatus::Percent{progress_percent(**count, size)}};
    (void)co_await tx->send(std::move(percent));
    UpdateStatus message{UpdateStatus::Message{progress_message(**count, size)}};
    (void)co_await tx->send(std::move(message));
  }
}

}  // namespace

// A zero `size` is not caught here: 5 of 0 gives infinity. In a download the sink refuses a
// non-empty chunk when `size` is 0, before any total is posted.
float progress_percent(std::uint64_t downloaded, std::uint64_t size) {
  return static_cast<float>(downloaded) / static_cast<float>(size) * 100.0f;
}

std::string progress_message(std::uint64_t downloaded, std::uint64_t size) {
  const float done = static_cast<float>(downloaded) / 1000000.0f;
  const float total = static_cast<float>(size) / 1000000.0f;
  return fmt::format("Downloading ({:.2f}/{:.2f} MB)", done, total);
}

base::awaitable<Result<std::string>> download_file(std::string url, std::filesystem::path destination, std::uint64_t size,
                                                   std::optional<StatusSender> tx, std::chrono::milliseconds timeout) {
  auto client = kiv_request::client();
  if (!client) {
    co_return std::unexpected(
        Error(kiv_request::HttpError(kiv_request::HttpError::Kind::Builder, "the shared HTTP client is not available")));
  }

  auto create = [destination]() -> std::expected<int, base::IoError> {
    int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(base::IoError::last_os_error());
    return fd;
  };
  auto fd = co_await base::blocking_io(std::move(create));
  if (!fd) co_return std::unexpected(Error(fd.error()));

  auto [counts_tx, counts_rx] = base::mpsc::unbounded<std::optional<std::uint64_t>>();
  // The state keeps a sender of its own for as long as the sink lives, so the channel would not
  // close by itself after the transfer; the explicit none sent below is what ends the forwarder.
  auto state = std::make_shared<BodyState>(counts_tx);
  state->file.reset(*fd);
  state->size = size;

  kiv_request::Request request = kiv_request::Request::get(url);
  request.timeout = timeout;
  request.sink = [state](std::string_view chunk) {
    // With `size` 5000 and 4096 bytes already taken, a chunk of 904 bytes passes, while one of 905
    // ends the transfer with nothing of it written.
    if (chunk.size() > state->size - state->downloaded) {
      state->oversize = true;
      return false;
    }
    state->downloaded += chunk.size();
    state->sha.update(chunk);
    if (auto written = base::file::write_all(state->file.get(), chunk); !written) {
      state->write_error = written.error();
      return false;
    }
    (void)state->progress.send(state->downloaded);
    return true;
  };

  auto forwarder = base::spawn_joinable(forward_progress(std::move(counts_rx), tx, size), "download-progress");
  auto response = co_await client->send(std::move(request));
  (void)counts_tx.send(std::nullopt);
  (void)co_await forwarder.join();
  if (tx) {
    UpdateStatus done{UpdateStatus::Percent{100.0f}};
    (void)co_await tx->send(std::move(done));
  }

  auto close = [state]() -> std::expected<void, base::IoError> {
    // Released first, so that the OwnedFd does not close the same number again later. The result
    // counts, because some file systems report a failed write only at close.
    int raw = state->file.release();
    if (::close(raw) != 0) return std::unexpected(base::IoError::last_os_error());
    return {};
  };
  auto closed = co_await base::blocking_io(std::move(close));

  // Failures of the sink come first: they are why the transfer was cut short, and whatever
  // `response` then holds is only a consequence.
  if (state->write_error) co_return std::unexpected(Error(*state->write_error));
  if (state->oversize) {
    co_return std::unexpected(
        Error::update_failed(fmt::format("the download is larger than the {} bytes the release index announced", size)));
  }
  if (!response) co_return std::unexpected(Error(std::move(response).error()));
  if (!closed) co_return std::unexpected(Error(closed.error()));
  KIV_DEBUG({{"bytes", state->downloaded}, {"status", response->status}}, "Downloaded update package");
  co_return state->sha.finish_hex();
}

}  // namespace kiv_install::download
