#pragma once
// Byte strings: `CBS` walks borrowed bytes and takes DER elements apart under strict X.690 DER
// rules; `CBB` appends to a growable or fixed buffer and writes DER elements whose length
// prefixes are filled in when the element closes.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Tags: class in bits 30-31, constructed in bit 29, number in bits 0-28.
using CBS_ASN1_TAG = uint32_t;
inline constexpr CBS_ASN1_TAG CBS_ASN1_TAG_SHIFT = 24;
inline constexpr CBS_ASN1_TAG CBS_ASN1_CONSTRUCTED = 0x20u << CBS_ASN1_TAG_SHIFT;
inline constexpr CBS_ASN1_TAG CBS_ASN1_UNIVERSAL = 0;
inline constexpr CBS_ASN1_TAG CBS_ASN1_APPLICATION = 0x40u << CBS_ASN1_TAG_SHIFT;
inline constexpr CBS_ASN1_TAG CBS_ASN1_CONTEXT_SPECIFIC = 0x80u << CBS_ASN1_TAG_SHIFT;
inline constexpr CBS_ASN1_TAG CBS_ASN1_PRIVATE = 0xc0u << CBS_ASN1_TAG_SHIFT;
inline constexpr CBS_ASN1_TAG CBS_ASN1_CLASS_MASK = 0xc0u << CBS_ASN1_TAG_SHIFT;
inline constexpr CBS_ASN1_TAG CBS_ASN1_TAG_NUMBER_MASK = (1u << (5 + CBS_ASN1_TAG_SHIFT)) - 1;

inline constexpr CBS_ASN1_TAG CBS_ASN1_BOOLEAN = 0x1;
inline constexpr CBS_ASN1_TAG CBS_ASN1_INTEGER = 0x2;
inline constexpr CBS_ASN1_TAG CBS_ASN1_BITSTRING = 0x3;
inline constexpr CBS_ASN1_TAG CBS_ASN1_OCTETSTRING = 0x4;
inline constexpr CBS_ASN1_TAG CBS_ASN1_NULL = 0x5;
inline constexpr CBS_ASN1_TAG CBS_ASN1_OBJECT = 0x6;
inline constexpr CBS_ASN1_TAG CBS_ASN1_SEQUENCE = 0x10 | CBS_ASN1_CONSTRUCTED;
inline constexpr CBS_ASN1_TAG CBS_ASN1_SET = 0x11 | CBS_ASN1_CONSTRUCTED;

struct cbs_st {
  const uint8_t* data;
  size_t len;
};
using CBS = cbs_st;

void CBS_init(CBS* cbs, const uint8_t* data, size_t len);
const uint8_t* CBS_data(const CBS* cbs);
size_t CBS_len(const CBS* cbs);
int CBS_skip(CBS* cbs, size_t len);
int CBS_get_u8(CBS* cbs, uint8_t* out);
int CBS_get_bytes(CBS* cbs, CBS* out, size_t len);
int CBS_copy_bytes(CBS* cbs, uint8_t* out, size_t len);
// Constant time in the contents.
int CBS_mem_equal(const CBS* cbs, const uint8_t* data, size_t len);
// Replaces *out_ptr (released with TESSIL_free) by a library block holding a copy, or null for
// an empty reader.
int CBS_stow(const CBS* cbs, uint8_t** out_ptr, size_t* out_len);

// The next whole DER element (identifier, length, value).
int CBS_get_any_asn1_element(CBS* cbs, CBS* out, CBS_ASN1_TAG* out_tag, size_t* out_header_len);
// The value of the next element, which must carry `tag`; a mismatch still consumes it.
int CBS_get_asn1(CBS* cbs, CBS* out, CBS_ASN1_TAG tag_value);
int CBS_peek_asn1_tag(const CBS* cbs, CBS_ASN1_TAG tag_value);
int CBS_get_optional_asn1(CBS* cbs, CBS* out, int* out_present, CBS_ASN1_TAG tag);
int CBS_get_asn1_bool(CBS* cbs, int* out);
int CBS_is_valid_asn1_integer(const CBS* cbs, int* out_is_negative);
int CBS_is_unsigned_asn1_integer(const CBS* cbs);
int CBS_get_asn1_uint64(CBS* cbs, uint64_t* out);
int CBS_get_asn1_int64(CBS* cbs, int64_t* out);

struct cbb_buffer_st {
  uint8_t* buf;
  size_t len;
  size_t cap;
  unsigned can_resize : 1;  // buf is a library block owned by the builder
  unsigned error : 1;       // an earlier operation failed: everything fails from now on
};

struct cbb_child_st {
  cbb_buffer_st* base;  // null once the child is closed
  size_t offset;        // of the pending length prefix in the buffer
  uint8_t pending_len_len;
  unsigned pending_is_asn1 : 1;
};

struct cbb_st {
  cbb_st* child;  // the open child, at most one
  char is_child;
  union {
    cbb_buffer_st base;
    cbb_child_st child;
  } u;
};
using CBB = cbb_st;

void CBB_zero(CBB* cbb);
int CBB_init(CBB* cbb, size_t initial_capacity);
int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len);
void CBB_cleanup(CBB* cbb);
// Hands the buffer over (the caller frees it with TESSIL_free) and cleans the builder up.
int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len);
int CBB_flush(CBB* cbb);
const uint8_t* CBB_data(const CBB* cbb);
size_t CBB_len(const CBB* cbb);
int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len);
int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len);
int CBB_add_u8(CBB* cbb, uint8_t value);
// Writes the identifier octets and opens `out_contents` for the element's value.
int CBB_add_asn1(CBB* cbb, CBB* out_contents, CBS_ASN1_TAG tag);
int CBB_add_asn1_uint64(CBB* cbb, uint64_t value);
int CBB_add_asn1_uint64_with_tag(CBB* cbb, uint64_t value, CBS_ASN1_TAG tag);
int CBB_add_asn1_bool(CBB* cbb, int value);

TESSIL_END_NAMESPACE
