#pragma once
// Building blocks of the 512-bit AES-GCM routines (aes_gcm_avx512.cpp): the constant tables,
// counter blocks, GHASH products and their reduction, AES over rows of four blocks, the partial
// block carried between calls, and the final group of 1 to 16 blocks. Everything here has
// internal linkage, so the routines' object defines only their entry points; tests include this
// header to check the pieces one by one.
//
// Forms. A data block enters GHASH byte-reflected (its 16 bytes reversed: the block read as one
// big-endian 128-bit number). Hash-key powers are in the shifted form H' = ByteReverse(H) * x
// (mod the GHASH polynomial), stored low 64-bit word first; the product of a reflected block
// and a shifted power, reduced by `ghash_reduce`, is the reflected GHASH product, and the
// product of two shifted powers is the shifted power of their product. A row is four blocks
// in the four 128-bit lanes of a 512-bit value, lane 0 the lowest address.
//
// Counter blocks: the "stored" form is the AES input block with its bytes reversed (what the
// context's Yi holds between calls: the 32-bit counter little-endian in bytes 0-3); the
// "AES-input" form has the counter big-endian in bytes 12-15.

// GCC 12 reports the deliberately undefined source operands inside the AVX-512 intrinsic
// headers (_mm512_undefined_*) as uninitialised once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/modes/gcm.hpp"

#define TESSIL_AVX512_TARGET \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,vaes,vpclmulqdq,aes,pclmul")))
#define TESSIL_AVX512_FN TESSIL_AVX512_TARGET inline

TESSIL_BEGIN_NAMESPACE
namespace {

// ---- constant tables ----

struct alignas(64) GcmAvx512Tables {
  uint8_t shuf_mask[64];       // byte i of every lane: 15 - i
  uint8_t poly2[64];           // every lane: 0x00000001C2000000, 0xC200000000000000
  uint8_t shift_run[48];       // SHIFT_MASK (0..15), ALL_F (16 x FF), ZERO (16 x 00)
  uint8_t pad0[16];
  uint8_t one_a[16];           // 1 in the low 32-bit word
  uint8_t one_f[16];           // 1 in byte 15
  uint8_t pad1[32];
  uint8_t add_1234[64];        // lane j: j + 1 in the low 32-bit word
  uint8_t add_4444[64];        // every lane: 4 in the low 32-bit word
  uint8_t addbe_1234[64];      // lane j: j + 1 in byte 15
  uint8_t addbe_4444[64];      // every lane: 4 in byte 15
  uint16_t byte_len_to_mask[17];     // entry n: the n low bits set
  uint8_t pad2[64 - 34];
  uint64_t byte64_len_to_mask[65];   // entry n: the n low bits set
};

constexpr GcmAvx512Tables make_gcm_avx512_tables() {
  GcmAvx512Tables t{};
  for (int lane = 0; lane < 4; lane++) {
    for (int i = 0; i < 16; i++) t.shuf_mask[16 * lane + i] = uint8_t(15 - i);
    const uint64_t p[2] = {0x00000001C2000000, 0xC200000000000000};
    for (int i = 0; i < 16; i++) t.poly2[16 * lane + i] = uint8_t(p[i / 8] >> (8 * (i % 8)));
    t.add_1234[16 * lane] = uint8_t(lane + 1);
    t.add_4444[16 * lane] = 4;
    t.addbe_1234[16 * lane + 15] = uint8_t(lane + 1);
    t.addbe_4444[16 * lane + 15] = 4;
  }
  for (int i = 0; i < 16; i++) {
    t.shift_run[i] = uint8_t(i);
    t.shift_run[16 + i] = 0xFF;
    t.shift_run[32 + i] = 0;
  }
  t.one_a[0] = 1;
  t.one_f[15] = 1;
  for (int n = 0; n <= 16; n++) t.byte_len_to_mask[n] = uint16_t((uint32_t{1} << n) - 1);
  for (int n = 0; n <= 64; n++) t.byte64_len_to_mask[n] = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  return t;
}

constexpr GcmAvx512Tables kGcmAvx512 = make_gcm_avx512_tables();
static_assert(offsetof(GcmAvx512Tables, add_1234) % 64 == 0);
static_assert(offsetof(GcmAvx512Tables, byte64_len_to_mask) % 64 == 0);

// ---- the scalar arithmetic of the batching ----
// Plain integer code without vector instructions, shared by the routines below and checked by
// the tests on every processor.

// Byte offset of H^n (n = 1..48) in the frame of 48 powers, and of H^n (n = 0..16; 0 is one past
// the end) in the key's table of 16.
constexpr size_t frame_power_offset(unsigned n) { return 16 * size_t{48 - n}; }
constexpr size_t table_power_offset(unsigned n) { return 16 * size_t{16 - n}; }

// Blocks in row r of a run of n blocks laid out four to a row.
constexpr unsigned row_lanes(unsigned n, unsigned r) { return n - 4 * r >= 4 ? 4 : n - 4 * r; }

// Whether the next n counters come from byte additions: the low byte has room for all of them.
constexpr bool counter_bytes_fit(unsigned low, unsigned n) { return low < 256 - n; }

// H' from H (H[0] the first eight bytes of the hash key, big-endian): out[0] the low word.
constexpr void shifted_hash_key_words(const uint64_t H[2], uint64_t out[2]) {
  const uint64_t carry = 0 - (H[0] >> 63);
  out[1] = ((H[0] << 1) | (H[1] >> 63)) ^ (0xC200000000000000 & carry);
  out[0] = (H[1] << 1) ^ (1 & carry);
}

// The shape of a final group of `len` bytes (1..256): n blocks, the last holding r bytes. A
// partial last block, and in decryption the last of sixteen, is left pending; the nmul blocks
// before it are multiplied in.
struct FinalShape {
  unsigned n, r;
  bool partial;
  unsigned nmul;
};
constexpr FinalShape final_shape(size_t len, bool enc) {
  const unsigned n = static_cast<unsigned>((len + 15) / 16);
  const unsigned r = static_cast<unsigned>(len - 16 * (n - 1));
  const bool partial = r < 16 || (!enc && n == 16);
  return {n, r, partial, partial ? n - 1 : n};
}

using V = __m512i;

TESSIL_AVX512_FN V load_row(const void* p) { return _mm512_loadu_si512(p); }
TESSIL_AVX512_FN void store_row(void* p, V v) { _mm512_storeu_si512(p, v); }
TESSIL_AVX512_FN __m128i load_block(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
TESSIL_AVX512_FN void store_block(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

TESSIL_AVX512_FN V reflect(V x) { return _mm512_shuffle_epi8(x, _mm512_load_si512(kGcmAvx512.shuf_mask)); }
TESSIL_AVX512_FN __m128i reflect(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kGcmAvx512.shuf_mask)));
}
TESSIL_AVX512_FN V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
TESSIL_AVX512_FN __m128i xor3(__m128i a, __m128i b, __m128i c) {
  return _mm_ternarylogic_epi64(a, b, c, 0x96);
}
// The 128-bit lane `lane` (0..3) of x, repeated in all four lanes.
TESSIL_AVX512_FN V lane_broadcast(V x, unsigned lane) {
  const long long a = 2 * lane, b = 2 * lane + 1;
  return _mm512_permutexvar_epi64(_mm512_set_epi64(b, a, b, a, b, a, b, a), x);
}
TESSIL_AVX512_FN __m128i lane_of(V x, unsigned lane) {
  return _mm512_castsi512_si128(lane_broadcast(x, lane));
}
// The 64-bit-element mask selecting lanes 0 .. n-1 (n = 0..4).
TESSIL_AVX512_FN __mmask8 lanes_mask(unsigned n) { return __mmask8((1u << (2 * n)) - 1); }

// ---- GHASH ----

// Unreduced sums of the high, low and middle (cross) products of a batch; `x0`, the running
// hash in lane 0, is XORed into the first data row added and then spent.
struct GhashBatch {
  V hi, lo, mid, x0;
};

TESSIL_AVX512_FN GhashBatch ghash_begin(__m128i acc) {
  return {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
          _mm512_zextsi128_si512(acc)};
}

// The four carry-less products of each lane of `d` (reflected blocks) with the same lane of
// `k` (shifted powers), added into the sums.
TESSIL_AVX512_FN void ghash_row_products(GhashBatch& b, V d, V k) {
  d = _mm512_xor_si512(d, b.x0);
  b.x0 = _mm512_setzero_si512();
  b.hi = _mm512_xor_si512(b.hi, _mm512_clmulepi64_epi128(d, k, 0x11));
  b.lo = _mm512_xor_si512(b.lo, _mm512_clmulepi64_epi128(d, k, 0x00));
  b.mid = xor3(b.mid, _mm512_clmulepi64_epi128(d, k, 0x01), _mm512_clmulepi64_epi128(d, k, 0x10));
}

// The middle sum folded into the outer two: each lane of hi:lo is then a 256-bit product sum.
TESSIL_AVX512_FN void ghash_split_middle(V& hi, V& lo, V mid) {
  hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
}

TESSIL_AVX512_FN __m128i fold_lanes(V x) {
  const __m256i y = _mm256_xor_si256(_mm512_castsi512_si256(x), _mm512_extracti64x4_epi64(x, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
}

// hi:lo (256 bits) reduced to 128, lane by lane, with the two POLY2 steps.
TESSIL_AVX512_FN V ghash_reduce(V hi, V lo) {
  const V poly = _mm512_load_si512(kGcmAvx512.poly2);
  const V t1 = _mm512_bslli_epi128(_mm512_clmulepi64_epi128(poly, lo, 0x01), 8);
  const V u = _mm512_xor_si512(lo, t1);
  const V t2 = _mm512_bsrli_epi128(_mm512_clmulepi64_epi128(poly, u, 0x00), 4);
  const V t3 = _mm512_bslli_epi128(_mm512_clmulepi64_epi128(poly, u, 0x10), 4);
  return xor3(hi, t2, t3);
}
TESSIL_AVX512_FN __m128i ghash_reduce(__m128i hi, __m128i lo) {
  return _mm512_castsi512_si128(ghash_reduce(_mm512_zextsi128_si512(hi), _mm512_zextsi128_si512(lo)));
}

// Split, fold, reduce: the batch's 128-bit result.
TESSIL_AVX512_FN __m128i ghash_close(GhashBatch& b) {
  V hi = b.hi, lo = b.lo;
  ghash_split_middle(hi, lo, b.mid);
  return ghash_reduce(fold_lanes(hi), fold_lanes(lo));
}

// Lane-wise product a * b, each lane reduced on its own.
TESSIL_AVX512_FN V ghash_mul(V a, V b) {
  V hi = _mm512_clmulepi64_epi128(a, b, 0x11);
  V lo = _mm512_clmulepi64_epi128(a, b, 0x00);
  const V mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x01), _mm512_clmulepi64_epi128(a, b, 0x10));
  ghash_split_middle(hi, lo, mid);
  return ghash_reduce(hi, lo);
}
TESSIL_AVX512_FN __m128i ghash_mul(__m128i a, __m128i b) {
  return _mm512_castsi512_si128(ghash_mul(_mm512_zextsi128_si512(a), _mm512_zextsi128_si512(b)));
}

// H' from H (H[0] the first eight bytes of the hash key, big-endian).
TESSIL_AVX512_FN __m128i shifted_hash_key(const uint64_t H[2]) {
  uint64_t w[2];
  shifted_hash_key_words(H, w);
  return _mm_set_epi64x(static_cast<long long>(w[1]), static_cast<long long>(w[0]));
}

// ---- the frame of 48 powers ----

// Entry i of `htable` holds H^(48 - i): rows 8-11 are a copy of the key's table, rows 0-7 are
// computed on demand. `blocks` stages reflected ciphertext, three slots of four rows.
struct alignas(64) GcmFrame {
  V htable[12];
  V blocks[12];
};

// Rows 8-11 from the key's table (entry k = H^(16 - k)).
TESSIL_AVX512_FN void frame_copy_table(GcmFrame* f, const u128 Htable[16]) {
  #pragma GCC unroll 16
  for (int r = 0; r < 4; r++) f->htable[8 + r] = load_row(reinterpret_cast<const uint8_t*>(Htable) + 64 * r);
}

// Computes frame rows 7 down to 8 - 2 * products (products = 4 or 8): alternately row 9 and
// row 8 times H^8 in every lane.
TESSIL_AVX512_FN void frame_compute_powers(GcmFrame* f, int done, int products) {
  const V k = lane_broadcast(f->htable[10], 0);
  V a = done == 0 ? f->htable[9] : f->htable[5];
  V b = done == 0 ? f->htable[8] : f->htable[4];
  for (int p = done; p < products; p += 2) {
    a = ghash_mul(a, k);
    f->htable[7 - p] = a;
    b = ghash_mul(b, k);
    f->htable[6 - p] = b;
  }
}

// The 16-byte entry of H^n (n = 1..48) in the frame.
TESSIL_AVX512_FN const uint8_t* frame_power(const GcmFrame* f, unsigned n) {
  return reinterpret_cast<const uint8_t*>(f->htable) + frame_power_offset(n);
}
// The entry of H^n (n = 1..16) in the key's table; n may be 0 (one past the end).
TESSIL_AVX512_FN const uint8_t* table_power(const u128 Htable[16], unsigned n) {
  return reinterpret_cast<const uint8_t*>(Htable) + table_power_offset(n);
}

// Adds the products of `n` blocks (reflected, rows in memory) with consecutive powers read from
// `powers` (block i with the entry at powers + 16 i).
TESSIL_AVX512_FN void ghash_staged(GhashBatch& b, const V* rows, unsigned n, const uint8_t* powers) {
  for (unsigned r = 0; 4 * r < n; r++) {
    const unsigned lanes = row_lanes(n, r);
    ghash_row_products(b, rows[r], _mm512_maskz_loadu_epi64(lanes_mask(lanes), powers + 64 * r));
  }
}

// One pass of `rows` rows of `in` with consecutive powers from `powers`.
TESSIL_AVX512_FN __m128i ghash_pass(__m128i acc, const uint8_t* in, unsigned rows, const uint8_t* powers) {
  GhashBatch b = ghash_begin(acc);
  #pragma GCC unroll 16
  for (unsigned r = 0; r < rows; r++) {
    ghash_row_products(b, reflect(load_row(in + 64 * r)), load_row(powers + 64 * r));
  }
  return ghash_close(b);
}

// GHASH of `len` bytes of `in` (standard byte order; a short last block is zero-padded) into
// acc, in passes of 48, 32 and 16 blocks and a tail, as the hash and IV routines use it.
TESSIL_AVX512_FN __m128i ghash_bytes(__m128i acc, const u128 Htable[16], GcmFrame* f,
                                     const uint8_t* in, size_t len) {
  int products = -1;  // frame rows computed so far: -1 none, else 0, 4 or 8 products
  while (len >= 768) {
    if (products < 0) frame_copy_table(f, Htable);
    if (products < 8) frame_compute_powers(f, products < 0 ? 0 : products, 8);
    products = 8;
    acc = ghash_pass(acc, in, 12, frame_power(f, 48));
    in += 768;
    len -= 768;
  }
  if (len >= 512) {
    if (products < 0) {
      frame_copy_table(f, Htable);
      frame_compute_powers(f, 0, 4);
    }
    acc = ghash_pass(acc, in, 8, frame_power(f, 32));
    in += 512;
    len -= 512;
  } else if (len >= 256) {
    acc = ghash_pass(acc, in, 4, table_power(Htable, 16));
    in += 256;
    len -= 256;
  }
  if (len != 0) {
    const unsigned n = static_cast<unsigned>((len + 15) / 16);
    const unsigned rows = (n + 3) / 4;
    const uint8_t* powers = table_power(Htable, n);
    GhashBatch b = ghash_begin(acc);
    for (unsigned r = 0; r < rows; r++) {
      const V d = r + 1 < rows ? load_row(in + 64 * r)
                               : _mm512_maskz_loadu_epi8(kGcmAvx512.byte64_len_to_mask[len - 64 * r], in + 64 * r);
      const unsigned lanes = row_lanes(n, r);
      ghash_row_products(b, reflect(d), _mm512_maskz_loadu_epi64(lanes_mask(lanes), powers + 64 * r));
    }
    acc = ghash_close(b);
  }
  return acc;
}

// ---- counters ----

// The last counter block used, in the AES-input form in all four lanes, and its low byte.
struct GcmCounter {
  V cur;
  unsigned low;
};

TESSIL_AVX512_FN GcmCounter counter_from_stored(const uint8_t Yi[16]) {
  return {_mm512_broadcast_i32x4(reflect(load_block(Yi))), Yi[0]};
}
TESSIL_AVX512_FN void counter_to_stored(const GcmCounter& c, uint8_t Yi[16]) {
  store_block(Yi, reflect(_mm512_castsi512_si128(c.cur)));
}

// The next `n` counter blocks (n = 4 NR - 3 .. 4 NR) as NR rows in the AES-input form. Byte
// additions while the low byte has room for all n; otherwise 32-bit additions in the stored
// form, which wrap modulo 2^32 without touching the twelve other bytes.
template <int NR>
TESSIL_AVX512_FN void counter_rows(GcmCounter& c, unsigned n, V (&rows)[NR]) {
  if (counter_bytes_fit(c.low, n)) {
    rows[0] = _mm512_add_epi32(c.cur, _mm512_load_si512(kGcmAvx512.addbe_1234));
    #pragma GCC unroll 16
    for (int r = 1; r < NR; r++) rows[r] = _mm512_add_epi32(rows[r - 1], _mm512_load_si512(kGcmAvx512.addbe_4444));
  } else {
    rows[0] = _mm512_add_epi32(reflect(c.cur), _mm512_load_si512(kGcmAvx512.add_1234));
    #pragma GCC unroll 16
    for (int r = 1; r < NR; r++) rows[r] = _mm512_add_epi32(rows[r - 1], _mm512_load_si512(kGcmAvx512.add_4444));
    #pragma GCC unroll 16
    for (int r = 0; r < NR; r++) rows[r] = reflect(rows[r]);
  }
  c.cur = lane_broadcast(rows[NR - 1], (n - 1) % 4);
  c.low = (c.low + n) & 0xFF;
}

// ---- AES ----

TESSIL_AVX512_FN V round_key(const uint8_t* rk, int i) {
  return _mm512_broadcast_i32x4(load_block(rk + 16 * i));
}

// Every lane of every row encrypted; `Rounds` is the AES-NI schedule's count (9, 11, 13).
template <int Rounds, int NR>
TESSIL_AVX512_FN void aes_rows(const uint8_t* rk, V (&rows)[NR]) {
  V k = round_key(rk, 0);
  #pragma GCC unroll 16
  for (int i = 0; i < NR; i++) rows[i] = _mm512_xor_si512(rows[i], k);
#pragma GCC unroll 16
  for (int r = 1; r <= Rounds; r++) {
    k = round_key(rk, r);
    #pragma GCC unroll 16
    for (int i = 0; i < NR; i++) rows[i] = _mm512_aesenc_epi128(rows[i], k);
  }
  k = round_key(rk, Rounds + 1);
  #pragma GCC unroll 16
  for (int i = 0; i < NR; i++) rows[i] = _mm512_aesenclast_epi128(rows[i], k);
}

TESSIL_AVX512_FN __m128i aes_block(const AES_KEY* key, __m128i b) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->rd_key);
  b = _mm_xor_si128(b, load_block(rk));
  for (unsigned r = 1; r <= key->rounds; r++) b = _mm_aesenc_si128(b, load_block(rk + 16 * r));
  return _mm_aesenclast_si128(b, load_block(rk + 16 * (key->rounds + 1)));
}

// ---- groups of sixteen blocks ----

// Encrypts (or decrypts) 256 bytes at in/out and stages their reflected ciphertext in `stage`;
// with `hash` set, the products of four staged rows with four power rows go in between the
// rounds. All input is read before any output is written.
template <int Rounds, bool Enc>
__attribute__((always_inline)) TESSIL_AVX512_FN void group16(const uint8_t* rk, GcmCounter& ctr, const uint8_t* in, uint8_t* out,
                              V* stage, bool hash, const V* hrows, const V* powers, GhashBatch& b) {
  V c[4];
  counter_rows<4>(ctr, 16, c);
  V k = round_key(rk, 0);
  #pragma GCC unroll 16
  for (int i = 0; i < 4; i++) c[i] = _mm512_xor_si512(c[i], k);
  V d[4];
#pragma GCC unroll 16
  for (int r = 1; r <= Rounds; r++) {
    if (hash && r <= 3) ghash_row_products(b, hrows[r - 1], powers[r - 1]);
    if (r == 5) {
      #pragma GCC unroll 16
      for (int i = 0; i < 4; i++) d[i] = load_row(in + 64 * i);
      if (hash) ghash_row_products(b, hrows[3], powers[3]);
    }
    k = round_key(rk, r);
    #pragma GCC unroll 16
    for (int i = 0; i < 4; i++) c[i] = _mm512_aesenc_epi128(c[i], k);
  }
  k = round_key(rk, Rounds + 1);
  #pragma GCC unroll 16
  for (int i = 0; i < 4; i++) {
    c[i] = _mm512_xor_si512(_mm512_aesenclast_epi128(c[i], k), d[i]);
    store_row(out + 64 * i, c[i]);
    stage[i] = reflect(Enc ? c[i] : d[i]);
  }
}

// ---- the final group ----

// What a final group of n blocks (1..16, the last holding r bytes) leaves for its ending.
struct FinalGroup {
  V h[4];           // reflected ciphertext rows, zero beyond the data
  __m128i last_out; // the last block's output before masking: data bytes, then key stream
  unsigned n, r;
};

// Encrypts (or decrypts) the last `len` bytes (1..256) with masked access to the last row.
template <int Rounds, bool Enc, int NR>
TESSIL_AVX512_FN void final_crypt(const uint8_t* rk, GcmCounter& ctr, const uint8_t* in, uint8_t* out,
                                  size_t len, FinalGroup& g) {
  const unsigned n = final_shape(len, Enc).n;
  V c[NR];
  counter_rows<NR>(ctr, n, c);
  const __mmask64 mask = kGcmAvx512.byte64_len_to_mask[len - 64 * (NR - 1)];
  V d[NR];
  #pragma GCC unroll 16
  for (int i = 0; i + 1 < NR; i++) d[i] = load_row(in + 64 * i);
  d[NR - 1] = _mm512_maskz_loadu_epi8(mask, in + 64 * (NR - 1));
  aes_rows<Rounds, NR>(rk, c);
  #pragma GCC unroll 16
  for (int i = 0; i < NR; i++) {
    c[i] = _mm512_xor_si512(c[i], d[i]);
    if (i + 1 < NR) {
      store_row(out + 64 * i, c[i]);
    } else {
      _mm512_mask_storeu_epi8(out + 64 * i, mask, c[i]);
    }
  }
  g.last_out = lane_of(c[NR - 1], (n - 1) % 4);
  #pragma GCC unroll 16
  for (int i = 0; i < 4; i++) {
    if (i >= NR) {
      g.h[i] = _mm512_setzero_si512();
    } else if (Enc) {
      g.h[i] = reflect(i + 1 < NR ? c[i] : _mm512_maskz_mov_epi8(mask, c[i]));
    } else {
      g.h[i] = reflect(d[i]);
    }
  }
  g.n = n;
  g.r = final_shape(len, Enc).r;
}

template <int Rounds, bool Enc>
TESSIL_AVX512_FN void final_crypt_any(const uint8_t* rk, GcmCounter& ctr, const uint8_t* in, uint8_t* out,
                                      size_t len, FinalGroup& g) {
  switch ((len + 63) / 64) {
    case 1: final_crypt<Rounds, Enc, 1>(rk, ctr, in, out, len, g); break;
    case 2: final_crypt<Rounds, Enc, 2>(rk, ctr, in, out, len, g); break;
    case 3: final_crypt<Rounds, Enc, 3>(rk, ctr, in, out, len, g); break;
    default: final_crypt<Rounds, Enc, 4>(rk, ctr, in, out, len, g); break;
  }
}

// The ending of a final group, hashed together with `staged` earlier blocks (rows in memory,
// their powers from the frame): a whole last block is multiplied with the rest (mres 0); a
// partial one, and in decryption the last of sixteen blocks, is left pending: EKi keeps its
// output, mres its byte count, and its ciphertext is folded into the hash unmultiplied.
template <bool Enc>
TESSIL_AVX512_FN __m128i final_ending(__m128i acc, const FinalGroup& g, const V* staged,
                                      unsigned nstaged, const GcmFrame* f, GCM128_CONTEXT* ctx,
                                      unsigned* mres) {
  const FinalShape shape = final_shape(16 * (g.n - 1) + g.r, Enc);
  const bool partial = shape.partial;
  const unsigned nmul = shape.nmul;
  GhashBatch b = ghash_begin(acc);
  if (nstaged != 0) ghash_staged(b, staged, nstaged, frame_power(f, nstaged + nmul));
  const uint8_t* powers = table_power(ctx->gcm_key.Htable, nmul);
  for (unsigned r = 0; 4 * r < nmul; r++) {
    const unsigned lanes = row_lanes(nmul, r);
    ghash_row_products(b, g.h[r], _mm512_maskz_loadu_epi64(lanes_mask(lanes), powers + 64 * r));
  }
  if (nstaged + nmul != 0) acc = ghash_close(b);
  if (partial) {
    *mres = g.r;
    store_block(ctx->EKi, g.last_out);
    acc = _mm_xor_si128(acc, lane_of(g.h[(g.n - 1) / 4], (g.n - 1) % 4));
  } else {
    *mres = 0;
  }
  return acc;
}

// ---- the partial block carried in ----

// Uses the key stream left in EKi for the first bytes of the call; returns the bytes taken.
template <bool Enc>
TESSIL_AVX512_FN size_t partial_block_step(__m128i& acc, GCM128_CONTEXT* ctx, unsigned* mres,
                                           const uint8_t* in, size_t len, uint8_t* out) {
  const unsigned m = *mres;
  const unsigned k = len < 16 ? static_cast<unsigned>(len) : 16;
  __m128i c = _mm_maskz_loadu_epi8(kGcmAvx512.byte_len_to_mask[k], in);
  const __m128i shift = load_block(kGcmAvx512.shift_run + m);
  __m128i p = _mm_xor_si128(_mm_shuffle_epi8(load_block(ctx->EKi), shift), c);
  const bool completes = len + m >= 16;
  const unsigned t = completes ? 16 - m : static_cast<unsigned>(len);
  const __m128i keep = load_block(kGcmAvx512.shift_run + 32 - t);
  p = _mm_and_si128(p, keep);
  c = _mm_and_si128(c, keep);
  acc = _mm_xor_si128(acc, _mm_shuffle_epi8(reflect(Enc ? p : c), shift));
  if (completes) {
    acc = ghash_mul(acc, load_block(table_power(ctx->gcm_key.Htable, 1)));
    *mres = 0;
  } else {
    *mres = m + static_cast<unsigned>(len);
  }
  _mm_mask_storeu_epi8(out, kGcmAvx512.byte_len_to_mask[t], p);
  return t;
}

// ---- one call ----

// The whole of one encryption or decryption call for one key size.
template <int Rounds, bool Enc>
TESSIL_AVX512_FN void gcm_crypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* mres,
                                       const uint8_t* in, size_t len, uint8_t* out, GcmFrame* f) {
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->rd_key);
  __m128i acc = reflect(load_block(ctx->Xi));
  size_t off = *mres != 0 ? partial_block_step<Enc>(acc, ctx, mres, in, len, out) : 0;
  size_t left = len - off;
  if (left == 0) {
    store_block(ctx->Xi, reflect(acc));
    return;
  }
  GcmCounter ctr = counter_from_stored(ctx->Yi);
  FinalGroup g;
  if (left <= 256) {
    final_crypt_any<Rounds, Enc>(rk, ctr, in + off, out + off, left, g);
    acc = final_ending<Enc>(acc, g, nullptr, 0, f, ctx, mres);
  } else {
    GhashBatch unused{};
    V* slot0 = f->blocks;
    V* slot1 = f->blocks + 4;
    V* slot2 = f->blocks + 8;
    group16<Rounds, Enc>(rk, ctr, in + off, out + off, slot0, false, nullptr, nullptr, unused);
    frame_copy_table(f, ctx->gcm_key.Htable);
    off += 256;
    left -= 256;
    if (left < 256) {
      frame_compute_powers(f, 0, 4);
      final_crypt_any<Rounds, Enc>(rk, ctr, in + off, out + off, left, g);
      acc = final_ending<Enc>(acc, g, slot0, 16, f, ctx, mres);
    } else {
      group16<Rounds, Enc>(rk, ctr, in + off, out + off, slot1, false, nullptr, nullptr, unused);
      frame_compute_powers(f, 0, 8);
      off += 256;
      left -= 256;
      // Hashing runs 32 blocks behind: slots 0 and 1 hold the newest 32, unhashed.
      while (left >= 768) {
        GhashBatch b = ghash_begin(acc);
        group16<Rounds, Enc>(rk, ctr, in + off, out + off, slot2, true, slot0, f->htable, b);
        group16<Rounds, Enc>(rk, ctr, in + off + 256, out + off + 256, slot0, true, slot1, f->htable + 4, b);
        group16<Rounds, Enc>(rk, ctr, in + off + 512, out + off + 512, slot1, true, slot2, f->htable + 8, b);
        acc = ghash_close(b);
        off += 768;
        left -= 768;
      }
      const V* staged = slot0;
      unsigned nstaged = 32;
      if (left >= 256) {
        // One or two more groups; the 48 blocks of the three slots are hashed with them.
        GhashBatch b = ghash_begin(acc);
        group16<Rounds, Enc>(rk, ctr, in + off, out + off, slot2, true, slot0, f->htable, b);
        off += 256;
        left -= 256;
        if (left >= 256) {
          group16<Rounds, Enc>(rk, ctr, in + off, out + off, slot0, true, slot1, f->htable + 4, b);
          ghash_staged(b, slot2, 16, frame_power(f, 16));
          off += 256;
          left -= 256;
          nstaged = 16;
        } else {
          ghash_staged(b, slot1, 32, frame_power(f, 32));
          nstaged = 0;
        }
        acc = ghash_close(b);
      }
      if (left != 0) {
        final_crypt_any<Rounds, Enc>(rk, ctr, in + off, out + off, left, g);
        acc = final_ending<Enc>(acc, g, staged, nstaged, f, ctx, mres);
      } else if (nstaged != 0) {
        GhashBatch b = ghash_begin(acc);
        ghash_staged(b, staged, nstaged, frame_power(f, nstaged));
        acc = ghash_close(b);
      }
    }
  }
  counter_to_stored(ctr, ctx->Yi);
  store_block(ctx->Xi, reflect(acc));
}

}  // namespace
TESSIL_END_NAMESPACE
#pragma GCC diagnostic pop
