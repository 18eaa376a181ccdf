// A seeded mutation driver over frame parsing and decoding, run as an ordinary test (and under
// the asan preset with AddressSanitizer and UBSan). It starts from valid frames of the socket
// channels and feeds thousands of mutated buffers through parse and decode: nothing may crash,
// read out of bounds, or buffer more than the input holds.

#include <gtest/gtest.h>

#include <random>

#include "kiv_proto/kiv_message.hpp"
#include "kiv_proto/messages.hpp"

namespace kiv_proto {
namespace {

std::vector<std::string> seed_frames() {
  std::vector<std::string> out;
  auto add = [&](const google::protobuf::Message& m) { out.emplace_back(encode_kiv_protobuf(m)->view()); };

  local::LocalMessage quit;
  quit.mutable_command()->set_id(7);
  quit.mutable_command()->mutable_quit();
  add(quit);

  local::LocalMessage edit;
  auto* hook = edit.mutable_hook()->mutable_edit_buffer();
  hook->set_text("git sta");
  hook->set_cursor(7);
  hook->mutable_context()->set_pid(1234);
  hook->mutable_context()->set_current_working_directory("/home/user");
  auto* var = hook->mutable_context()->add_environment_variables();
  var->set_key("PATH");
  var->set_value("/usr/bin");
  add(edit);

  local::LocalMessage init;
  (*init.mutable_hook()->mutable_init()->mutable_env())["HOME"] = "/home/user";
  add(init);

  remote::Hostbound handshake;
  handshake.mutable_handshake()->set_id("session");
  handshake.mutable_handshake()->set_secret("secret");
  handshake.mutable_handshake()->set_parent_id("parent");
  add(handshake);

  remote::Hostbound response;
  response.mutable_response()->set_nonce(3);
  response.mutable_response()->mutable_run_process()->set_stdout("out");
  add(response);

  kiv_common::Json json;
  auto* arr = json.mutable_array();
  arr->add_array()->mutable_number()->set_i64(-5);
  arr->add_array()->set_string("x");
  add(json);

  out.emplace_back(KivMessage::encode(KivMessageType::Json,
                                      std::string_view(R"({"command":{"id":"1","quit":{}}})")).view());
  out.emplace_back(KivMessage::encode(KivMessageType::MessagePack,
                                      std::string_view("\x81\xa4hook\x81\xa4hide\x80")).view());
  return out;
}

std::string mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& corpus) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  int rounds = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < rounds; ++i) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // overwrite a byte
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 2:  // insert a byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), static_cast<char>(rng()));
        break;
      case 3:  // delete a range
        if (!s.empty()) {
          auto at = pick(s.size());
          s.erase(at, 1 + pick(std::min<std::size_t>(8, s.size() - at)));
        }
        break;
      case 4:  // truncate
        s.resize(pick(s.size() + 1));
        break;
      case 5:  // a new declared body length, often a huge one
        if (s.size() >= 18) {
          std::uint64_t len = (rng() % 2) ? rng() : (s.size() - 18 + (rng() % 5)) - 2;
          for (int k = 0; k < 8; ++k) s[10 + k] = static_cast<char>((len >> (56 - 8 * k)) & 0xFF);
        }
        break;
      default:  // splice in a part of another frame
        {
          const auto& other = corpus[pick(corpus.size())];
          auto from = pick(other.size());
          s.insert(pick(s.size() + 1), other.substr(from, pick(other.size() - from + 1)));
        }
        break;
    }
  }
  return s;
}

template <class T>
void decode_and_check(const KivMessage& frame) {
  auto decoded = KivMessage::decode<T>(frame);
  if (!decoded) {
    EXPECT_FALSE(decoded.error().message().empty());
    return;
  }
  // What decodes re-encodes, and decodes again to the same message.
  auto again = decode_protobuf<T>(*encode_protobuf(*decoded));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->SerializeAsString(), decoded->SerializeAsString());
}

TEST(KivMessageFuzz, MutatedFramesNeverCrash) {
  const auto corpus = seed_frames();
  std::mt19937_64 rng(0x6b69762d70627566ULL);
  constexpr int ITERATIONS = 50000;
  int parsed = 0;
  for (int i = 0; i < ITERATIONS; ++i) {
    std::string input = mutate(corpus[rng() % corpus.size()], rng, corpus);
    ByteCursor cursor(input);
    auto r = KivMessage::parse(cursor);
    ASSERT_LE(cursor.position(), input.size());
    if (!r) continue;
    ++parsed;
    ASSERT_LE(r->second, input.size());
    ASSERT_EQ(r->first.body().size() + FRAME_OVERHEAD, r->second);
    decode_and_check<local::LocalMessage>(r->first);
    decode_and_check<remote::Hostbound>(r->first);
    decode_and_check<kiv_common::Json>(r->first);
    decode_and_check<kiv::ClientOriginatedMessage>(r->first);
  }
  // The mutations keep enough frames intact for the decoders to be exercised.
  EXPECT_GT(parsed, ITERATIONS / 10);
}

}  // namespace
}  // namespace kiv_proto
