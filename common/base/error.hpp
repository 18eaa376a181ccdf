#pragma once
// Errors shared by all components.
//
// Each component has its own error class (an `enum class Kind`, its payload, a `message()` with
// the fixed text, an optional cause). `base::Error` is the type-erased form every such error
// converts into: display text, debug text and the chain of causes. `IoError` is the error of an
// operating-system call, shown as "<strerror text> (os error N)".

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/debug.hpp"

namespace base {

class Error;

template <class E>
concept DisplayError = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::string debug_text)
      : message_(std::move(message)), debug_(std::move(debug_text)) {}

  // Type-erases a component error: its text, its debug rendering (when it has one) and its
  // chain of causes (when it has `source()`, returning a pointer to another error).
  template <DisplayError E>
    requires(!std::is_same_v<std::remove_cvref_t<E>, Error>)
  static Error from(const E& e);

  // Display text.
  const std::string& message() const { return message_; }
  // Debug text; the display text quoted inside `Error("...")` when none was given.
  std::string debug_text() const;
  // The cause, or null.
  const Error* source() const { return source_.get(); }

  Error& with_source(Error cause) & {
    source_ = std::make_shared<const Error>(std::move(cause));
    return *this;
  }
  Error&& with_source(Error cause) && {
    source_ = std::make_shared<const Error>(std::move(cause));
    return std::move(*this);
  }

  std::string to_string() const { return message_; }
  void fmt_debug(DebugFormatter& f) const { f.write(debug_text()); }

 private:
  std::string message_;
  std::string debug_;
  std::shared_ptr<const Error> source_;
};

namespace detail {
template <class E>
concept HasSource = requires(const E& e) {
  { e.source() };
};
}  // namespace detail

template <DisplayError E>
  requires(!std::is_same_v<std::remove_cvref_t<E>, Error>)
Error Error::from(const E& e) {
  Error out;
  out.message_ = std::string(e.message());
  if constexpr (HasMemberDebug<E> || HasAdlDebug<E>) {
    out.debug_ = debug_string(e);
  }
  if constexpr (detail::HasSource<E>) {
    if (const auto& src = e.source()) {
      using S = std::remove_cvref_t<decltype(*src)>;
      if constexpr (std::is_same_v<S, Error>) {
        out.source_ = std::make_shared<const Error>(*src);
      } else {
        out.source_ = std::make_shared<const Error>(Error::from(*src));
      }
    }
  }
  return out;
}

// The text of an error followed by every cause, then the debug form of the outer error:
// "outer: inner: innermost (<debug of outer>)".
std::string DisplayErrorContext(const Error& e);
template <DisplayError E>
  requires(!std::is_same_v<std::remove_cvref_t<E>, Error>)
std::string DisplayErrorContext(const E& e) {
  return DisplayErrorContext(Error::from(e));
}
// Only the chain: "outer: inner: innermost".
std::string error_chain(const Error& e);

// Categories of operating-system errors, named as the program's texts name them.
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

// "NotFound", "PermissionDenied", ...
std::string_view io_error_kind_name(IoErrorKind kind);
// "entity not found", "permission denied", ... (the text of an error that has only a kind).
std::string_view io_error_kind_description(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int code);

class IoError {
 public:
  // From an errno value.
  static IoError from_errno(int code);
  // From the current errno.
  static IoError last_os_error() { return from_errno(errno); }
  // Only a kind: shown as the kind's description ("unexpected end of file").
  static IoError from_kind(IoErrorKind kind);
  // A kind with a message of our own: shown as the message.
  static IoError custom(IoErrorKind kind, std::string message);
  static IoError from_error_code(const std::error_code& ec);

  IoErrorKind kind() const { return kind_; }
  // The errno value, or 0 when the error did not come from the operating system.
  int raw_os_error() const { return code_; }

  // "No such file or directory (os error 2)", or the custom message, or the kind's description.
  std::string message() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" } / Kind(NotFound) /
  // Custom { kind: Other, error: "..." }
  void fmt_debug(DebugFormatter& f) const;
  std::string to_string() const { return message(); }

  bool operator==(const IoError& o) const = default;

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  int code_ = 0;
  std::string custom_;
  bool has_custom_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace base

BASE_FMT_DISPLAY(base::Error);
BASE_FMT_DISPLAY(base::IoError);

// Early return of the error of a std::expected, otherwise the value (GNU statement expression).
//   auto v = KIV_TRY(parse(x));
// The error converts to the function's error type through its constructors.
#define KIV_TRY(...)                                          \
  ({                                                          \
    auto&& kiv_try_result_ = (__VA_ARGS__);                   \
    if (!kiv_try_result_.has_value()) [[unlikely]]            \
      return ::std::unexpected(std::move(kiv_try_result_).error()); \
    std::move(kiv_try_result_).value();                       \
  })

// The same for an expected<void, E>.
#define KIV_TRY_VOID(...)                                     \
  do {                                                        \
    auto&& kiv_try_result_ = (__VA_ARGS__);                   \
    if (!kiv_try_result_.has_value()) [[unlikely]]            \
      return ::std::unexpected(std::move(kiv_try_result_).error()); \
  } while (0)
