#pragma once
// The built-in object identifier registry: NIDs with their short names, long names and DER
// object identifiers, and lookups from an identifier or a name to the NID.

#include <cstdint>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct asn1_object_st {
  const char* sn;
  const char* ln;
  int nid;
  int length;           // bytes of the identifier's content octets, 0 when it has none
  const uint8_t* data;  // content octets of the DER OBJECT IDENTIFIER
  int flags;
};
using ASN1_OBJECT = asn1_object_st;

// Shorter identifiers first, then the content bytes as unsigned bytes.
int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b);
// The object's own NID when it has one, else the NID of the registry's equal identifier, or 0.
int OBJ_obj2nid(const ASN1_OBJECT* obj);
// The NID of the identifier whose content octets `cbs` holds, or 0.
int OBJ_cbs2nid(const CBS* cbs);
// Exact, case-sensitive name lookups; 0 when nothing matches.
int OBJ_sn2nid(const char* short_name);
int OBJ_ln2nid(const char* long_name);

TESSIL_END_NAMESPACE
