#pragma once
// The socket frame: ESC '@', an 8-byte type tag, the body length as a big-endian u64, the body.
//
//   ByteCursor cursor(buffer);
//   auto parsed = KivMessage::parse(cursor);          // {message, frame length} or a parse error
//   auto msg = KivMessage::decode<local::LocalMessage>(parsed->first);
//   Bytes frame = *encode_kiv_protobuf(reply);        // the only way the program writes frames
//
// The codec does no I/O. Parsing reads from the cursor and moves it; the caller drops the frame
// length from its buffer after a success, and the bytes the cursor moved over after any error
// other than `Incomplete`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/debug.hpp"

namespace google::protobuf {
class Message;
class Descriptor;
}  // namespace google::protobuf

namespace kiv_proto {

// The frame buffer is the shared immutable byte buffer of base.
using base::Bytes;

// A read position over a byte buffer that the cursor does not own.
class ByteCursor {
 public:
  explicit ByteCursor(std::span<const std::uint8_t> buffer) : buffer_(buffer) {}
  explicit ByteCursor(std::string_view buffer)
      : buffer_(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return buffer_.size() - pos_; }
  std::span<const std::uint8_t> rest() const { return buffer_.subspan(pos_); }
  void advance(std::size_t n) { pos_ += n; }

 private:
  std::span<const std::uint8_t> buffer_;
  std::size_t pos_ = 0;
};

enum class KivMessageType : std::uint8_t { Protobuf = 0, Json = 1, MessagePack = 2 };

// "kiv-pbuf", "kiv-json", "kiv-mpak".
std::string_view message_type_tag(KivMessageType type);
// "Protobuf", "Json", "MessagePack".
std::string_view message_type_name(KivMessageType type);
void fmt_debug(base::DebugFormatter& f, KivMessageType type);

// The part of a frame that an incomplete parse still lacks.
enum class FramePart { Header, BodySize, Body };
std::string_view frame_part_name(FramePart part);
void fmt_debug(base::DebugFormatter& f, FramePart part);

// The largest body length a frame may declare. Anything above it is refused before a byte of the
// body is buffered, so that a peer cannot make the process hold unbounded memory.
inline constexpr std::uint64_t MAX_BODY_LENGTH = 64ULL * 1024 * 1024;
// Lead-in and tag.
inline constexpr std::size_t HEADER_LENGTH = 10;
// Lead-in, tag and body length.
inline constexpr std::size_t FRAME_OVERHEAD = 18;

class KivMessageParseError {
 public:
  enum class Kind { Incomplete, InvalidHeader, InvalidMessageType, BodyTooLarge };

  static KivMessageParseError incomplete(std::uint64_t missing, FramePart part);
  static KivMessageParseError invalid_header(std::string lead_in_hex, std::string raw_type_hex);
  static KivMessageParseError invalid_message_type(std::array<std::uint8_t, 8> raw_type);
  static KivMessageParseError body_too_large(std::uint64_t declared);

  Kind kind() const { return kind_; }
  bool is_incomplete() const { return kind_ == Kind::Incomplete; }
  // Incomplete: the missing byte count and the part.
  std::uint64_t missing() const { return count_; }
  FramePart part() const { return part_; }
  // InvalidHeader: the two lead-in bytes and the next eight, in lower-case hexadecimal.
  const std::string& lead_in_hex() const { return lead_in_hex_; }
  const std::string& raw_type_hex() const { return raw_type_hex_; }
  // InvalidMessageType: the raw tag.
  const std::array<std::uint8_t, 8>& raw_type() const { return raw_type_; }
  // BodyTooLarge: the declared body length.
  std::uint64_t declared_length() const { return count_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_ = Kind::Incomplete;
  std::uint64_t count_ = 0;
  FramePart part_ = FramePart::Header;
  std::string lead_in_hex_;
  std::string raw_type_hex_;
  std::array<std::uint8_t, 8> raw_type_{};
};

// A protobuf binary decode failure: the reason and, from the innermost level outwards, the
// message and field names of the nesting levels that lead to it.
class ProtobufDecodeError {
 public:
  explicit ProtobufDecodeError(std::string description) : description_(std::move(description)) {}

  void push(std::string message, std::string field) {
    stack_.emplace_back(std::move(message), std::move(field));
  }
  const std::string& description() const { return description_; }
  const std::vector<std::pair<std::string, std::string>>& stack() const { return stack_; }

  // "failed to decode Protobuf message: ShellContext.ttys: Hook.hook: <reason>"
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::string description_;
  std::vector<std::pair<std::string, std::string>> stack_;
};

// A position in JSON text: 1-based line, column counted in bytes since the line start.
struct JsonPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  bool operator==(const JsonPosition&) const = default;
};

class KivMessageDecodeError {
 public:
  enum class Kind { ProtobufDecode, JsonDecode, MessagePackDecode };

  KivMessageDecodeError(ProtobufDecodeError e);  // NOLINT: wrapping conversion
  static KivMessageDecodeError json(std::string reason, std::optional<JsonPosition> position);
  static KivMessageDecodeError message_pack(std::string text);

  Kind kind() const { return kind_; }
  // ProtobufDecode only.
  const std::optional<ProtobufDecodeError>& protobuf() const { return protobuf_; }
  // JsonDecode and MessagePackDecode: the reader's reason.
  const std::string& reason() const { return reason_; }
  // JsonDecode: where the reader stood, when known.
  const std::optional<JsonPosition>& position() const { return position_; }

  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  KivMessageDecodeError() = default;
  Kind kind_ = Kind::ProtobufDecode;
  std::optional<ProtobufDecodeError> protobuf_;
  std::string reason_;
  std::optional<JsonPosition> position_;
};

// Protobuf's writer cannot encode a message of 2 GiB or more; that is the only failure.
class KivMessageEncodeError {
 public:
  enum class Kind { MessageTooLarge };
  explicit KivMessageEncodeError(std::size_t encoded_length) : length_(encoded_length) {}

  Kind kind() const { return Kind::MessageTooLarge; }
  std::size_t encoded_length() const { return length_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::size_t length_;
};

// One parsed or to-be-written frame.
class KivMessage {
 public:
  KivMessage(KivMessageType type, Bytes body) : type_(type), body_(std::move(body)) {}

  KivMessageType message_type() const { return type_; }
  const Bytes& body() const { return body_; }

  // Parses one frame at the cursor: the message and its frame length (18 + L).
  static std::expected<std::pair<KivMessage, std::size_t>, KivMessageParseError> parse(
      ByteCursor& cursor);

  // The same without copying the body: its bytes stay where the cursor's are.
  struct View {
    KivMessageType type;
    std::span<const std::uint8_t> body;
  };
  static std::expected<std::pair<View, std::size_t>, KivMessageParseError> parse_view(ByteCursor& cursor);

  // Decodes the body as T (a generated message type) by the frame's type: protobuf bodies
  // leniently (undeclared fields skipped), JSON and MessagePack bodies strictly through the
  // descriptor pool.
  template <class T>
  static std::expected<T, KivMessageDecodeError> decode(const KivMessage& message) {
    T out;
    auto r = decode_into(message, out);
    if (!r) return std::unexpected(std::move(r).error());
    return out;
  }
  // The same into an existing message, which is cleared first.
  static std::expected<void, KivMessageDecodeError> decode_into(const KivMessage& message,
                                                                google::protobuf::Message& out);
  // The same for a body of the given type.
  static std::expected<void, KivMessageDecodeError> decode_into(KivMessageType type,
                                                                std::span<const std::uint8_t> body,
                                                                google::protobuf::Message& out);
  // The same for a body the caller drops once it is decoded: the bytes of a large protobuf body
  // may be discarded (read back as zeros) as the parse leaves them behind, so the body and what
  // it decodes to are not both held whole. Results and errors are those of `decode_into`.
  static std::expected<void, KivMessageDecodeError> decode_consuming(KivMessageType type,
                                                                     std::span<std::uint8_t> body,
                                                                     google::protobuf::Message& out);

  // The frame bytes for a body: exactly 18 + L bytes.
  static Bytes encode(KivMessageType type, std::span<const std::uint8_t> body);
  static Bytes encode(KivMessageType type, std::string_view body);
  // Appends this frame to the buffer.
  void encode_buf(std::string& out) const;
  void encode_buf(std::vector<std::uint8_t>& out) const;

  bool operator==(const KivMessage& other) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  KivMessageType type_;
  Bytes body_;
};

// Encodes the message in protobuf binary form and frames it as `Protobuf`. A float or double
// field without presence is left out when it holds negative zero, as it is for zero.
std::expected<Bytes, KivMessageEncodeError> encode_kiv_protobuf(const google::protobuf::Message& message);
// The protobuf binary form alone, by the same rules (the web-view envelopes travel unframed).
std::expected<std::string, KivMessageEncodeError> encode_protobuf(
    const google::protobuf::Message& message);

// Protobuf binary decoding with the codec's rules, for bodies that arrive without a frame (the
// web-view envelopes): undeclared fields are dropped, failures carry their reason and path.
std::expected<void, ProtobufDecodeError> decode_protobuf_into(std::span<const std::uint8_t> data,
                                                              google::protobuf::Message& out);
// The same for bytes the caller drops afterwards; from a few MiB on, the pages the parse has read
// are given back to the system as it goes (their bytes then read as zeros).
std::expected<void, ProtobufDecodeError> decode_protobuf_consuming(std::span<std::uint8_t> data,
                                                                   google::protobuf::Message& out);
template <class T>
std::expected<T, ProtobufDecodeError> decode_protobuf(std::span<const std::uint8_t> data) {
  T out;
  auto r = decode_protobuf_into(data, out);
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}
template <class T>
std::expected<T, ProtobufDecodeError> decode_protobuf(std::string_view data) {
  return decode_protobuf<T>(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Why protobuf binary data does not decode as the message type: the first fault a scan of the
// wire format finds, or nothing when the data is well-formed for that type.
std::optional<ProtobufDecodeError> scan_protobuf(const google::protobuf::Descriptor& type,
                                                 std::span<const std::uint8_t> data);

}  // namespace kiv_proto

BASE_FMT_DISPLAY(kiv_proto::KivMessageParseError);
BASE_FMT_DISPLAY(kiv_proto::KivMessageDecodeError);
BASE_FMT_DISPLAY(kiv_proto::KivMessageEncodeError);
BASE_FMT_DISPLAY(kiv_proto::ProtobufDecodeError);
