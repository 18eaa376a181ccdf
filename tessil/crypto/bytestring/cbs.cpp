/*
 * Reads bytes and DER elements from a view made of a pointer and a length, which owns nothing.
 * Reads go through cbs_get, which checks the length and then advances the view, so a CBS handed
 * out points into the same memory and is valid only as long as that is. CBS_get_any_asn1_element
 * takes a whole element, CBS_get_asn1 checks its tag and strips the header, and the typed getters
 * then check the contents. Non-minimal tags, lengths and integers are refused.
 */
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

void CBS_init(CBS* cbs, const uint8_t* data, size_t len) {
  cbs->data = data;
  cbs->len = len;
}

const uint8_t* CBS_data(const CBS* cbs) { return cbs->data; }
size_t CBS_len(const CBS* cbs) { return cbs->len; }

namespace {

// A failed read changes neither cbs nor *p, so the caller still has the view as it was.
int cbs_get(CBS* cbs, const uint8_t** p, size_t n) {
  if (cbs->len < n) {
    return 0;
  }
  *p = cbs->data;
  cbs->data += n;
  cbs->len -= n;
  return 1;
}

}  // namespace

int CBS_skip(CBS* cbs, size_t len) {
  const uint8_t* dummy;
  return cbs_get(cbs, &dummy, len);
}

int CBS_get_u8(CBS* cbs, uint8_t* out) {
  const uint8_t* v;
  if (!cbs_get(cbs, &v, 1)) {
    return 0;
  }
  *out = *v;
  return 1;
}

int CBS_get_bytes(CBS* cbs, CBS* out, size_t len) {
  const uint8_t* v;
  if (!cbs_get(cbs, &v, len)) {
    return 0;
  }
  CBS_init(out, v, len);
  return 1;
}

int CBS_copy_bytes(CBS* cbs, uint8_t* out, size_t len) {
  const uint8_t* v;
  if (!cbs_get(cbs, &v, len)) {
    return 0;
  }
  tessil_memcpy(out, v, len);
  return 1;
}

int CBS_mem_equal(const CBS* cbs, const uint8_t* data, size_t len) {
  if (len != cbs->len) {
    return 0;
  }
  return CRYPTO_memcmp(cbs->data, data, len) == 0;
}

// Replaces *out_ptr with a heap copy that the caller must free. The old pointer is freed first, so
// it must be null or a block from the same allocator. Empty input succeeds with null and 0.
int CBS_stow(const CBS* cbs, uint8_t** out_ptr, size_t* out_len) {
  TESSIL_free(*out_ptr);
  *out_ptr = nullptr;
  *out_len = 0;
  if (cbs->len == 0) {
    return 1;
  }
  *out_ptr = static_cast<uint8_t*>(TESSIL_memdup(cbs->data, cbs->len));
  if (*out_ptr == nullptr) {
    return 0;
  }
  *out_len = cbs->len;
  return 1;
}

namespace {

// A tag number in base 128 after a first octet with number bits 0x1F.
int parse_base128_integer(CBS* cbs, uint64_t* out) {
  uint64_t v = 0;
  uint8_t b;
  do {
    if (!CBS_get_u8(cbs, &b)) {
      return 0;
    }
    if ((v >> (64 - 7)) != 0) {
      return 0;  // more than 64 bits
    }
    if (v == 0 && b == 0x80) {
      return 0;  // a leading zero group is not minimal
    }
    v = (v << 7) | (b & 0x7f);
  } while (b & 0x80);
  *out = v;
  return 1;
}

int parse_asn1_tag(CBS* cbs, CBS_ASN1_TAG* out) {
  uint8_t tag_byte;
  if (!CBS_get_u8(cbs, &tag_byte)) {
    return 0;
  }
  CBS_ASN1_TAG tag = static_cast<CBS_ASN1_TAG>(tag_byte & 0xe0) << CBS_ASN1_TAG_SHIFT;
  CBS_ASN1_TAG tag_number = tag_byte & 0x1f;
  if (tag_number == 0x1f) {
    uint64_t v;
    // Numbers below 31 must use the one-octet form.
    if (!parse_base128_integer(cbs, &v) || v < 0x1f || v > CBS_ASN1_TAG_NUMBER_MASK) {
      return 0;
    }
    tag_number = static_cast<CBS_ASN1_TAG>(v);
  }
  tag |= tag_number;
  // Universal tag 0 is reserved.
  if ((tag & ~CBS_ASN1_CONSTRUCTED) == 0) {
    return 0;
  }
  *out = tag;
  return 1;
}

}  // namespace

int CBS_get_any_asn1_element(CBS* cbs, CBS* out, CBS_ASN1_TAG* out_tag, size_t* out_header_len) {
  // Parsing the header on a copy means that cbs advances only once the whole element is known to
  // fit.
  CBS header = *cbs;
  CBS_ASN1_TAG tag;
  uint8_t length_byte;
  if (!parse_asn1_tag(&header, &tag) || !CBS_get_u8(&header, &length_byte)) {
    return 0;
  }
  const size_t header_len = CBS_len(cbs) - CBS_len(&header);
  size_t len, total_header;
  if ((length_byte & 0x80) == 0) {
    len = length_byte;
    total_header = header_len;
  } else {
    const size_t num_bytes = length_byte & 0x7f;
    if (num_bytes == 0 || num_bytes > 4) {
      return 0;  // indefinite length, or more than 4 length octets
    }
    uint32_t len32 = 0;
    for (size_t i = 0; i < num_bytes; i++) {
      uint8_t b;
      if (!CBS_get_u8(&header, &b)) {
        return 0;
      }
      len32 = (len32 << 8) | b;
    }
    // The long form only for lengths of 128 and more, with no leading zero octet.
    if (len32 < 128 || (len32 >> ((num_bytes - 1) * 8)) == 0) {
      return 0;
    }
    len = len32;
    total_header = header_len + num_bytes;
  }
  // Where size_t has 32 bits, a length near 4 GiB plus its header can wrap to a small number that
  // would pass the bounds check.
  if (len + total_header < len) {
    return 0;
  }
  CBS element;
  if (!CBS_get_bytes(cbs, &element, len + total_header)) {
    return 0;
  }
  if (out != nullptr) {
    *out = element;
  }
  if (out_tag != nullptr) {
    *out_tag = tag;
  }
  if (out_header_len != nullptr) {
    *out_header_len = total_header;
  }
  return 1;
}

// The element is taken before its tag is compared, so after a mismatch cbs has already moved past
// it. CBS_get_optional_asn1 peeks first and so leaves a different element unread.
int CBS_get_asn1(CBS* cbs, CBS* out, CBS_ASN1_TAG tag_value) {
  CBS element;
  CBS_ASN1_TAG tag;
  size_t header_len;
  if (!CBS_get_any_asn1_element(cbs, &element, &tag, &header_len) || tag != tag_value) {
    return 0;
  }
  if (out != nullptr) {
    *out = element;
    return CBS_skip(out, header_len);
  }
  return 1;
}

int CBS_peek_asn1_tag(const CBS* cbs, CBS_ASN1_TAG tag_value) {
  CBS copy = *cbs;
  CBS_ASN1_TAG tag;
  return parse_asn1_tag(&copy, &tag) && tag == tag_value;
}

// An absent element is a success with an empty out. Empty input or an unreadable tag also counts
// as absent, while a matching tag on a malformed element is a failure.
int CBS_get_optional_asn1(CBS* cbs, CBS* out, int* out_present, CBS_ASN1_TAG tag) {
  const int present = CBS_peek_asn1_tag(cbs, tag);
  if (present) {
    if (!CBS_get_asn1(cbs, out, tag)) {
      return 0;
    }
  } else if (out != nullptr) {
    CBS_init(out, nullptr, 0);
  }
  if (out_present != nullptr) {
    *out_present = present;
  }
  return 1;
}

int CBS_get_asn1_bool(CBS* cbs, int* out) {
  CBS bytes;
  uint8_t value;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_BOOLEAN) || CBS_len(&bytes) != 1) {
    return 0;
  }
  value = CBS_data(&bytes)[0];
  if (value != 0 && value != 0xff) {
    return 0;
  }
  *out = value != 0;
  return 1;
}

int CBS_is_valid_asn1_integer(const CBS* cbs, int* out_is_negative) {
  CBS copy = *cbs;
  uint8_t first, second;
  if (!CBS_get_u8(&copy, &first)) {
    return 0;  // empty
  }
  if (out_is_negative != nullptr) {
    *out_is_negative = (first & 0x80) != 0;
  }
  if (!CBS_get_u8(&copy, &second)) {
    return 1;  // one byte
  }
  // Minimal means that the first nine bits are not all equal: 00 7F fails, 00 80 (128) passes, FF
  // 80 fails and FF 7F (-129) passes.
  if ((first == 0x00 && (second & 0x80) == 0) || (first == 0xff && (second & 0x80) != 0)) {
    return 0;  // not minimal
  }
  return 1;
}

int CBS_is_unsigned_asn1_integer(const CBS* cbs) {
  int is_negative;
  return CBS_is_valid_asn1_integer(cbs, &is_negative) && !is_negative;
}

int CBS_get_asn1_uint64(CBS* cbs, uint64_t* out) {
  CBS bytes;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&bytes)) {
    return 0;
  }
  uint64_t v = 0;
  const uint8_t* data = CBS_data(&bytes);
  for (size_t i = 0; i < CBS_len(&bytes); i++) {
    // The value is tested and not the octet count, since the largest uint64_t takes nine octets
    // with its leading 00.
    if ((v >> 56) != 0) {
      return 0;  // would overflow
    }
    v = (v << 8) | data[i];
  }
  *out = v;
  return 1;
}

int CBS_get_asn1_int64(CBS* cbs, int64_t* out) {
  CBS bytes;
  int is_negative;
  if (!CBS_get_asn1(cbs, &bytes, CBS_ASN1_INTEGER) ||
      !CBS_is_valid_asn1_integer(&bytes, &is_negative) || CBS_len(&bytes) > 8) {
    return 0;
  }
  // Starting from all ones sign-extends a short negative value: the content 80 becomes
  // 0xFFFFFFFFFFFFFF80, which is -128.
  uint64_t v = is_negative ? ~uint64_t{0} : 0;
  const uint8_t* data = CBS_data(&bytes);
  for (size_t i = 0; i < CBS_len(&bytes); i++) {
    v = (v << 8) | data[i];
  }
  *out = static_cast<int64_t>(v);
  return 1;
}

TESSIL_END_NAMESPACE
