#pragma once
// The wrapper layer's error values, and the one exception it throws for what only a broken
// library can cause.

#include <stdexcept>
#include <string>

namespace base {
class DebugFormatter;
}

namespace tessil_wrapper {

// A library call failed where valid input cannot make it fail. It ends the operation that hit
// it; the wrapper never catches it.
class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& text, std::string cause = {})
      : std::runtime_error(text), cause_(std::move(cause)) {}
  // The failed step under the fault ("EVP_MD_CTX_copy failed"), or empty.
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

namespace error {

// An operation failed; nothing more is said, so that no failure tells an attacker which check
// refused the input.
struct Unspecified {
  std::string to_string() const { return "Unspecified"; }
  void fmt_debug(base::DebugFormatter& f) const;
  friend bool operator==(const Unspecified&, const Unspecified&) = default;
};

// A key was refused; the reason is one of a fixed set of texts.
class KeyRejected {
 public:
  static KeyRejected invalid_encoding() { return KeyRejected("InvalidEncoding"); }
  static KeyRejected unexpected_error() { return KeyRejected("UnexpectedError"); }
  static KeyRejected inconsistent_components() { return KeyRejected("InconsistentComponents"); }
  static KeyRejected wrong_algorithm() { return KeyRejected("WrongAlgorithm"); }
  static KeyRejected too_small() { return KeyRejected("TooSmall"); }
  static KeyRejected too_large() { return KeyRejected("TooLarge"); }
  static KeyRejected unspecified() { return KeyRejected("Unspecified"); }

  const char* description() const { return reason_; }
  // The display form: the reason text alone.
  std::string to_string() const { return reason_; }
  void fmt_debug(base::DebugFormatter& f) const;
  friend bool operator==(const KeyRejected& a, const KeyRejected& b) {
    return std::string(a.reason_) == b.reason_;
  }

 private:
  explicit KeyRejected(const char* reason) : reason_(reason) {}
  const char* reason_;
};

}  // namespace error
}  // namespace tessil_wrapper
