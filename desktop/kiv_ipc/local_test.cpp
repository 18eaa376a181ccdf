// The desktop-socket client against real listeners: socat records what arrives, and the bytes
// are checked against a frame built by hand around protoc's encoding.

#include "kiv_ipc/local.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/local/connect_pair.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_ipc/buffered_reader.hpp"
#include "kiv_ipc/testdata/peer.hpp"
#include "kiv_proto/messages.hpp"
#include "kiv_proto/testdata/test_tools.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_ipc::local {
namespace {

namespace fs = std::filesystem;
using ::local::UiElement;

// The frame around a body, written out byte by byte.
std::string framed_by_hand(std::string_view body) {
  std::string out = "\x1b@kiv-pbuf";
  // Appends the length as eight bytes, highest first: a body of 300 bytes is 0x12c and gives six
  // zero bytes, then 01 and 2c. The cast to 64 bits keeps the shift by 56 defined where size_t is
  // narrower.
  for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(body.size()) >> (8 * i)) & 0xff);
  out += body;
  return out;
}

// Points the runtime directory at a private one for the life of the object.
class RuntimeDir {
 public:
  // The environment belongs to the whole process, so tests using this class must not overlap
  // within one process. The old value is copied because the pointer from getenv may not survive
  // the setenv.
  RuntimeDir() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", tmp_.path().c_str(), 1);
  }
  ~RuntimeDir() {
    // A variable that was unset before is unset again rather than left empty, so later tests find
    // the environment as it was.
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  // The mode is a parameter because the client refuses a directory with the wrong one; chmod
  // applies it regardless of the umask.
  fs::path syrun(mode_t mode) const {
    auto dir = tmp_ / "syrun";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), mode);
    return dir;
  }

 private:
  test_support::TempDir tmp_;
  std::optional<std::string> old_;
};

// socat makes the socket file at bind and listens a moment later; a connect in between is
// refused. The kernel's table of Unix sockets says when the listening one is there.
bool is_listening(const fs::path& sock) {
  constexpr unsigned long kAcceptCon = 0x10000;  // the listening flag of /proc/net/unix
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // The path is the rest of the line, blanks and all.
    std::string num, refcount, protocol, flags, type, state, inode, path;
    // Lines without the leading fields are skipped. An unnamed socket has no path column, so its
    // path stays empty and cannot match.
    if (!(fields >> num >> refcount >> protocol >> flags >> type >> state >> inode >> std::ws)) continue;
    std::getline(fields, path);
    // The flags column is hexadecimal without a prefix: "00010000" parses to 0x10000 and the
    // socket is listening, while "00000000" is one that is not.
    if (path == sock.string() && (std::stoul(flags, nullptr, 16) & kAcceptCon) != 0) return true;
  }
  return false;
}

std::string result_text(const std::expected<void, Error>& r) { return r ? "ok" : r.error().message(); }

TEST(OpenUiElement, BytesMatchProtocEncoding) {
  struct Case {
    UiElement element;
    std::optional<std::string> route;
    std::string text_format;
  };
  // The menu bar row expects an empty open_ui_element: its element is the default value, which is
  // not written to the wire, and a missing route stays absent instead of becoming an empty string.
  std::vector<Case> cases = {
      {UiElement::UI_ELEMENT_SETTINGS, "settings/general",
       R"(command { no_response: true open_ui_element { element: UI_ELEMENT_SETTINGS route: "settings/general" } })"},
      {UiElement::UI_ELEMENT_MENU_BAR, std::nullopt, "command { no_response: true open_ui_element { } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text_format);
    RuntimeDir runtime;
    auto sock = runtime.syrun(0700) / "desktop.sock";
    auto out = sock.parent_path() / "received";
    // With -u socat copies in one direction only, from the socket to the file, so the test also
    // shows that the client needs no reply.
    testing::Child socat(
        {"socat", "-u", "UNIX-LISTEN:" + testing::socat_path(sock), "CREATE:" + testing::socat_path(out)});
    ASSERT_TRUE(test_support::wait_until([&] { return is_listening(sock); }));

    base::log::ScopedCapture logs;
    auto r = base::block_on(open_ui_element(c.element, c.route));
    EXPECT_EQ(result_text(r), "ok");
    // socat binds with the default mode; the client tightened it.
    EXPECT_TRUE(logs.contains("Setting socket permissions to 0o600"));
    // socat exits when the client closes its end. Waiting for that before reading the file ensures
    // that the whole frame has been written.
    EXPECT_EQ(socat.wait(), 0);
    auto expected = framed_by_hand(kiv_proto::testing::protoc_encode("local.LocalMessage", c.text_format));
    // Compared as hex so that a mismatch in binary data can be read in the test output.
    EXPECT_EQ(kiv_proto::testing::to_hex(test_support::TempDir::read(out)), kiv_proto::testing::to_hex(expected));
  }
}

TEST(OpenUiElement, NoDesktopProcess) {
  {
    // The syrun directory is not created here; the next block creates it without a socket. Both
    // give the same error text, and only the log line tells them apart.
    RuntimeDir runtime;
    base::log::ScopedCapture logs;
    auto r = base::block_on(open_ui_element(UiElement::UI_ELEMENT_SETTINGS, std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Connect);
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(logs.contains("Failed to connect"));  // the directory is missing
  }
  {
    RuntimeDir runtime;
    runtime.syrun(0700);
    base::log::ScopedCapture logs;
    auto r = base::block_on(open_ui_element(UiElement::UI_ELEMENT_SETTINGS, std::nullopt));
    EXPECT_EQ(result_text(r), "No such file or directory (os error 2)");
    EXPECT_TRUE(logs.contains("Failed to connect"));
  }
  {
    RuntimeDir runtime;
    // No socket exists here either, yet the error is about permissions: the directory's mode is
    // checked before connecting.
    runtime.syrun(0755);
    auto r = base::block_on(open_ui_element(UiElement::UI_ELEMENT_SETTINGS, std::nullopt));
    ASSERT_FALSE(r);
    const auto* connect = r.error().get_if<ConnectError>();
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->kind(), ConnectError::Kind::InvalidPermissions);
    EXPECT_EQ(r.error().message(), "invalid permissions on socket dir");
  }
}

TEST(SendCommand, ExpectingAResponseSendsNoResponseFalseAndReadsNothing) {
  // A connected pair stands in for client and server, so this test needs no socket file or runtime
  // directory.
  UnixStream a(base::runtime_executor()), b(base::runtime_executor());
  boost::asio::local::connect_pair(a, b);
  BufferedReader<UnixStream> client(std::move(a)), server(std::move(b));
  ::local::Command command;
  command.set_id(42);  // replaced: the client sends no id
  command.mutable_quit();
  // The closure is a temporary that lives until the end of this full expression. block_on finishes
  // the coroutine within it, so the captured references stay valid.
  base::block_on([&]() -> base::awaitable<void> {
    auto sent = co_await send_command(client, command, /*expects_response=*/true);
    EXPECT_TRUE(sent.has_value());
    auto got = co_await server.recv_message<::local::LocalMessage>();
    EXPECT_TRUE(got && *got);
    // The outer test covers a receive error, the inner one a missing message. An ASSERT macro
    // cannot be used here, because it expands to a plain return, which a coroutine does not allow.
    if (!got || !*got) co_return;
    const auto& c = (*got)->command();
    EXPECT_FALSE(c.has_id());
    // Presence is checked apart from the value: the flag must be sent as an explicit false, not
    // merely left out.
    EXPECT_TRUE(c.has_no_response());
    EXPECT_FALSE(c.no_response());
    EXPECT_TRUE(c.has_quit());
  }());
}

TEST(SendMessage, WritesTheFrameOrReportsTheWriteError) {
  UnixStream a(base::runtime_executor()), b(base::runtime_executor());
  boost::asio::local::connect_pair(a, b);
  auto [read_half, write_half] = unix_socket::split(std::move(a));
  ::local::CommandResponse reply;
  reply.set_id(7);
  reply.mutable_success()->set_message("HOME=/home/secret-value");  // replies can carry the shell's environment
  // Taken from the complete encoded frame, not the bare body, since that is the size the log
  // record must show.
  auto frame_size = kiv_proto::encode_kiv_protobuf(reply).value().size();
  base::log::ScopedCapture logs;
  base::block_on([&]() -> base::awaitable<void> {
    auto sent = co_await send_message::send_message(write_half, reply);
    EXPECT_TRUE(sent.has_value());
    BufferedReader<UnixStream> peer(std::move(b));
    auto got = co_await peer.recv_message<::local::CommandResponse>();
    EXPECT_TRUE(got && *got && (*got)->id() == 7 && (*got)->has_success());
    // With the peer closed, the next write on the other half fails with EPIPE, which is error 32.
    peer.inner().close();
    auto failed = co_await send_message::send_message(write_half, reply);
    EXPECT_FALSE(failed.has_value());
    if (failed) co_return;
    EXPECT_EQ(failed.error().kind(), SendError::Kind::Io);
    EXPECT_EQ(failed.error().message(), "Broken pipe (os error 32)");
  }());
  auto records = logs.records();
  auto sent_lines = std::count_if(records.begin(), records.end(), [](const auto& r) { return r.message == "Sent message"; });
  // Two sends were tried and one failed, so a single record shows that a failed write is not
  // logged as sent.
  EXPECT_EQ(sent_lines, 1);
  for (const auto& r : records) {
    if (r.message == "Sent message") {
      EXPECT_EQ(r.target, "kiv_ipc::send_message");
      EXPECT_EQ(r.level, base::log::Level::Trace);
      EXPECT_EQ(r.field("kind"), "local.CommandResponse");
      EXPECT_EQ(r.field("id"), "7");
      EXPECT_EQ(r.field("size"), std::to_string(frame_size));
    }
    // Applies to the fields of all captured records, whatever their message, so the reply's
    // content may not appear in any of them.
    for (const auto& f : r.fields) EXPECT_EQ(f.value.find("secret-value"), std::string::npos) << r.message;
  }
}

}  // namespace
}  // namespace kiv_ipc::local
