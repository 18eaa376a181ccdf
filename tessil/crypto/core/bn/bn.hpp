#pragma once
// Arbitrary-precision signed integers over 64-bit words, the scratch-number pool, progress
// callbacks for the generators, and random numbers.
//
// A number holds `width` words of value, least significant first, in `d` (with `dmax` words
// allocated). The width need not be minimal: leading zero words are allowed everywhere, and
// the constant-time functions keep the widths their inputs fix so that a width says nothing
// about a value. Zero is never negative. No number grows beyond BN_MAX_WORDS words; the word
// arrays come from the library allocator, which wipes them when they are released.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct cbb_st;
struct cbs_st;

using BN_ULONG = uint64_t;
inline constexpr int BN_BITS2 = 64;
inline constexpr int BN_BYTES = 8;
inline constexpr BN_ULONG BN_MASK2 = ~BN_ULONG{0};
// 536,870,848 bits: bit, byte and word counts always fit a signed 32-bit integer.
inline constexpr size_t BN_MAX_WORDS = 0x7FFFFF;

// `flags` bits: the structure came from BN_new; `d` is storage the number does not own.
inline constexpr int BN_FLG_MALLOCED = 1;
inline constexpr int BN_FLG_STATIC_DATA = 2;

// Reasons of the big-number library (ERR_LIB_BN).
inline constexpr int BN_R_ARG2_LT_ARG3 = 100;
inline constexpr int BN_R_BIGNUM_TOO_LONG = 102;
inline constexpr int BN_R_BITS_TOO_SMALL = 103;
inline constexpr int BN_R_CALLED_WITH_EVEN_MODULUS = 104;
inline constexpr int BN_R_DIV_BY_ZERO = 105;
inline constexpr int BN_R_EXPAND_ON_STATIC_BIGNUM_DATA = 106;
inline constexpr int BN_R_INVALID_RANGE = 108;
inline constexpr int BN_R_INPUT_NOT_REDUCED = 107;
inline constexpr int BN_R_NEGATIVE_NUMBER = 109;
inline constexpr int BN_R_NOT_A_SQUARE = 110;
inline constexpr int BN_R_NO_INVERSE = 112;
inline constexpr int BN_R_P_IS_NOT_PRIME = 114;
inline constexpr int BN_R_TOO_MANY_ITERATIONS = 115;
inline constexpr int BN_R_TOO_MANY_TEMPORARY_VARIABLES = 116;
inline constexpr int BN_R_BAD_ENCODING = 117;
inline constexpr int BN_R_ENCODE_ERROR = 118;
inline constexpr int BN_R_INVALID_INPUT = 119;

// BN_rand's `top`: no constraint, the top bit set, the top two bits set; `bottom`: no
// constraint, odd.
inline constexpr int BN_RAND_TOP_ANY = -1;
inline constexpr int BN_RAND_TOP_ONE = 0;
inline constexpr int BN_RAND_TOP_TWO = 1;
inline constexpr int BN_RAND_BOTTOM_ANY = 0;
inline constexpr int BN_RAND_BOTTOM_ODD = 1;

struct bignum_st {
  BN_ULONG* d;  // may be null when dmax is 0
  int width;
  int dmax;
  int neg;
  int flags;
};
using BIGNUM = bignum_st;

struct bignum_ctx;
using BN_CTX = bignum_ctx;

struct CRYPTO_MUTEX;

// The largest Montgomery modulus, in words (65,536 bits), and the largest of the fixed-size
// (_small) forms.
inline constexpr size_t BN_MONTGOMERY_MAX_WORDS = 1024;
inline constexpr size_t BN_SMALL_MAX_WORDS = 9;

// What Montgomery arithmetic modulo one odd N needs: RR = R^2 mod N in exactly width(N) words
// (R = 2^(64 width(N))), N of minimal width, and n0[0] = -N^-1 mod 2^64 (n0[1] is 0). Never
// changed once set, so it may be shared between threads.
struct bn_mont_ctx_st {
  bignum_st RR;
  bignum_st N;
  BN_ULONG n0[2];
};
using BN_MONT_CTX = bn_mont_ctx_st;

struct bn_gencb_st {
  uint8_t type;  // 0: no callback set; 1: set by BN_GENCB_set
  void* arg;
  int (*callback)(int event, int n, bn_gencb_st* cb);
};
using BN_GENCB = bn_gencb_st;

// ---- lifetime ----

// A zero number owned by the caller (flags BN_FLG_MALLOCED), or null.
BIGNUM* BN_new();
// Makes a caller's structure an empty zero number.
void BN_init(BIGNUM* bn);
// Releases the words (unless static) and the structure when BN_new made it; null is ignored.
void BN_free(BIGNUM* bn);
void BN_clear_free(BIGNUM* bn);
// dest, holding src's value and sign; null when dest cannot grow.
BIGNUM* BN_copy(BIGNUM* dest, const BIGNUM* src);
BIGNUM* BN_dup(const BIGNUM* src);
// The shared read-only one (static data: it cannot grow).
const BIGNUM* BN_value_one();

// ---- small values ----

void BN_zero(BIGNUM* bn);
int BN_one(BIGNUM* bn);
int BN_set_word(BIGNUM* bn, BN_ULONG value);

// ---- bits, bytes and sign ----

// Significant bits of one word, without branches on it.
unsigned BN_num_bits_word(BN_ULONG w);
unsigned BN_num_bits(const BIGNUM* bn);
unsigned BN_num_bytes(const BIGNUM* bn);
int BN_is_negative(const BIGNUM* bn);
// Negative when `sign` is non-zero and the value is not zero.
void BN_set_negative(BIGNUM* bn, int sign);

// ---- comparisons: -1, 0 or 1 unless said otherwise ----

// Magnitudes, in time that depends only on the widths.
int BN_ucmp(const BIGNUM* a, const BIGNUM* b);
// Signed values; a null number sorts above every number.
int BN_cmp(const BIGNUM* a, const BIGNUM* b);
int BN_cmp_word(const BIGNUM* a, BN_ULONG w);
// 1 when value and sign are equal, in time that depends only on the widths.
int BN_equal_consttime(const BIGNUM* a, const BIGNUM* b);
// 1 when the magnitude is w; every word is read.
int BN_abs_is_word(const BIGNUM* bn, BN_ULONG w);
// 1 when every word is zero; every word is read and the sign is not looked at.
int BN_is_zero(const BIGNUM* bn);
int BN_is_one(const BIGNUM* bn);
int BN_is_word(const BIGNUM* bn, BN_ULONG w);
int BN_is_odd(const BIGNUM* bn);
// Variable time.
int BN_is_pow2(const BIGNUM* bn);

// ---- addition and subtraction (r may be a or b) ----

// Signed r = a + b and r = a - b, trimmed.
int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
// r = |a| + |b|, non-negative and trimmed.
int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
// r = |a| - |b| for |a| >= |b| (else BN_R_ARG2_LT_ARG3), non-negative and trimmed.
int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
// a += w and a -= w, signed.
int BN_add_word(BIGNUM* a, BN_ULONG w);
int BN_sub_word(BIGNUM* a, BN_ULONG w);

// ---- multiplication (r may be a or b) ----

// r = a * b and r = a^2, trimmed.
int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
// bn *= w in place; the sign is kept.
int BN_mul_word(BIGNUM* bn, BN_ULONG w);

// ---- shifts and bits (r may be a) ----

// r = a 2^n and r = a / 2^n (the magnitude shifted, the sign kept unless the result is zero);
// a negative n is refused with BN_R_NEGATIVE_NUMBER.
int BN_lshift(BIGNUM* r, const BIGNUM* a, int n);
int BN_lshift1(BIGNUM* r, const BIGNUM* a);
int BN_rshift(BIGNUM* r, const BIGNUM* a, int n);
int BN_rshift1(BIGNUM* r, const BIGNUM* a);
// Sets bit n of the magnitude, growing the number; 0 (no error) for a negative n.
int BN_set_bit(BIGNUM* a, int n);
int BN_is_bit_set(const BIGNUM* a, int n);
// Keeps the low n bits of the magnitude; 0 (no error) for a negative n.
int BN_mask_bits(BIGNUM* a, int n);
// The index of the lowest set bit (0 for zero), in time that depends only on the width.
int BN_count_low_zero_bits(const BIGNUM* bn);

// ---- division (variable time: public values only) ----

// The truncated quotient and the remainder (the numerator's sign); either output may be null
// or an input, but not both the same object. A zero divisor: BN_R_DIV_BY_ZERO.
int BN_div(BIGNUM* quotient, BIGNUM* rem, const BIGNUM* numerator, const BIGNUM* divisor,
           BN_CTX* ctx);
// r = m mod |d| in [0, |d|).
int BN_nnmod(BIGNUM* r, const BIGNUM* m, const BIGNUM* d, BN_CTX* ctx);
// r = a b mod m and a^2 mod m, in [0, |m|).
int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx);
int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx);

// ---- Montgomery contexts and products ----

BN_MONT_CTX* BN_MONT_CTX_new();
void BN_MONT_CTX_free(BN_MONT_CTX* mont);
BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, const BN_MONT_CTX* from);
// Variable-time set-up (public moduli); a null ctx gets a temporary pool. The modulus must be
// odd, positive and at most BN_MONTGOMERY_MAX_WORDS words.
int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx);
BN_MONT_CTX* BN_MONT_CTX_new_for_modulus(const BIGNUM* mod, BN_CTX* ctx);
// Set-up in time that depends only on the modulus's bit length (secret moduli).
BN_MONT_CTX* BN_MONT_CTX_new_consttime(const BIGNUM* mod, BN_CTX* ctx);
// Builds *pmont once for `mod` under `lock` (read lock first, write lock to build).
int BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_MUTEX* lock, const BIGNUM* mod,
                           BN_CTX* bn_ctx);
// r = a b R^-1 mod N for non-negative a and b; r may be a or b.
int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CTX* mont,
                          BN_CTX* ctx);
// r = a R mod N and r = a R^-1 mod N.
int BN_to_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx);
int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx);

// ---- modular exponentiation (odd, non-negative m; 0 <= a < m) ----

// r = a^|p| mod m in variable time (public exponents); r may be a or p. A null `mont` builds a
// constant-time context for the call.
int BN_mod_exp_mont(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    const BN_MONT_CTX* mont);
// r = a^|p| mod m in time and with memory accesses that depend only on the widths of a, p and
// m (and the capability words): the exponent counts as 64 width(p) bits.
int BN_mod_exp_mont_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                              BN_CTX* ctx, const BN_MONT_CTX* mont);
// Both constant-time exponentiations (the two halves of a CRT private operation), paired in
// 52-bit digits where the processor and the sizes allow; 1 when both succeed.
int BN_mod_exp_mont_consttime_x2(BIGNUM* r1, const BIGNUM* a1, const BIGNUM* p1,
                                 const BIGNUM* m1, const BN_MONT_CTX* mont1, BIGNUM* r2,
                                 const BIGNUM* a2, const BIGNUM* p2, const BIGNUM* m2,
                                 const BN_MONT_CTX* mont2, BN_CTX* ctx);
// r = a1^p1 a2^p2 mod m in variable time.
int BN_mod_exp2_mont(BIGNUM* r, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                     const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, const BN_MONT_CTX* mont);

// ---- GCD, inverses, square roots ----

// r = gcd(|x|, |y|), non-negative.
int BN_gcd(BIGNUM* r, const BIGNUM* x, const BIGNUM* y, BN_CTX* ctx);
// out = a^-1 mod n for an odd n and 0 <= a < n, in variable time (public values).
// *out_no_inverse is 1 only when the failure is a missing inverse (BN_R_NO_INVERSE).
int BN_mod_inverse_odd(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                       BN_CTX* ctx);
// a^-1 mod n for any a (reduced first) and n, in `out` or (null out) a new number; null on
// failure.
BIGNUM* BN_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx);
// out = a^-1 mod N for a secret 0 <= a < N and the public odd N of `mont`, through a random
// blinding factor.
int BN_mod_inverse_blinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a,
                           const BN_MONT_CTX* mont, BN_CTX* ctx);
// A square root of a modulo an odd prime p (or 2), checked by squaring; in `in` or a new
// number, null on failure (BN_R_NOT_A_SQUARE, BN_R_P_IS_NOT_PRIME, BN_R_TOO_MANY_ITERATIONS).
// Variable time.
BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx);

// ---- primality and prime generation ----

// Miller-Rabin rounds for a candidate of `bits` bits.
int BN_prime_checks_for_size(int bits);
// *out_is_probably_prime = 1 for a probable prime, 0 otherwise; returns 0 on failure. checks 0
// takes the table's count; ctx and cb may be null. Fit for secret candidates.
int BN_primality_test(int* out_is_probably_prime, const BIGNUM* w, int checks, BN_CTX* ctx,
                      int do_trial_division, BN_GENCB* cb);
// The flag of BN_primality_test, or -1 on failure.
int BN_is_prime_fasttest_ex(const BIGNUM* a, int checks, BN_CTX* ctx, int do_trial_division,
                            BN_GENCB* cb);
enum bn_primality_result_t {
  bn_probably_prime = 0,
  bn_composite = 1,
  bn_non_prime_power_composite = 2,
};
// The enhanced test for public odd w > 3 (else BN_R_INVALID_INPUT); ctx must not be null.
int BN_enhanced_miller_rabin_primality_test(bn_primality_result_t* out_result, const BIGNUM* w,
                                            int checks, BN_CTX* ctx, BN_GENCB* cb);
// A random probable prime of `bits` bits (top two set), or with `add` one = rem (1 when null)
// mod add, which may come out a bit longer; `safe` also makes (ret - 1) / 2 prime. Fewer than 2
// bits, or 2 with `safe`: BN_R_BITS_TOO_SMALL.
int BN_generate_prime_ex(BIGNUM* ret, int bits, int safe, const BIGNUM* add, const BIGNUM* rem,
                         BN_GENCB* cb);

// ---- text and DER ----

// An optional '-' and hexadecimal (decimal) digits; stops at the first other character.
// Returns the characters consumed (the '-' included), or 0: a null or empty text (no error),
// no digit (BN_R_INVALID_INPUT), too many hexadecimal digits (BN_R_BIGNUM_TOO_LONG). A null
// outp only counts; otherwise *outp (set to zero first) or a new number receives the value.
int BN_hex2bn(BIGNUM** outp, const char* in);
int BN_dec2bn(BIGNUM** outp, const char* in);
// An optional '-', then "0x"/"0X" and hexadecimal digits, or decimal digits; 1 or 0.
int BN_asc2bn(BIGNUM** outp, const char* in);
// One minimal non-negative DER INTEGER into ret (BN_R_BAD_ENCODING, BN_R_NEGATIVE_NUMBER).
int BN_parse_asn1_unsigned(cbs_st* cbs, BIGNUM* ret);
// bn as a DER INTEGER (BN_R_NEGATIVE_NUMBER, BN_R_ENCODE_ERROR).
int BN_marshal_asn1(cbb_st* cbb, const BIGNUM* bn);

// ---- big-endian bytes ----

// The unsigned magnitude of `len` bytes, in `ret` or (null ret) a new number; width
// ceil(len / 8), not trimmed. Null on failure (a new number is freed again).
BIGNUM* BN_bin2bn(const uint8_t* in, size_t len, BIGNUM* ret);
// The magnitude as exactly BN_num_bytes(in) bytes; returns that count.
size_t BN_bn2bin(const BIGNUM* in, uint8_t* out);
// The magnitude as exactly `len` bytes, zero-padded; 0 (nothing written, nothing queued) when
// it does not fit. The fit test takes the same time whatever the value.
int BN_bn2bin_padded(uint8_t* out, size_t len, const BIGNUM* in);
// BN_bn2bin_padded into `len` bytes reserved in the builder.
int BN_bn2cbb_padded(cbb_st* out, size_t len, const BIGNUM* in);

// ---- the scratch pool ----

BN_CTX* BN_CTX_new();
// Frees every pooled number; null is ignored.
void BN_CTX_free(BN_CTX* ctx);
// Opens a frame. A failure is latched and reported by the next BN_CTX_get.
void BN_CTX_start(BN_CTX* ctx);
// A zero number that stays valid until its frame is closed, or null (and every later call
// null) once the pool has failed.
BIGNUM* BN_CTX_get(BN_CTX* ctx);
// Closes the newest frame: the numbers taken in it go back to the pool.
void BN_CTX_end(BN_CTX* ctx);

// ---- progress callbacks ----

BN_GENCB* BN_GENCB_new();
void BN_GENCB_free(BN_GENCB* callback);
void BN_GENCB_set(BN_GENCB* callback, int (*f)(int event, int n, BN_GENCB* cb), void* arg);
void* BN_GENCB_get_arg(const BN_GENCB* callback);
// 1 for a null object, f's result once set, 0 (stop) for an object never set.
int BN_GENCB_call(BN_GENCB* callback, int event, int n);

// ---- random numbers ----

// A random non-negative number below 2^bits with the `top` and `bottom` constraints; width
// ceil(bits / 64).
int BN_rand(BIGNUM* rnd, int bits, int top, int bottom);
int BN_pseudo_rand(BIGNUM* rnd, int bits, int top, int bottom);
// A uniform value in [min_inclusive, max_exclusive), of the maximum's width.
int BN_rand_range_ex(BIGNUM* r, BN_ULONG min_inclusive, const BIGNUM* max_exclusive);

TESSIL_END_NAMESPACE
