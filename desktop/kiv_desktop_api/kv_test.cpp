/*
 * Pins down the byte format of serialize and deserialize, then the typed store built on it. The
 * encoding tests compare exact bytes, so a changed format fails here even where a round trip would
 * still work. The store tests write under tuple keys and hold get to three outcomes: a value,
 * nullopt for an absent key, and an error for bytes that do not fit the type asked for. The last
 * test lets eight threads share one store.
 */
#include "kiv_desktop_api/kv.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kiv_desktop_api::kv {
namespace {

// The device authorization record of the device-code log-in, field for field.
struct DeviceAuthorization {
  std::string device_code, user_code, verification_uri, verification_uri_complete;
  std::int32_t expires_in = 0, interval = 0;
  std::string region, start_url;
  // Ties references that a decoder can assign through; the const overload gives read-only ones.
  // Both have to list the same fields in the same order.
  auto kv_fields() {
    return std::tie(device_code, user_code, verification_uri, verification_uri_complete, expires_in, interval, region,
                    start_url);
  }
  auto kv_fields() const {
    return std::tie(device_code, user_code, verification_uri, verification_uri_complete, expires_in, interval, region,
                    start_url);
  }
  bool operator==(const DeviceAuthorization&) const = default;
};

Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(KvEncoding, IntegersAndTextAreEncodedByteExactly) {
  EXPECT_EQ(serialize(std::uint64_t{250}).value(), bytes({250}));
  // Values up to 250 are their own byte. From 251 on, a marker gives the width of the
  // little-endian number after it: 251 for two bytes, 252 for four, 253 for eight.
  EXPECT_EQ(serialize(std::uint64_t{251}).value(), bytes({251, 251, 0}));
  EXPECT_EQ(serialize(std::uint64_t{65535}).value(), bytes({251, 0xff, 0xff}));
  EXPECT_EQ(serialize(std::uint64_t{65536}).value(), bytes({252, 0, 0, 1, 0}));
  EXPECT_EQ(serialize(std::uint64_t{1} << 32).value(), bytes({253, 0, 0, 0, 0, 1, 0, 0, 0}));
  // Signed numbers are folded so that small negatives stay short: 0, -1 and 1 become 0, 1 and 2.
  // INT32_MIN thus becomes 2^32 - 1 and INT32_MAX 2^32 - 2, both behind the four-byte marker.
  EXPECT_EQ(serialize(std::int32_t{0}).value(), bytes({0}));
  EXPECT_EQ(serialize(std::int32_t{-1}).value(), bytes({1}));
  EXPECT_EQ(serialize(std::int32_t{1}).value(), bytes({2}));
  EXPECT_EQ(serialize(std::int32_t{INT32_MIN}).value(), bytes({252, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(serialize(std::int32_t{INT32_MAX}).value(), bytes({252, 0xfe, 0xff, 0xff, 0xff}));
  EXPECT_EQ(serialize(std::string("ab")).value(), bytes({2, 'a', 'b'}));

  // 125 folds to 250, the largest single byte, and -126 to 251, the smallest value that needs a
  // marker.
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{125}, std::int64_t{-126}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(deserialize<std::int64_t>(serialize(v).value()).value(), v);
  }
  for (std::int32_t v : {INT32_MIN, -1, 0, INT32_MAX}) EXPECT_EQ(deserialize<std::int32_t>(serialize(v).value()).value(), v);
}

TEST(KvEncoding, TheLogInKeyIsItsTwoTextsOneAfterTheOther) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  ASSERT_EQ(id.size(), 36u);
  auto key = serialize(std::tuple<std::string, std::string>("mavrin-id-data", id)).value();
  // One length byte of 14, the 14 characters, then 36 and the id: 52 bytes, with no count or
  // separator for the tuple itself.
  Bytes expected{14};
  for (char c : std::string("mavrin-id-data")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(36);
  for (char c : id) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(key, expected);
  // A borrowed text encodes like an owned one, so either finds the entry.
  EXPECT_EQ(serialize(std::tuple<std::string_view, std::string_view>("mavrin-id-data", id)).value(), expected);
}

TEST(KvEncoding, DecodingRefusesShortBadAndLeftoverInput) {
  using K = SerializationError::Kind;
  struct Case {
    Bytes input;
    K kind;
  };
  // The marker 251 promises two bytes but one follows; a length of 3 has one character behind it;
  // a length of 1 leaves 'b' unread; 0xc3 opens a two-byte character that 0x28 cannot continue.
  const Case cases[] = {
      {bytes({}), K::UnexpectedEnd},
      {bytes({251, 1}), K::UnexpectedEnd},
      {bytes({3, 'a'}), K::UnexpectedEnd},
      {bytes({1, 'a', 'b'}), K::TrailingBytes},
      {bytes({2, 0xc3, 0x28}), K::InvalidUtf8},
      {bytes({254, 0, 0}), K::InvalidVarint},
  };
  for (const auto& c : cases) {
    auto r = deserialize<std::string>(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().source().kind(), c.kind);
  }
  // Wider than the type asked for.
  auto big = deserialize<std::int32_t>(serialize(std::int64_t{1} << 40).value());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().source().kind(), K::IntegerOutOfRange);
  EXPECT_EQ(base::debug_string(big.error()), "Serialization(IntegerOutOfRange)");
}

TEST(DashKVStore, TypedValuesRoundTripAndKeysAreIndependent) {
  auto store = DashKVStore::create();
  DeviceAuthorization rec{"dev", "ABCD-EFGH", "https://a/", "https://a/?c", 600, -5, "r", "https://s/start"};
  auto key = [](std::string id) { return std::tuple<std::string, std::string>("mavrin-id-data", std::move(id)); };

  EXPECT_EQ(store->get<DeviceAuthorization>(key("a")).value(), std::nullopt);
  ASSERT_TRUE(store->set(key("a"), rec));
  auto second = rec;
  second.user_code = "WXYZ";
  ASSERT_TRUE(store->set(key("b"), second));
  EXPECT_EQ(store->get<DeviceAuthorization>(key("a")).value(), rec);
  EXPECT_EQ(store->get<DeviceAuthorization>(key("b")).value(), second);

  rec.interval = 9;
  ASSERT_TRUE(store->set(key("a"), rec));  // replaces
  EXPECT_EQ(store->get<DeviceAuthorization>(key("a")).value()->interval, 9);
  EXPECT_EQ(store->size(), 2u);

  // Read back as a type that needs more bytes, or fewer.
  EXPECT_FALSE((store->get<std::tuple<DeviceAuthorization, std::string>>(key("a"))));
  // Reading a text takes the length 3 and "dev", then finds the rest of the record left over,
  // which is an error and not a short value.
  EXPECT_FALSE(store->get<std::string>(key("a")));

  // Removed once, then absent; the other key stays.
  EXPECT_TRUE(store->remove(key("b")).value());
  EXPECT_FALSE(store->remove(key("b")).value());
  EXPECT_EQ(store->get<DeviceAuthorization>(key("b")).value(), std::nullopt);
  EXPECT_EQ(store->get<DeviceAuthorization>(key("a")).value()->interval, 9);
  EXPECT_EQ(store->size(), 1u);
}

TEST(DashKVStore, ConcurrentWritersAndReadersSeeWholeValues) {
  auto store = DashKVStore::create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto key = std::tuple<std::string, std::int32_t>("k", i % 16);
        ASSERT_TRUE(store->set(key, std::string(static_cast<std::size_t>(t + 1), 'x')));
        auto v = store->get<std::string>(key);
        ASSERT_TRUE(v && *v);
        // Another thread may have replaced the value since the set, so its length can be anything
        // from 1 to 8 and only its content is checked.
        EXPECT_EQ((*v)->find_first_not_of('x'), std::string::npos);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store->size(), 16u);
}

}  // namespace
}  // namespace kiv_desktop_api::kv
