#pragma once
// PaginationStream: what generated paginators return, the pages (or page results) of a
// sequence of calls, pulled one at a time. It forwards to its FnStream.

#include <optional>
#include <utility>

#include "base/awaitable.hpp"
#include "nxr_trelk_async/future/pagination_stream/fn_stream.hpp"

namespace nxr_trelk_async::future::pagination_stream {

template <class T>
class PaginationStream {
 public:
  explicit PaginationStream(fn_stream::FnStream<T> stream) : stream_(std::move(stream)) {}

  // The next page, or nothing once the pages are exhausted.
  base::awaitable<std::optional<T>> next() { return stream_.next(); }

 private:
  fn_stream::FnStream<T> stream_;
};

}  // namespace nxr_trelk_async::future::pagination_stream
