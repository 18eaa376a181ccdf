#pragma once
// The client's streams turn Asio's error codes into base::IoError; a cancelled operation
// (base::select, base::timeout) goes on as the cancellation it is, never as an I/O error.

#include <boost/system/error_code.hpp>

#include "base/detail/wait_queue.hpp"
#include "base/error.hpp"

namespace nxr_trelk_http_client::client::stream_io {

inline base::IoError io_error(const boost::system::error_code& ec) {
  if (ec == boost::system::errc::operation_canceled) base::detail::throw_aborted();
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return base::IoError::from_errno(ec.value());
  }
  return base::IoError::custom(base::IoErrorKind::Other, ec.message());
}

}  // namespace nxr_trelk_http_client::client::stream_io
