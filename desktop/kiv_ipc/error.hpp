#pragma once
// The errors of the socket transport.
//
//   ConnectError  connecting to a socket (unix_socket.hpp)
//   SendError     writing one framed message
//   RecvError     reading one framed message
//   Error         the client operations of local.hpp, and the users' own failures

#include <optional>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_proto/kiv_message.hpp"
#include "kiv_util/directories.hpp"

namespace kiv_ipc::error {

class ConnectError {
 public:
  enum class Kind { Io, Timeout, InvalidPermissions };

  ConnectError(base::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}  // NOLINT: wrapping
  static ConnectError timeout() { return ConnectError(Kind::Timeout); }
  static ConnectError invalid_permissions() { return ConnectError(Kind::InvalidPermissions); }

  Kind kind() const { return kind_; }
  // The I/O error of `Io`, or null.
  const base::IoError* io() const { return io_ ? &*io_ : nullptr; }

  // The I/O error's text, "timeout connecting to socket", "invalid permissions on socket dir".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit ConnectError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<base::IoError> io_;
};

class SendError {
 public:
  enum class Kind { Encode, Io };

  SendError(kiv_proto::KivMessageEncodeError e) : kind_(Kind::Encode), encode_(std::move(e)) {}  // NOLINT: wrapping
  SendError(base::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}                             // NOLINT: wrapping

  Kind kind() const { return kind_; }
  const kiv_proto::KivMessageEncodeError* encode() const { return encode_ ? &*encode_ : nullptr; }
  const base::IoError* io() const { return io_ ? &*io_ : nullptr; }

  // The wrapped error's text.
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Kind kind_;
  std::optional<kiv_proto::KivMessageEncodeError> encode_;
  std::optional<base::IoError> io_;
};

class RecvError {
 public:
  enum class Kind { Io, Parse, Decode, InvalidMessageType };

  RecvError(base::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}                               // NOLINT: wrapping
  RecvError(kiv_proto::KivMessageParseError e) : kind_(Kind::Parse), parse_(std::move(e)) {}      // NOLINT: wrapping
  RecvError(kiv_proto::KivMessageDecodeError e) : kind_(Kind::Decode), decode_(std::move(e)) {}   // NOLINT: wrapping
  static RecvError invalid_message_type() { return RecvError(); }

  Kind kind() const { return kind_; }
  const base::IoError* io() const { return io_ ? &*io_ : nullptr; }
  const kiv_proto::KivMessageParseError* parse() const { return parse_ ? &*parse_ : nullptr; }
  const kiv_proto::KivMessageDecodeError* decode() const { return decode_ ? &*decode_ : nullptr; }

  // True only for an I/O error of the kind connection-aborted: the peer went away in a way the
  // connection owners do not report. An end of file inside a frame is not a disconnect.
  bool is_disconnect() const;

  // The wrapped error's text, or "invalid message type".
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  RecvError() : kind_(Kind::InvalidMessageType) {}
  Kind kind_;
  std::optional<base::IoError> io_;
  std::optional<kiv_proto::KivMessageParseError> parse_;
  std::optional<kiv_proto::KivMessageDecodeError> decode_;
};

class Error {
 public:
  enum class Kind { Connect, Send, Recv, Timeout, Dir, Io, Errno };

  Error(ConnectError e) : kind_(Kind::Connect), payload_(std::move(e)) {}   // NOLINT: wrapping
  Error(SendError e) : kind_(Kind::Send), payload_(std::move(e)) {}         // NOLINT: wrapping
  Error(RecvError e) : kind_(Kind::Recv), payload_(std::move(e)) {}         // NOLINT: wrapping
  Error(kiv_util::directories::DirectoryError e) : kind_(Kind::Dir), payload_(std::move(e)) {}  // NOLINT: wrapping
  Error(base::IoError e) : kind_(Kind::Io), payload_(std::move(e)) {}       // NOLINT: wrapping
  static Error timeout() { return Error(Kind::Timeout, std::monostate{}); }
  // An operating-system error number.
  static Error errno_error(int code) { return Error(Kind::Errno, code); }

  Kind kind() const { return kind_; }
  // The payload of that type, or null.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

  // The wrapped error's text, "timeout", or for an error number its symbolic name, ": " and its
  // description ("EACCES: Permission denied").
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  using Payload = std::variant<std::monostate, ConnectError, SendError, RecvError, kiv_util::directories::DirectoryError,
                               base::IoError, int>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

// "EACCES: Permission denied"; "UNKNOWN: Unknown errno" for a number the system does not name.
std::string errno_text(int code);

}  // namespace kiv_ipc::error

namespace kiv_ipc {
using error::ConnectError;
using error::Error;
using error::RecvError;
using error::SendError;
}  // namespace kiv_ipc

BASE_FMT_DISPLAY(kiv_ipc::error::ConnectError);
BASE_FMT_DISPLAY(kiv_ipc::error::SendError);
BASE_FMT_DISPLAY(kiv_ipc::error::RecvError);
BASE_FMT_DISPLAY(kiv_ipc::error::Error);
