#pragma once
// StrBytes: text held in a shared byte buffer (copies share it).

#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/debug.hpp"
#include "base/utf8.hpp"

namespace nxr_trelk_types::str_bytes {

class StrBytes {
 public:
  StrBytes() = default;
  explicit StrBytes(std::string text) : bytes_(std::move(text)) {}
  static StrBytes from_static(std::string_view text) { return StrBytes(base::Bytes::from_static(text)); }
  // Bytes that are not UTF-8 are refused.
  static std::expected<StrBytes, base::utf8::Utf8Error> try_from(base::Bytes bytes) {
    if (auto valid = base::utf8::validate(bytes.view()); !valid) return std::unexpected(valid.error());
    return StrBytes(std::move(bytes));
  }

  std::string_view as_str() const { return bytes_.view(); }
  const base::Bytes& as_bytes() const { return bytes_; }
  bool operator==(const StrBytes& o) const { return bytes_ == o.bytes_; }
  // StrBytes { bytes: b"text" }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct("StrBytes").field("bytes", bytes_).finish(); }

 private:
  explicit StrBytes(base::Bytes bytes) : bytes_(std::move(bytes)) {}
  base::Bytes bytes_;
};

}  // namespace nxr_trelk_types::str_bytes
