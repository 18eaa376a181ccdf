/*
 * Prints the two union types in debug form by asking their as_ accessors in turn which alternative
 * is held.
 */
#include "orvn_sayloom_client/types.hpp"
#include "orvn_sayloom_client/types/telemetry.hpp"

namespace orvn_sayloom_client::types {

void IdentityDetails::fmt_debug(::base::DebugFormatter& f) const {
  if (const auto* e = as_external_identity_details()) {
    f.debug_tuple("ExternalIdentityDetails").field(*e).finish();
  } else if (const auto* s = as_sso_identity_details()) {
    f.debug_tuple("SsoIdentityDetails").field(*s).finish();
  } else {
    f.write("Unknown");
  }
}

// The pointer is null unless this variant is held. The return matters: without it, control would
// run on and append "Unknown" after the record. key goes unused, but the table passes three
// arguments.
#define ORVN_SAYLOOM_DEBUG_VARIANT_(Variant, key, snake)  \
  if (const Variant* v = as_##snake()) {                 \
    f.debug_tuple(#Variant).field(*v).finish();          \
    return;                                              \
  }

void TelemetryEvent::fmt_debug(::base::DebugFormatter& f) const {
  // Expands to one test per table row, so a new row is printed with no change here.
  ORVN_SAYLOOM_TELEMETRY_EVENT(ORVN_SAYLOOM_DEBUG_VARIANT_)
  f.write("Unknown");
}

}  // namespace orvn_sayloom_client::types
