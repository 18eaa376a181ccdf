/*
 * Builds the texts that describe errors and sorts errno values into IoErrorKind. An IoError takes
 * one of three forms, an OS code, a custom message or a bare kind, and its factory functions
 * decide which by the fields they fill in. message() and fmt_debug() then test those fields in the
 * same order, code first, then custom message, then kind, so a change to one belongs in the other
 * too. Names and descriptions of kinds come from one constant table, while the text of an OS code
 * is asked of the C library each time. The chain functions work on any Error through its message
 * and source.
 */
#include "base/error.hpp"

#include <cstring>

namespace base {

std::string Error::debug_text() const {
  // A stored debug text wins; without one the message is wrapped as the single field of an "Error"
  // tuple.
  if (!debug_.empty()) return debug_;
  std::string out;
  DebugFormatter f(out);
  f.debug_tuple("Error").field(message_).finish();
  return out;
}

// Joins the messages from the outermost error to its root cause: "load failed" caused by "timed
// out" gives "load failed: timed out". The walk stops only at a null source, so a chain must not
// lead back to itself.
std::string error_chain(const Error& e) {
  std::string out = e.message();
  for (const Error* s = e.source(); s != nullptr; s = s->source()) {
    out += ": ";
    out += s->message();
  }
  return out;
}

// The part in parentheses is the debug text of `e` itself, while the part before it covers the
// whole chain.
std::string DisplayErrorContext(const Error& e) {
  return error_chain(e) + " (" + e.debug_text() + ")";
}

namespace {
// The views point at string literals, so what the lookup functions return stays valid for the
// whole run.
struct KindInfo {
  IoErrorKind kind;
  std::string_view name;
  std::string_view description;
};
// Searched by kind, so the order of rows is free except for the last one, which info() uses as its
// fallback.
constexpr KindInfo kKinds[] = {
    {IoErrorKind::NotFound, "NotFound", "entity not found"},
    {IoErrorKind::PermissionDenied, "PermissionDenied", "permission denied"},
    {IoErrorKind::ConnectionRefused, "ConnectionRefused", "connection refused"},
    {IoErrorKind::ConnectionReset, "ConnectionReset", "connection reset"},
    {IoErrorKind::HostUnreachable, "HostUnreachable", "host unreachable"},
    {IoErrorKind::NetworkUnreachable, "NetworkUnreachable", "network unreachable"},
    {IoErrorKind::ConnectionAborted, "ConnectionAborted", "connection aborted"},
    {IoErrorKind::NotConnected, "NotConnected", "not connected"},
    {IoErrorKind::AddrInUse, "AddrInUse", "address in use"},
    {IoErrorKind::AddrNotAvailable, "AddrNotAvailable", "address not available"},
    {IoErrorKind::NetworkDown, "NetworkDown", "network down"},
    {IoErrorKind::BrokenPipe, "BrokenPipe", "broken pipe"},
    {IoErrorKind::AlreadyExists, "AlreadyExists", "entity already exists"},
    {IoErrorKind::WouldBlock, "WouldBlock", "operation would block"},
    {IoErrorKind::NotADirectory, "NotADirectory", "not a directory"},
    {IoErrorKind::IsADirectory, "IsADirectory", "is a directory"},
    {IoErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", "directory not empty"},
    {IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {IoErrorKind::FilesystemLoop, "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {IoErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle", "stale network file handle"},
    {IoErrorKind::InvalidInput, "InvalidInput", "invalid input parameter"},
    {IoErrorKind::InvalidData, "InvalidData", "invalid data"},
    {IoErrorKind::TimedOut, "TimedOut", "timed out"},
    {IoErrorKind::WriteZero, "WriteZero", "write zero"},
    {IoErrorKind::StorageFull, "StorageFull", "no storage space"},
    {IoErrorKind::NotSeekable, "NotSeekable", "seek on unseekable file"},
    {IoErrorKind::FilesystemQuotaExceeded, "FilesystemQuotaExceeded", "filesystem quota exceeded"},
    {IoErrorKind::FileTooLarge, "FileTooLarge", "file too large"},
    {IoErrorKind::ResourceBusy, "ResourceBusy", "resource busy"},
    {IoErrorKind::ExecutableFileBusy, "ExecutableFileBusy", "executable file busy"},
    {IoErrorKind::Deadlock, "Deadlock", "deadlock"},
    {IoErrorKind::CrossesDevices, "CrossesDevices", "cross-device link or rename"},
    {IoErrorKind::TooManyLinks, "TooManyLinks", "too many links"},
    {IoErrorKind::InvalidFilename, "InvalidFilename", "invalid filename"},
    {IoErrorKind::ArgumentListTooLong, "ArgumentListTooLong", "argument list too long"},
    {IoErrorKind::Interrupted, "Interrupted", "operation interrupted"},
    {IoErrorKind::Unsupported, "Unsupported", "unsupported"},
    {IoErrorKind::UnexpectedEof, "UnexpectedEof", "unexpected end of file"},
    {IoErrorKind::OutOfMemory, "OutOfMemory", "out of memory"},
    {IoErrorKind::Other, "Other", "other error"},
    {IoErrorKind::Uncategorized, "Uncategorized", "uncategorized error"},
};

const KindInfo& info(IoErrorKind k) {
  for (const auto& i : kKinds) {
    if (i.kind == k) return i;
  }
  // A kind without a row is described by the last one, so Uncategorized must stay at the end when
  // rows are added.
  return kKinds[sizeof(kKinds) / sizeof(kKinds[0]) - 1];
}

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string rather than buf).
  const char* s = ::strerror_r(code, buf, sizeof(buf));
  // Copied into a string before returning, because `s` may point into the local `buf`.
  return s ? std::string(s) : std::string("Unknown error");
}
}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) { return info(kind).name; }
std::string_view io_error_kind_description(IoErrorKind kind) { return info(kind).description; }

// Several kinds never come from here, such as UnexpectedEof, WriteZero, InvalidData and Other: no
// errno maps to them, so code that wants them names the kind itself.
IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case E2BIG: return IoErrorKind::ArgumentListTooLong;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case EBUSY: return IoErrorKind::ResourceBusy;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EDEADLK: return IoErrorKind::Deadlock;
    case EDQUOT: return IoErrorKind::FilesystemQuotaExceeded;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case EINTR: return IoErrorKind::Interrupted;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ELOOP: return IoErrorKind::FilesystemLoop;
    case ENOENT: return IoErrorKind::NotFound;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSPC: return IoErrorKind::StorageFull;
    case ENOSYS: return IoErrorKind::Unsupported;
    case EMLINK: return IoErrorKind::TooManyLinks;
    case ENAMETOOLONG: return IoErrorKind::InvalidFilename;
    case ENETDOWN: return IoErrorKind::NetworkDown;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case ESPIPE: return IoErrorKind::NotSeekable;
    case ESTALE: return IoErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ETXTBSY: return IoErrorKind::ExecutableFileBusy;
    case EXDEV: return IoErrorKind::CrossesDevices;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, where a second case label for it would
    // not compile.
    case EAGAIN: return IoErrorKind::WouldBlock;
    // Also taken by 0, which is no error number.
    default: return IoErrorKind::Uncategorized;
  }
}

// Keeps the code beside the kind, since the mapping loses detail: EACCES and EPERM both become
// PermissionDenied, but the message still tells them apart.
IoError IoError::from_errno(int code) {
  IoError e;
  e.code_ = code;
  e.kind_ = io_error_kind_from_errno(code);
  return e;
}

IoError IoError::from_kind(IoErrorKind kind) {
  IoError e;
  e.kind_ = kind;
  return e;
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  IoError e;
  e.kind_ = kind;
  e.custom_ = std::move(message);
  // A flag of its own, so that an empty custom message still counts as one and is not replaced by
  // the kind's description.
  e.has_custom_ = true;
  return e;
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // Values in these two categories are errno numbers on POSIX systems. Another category numbers
  // its errors in its own way, so its value must not reach the errno mapping; only its message is
  // kept, under the kind Other.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return custom(IoErrorKind::Other, ec.message());
}

std::string IoError::message() const {
  // With ENOENT, which is 2 on Linux, this gives "No such file or directory (os error 2)" in the C
  // locale.
  if (code_ != 0) return fmt::format("{} (os error {})", os_error_text(code_), code_);
  if (has_custom_) return custom_;
  return std::string(io_error_kind_description(kind_));
}

void IoError::fmt_debug(DebugFormatter& f) const {
  // A zero code means there is no OS error to show, as in message().
  if (code_ != 0) {
    f.debug_struct("Os")
        .field("code", code_)
        .field_raw("kind", io_error_kind_name(kind_))
        .field("message", os_error_text(code_))
        .finish();
  } else if (has_custom_) {
    f.debug_struct("Custom").field_raw("kind", io_error_kind_name(kind_)).field("error", custom_).finish();
  } else {
    f.debug_tuple("Kind").field_raw(io_error_kind_name(kind_)).finish();
  }
}

}  // namespace base
