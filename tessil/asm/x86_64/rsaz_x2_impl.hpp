#pragma once
// The paired exponentiation in 52-bit digits without its kernels: the conversions to and from
// 52-bit form, the Montgomery set-up of both moduli, the 5-bit window loop over a table of 32
// pairs, and the two working blocks. The kernels (almost-Montgomery products of one number and
// of a pair, and the table fetch) come in a kernel set: the AVX-512 IFMA one of rsaz_avx512.cpp,
// or the word-serial model the tests check it against. Everything here has internal linkage.
//
// 52-bit form: digit i (bits [52 i, 52 i + 52)) in slot i of L 64-bit slots, D = ceil((modlen +
// 2) / 52) digits, slots D..L-1 zero, L the next multiple of 4. A pair is two such numbers one
// after the other. R = 2^(52 D) > 4m, and Montgomery values are kept below 2m.
//
// Every step runs in time and with memory accesses that depend only on modlen: exponent words are
// read at positions fixed by the loop counter, and every fetch reads the whole table.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

// A test binary may define this to see the window loop's reads: the exponent word index of each
// window read (what = 0) and each table fetch (what = 1, the byte offset of the table in block B's aligned area).
__attribute__((weak)) void rsaz_x2_trace_for_testing(int what, size_t value);

// One almost-Montgomery product of one number (out = a b R^-1 mod m below 2m for a, b < 2m) and
// of a pair (k0 the two constants, first number first), and the fetch of (first number of entry
// idx1, second number of entry idx2) from the table of 32 pairs.
struct rsaz_x2_kernels {
  void (*amm_x1)(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                 uint64_t k0);
  void (*amm_x2)(uint64_t* out, const uint64_t* a, const uint64_t* b, const uint64_t* m,
                 const uint64_t k0[2]);
  void (*extract)(uint64_t* out, const uint64_t* table, int idx1, int idx2);
};

// The IFMA kernel set of a modlen (rsaz_avx512.cpp), for the tests' word-for-word comparison with
// the model; 0 for another modlen. Only for a processor with AVX-512 IFMA.
int rsaz_x2_ifma_kernels_for_testing(int modlen, rsaz_x2_kernels* out);

namespace {

constexpr uint64_t kDigit52Mask = (uint64_t{1} << 52) - 1;


// The sizes of one modlen: digits D, slots L, exponent words E.
struct rsaz_x2_sizes {
  size_t digits, slots, exp_words;
};

inline size_t number_of_digits(size_t bitsize, size_t digit_size) {
  return (bitsize + digit_size - 1) / digit_size;
}

inline bool rsaz_x2_sizes_for(int modlen, rsaz_x2_sizes* out) {
  if (modlen != 1024 && modlen != 1536 && modlen != 2048) {
    return false;
  }
  const size_t bits = static_cast<size_t>(modlen);
  out->digits = number_of_digits(bits + 2, 52);
  out->slots = number_of_digits(out->digits * 64, 256) * 4;
  out->exp_words = bits / 64;
  return true;
}

// Up to 8 bytes, little-endian, into a word; the low out_len bytes of a word, little-endian.
inline uint64_t get_digit(const uint8_t* in, size_t in_len) {
  uint64_t digit = 0;
  for (size_t i = in_len; i-- > 0;) {
    digit = (digit << 8) | in[i];
  }
  return digit;
}
inline void put_digit(uint8_t* out, size_t out_len, uint64_t digit) {
  for (size_t i = 0; i < out_len; i++) {
    out[i] = static_cast<uint8_t>(digit);
    digit >>= 8;
  }
}

// The in_bitsize / 8 little-endian bytes of `in` as 52-bit digits, zeros up to out_len slots.
inline void to_words52(uint64_t* out, size_t out_len, const uint64_t* in, size_t in_bitsize) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  const size_t in_len = in_bitsize / 8;
  const size_t digits = number_of_digits(in_bitsize, 52);
  TESSIL_CHECK(out_len >= digits);
  for (size_t i = 0; i < digits; i++) {
    // Digit i starts at bit 52 i: byte 13 i / 2, shifted by 4 when i is odd.
    const size_t start = 52 * i / 8;
    const size_t shift = (52 * i) % 8;
    const size_t avail = in_len - start < 8 ? in_len - start : 8;
    out[i] = (get_digit(bytes + start, avail) >> shift) & kDigit52Mask;
  }
  for (size_t i = digits; i < out_len; i++) {
    out[i] = 0;
  }
}

// The value of the 52-bit digits as out_bitsize / 8 little-endian bytes (out's words zeroed
// first); digits beyond out_bitsize are not read.
inline void from_words52(uint64_t* out, size_t out_bitsize, const uint64_t* in) {
  const size_t out_words = number_of_digits(out_bitsize, 64);
  std::memset(out, 0, out_words * sizeof(uint64_t));
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  const size_t out_len = out_bitsize / 8;
  const size_t digits = number_of_digits(out_bitsize, 52);
  for (size_t i = 0; i < digits; i++) {
    // Digits sit on half-byte boundaries: OR the shifted digit into its (at most 8) bytes.
    const size_t start = 52 * i / 8;
    const size_t shift = (52 * i) % 8;
    const size_t len = out_len - start < 8 ? out_len - start : 8;
    const uint64_t old = get_digit(bytes + start, len);
    put_digit(bytes + start, len, old | (in[i] << shift));
  }
}

inline void set_bit(uint64_t* a, size_t idx) { a[idx / 52] |= uint64_t{1} << (idx % 52); }

inline void rsaz_x2_trace(int what, size_t value) {
  if (rsaz_x2_trace_for_testing != nullptr) {
    rsaz_x2_trace_for_testing(what, value);
  }
}

// The paired exponentiation on numbers in 52-bit form: out (a pair; may be rr) = (base1^exp1,
// base2^exp2) out of Montgomery form, at most m. 0 for an unsupported modlen or a failed
// allocation of block B.
inline int rsaz_mod_exp_x2_with(const rsaz_x2_kernels& k, uint64_t* out, const uint64_t* base,
                                const uint64_t* const exp[2], const uint64_t* m,
                                const uint64_t* rr, const uint64_t k0[2], int modlen) {
  rsaz_x2_sizes sz;
  if (!rsaz_x2_sizes_for(modlen, &sz)) {
    return 0;
  }
  const size_t L = sz.slots;
  const size_t E = sz.exp_words;
  const size_t pair = 2 * L;  // slots per pair
  const size_t block_bytes = (2 * pair + 32 * pair) * sizeof(uint64_t) + 2 * (E + 1) * 8 + 64;
  void* block = TESSIL_malloc(block_bytes);
  if (block == nullptr) {
    return 0;
  }
  std::memset(block, 0, block_bytes);
  auto* acc = static_cast<uint64_t*>(align_pointer(block, 64));
  uint64_t* mult = acc + pair;
  uint64_t* table = mult + pair;
  uint64_t* exp_copy = table + 32 * pair;

  // The table: entry 0 = (R, R) mod m, entry 1 = the bases in Montgomery form, then squares and
  // products.
  mult[0] = 1;
  mult[L] = 1;
  k.amm_x2(table, mult, rr, m, k0);
  k.amm_x2(table + pair, base, rr, m, k0);
  for (size_t i = 1; i < 16; i++) {
    k.amm_x2(table + 2 * i * pair, table + i * pair, table + i * pair, m, k0);
    k.amm_x2(table + (2 * i + 1) * pair, table + 2 * i * pair, table + pair, m, k0);
  }

  // Each exponent followed by a zero word, so that a window may read the next word.
  std::memcpy(exp_copy, exp[0], E * sizeof(uint64_t));
  std::memcpy(exp_copy + E + 1, exp[1], E * sizeof(uint64_t));
  const uint64_t* e1 = exp_copy;
  const uint64_t* e2 = exp_copy + E + 1;

  // The top window holds the top modlen mod 5 bits (4, 1 or 3); modlen is a multiple of 64, so
  // the shift leaves exactly them.
  const size_t table_offset = static_cast<size_t>(table - acc) * sizeof(uint64_t);
  size_t bit = static_cast<size_t>(modlen) - static_cast<size_t>(modlen) % 5;
  rsaz_x2_trace(0, bit / 64);
  rsaz_x2_trace(1, table_offset);
  k.extract(acc, table, static_cast<int>(e1[bit / 64] >> (bit % 64)),
            static_cast<int>(e2[bit / 64] >> (bit % 64)));
  while (bit >= 5) {
    bit -= 5;
    const size_t word = bit / 64;
    const size_t shift = bit % 64;
    uint64_t t1 = e1[word] >> shift;
    uint64_t t2 = e2[word] >> shift;
    rsaz_x2_trace(0, word);
    if (shift > 59) {
      // The window straddles two words (a public position).
      t1 |= e1[word + 1] << (64 - shift);
      t2 |= e2[word + 1] << (64 - shift);
      rsaz_x2_trace(0, word + 1);
    }
    rsaz_x2_trace(1, table_offset);
    k.extract(mult, table, static_cast<int>(t1 & 31), static_cast<int>(t2 & 31));
    for (int s = 0; s < 5; s++) {
      k.amm_x2(acc, acc, acc, m, k0);
    }
    k.amm_x2(acc, acc, mult, m, k0);
  }

  // Out of Montgomery form: a product with one.
  std::memset(mult, 0, pair * sizeof(uint64_t));
  mult[0] = 1;
  mult[L] = 1;
  k.amm_x2(out, acc, mult, m, k0);

  TESSIL_cleanse(block, block_bytes);
  TESSIL_free(block);
  return 1;
}

// The whole paired exponentiation on normal-form words (see RSAZ_mod_exp_avx512_x2).
inline int rsaz_mod_exp_x2_words_with(const rsaz_x2_kernels& k, BN_ULONG* res1,
                                      const BN_ULONG* base1, const BN_ULONG* exp1,
                                      const BN_ULONG* m1, const BN_ULONG* rr1, BN_ULONG k0_1,
                                      BN_ULONG* res2, const BN_ULONG* base2, const BN_ULONG* exp2,
                                      const BN_ULONG* m2, const BN_ULONG* rr2, BN_ULONG k0_2,
                                      int modlen) {
  rsaz_x2_sizes sz;
  if (!rsaz_x2_sizes_for(modlen, &sz)) {
    return 0;
  }
  const size_t L = sz.slots;
  const size_t bits = static_cast<size_t>(modlen);
  const size_t block_bytes = 7 * L * 8 + 64;
  void* block = TESSIL_malloc(block_bytes);
  if (block == nullptr) {
    return 0;
  }
  auto* base = static_cast<uint64_t*>(align_pointer(block, 64));
  uint64_t* m = base + 2 * L;
  uint64_t* rr = m + 2 * L;
  uint64_t* conv = rr + 2 * L;
  to_words52(base, L, base1, bits);
  to_words52(base + L, L, base2, bits);
  to_words52(m, L, m1, bits);
  to_words52(m + L, L, m2, bits);
  to_words52(rr, L, rr1, bits);
  to_words52(rr + L, L, rr2, bits);

  // rr = 2^(2 modlen): two products, with itself and with 2^p (p = 4 (52 D - modlen)), give
  // 2^(104 D) = R^2 mod m.
  std::memset(conv, 0, L * sizeof(uint64_t));
  set_bit(conv, 4 * (52 * sz.digits - bits));
  const uint64_t k0[2] = {k0_1, k0_2};
  for (size_t i = 0; i < 2; i++) {
    k.amm_x1(rr + i * L, rr + i * L, rr + i * L, m + i * L, k0[i]);
    k.amm_x1(rr + i * L, rr + i * L, conv, m + i * L, k0[i]);
  }

  const uint64_t* const exps[2] = {exp1, exp2};
  int ret = rsaz_mod_exp_x2_with(k, rr, base, exps, m, rr, k0, modlen);
  if (ret) {
    // The results are at most m: one masked subtraction reduces them fully.
    from_words52(res1, bits, rr);
    from_words52(res2, bits, rr + L);
    const size_t words = bits / 64;
    bn_reduce_once_in_place(res1, 0, m1, base, words);
    bn_reduce_once_in_place(res2, 0, m2, base, words);
  }
  TESSIL_cleanse(block, block_bytes);
  TESSIL_free(block);
  return ret;
}

}  // namespace

TESSIL_END_NAMESPACE
