/*
 * Builds byte strings and DER elements in one buffer, either growable or supplied by the caller. A
 * top-level builder holds the buffer state; a child opened by CBB_add_asn1 holds a pointer to that
 * state and the offset of its unfinished length. An append first runs CBB_flush, which closes the
 * open child and fills in its length, and then cbb_buffer_add, which reserves room. A builder
 * therefore has at most one open child, and writing to the parent ends it. The error flag is
 * shared by the whole tree.
 */
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

void CBB_zero(CBB* cbb) { std::memset(cbb, 0, sizeof(*cbb)); }

namespace {

void cbb_init(CBB* cbb, uint8_t* buf, size_t cap, int can_resize) {
  cbb->is_child = 0;
  cbb->child = nullptr;
  cbb->u.base.buf = buf;
  cbb->u.base.len = 0;
  cbb->u.base.cap = cap;
  cbb->u.base.can_resize = can_resize;
  cbb->u.base.error = 0;
}

// The buffer a builder writes into; null for a closed child.
cbb_buffer_st* cbb_get_base(CBB* cbb) {
  return cbb->is_child ? cbb->u.child.base : &cbb->u.base;
}

// Reserves `len` bytes at the end of the buffer and advances its length.
int cbb_buffer_add(cbb_buffer_st* base, uint8_t** out, size_t len) {
  if (base == nullptr) {
    return 0;
  }
  const size_t newlen = base->len + len;
  if (newlen < base->len) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    base->error = 1;
    return 0;
  }
  if (newlen > base->cap) {
    if (!base->can_resize) {
      TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      base->error = 1;
      return 0;
    }
    // Doubling keeps reallocations rare over many small appends. From cap 16, a newlen of 17 gives
    // 32; a newlen of 100, or a cap of 0, falls back to newlen itself.
    size_t newcap = base->cap * 2;
    if (newcap < base->cap || newcap < newlen) {
      newcap = newlen;
    }
    // The block may move here, so pointers obtained earlier from CBB_add_space or CBB_data are
    // stale after another append. Children survive because they store offsets.
    auto* newbuf = static_cast<uint8_t*>(TESSIL_realloc(base->buf, newcap));
    if (newbuf == nullptr) {
      base->error = 1;
      return 0;
    }
    base->buf = newbuf;
    base->cap = newcap;
  }
  if (out != nullptr) {
    *out = base->buf + base->len;
  }
  base->len = newlen;
  return 1;
}

// After a failure: the buffer refuses everything from now on.
void cbb_on_error(CBB* cbb) {
  cbb_buffer_st* base = cbb_get_base(cbb);
  if (base != nullptr) {
    base->error = 1;
  }
  // The child may be a local variable of the function that is failing, so the link must go before
  // that function returns.
  cbb->child = nullptr;
}

// Writes v in groups of seven bits, highest group first, with the top bit set on all octets but
// the last: 201 becomes 0x81 0x49.
int add_base128_integer(CBB* cbb, uint64_t v) {
  unsigned len_len = 0;
  uint64_t copy = v;
  while (copy > 0) {
    len_len++;
    copy >>= 7;
  }
  if (len_len == 0) {
    len_len = 1;  // the number 0 is one 0x00 octet
  }
  for (unsigned i = len_len - 1; i < len_len; i--) {
    uint8_t byte = (v >> (7 * i)) & 0x7f;
    if (i != 0) {
      byte |= 0x80;
    }
    if (!CBB_add_u8(cbb, byte)) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

int CBB_init(CBB* cbb, size_t initial_capacity) {
  CBB_zero(cbb);
  uint8_t* buf = static_cast<uint8_t*>(TESSIL_malloc(initial_capacity));
  // With capacity 0 a null buffer is accepted, and the first append allocates. On failure the
  // builder stays zeroed, so can_resize is 0 and CBB_cleanup frees nothing.
  if (initial_capacity > 0 && buf == nullptr) {
    return 0;
  }
  cbb_init(cbb, buf, initial_capacity, /*can_resize=*/1);
  return 1;
}

int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len) {
  CBB_zero(cbb);
  cbb_init(cbb, buf, len, /*can_resize=*/0);
  return 1;
}

void CBB_cleanup(CBB* cbb) {
  // Only a top-level builder owns anything.
  TESSIL_CHECK(!cbb->is_child);
  if (cbb->u.base.can_resize) {
    TESSIL_free(cbb->u.base.buf);
  }
  cbb->u.base.buf = nullptr;
}

// Closes the open child, and by recursion its descendants, writing the real length into the space
// reserved ahead of the contents. Without a child it only reports the error state. A closed child
// loses its base, so later writes to it fail.
int CBB_flush(CBB* cbb) {
  cbb_buffer_st* base = cbb_get_base(cbb);
  if (base == nullptr || base->error) {
    return 0;
  }
  if (cbb->child == nullptr) {
    return 1;
  }
  CBB* child_cbb = cbb->child;
  TESSIL_CHECK(child_cbb->is_child);
  cbb_child_st* child = &child_cbb->u.child;
  TESSIL_CHECK(child->base == base);
  const size_t child_start = child->offset + child->pending_len_len;
  size_t len;
  // Descendants are closed first, since that can lengthen the contents measured below. The other
  // tests catch a wrapped child_start and a buffer that ends before the contents begin.
  if (!CBB_flush(child_cbb) || child_start < child->offset || base->len < child_start) {
    goto err;
  }
  len = base->len - child_start;

  if (child->pending_is_asn1) {
    // The one reserved byte takes a short-form length, or the first octet of a long form whose
    // further octets are made room for by moving the contents up.
    TESSIL_CHECK(child->pending_len_len == 1);
    uint8_t len_len, initial_length_byte;
    if (len > 0xfffffffe) {
      TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      goto err;
    } else if (len > 0xffffff) {
      len_len = 5;
      initial_length_byte = 0x80 | 4;
    } else if (len > 0xffff) {
      len_len = 4;
      initial_length_byte = 0x80 | 3;
    } else if (len > 0xff) {
      len_len = 3;
      initial_length_byte = 0x80 | 2;
    } else if (len > 0x7f) {
      len_len = 2;
      initial_length_byte = 0x80 | 1;
    } else {
      len_len = 1;
      initial_length_byte = static_cast<uint8_t>(len);
      len = 0;
    }
    // For 200 content bytes len_len is 2: the buffer grows by one, the contents move up by one,
    // and the length reads 0x81 0xC8. base->buf must be read after the growth, which may move it.
    if (len_len != 1) {
      const size_t extra = len_len - 1;
      if (!cbb_buffer_add(base, nullptr, extra)) {
        goto err;
      }
      std::memmove(base->buf + child_start + extra, base->buf + child_start, len);
    }
    base->buf[child->offset++] = initial_length_byte;
    child->pending_len_len = len_len - 1;
  }

  // Stores len big-endian, last octet first. The unsigned index wraps below 0, which ends the
  // loop, and also skips it when pending_len_len is 0. Bits still left in len did not fit.
  for (size_t i = child->pending_len_len - 1; i < child->pending_len_len; i--) {
    base->buf[child->offset + i] = static_cast<uint8_t>(len);
    len >>= 8;
  }
  if (len != 0) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    goto err;
  }

  child->base = nullptr;
  cbb->child = nullptr;
  return 1;

err:
  cbb_on_error(cbb);
  return 0;
}

int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len) {
  if (cbb->is_child) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!CBB_flush(cbb)) {
    return 0;
  }
  if (cbb->u.base.can_resize && (out_data == nullptr || out_len == nullptr)) {
    // The caller would have no way to release the buffer.
    return 0;
  }
  if (out_data != nullptr) {
    *out_data = cbb->u.base.buf;
  }
  if (out_len != nullptr) {
    *out_len = cbb->u.base.len;
  }
  // A growable buffer now belongs to the caller; clearing the pointer keeps CBB_cleanup from
  // freeing the memory just handed out.
  cbb->u.base.buf = nullptr;
  CBB_cleanup(cbb);
  return 1;
}

const uint8_t* CBB_data(const CBB* cbb) {
  TESSIL_CHECK(cbb->child == nullptr);
  if (cbb->is_child) {
    TESSIL_CHECK(cbb->u.child.base != nullptr);
    return cbb->u.child.base->buf + cbb->u.child.offset + cbb->u.child.pending_len_len;
  }
  return cbb->u.base.buf;
}

size_t CBB_len(const CBB* cbb) {
  TESSIL_CHECK(cbb->child == nullptr);
  if (cbb->is_child) {
    TESSIL_CHECK(cbb->u.child.base != nullptr);
    TESSIL_CHECK(cbb->u.child.offset + cbb->u.child.pending_len_len <= cbb->u.child.base->len);
    return cbb->u.child.base->len - cbb->u.child.offset - cbb->u.child.pending_len_len;
  }
  return cbb->u.base.len;
}

int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len) {
  if (!CBB_flush(cbb) || !cbb_buffer_add(cbb_get_base(cbb), out_data, len)) {
    return 0;
  }
  return 1;
}

int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len) {
  uint8_t* dest;
  if (!CBB_add_space(cbb, &dest, len)) {
    return 0;
  }
  tessil_memcpy(dest, data, len);
  return 1;
}

int CBB_add_u8(CBB* cbb, uint8_t value) {
  uint8_t* dest;
  if (!CBB_add_space(cbb, &dest, 1)) {
    return 0;
  }
  *dest = value;
  return 1;
}

// Writes the tag and one placeholder length octet, then links out_contents as the open child. The
// caller must keep out_contents alive and in place until cbb is flushed, because cbb stores its
// address.
int CBB_add_asn1(CBB* cbb, CBB* out_contents, CBS_ASN1_TAG tag) {
  if (!CBB_flush(cbb)) {
    return 0;
  }
  const uint8_t tag_bits = static_cast<uint8_t>((tag >> CBS_ASN1_TAG_SHIFT) & 0xe0);
  const CBS_ASN1_TAG tag_number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  if (tag_number >= 0x1f) {
    // The high-tag-number form.
    if (!CBB_add_u8(cbb, tag_bits | 0x1f) || !add_base128_integer(cbb, tag_number)) {
      return 0;
    }
  } else if (!CBB_add_u8(cbb, static_cast<uint8_t>(tag_bits | tag_number))) {
    return 0;
  }

  cbb_buffer_st* base = cbb_get_base(cbb);
  const size_t offset = base->len;
  if (!CBB_add_u8(cbb, 0)) {
    return 0;
  }
  CBB_zero(out_contents);
  out_contents->is_child = 1;
  out_contents->u.child.base = base;
  out_contents->u.child.offset = offset;
  out_contents->u.child.pending_len_len = 1;
  out_contents->u.child.pending_is_asn1 = 1;
  cbb->child = out_contents;
  return 1;
}

// Emits the shortest non-negative encoding: 0 gives the content 00, 127 gives 7F and 128 gives 00
// 80.
int CBB_add_asn1_uint64_with_tag(CBB* cbb, uint64_t value, CBS_ASN1_TAG tag) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, tag)) {
    cbb_on_error(cbb);
    return 0;
  }
  bool started = false;
  for (int i = 0; i < 8; i++) {
    const uint8_t byte = static_cast<uint8_t>(value >> 8 * (7 - i));
    if (!started) {
      if (byte == 0) {
        continue;  // leading zero bytes
      }
      // A set top bit would make the value negative.
      if ((byte & 0x80) && !CBB_add_u8(&child, 0)) {
        cbb_on_error(cbb);
        return 0;
      }
      started = true;
    }
    if (!CBB_add_u8(&child, byte)) {
      cbb_on_error(cbb);
      return 0;
    }
  }
  if (!started && !CBB_add_u8(&child, 0)) {
    cbb_on_error(cbb);
    return 0;
  }
  // Closing the child here unlinks it before it goes out of scope.
  return CBB_flush(cbb);
}

int CBB_add_asn1_uint64(CBB* cbb, uint64_t value) {
  return CBB_add_asn1_uint64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

int CBB_add_asn1_bool(CBB* cbb, int value) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_BOOLEAN) || !CBB_add_u8(&child, value != 0 ? 0xff : 0) ||
      !CBB_flush(cbb)) {
    cbb_on_error(cbb);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
