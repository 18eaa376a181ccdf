/*
 * Runs the download against a test server and checks the file, the digest, the statuses and the
 * errors it yields. The cases that fetch start a ReleaseServer and a temporary directory, put
 * bodies on the server and mostly drive the coroutine with `block_on`. One case runs the download
 * as a task instead, because it stalls on purpose until the receiver is closed.
 */
#include "kiv_install/download.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_install/testdata/release_server.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_install::download {
namespace {

namespace fs = std::filesystem;
using testing::ReleaseServer;

// The digest `sha256sum` computes for a file.
std::string sha256sum(const fs::path& file) {
  // A separate tool gives the expected value, so a fault in Sha256 cannot hide on both sides. Its
  // output begins with the 64 hex digits, before the file name.
  auto out = base::process::output_blocking(base::process::Command("sha256sum").arg(file.string()));
  EXPECT_TRUE(out && out->status.success());
  return out ? out->stdout_bytes.substr(0, 64) : "";
}

std::string body_of(std::size_t n) {
  std::string s(n, '\0');
  // The bytes run 0, 138, 25 and so on and repeat after 251, a prime, so pieces lost or swapped at
  // power-of-two offsets change the content.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
  return s;
}

std::vector<UpdateStatus> drain(StatusReceiver& rx) {
  std::vector<UpdateStatus> out;
  while (auto s = rx.try_recv()) out.push_back(std::move(*s));
  return out;
}

TEST(Download, ProgressFigures) {
  EXPECT_EQ(progress_message(1500000, 3000000), "Downloading (1.50/3.00 MB)");
  EXPECT_FLOAT_EQ(progress_percent(1500000, 3000000), 50.0f);
  EXPECT_EQ(progress_message(0, 0), "Downloading (0.00/0.00 MB)");
  EXPECT_EQ(progress_message(123456789, 987654321), "Downloading (123.46/987.65 MB)");
  EXPECT_TRUE(std::isinf(progress_percent(5, 0)));
}

TEST(Download, StreamsTheBodyWithItsDigestAndStatuses) {
  ReleaseServer server;
  const std::string body = body_of(300000);
  server.put("pkg/new.AppImage", body);
  test_support::TempDir dir;

  // Nothing reads `rx` until the download has returned, so the channel must have room for all the
  // statuses; a small one would stall `block_on` for good.
  auto [tx, rx] = base::mpsc::bounded<UpdateStatus>(1000);
  auto digest = base::block_on(download_file(server.url("/pieces/pkg/new.AppImage?n=5"), dir / "a", body.size(), tx));
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, sha256sum(server.dir() / "pkg/new.AppImage"));
  EXPECT_EQ(test_support::TempDir::read(dir / "a"), body);
  EXPECT_EQ((fs::status(dir / "a").permissions() & fs::perms::all), fs::perms(0600));

  // n chunks: Percent and Message for each, then Percent 100.
  auto statuses = drain(rx);
  ASSERT_GE(statuses.size(), 3u);
  // Two statuses for each of n chunks and one at the end make 2n + 1, an odd number; the integer
  // division below then gives n.
  ASSERT_EQ(statuses.size() % 2, 1u);
  std::size_t n = statuses.size() / 2;
  EXPECT_GE(n, 2u);
  float last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto* p = std::get_if<UpdateStatus::Percent>(&statuses[2 * i].value);
    auto* m = std::get_if<UpdateStatus::Message>(&statuses[2 * i + 1].value);
    ASSERT_TRUE(p && m) << i;
    // Strictly rising, as each total includes a further chunk.
    EXPECT_GT(p->percent, last);
    last = p->percent;
    EXPECT_TRUE(m->text.starts_with("Downloading (")) << m->text;
  }
  // The last total is the whole body: 300000 bytes are 0.30 MB.
  EXPECT_EQ(std::get<UpdateStatus::Message>(statuses[2 * n - 1].value).text, "Downloading (0.30/0.30 MB)");
  EXPECT_EQ(std::get<UpdateStatus::Percent>(statuses.back().value).percent, 100.0f);

  // Without a channel: the same digest; an empty body: only the final status.
  auto quiet = base::block_on(download_file(server.url("/pkg/new.AppImage"), dir / "b", body.size(), std::nullopt));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, *digest);
  server.put("empty", "");
  auto [tx2, rx2] = base::mpsc::bounded<UpdateStatus>(16);
  // With no chunk there is no percentage to work out, so a size of 0 leads to no division by zero.
  auto empty = base::block_on(download_file(server.url("/empty"), dir / "c", 0, tx2));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(drain(rx2).size(), 1u);
}

TEST(Download, Failures) {
  // The requests that are to fail get destinations not used before: the file is created before the
  // request is made, and an existing one would give Io instead of the expected kind.
  ReleaseServer server;
  server.put("big", body_of(5000));
  test_support::TempDir dir;

  // A 404 page is taken as the package; its digest is the callers' business.
  auto page = base::block_on(download_file(server.url("/missing"), dir / "page", 1000, std::nullopt));
  // The page is shorter than the 1000 bytes given and still succeeds: `size` is an upper limit,
  // not an exact length.
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_NE(test_support::TempDir::read(dir / "page").find("Not Found"), std::string::npos);

  // One byte less than the body, the tightest limit that must fail.
  auto oversize = base::block_on(download_file(server.url("/big"), dir / "over", 4999, std::nullopt));
  ASSERT_FALSE(oversize);
  EXPECT_EQ(oversize.error().kind(), Error::Kind::UpdateFailed);

  auto slow = base::block_on(download_file(server.url("/stall"), dir / "slow", 1000, std::nullopt, std::chrono::milliseconds(500)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), Error::Kind::Request);
  EXPECT_TRUE(slow.error().get_if<kiv_request::HttpError>()->is_timeout()) << slow.error().message();

  auto refused = base::block_on(download_file("http://127.0.0.1:1/x", dir / "refused", 1, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Request);

  auto scheme = base::block_on(download_file("file:///etc/hostname", dir / "file", 1, std::nullopt));
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().kind(), Error::Kind::Request);

  // The destination is always a new file.
  auto exists = base::block_on(download_file(server.url("/big"), dir / "page", 5000, std::nullopt));
  // Rests on the first download above, which left `page` behind; the body itself would fit exactly
  // in 5000 bytes.
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().kind(), Error::Kind::Io);
}

// Statuses wait for room: an open receiver that is not drained holds the download at the 17th
// unread status; a closed one lets it run through.
TEST(Download, SendsWaitForAnOpenReceiver) {
  ReleaseServer server;
  server.put("pkg", body_of(200000));
  test_support::TempDir dir;

  auto [tx, rx] = base::mpsc::bounded<UpdateStatus>(kStatusCapacity);
  // Run as a task, since `block_on` would never come back while the statuses go unread.
  auto task = base::spawn_joinable(download_file(server.url("/pieces/pkg?n=20"), dir / "held", 200000, tx), "download");
  // Eight chunks fill the 16 places; the Percent of the ninth is the one that waits.
  ASSERT_TRUE(test_support::wait_until([&] { return rx.len() == kStatusCapacity; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the body has long arrived
  EXPECT_EQ(rx.len(), kStatusCapacity);
  // Ends the waiting send, whose result the forwarder ignores, so that it goes through the
  // remaining totals and the task can finish.
  rx.close();
  auto digest = base::block_on(task.join());
  // Two layers: the outer one tells whether the task was joined, the inner one is the download's
  // own result.
  ASSERT_TRUE(digest && *digest) << (digest ? digest->error().message() : digest.error().message());
}

}  // namespace
}  // namespace kiv_install::download
