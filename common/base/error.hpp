#pragma once
// Errors shared by all components.
//
// Each component has its own error class (an `enum class Kind`, its payload, a `message()` with
// the fixed text, an optional cause). `base::Error` is the type-erased form every such error
// converts into: display text, debug text and the chain of causes. `IoError` is the error of an
// operating-system call, shown as "<strerror text> (os error N)".
//
// `BoxError` is the owned, typed form: it keeps the concrete error object, so whoever knows the
// type takes it back (`downcast_ref`, `downcast`) or finds it anywhere in a chain of causes
// (`find_in_chain`). Every error type works with it: a class with `message()` (the display
// text, never the cause's), a debug rendering, and, when it has a cause, `source()` returning a
// `const base::DynError*` (the next error of the chain; a pointer to any other error type is
// kept as a text copy of that chain when the error is boxed).

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/debug.hpp"
#include "base/type_id.hpp"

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

// ---- Typed boxed errors -------------------------------------------------------------------

namespace detail {
template <class E>
class ErrorObject;
}

// An error seen through its general interface. Every object of this class is the box of one
// concrete error (see BoxError); immutable once made, so it is safe to read from any thread.
class DynError {
 public:
  virtual ~DynError() = default;
  DynError(const DynError&) = delete;
  DynError& operator=(const DynError&) = delete;

  // Display text of the error itself, without its causes.
  virtual std::string message() const = 0;
  virtual void fmt_debug(DebugFormatter& f) const = 0;
  // The next error of the chain, or null.
  virtual const DynError* source() const = 0;
  // The identity of the concrete error type.
  virtual TypeId type_id() const = 0;

  std::string to_string() const { return message(); }

  template <class E>
  bool is() const {
    return type_id() == TypeId::of<E>();
  }
  // The concrete error when it is an E, otherwise null.
  template <class E>
  const E* downcast_ref() const;

 private:
  DynError() = default;
  template <class E>
  friend class detail::ErrorObject;
};

template <class E>
class TypedBoxError;
class BoxError;

namespace detail {

template <class E>
concept HasDynSource = requires(const E& e) {
  { e.source() } -> std::convertible_to<const DynError*>;
};

template <class E>
struct is_typed_box_error : std::false_type {};
template <class E>
struct is_typed_box_error<TypedBoxError<E>> : std::true_type {};

// An error type that can be boxed: anything with a display text except the boxes themselves.
template <class E>
concept BoxableError = DisplayError<E> && !std::is_same_v<E, BoxError> && !is_typed_box_error<E>::value &&
                       !std::is_base_of_v<DynError, E>;

struct NoCopiedSource {};

template <class E>
class ErrorObject final : public DynError {
  static constexpr bool kCopiesSource = HasSource<E> && !HasDynSource<E>;

 public:
  template <class... A>
  explicit ErrorObject(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {
    if constexpr (kCopiesSource) {
      if (const auto& src = value_.source()) copied_source_ = make_copied_source(*src);
    }
  }

  std::string message() const override { return std::string(value_.message()); }
  void fmt_debug(DebugFormatter& f) const override {
    if constexpr (HasMemberDebug<E> || HasAdlDebug<E>) {
      f.value(value_);
    } else {
      f.debug_tuple("Error").field(message()).finish();
    }
  }
  const DynError* source() const override {
    if constexpr (HasDynSource<E>) {
      return value_.source();
    } else if constexpr (kCopiesSource) {
      return copied_source_.get();
    } else {
      return nullptr;
    }
  }
  TypeId type_id() const override { return TypeId::of<E>(); }

  E& value() { return value_; }
  const E& value() const { return value_; }

 private:
  template <class S>
  static std::unique_ptr<DynError> make_copied_source(const S& src);

  E value_;
  [[no_unique_address]] std::conditional_t<kCopiesSource, std::unique_ptr<DynError>, NoCopiedSource> copied_source_;
};

}  // namespace detail

template <class E>
const E* DynError::downcast_ref() const {
  if (!is<E>()) return nullptr;
  return &static_cast<const detail::ErrorObject<E>*>(this)->value();
}

// A boxed error whose concrete type is known: for records that hold a specific error (a
// connector error inside a dispatch failure) yet must show it as a link of a chain.
template <class E>
class TypedBoxError {
 public:
  TypedBoxError(E e) : p_(std::make_unique<detail::ErrorObject<E>>(std::in_place, std::move(e))) {}
  TypedBoxError(TypedBoxError&&) noexcept = default;
  TypedBoxError& operator=(TypedBoxError&&) noexcept = default;

  const E& get() const { return p_->value(); }
  E& get_mut() { return p_->value(); }
  const E& operator*() const { return get(); }
  const E* operator->() const { return &get(); }
  // The error as a link of a chain.
  const DynError& as_dyn() const { return *p_; }

  E into_inner() && { return std::move(p_->value()); }

  std::string message() const { return p_->message(); }
  void fmt_debug(DebugFormatter& f) const { p_->fmt_debug(f); }
  const DynError* source() const { return p_->source(); }
  std::string to_string() const { return message(); }

 private:
  friend class BoxError;
  explicit TypedBoxError(std::unique_ptr<detail::ErrorObject<E>> p) : p_(std::move(p)) {}
  std::unique_ptr<detail::ErrorObject<E>> p_;
};

// An owned error of any type, safe to move between threads. Moving it moves the pointer; a
// moved-from box may only be destroyed or assigned to.
class BoxError {
 public:
  template <class E>
    requires detail::BoxableError<std::remove_cvref_t<E>>
  BoxError(E&& e)
      : p_(std::make_unique<detail::ErrorObject<std::remove_cvref_t<E>>>(std::in_place, std::forward<E>(e))) {}
  template <class E>
  BoxError(TypedBoxError<E>&& e) : p_(std::move(e.p_)) {}
  BoxError(BoxError&&) noexcept = default;
  BoxError& operator=(BoxError&&) noexcept = default;

  // A plain message error.
  static BoxError msg(std::string message) { return BoxError(Error(std::move(message))); }

  const DynError& operator*() const { return *p_; }
  const DynError* operator->() const { return p_.get(); }
  const DynError* get() const { return p_.get(); }

  // The box is transparent: its texts and its source are those of the boxed error.
  std::string message() const { return p_->message(); }
  void fmt_debug(DebugFormatter& f) const { p_->fmt_debug(f); }
  const DynError* source() const { return p_->source(); }
  std::string to_string() const { return message(); }

  TypeId type_id() const { return p_->type_id(); }
  template <class E>
  bool is() const {
    return p_->is<E>();
  }
  template <class E>
  const E* downcast_ref() const {
    return p_->downcast_ref<E>();
  }
  template <class E>
  E* downcast_mut() {
    if (!is<E>()) return nullptr;
    return &static_cast<detail::ErrorObject<E>*>(p_.get())->value();
  }
  // The error as an E (moved out of the box), or the box itself, unchanged.
  template <class E>
  std::expected<E, BoxError> downcast() && {
    if (!is<E>()) return std::unexpected(std::move(*this));
    return std::move(static_cast<detail::ErrorObject<E>*>(p_.get())->value());
  }
  // The same, keeping the allocation.
  template <class E>
  std::expected<TypedBoxError<E>, BoxError> downcast_boxed() && {
    if (!is<E>()) return std::unexpected(std::move(*this));
    return TypedBoxError<E>(std::unique_ptr<detail::ErrorObject<E>>(static_cast<detail::ErrorObject<E>*>(p_.release())));
  }

 private:
  std::unique_ptr<DynError> p_;
};

namespace detail {
template <class E>
template <class S>
std::unique_ptr<DynError> ErrorObject<E>::make_copied_source(const S& src) {
  Error text = [&] {
    if constexpr (std::is_same_v<S, Error>) {
      return src;
    } else {
      return Error::from(src);
    }
  }();
  return std::make_unique<ErrorObject<Error>>(std::in_place, std::move(text));
}
}  // namespace detail

// The first error of type E in the chain that starts with `e` itself, or null.
template <class E>
const E* find_in_chain(const DynError& e) {
  for (const DynError* p = &e; p != nullptr; p = p->source()) {
    if (const E* hit = p->downcast_ref<E>()) return hit;
  }
  return nullptr;
}
template <class E>
const E* find_in_chain(const BoxError& e) {
  return find_in_chain<E>(*e);
}

}  // namespace base

BASE_FMT_DISPLAY(base::Error);
BASE_FMT_DISPLAY(base::IoError);
BASE_FMT_DISPLAY(base::DynError);
BASE_FMT_DISPLAY(base::BoxError);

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
