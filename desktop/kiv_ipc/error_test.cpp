/*
 * Pins the exact message and debug texts of the transport errors, and which receive errors count
 * as a disconnect. Errors are built directly from error numbers and kinds, with no socket
 * involved. The last test passes an Error through the type-erased base::Error and expects both
 * texts to survive.
 */
#include "kiv_ipc/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/debug.hpp"

namespace kiv_ipc::error {
namespace {

using base::IoError;
using base::IoErrorKind;

TEST(Errors, Texts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Several errors appear both bare and wrapped in Error with the same expected text, which shows
  // that wrapping adds no prefix. EACCES is listed twice because its form depends on the holder:
  // an IoError gives "Permission denied (os error 13)", a bare number gives "EACCES: Permission
  // denied".
  std::vector<Case> cases = {
      {ConnectError(IoError::from_errno(ENOENT)).message(), "No such file or directory (os error 2)"},
      {ConnectError::timeout().message(), "timeout connecting to socket"},
      {ConnectError::invalid_permissions().message(), "invalid permissions on socket dir"},
      {SendError(IoError::from_errno(EPIPE)).message(), "Broken pipe (os error 32)"},
      {SendError(kiv_proto::KivMessageEncodeError(1)).message(), kiv_proto::KivMessageEncodeError(1).message()},
      {RecvError(IoError::from_kind(IoErrorKind::UnexpectedEof)).message(), "unexpected end of file"},
      {RecvError::invalid_message_type().message(), "invalid message type"},
      {Error(ConnectError::timeout()).message(), "timeout connecting to socket"},
      {Error(SendError(IoError::from_errno(EPIPE))).message(), "Broken pipe (os error 32)"},
      {Error(RecvError::invalid_message_type()).message(), "invalid message type"},
      {Error::timeout().message(), "timeout"},
      {Error(kiv_util::directories::DirectoryError::no_runtime_directory()).message(),
       "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found"},
      {Error(IoError::from_errno(EACCES)).message(), "Permission denied (os error 13)"},
      {Error::errno_error(EACCES).message(), "EACCES: Permission denied"},
      {Error::errno_error(ENOENT).message(), "ENOENT: No such file or directory"},
      {Error::errno_error(99999).message(), "UNKNOWN: Unknown errno"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(Errors, DebugForms) {
  EXPECT_EQ(base::debug_string(Error(ConnectError::timeout())), "Connect(Timeout)");
  EXPECT_EQ(base::debug_string(Error(ConnectError::invalid_permissions())), "Connect(InvalidPermissions)");
  // A bare error number shows its symbol, not 13 and not a quoted string.
  EXPECT_EQ(base::debug_string(Error::errno_error(EACCES)), "Errno(EACCES)");
  EXPECT_EQ(base::debug_string(Error::timeout()), "Timeout");
  // Each wrapping layer adds its kind's name: Error gives Send, SendError gives Io, and the rest
  // comes from the I/O error itself.
  EXPECT_EQ(base::debug_string(Error(SendError(IoError::from_errno(EPIPE)))),
            "Send(Io(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" }))");
  EXPECT_EQ(base::debug_string(RecvError(IoError::from_kind(IoErrorKind::UnexpectedEof))),
            "Io(Kind(UnexpectedEof))");
}

// A reset connection and an end of file also mean that the peer is gone, yet they must stay false:
// the test is for the connection-aborted kind alone. The last two rows hold no I/O error, so they
// cover the null check.
TEST(Errors, OnlyAnAbortedConnectionIsADisconnect) {
  EXPECT_TRUE(RecvError(IoError::from_errno(ECONNABORTED)).is_disconnect());
  EXPECT_FALSE(RecvError(IoError::from_errno(ECONNRESET)).is_disconnect());
  EXPECT_FALSE(RecvError(IoError::from_kind(IoErrorKind::UnexpectedEof)).is_disconnect());
  EXPECT_FALSE(RecvError(kiv_proto::KivMessageParseError::body_too_large(1)).is_disconnect());
  EXPECT_FALSE(RecvError::invalid_message_type().is_disconnect());
}

TEST(Errors, TypeErasedKeepsTheText) {
  auto e = base::Error::from(Error(ConnectError::invalid_permissions()));
  EXPECT_EQ(e.message(), "invalid permissions on socket dir");
  EXPECT_EQ(e.debug_text(), "Connect(InvalidPermissions)");
}

}  // namespace
}  // namespace kiv_ipc::error
