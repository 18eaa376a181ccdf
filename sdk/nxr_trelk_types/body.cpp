#include "nxr_trelk_types/body.hpp"

namespace nxr_trelk_types::body {

namespace {

constexpr std::string_view kTakenPolled = "A `Taken` body should never be polled";
constexpr std::string_view kTakenPolledForTrailers = "A `Taken` body should never be polled for trailers";

Inner once(std::optional<base::Bytes> bytes) { return Inner{Inner::Once{std::move(bytes)}}; }

}  // namespace

void SizeHint::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("SizeHint").field("lower", lower).field("upper", upper).finish();
}

SdkBody SdkBody::empty() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto& rebuild = *new auto(std::make_shared<const Rebuild>([] { return once(std::nullopt); }));
  return SdkBody(once(std::nullopt), rebuild, base::Bytes());
}

SdkBody SdkBody::taken() { return SdkBody(Inner{Inner::Taken{}}, nullptr, std::nullopt); }

SdkBody::SdkBody(base::Bytes bytes) : inner_(once(bytes)), replay_(bytes), retained_bytes_(std::move(bytes)) {}

SdkBody SdkBody::from_body(std::unique_ptr<HttpBody> body) {
  return SdkBody(Inner{Inner::BoxBody{std::move(body), std::nullopt}}, nullptr, std::nullopt);
}

SdkBody SdkBody::retryable(std::function<SdkBody()> f) {
  auto shared = std::make_shared<const std::function<SdkBody()>>(std::move(f));
  SdkBody initial = (*shared)();
  auto rebuild = std::make_shared<const Rebuild>([shared] { return std::move((*shared)().inner_); });
  return SdkBody(std::move(initial.inner_), std::move(rebuild), std::move(initial.retained_bytes_));
}

std::optional<std::string_view> SdkBody::bytes() const {
  if (!retained_bytes_) return std::nullopt;
  return retained_bytes_->view();
}

SizeHint SdkBody::bounds_on_remaining_length() const {
  if (const auto* o = std::get_if<Inner::Once>(&inner_.kind)) {
    return SizeHint::exact(o->bytes ? o->bytes->size() : 0);
  }
  if (const auto* b = std::get_if<Inner::BoxBody>(&inner_.kind)) return b->body->size_hint();
  return SizeHint::exact(0);
}

std::optional<std::uint64_t> SdkBody::content_length() const {
  auto hint = bounds_on_remaining_length();
  if (hint.upper && *hint.upper == hint.lower) return hint.lower;
  return std::nullopt;
}

bool SdkBody::is_end_stream() const {
  if (const auto* o = std::get_if<Inner::Once>(&inner_.kind)) return !o->bytes || o->bytes->empty();
  if (const auto* b = std::get_if<Inner::BoxBody>(&inner_.kind)) return b->body->is_end_stream();
  return true;
}

base::awaitable<SdkBody::Chunk> SdkBody::next() {
  if (auto* o = std::get_if<Inner::Once>(&inner_.kind)) {
    auto bytes = std::exchange(o->bytes, std::nullopt);
    if (!bytes || bytes->empty()) co_return std::nullopt;
    co_return Chunk(std::move(*bytes));
  }
  if (auto* b = std::get_if<Inner::BoxBody>(&inner_.kind)) {
    auto frame = co_await b->body->next_frame();
    if (!frame) co_return std::nullopt;
    if (!*frame) co_return Chunk(std::unexpected(std::move(frame->error())));
    if (auto* trailers = std::get_if<HeaderFields>(&**frame)) {
      b->trailers = std::move(*trailers);
      co_return std::nullopt;
    }
    co_return Chunk(std::move(std::get<base::Bytes>(**frame)));
  }
  co_return Chunk(std::unexpected(BoxError::msg(std::string(kTakenPolled))));
}

base::awaitable<std::expected<std::optional<HeaderFields>, BoxError>> SdkBody::next_trailers() {
  using Result = std::expected<std::optional<HeaderFields>, BoxError>;
  if (std::holds_alternative<Inner::Once>(inner_.kind)) co_return Result();
  if (auto* b = std::get_if<Inner::BoxBody>(&inner_.kind)) co_return Result(std::exchange(b->trailers, std::nullopt));
  co_return Result(std::unexpect, BoxError::msg(std::string(kTakenPolledForTrailers)));
}

base::awaitable<std::optional<std::expected<Frame, BoxError>>> SdkBody::next_frame() {
  using Result = std::optional<std::expected<Frame, BoxError>>;
  auto chunk = co_await next();
  if (chunk) {
    if (!*chunk) co_return Result(std::unexpected(std::move(chunk->error())));
    co_return Result(Frame(std::move(**chunk)));
  }
  auto trailers = co_await next_trailers();
  if (!trailers) co_return Result(std::unexpected(std::move(trailers.error())));
  if (!*trailers) co_return std::nullopt;
  co_return Result(Frame(std::move(**trailers)));
}

std::optional<SdkBody> SdkBody::try_clone() const {
  if (replay_) return SdkBody(once(*replay_), replay_, retained_bytes_);
  if (!rebuilder_) return std::nullopt;
  return SdkBody((*rebuilder_)(), rebuilder_, retained_bytes_);
}

SdkBody SdkBody::map_preserve_contents(std::function<SdkBody(SdkBody)> f) && {
  auto retained = retained_bytes_;
  SdkBody out = SdkBody::taken();
  if (is_retryable()) {
    auto tmpl = std::make_shared<const SdkBody>(std::move(*this));
    auto wrap = std::make_shared<const std::function<SdkBody(SdkBody)>>(std::move(f));
    out = retryable([tmpl, wrap] { return (*wrap)(*tmpl->try_clone()); });
  } else {
    out = f(std::move(*this));
  }
  out.retained_bytes_ = std::move(retained);
  return out;
}

void SdkBody::fmt_debug(base::DebugFormatter& f) const {
  std::string inner;
  base::DebugFormatter inf(inner, f.alternate());
  if (const auto* o = std::get_if<Inner::Once>(&inner_.kind)) {
    inf.debug_tuple("Once").field(o->bytes).finish();
  } else if (std::holds_alternative<Inner::BoxBody>(inner_.kind)) {
    inf.write("BoxBody");
  } else {
    inf.write("Taken");
  }
  f.debug_struct("SdkBody").field_raw("inner", inner).field("retryable", is_retryable()).finish();
}

}  // namespace nxr_trelk_types::body
