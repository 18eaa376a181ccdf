/*
 * Checks the ids put in the "orv-sdk-invocation-id" header, first as bare text and then through
 * whole scripted calls. The text test feeds fixed numbers and a fixed seed for exact results, then
 * draws from an unseeded generator and checks only shape and uniqueness. The call tests push the
 * interceptor onto an operation, answer it with canned replies and read the header back from the
 * requests that were seen. Scripted stands in for a caller's generator and reaches the interceptor
 * through the operation's layer.
 */
#include "nxr_runtime/invocation_id.hpp"

#include <gtest/gtest.h>

#include <set>

#include "nxr_runtime/testdata/standard_headers.hpp"

namespace nxr_runtime::invocation_id {
namespace {

using nxr_trelk_runtime::testdata::operation::Operation;
using nxr_trelk_runtime::testdata::operation::Reply;

// A caller's generator: a fixed id, none, or an error.
class Scripted final : public InvocationIdGenerator {
 public:
  enum class Mode { Fixed, None, Fail };
  explicit Scripted(Mode mode) : mode_(mode) {}
  void fmt_debug(::base::DebugFormatter& f) const override { f.write("Scripted"); }
  // The outer expected carries a failure and the inner optional says whether there is an id, so
  // "none" is a success without a value.
  std::expected<std::optional<InvocationId>, ::base::BoxError> generate() const override {
    switch (mode_) {
      case Mode::Fixed: return std::optional(*InvocationId::from_text("caller-id"));
      case Mode::None: return std::optional<InvocationId>();
      case Mode::Fail: return std::unexpected(::base::BoxError::msg("no ids today"));
    }
    // Reached only if mode_ holds no enumerator; it gives every path a return value.
    return std::optional<InvocationId>();
  }

 private:
  Mode mode_;
};

TEST(InvocationId, TextsOfKnownDrawsAndAFixedSeed) {
  // Written out in python3: the bytes least significant first, version and variant bits set.
  EXPECT_EQ(invocation_id_text(0x0123456789abcdefULL, 0xfedcba9876543210ULL), "efcdab89-6745-4301-9032-547698badcfe");
  EXPECT_EQ(invocation_id_text(0, 0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(invocation_id_text(~0ULL, ~0ULL), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // wyrand seeded with 42: its first two draws.
  auto seeded = DefaultInvocationIdGenerator::with_seed(42);
  EXPECT_EQ((*seeded.generate())->as_str(), "89399876-7cd8-41ca-865f-085215a65b7e");

  DefaultInvocationIdGenerator generator;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id(generator.generate()->value().as_str());
    ASSERT_EQ(id.size(), 36u);
    // With dashes after 8, 12 and 16 hex digits, index 14 is the version digit and index 19 the
    // variant digit, whose two fixed top bits leave only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(::base::debug_string(InvocationIdInterceptor()),
            "InvocationIdInterceptor { default: DefaultInvocationIdGenerator { rng: Mutex { .. } } }");
}

TEST(InvocationIdInterceptor, OneIdPerCallOnEveryAttempt) {
  const InvocationIdInterceptor interceptor;  // shared by both calls, as by a client's calls
  std::vector<std::string> ids;
  for (int call = 0; call < 2; ++call) {
    // Two 503 replies are retried and the 200 ends the call, so three requests are expected.
    auto out = testdata::scripted_call({Reply{503}, Reply{503}, Reply{200}},
                                       [&](Operation& op) { op.components.push_interceptor(interceptor); });
    ASSERT_TRUE(out.result) << ::base::DisplayErrorContext(out.result.error());
    ASSERT_EQ(out.seen.size(), 3u);
    const auto first = testdata::values_of(out.seen[0], "orv-sdk-invocation-id");
    ASSERT_EQ(first.size(), 1u);
    for (const auto& seen : out.seen) EXPECT_EQ(testdata::values_of(seen, "orv-sdk-invocation-id"), first);
    ids.push_back(first[0]);
  }
  // Equal ids within a call and different ones between calls show that the id is drawn per call,
  // not per attempt or per interceptor.
  EXPECT_NE(ids[0], ids[1]);
}

TEST(InvocationIdInterceptor, ACallersGeneratorReplacesTheDefault) {
  struct Case {
    Scripted::Mode mode;
    bool succeeds;
    std::vector<std::string> header;
  };
  const Case cases[] = {
      {Scripted::Mode::Fixed, true, {"caller-id"}},
      {Scripted::Mode::None, true, {}},
      {Scripted::Mode::Fail, false, {}},
  };
  for (const Case& c : cases) {
    auto out = testdata::scripted_call({Reply{200}}, [&](Operation& op) {
      op.components.push_interceptor(InvocationIdInterceptor());
      // The generator goes in the layer while the interceptor stays default-built, so the stored
      // one has to win over the built-in one.
      op.layer.store_put(SharedInvocationIdGenerator(Scripted(c.mode)));
    });
    ASSERT_EQ(out.result.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_NE(::base::DisplayErrorContext(out.result.error()).find("no ids today"), std::string::npos);
      // A generator error fails the call before any request goes out, so there is no seen[0] to
      // read and the loop moves on.
      EXPECT_TRUE(out.seen.empty());
      continue;
    }
    EXPECT_EQ(testdata::values_of(out.seen[0], "orv-sdk-invocation-id"), c.header);
  }
}

}  // namespace
}  // namespace nxr_runtime::invocation_id
