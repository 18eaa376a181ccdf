// Numbers from hexadecimal and decimal text.
#include <climits>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using decode_func = int (*)(BIGNUM* bn, const char* in, int in_len);
using char_test_func = int (*)(int c);

// in_len hexadecimal digits, most significant first, into bn (zero on entry).
int decode_hex(BIGNUM* bn, const char* in, int in_len) {
  // The bit count passed below is four times the digit count, and this limit keeps it within
  // INT_MAX.
  if (in_len > INT_MAX / 4) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!bn_expand(bn, static_cast<size_t>(in_len) * 4)) {
    return 0;
  }
  // Groups of 16 digits from the end, one word each, least significant word first.
  int i = 0;
  // For the 17 digits abcdef0123456789a, the first pass puts bcdef0123456789a in d[0] and the
  // second puts the leading a in d[1].
  while (in_len > 0) {
    const int todo = in_len < 16 ? in_len : 16;
    BN_ULONG word = 0;
    for (int j = todo; j > 0; j--) {
      uint8_t digit = 0;
      TESSIL_fromxdigit(&digit, in[in_len - j]);
      word = (word << 4) | digit;
    }
    bn->d[i++] = word;
    in_len -= todo;
  }
  bn->width = i;
  return 1;
}

// in_len decimal digits into bn (zero on entry), 19 digits per word-sized step.
int decode_dec(BIGNUM* bn, const char* in, int in_len) {
  constexpr BN_ULONG kTenTo19 = 10000000000000000000u;
  // The first group holds in_len mod 19 digits, so that every later one holds 19.
  int j = 19 - in_len % 19;
  // Twenty digits give 20 % 19 = 1 and j = 18, so the first digit closes a group alone and the
  // other 19 form the next.
  if (j == 19) {
    j = 0;
  }
  BN_ULONG l = 0;
  for (int i = 0; i < in_len; i++) {
    l = l * 10 + static_cast<BN_ULONG>(in[i] - '0');
    if (++j == 19) {
      // On the first group bn is still zero, so the product is zero and only l counts. A group is
      // at most 10^19 - 1, which fits a 64-bit word.
      if (!BN_mul_word(bn, kTenTo19) || !BN_add_word(bn, l)) {
        return 0;
      }
      l = 0;
      j = 0;
    }
  }
  return 1;
}

int bn_x2bn(BIGNUM** outp, const char* in, decode_func decode, char_test_func want_char) {
  if (in == nullptr || *in == '\0') {
    return 0;
  }
  int neg = 0;
  if (*in == '-') {
    neg = 1;
    in++;
  }
  int digits = 0;
  // Counting the minus here keeps the returned total within int. The cast stops a char above 0x7f
  // from reaching the test as a negative int.
  while (digits + neg < INT_MAX && want_char(static_cast<unsigned char>(in[digits]))) {
    digits++;
  }
  if (digits == 0) {
    TESSIL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  const int consumed = digits + neg;
  if (outp == nullptr) {
    return consumed;
  }
  BIGNUM* ret = *outp;
  if (ret == nullptr) {
    ret = BN_new();
    if (ret == nullptr) {
      return 0;
    }
  } else {
    BN_zero(ret);
  }
  if (!decode(ret, in, digits)) {
    // *outp is not written before success, so null here still means that ret was allocated by this
    // call and must be freed.
    if (*outp == nullptr) {
      BN_free(ret);
    }
    return 0;
  }
  // Leading zero digits can leave zero words on top. Once they are trimmed, width 0 means zero,
  // which is how "-0" loses its sign.
  bn_set_minimal_width(ret);
  ret->neg = neg != 0 && ret->width != 0;
  *outp = ret;
  return consumed;
}

}  // namespace

int BN_hex2bn(BIGNUM** outp, const char* in) {
  return bn_x2bn(outp, in, decode_hex, TESSIL_isxdigit);
}

int BN_dec2bn(BIGNUM** outp, const char* in) {
  return bn_x2bn(outp, in, decode_dec, TESSIL_isdigit);
}

int BN_asc2bn(BIGNUM** outp, const char* in) {
  const char* const orig_in = in;
  if (*in == '-') {
    in++;
  }
  if (in[0] == '0' && (in[1] == 'X' || in[1] == 'x')) {
    if (!BN_hex2bn(outp, in + 2)) {
      return 0;
    }
  } else if (!BN_dec2bn(outp, in)) {
    return 0;
  }
  // The minus was skipped before parsing, so the sign is put back here, except on zero.
  if (outp != nullptr && *orig_in == '-' && !BN_is_zero(*outp)) {
    (*outp)->neg = 1;
  }
  return 1;
}

TESSIL_END_NAMESPACE
