// The reader against real peers: a python process writes the bytes of each case to a socket.

#include "kiv_ipc/buffered_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>

#include "base/byte_budget.hpp"
#include "base/runtime.hpp"
#include "base/task.hpp"
#include "kiv_ipc/testdata/frame_budget.hpp"
#include "kiv_ipc/testdata/peer.hpp"
#include "kiv_proto/messages.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_ipc {
namespace {

using kiv_proto::KivMessage;
using kiv_proto::KivMessageType;
using ::local::LocalMessage;
using testing::hex;
using testing::NarrowFrameBudget;

// The id is what render prints, so a test can tell which frame arrived.
std::string quit_frame(std::int64_t id) {
  LocalMessage m;
  m.mutable_command()->set_id(id);
  m.mutable_command()->mutable_quit();
  return std::string(kiv_proto::encode_kiv_protobuf(m)->view());
}

// Puts any body under any type without checking that they fit, which lets the tests build whole
// frames with undecodable bodies.
std::string frame(KivMessageType type, std::string_view body) { return std::string(KivMessage::encode(type, body).view()); }

std::string render(const recv_message::RecvResult<LocalMessage>& r) {
  if (!r) {
    // Indexed by the numeric value of the error's kind, so the names must keep the order of
    // RecvError::Kind, and a new kind needs an entry here.
    static constexpr const char* kinds[] = {"Io", "Parse", "Decode", "InvalidMessageType"};
    std::string out = kinds[static_cast<int>(r.error().kind())];
    if (r.error().kind() == RecvError::Kind::Io) out += ": " + r.error().message();
    return out;
  }
  if (!*r) return "closed";
  return "id=" + std::to_string((*r)->command().id());
}

// Runs each byte sequence against a peer process of its own and turns what the reader returns into
// short strings that can be compared as lists.
class ReaderTest : public ::testing::Test {
 protected:
  // Starts a peer that runs `actions`, connects a reader to it and runs `body` with the reader.
  template <class F>
  void with_reader(std::vector<std::string> actions, F body) {
    // One test may start several peers in the same directory, so the counter gives each its own
    // socket path.
    auto path = dir_ / ("peer" + std::to_string(++peers_) + ".sock");
    std::vector<std::string> args{"listen", path.string()};
    args.insert(args.end(), actions.begin(), actions.end());
    auto peer = testing::start_peer(std::move(args));
    // A failed ASSERT returns from with_reader only, not from the test. The body then never runs,
    // and receive gives an empty list.
    ASSERT_TRUE(peer);
    base::block_on([&]() -> base::awaitable<void> {
      auto reader = co_await BufferedReader<UnixStream>::connect_timeout(path, std::chrono::seconds(10));
      // ASSERT_TRUE contains a plain return, which a coroutine may not have, so the check is an
      // EXPECT and the next line guards the use. The message is evaluated only on failure, when
      // there is an error to read.
      EXPECT_TRUE(reader.has_value()) << reader.error().message();
      if (reader) co_await body(*reader);
    }());
  }

  // What `count` receives from a peer that runs `actions` give.
  std::vector<std::string> receive(std::vector<std::string> actions, int count) {
    std::vector<std::string> seen;
    with_reader(std::move(actions), [&](BufferedReader<UnixStream>& reader) -> base::awaitable<void> {
      // Keeps receiving after an error, so a case can check that the reader recovers and finds the
      // next frame.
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
  // The frame around this body is whole, so the failure comes from decoding; the reader has
  // consumed the frame by then and the one behind it can still be read.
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
  // The number of expected strings is also the number of receives. The doubled "closed" checks
  // that a reader whose stream has ended answers again without waiting. Five bytes and then a
  // close leave the buffer non-empty, which makes the end an error and not "closed".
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
  // In the table above, ten bytes of garbage cost one Parse error and the next frame survives.
  // With seven, the ten bytes dropped include the first three of the frame, so its remainder no
  // longer parses. Only the first result is fixed here; the later ones just must not be the lost
  // frame.
  auto seen = receive({"send:" + hex(std::string(7, 'x') + quit_frame(1))}, 4);
  // The list is empty when the peer did not start or the connection failed, and seen[0] would then
  // be out of range.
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
    // The tests of !r come first because error() may only be called on a result that holds no
    // value.
    EXPECT_TRUE(!r && r.error().io() && r.error().io()->kind() == base::IoErrorKind::UnexpectedEof);
    EXPECT_TRUE(!r && !r.error().is_disconnect());
    EXPECT_EQ(reader.buffer().size(), 5u);  // the partial frame stays
  });
}

TEST_F(ReaderTest, ABodyAboveTheCapIsRefusedBeforeItIsBuffered) {
  // The first ten bytes of a frame precede its length, which the loop below appends as eight
  // bytes, most significant first. A length of 258 would become six zero bytes, then 1, then 2.
  std::string head = frame(KivMessageType::Protobuf, "").substr(0, 10);
  std::uint64_t len = kiv_proto::MAX_BODY_LENGTH + 1;
  for (int i = 7; i >= 0; --i) head += static_cast<char>((len >> (i * 8)) & 0xff);
  // Just three bytes of the announced body are sent and the peer then stays connected, so the
  // reader has to refuse on the length alone; one that waited for the body would never return.
  with_reader({"send:" + hex(head + "abc"), "hold"}, [](BufferedReader<UnixStream>& reader) -> base::awaitable<void> {
    auto r = co_await reader.recv_message<LocalMessage>();
    EXPECT_TRUE(!r && r.error().parse() &&
                r.error().parse()->kind() == kiv_proto::KivMessageParseError::Kind::BodyTooLarge);
    // Measured after the refusal, when frame_done has already shrunk the buffer.
    EXPECT_LT(reader.buffer().capacity(), 64u * 1024);
  });
}

// The frame is longer than text_length: the head and the protobuf field tags and lengths come on
// top.
std::string edit_buffer_frame(std::size_t text_length) {
  LocalMessage m;
  m.mutable_hook()->mutable_edit_buffer()->set_text(std::string(text_length, 'x'));
  return std::string(kiv_proto::encode_kiv_protobuf(m)->view());
}

// Connections sending large frames at once: each frame is read only with room for it in the
// shared budget, so at most what the budget allows is buffered at any time; every frame arrives,
// and each reader gives its large buffer back afterwards.
TEST(FrameBudget, LargeFramesOnManyConnectionsWaitForRoom) {
  // The budget is 1048576 bytes and each large frame carries 614400 bytes of text. Two would need
  // at least 1228800, so only one of the six readers can hold its share at a time and the others
  // have to wait.
  constexpr std::size_t BUDGET = 1 << 20;
  NarrowFrameBudget narrow(BUDGET);
  const std::string big = edit_buffer_frame(600 << 10);
  const std::string small = quit_frame(7);
  constexpr int CONNECTIONS = 6;
  std::atomic<int> received{0};
  base::block_on([&]() -> base::awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<base::JoinHandle<void>> tasks;
    for (int i = 0; i < CONNECTIONS; ++i) {
      UnixStream ours(ex), theirs(ex);
      boost::asio::local::connect_pair(ours, theirs);
      // The lambda captures nothing, because the closure is a temporary that is gone before the
      // coroutine ends; what it needs goes in as parameters. The stream is moved into the
      // coroutine, while the strings are references to locals that outlive the joins below.
      tasks.push_back(base::spawn_joinable(
          [](UnixStream peer, const std::string& big, const std::string& small) -> base::awaitable<void> {
            // Kept in a local of the coroutine because async_write only refers to the bytes and
            // needs them until it completes.
            const std::string both = big + small;
            auto [ec, n] = co_await boost::asio::async_write(peer, boost::asio::buffer(both),
                                                             boost::asio::as_tuple(boost::asio::use_awaitable));
            EXPECT_FALSE(ec) << ec.message();
          }(std::move(theirs), big, small),
          "peer"));
      tasks.push_back(base::spawn_joinable(
          [](UnixStream stream, std::atomic<int>& received) -> base::awaitable<void> {
            BufferedReader<UnixStream> reader(std::move(stream));
            auto first = co_await reader.recv_message<LocalMessage>();
            EXPECT_TRUE(first && *first && (*first)->hook().edit_buffer().text().size() == (600u << 10));
            // frame_done runs before the message is returned, so the large buffer is already gone
            // here, even if bytes of the small frame have come in.
            EXPECT_LE(reader.buffer().capacity(), recv_message::BUDGETED_FRAME_SIZE);
            auto second = co_await reader.recv_message<LocalMessage>();
            EXPECT_EQ(render(second), "id=7");
            ++received;
          }(std::move(ours), received),
          "reader"));
    }
    // Joining every task keeps the referenced locals alive long enough and makes the counter and
    // budget checks below see the final state.
    for (auto& t : tasks) {
      auto joined = co_await t.join();
      EXPECT_TRUE(joined.has_value());
    }
  }());
  EXPECT_EQ(received.load(), CONNECTIONS);
  // A peak of at least one large frame shows that the budget was really used, the upper bound that
  // it was never exceeded, and zero in use that each reader gave its share back.
  EXPECT_GE(NarrowFrameBudget::budget().peak(), big.size());
  EXPECT_LE(NarrowFrameBudget::budget().peak(), BUDGET);
  EXPECT_EQ(NarrowFrameBudget::budget().in_use(), 0u);
}

// Small frames never wait for the budget, even when large ones hold all of it.
TEST(FrameBudget, SmallFramesPassAFullBudget) {
  NarrowFrameBudget narrow(1 << 20);
  // Holds the whole budget until the test ends, so a receive that asked for any of it would wait
  // forever.
  auto all = NarrowFrameBudget::budget().try_acquire(1 << 20);
  ASSERT_TRUE(all.has_value());
  // The 100 bytes left off make room for the 18 bytes of the head and the few of protobuf fields,
  // so the whole frame stays within BUDGETED_FRAME_SIZE. The reader asks the budget only for
  // frames above that size.
  const std::string frames = edit_buffer_frame(recv_message::BUDGETED_FRAME_SIZE - 100) + quit_frame(3);
  base::block_on([&]() -> base::awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    UnixStream ours(ex), theirs(ex);
    boost::asio::local::connect_pair(ours, theirs);
    // The write runs as its own task because the frames may be more than the socket takes in at
    // once; awaiting it before reading could then block for good.
    auto writer = base::spawn_joinable(
        [](UnixStream peer, const std::string& frames) -> base::awaitable<void> {
          auto [ec, n] = co_await boost::asio::async_write(peer, boost::asio::buffer(frames),
                                                           boost::asio::as_tuple(boost::asio::use_awaitable));
          EXPECT_FALSE(ec);
        }(std::move(theirs), frames),
        "peer");
    BufferedReader<UnixStream> reader(std::move(ours));
    auto first = co_await reader.recv_message<LocalMessage>();
    EXPECT_TRUE(first && *first && (*first)->has_hook());
    auto second = co_await reader.recv_message<LocalMessage>();
    EXPECT_EQ(render(second), "id=3");
    (void)co_await writer.join();
  }());
}

}  // namespace
}  // namespace kiv_ipc
