/*
 * Turns the transport's errors into two texts: a plain message for people and a debug form that
 * names the nested kinds. The narrower errors choose their text by which wrapped error they hold,
 * and Error forwards to them through a visit of its payload. The kind and the held value must
 * agree, since the switches dereference the optional that belongs to the kind without testing it.
 */
#include "kiv_ipc/error.hpp"

#include <cstring>

namespace kiv_ipc::error {

std::string ConnectError::message() const {
  switch (kind_) {
    case Kind::Io: return io_->message();
    case Kind::Timeout: return "timeout connecting to socket";
    case Kind::InvalidPermissions: return "invalid permissions on socket dir";
  }
  // Reached only if kind_ holds a value outside the enum; the cases above all return.
  return {};
}

void ConnectError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Io: f.debug_tuple("Io").field(*io_).finish(); break;
    case Kind::Timeout: f.write("Timeout"); break;
    case Kind::InvalidPermissions: f.write("InvalidPermissions"); break;
  }
}

// Each constructor fills exactly one of the two optionals, so an empty encode_ means io_ is set.
std::string SendError::message() const { return encode_ ? encode_->message() : io_->message(); }

void SendError::fmt_debug(base::DebugFormatter& f) const {
  if (encode_) {
    f.debug_tuple("Encode").field(*encode_).finish();
  } else {
    f.debug_tuple("Io").field(*io_).finish();
  }
}

bool RecvError::is_disconnect() const { return io_ && io_->kind() == base::IoErrorKind::ConnectionAborted; }

std::string RecvError::message() const {
  switch (kind_) {
    case Kind::Io: return io_->message();
    case Kind::Parse: return parse_->message();
    case Kind::Decode: return decode_->message();
    case Kind::InvalidMessageType: return "invalid message type";
  }
  return {};
}

void RecvError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Io: f.debug_tuple("Io").field(*io_).finish(); break;
    case Kind::Parse: f.debug_tuple("Parse").field(*parse_).finish(); break;
    case Kind::Decode: f.debug_tuple("Decode").field(*decode_).finish(); break;
    case Kind::InvalidMessageType: f.write("InvalidMessageType"); break;
  }
}

std::string errno_text(int code) {
  const char* name = ::strerrorname_np(code);
  const char* desc = ::strerrordesc_np(code);
  // glibc returns null for a number it does not know, such as 99999, and building a string from
  // null is undefined.
  if (name == nullptr || desc == nullptr) return "UNKNOWN: Unknown errno";
  return std::string(name) + ": " + desc;
}

std::string Error::message() const {
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "timeout";
        } else if constexpr (std::is_same_v<T, int>) {
          return errno_text(p);
        } else {
          return p.message();
        }
      },
      payload_);
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  static constexpr std::string_view names[] = {"Connect", "Send", "Recv", "Timeout", "Dir", "Io", "Errno"};
  // The table is indexed by the enum's value, so both must keep the same order: Kind::Errno is 6
  // and names[6] is "Errno".
  std::string_view name = names[static_cast<int>(kind_)];
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          f.write(name);
        } else if constexpr (std::is_same_v<T, int>) {
          const char* sym = ::strerrorname_np(p);
          // Written raw so that the symbol appears without quotes, as in Errno(EACCES).
          f.debug_tuple(name).field_raw(sym != nullptr ? std::string_view(sym) : std::string_view("UnknownErrno")).finish();
        } else {
          f.debug_tuple(name).field(p).finish();
        }
      },
      payload_);
}

}  // namespace kiv_ipc::error
