#include "nxr_trelk_types/body.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "base/runtime.hpp"

namespace nxr_trelk_types::body {
namespace {

// A stream of prepared frames with a fixed size hint.
class FrameStream : public HttpBody {
 public:
  FrameStream(std::deque<Frame> frames, SizeHint hint, std::shared_ptr<std::atomic<int>> reads = nullptr)
      : frames_(std::move(frames)), hint_(hint), reads_(std::move(reads)) {}
  base::awaitable<std::optional<std::expected<Frame, BoxError>>> next_frame() override {
    if (reads_) ++*reads_;
    if (frames_.empty()) co_return std::nullopt;
    Frame f = std::move(frames_.front());
    frames_.pop_front();
    co_return std::expected<Frame, BoxError>(std::move(f));
  }
  bool is_end_stream() const override { return frames_.empty(); }
  SizeHint size_hint() const override { return hint_; }

 private:
  std::deque<Frame> frames_;
  SizeHint hint_;
  std::shared_ptr<std::atomic<int>> reads_;
};

struct Read {
  std::vector<std::string> chunks;
  std::optional<std::string> error;
};

// Reads to the end (or the first error).
Read read_all(SdkBody& body) {
  return base::block_on([&]() -> base::awaitable<Read> {
    Read r;
    while (auto chunk = co_await body.next()) {
      if (!*chunk) {
        r.error = chunk->error().message();
        break;
      }
      r.chunks.emplace_back((*chunk)->view());
    }
    co_return r;
  }());
}

std::optional<std::string> first_chunk(SdkBody& body) {
  return base::block_on([&]() -> base::awaitable<std::optional<std::string>> {
    auto chunk = co_await body.next();
    if (!chunk || !*chunk) co_return std::nullopt;
    co_return std::string((*chunk)->view());
  }());
}

std::expected<std::optional<HeaderFields>, BoxError> trailers(SdkBody& body) {
  return base::block_on(body.next_trailers());
}

SdkBody streaming(std::deque<Frame> frames, SizeHint hint = {}) {
  return SdkBody::from_body(std::make_unique<FrameStream>(std::move(frames), hint));
}

TEST(SdkBody, TableOfKinds) {
  struct Case {
    std::string name;
    std::function<SdkBody()> make;
    std::vector<std::string> chunks;
    SizeHint before, after;
    std::optional<std::uint64_t> length_before;
    bool end_before;
    std::optional<std::string> bytes;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {"empty", [] { return SdkBody::empty(); }, {}, SizeHint::exact(0), SizeHint::exact(0), 0, true, "", true},
      {"empty text", [] { return SdkBody(std::string()); }, {}, SizeHint::exact(0), SizeHint::exact(0), 0, true, "",
       true},
      {"five bytes", [] { return SdkBody(std::string("hello")); }, {"hello"}, SizeHint::exact(5), SizeHint::exact(0),
       5, false, "hello", true},
      {"streaming", [] { return streaming({base::Bytes::from_static("ab"), base::Bytes::from_static("c")}, {3, 3}); },
       {"ab", "c"}, SizeHint{3, 3}, SizeHint{3, 3}, 3, false, std::nullopt, false},
      {"taken", [] { return SdkBody::taken(); }, {}, SizeHint::exact(0), SizeHint::exact(0), 0, true, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SdkBody body = c.make();
    EXPECT_EQ(body.bounds_on_remaining_length(), c.before);
    EXPECT_EQ(body.content_length(), c.length_before);
    EXPECT_EQ(body.is_end_stream(), c.end_before);
    EXPECT_EQ(body.bytes(), c.bytes ? std::optional<std::string_view>(*c.bytes) : std::nullopt);
    EXPECT_EQ(body.try_clone().has_value(), c.retryable);
    Read r = read_all(body);
    EXPECT_EQ(r.chunks, c.chunks);
    EXPECT_EQ(r.error.has_value(), c.name == "taken");
    EXPECT_EQ(body.bounds_on_remaining_length(), c.after);
    EXPECT_TRUE(body.is_end_stream());
    EXPECT_EQ(body.bytes(), c.bytes ? std::optional<std::string_view>(*c.bytes) : std::nullopt);
    if (c.name != "taken") {
      auto t = trailers(body);
      ASSERT_TRUE(t);
      EXPECT_EQ(*t, std::nullopt);
      EXPECT_FALSE(read_all(body).error);  // the end repeats
    }
  }
}

TEST(SdkBody, TakenBodyErrorsRepeat) {
  SdkBody body = SdkBody::taken();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_all(body).error, "A `Taken` body should never be polled");
    auto t = trailers(body);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "A `Taken` body should never be polled for trailers");
  }
  EXPECT_EQ(base::debug_string(body), "SdkBody { inner: Taken, retryable: false }");
}

TEST(SdkBody, StreamSizeHintsGiveContentLengthOnlyWhenExact) {
  EXPECT_EQ(streaming({}, SizeHint{10, std::nullopt}).content_length(), std::nullopt);
  EXPECT_EQ(streaming({}, SizeHint{10, 12}).content_length(), std::nullopt);
  EXPECT_EQ(streaming({}, SizeHint{10, 10}).content_length(), 10u);
}

TEST(SdkBody, TrailersComeOnceAfterTheData) {
  SdkBody body = streaming({base::Bytes::from_static("ab"), base::Bytes::from_static("c"), HeaderFields{{"x", "1"}}});
  EXPECT_EQ(read_all(body).chunks, (std::vector<std::string>{"ab", "c"}));
  auto first = trailers(body);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (HeaderFields{{"x", "1"}}));
  auto second = trailers(body);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::nullopt);

  // As frames: data, data, one trailers frame, the end.
  SdkBody framed = streaming({base::Bytes::from_static("ab"), base::Bytes::from_static("c"), HeaderFields{{"x", "1"}}});
  auto frames = base::block_on([&]() -> base::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto f = co_await framed.next_frame()) {
      if (!*f) co_return out;
      if (auto* data = std::get_if<base::Bytes>(&**f)) {
        out.emplace_back(data->view());
      } else {
        out.push_back("trailers:" + std::get<HeaderFields>(**f).at(0).first);
      }
    }
    out.emplace_back("end");
    co_return out;
  }());
  EXPECT_EQ(frames, (std::vector<std::string>{"ab", "c", "trailers:x", "end"}));
}

TEST(SdkBody, HalfReadBodyClonesFromItsStart) {
  auto shared = std::make_shared<int>(0);
  SdkBody body = SdkBody::retryable([shared] {
    ++*shared;
    return SdkBody(std::string("abc"));
  });
  EXPECT_EQ(*shared, 1);
  EXPECT_EQ(first_chunk(body), "abc");
  auto clone = body.try_clone();
  ASSERT_TRUE(clone);
  EXPECT_EQ(*shared, 2);
  EXPECT_EQ(read_all(*clone).chunks, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(clone->bytes(), "abc");
  auto another = body.try_clone();
  EXPECT_EQ(read_all(*another).chunks, (std::vector<std::string>{"abc"}));
}

TEST(SdkBody, InMemoryDataIsNeverCopied) {
  std::string big(1 << 20, 'q');
  const char* storage = big.data();
  SdkBody body(std::move(big));
  EXPECT_EQ(body.bytes()->data(), storage);
  auto clone = body.try_clone();
  auto checkpoint = clone->try_clone();
  EXPECT_EQ(clone->bytes()->data(), storage);
  EXPECT_EQ(checkpoint->bytes()->data(), storage);
  auto chunk = base::block_on(checkpoint->next());
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_EQ(reinterpret_cast<const char*>((*chunk)->data()), storage);
  EXPECT_EQ((*chunk)->size(), std::size_t{1} << 20);
  SdkBody mapped = std::move(*clone).map_preserve_contents([](SdkBody b) { return b; });
  EXPECT_EQ(mapped.bytes()->data(), storage);
  EXPECT_EQ(reinterpret_cast<const char*>((*base::block_on(mapped.next()))->data()), storage);
}

// A wrapper that counts its streams and reads its inner body through.
struct Counting : HttpBody {
  explicit Counting(SdkBody inner) : inner(std::move(inner)) {}
  base::awaitable<std::optional<std::expected<Frame, BoxError>>> next_frame() override { return inner.next_frame(); }
  bool is_end_stream() const override { return inner.is_end_stream(); }
  SizeHint size_hint() const override { return inner.bounds_on_remaining_length(); }
  SdkBody inner;
};

TEST(SdkBody, MapPreserveContentsWrapsAFreshCloneEveryTime) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto wrap = [calls](SdkBody b) {
    ++*calls;
    return SdkBody::from_body(std::make_unique<Counting>(std::move(b)));
  };

  // The template is a retryable stream whose reads are counted: it must never be read.
  auto template_reads = std::make_shared<std::atomic<int>>(0);
  SdkBody templ = SdkBody::retryable([template_reads] {
    return SdkBody::from_body(std::make_unique<FrameStream>(std::deque<Frame>{base::Bytes::from_static("xy")},
                                                            SizeHint::exact(2), template_reads));
  });
  SdkBody mapped = std::move(templ).map_preserve_contents(wrap);
  EXPECT_EQ(*calls, 1);
  EXPECT_TRUE(mapped.try_clone().has_value());
  EXPECT_EQ(*calls, 2);
  EXPECT_EQ(*template_reads, 0);
  EXPECT_EQ(read_all(mapped).chunks, (std::vector<std::string>{"xy"}));
  EXPECT_EQ(*template_reads, 2);  // the mapped body's own stream: its data, then its end
  auto again = mapped.try_clone();
  EXPECT_EQ(*calls, 3);
  EXPECT_EQ(read_all(*again).chunks, (std::vector<std::string>{"xy"}));

  // Retained bytes survive the wrapper (which, being a stream, has none of its own).
  SdkBody in_memory(std::string("abc"));
  SdkBody wrapped = std::move(in_memory).map_preserve_contents(wrap);
  EXPECT_EQ(wrapped.bytes(), "abc");
  EXPECT_EQ(wrapped.try_clone()->bytes(), "abc");
  EXPECT_EQ(read_all(wrapped).chunks, (std::vector<std::string>{"abc"}));

  // A stream that cannot rebuild itself is wrapped once, in place, and stays one-shot.
  calls->store(0);
  SdkBody once = streaming({base::Bytes::from_static("s")});
  SdkBody mapped_once = std::move(once).map_preserve_contents(wrap);
  EXPECT_EQ(*calls, 1);
  EXPECT_FALSE(mapped_once.try_clone());
  EXPECT_EQ(read_all(mapped_once).chunks, (std::vector<std::string>{"s"}));
  EXPECT_EQ(*calls, 1);
}

TEST(SdkBody, DebugForms) {
  EXPECT_EQ(base::debug_string(SdkBody(std::string("hi"))), "SdkBody { inner: Once(Some(b\"hi\")), retryable: true }");
  EXPECT_EQ(base::debug_string(SdkBody::empty()), "SdkBody { inner: Once(None), retryable: true }");
  EXPECT_EQ(base::debug_string(streaming({})), "SdkBody { inner: BoxBody, retryable: false }");
  SdkBody read(std::string("hi"));
  (void)read_all(read);
  EXPECT_EQ(base::debug_string(read), "SdkBody { inner: Once(None), retryable: true }");
}

}  // namespace
}  // namespace nxr_trelk_types::body
