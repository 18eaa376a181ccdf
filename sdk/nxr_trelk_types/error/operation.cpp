/*
 * Turns the failures of building and serializing a request into display text, a cause and a debug
 * form. Each error holds one variant, and the methods choose their answer by the alternative it
 * holds. The display text leaves the cause out, so a caller who needs the detail has to follow
 * source().
 */
#include "nxr_trelk_types/error/operation.hpp"

#include "base/overload.hpp"

namespace nxr_trelk_types::error::operation {

std::string SerializationError::message() const {
  if (const auto* u = std::get_if<CannotSerializeUnknownVariant>(&kind_)) {
    return fmt::format(
        "Cannot serialize `{}::Unknown`. Unknown union variants cannot be serialized. This can occur when "
        "round-tripping a response from the server that was not recognized by the SDK. Consider upgrading to the "
        "latest version of the SDK.",
        u->union_);
  }
  // The only other kind is a timestamp that could not be formatted; its reason is reached through
  // source().
  return "failed to serialize timestamp";
}

const base::DynError* SerializationError::source() const {
  // The pointer refers to the error held in this object, so it is valid only as long as the object
  // is. An unknown variant has no cause.
  if (const auto* d = std::get_if<DateTimeFormatError>(&kind_)) return &d->cause.as_dyn();
  return nullptr;
}

void SerializationError::fmt_debug(base::DebugFormatter& f) const {
  // The kind is first written to its own string, with the same alternate setting so that its
  // layout matches the outer one. field_raw then inserts that text as it is; a plain string field
  // would be shown quoted.
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  if (const auto* u = std::get_if<CannotSerializeUnknownVariant>(&kind_)) {
    kf.debug_struct("CannotSerializeUnknownVariant").field("union", u->union_).finish();
  } else {
    kf.debug_struct("DateTimeFormatError").field("cause", std::get<DateTimeFormatError>(kind_).cause).finish();
  }
  f.debug_struct("SerializationError").field_raw("kind", kind).finish();
}

std::string BuildError::message() const {
  // The visitor needs a lambda for every alternative, so a new kind does not compile until it gets
  // a text here.
  return std::visit(base::Overload{
                        [](const InvalidField& k) {
                          return fmt::format("invalid field in input: {} (details: {})", k.field, k.details);
                        },
                        [](const MissingField& k) { return fmt::format("{} was missing: {}", k.field, k.details); },
                        [](const base::TypedBoxError<SerializationError>&) {
                          return std::string("failed to serialize input");
                        },
                        [](const Other&) { return std::string("error during request construction"); },
                    },
                    kind_);
}

// An invalid or missing field is a failure in itself and returns null. The other two kinds lend a
// pointer to the error they hold.
const base::DynError* BuildError::source() const {
  if (const auto* s = std::get_if<base::TypedBoxError<SerializationError>>(&kind_)) return &s->as_dyn();
  if (const auto* o = std::get_if<Other>(&kind_)) return o->error.get();
  return nullptr;
}

void BuildError::fmt_debug(base::DebugFormatter& f) const {
  std::string kind;
  base::DebugFormatter kf(kind, f.alternate());
  std::visit(base::Overload{
                 [&](const InvalidField& k) {
                   kf.debug_struct("InvalidField").field("field", k.field).field("details", k.details).finish();
                 },
                 [&](const MissingField& k) {
                   kf.debug_struct("MissingField").field("field", k.field).field("details", k.details).finish();
                 },
                 [&](const base::TypedBoxError<SerializationError>& e) {
                   // The whole serialization error is nested here, so the debug form shows the
                   // detail that message() omits.
                   kf.debug_tuple("SerializationError").field(e).finish();
                 },
                 [&](const Other& o) { kf.debug_tuple("Other").field(o.error).finish(); },
             },
             kind_);
  f.debug_struct("BuildError").field_raw("kind", kind).finish();
}

}  // namespace nxr_trelk_types::error::operation
