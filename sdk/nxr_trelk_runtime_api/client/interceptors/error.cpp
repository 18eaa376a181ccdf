/*
 * Gives interceptor errors their texts from one constant table that the error kind indexes
 * directly. Both the short name used in debug output and the sentence used in messages come from
 * the same row, so table and enum have to change together.
 */
#include "nxr_trelk_runtime_api/client/interceptors/error.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::error {

namespace {

// One row per error kind. The views point at string literals, so they stay valid for the whole run
// of the program.
struct KindInfo {
  std::string_view name;
  std::string_view text;  // for the hook kinds, follows the interceptor's name
};

// Rows must stand in the order of ErrorKind, since lookups cast the enum to an index without a
// range check. For example, InvalidRequestAccess has the value 19 and reads the twentieth row. The
// leading space in the hook texts separates them from the name put in front.
constexpr KindInfo kKinds[] = {
    {"ReadBeforeExecution", " read_before_execution interceptor encountered an error"},
    {"ModifyBeforeSerialization", " modify_before_serialization interceptor encountered an error"},
    {"ReadBeforeSerialization", " read_before_serialization interceptor encountered an error"},
    {"ReadAfterSerialization", " read_after_serialization interceptor encountered an error"},
    {"ModifyBeforeRetryLoop", " modify_before_retry_loop interceptor encountered an error"},
    {"ReadBeforeAttempt", " read_Before_attempt interceptor encountered an error"},
    {"ModifyBeforeSigning", " modify_before_signing interceptor encountered an error"},
    {"ReadBeforeSigning", " read_before_signing interceptor encountered an error"},
    {"ReadAfterSigning", " read_after_signing interceptor encountered an error"},
    {"ModifyBeforeTransmit", " modify_before_transmit interceptor encountered an error"},
    {"ReadBeforeTransmit", " read_before_transmit interceptor encountered an error"},
    {"ReadAfterTransmit", " read_after_transmit interceptor encountered an error"},
    {"ModifyBeforeDeserialization", " modify_before_deserialization interceptor encountered an error"},
    {"ReadBeforeDeserialization", " read_before_deserialization interceptor encountered an error"},
    {"ReadAfterDeserialization", " read_after_deserialization interceptor encountered an error"},
    {"ModifyBeforeAttemptCompletion", " modify_before_attempt_completion interceptor encountered an error"},
    {"ReadAfterAttempt", " read_after_attempt interceptor encountered an error"},
    {"ModifyBeforeCompletion", " modify_before_completion interceptor encountered an error"},
    {"ReadAfterExecution", " read_after_execution interceptor encountered an error"},
    {"InvalidRequestAccess", "tried to access the request before request serialization"},
    {"InvalidResponseAccess", "tried to access the response before transmitting a request"},
    {"InvalidInputAccess", "tried to access the input after request serialization"},
    {"InvalidOutputAccess", "tried to access the output before response deserialization"},
};

// Relies on the four access kinds being the last enumerators; a hook kind added after them would
// lose its interceptor name in messages.
bool is_access_kind(ErrorKind kind) { return kind >= ErrorKind::InvalidRequestAccess; }

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return kKinds[static_cast<int>(kind)].name; }

// A hook error from "Icpt" with kind ModifyBeforeTransmit reads "Icpt modify_before_transmit
// interceptor encountered an error".
std::string InterceptorError::message() const {
  std::string_view text = kKinds[static_cast<int>(kind_)].text;
  // The access texts are whole sentences, so any stored name is left out.
  if (is_access_kind(kind_)) return std::string(text);
  std::string out = interceptor_name_.value_or("");
  out += text;
  return out;
}

// Unlike the message, the debug form includes the source, so nested errors show up in logs.
void InterceptorError::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("InterceptorError")
      .field("kind", kind_)
      .field("interceptor_name", interceptor_name_)
      .field("source", source_)
      .finish();
}

}  // namespace nxr_trelk_runtime_api::client::interceptors::error
