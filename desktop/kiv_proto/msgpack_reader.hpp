#pragma once
// The MessagePack token reader: every format family of MessagePack except extension types,
// strings checked for UTF-8, lengths checked against the data before use, nesting limited to
// 1024 levels. Bytes after the first complete value are not examined.

#include <cstdint>
#include <string>
#include <vector>

#include "kiv_proto/value_reader.hpp"

namespace kiv_proto::reflect {

class MessagePackReader final : public ValueReader {
 public:
  static constexpr std::size_t MAX_DEPTH = 1024;

  explicit MessagePackReader(std::span<const std::uint8_t> data) : data_(data) { stack_.reserve(INITIAL_DEPTH); }

  bool next(Token& token) override;
  KivMessageDecodeError error() const override;
  KivMessageDecodeError fail(std::string reason) const override;

 private:
  struct Frame {
    bool object;
    std::uint64_t remaining;  // values still to come (keys count in a map)
  };

  bool failure(std::string reason);
  bool need(std::size_t n);
  std::uint64_t read_be(std::size_t n);
  bool value(Token& token);
  bool container(Token& token, bool object, std::uint64_t count);
  bool text(Token& token, TokenKind kind, std::uint64_t len);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  bool started_ = false;
  std::string reason_;
};

}  // namespace kiv_proto::reflect
