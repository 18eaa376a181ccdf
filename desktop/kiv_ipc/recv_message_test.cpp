// The receive buffer on its own: how frames are cut and how the space is managed.

#include "kiv_ipc/recv_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kiv_proto/messages.hpp"

namespace kiv_ipc::recv_message {
namespace {

std::string quit_frame(std::int64_t id) {
  ::local::LocalMessage m;
  m.mutable_command()->set_id(id);
  m.mutable_command()->mutable_quit();
  return std::string(kiv_proto::encode_kiv_protobuf(m)->view());
}

void append(ReceiveBuffer& buffer, std::string_view bytes) {
  while (!bytes.empty()) {
    auto space = buffer.prepare();
    std::size_t n = std::min(space.size(), bytes.size());
    std::memcpy(space.data(), bytes.data(), n);
    buffer.commit(n);
    bytes.remove_prefix(n);
  }
}

TEST(ReceiveBuffer, StartsWithoutCapacityAndGrowsByAtLeast64Bytes) {
  ReceiveBuffer b;
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_TRUE(b.empty());
  std::size_t first = b.prepare().size();
  EXPECT_GE(first, 64u);
  b.commit(first);
  EXPECT_GE(b.prepare().size(), 64u);
  EXPECT_EQ(b.size(), first);
}

// Cutting a frame moves an offset: the rest of the buffer stays where it is, so n frames that
// arrived together cost n cuts, not n moves of everything behind them.
TEST(ReceiveBuffer, FramesAreCutInPlace) {
  std::string all;
  for (int i = 0; i < 1000; ++i) all += quit_frame(i);
  ReceiveBuffer b;
  append(b, all);

  const std::uint8_t* front = b.data().data();
  std::size_t offset = 0;
  ::local::LocalMessage m;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(b.data().data(), front + offset) << i;
    auto r = b.next_message(m);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(m.command().id(), i);
    offset += quit_frame(i).size();
  }
  EXPECT_TRUE(b.empty());
}

TEST(ReceiveBuffer, AnIncompleteFrameConsumesNothing) {
  std::string f = quit_frame(5);
  ReceiveBuffer b;
  ::local::LocalMessage m;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    append(b, f.substr(i, 1));
    auto r = b.next_message(m);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << i;
    EXPECT_EQ(b.size(), i + 1);
  }
  append(b, f.substr(f.size() - 1));
  auto r = b.next_message(m);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(m.command().id(), 5);
}

TEST(ReceiveBuffer, FreedFrontSpaceIsReusedOnceHalfTheBufferIsConsumed) {
  ReceiveBuffer b;
  std::size_t cap = b.prepare().size();
  std::string filler(cap, 'a');
  append(b, filler);
  b.consume(cap - 10);  // 10 live bytes left at the back
  auto space = b.prepare();
  EXPECT_EQ(b.capacity(), cap);  // moved to the front, not grown
  EXPECT_EQ(space.size(), cap - 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data().data()), b.size()), std::string(10, 'a'));
}

TEST(ReceiveBuffer, ErrorsConsumeWhatTheParserExamined) {
  ReceiveBuffer b;
  ::local::LocalMessage m;
  append(b, std::string(10, 'x') + quit_frame(1));
  auto bad = b.next_message(m);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), RecvError::Kind::Parse);
  EXPECT_EQ(b.size(), quit_frame(1).size());

  append(b, std::string(kiv_proto::KivMessage::encode(kiv_proto::KivMessageType::Protobuf, std::string_view("\x0a")).view()));
  ASSERT_TRUE(b.next_message(m).value());
  auto undecodable = b.next_message(m);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind(), RecvError::Kind::Decode);
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace kiv_ipc::recv_message
