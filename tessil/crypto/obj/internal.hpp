#pragma once
// The registry's tables, for the lookups and for tests that check them.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/obj/obj.hpp"

TESSIL_BEGIN_NAMESPACE

// The record of NID 1 to 998 (at position nid - 1).
const ASN1_OBJECT* obj_builtin(int nid);
size_t obj_num_builtin();

// The NIDs sorted by identifier (length first), by short name and by long name.
struct obj_index {
  const uint16_t* nids;
  size_t count;
};
obj_index obj_index_by_oid();
obj_index obj_index_by_short_name();
obj_index obj_index_by_long_name();

TESSIL_END_NAMESPACE
