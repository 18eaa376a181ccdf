// The reader against real peers: a python process writes the bytes of each case to a socket.

#include "kiv_ipc/buffered_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "kiv_ipc/testdata/peer.hpp"
#include "kiv_proto/messages.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_ipc {
namespace {

using kiv_proto::KivMessage;
using kiv_proto::KivMessageType;
using ::local::LocalMessage;
using testing::hex;

std::string quit_frame(std::int64_t id) {
  LocalMessage m;
  m.mutable_command()->set_id(id);
  m.mutable_command()->mutable_quit();
  return std::string(kiv_proto::encode_kiv_protobuf(m)->view());
}

std::string frame(KivMessageType type, std::string_view body) { return std::string(KivMessage::encode(type, body).view()); }

std::string render(const recv_message::RecvResult<LocalMessage>& r) {
  if (!r) {
    static constexpr const char* kinds[] = {"Io", "Parse", "Decode", "InvalidMessageType"};
    std::string out = kinds[static_cast<int>(r.error().kind())];
    if (r.error().kind() == RecvError::Kind::Io) out += ": " + r.error().message();
    return out;
  }
  if (!*r) return "closed";
  return "id=" + std::to_string((*r)->command().id());
}

class ReaderTest : public ::testing::Test {
 protected:
  // Starts a peer that runs `actions`, connects a reader to it and runs `body` with the reader.
  template <class F>
  void with_reader(std::vector<std::string> actions, F body) {
    auto path = dir_ / ("peer" + std::to_string(++peers_) + ".sock");
    std::vector<std::string> args{"listen", path.string()};
    args.insert(args.end(), actions.begin(), actions.end());
    auto peer = testing::start_peer(std::move(args));
    base::block_on([&]() -> base::awaitable<void> {
      auto reader = co_await BufferedReader<UnixStream>::connect_timeout(path, std::chrono::seconds(10));
      EXPECT_TRUE(reader.has_value()) << reader.error().message();
      if (reader) co_await body(*reader);
    }());
  }

  // What `count` receives from a peer that runs `actions` give.
  std::vector<std::string> receive(std::vector<std::string> actions, int count) {
    std::vector<std::string> seen;
    with_reader(std::move(actions), [&](BufferedReader<UnixStream>& reader) -> base::awaitable<void> {
      for (int i = 0; i < count; ++i) seen.push_back(render(co_await reader.recv_message<LocalMessage>()));
    });
    return seen;
  }

  test_support::TempDir dir_;
  int peers_ = 0;
};

TEST_F(ReaderTest, Cases) {
  std::string f1 = quit_frame(1), f2 = quit_frame(2);
  std::string garbage(10, 'x');
  std::string bad_body = frame(KivMessageType::Protobuf, "\xff\xff\xff");
  std::string json = frame(KivMessageType::Json, R"({"command": {"id": "3", "quit": {}}})");
  // {"command": {"id": 4, "quit": {}}}
  std::string mpak = frame(KivMessageType::MessagePack,
                           std::string_view("\x81\xa7" "command" "\x82\xa2" "id" "\x04\xa4" "quit" "\x80", 20));
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"two frames in one write", {"send:" + hex(f1 + f2)}, {"id=1", "id=2", "closed"}},
      {"one byte at a time", {"trickle:" + hex(f1)}, {"id=1", "closed"}},
      {"one frame then close", {"send:" + hex(f1)}, {"id=1", "closed", "closed"}},
      {"close inside a frame", {"send:" + hex(f1.substr(0, 5))}, {"Io: unexpected end of file"}},
      {"ten bytes of garbage, then a frame", {"send:" + hex(garbage + f1)}, {"Parse", "id=1", "closed"}},
      {"an undecodable body, then a frame", {"send:" + hex(bad_body + f1)}, {"Decode", "id=1", "closed"}},
      {"a JSON frame", {"send:" + hex(json + f1)}, {"id=3", "id=1", "closed"}},
      {"a MessagePack frame", {"send:" + hex(mpak + f1)}, {"id=4", "id=1", "closed"}},
      {"frames in separate writes", {"send:" + hex(f1), "trickle:" + hex(f2)}, {"id=1", "id=2", "closed"}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(receive(c.actions, static_cast<int>(c.expected.size())), c.expected) << c.name;
  }
}

TEST_F(ReaderTest, SevenBytesOfGarbageTakeTheFrameHeadWithThem) {
  auto seen = receive({"send:" + hex(std::string(7, 'x') + quit_frame(1))}, 4);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "Parse");
  for (auto& s : seen) EXPECT_NE(s, "id=1");
}

TEST_F(ReaderTest, TheSecondOfTwoFramesComesFromTheBuffer) {
  std::string f1 = quit_frame(1), f2 = quit_frame(2);
  with_reader({"send:" + hex(f1 + f2), "hold"}, [&](BufferedReader<UnixStream>& reader) -> base::awaitable<void> {
    EXPECT_EQ(render(co_await reader.recv_message<LocalMessage>()), "id=1");
    // The peer is still connected and has nothing more to send: the second message can only
    // come from what the first read brought in.
    EXPECT_EQ(reader.buffer().size(), f2.size());
    EXPECT_EQ(render(co_await reader.recv_message<LocalMessage>()), "id=2");
    EXPECT_TRUE(reader.buffer().empty());
  });
}

TEST_F(ReaderTest, EndOfFileInsideAFrameIsNotADisconnect) {
  with_reader({"send:" + hex(quit_frame(1).substr(0, 5))}, [](BufferedReader<UnixStream>& reader) -> base::awaitable<void> {
    auto r = co_await reader.recv_message<LocalMessage>();
    EXPECT_TRUE(!r && r.error().io() && r.error().io()->kind() == base::IoErrorKind::UnexpectedEof);
    EXPECT_TRUE(!r && !r.error().is_disconnect());
    EXPECT_EQ(reader.buffer().size(), 5u);  // the partial frame stays
  });
}

TEST_F(ReaderTest, ABodyAboveTheCapIsRefusedBeforeItIsBuffered) {
  std::string head = frame(KivMessageType::Protobuf, "").substr(0, 10);
  std::uint64_t len = kiv_proto::MAX_BODY_LENGTH + 1;
  for (int i = 7; i >= 0; --i) head += static_cast<char>((len >> (i * 8)) & 0xff);
  with_reader({"send:" + hex(head + "abc"), "hold"}, [](BufferedReader<UnixStream>& reader) -> base::awaitable<void> {
    auto r = co_await reader.recv_message<LocalMessage>();
    EXPECT_TRUE(!r && r.error().parse() &&
                r.error().parse()->kind() == kiv_proto::KivMessageParseError::Kind::BodyTooLarge);
    EXPECT_LT(reader.buffer().capacity(), 64u * 1024);
  });
}

}  // namespace
}  // namespace kiv_ipc
