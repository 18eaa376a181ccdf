#include "nxr_trelk_types/byte_stream/error.hpp"

#include "base/overload.hpp"

namespace nxr_trelk_types::byte_stream::error {

Error::Error(ErrorKind kind) : kind_(std::move(kind)) {
  if (const auto* io = std::get_if<ErrorKind::IoError>(&kind_.value)) io_source_.emplace(io->error);
}

const base::DynError* Error::source() const {
  if (io_source_) return io_source_->get();
  if (const auto* s = std::get_if<ErrorKind::StreamingError>(&kind_.value)) return s->error.get();
  return nullptr;
}

std::string Error::message() const {
  return std::visit(base::Overload{
                        [](const ErrorKind::OffsetLargerThanFileSize&) -> std::string {
                          return "offset must be less than or equal to file size but was greater than";
                        },
                        [](const ErrorKind::LengthLargerThanFileSizeMinusReadOffset&) -> std::string {
                          return "`Length::Exact` was larger than file size minus read offset";
                        },
                        [](const ErrorKind::IoError&) -> std::string { return "IO error"; },
                        [](const ErrorKind::StreamingError&) -> std::string { return "streaming error"; },
                    },
                    kind_.value);
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  std::visit(base::Overload{
                 [&](const ErrorKind::OffsetLargerThanFileSize&) { kf.write("OffsetLargerThanFileSize"); },
                 [&](const ErrorKind::LengthLargerThanFileSizeMinusReadOffset&) {
                   kf.write("LengthLargerThanFileSizeMinusReadOffset");
                 },
                 [&](const ErrorKind::IoError& e) { kf.debug_tuple("IoError").field(e.error).finish(); },
                 [&](const ErrorKind::StreamingError& e) { kf.debug_tuple("StreamingError").field(e.error).finish(); },
             },
             kind_.value);
  f.debug_struct("Error").field_raw("kind", kind).finish();
}

}  // namespace nxr_trelk_types::byte_stream::error
