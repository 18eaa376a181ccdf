// Vector-permute AES for processors with SSSE3 and no AES-NI. Every lookup is a PSHUFB of a
// 16-entry table held in a register, indexed by a nibble of the state, so no address depends
// on key or data.
//
// The state lives in a changed basis: a byte is the pair (i, k) of GF(2^4) elements with
// x = k + i*T in GF(2^8) = GF(2^4)[T]/(T^2 + aT + a). With j = i + k, the inversion step
//   iak = 1/i + a/k,  jak = 1/j + a/k,  io = 1/iak + j,  jo = 1/jak + i
// gives io = D/(k + ai) and jo = D/(k + aj) with D the norm of x, and 1/x = f(io) + g(jo) for
// two functions f, g of one nibble each, so the S-box output is the XOR of two lookups. A
// reciprocal of zero is the index 0x80, which PSHUFB turns into 0 on the next lookup: that is
// the projective rule 1/0 = inf, 1/inf = 0, and makes the zero byte come out right.
//
// ShiftRows is not applied per round: the state after round t is kept in the byte order of
// ShiftRows^-t (decryption: ShiftRows^t), MixColumns uses the column rotation conjugated to
// that order, the round keys are stored in it, and the last round's permutation undoes it.
// The S-box constant 0x63 and the inverse S-box's 0x05 are folded into the stored round keys.
//
// Every table is derived below at compile time from the GF(2^8) arithmetic and the three
// parameters of the basis.
#include <tmmintrin.h>

#include <array>
#include <cstring>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/asm/x86_64/clear_vectors.hpp"

#define TESSIL_SSSE3 __attribute__((target("ssse3")))

TESSIL_BEGIN_NAMESPACE
namespace {

// ---- the compile-time generator ----

constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11b;
  }
  return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t gf_inv(std::uint8_t a) {
  // a^254; 0 maps to 0.
  std::uint8_t r = 1, p = a;
  for (unsigned e = 254; e != 0; e >>= 1) {
    if (e & 1) r = gf_mul(r, p);
    p = gf_mul(p, p);
  }
  return r;
}

// The linear part of the S-box's affine map, and of its inverse.
constexpr std::uint8_t affine(std::uint8_t x) {
  unsigned r = 0;
  for (int i = 0; i < 8; i++) {
    r |= ((x >> i ^ x >> ((i + 4) % 8) ^ x >> ((i + 5) % 8) ^ x >> ((i + 6) % 8) ^
           x >> ((i + 7) % 8)) & 1u) << i;
  }
  return static_cast<std::uint8_t>(r);
}
constexpr std::uint8_t inv_affine(std::uint8_t x) {
  unsigned r = 0;
  for (int i = 0; i < 8; i++) {
    r |= ((x >> ((i + 2) % 8) ^ x >> ((i + 5) % 8) ^ x >> ((i + 7) % 8)) & 1u) << i;
  }
  return static_cast<std::uint8_t>(r);
}

// The basis: the images of the four nibble bits in the GF(2^4) subfield of GF(2^8), the
// constant a of the quadratic extension and its root T. Chosen so that the S-box constant 0x63
// reads 0x5B in the changed basis.
constexpr std::uint8_t kNibbleBasis[4] = {0x01, 0x50, 0xec, 0x5d};
constexpr std::uint8_t kA = 0x0c;
constexpr std::uint8_t kT = 0x34;

constexpr std::uint8_t psi(unsigned n) {
  std::uint8_t v = 0;
  for (int b = 0; b < 4; b++) {
    if (n >> b & 1) v ^= kNibbleBasis[b];
  }
  return v;
}
constexpr unsigned psi_inv(std::uint8_t v) {
  for (unsigned n = 0; n < 16; n++) {
    if (psi(n) == v) return n;
  }
  return 0xff;  // not in the subfield: the static_asserts below catch it
}

// From the changed basis (high nibble i, low nibble k) to an ordinary byte, and back.
constexpr std::uint8_t basis_to_byte(unsigned z) { return psi(z & 15) ^ gf_mul(psi(z >> 4), kT); }
constexpr std::uint8_t byte_to_basis(std::uint8_t x) {
  for (unsigned z = 0; z < 256; z++) {
    if (basis_to_byte(z) == x) return static_cast<std::uint8_t>(z);
  }
  return 0;
}
// The decryption state basis: the changed basis of the inverse affine map's linear part.
constexpr std::uint8_t byte_to_dec_basis(std::uint8_t y) {
  return byte_to_basis(inv_affine(y));
}

// 1/x = f(io) + g(jo); a nibble index with the top bit set stands for infinity and gives 0.
constexpr std::uint8_t kInvA = gf_inv(kA);
constexpr std::uint8_t kCoefF =
    static_cast<std::uint8_t>(1 ^ gf_mul(kT, kInvA) ^ gf_mul(kT, gf_mul(kInvA, kInvA)));
constexpr std::uint8_t kCoefG = gf_mul(kT, gf_mul(kInvA, kInvA));
constexpr std::uint8_t inv_part_f(unsigned n) { return gf_mul(gf_inv(psi(n)), kCoefF); }
constexpr std::uint8_t inv_part_g(unsigned n) { return gf_mul(gf_inv(psi(n)), kCoefG); }

using Row = std::array<std::uint8_t, 16>;

template <typename F>
constexpr Row make_row(F f) {
  Row r{};
  for (unsigned n = 0; n < 16; n++) r[n] = static_cast<std::uint8_t>(f(n));
  return r;
}
// Lo/hi pair of a linear byte map m: lo[n] = m(n), hi[n] = m(n << 4).
template <typename F>
constexpr Row lo_row(F m) {
  return make_row([&](unsigned n) { return m(static_cast<std::uint8_t>(n)); });
}
template <typename F>
constexpr Row hi_row(F m) {
  return make_row([&](unsigned n) { return m(static_cast<std::uint8_t>(n << 4)); });
}

// Byte permutations as PSHUFB rows (out[n] = in[row[n]]); position n = 4 * column + row.
constexpr Row identity_row() { return make_row([](unsigned n) { return n; }); }
// ShiftRows: row r of column c takes column c + r.
constexpr Row shift_rows_row() {
  return make_row([](unsigned n) { return 4 * ((n / 4 + n % 4) % 4) + n % 4; });
}
// Row r of each column takes row r + 1.
constexpr Row rotate_row() { return make_row([](unsigned n) { return 4 * (n / 4) + (n % 4 + 1) % 4; }); }
// The row of the operator "q, then p".
constexpr Row compose(const Row& p, const Row& q) {
  return make_row([&](unsigned n) { return q[p[n]]; });
}
constexpr Row power(const Row& p, unsigned e) {
  Row r = identity_row();
  for (unsigned i = 0; i < e; i++) r = compose(p, r);
  return r;
}

enum : unsigned {
  kRecip = 0,       // 1/n in GF(2^4), 0x80 for 0
  kQuot = 1,        // a/n, 0x80 for 0
  kNibbleMask = 2,  // 0F
  kInLo = 3,        // byte -> changed basis
  kSbox1Lo = 5,     // S-box output without its constant, times 1
  kSbox2Lo = 7,     // times 2
  kLastLo = 9,      // last encryption round: S-box output (no constant) as ordinary bytes
  kForward = 11,    // forward column rotation of phase p (11 + p)
  kBackward = 15,   // its inverse
  kShiftRows = 19,  // ShiftRows^p (19 + p)
  kRcon = 23,       // round constants in the changed basis
  kSboxConst = 24,  // 0x63 in the changed basis: 5B
  kOutLo = 25,      // changed basis -> byte
  kDeskewLo = 27,   // changed basis -> decryption basis
  kDecKeyLo = 29,   // changed basis -> decryption basis of 9x, Dx, Bx, Ex (pairs)
  kDecInLo = 37,    // byte -> decryption basis
  kDecSboxLo = 39,  // inverse S-box output times 9, D, B, E in the decryption basis (pairs)
  kDecLastLo = 47,  // last decryption round: inverse S-box output as ordinary bytes
  kByteSwap = 49,   // counter bytes 12-15 reversed
  kAddOne = 50,
  kAddTwo = 51,
  kRows = 52,
};

struct VpaesConsts {
  Row row[kRows];
};

constexpr std::uint8_t kDecCoef[4] = {0x09, 0x0d, 0x0b, 0x0e};

constexpr VpaesConsts make_consts() {
  VpaesConsts c{};
  c.row[kRecip] = make_row([](unsigned n) { return n == 0 ? 0x80u : psi_inv(gf_inv(psi(n))); });
  c.row[kQuot] =
      make_row([](unsigned n) { return n == 0 ? 0x80u : psi_inv(gf_mul(kA, gf_inv(psi(n)))); });
  c.row[kNibbleMask] = make_row([](unsigned) { return 0x0fu; });
  c.row[kInLo] = lo_row(byte_to_basis);
  c.row[kInLo + 1] = hi_row(byte_to_basis);
  c.row[kSbox1Lo] = make_row([](unsigned n) { return byte_to_basis(affine(inv_part_f(n))); });
  c.row[kSbox1Lo + 1] = make_row([](unsigned n) { return byte_to_basis(affine(inv_part_g(n))); });
  c.row[kSbox2Lo] =
      make_row([](unsigned n) { return byte_to_basis(gf_mul(2, affine(inv_part_f(n)))); });
  c.row[kSbox2Lo + 1] =
      make_row([](unsigned n) { return byte_to_basis(gf_mul(2, affine(inv_part_g(n)))); });
  c.row[kLastLo] = make_row([](unsigned n) { return affine(inv_part_f(n)); });
  c.row[kLastLo + 1] = make_row([](unsigned n) { return affine(inv_part_g(n)); });
  const Row sr = shift_rows_row();
  const Row rho = rotate_row();
  for (unsigned p = 0; p < 4; p++) {
    // Phase p keeps the state in the order of ShiftRows^-p.
    const Row order = power(sr, (4 - p) % 4);
    const Row order_inv = power(sr, p);
    c.row[kForward + p] = compose(order, compose(rho, order_inv));
    c.row[kBackward + p] = compose(order, compose(power(rho, 3), order_inv));
    c.row[kShiftRows + p] = power(sr, p);
  }
  constexpr std::uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
  c.row[kRcon] = make_row([&](unsigned n) { return n < 10 ? byte_to_basis(rcon[n]) : 0u; });
  c.row[kSboxConst] = make_row([](unsigned) { return byte_to_basis(0x63); });
  c.row[kOutLo] = lo_row(basis_to_byte);
  c.row[kOutLo + 1] = hi_row(basis_to_byte);
  c.row[kDeskewLo] = lo_row([](std::uint8_t z) { return byte_to_dec_basis(basis_to_byte(z)); });
  c.row[kDeskewLo + 1] = hi_row([](std::uint8_t z) { return byte_to_dec_basis(basis_to_byte(z)); });
  for (unsigned m = 0; m < 4; m++) {
    const std::uint8_t k = kDecCoef[m];
    c.row[kDecKeyLo + 2 * m] =
        lo_row([&](std::uint8_t z) { return byte_to_dec_basis(gf_mul(k, basis_to_byte(z))); });
    c.row[kDecKeyLo + 2 * m + 1] =
        hi_row([&](std::uint8_t z) { return byte_to_dec_basis(gf_mul(k, basis_to_byte(z))); });
    c.row[kDecSboxLo + 2 * m] =
        make_row([&](unsigned n) { return byte_to_dec_basis(gf_mul(k, inv_part_f(n))); });
    c.row[kDecSboxLo + 2 * m + 1] =
        make_row([&](unsigned n) { return byte_to_dec_basis(gf_mul(k, inv_part_g(n))); });
  }
  c.row[kDecInLo] = lo_row(byte_to_dec_basis);
  c.row[kDecInLo + 1] = hi_row(byte_to_dec_basis);
  c.row[kDecLastLo] = make_row([](unsigned n) { return inv_part_f(n); });
  c.row[kDecLastLo + 1] = make_row([](unsigned n) { return inv_part_g(n); });
  c.row[kByteSwap] = make_row([](unsigned n) { return n < 12 ? n : 27 - n; });
  c.row[kAddOne] = make_row([](unsigned n) { return n == 12 ? 1u : 0u; });
  c.row[kAddTwo] = make_row([](unsigned n) { return n == 12 ? 2u : 0u; });
  return c;
}

alignas(16) constexpr VpaesConsts _vpaes_consts = make_consts();

static_assert(psi_inv(kA) < 16 && psi_inv(kCoefF) == 0xff, "a must lie in the subfield");
static_assert(_vpaes_consts.row[kSboxConst][0] == 0x5b);
static_assert(_vpaes_consts.row[kShiftRows + 1] ==
              Row{0x00, 0x05, 0x0a, 0x0f, 0x04, 0x09, 0x0e, 0x03, 0x08, 0x0d, 0x02, 0x07, 0x0c,
                  0x01, 0x06, 0x0b});
// The S-box through the basis: f and g must give the inverse of every byte.
constexpr bool inversion_holds() {
  const Row& recip = _vpaes_consts.row[kRecip];
  const Row& quot = _vpaes_consts.row[kQuot];
  auto look = [](const Row& t, unsigned idx) -> unsigned { return idx & 0x80 ? 0 : t[idx & 15]; };
  auto part = [](unsigned idx, bool f) -> std::uint8_t {
    return idx & 0x80 ? 0 : (f ? inv_part_f(idx & 15) : inv_part_g(idx & 15));
  };
  for (unsigned x = 0; x < 256; x++) {
    const unsigned z = byte_to_basis(static_cast<std::uint8_t>(x));
    const unsigned i = z >> 4, k = z & 15, j = i ^ k;
    const unsigned a = look(quot, k);
    const unsigned io = look(recip, look(recip, i) ^ a) ^ j;
    const unsigned jo = look(recip, look(recip, j) ^ a) ^ i;
    if ((part(io, true) ^ part(jo, false)) != gf_inv(static_cast<std::uint8_t>(x))) return false;
  }
  return true;
}
static_assert(inversion_holds());

// ---- the vector code ----

TESSIL_SSSE3 inline __m128i row(unsigned r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(_vpaes_consts.row[r].data()));
}
TESSIL_SSSE3 inline __m128i shuf(__m128i table, __m128i idx) { return _mm_shuffle_epi8(table, idx); }
TESSIL_SSSE3 inline __m128i loadu(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
TESSIL_SSSE3 inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

TESSIL_SSSE3 inline void split(__m128i x, __m128i& lo, __m128i& hi) {
  const __m128i mask = row(kNibbleMask);
  lo = _mm_and_si128(x, mask);
  hi = _mm_srli_epi32(_mm_andnot_si128(mask, x), 4);
}

// A linear byte map through its lo/hi pair.
TESSIL_SSSE3 inline __m128i transform(__m128i x, unsigned lo_row) {
  __m128i lo, hi;
  split(x, lo, hi);
  return _mm_xor_si128(shuf(row(lo_row), lo), shuf(row(lo_row + 1), hi));
}

// The inversion step: (io, jo) from the state's nibbles.
TESSIL_SSSE3 inline void invert(__m128i x, __m128i& io, __m128i& jo) {
  __m128i k, i;
  split(x, k, i);
  const __m128i recip = row(kRecip);
  const __m128i a = shuf(row(kQuot), k);
  const __m128i j = _mm_xor_si128(i, k);
  const __m128i iak = _mm_xor_si128(shuf(recip, i), a);
  const __m128i jak = _mm_xor_si128(shuf(recip, j), a);
  io = _mm_xor_si128(shuf(recip, iak), j);
  jo = _mm_xor_si128(shuf(recip, jak), i);
}

TESSIL_SSSE3 inline __m128i lookup2(unsigned lo_row, __m128i io, __m128i jo) {
  return _mm_xor_si128(shuf(row(lo_row), io), shuf(row(lo_row + 1), jo));
}

TESSIL_SSSE3 inline __m128i rk_at(const AES_KEY* key, unsigned i) {
  return loadu(reinterpret_cast<const std::uint8_t*>(key->rd_key) + 16 * i);
}

TESSIL_SSSE3 __m128i vpaes_encrypt_core(__m128i x, const AES_KEY* key) {
  const unsigned rounds = key->rounds;
  x = _mm_xor_si128(transform(x, kInLo), rk_at(key, 0));
  for (unsigned r = 1; r <= rounds; r++) {
    const unsigned p = r % 4;
    __m128i io, jo;
    invert(x, io, jo);
    const __m128i a = _mm_xor_si128(lookup2(kSbox1Lo, io, jo), rk_at(key, r));
    const __m128i b = lookup2(kSbox2Lo, io, jo);
    const __m128i f = row(kForward + p);
    const __m128i fa = shuf(a, f);
    x = _mm_xor_si128(_mm_xor_si128(b, shuf(b, f)),
                      _mm_xor_si128(_mm_xor_si128(fa, shuf(fa, f)), shuf(a, row(kBackward + p))));
  }
  __m128i io, jo;
  invert(x, io, jo);
  x = _mm_xor_si128(lookup2(kLastLo, io, jo), rk_at(key, rounds + 1));
  return shuf(x, row(kShiftRows + (rounds + 1) % 4));
}

TESSIL_SSSE3 __m128i vpaes_decrypt_core(__m128i x, const AES_KEY* key) {
  const unsigned rounds = key->rounds;
  x = _mm_xor_si128(transform(x, kDecInLo), rk_at(key, 0));
  for (unsigned r = 1; r <= rounds; r++) {
    // Phase r keeps the state in the order of ShiftRows^r, whose rotation is forward row -r.
    const __m128i f = row(kForward + (4 - r % 4) % 4);
    __m128i io, jo;
    invert(x, io, jo);
    // InvMixColumns in Horner form over the coefficients 9, D, B, E.
    __m128i acc = _mm_xor_si128(rk_at(key, r), lookup2(kDecSboxLo, io, jo));
    acc = _mm_xor_si128(shuf(acc, f), lookup2(kDecSboxLo + 2, io, jo));
    acc = _mm_xor_si128(shuf(acc, f), lookup2(kDecSboxLo + 4, io, jo));
    x = _mm_xor_si128(shuf(acc, f), lookup2(kDecSboxLo + 6, io, jo));
  }
  __m128i io, jo;
  invert(x, io, jo);
  x = _mm_xor_si128(lookup2(kDecLastLo, io, jo), rk_at(key, rounds + 1));
  return shuf(x, row(kShiftRows + (4 - (rounds + 1) % 4) % 4));
}


// The FIPS 197 key expansion in the changed basis: SubWord is the inversion step and the S-box
// tables (plus the constant 5B), the round constants come from their row. Writes the Nr + 1
// round keys, changed basis, to `w`.
TESSIL_SSSE3 void vpaes_expand(const std::uint8_t* key, unsigned nk, std::uint8_t* w) {
  const unsigned nr = nk + 6;
  const unsigned total = 4 * (nr + 1);
  alignas(16) std::uint8_t buf[32];
  std::memset(buf, 0, sizeof(buf));
  std::memcpy(buf, key, 4 * nk);
  storeu(w, transform(loadu(buf), kInLo));
  storeu(w + 16, transform(loadu(buf + 16), kInLo));
  const std::uint8_t* rcon = _vpaes_consts.row[kRcon].data();
  for (unsigned i = nk; i < total; i++) {
    std::uint8_t temp[4];
    std::memcpy(temp, w + 4 * (i - 1), 4);
    const bool rot = i % nk == 0;
    if (rot || (nk > 6 && i % nk == 4)) {
      std::uint8_t block[16] = {};
      for (int b = 0; b < 4; b++) block[b] = rot ? temp[(b + 1) % 4] : temp[b];
      __m128i io, jo;
      invert(loadu(block), io, jo);
      storeu(block, _mm_xor_si128(lookup2(kSbox1Lo, io, jo), row(kSboxConst)));
      std::memcpy(temp, block, 4);
      if (rot) temp[0] ^= rcon[i / nk - 1];
      TESSIL_cleanse(block, sizeof(block));
    }
    for (int b = 0; b < 4; b++) w[4 * i + b] = w[4 * (i - nk) + b] ^ temp[b];
    TESSIL_cleanse(temp, sizeof(temp));
  }
  TESSIL_cleanse(buf, sizeof(buf));
}

}  // namespace

TESSIL_SSSE3 int vpaes_set_encrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey) {
  const unsigned nk = static_cast<unsigned>(bits) / 32;
  const unsigned nr = nk + 6;
  alignas(16) std::uint8_t w[16 * (AES_MAXNR + 1) + 16];
  vpaes_expand(key, nk, w);
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(aeskey->rd_key);
  storeu(out, loadu(w));
  const __m128i rho = row(kForward);
  for (unsigned t = 1; t < nr; t++) {
    // The key enters before the rotations of MixColumns, which act on it as the involution
    // F + F^2 + F^3: store that image, in the byte order of the round's phase.
    const __m128i k = _mm_xor_si128(loadu(w + 16 * t), row(kSboxConst));
    const __m128i k1 = shuf(k, rho);
    const __m128i k2 = shuf(k1, rho);
    const __m128i m = _mm_xor_si128(_mm_xor_si128(k1, k2), shuf(k2, rho));
    storeu(out + 16 * t, shuf(m, row(kShiftRows + (4 - t % 4) % 4)));
  }
  const __m128i last = _mm_xor_si128(shuf(loadu(w + 16 * nr), row(kShiftRows + (4 - nr % 4) % 4)),
                                     row(kSboxConst));
  storeu(out + 16 * nr, transform(last, kOutLo));
  aeskey->rounds = nr - 1;
  TESSIL_cleanse(w, sizeof(w));
  tessil_clear_xmm();
  return 0;
}

TESSIL_SSSE3 int vpaes_set_decrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey) {
  const unsigned nk = static_cast<unsigned>(bits) / 32;
  const unsigned nr = nk + 6;
  alignas(16) std::uint8_t w[16 * (AES_MAXNR + 1) + 16];
  vpaes_expand(key, nk, w);
  std::uint8_t* out = reinterpret_cast<std::uint8_t*>(aeskey->rd_key);
  // Position Nr: the raw key in the order of ShiftRows^Nr.
  storeu(out + 16 * nr, shuf(loadu(key), row(kShiftRows + nr % 4)));
  // Position 0: the last expansion key in the decryption basis, with the constant 05 folded in.
  storeu(out, transform(_mm_xor_si128(loadu(w + 16 * nr), row(kSboxConst)), kDeskewLo));
  const __m128i rho = row(kForward);
  const __m128i c05 = transform(row(kSboxConst), kDeskewLo);
  for (unsigned r = 1; r < nr; r++) {
    // InvMixColumns of expansion key Nr - r in the decryption basis, rotated once (the Horner
    // loop rotates it three more times), in the byte order of ShiftRows^r.
    const __m128i k = loadu(w + 16 * (nr - r));
    __m128i acc = transform(k, kDecKeyLo + 6);  // E
    __m128i t = shuf(transform(k, kDecKeyLo + 4), rho);  // B, one row down
    acc = _mm_xor_si128(acc, t);
    t = shuf(shuf(transform(k, kDecKeyLo + 2), rho), rho);  // D
    acc = _mm_xor_si128(acc, t);
    t = shuf(shuf(shuf(transform(k, kDecKeyLo), rho), rho), rho);  // 9
    acc = _mm_xor_si128(acc, t);
    acc = shuf(shuf(acc, rho), row(kShiftRows + r % 4));
    storeu(out + 16 * r, _mm_xor_si128(acc, c05));
  }
  aeskey->rounds = nr - 1;
  TESSIL_cleanse(w, sizeof(w));
  tessil_clear_xmm();
  return 0;
}

TESSIL_SSSE3 void vpaes_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  storeu(out, vpaes_encrypt_core(loadu(in), key));
  tessil_clear_xmm();
}

TESSIL_SSSE3 void vpaes_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  storeu(out, vpaes_decrypt_core(loadu(in), key));
  tessil_clear_xmm();
}

TESSIL_SSSE3 void vpaes_cbc_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                                    const AES_KEY* key, std::uint8_t ivec[16], int enc) {
  if (length < 16) return;
  __m128i chain = loadu(ivec);
  for (std::size_t blocks = length / 16; blocks > 0; blocks--) {
    const __m128i v = loadu(in);
    if (enc != 0) {
      chain = vpaes_encrypt_core(_mm_xor_si128(v, chain), key);
      storeu(out, chain);
    } else {
      storeu(out, _mm_xor_si128(vpaes_decrypt_core(v, key), chain));
      chain = v;
    }
    in += 16;
    out += 16;
  }
  storeu(ivec, chain);
  tessil_clear_xmm();
}

TESSIL_SSSE3 void vpaes_ctr32_encrypt_blocks(const std::uint8_t* in, std::uint8_t* out,
                                             std::size_t blocks, const AES_KEY* key,
                                             const std::uint8_t ivec[16]) {
  if (blocks == 0) return;
  // Counter form: bytes 12-15 reversed so the big-endian counter is a native 32-bit lane.
  const __m128i swap = row(kByteSwap);
  __m128i ctr = shuf(loadu(ivec), swap);
  if (blocks & 1) {
    storeu(out, _mm_xor_si128(loadu(in), vpaes_encrypt_core(shuf(ctr, swap), key)));
    ctr = _mm_add_epi32(ctr, row(kAddOne));
    in += 16;
    out += 16;
    blocks--;
  }
  __m128i ctr2 = _mm_add_epi32(ctr, row(kAddOne));
  const __m128i two = row(kAddTwo);
  for (; blocks > 0; blocks -= 2) {
    const __m128i s0 = vpaes_encrypt_core(shuf(ctr, swap), key);
    const __m128i s1 = vpaes_encrypt_core(shuf(ctr2, swap), key);
    storeu(out, _mm_xor_si128(loadu(in), s0));
    storeu(out + 16, _mm_xor_si128(loadu(in + 16), s1));
    ctr = _mm_add_epi32(ctr, two);
    ctr2 = _mm_add_epi32(ctr2, two);
    in += 32;
    out += 32;
  }
  tessil_clear_xmm();
}

TESSIL_END_NAMESPACE
