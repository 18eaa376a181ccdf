/*
 * Defines the customization record and its status enumeration by expanding field tables. The
 * record table is expanded again in protocol_serde.cpp to make the JSON reader, where the
 * unqualified reader names in the last column are found through a using-directive. A new field
 * therefore needs one row here, with a reader visible there.
 */
#pragma once
// The records and enumerations of the signed completion-service client, each from one field
// table: X(presence, field, Type, "jsonKey", reader) (see orvn_sayloom_client/types.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "nxr_trelk_types/date_time.hpp"
#include "nxr_trelk_types/sealed_enum.hpp"
#include "nxr_trelk_types/shape.hpp"
#include "orvn_brenvic_client/primitives/sealed_enum_unknown.hpp"

namespace orvn_brenvic_client::types {

using nxr_trelk_types::date_time::DateTime;
using primitives::sealed_enum_unknown::UnknownVariantValue;

// Pairs a variant name with its exact wire string, as in Created and "CREATED". The test of the
// enumeration expects 13 entries, so a new row changes that count too.
#define ORVN_BRENVIC_CUSTOMIZATION_STATUS(X)    \
  X(Activated, "ACTIVATED")                     \
  X(Activating, "ACTIVATING")                   \
  X(ActivationFailed, "ACTIVATION_FAILED")      \
  X(Created, "CREATED")                         \
  X(Creating, "CREATING")                       \
  X(CreationFailed, "CREATION_FAILED")          \
  X(Deactivating, "DEACTIVATING")               \
  X(DeactivationFailed, "DEACTIVATION_FAILED")  \
  X(Deleting, "DELETING")                       \
  X(DeletionFailed, "DELETION_FAILED")          \
  X(Updated, "UPDATED")                         \
  X(UpdateFailed, "UPDATE_FAILED")              \
  X(Updating, "UPDATING")
// Must precede the summary table's expansion, which uses CustomizationStatus as a field type.
NXR_SEALED_ENUM(CustomizationStatus, ORVN_BRENVIC_CUSTOMIZATION_STATUS)

// A customization of the signed client: "updatedAt" is a number of epoch seconds.
#define ORVN_BRENVIC_CUSTOMIZATION_SUMMARY(X)                                        \
  X(REQ, qel, std::string, "qel", read_string)                                       \
  X(OPT, version, std::int64_t, "version", read_i64)                                 \
  X(REQ, customization_name, std::string, "customizationName", read_string)          \
  X(OPT, description, std::string, "description", read_string)                       \
  X(REQ, status, CustomizationStatus, "status", read_enum<CustomizationStatus>)      \
  X(REQ, updated_at, DateTime, "updatedAt", read_epoch_seconds)
NXR_SHAPE_RECORD(CustomizationSummary, ORVN_BRENVIC_CUSTOMIZATION_SUMMARY)
NXR_SHAPE_CORRECTOR(customization_summary_correct_errors, CustomizationSummary)

}  // namespace orvn_brenvic_client::types
