#pragma once
// The raw form of one event-stream message: the bytes of the message as they arrived, kept with
// the errors of a streamed response the way an HTTP response is kept with the errors of a call.

#include <utility>

#include "base/bytes.hpp"
#include "base/debug.hpp"

namespace nxr_trelk_types::event_stream {

class RawMessage {
 public:
  explicit RawMessage(::base::Bytes bytes) : bytes_(std::move(bytes)) {}

  const ::base::Bytes& bytes() const { return bytes_; }
  // RawMessage { len: 12 } (the content is not shown)
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("RawMessage").field("len", bytes_.size()).finish(); }

 private:
  ::base::Bytes bytes_;
};

}  // namespace nxr_trelk_types::event_stream
