#pragma once
// SdkBody: the one body type of every SDK request and response.
//
// A body holds its whole contents in memory (`Once`), a stream (`BoxBody`: a network response
// or a wrapper around another body), or nothing because it was moved out (`Taken`). A body that
// can rebuild itself from its start is retryable: try_clone gives a fresh copy, and the
// orchestrator keeps one as the checkpoint of a request. In-memory contents are never copied:
// clones and rebuilt copies share the same base::Bytes.
//
//   SdkBody body(std::string(json));
//   while (auto chunk = co_await body.next()) {   // optional<expected<Bytes, Error>>
//     if (!*chunk) ...error...;
//     consume(**chunk);
//   }
//   auto trailers = co_await body.next_trailers();
//
// Reading is a pull: nothing is read ahead of the caller.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/awaitable.hpp"
#include "base/bytes.hpp"
#include "base/debug.hpp"
#include "base/error.hpp"
#include "base/fields.hpp"

namespace nxr_trelk_types::body {

// The boxed error of body reads: keeps its concrete type through a chain (base::find_in_chain).
using BoxError = base::BoxError;

// Header fields in wire form, (name, value) pairs in order: the trailers of a body.
using HeaderFields = base::Fields;

// What a body still has to give: at least `lower` bytes, at most `upper` when known.
struct SizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;

  static SizeHint exact(std::uint64_t n) { return SizeHint{n, n}; }
  bool operator==(const SizeHint&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;
};

// One frame of a streaming body: a data chunk, or the trailers after the last chunk.
using Frame = std::variant<base::Bytes, HeaderFields>;

// The general interface of a streaming body. A stream gives its data frames, then at most one
// trailers frame, then the end (nothing). It is read by one task at a time and may move
// between threads.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  virtual base::awaitable<std::optional<std::expected<Frame, BoxError>>> next_frame() = 0;
  virtual bool is_end_stream() const = 0;
  virtual SizeHint size_hint() const = 0;
};

class SdkBody;

// The current body of an SdkBody.
struct Inner {
  struct Once {
    std::optional<base::Bytes> bytes;
  };
  struct BoxBody {
    std::unique_ptr<HttpBody> body;
    // Trailers met while reading data, kept for next_trailers.
    std::optional<HeaderFields> trailers;
  };
  struct Taken {};

  std::variant<Once, BoxBody, Taken> kind;
};

class SdkBody {
 public:
  using Chunk = std::optional<std::expected<base::Bytes, BoxError>>;

  // The empty body (retryable; bytes() is an empty slice).
  SdkBody() : SdkBody(empty()) {}
  static SdkBody empty();
  // The placeholder left where a body was moved out: every read fails.
  static SdkBody taken();
  explicit SdkBody(base::Bytes bytes);
  explicit SdkBody(std::string text) : SdkBody(base::Bytes(std::move(text))) {}
  explicit SdkBody(std::vector<std::uint8_t> data) : SdkBody(base::Bytes(std::move(data))) {}
  explicit SdkBody(const char* text) : SdkBody(base::Bytes::copy_from(std::string_view(text))) {}
  // A stream; not retryable.
  static SdkBody from_body(std::unique_ptr<HttpBody> body);
  // A body rebuilt by calling `f` for every copy. `f` is shared and may be called from any
  // thread, also at the same time.
  static SdkBody retryable(std::function<SdkBody()> f);

  SdkBody(SdkBody&&) noexcept = default;
  SdkBody& operator=(SdkBody&&) noexcept = default;
  SdkBody(const SdkBody&) = delete;
  SdkBody& operator=(const SdkBody&) = delete;

  // The whole contents kept in memory, or nothing (streams). Reading does not change it.
  std::optional<std::string_view> bytes() const;
  const std::optional<base::Bytes>& retained_bytes() const { return retained_bytes_; }

  SizeHint bounds_on_remaining_length() const;
  // The exact number of bytes still to come, when the bounds say so.
  std::optional<std::uint64_t> content_length() const;
  bool is_end_stream() const;
  bool is_retryable() const { return rebuilder_ != nullptr || replay_.has_value(); }

  // The next chunk (never an empty one from memory), an error, or nothing at the end.
  base::awaitable<Chunk> next();
  // After the data: the trailers, if any.
  base::awaitable<std::expected<std::optional<HeaderFields>, BoxError>> next_trailers();
  // The data chunks as frames, then the trailers as one frame, then nothing.
  base::awaitable<std::optional<std::expected<Frame, BoxError>>> next_frame();

  // A body that starts from the beginning, whatever has been read of this one; nothing when
  // this body cannot rebuild itself.
  std::optional<SdkBody> try_clone() const;

  // Wraps the body in `f`'s body, for wrappers that observe or guard the data without changing
  // it. A retryable body stays retryable: every copy (the first included) is `f` applied to a
  // fresh clone, and this body is never read. The result keeps this body's retained bytes.
  SdkBody map_preserve_contents(std::function<SdkBody(SdkBody)> f) &&;

  // SdkBody { inner: Once(Some(b"hi")), retryable: true }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  using Rebuild = std::function<Inner()>;

  SdkBody(Inner inner, std::shared_ptr<const Rebuild> rebuilder, std::optional<base::Bytes> retained)
      : inner_(std::move(inner)), rebuilder_(std::move(rebuilder)), retained_bytes_(std::move(retained)) {}
  SdkBody(Inner inner, std::optional<base::Bytes> replay, std::optional<base::Bytes> retained)
      : inner_(std::move(inner)), replay_(std::move(replay)), retained_bytes_(std::move(retained)) {}

  Inner inner_;
  // How a copy is made: by the shared rebuild function, or, for contents in memory, by giving
  // `replay_` again (no function to allocate). At most one is set; neither for a stream.
  std::shared_ptr<const Rebuild> rebuilder_;
  std::optional<base::Bytes> replay_;
  std::optional<base::Bytes> retained_bytes_;
};

}  // namespace nxr_trelk_types::body
