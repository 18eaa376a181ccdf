// Constant-time bitsliced AES for processors with neither AES-NI nor SSSE3. Up to eight blocks
// share one pass: word j of a batch holds bit j of every byte of all eight blocks, the S-box is
// a Boolean circuit on those eight words, and no table, branch or address depends on key or
// data. Only baseline SSE2 is used.
#include <emmintrin.h>

#include <cstring>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/mem.hpp"

// Encrypts and decrypts AES blocks as eight bit planes, using fixed logic operations, shifts and
// shuffles. Key setup writes an ordinary byte-order schedule into the key record. A block or CTR
// call expands that record into planes, loads its input with aes_nohw_to_batch, runs the rounds on
// the planes and returns to bytes through aes_nohw_from_batch. Calls share nothing but the
// caller's record, whose `rounds` must come from the setup here, since the round loops rely on 10,
// 12 or 14.
TESSIL_BEGIN_NAMESPACE
namespace {

using aes_word_t = __m128i;

// Block layout: block i in word i, byte k of the block in bits 8k..8k+7.
// Bitsliced layout: bit 8k + i of word j is bit j of byte k of block i.
struct AES_NOHW_BATCH {
  // Which of the two layouts the words are in is not recorded; the round functions expect the
  // bitsliced one.
  aes_word_t w[8];
};

// Sized for AES-256, which needs 15 round keys. Shorter keys leave the last entries unset, and the
// round loops stop before them.
struct AES_NOHW_SCHEDULE {
  AES_NOHW_BATCH keys[AES_MAXNR + 1];
};

// Round constants, the powers of 2 in GF(2^8): after 0x80, doubling wraps to 0x1b and then 0x36.
// Ten entries suffice because AES-128, the heaviest user, ends at i / nk = 10.
constexpr std::uint8_t aes_nohw_rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                            0x20, 0x40, 0x80, 0x1b, 0x36};

inline aes_word_t aes_nohw_and(aes_word_t a, aes_word_t b) { return _mm_and_si128(a, b); }
inline aes_word_t aes_nohw_or(aes_word_t a, aes_word_t b) { return _mm_or_si128(a, b); }
inline aes_word_t aes_nohw_xor(aes_word_t a, aes_word_t b) { return _mm_xor_si128(a, b); }
inline aes_word_t aes_nohw_not(aes_word_t a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }

// t = ((a >> s) ^ b) & m; a ^= t << s; b ^= t, on every 32-bit lane.
template <int S>
inline void aes_nohw_swap_bits(aes_word_t& a, aes_word_t& b, std::uint32_t mask) {
  const aes_word_t m = _mm_set1_epi32(static_cast<int>(mask));
  const aes_word_t t = aes_nohw_and(aes_nohw_xor(_mm_srli_epi32(a, S), b), m);
  a = aes_nohw_xor(a, _mm_slli_epi32(t, S));
  b = aes_nohw_xor(b, t);
}

// Converts between the block and the bitsliced layout; its own inverse.
void aes_nohw_transpose(AES_NOHW_BATCH* batch) {
  aes_word_t* w = batch->w;
  aes_nohw_swap_bits<1>(w[0], w[1], 0x55555555);
  aes_nohw_swap_bits<1>(w[2], w[3], 0x55555555);
  aes_nohw_swap_bits<1>(w[4], w[5], 0x55555555);
  aes_nohw_swap_bits<1>(w[6], w[7], 0x55555555);
  aes_nohw_swap_bits<2>(w[0], w[2], 0x33333333);
  aes_nohw_swap_bits<2>(w[1], w[3], 0x33333333);
  aes_nohw_swap_bits<2>(w[4], w[6], 0x33333333);
  aes_nohw_swap_bits<2>(w[5], w[7], 0x33333333);
  aes_nohw_swap_bits<4>(w[0], w[4], 0x0f0f0f0f);
  aes_nohw_swap_bits<4>(w[1], w[5], 0x0f0f0f0f);
  aes_nohw_swap_bits<4>(w[2], w[6], 0x0f0f0f0f);
  aes_nohw_swap_bits<4>(w[3], w[7], 0x0f0f0f0f);
}

// `num_blocks` may be at most 8, the number of words in a batch.
void aes_nohw_to_batch(AES_NOHW_BATCH* out, const std::uint8_t* in, std::size_t num_blocks) {
  // Unused blocks are zeroed so that a short batch computes on defined values; their results are
  // simply not stored.
  for (auto& w : out->w) w = _mm_setzero_si128();
  for (std::size_t i = 0; i < num_blocks; i++) {
    out->w[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
  }
  aes_nohw_transpose(out);
}

void aes_nohw_from_batch(std::uint8_t* out, std::size_t num_blocks, const AES_NOHW_BATCH* batch) {
  // The transpose works in place, so it runs on a copy to leave the caller's batch in bitsliced
  // form. The copy ends up holding output bytes and is wiped below.
  AES_NOHW_BATCH copy = *batch;
  aes_nohw_transpose(&copy);
  for (std::size_t i = 0; i < num_blocks; i++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), copy.w[i]);
  }
  TESSIL_cleanse(&copy, sizeof(copy));
}

// XOR acts on each bit separately, so a key in the same bitsliced layout can be added plane by
// plane.
void aes_nohw_add_round_key(AES_NOHW_BATCH* batch, const AES_NOHW_BATCH* key) {
  for (int i = 0; i < 8; i++) batch->w[i] = aes_nohw_xor(batch->w[i], key->w[i]);
}

// The Boyar-Peralta straight-line S-box circuit: 32 AND gates and XORs over the eight planes,
// with the output planes 0, 1, 5 and 6 complemented (0x63). Inputs x0..x7 are bits 7..0.
void aes_nohw_sub_bytes(AES_NOHW_BATCH* batch) {
  aes_word_t* w = batch->w;
  // The circuit numbers its inputs from the most significant bit, the batch from the least, hence
  // the reversed order here and again where the outputs are stored.
  const aes_word_t x0 = w[7], x1 = w[6], x2 = w[5], x3 = w[4];
  const aes_word_t x4 = w[3], x5 = w[2], x6 = w[1], x7 = w[0];

  // Top linear transform.
  const aes_word_t y14 = aes_nohw_xor(x3, x5);
  const aes_word_t y13 = aes_nohw_xor(x0, x6);
  const aes_word_t y9 = aes_nohw_xor(x0, x3);
  const aes_word_t y8 = aes_nohw_xor(x0, x5);
  const aes_word_t t0 = aes_nohw_xor(x1, x2);
  const aes_word_t y1 = aes_nohw_xor(t0, x7);
  const aes_word_t y4 = aes_nohw_xor(y1, x3);
  const aes_word_t y12 = aes_nohw_xor(y13, y14);
  const aes_word_t y2 = aes_nohw_xor(y1, x0);
  const aes_word_t y5 = aes_nohw_xor(y1, x6);
  const aes_word_t y3 = aes_nohw_xor(y5, y8);
  const aes_word_t t1 = aes_nohw_xor(x4, y12);
  const aes_word_t y15 = aes_nohw_xor(t1, x5);
  const aes_word_t y20 = aes_nohw_xor(t1, x1);
  const aes_word_t y6 = aes_nohw_xor(y15, x7);
  const aes_word_t y10 = aes_nohw_xor(y15, t0);
  const aes_word_t y11 = aes_nohw_xor(y20, y9);
  const aes_word_t y7 = aes_nohw_xor(x7, y11);
  const aes_word_t y17 = aes_nohw_xor(y10, y11);
  const aes_word_t y19 = aes_nohw_xor(y10, y8);
  const aes_word_t y16 = aes_nohw_xor(t0, y11);
  const aes_word_t y21 = aes_nohw_xor(y13, y16);
  const aes_word_t y18 = aes_nohw_xor(x0, y16);

  // Shared non-linear middle: inversion in GF(2^8) through GF(2^4).
  const aes_word_t t2 = aes_nohw_and(y12, y15);
  const aes_word_t t3 = aes_nohw_and(y3, y6);
  const aes_word_t t4 = aes_nohw_xor(t3, t2);
  const aes_word_t t5 = aes_nohw_and(y4, x7);
  const aes_word_t t6 = aes_nohw_xor(t5, t2);
  const aes_word_t t7 = aes_nohw_and(y13, y16);
  const aes_word_t t8 = aes_nohw_and(y5, y1);
  const aes_word_t t9 = aes_nohw_xor(t8, t7);
  const aes_word_t t10 = aes_nohw_and(y2, y7);
  const aes_word_t t11 = aes_nohw_xor(t10, t7);
  const aes_word_t t12 = aes_nohw_and(y9, y11);
  const aes_word_t t13 = aes_nohw_and(y14, y17);
  const aes_word_t t14 = aes_nohw_xor(t13, t12);
  const aes_word_t t15 = aes_nohw_and(y8, y10);
  const aes_word_t t16 = aes_nohw_xor(t15, t12);
  const aes_word_t t17 = aes_nohw_xor(t4, t14);
  const aes_word_t t18 = aes_nohw_xor(t6, t16);
  const aes_word_t t19 = aes_nohw_xor(t9, t14);
  const aes_word_t t20 = aes_nohw_xor(t11, t16);
  const aes_word_t t21 = aes_nohw_xor(t17, y20);
  const aes_word_t t22 = aes_nohw_xor(t18, y19);
  const aes_word_t t23 = aes_nohw_xor(t19, y21);
  const aes_word_t t24 = aes_nohw_xor(t20, y18);
  const aes_word_t t25 = aes_nohw_xor(t21, t22);
  const aes_word_t t26 = aes_nohw_and(t21, t23);
  // From here to t40 the inversion takes place in the small field, followed by the sums t41 to
  // t45. Zero needs no special case and comes out as zero, as AES requires.
  const aes_word_t t27 = aes_nohw_xor(t24, t26);
  const aes_word_t t28 = aes_nohw_and(t25, t27);
  const aes_word_t t29 = aes_nohw_xor(t28, t22);
  const aes_word_t t30 = aes_nohw_xor(t23, t24);
  const aes_word_t t31 = aes_nohw_xor(t22, t26);
  const aes_word_t t32 = aes_nohw_and(t31, t30);
  const aes_word_t t33 = aes_nohw_xor(t32, t24);
  const aes_word_t t34 = aes_nohw_xor(t23, t33);
  const aes_word_t t35 = aes_nohw_xor(t27, t33);
  const aes_word_t t36 = aes_nohw_and(t24, t35);
  const aes_word_t t37 = aes_nohw_xor(t36, t34);
  const aes_word_t t38 = aes_nohw_xor(t27, t36);
  const aes_word_t t39 = aes_nohw_and(t29, t38);
  const aes_word_t t40 = aes_nohw_xor(t25, t39);
  const aes_word_t t41 = aes_nohw_xor(t40, t37);
  const aes_word_t t42 = aes_nohw_xor(t29, t33);
  const aes_word_t t43 = aes_nohw_xor(t29, t40);
  const aes_word_t t44 = aes_nohw_xor(t33, t37);
  const aes_word_t t45 = aes_nohw_xor(t42, t41);
  // Eighteen ANDs multiply the small-field inverse back against the prepared input sums, giving
  // the terms that the output transform combines.
  const aes_word_t z0 = aes_nohw_and(t44, y15);
  const aes_word_t z1 = aes_nohw_and(t37, y6);
  const aes_word_t z2 = aes_nohw_and(t33, x7);
  const aes_word_t z3 = aes_nohw_and(t43, y16);
  const aes_word_t z4 = aes_nohw_and(t40, y1);
  const aes_word_t z5 = aes_nohw_and(t29, y7);
  const aes_word_t z6 = aes_nohw_and(t42, y11);
  const aes_word_t z7 = aes_nohw_and(t45, y17);
  const aes_word_t z8 = aes_nohw_and(t41, y10);
  const aes_word_t z9 = aes_nohw_and(t44, y12);
  const aes_word_t z10 = aes_nohw_and(t37, y3);
  const aes_word_t z11 = aes_nohw_and(t33, y4);
  const aes_word_t z12 = aes_nohw_and(t43, y13);
  const aes_word_t z13 = aes_nohw_and(t40, y5);
  const aes_word_t z14 = aes_nohw_and(t29, y2);
  const aes_word_t z15 = aes_nohw_and(t42, y9);
  const aes_word_t z16 = aes_nohw_and(t45, y14);
  const aes_word_t z17 = aes_nohw_and(t41, y8);

  // Bottom linear transform.
  const aes_word_t t46 = aes_nohw_xor(z15, z16);
  const aes_word_t t47 = aes_nohw_xor(z10, z11);
  const aes_word_t t48 = aes_nohw_xor(z5, z13);
  const aes_word_t t49 = aes_nohw_xor(z9, z10);
  const aes_word_t t50 = aes_nohw_xor(z2, z12);
  const aes_word_t t51 = aes_nohw_xor(z2, z5);
  const aes_word_t t52 = aes_nohw_xor(z7, z8);
  const aes_word_t t53 = aes_nohw_xor(z0, z3);
  const aes_word_t t54 = aes_nohw_xor(z6, z7);
  const aes_word_t t55 = aes_nohw_xor(z16, z17);
  const aes_word_t t56 = aes_nohw_xor(z12, t48);
  const aes_word_t t57 = aes_nohw_xor(t50, t53);
  const aes_word_t t58 = aes_nohw_xor(z4, t46);
  const aes_word_t t59 = aes_nohw_xor(z3, t54);
  const aes_word_t t60 = aes_nohw_xor(t46, t57);
  const aes_word_t t61 = aes_nohw_xor(z14, t57);
  const aes_word_t t62 = aes_nohw_xor(t52, t58);
  const aes_word_t t63 = aes_nohw_xor(t49, t58);
  const aes_word_t t64 = aes_nohw_xor(z4, t59);
  const aes_word_t t65 = aes_nohw_xor(t61, t62);
  const aes_word_t t66 = aes_nohw_xor(z1, t63);
  const aes_word_t s0 = aes_nohw_xor(t59, t63);
  // A complement flips that bit for every byte at once, which adds the affine constant without
  // loading it separately.
  const aes_word_t s6 = aes_nohw_not(aes_nohw_xor(t56, t62));
  const aes_word_t s7 = aes_nohw_not(aes_nohw_xor(t48, t60));
  const aes_word_t t67 = aes_nohw_xor(t64, t65);
  const aes_word_t s3 = aes_nohw_xor(t53, t66);
  const aes_word_t s4 = aes_nohw_xor(t51, t66);
  const aes_word_t s5 = aes_nohw_xor(t47, t65);
  const aes_word_t s1 = aes_nohw_not(aes_nohw_xor(t64, s3));
  const aes_word_t s2 = aes_nohw_not(aes_nohw_xor(t55, t67));

  w[0] = s7;
  w[1] = s6;
  w[2] = s5;
  w[3] = s4;
  w[4] = s3;
  w[5] = s2;
  w[6] = s1;
  w[7] = s0;
}

// Inverse of the S-box's affine map: plane i = plane (i+2) ^ plane (i+5) ^ plane (i+7),
// complemented for i = 0 and 2 (0x05).
void aes_nohw_sub_bytes_inv_affine(AES_NOHW_BATCH* batch) {
  aes_word_t a[8];
  // Every output plane needs three input planes, so the inputs are saved before any of them is
  // overwritten.
  for (int i = 0; i < 8; i++) a[i] = batch->w[i];
  for (int i = 0; i < 8; i++) {
    aes_word_t v = aes_nohw_xor(aes_nohw_xor(a[(i + 2) % 8], a[(i + 5) % 8]), a[(i + 7) % 8]);
    if (i == 0 || i == 2) v = aes_nohw_not(v);
    batch->w[i] = v;
  }
}

// The S-box is inversion followed by an affine map. Undoing the map before and after the forward
// circuit leaves the map's inverse and then the inversion, which is the inverse S-box. Byte 0x63
// becomes 0, the circuit returns 0x63, and the second pass gives 0.
void aes_nohw_inv_sub_bytes(AES_NOHW_BATCH* batch) {
  aes_nohw_sub_bytes_inv_affine(batch);
  aes_nohw_sub_bytes(batch);
  aes_nohw_sub_bytes_inv_affine(batch);
}

// A 32-bit lane is one column with row 0 in its lowest byte, so this selects row r of all four
// columns.
inline aes_word_t aes_nohw_row_mask(int r) {
  return _mm_set1_epi32(static_cast<int>(0xffu << (8 * r)));
}

// ShiftRows: row r, column c takes the byte of column c + r (mod 4); the inverse takes c - r.
template <bool Inverse>
void aes_nohw_rotate_rows(AES_NOHW_BATCH* batch) {
  for (auto& w : batch->w) {
    const aes_word_t r0 = aes_nohw_and(w, aes_nohw_row_mask(0));
    const aes_word_t r1 = aes_nohw_and(w, aes_nohw_row_mask(1));
    const aes_word_t r2 = aes_nohw_and(w, aes_nohw_row_mask(2));
    const aes_word_t r3 = aes_nohw_and(w, aes_nohw_row_mask(3));
    // Moving whole lanes moves a row between columns. Forward, row 1 of column 0 comes from lane
    // 1, the last argument of _MM_SHUFFLE. Rows 1 and 3 exchange shuffles for the inverse, while
    // row 2 moves by two columns and is the same both ways.
    const aes_word_t s1 = Inverse ? _mm_shuffle_epi32(r1, _MM_SHUFFLE(2, 1, 0, 3))
                                  : _mm_shuffle_epi32(r1, _MM_SHUFFLE(0, 3, 2, 1));
    const aes_word_t s3 = Inverse ? _mm_shuffle_epi32(r3, _MM_SHUFFLE(0, 3, 2, 1))
                                  : _mm_shuffle_epi32(r3, _MM_SHUFFLE(2, 1, 0, 3));
    w = aes_nohw_or(aes_nohw_or(r0, s1),
                    aes_nohw_or(_mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 0, 3, 2)), s3));
  }
}

void aes_nohw_shift_rows(AES_NOHW_BATCH* batch) { aes_nohw_rotate_rows<false>(batch); }
void aes_nohw_inv_shift_rows(AES_NOHW_BATCH* batch) { aes_nohw_rotate_rows<true>(batch); }

// Row r takes row r + 1 of the same column: every 32-bit lane rotated right by 8 bits.
inline aes_word_t aes_nohw_rotate_rows_down(aes_word_t v) {
  // A lane holding rows (a0, a1, a2, a3) becomes (a1, a2, a3, a0); the left shift brings row 0
  // round to row 3.
  return aes_nohw_or(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24));
}

// Row r takes row r + 2.
inline aes_word_t aes_nohw_rotate_rows_twice(aes_word_t v) {
  return aes_nohw_or(_mm_srli_epi32(v, 16), _mm_slli_epi32(v, 16));
}

// Each new byte is 2(a0 ^ a1) ^ a1 ^ (a2 ^ a3), counting rows from its own. For the column db 13
// 53 45, db ^ 13 is c8, which doubles to 8b; XOR with 13 and with 53 ^ 45 = 16 gives 8e.
void aes_nohw_mix_columns(AES_NOHW_BATCH* batch) {
  aes_word_t* a = batch->w;
  aes_word_t r[8], t[8];
  for (int j = 0; j < 8; j++) {
    r[j] = aes_nohw_rotate_rows_down(a[j]);
    t[j] = aes_nohw_xor(a[j], r[j]);
  }
  auto twice = aes_nohw_rotate_rows_twice;
  // Doubling moves plane j - 1 into plane j and folds plane 7 back into planes 0, 1, 3 and 4, the
  // bits of 0x1b. That is why t[7] turns up in these four lines.
  a[0] = aes_nohw_xor(aes_nohw_xor(t[7], r[0]), twice(t[0]));
  a[1] = aes_nohw_xor(aes_nohw_xor(aes_nohw_xor(t[0], t[7]), r[1]), twice(t[1]));
  a[2] = aes_nohw_xor(aes_nohw_xor(t[1], r[2]), twice(t[2]));
  a[3] = aes_nohw_xor(aes_nohw_xor(aes_nohw_xor(t[2], t[7]), r[3]), twice(t[3]));
  a[4] = aes_nohw_xor(aes_nohw_xor(aes_nohw_xor(t[3], t[7]), r[4]), twice(t[4]));
  a[5] = aes_nohw_xor(aes_nohw_xor(t[4], r[5]), twice(t[5]));
  a[6] = aes_nohw_xor(aes_nohw_xor(t[5], r[6]), twice(t[6]));
  a[7] = aes_nohw_xor(aes_nohw_xor(t[6], r[7]), twice(t[7]));
}

// Multiplies every column by the circulant (05, 00, 04, 00), then runs MixColumns; the product
// is InvMixColumns.
void aes_nohw_inv_mix_columns(AES_NOHW_BATCH* batch) {
  aes_word_t* a = batch->w;
  aes_word_t u[8];
  // 5a ^ 4b equals a ^ 4(a ^ b), so one sum of rows r and r + 2 is enough. The lines below
  // multiply it by 4, folding planes 6 and 7 back in. Combined with MixColumns, the first
  // coefficient is 2*5 ^ 1*4 = 0e and the second 3*5 ^ 1*4 = 0b, as InvMixColumns needs.
  for (int j = 0; j < 8; j++) u[j] = aes_nohw_xor(a[j], aes_nohw_rotate_rows_twice(a[j]));
  a[0] = aes_nohw_xor(a[0], u[6]);
  a[1] = aes_nohw_xor(a[1], aes_nohw_xor(u[6], u[7]));
  a[2] = aes_nohw_xor(a[2], aes_nohw_xor(u[0], u[7]));
  a[3] = aes_nohw_xor(a[3], aes_nohw_xor(u[1], u[6]));
  a[4] = aes_nohw_xor(a[4], aes_nohw_xor(aes_nohw_xor(u[2], u[6]), u[7]));
  a[5] = aes_nohw_xor(a[5], aes_nohw_xor(u[3], u[7]));
  a[6] = aes_nohw_xor(a[6], u[4]);
  a[7] = aes_nohw_xor(a[7], u[5]);
  aes_nohw_mix_columns(batch);
}

// Ten rounds means nine passes of the loop and a last round without MixColumns, using round keys 0
// to 10.
void aes_nohw_encrypt_batch(const AES_NOHW_SCHEDULE* key, unsigned num_rounds,
                            AES_NOHW_BATCH* batch) {
  aes_nohw_add_round_key(batch, &key->keys[0]);
  for (unsigned i = 1; i < num_rounds; i++) {
    aes_nohw_sub_bytes(batch);
    aes_nohw_shift_rows(batch);
    aes_nohw_mix_columns(batch);
    aes_nohw_add_round_key(batch, &key->keys[i]);
  }
  aes_nohw_sub_bytes(batch);
  aes_nohw_shift_rows(batch);
  aes_nohw_add_round_key(batch, &key->keys[num_rounds]);
}

// Undoes the encryption steps in exact reverse. The round key is added before InvMixColumns, so
// the encryption schedule serves unchanged; swapping these two steps would call for transformed
// round keys.
void aes_nohw_decrypt_batch(const AES_NOHW_SCHEDULE* key, unsigned num_rounds,
                            AES_NOHW_BATCH* batch) {
  aes_nohw_add_round_key(batch, &key->keys[num_rounds]);
  // The unsigned index stops at 1 and so never wraps; round key 0 is added after the loop.
  for (unsigned i = num_rounds - 1; i > 0; i--) {
    aes_nohw_inv_shift_rows(batch);
    aes_nohw_inv_sub_bytes(batch);
    aes_nohw_add_round_key(batch, &key->keys[i]);
    aes_nohw_inv_mix_columns(batch);
  }
  aes_nohw_inv_shift_rows(batch);
  aes_nohw_inv_sub_bytes(batch);
  aes_nohw_add_round_key(batch, &key->keys[0]);
}

void aes_nohw_expand_round_keys(AES_NOHW_SCHEDULE* out, const AES_KEY* key) {
  for (unsigned i = 0; i <= key->rounds; i++) {
    const aes_word_t rk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key->rd_key + 4 * i));
    // The same round key goes to all eight blocks, so after the transpose each byte of a plane is
    // either 0x00 or 0xff.
    for (auto& w : out->keys[i].w) w = rk;
    aes_nohw_transpose(&out->keys[i]);
  }
}

// The S-box applied to each byte of one 16-byte block, through the circuit.
void aes_nohw_sub_block(std::uint8_t out[16], const std::uint8_t in[16]) {
  AES_NOHW_BATCH batch;
  aes_nohw_to_batch(&batch, in, 1);
  aes_nohw_sub_bytes(&batch);
  aes_nohw_from_batch(out, 1, &batch);
  TESSIL_cleanse(&batch, sizeof(batch));
}

// Expands the whole schedule for a single block on every call, whereas the CTR routine expands it
// once for all its blocks. One block of the eight is used.
void aes_nohw_crypt_block(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key,
                          bool encrypt) {
  AES_NOHW_SCHEDULE sched;
  aes_nohw_expand_round_keys(&sched, key);
  AES_NOHW_BATCH batch;
  aes_nohw_to_batch(&batch, in, 1);
  if (encrypt) {
    aes_nohw_encrypt_batch(&sched, key->rounds, &batch);
  } else {
    aes_nohw_decrypt_batch(&sched, key->rounds, &batch);
  }
  aes_nohw_from_batch(out, 1, &batch);
  // The batch holds cipher state and the schedule holds the round keys, so neither is left on the
  // stack.
  TESSIL_cleanse(&batch, sizeof(batch));
  TESSIL_cleanse(&sched, sizeof(sched));
}

}  // namespace

int aes_nohw_set_encrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  unsigned nk;
  switch (bits) {
    case 128: nk = 4; break;
    case 192: nk = 6; break;
    case 256: nk = 8; break;
    default: return 1;
  }
  // `nk` is the key length in 32-bit words. For 128 bits, 4 words give 10 rounds and 44 schedule
  // words, or 176 bytes.
  const unsigned rounds = nk + 6;
  const unsigned total = 4 * (rounds + 1);
  // FIPS 197 key expansion on bytes; SubWord goes through the circuit, so no table is read.
  std::uint8_t w[4 * 4 * (AES_MAXNR + 1)];
  std::memcpy(w, key, 4 * nk);
  for (unsigned i = nk; i < total; i++) {
    std::uint8_t temp[4];
    std::memcpy(temp, w + 4 * (i - 1), 4);
    // Every nk-th word goes through RotWord, SubWord and a round constant. With 256-bit keys, the
    // word halfway between (i = 12, 20 and so on) goes through SubWord alone.
    if (i % nk == 0 || (nk > 6 && i % nk == 4)) {
      std::uint8_t block[16] = {};
      if (i % nk == 0) {
        // RotWord.
        block[0] = temp[1];
        block[1] = temp[2];
        block[2] = temp[3];
        block[3] = temp[0];
      } else {
        std::memcpy(block, temp, 4);
      }
      // Only the first four bytes matter; the zero padding is substituted too and then ignored.
      aes_nohw_sub_block(block, block);
      std::memcpy(temp, block, 4);
      TESSIL_cleanse(block, sizeof(block));
      // For AES-128, i = 4 takes entry 0 and i = 40 takes entry 9, the last one.
      if (i % nk == 0) temp[0] ^= aes_nohw_rcon[i / nk - 1];
    }
    for (int b = 0; b < 4; b++) w[4 * i + b] = w[4 * (i - nk) + b] ^ temp[b];
    TESSIL_cleanse(temp, sizeof(temp));
  }
  // Copied as bytes, not as integers, so a 16-byte load of a round key has the same byte order as
  // a loaded data block. The part of the record beyond the schedule is not written.
  std::memcpy(aeskey->rd_key, w, 4 * total);
  aeskey->rounds = rounds;
  TESSIL_cleanse(w, sizeof(w));
  return 0;
}

// Decryption walks the encryption schedule backwards, so both setups fill the record alike.
int aes_nohw_set_decrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

void aes_nohw_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  aes_nohw_crypt_block(in, out, key, true);
}

void aes_nohw_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  aes_nohw_crypt_block(in, out, key, false);
}

void aes_nohw_ctr32_encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                   const AES_KEY* key, const std::uint8_t ivec[16]) {
  if (blocks == 0) return;
  AES_NOHW_SCHEDULE sched;
  aes_nohw_expand_round_keys(&sched, key);

  alignas(16) std::uint8_t ivs[8 * 16];
  // Bytes 0 to 11 are the same in every counter block, so they are filled once; the loop rewrites
  // just the last four.
  for (int i = 0; i < 8; i++) std::memcpy(ivs + 16 * i, ivec, 16);
  std::uint32_t ctr = (std::uint32_t{ivec[12]} << 24) | (std::uint32_t{ivec[13]} << 16) |
                      (std::uint32_t{ivec[14]} << 8) | std::uint32_t{ivec[15]};
  alignas(16) std::uint8_t stream[8 * 16];
  AES_NOHW_BATCH batch;
  for (;;) {
    for (std::uint32_t i = 0; i < 8; i++) {
      // Unsigned addition gives the required wrap: from 0xffffffff the next value is 0, and byte
      // 11 stays unchanged.
      const std::uint32_t c = ctr + i;
      ivs[16 * i + 12] = static_cast<std::uint8_t>(c >> 24);
      ivs[16 * i + 13] = static_cast<std::uint8_t>(c >> 16);
      ivs[16 * i + 14] = static_cast<std::uint8_t>(c >> 8);
      ivs[16 * i + 15] = static_cast<std::uint8_t>(c);
    }
    // Eleven blocks are done as 8 and then 3; the short pass costs as much cipher work as a full
    // one.
    const std::size_t todo = blocks < 8 ? blocks : 8;
    aes_nohw_to_batch(&batch, ivs, todo);
    aes_nohw_encrypt_batch(&sched, key->rounds, &batch);
    aes_nohw_from_batch(stream, todo, &batch);
    for (std::size_t i = 0; i < todo; i++) {
      // Each block is read before its output is stored, so encrypting in place works. `stream` is
      // declared 16-byte aligned for this load, while `in` and `out` may have any alignment.
      const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(stream + 16 * i));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(s, d));
    }
    blocks -= todo;
    // Leaving here keeps the pointers from being moved beyond the data after a short last batch.
    if (blocks == 0) break;
    in += 128;
    out += 128;
    ctr += 8;
  }
  // The keystream is as sensitive as the plaintext, because XOR with the ciphertext reveals it.
  TESSIL_cleanse(stream, sizeof(stream));
  TESSIL_cleanse(ivs, sizeof(ivs));
  TESSIL_cleanse(&batch, sizeof(batch));
  TESSIL_cleanse(&sched, sizeof(sched));
}

TESSIL_END_NAMESPACE
