// The 512-bit AES-GCM routines: their pieces against scalar models, and the entry points
// against the portable GCM (bit-serial-checked GHASH, block-function counter mode).
#include "tessil/asm/x86_64/aes_gcm_avx512_impl.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/core/modes/internal.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Each test that executes the 512-bit routines begins with this. The GcmAvx512Model tests leave it
// out because they compute on plain integers only. AES-NI is in the list because make_keys and
// several checks also call aes_hw_encrypt.
#define REQUIRE_WIDE_GCM()                                                                      \
  TESSIL_REQUIRE_CPU(tessil_test::kAVX512F, tessil_test::kAVX512DQ, tessil_test::kAVX512BW,     \
                     tessil_test::kAVX512VL, tessil_test::kVAES, tessil_test::kVPCLMULQDQ,      \
                     tessil_test::kAESNI, tessil_test::kPCLMULQDQ)

// ---- scalar models ----

// A field element as two big-endian halves of the block (hi = bytes 0-7).
struct Elem {
  // Bit 63 of hi is the first bit of the block, which GCM takes as the coefficient of x^0. The
  // field's one is therefore {0x8000000000000000, 0}. Lane declares its words the other way round,
  // so brace initialisers of the two types are not interchangeable.
  uint64_t hi, lo;
  bool operator==(const Elem&) const = default;
};

Elem elem_of(const uint8_t* b) {
  Elem e{0, 0};
  for (int i = 0; i < 8; i++) e.hi = e.hi << 8 | b[i];
  for (int i = 8; i < 16; i++) e.lo = e.lo << 8 | b[i];
  return e;
}

// X * Y in GF(2^128), bit by bit as SP 800-38D defines it.
Elem gf_mul(Elem x, Elem y) {
  // v runs through Y, Y*x, Y*x^2 and so on, and z collects those steps where X has the matching
  // bit set. With X equal to the field's one only the first pass adds anything, and the result is
  // Y.
  Elem z{0, 0}, v = y;
  for (int i = 0; i < 128; i++) {
    // The bits of X are taken most significant first: i = 0 is bit 63 of hi, i = 64 is bit 63 of
    // lo.
    const uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
    if (bit) {
      z.hi ^= v.hi;
      z.lo ^= v.lo;
    }
    // The bit about to fall off the low end is the coefficient of x^127, so it has to be read
    // before the shift. Multiplied by x it becomes x^128 = 1 + x + x^2 + x^7, which in this bit
    // order is 0xE1 in the top byte.
    const bool carry = v.lo & 1;
    v.lo = (v.lo >> 1) | (v.hi << 63);
    v.hi >>= 1;
    if (carry) v.hi ^= 0xE100000000000000;
  }
  return z;
}

// The 16 stored bytes of the shifted form of e (low 64-bit word first).
Bytes shifted_bytes(Elem e) {
  // All ones when the top bit of e is set, otherwise zero, so it works as a mask. The shifted form
  // is e doubled, with the lost top bit folded back in. It makes up for the one-bit offset that a
  // carry-less product of two bit-reflected operands has. The field's one, hi =
  // 0x8000000000000000, becomes hi = 0xC200000000000000 and lo = 1.
  const uint64_t carry = 0 - (e.hi >> 63);
  const uint64_t hi = ((e.hi << 1) | (e.lo >> 63)) ^ (0xC200000000000000 & carry);
  const uint64_t lo = (e.lo << 1) ^ (1 & carry);
  Bytes out(16);
  std::memcpy(out.data(), &lo, 8);
  std::memcpy(out.data() + 8, &hi, 8);
  return out;
}

// The reflected form (block bytes reversed) of e, as stored bytes.
Bytes reflected_bytes(Elem e) {
  // Storing the low word first on a little-endian processor writes byte 15 of the block first and
  // byte 0 last. That is the whole reversal, with no explicit byte loop.
  Bytes out(16);
  std::memcpy(out.data(), &e.lo, 8);
  std::memcpy(out.data() + 8, &e.hi, 8);
  return out;
}

// ---- the portable model of the pieces ----
// The same steps on plain integers, one 128-bit lane at a time: a carry-less multiply and the
// lane byte shifts written out, reading the routines' own constant tables and scalar helpers.
// It runs on every processor; where the processor has the instructions the pieces are also
// compared with it directly.

struct Lane {
  // The words stand in memory order, so a Lane can be compared directly with what the vector
  // routines store. The first member is the low word, which matters in initialisers such as
  // Lane{0, x.lo}.
  uint64_t lo, hi;  // the stored lane: lo is bytes 0-7
  bool operator==(const Lane&) const = default;
};

Lane operator^(Lane a, Lane b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }
Lane lane_at(const uint8_t* p) {
  Lane l;
  std::memcpy(&l.lo, p, 8);
  std::memcpy(&l.hi, p + 8, 8);
  return l;
}
Lane lane_of_bytes(const Bytes& b) { return lane_at(b.data()); }

// Shift-and-xor multiplication giving the full 127-bit product. For a = 2^63 and b = 2 only i = 1
// contributes: a << 1 drops out of lo and a >> 63 sets hi to 1.
Lane clmul64(uint64_t a, uint64_t b) {
  Lane r{0, 0};
  for (int i = 0; i < 64; i++) {
    if ((b >> i) & 1) {
      r.lo ^= a << i;
      // At i = 0 nothing crosses into the high word, and a shift by 64 would be undefined in C++.
      if (i != 0) r.hi ^= a >> (64 - i);
    }
  }
  return r;
}
// PCLMULQDQ's selector: bit 0 takes a's high word, bit 4 b's.
Lane clmul(Lane a, Lane b, int imm) {
  // So 0x00 multiplies the low words, 0x11 the high words, 0x01 takes a.hi * b.lo and 0x10 takes
  // a.lo * b.hi.
  return clmul64(imm & 0x01 ? a.hi : a.lo, imm & 0x10 ? b.hi : b.lo);
}
// Byte shifts within the lane (4 or 8 bytes).
Lane bslli(Lane x, int bytes) {
  // A shift of 8 bytes needs its own branch because shifting a 64-bit word by 64 is undefined. A
  // count of 0 would hit the same problem through 64 - s, so callers pass 4 or 8 only.
  const int s = 8 * bytes;
  return s == 64 ? Lane{0, x.lo} : Lane{x.lo << s, (x.hi << s) | (x.lo >> (64 - s))};
}
Lane bsrli(Lane x, int bytes) {
  const int s = 8 * bytes;
  return s == 64 ? Lane{x.hi, 0} : Lane{(x.lo >> s) | (x.hi << (64 - s)), x.hi >> s};
}

Lane model_reduce(Lane hi, Lane lo) {
  // Folds the low 128 bits of a product into the high 128 bits in two steps. The first uses the
  // constant's high word and changes only the upper word of lo. The second uses the constant's low
  // word, 0x1C2000000, once for each word of u. The 4-byte shifts line those products up with hi.
  const Lane poly = lane_at(kGcmAvx512.poly2);
  const Lane u = lo ^ bslli(clmul(poly, lo, 0x01), 8);
  return hi ^ bsrli(clmul(poly, u, 0x00), 4) ^ bslli(clmul(poly, u, 0x10), 4);
}

Lane model_mul(Lane a, Lane b) {
  // Schoolbook multiplication from four 64-bit products. The two cross products straddle the
  // middle, so their low half goes into the top of the low part and their high half into the
  // bottom of the high part. One operand in shifted form gives a reflected result; two shifted
  // operands give a shifted one, so powers can be multiplied together.
  const Lane mid = clmul(a, b, 0x01) ^ clmul(a, b, 0x10);
  return model_reduce(clmul(a, b, 0x11) ^ bsrli(mid, 8), clmul(a, b, 0x00) ^ bslli(mid, 8));
}

// gcm_init_avx512's steps: entry k of the table holds H^(16 - k).
std::vector<Lane> model_table(const uint64_t H[2]) {
  // H arrives as the two big-endian halves of the block, high half first, while the shifted words
  // come back low word first, ready to be a Lane.
  uint64_t w[2];
  shifted_hash_key_words(H, w);
  const Lane h1{w[0], w[1]};
  const Lane h2 = model_mul(h1, h1);
  // Powers descend within a row, and a whole row is raised by multiplying it with the first entry
  // of another. row1 times H^4 gives H^8 to H^5, row1 times H^8 gives H^12 to H^9, and row2 times
  // H^8 gives H^16 to H^13.
  const Lane row1[4] = {model_mul(h2, h2), model_mul(h1, h2), h2, h1};  // H^4 .. H^1
  Lane row2[4], row3[4], row4[4];
  for (int i = 0; i < 4; i++) row2[i] = model_mul(row1[i], row1[0]);
  for (int i = 0; i < 4; i++) row3[i] = model_mul(row1[i], row2[0]);
  for (int i = 0; i < 4; i++) row4[i] = model_mul(row2[i], row2[0]);
  std::vector<Lane> t;
  // Highest powers first: entry 0 is H^16 and entry 15 is H^1. Blocks in message order then meet
  // their powers at rising addresses, since the first block of a batch needs the highest power.
  const Lane* rows[4] = {row4, row3, row2, row1};
  for (const Lane* row : rows) t.insert(t.end(), row, row + 4);
  return t;
}

// The frame: rows 8-11 copied from the table, rows 7 down to 0 as frame_compute_powers makes
// them (row 9 and row 8 alternately times H^8, lane 0 of row 10).
std::vector<Lane> model_frame(const std::vector<Lane>& table) {
  // Twelve rows of four lanes, where lane i of row r holds H^(48 - 4r - i). The 16 table entries
  // land in lanes 32 to 47 as H^16 to H^1, which puts H^8 at lane 40.
  std::vector<Lane> f(48);
  std::copy(table.begin(), table.end(), f.begin() + 32);
  const Lane k = f[40];
  Lane a[4], b[4];
  // a starts as H^12 to H^9 and b as H^16 to H^13. Each multiplication by H^8 raises a group by
  // two rows, so the two chains fill alternate rows without depending on each other.
  std::copy(f.begin() + 36, f.begin() + 40, a);
  std::copy(f.begin() + 32, f.begin() + 36, b);
  // At p = 0, a becomes H^20 to H^17 for row 7 and b becomes H^24 to H^21 for row 6. At p = 6 they
  // reach rows 1 and 0, and the first lane of row 0 is H^48.
  for (int p = 0; p < 8; p += 2) {
    for (int i = 0; i < 4; i++) a[i] = model_mul(a[i], k);
    std::copy(a, a + 4, f.begin() + 4 * (7 - p));
    for (int i = 0; i < 4; i++) b[i] = model_mul(b[i], k);
    std::copy(b, b + 4, f.begin() + 4 * (6 - p));
  }
  return f;
}

// The offset helpers return byte offsets, and a lane is 16 bytes wide. Going through them means
// the exponent-to-position rule under test is the one the routines use.
Lane frame_entry(const std::vector<Lane>& f, unsigned n) { return f[frame_power_offset(n) / 16]; }
Lane table_entry(const std::vector<Lane>& t, unsigned n) { return t[table_power_offset(n) / 16]; }

// One batch: acc folded into the first block, block i times the power read at `power(i)`; the
// products summed (the reduction is linear, so summing reduced products is the same).
template <class Power>
Lane model_batch(Lane acc, const Lane* blocks, unsigned n, Power power) {
  // With power(i) = H^(n - i) this equals n single steps of xor and multiply. For two blocks,
  // ((acc ^ b0) * H ^ b1) * H is (acc ^ b0) * H^2 ^ b1 * H, so acc belongs with the first block
  // only.
  Lane sum{0, 0};
  for (unsigned i = 0; i < n; i++) {
    sum = sum ^ model_mul(i == 0 ? blocks[i] ^ acc : blocks[i], power(i));
  }
  // An empty batch must hand the accumulator back unchanged. The empty sum is zero and would wipe
  // the hash.
  return n == 0 ? acc : sum;
}

// GHASH of reflected blocks the way gcm_crypt_avx512 schedules it for a call that starts on a
// block boundary: groups of sixteen, hashed 32 blocks behind in batches of 48 with the frame,
// and the final group's blocks with the table; a pending last block is folded in unmultiplied.
Lane model_crypt_hash(Lane acc, const std::vector<Lane>& t, const std::vector<Lane>& f,
                      const std::vector<Lane>& c, size_t len, bool enc) {
  // For a batch of first blocks, block i takes H^(first - i), so the last one takes H^1. The inner
  // lambda copies first because it is used after the outer call has returned and its parameter is
  // gone.
  auto from_frame = [&](unsigned first) { return [&, first](unsigned i) { return frame_entry(f, first - i); }; };
  // The staged blocks (frame powers) and the group's multiplied blocks (table powers) form one
  // batch; a pending last block is folded in unmultiplied.
  auto final_group = [&](size_t at, size_t bytes, const Lane* staged, unsigned nstaged) {
    // final_shape splits the group's last bytes into n blocks, of which nmul are multiplied now,
    // and says whether the last one stays pending.
    const FinalShape g = final_shape(bytes, enc);
    const size_t blk = at / 16;
    std::vector<Lane> run(staged, staged + nstaged);
    run.insert(run.end(), c.begin() + blk, c.begin() + blk + g.nmul);
    // The exponents run on without a break across the two sources. With 16 staged blocks and nmul
    // = 3, the staged ones take H^19 down to H^4 from the frame and the group's own take H^3, H^2,
    // H^1 from the table. The staged blocks must directly precede the group in the message for
    // this to hold.
    acc = model_batch(acc, run.data(), static_cast<unsigned>(run.size()), [&](unsigned i) {
      return i < nstaged ? frame_entry(f, nstaged + g.nmul - i) : table_entry(t, g.nmul - (i - nstaged));
    });
    // The pending block is only xored in here. Its multiplication has to wait until the block is
    // complete or the tag is made.
    if (g.partial) acc = acc ^ c[blk + g.n - 1];
  };
  size_t off = 0, left = len;
  // Up to sixteen blocks are a final group on their own, with nothing staged. Exactly 256 bytes
  // also come here, so more than one group's worth is left over on the paths below.
  if (left <= 256) {
    final_group(0, left, nullptr, 0);
    return acc;
  }
  off = 256;
  left -= 256;
  // left is 1 to 255 here, because a length of 256 or less has already returned. The sixteen
  // staged blocks and the final group are hashed as one batch.
  if (left < 256) {
    final_group(off, left, &c[0], 16);
    return acc;
  }
  off += 256;
  left -= 256;
  // From here off / 16 - oldest is 32: two groups have been through the counter mode and neither
  // is hashed yet.
  size_t oldest = 0;  // first unhashed block
  // Each pass moves both ends forward by 48 blocks, which keeps the 32-block distance. On exit
  // fewer than 768 bytes remain, so at most two more whole groups follow.
  while (left >= 768) {
    acc = model_batch(acc, &c[oldest], 48, from_frame(48));
    oldest += 48;
    off += 768;
    left -= 768;
  }
  unsigned nstaged = 32;
  // One more group makes 48 staged blocks, exactly a full frame, so everything staged is hashed at
  // once. A further whole group would then be the only one staged. For 1112 bytes, 600 are left
  // here: 256 complete the batch, 256 are staged, and the last 88 go to the final group with 16
  // staged blocks.
  if (left >= 256) {
    acc = model_batch(acc, &c[oldest], 48, from_frame(48));
    oldest += 48;
    off += 256;
    left -= 256;
    nstaged = 16;
    if (left >= 256) {
      off += 256;
      left -= 256;
    } else {
      nstaged = 0;
    }
  }
  // At most 32 staged blocks meet at most 16 final ones, so the highest power asked for stays
  // within the frame's 48.
  if (left != 0) {
    final_group(off, left, nstaged == 0 ? nullptr : &c[oldest], nstaged);
  } else if (nstaged != 0) {
    // The message ended on a whole group, so the staged blocks close the hash without a final
    // group. With nothing staged either, acc is already complete.
    acc = model_batch(acc, &c[oldest], nstaged, from_frame(nstaged));
  }
  return acc;
}

// hi and lo as 128-bit numbers (stored low word first), result likewise.
struct ReduceCase {
  // hi_lo is the low word of the high half. The high half's upper word has no field because it is
  // zero in these cases.
  uint64_t hi_lo, lo_lo, lo_hi, want_hi, want_lo;
};
// The third case can be followed by hand. lo = {0, 1} makes the first fold zero, so u is lo
// itself. The last product is 0x1C2000000, and 4 bytes to the left it splits into low word
// 0xC200000000000000 and high word 1. The first case shows that the high half passes straight
// through.
const ReduceCase kReduceCases[] = {
    {1, 0, 0, 0, 1},
    {0, 1, 0, 0x9204000000000000, 1},
    {0, 0, 1, 0x0000000000000001, 0xC200000000000000},
    {0, 0, uint64_t{1} << 63, 0xE100000000000000, 0},
};

TEST(GcmAvx512Model, ConstantTablesHoldWhatTheirNamesSay) {
  for (int lane = 0; lane < 4; lane++) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(kGcmAvx512.shuf_mask[16 * lane + i], 15 - i);
    // The low word serves the second fold of the reduction and the high word the first;
    // model_reduce reads this same constant.
    EXPECT_EQ(lane_at(kGcmAvx512.poly2 + 16 * lane), (Lane{0x00000001C2000000, 0xC200000000000000}));
    EXPECT_EQ(lane_at(kGcmAvx512.add_1234 + 16 * lane), (Lane{uint64_t(lane + 1), 0}));
    EXPECT_EQ(lane_at(kGcmAvx512.add_4444 + 16 * lane), (Lane{4, 0}));
    // In AES-input form the counter's least significant byte is byte 15 of the block, which is the
    // top byte of the lane's high word. Hence the shift by 56, where the reflected form adds to
    // the low word.
    EXPECT_EQ(lane_at(kGcmAvx512.addbe_1234 + 16 * lane), (Lane{0, uint64_t(lane + 1) << 56}));
    EXPECT_EQ(lane_at(kGcmAvx512.addbe_4444 + 16 * lane), (Lane{0, uint64_t{4} << 56}));
  }
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(kGcmAvx512.shift_run[i], i);
    EXPECT_EQ(kGcmAvx512.shift_run[16 + i], 0xFF);
    EXPECT_EQ(kGcmAvx512.shift_run[32 + i], 0);
  }
  EXPECT_EQ(lane_at(kGcmAvx512.one_a), (Lane{1, 0}));
  EXPECT_EQ(lane_at(kGcmAvx512.one_f), (Lane{0, uint64_t{1} << 56}));
  for (int n = 0; n <= 16; n++) EXPECT_EQ(std::popcount(kGcmAvx512.byte_len_to_mask[n]), n);
  for (int n = 0; n <= 64; n++) {
    const uint64_t m = kGcmAvx512.byte64_len_to_mask[n];
    EXPECT_EQ(std::popcount(m), n);
    // n set bits with none at position n or above can only be the low n bits. The case n = 64 is
    // tested first because a shift by 64 is undefined.
    EXPECT_EQ(n == 64 || (m >> n) == 0, true) << n;  // the low n bits
  }
}

// This ties model_reduce and model_mul to gf_mul, the bit-by-bit definition. The later model tests
// build on those two functions, so a failure here explains failures there.
TEST(GcmAvx512Model, ReductionAndProductsMatchTheBitSerialDefinition) {
  for (const auto& c : kReduceCases) {
    const Lane got = model_reduce(Lane{c.hi_lo, 0}, Lane{c.lo_lo, c.lo_hi});
    EXPECT_EQ(got, (Lane{c.want_lo, c.want_hi})) << c.lo_lo << " " << c.lo_hi;
  }
  std::mt19937_64 rng(40);
  for (int trial = 0; trial < 200; trial++) {
    const Elem x = elem_of(tessil_test::random_bytes(rng, 16).data());
    const Elem h = elem_of(tessil_test::random_bytes(rng, 16).data());
    const Elem p = gf_mul(x, h);
    // Data is in reflected form and the key in shifted form, and the product is again reflected,
    // so it can serve as the next accumulator.
    EXPECT_EQ(model_mul(lane_of_bytes(reflected_bytes(x)), lane_of_bytes(shifted_bytes(h))),
              lane_of_bytes(reflected_bytes(p)));
    // Shifted times shifted stays shifted, which is what lets model_table and model_frame derive
    // powers from powers.
    EXPECT_EQ(model_mul(lane_of_bytes(shifted_bytes(x)), lane_of_bytes(shifted_bytes(h))),
              lane_of_bytes(shifted_bytes(p)));
    const uint64_t H[2] = {h.hi, h.lo};
    uint64_t w[2];
    shifted_hash_key_words(H, w);
    // The routines' scalar helper must agree with shifted_bytes, since the table's first power
    // comes from it.
    EXPECT_EQ((Lane{w[0], w[1]}), lane_of_bytes(shifted_bytes(h)));
  }
}

TEST(GcmAvx512Model, TableAndFrameHoldThePowersOfH) {
  std::mt19937_64 rng(41);
  for (int trial = 0; trial < 4; trial++) {
    const Elem h = elem_of(tessil_test::random_bytes(rng, 16).data());
    const uint64_t H[2] = {h.hi, h.lo};
    const std::vector<Lane> t = model_table(H);
    const std::vector<Lane> f = model_frame(t);
    // p runs through H^1 to H^48 by bit-serial multiplication, independently of the row-wise way
    // in which the table and frame are built.
    Elem p = h;
    for (unsigned n = 1; n <= 48; n++) {
      const Lane want = lane_of_bytes(shifted_bytes(p));
      if (n <= 16) {
        EXPECT_EQ(table_entry(t, n), want) << n;
      }
      EXPECT_EQ(frame_entry(f, n), want) << n;
      p = gf_mul(p, h);
    }
  }
  // Power 0 maps to the end of the 256-byte table, one entry past H^1. The highest power the frame
  // holds, H^48, sits at its start.
  EXPECT_EQ(table_power_offset(0), 256u);
  EXPECT_EQ(frame_power_offset(48), 0u);
  // Splitting n blocks into rows of four must lose none: n = 5 gives a row of 4 and a row of 1,
  // and n = 8 gives two full rows, so a last row is never empty.
  for (unsigned n = 1; n <= 48; n++) {
    unsigned total = 0;
    for (unsigned r = 0; 4 * r < n; r++) total += row_lanes(n, r);
    EXPECT_EQ(total, n);
    EXPECT_EQ(row_lanes(n, (n - 1) / 4), n % 4 == 0 ? 4u : n % 4);
  }
}

TEST(GcmAvx512Model, CounterStepsEqualA32BitIncrement) {
  // counter_rows on plain integers: byte additions of addbe_* to the AES-input form while the
  // low byte has room, else 32-bit additions of add_* to the stored (reflected) form.
  auto add32 = [](Bytes b, const uint8_t* addend) {
    // The four 32-bit words are added separately, as a vector add does, so a carry out of the
    // counter word is dropped and cannot reach the nonce.
    for (int i = 0; i < 16; i += 4) {
      uint32_t x, y;
      std::memcpy(&x, b.data() + i, 4);
      std::memcpy(&y, addend + i, 4);
      x += y;
      std::memcpy(b.data() + i, &x, 4);
    }
    return b;
  };
  auto rev = [](Bytes b) { std::reverse(b.begin(), b.end()); return b; };
  std::mt19937_64 rng(42);
  const Bytes nonce = tessil_test::random_bytes(rng, 12);
  for (unsigned k = 1; k <= 16; k++) {
    // The start values sit on both sides of the switch between the two methods: 255 - k is the
    // largest low byte that still fits and 256 - k the first that does not. The last two make the
    // whole 32-bit counter wrap.
    for (const uint32_t w : {0x1234FF00u, 0x1234FFEFu, 0x1234FFF0u, 0x1234FF00u | (255 - k),
                             0x1234FF00u | (256 - k), 0x1234FFFFu, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
      Bytes cur(nonce);
      for (int b = 0; b < 4; b++) cur.push_back(uint8_t(w >> (24 - 8 * b)));
      const bool bytes = counter_bytes_fit(w & 0xFF, k);
      // The byte method is right only while no carry leaves the low byte. For k = 16 a low byte of
      // 0xEF ends at 255 and fits, while 0xF0 would reach 256.
      EXPECT_EQ(bytes, (w & 0xFF) + k <= 255) << k << " " << w;
      for (unsigned i = 0; i < k; i++) {
        const uint8_t* first = bytes ? kGcmAvx512.addbe_1234 : kGcmAvx512.add_1234;
        const uint8_t* step = bytes ? kGcmAvx512.addbe_4444 : kGcmAvx512.add_4444;
        Bytes row = bytes ? cur : rev(cur);
        row = add32(row, first + 16 * (i % 4));
        // Block i gets i % 4 + 1 from the first addend and 4 for each earlier row. Block 6 gets 3
        // + 4 = 7, which is i + 1.
        for (unsigned r = 0; r < i / 4; r++) row = add32(row, step);
        if (!bytes) row = rev(row);
        EXPECT_EQ(0, std::memcmp(row.data(), nonce.data(), 12)) << k << " " << w << " " << i;
        // The expected value wraps in 32 bits, so from 0xFFFFFFFF the first block has counter 0.
        EXPECT_EQ(CRYPTO_load_u32_be(row.data() + 12), w + i + 1) << k << " " << w << " " << i;
      }
    }
  }
}

TEST(GcmAvx512Model, BatchingOfEveryCallLengthEqualsTheBlockByBlockHash) {
  std::mt19937_64 rng(43);
  const Elem h = elem_of(tessil_test::random_bytes(rng, 16).data());
  const uint64_t H[2] = {h.hi, h.lo};
  const std::vector<Lane> t = model_table(H);
  const std::vector<Lane> f = model_frame(t);
  const Elem x0 = elem_of(tessil_test::random_bytes(rng, 16).data());
  std::vector<Elem> blocks(200);
  std::vector<Lane> c(200);
  for (size_t i = 0; i < blocks.size(); i++) {
    blocks[i] = elem_of(tessil_test::random_bytes(rng, 16).data());
    c[i] = lane_of_bytes(reflected_bytes(blocks[i]));
  }
  // Every branch of the schedule: up to 190 blocks (three loop passes and the tails after them),
  // with whole and partial last blocks. The model's input blocks stand for the (masked)
  // ciphertext, so a partial block's value is arbitrary here.
  for (size_t nblocks = 1; nblocks <= 190; nblocks++) {
    for (const size_t last : {size_t{16}, size_t{5}}) {
      const size_t len = 16 * (nblocks - 1) + last;
      for (const bool enc : {true, false}) {
        // The final group is what is left after whole groups of sixteen (all of a call of up
        // to 256 bytes); only its last block can be pending.
        const size_t tail = len <= 256 ? len : len % 256;
        // tail is 0 when the message ends on a whole group past the first, and then nothing is
        // pending. The direction matters because decryption can leave even a complete last block
        // pending, for example after a call of 256 bytes.
        const bool partial = tail != 0 && final_shape(tail, enc).partial;
        Elem want = x0;
        const size_t multiplied = partial ? nblocks - 1 : nblocks;
        for (size_t i = 0; i < multiplied; i++) {
          // The reference is plain GHASH, one xor and one multiplication per block, over the
          // blocks that are already multiplied.
          want = gf_mul(Elem{want.hi ^ blocks[i].hi, want.lo ^ blocks[i].lo}, h);
        }
        Lane want_lane = lane_of_bytes(reflected_bytes(want));
        // The pending block is part of the accumulator but has had no multiplication, so it is
        // added after the loop.
        if (partial) want_lane = want_lane ^ c[nblocks - 1];
        const Lane got = model_crypt_hash(lane_of_bytes(reflected_bytes(x0)), t, f, c, len, enc);
        EXPECT_EQ(got, want_lane) << "length " << len << (enc ? " encrypting" : " decrypting");
      }
    }
  }
}

// ---- wrappers around the pieces (compiled for the wide instruction set) ----

TESSIL_AVX512_TARGET void reduce_bytes(const uint8_t hi[16], const uint8_t lo[16], uint8_t out[16]) {
  // The wrappers in this section take and return plain bytes, so vector values stay inside
  // functions compiled for the wide instruction set and ordinary test code can call them.
  store_block(out, ghash_reduce(load_block(hi), load_block(lo)));
}

TESSIL_AVX512_TARGET void mul_bytes(const uint8_t a[16], const uint8_t b[16], uint8_t out[16]) {
  store_block(out, ghash_mul(load_block(a), load_block(b)));
}

// acc (reflected) through `n` reflected blocks: as one batch with frame powers (n <= 48).
TESSIL_AVX512_TARGET void batch_bytes(uint8_t acc[16], const uint8_t* blocks, unsigned n,
                                      const u128 Htable[16]) {
  // The whole frame is built first because the batch reads H^n downwards from it. Above 16 blocks
  // those powers exist only once frame_compute_powers has run.
  GcmFrame f;
  frame_copy_table(&f, Htable);
  frame_compute_powers(&f, 0, 8);
  V rows[12];
  // Lanes beyond block n are zeroed so that a short batch reads defined values. The array holds 48
  // blocks, hence the limit on n.
  std::memset(rows, 0, sizeof rows);
  std::memcpy(rows, blocks, 16 * n);
  GhashBatch b = ghash_begin(load_block(acc));
  ghash_staged(b, rows, n, frame_power(&f, n));
  store_block(acc, ghash_close(b));
}

TESSIL_AVX512_TARGET void frame_bytes(const u128 Htable[16], uint8_t out[768]) {
  GcmFrame f;
  frame_copy_table(&f, Htable);
  // The eight computed rows are made in two halves here and in one go in batch_bytes. Both must
  // give the same frame, so the second call has to continue from the rows the first one wrote.
  frame_compute_powers(&f, 0, 4);
  frame_compute_powers(&f, 4, 8);
  std::memcpy(out, f.htable, 768);
}

// The counter rows of a step of k blocks from `start` (AES-input form); returns the new
// current counter (lane 0) and its low byte.
TESSIL_AVX512_TARGET void counter_bytes(const uint8_t start[16], unsigned k, uint8_t rows_out[256],
                                        uint8_t cur_out[16], unsigned* low_out) {
  // The counter keeps its low byte separately from the vector. The two must agree at the start,
  // because the low byte decides which way of adding is used.
  GcmCounter c{_mm512_broadcast_i32x4(load_block(start)), start[15]};
  V rows[4] = {};
  // The number of rows is a template argument, so k is rounded up to whole rows and dispatched: k
  // = 5 needs two. The default branch takes 13 to 16 blocks, the most that rows has room for.
  switch ((k + 3) / 4) {
    case 1: { V r[1]; counter_rows<1>(c, k, r); rows[0] = r[0]; break; }
    case 2: { V r[2]; counter_rows<2>(c, k, r); std::copy(r, r + 2, rows); break; }
    case 3: { V r[3]; counter_rows<3>(c, k, r); std::copy(r, r + 3, rows); break; }
    default: { V r[4]; counter_rows<4>(c, k, r); std::copy(r, r + 4, rows); break; }
  }
  std::memcpy(rows_out, rows, 256);
  store_block(cur_out, _mm512_castsi512_si128(c.cur));
  *low_out = c.low;
}

TESSIL_AVX512_TARGET void aes_row_bytes(const AES_KEY* key, uint8_t row[64]) {
  V r[1] = {load_row(row)};
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(key->rd_key);
  // The key schedule stores the round count as one less than the standard's number: 9, 11 and 13
  // for 128-, 192- and 256-bit keys.
  switch (key->rounds) {
    case 9: aes_rows<9, 1>(rk, r); break;
    case 11: aes_rows<11, 1>(rk, r); break;
    default: aes_rows<13, 1>(rk, r); break;
  }
  store_row(row, r[0]);
}

// ---- contexts ----

struct Keys {
  // One key schedule and one hash key feed both GCM keys, so a difference between their results
  // can come only from the GCM code and not from the key set-up.
  AES_KEY aes;
  GCM128_KEY portable;  // portable GHASH, block-function counter mode
  GCM128_KEY wide;
};

Keys make_keys(const Bytes& key) {
  Keys k;
  // EXPECT is used because googletest's fatal ASSERT macros need a function returning void. The
  // same holds for the other helpers here that return a value.
  EXPECT_EQ(aes_hw_set_encrypt_key(key.data(), int(key.size() * 8), &k.aes), 0);
  uint8_t h[16] = {};
  // The hash key is the encryption of the zero block, done in place. It is then read as two
  // big-endian halves, the form in which both table set-ups take it.
  aes_hw_encrypt(h, h, &k.aes);
  const Elem he = elem_of(h);
  const uint64_t H[2] = {he.hi, he.lo};
  for (GCM128_KEY* g : {&k.portable, &k.wide}) {
    // Clearing first leaves use_hw_gcm_crypt at 0 in the portable key; it is set for the wide key
    // further down.
    std::memset(g, 0, sizeof *g);
    g->block = aes_hw_encrypt;
  }
  gcm_init_nohw(k.portable.Htable, H);
  k.portable.gmult = gcm_gmult_nohw;
  k.portable.ghash = gcm_ghash_nohw;
  gcm_init_avx512(k.wide.Htable, H);
  k.wide.gmult = gcm_gmult_avx512;
  k.wide.ghash = gcm_ghash_avx512;
  k.wide.use_hw_gcm_crypt = 1;
  return k;
}

GCM128_CONTEXT portable_ctx(const Keys& k, const Bytes& iv, const Bytes& aad) {
  GCM128_CONTEXT c;
  std::memset(&c, 0, sizeof c);
  c.gcm_key = k.portable;
  CRYPTO_gcm128_setiv(&c, &k.aes, iv.data(), iv.size());
  EXPECT_EQ(CRYPTO_gcm128_aad(&c, aad.data(), aad.size()), 1);
  return c;
}

// What GCM does before the wide routines take a message: cleared fields, the wide IV set-up,
// the additional data hashed and closed.
void wide_ctx_init(const Keys& k, const Bytes& iv, const Bytes& aad, GCM128_CONTEXT* ctx) {
  GCM128_CONTEXT& c = *ctx;
  // The non-zero fill makes it visible if the wide code depends on a field that nobody has set,
  // such as EKi. The fields the routines do expect to be cleared are zeroed one by one after this,
  // before the IV set-up runs.
  std::memset(&c, 0x5c, sizeof c);
  c.gcm_key = k.wide;
  std::memset(c.Yi, 0, 16);
  std::memset(c.Xi, 0, 16);
  c.len.aad = c.len.msg = 0;
  c.mres = c.ares = 0;
  gcm_setiv_avx512(&k.aes, &c, iv.data(), iv.size());
  EXPECT_EQ(CRYPTO_gcm128_aad(&c, aad.data(), aad.size()), 1);
  // Additional data that is no multiple of 16 leaves xored bytes waiting for their multiplication.
  // 21 bytes leave ares = 5, for instance. The wide routines start the message on a fresh block,
  // so this has to be closed first.
  if (c.ares != 0) {
    gcm_gmult_avx512(c.Xi, c.gcm_key.Htable);
    c.ares = 0;
  }
}

GCM128_CONTEXT wide_ctx(const Keys& k, const Bytes& iv, const Bytes& aad) {
  GCM128_CONTEXT c;
  wide_ctx_init(k, iv, aad, &c);
  return c;
}

void wide_crypt(bool enc, const Keys& k, GCM128_CONTEXT* c, const uint8_t* in, size_t len,
                uint8_t* out) {
  // The caller keeps the message total. It goes into the length block of the tag, so without this
  // line the tags would not match the portable ones.
  c->len.msg += len;
  if (enc) {
    aes_gcm_encrypt_avx512(&k.aes, c, &c->mres, in, len, out);
  } else {
    aes_gcm_decrypt_avx512(&k.aes, c, &c->mres, in, len, out);
  }
}

// Takes the context by value because making the tag changes Xi. The caller's context stays usable,
// which lets WideDecryption ask for a tag after every call and then go on.
std::string tag_of(GCM128_CONTEXT c) {
  uint8_t t[16];
  CRYPTO_gcm128_tag(&c, t, 16);
  return to_hex(t, 16);
}

// The portable result of sealing (or opening) `in` in one call: output and tag.
std::pair<Bytes, std::string> portable_run(bool enc, const Keys& k, const Bytes& iv,
                                           const Bytes& aad, const Bytes& in) {
  GCM128_CONTEXT c = portable_ctx(k, iv, aad);
  Bytes out(in.size());
  EXPECT_EQ(enc ? CRYPTO_gcm128_encrypt(&c, &k.aes, in.data(), out.data(), in.size())
                : CRYPTO_gcm128_decrypt(&c, &k.aes, in.data(), out.data(), in.size()),
            1);
  return {out, tag_of(c)};
}

// The wide result with the message cut into calls of the given sizes (used cyclically).
std::pair<Bytes, std::string> wide_run(bool enc, const Keys& k, const Bytes& iv, const Bytes& aad,
                                       const Bytes& in, const std::vector<size_t>& pieces) {
  GCM128_CONTEXT c = wide_ctx(k, iv, aad);
  Bytes out(in.size());
  size_t pi = 0;
  for (size_t off = 0; off < in.size();) {
    // A piece is cut to what remains, so {SIZE_MAX} means a single call and {5, SIZE_MAX} means
    // five bytes and then the rest. A list made only of zeros would never advance the loop.
    const size_t n = std::min(pieces[pi++ % pieces.size()], in.size() - off);
    wide_crypt(enc, k, &c, in.data() + off, n, out.data() + off);
    off += n;
  }
  return {out, tag_of(c)};
}

const size_t kKeySizes[] = {16, 24, 32};

// ---- the pieces ----

TEST(GcmAvx512Pieces, ReduceGivesTheFourKnownValues) {
  REQUIRE_WIDE_GCM();
  for (const auto& c : kReduceCases) {
    // The upper word of hi stays zero, as in the model's version of the same cases.
    uint8_t hi[16] = {}, lo[16] = {}, out[16];
    std::memcpy(hi, &c.hi_lo, 8);
    std::memcpy(lo, &c.lo_lo, 8);
    std::memcpy(lo + 8, &c.lo_hi, 8);
    reduce_bytes(hi, lo, out);
    uint64_t got_lo, got_hi;
    std::memcpy(&got_lo, out, 8);
    std::memcpy(&got_hi, out + 8, 8);
    EXPECT_EQ(got_hi, c.want_hi) << c.lo_lo << " " << c.lo_hi;
    EXPECT_EQ(got_lo, c.want_lo) << c.lo_lo << " " << c.lo_hi;
  }
  // Any 256-bit input reduces as the portable model reduces it.
  std::mt19937_64 rng(44);
  for (int trial = 0; trial < 200; trial++) {
    const Bytes hi = tessil_test::random_bytes(rng, 16), lo = tessil_test::random_bytes(rng, 16);
    uint8_t out[16];
    reduce_bytes(hi.data(), lo.data(), out);
    EXPECT_EQ(lane_at(out), model_reduce(lane_of_bytes(hi), lane_of_bytes(lo)));
  }
}

TEST(GcmAvx512Pieces, MultiplyAndBatchesMatchTheBitSerialModel) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(30);
  for (int trial = 0; trial < 50; trial++) {
    const Bytes xb = tessil_test::random_bytes(rng, 16), hb = tessil_test::random_bytes(rng, 16);
    const Elem x = elem_of(xb.data()), h = elem_of(hb.data());
    uint8_t got[16];
    mul_bytes(reflected_bytes(x).data(), shifted_bytes(h).data(), got);
    EXPECT_EQ(to_hex(got, 16), to_hex(reflected_bytes(gf_mul(x, h))));
    // Two shifted powers multiply into the shifted power of the product.
    mul_bytes(shifted_bytes(x).data(), shifted_bytes(h).data(), got);
    EXPECT_EQ(to_hex(got, 16), to_hex(shifted_bytes(gf_mul(x, h))));
  }
  // 48 blocks: one batch, 48 single multiplies, three batches of 16.
  const Bytes hb = tessil_test::random_bytes(rng, 16);
  const Elem h = elem_of(hb.data());
  const uint64_t H[2] = {h.hi, h.lo};
  // Aligned to 16 here, although the routines read the table with unaligned loads.
  alignas(16) u128 table[16];
  gcm_init_avx512(table, H);
  Bytes blocks(48 * 16);
  const Elem model0 = elem_of(tessil_test::random_bytes(rng, 16).data());
  Elem model = model0;
  const Bytes acc0 = reflected_bytes(model0);
  // The blocks are stored in reflected form for the vector code while the bit-serial hash is
  // carried along in model, so one loop makes both the input and the expected value.
  for (int i = 0; i < 48; i++) {
    const Bytes b = tessil_test::random_bytes(rng, 16);
    const Elem e = elem_of(b.data());
    const Bytes r = reflected_bytes(e);
    std::memcpy(blocks.data() + 16 * i, r.data(), 16);
    model = gf_mul(Elem{model.hi ^ e.hi, model.lo ^ e.lo}, h);
  }
  uint8_t one[16], singles[16], thirds[16];
  std::memcpy(one, acc0.data(), 16);
  batch_bytes(one, blocks.data(), 48, table);
  std::memcpy(singles, acc0.data(), 16);
  for (int i = 0; i < 48; i++) {
    for (int j = 0; j < 16; j++) singles[j] ^= blocks[16 * i + j];
    // table[15] is H^1. Input and output are the same array, which works because mul_bytes loads
    // both operands before it stores the product.
    mul_bytes(singles, reinterpret_cast<const uint8_t*>(&table[15]), singles);
  }
  std::memcpy(thirds, acc0.data(), 16);
  // Each call takes 16 blocks and feeds its result into the next. Cutting a message into batches
  // must not change the hash, although the powers used differ.
  for (int i = 0; i < 3; i++) batch_bytes(thirds, blocks.data() + 256 * i, 16, table);
  EXPECT_EQ(to_hex(one, 16), to_hex(reflected_bytes(model)));
  EXPECT_EQ(to_hex(singles, 16), to_hex(one, 16));
  EXPECT_EQ(to_hex(thirds, 16), to_hex(one, 16));
  // Zero blocks still count: X -> X * H^n.
  Bytes zeros(16 * 5, 0);
  uint8_t z[16];
  std::memcpy(z, acc0.data(), 16);
  // Five blocks fill one row and a single lane of the next, so this also covers a batch that ends
  // inside a row.
  batch_bytes(z, zeros.data(), 5, table);
  Elem x0 = model0;
  for (int i = 0; i < 5; i++) x0 = gf_mul(x0, h);
  EXPECT_EQ(to_hex(z, 16), to_hex(reflected_bytes(x0)));
}

TEST(GcmAvx512Pieces, TableAndFrameHoldThePowersOfH) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(31);
  for (int trial = 0; trial < 5; trial++) {
    const Bytes hb = tessil_test::random_bytes(rng, 16);
    const Elem h = elem_of(hb.data());
    const uint64_t H[2] = {h.hi, h.lo};
    alignas(16) u128 table[16];
    gcm_init_avx512(table, H);
    uint8_t frame[768];
    frame_bytes(table, frame);
    Elem p = h;
    for (unsigned n = 1; n <= 48; n++) {
      const std::string want = to_hex(shifted_bytes(p));
      if (n <= 16) {
        // Here the positions are written out as plain index arithmetic, 16 - n in the table and 48
        // - n in the frame, and not through the offset helpers.
        EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t*>(&table[16 - n]), 16), want) << n;
      }
      EXPECT_EQ(to_hex(frame + 16 * (48 - n), 16), want) << n;
      p = gf_mul(p, h);
    }
  }
}

TEST(GcmAvx512Pieces, CounterStepsEqualA32BitIncrement) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(32);
  const Bytes nonce = tessil_test::random_bytes(rng, 12);
  for (unsigned k = 1; k <= 16; k++) {
    std::vector<uint32_t> words;
    for (const unsigned low : {0u, 0xEFu, 0xF0u, 255 - k, 256 - k, 0xFFu}) {
      words.push_back(0x1234FF00u | low);
    }
    words.push_back(0xFFFFFFF8u);
    words.push_back(0xFFFFFFFFu);
    for (const uint32_t w : words) {
      uint8_t start[16];
      std::memcpy(start, nonce.data(), 12);
      for (int b = 0; b < 4; b++) start[12 + b] = uint8_t(w >> (24 - 8 * b));
      uint8_t rows[256], cur[16];
      unsigned low;
      counter_bytes(start, k, rows, cur, &low);
      // Only the first k lanes are compared; what the last row holds beyond them is left open.
      for (unsigned i = 0; i < k; i++) {
        const uint32_t want = w + i + 1;
        EXPECT_EQ(0, std::memcmp(rows + 16 * i, nonce.data(), 12)) << k << " " << w << " " << i;
        uint32_t got = 0;
        for (int b = 0; b < 4; b++) got = got << 8 | rows[16 * i + 12 + b];
        EXPECT_EQ(got, want) << "k " << k << " word " << std::hex << w << " block " << i;
      }
      // The current counter must be that of the last block produced, since the next step adds to
      // it.
      EXPECT_EQ(0, std::memcmp(cur, rows + 16 * (k - 1), 16)) << k << " " << w;
      // The separate low byte has to follow the vector even after a carry: from 0xFF with k = 1 it
      // becomes 0.
      EXPECT_EQ(low, (w + k) & 0xFF);
    }
  }
}

TEST(GcmAvx512Pieces, AesRowsReproduceFips197) {
  REQUIRE_WIDE_GCM();
  struct Case {
    const char *key, *ct;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes pt = from_hex("00112233445566778899aabbccddeeff");
  std::mt19937_64 rng(33);
  for (const auto& c : cases) {
    const Bytes key = from_hex(c.key);
    AES_KEY aes;
    ASSERT_EQ(aes_hw_set_encrypt_key(key.data(), int(key.size() * 8), &aes), 0);
    for (const unsigned lanes : {1u, 2u, 4u}) {
      // Lanes without the standard's plaintext hold random data, so a routine that mixed lanes or
      // copied one over the others would show up.
      Bytes row = tessil_test::random_bytes(rng, 64);
      for (unsigned l = 0; l < lanes; l++) std::memcpy(row.data() + 16 * l, pt.data(), 16);
      Bytes want(64);
      // The expected values must be computed first, because aes_row_bytes encrypts the row in
      // place.
      for (int l = 0; l < 4; l++) aes_hw_encrypt(row.data() + 16 * l, want.data() + 16 * l, &aes);
      aes_row_bytes(&aes, row.data());
      for (unsigned l = 0; l < lanes; l++) EXPECT_EQ(to_hex(row.data() + 16 * l, 16), c.ct) << lanes;
      EXPECT_EQ(to_hex(row), to_hex(want));
    }
  }
}

// ---- hash and IV set-up ----

TEST(GcmAvx512, GhashAndIvSetupMatchThePortableCode) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(34);
  for (const size_t ks : kKeySizes) {
    const Keys k = make_keys(tessil_test::random_bytes(rng, ks));
    // Every whole number of blocks up to 1600 bytes, then steps of 256 bytes, the last one being
    // 3904.
    for (size_t len = 16; len <= 4096; len += len < 1600 ? 16 : 256) {
      const Bytes in = tessil_test::random_bytes(rng, len);
      Bytes a = tessil_test::random_bytes(rng, 16), b = a;
      gcm_ghash_nohw(a.data(), k.portable.Htable, in.data(), len);
      gcm_ghash_avx512(b.data(), k.wide.Htable, in.data(), len);
      ASSERT_EQ(to_hex(a), to_hex(b)) << len;
      gcm_gmult_nohw(a.data(), k.portable.Htable);
      gcm_gmult_avx512(b.data(), k.wide.Htable);
      ASSERT_EQ(to_hex(a), to_hex(b)) << len;
    }
    // GCM uses a 12-byte IV directly and hashes an IV of another length. The list therefore has
    // one direct case and hashed ones below, at and above 16 and 256 bytes.
    for (const size_t iv_len : {1u, 12u, 16u, 17u, 255u, 256u, 257u, 600u, 800u, 0u}) {
      const Bytes iv = tessil_test::random_bytes(rng, iv_len);
      GCM128_CONTEXT p = portable_ctx(k, iv, {});
      GCM128_CONTEXT w = wide_ctx(k, iv, {});
      // The portable context holds J0 + 1; the wide one J0 reversed.
      uint8_t j0[16];
      for (int i = 0; i < 16; i++) j0[i] = w.Yi[15 - i];
      uint8_t next[16];
      std::memcpy(next, j0, 16);
      uint32_t ctr = 0;
      for (int b = 12; b < 16; b++) ctr = ctr << 8 | next[b];
      // The increment is done by hand in 32 bits because the two contexts keep different counters:
      // the portable one the next to use, the wide one the last used.
      ctr++;
      for (int b = 0; b < 4; b++) next[12 + b] = uint8_t(ctr >> (24 - 8 * b));
      EXPECT_EQ(to_hex(next, 16), to_hex(p.Yi, 16)) << iv_len;
      EXPECT_EQ(to_hex(w.EK0, 16), to_hex(p.EK0, 16)) << iv_len;
      // Hashing a long IV goes through GHASH too, and none of that may remain in the accumulator
      // that starts the message.
      EXPECT_EQ(to_hex(w.Xi, 16), std::string(32, '0'));
    }
  }
}

// ---- encryption ----

TEST(GcmAvx512, EncryptionMatchesThePortablePathForEveryLengthAndSplit) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(35);
  for (const size_t ks : kKeySizes) {
    const Keys k = make_keys(tessil_test::random_bytes(rng, ks));
    // 21 bytes of additional data leave a partial block, so the closing multiplication in
    // wide_ctx_init is exercised as well.
    const Bytes iv = tessil_test::random_bytes(rng, 12), aad = tessil_test::random_bytes(rng, 21);
    const Bytes msg = tessil_test::random_bytes(rng, 1040);
    for (size_t len = 1; len <= 1040; len++) {
      const Bytes pt(msg.begin(), msg.begin() + long(len));
      const auto want = portable_run(true, k, iv, aad, pt);
      const auto got = wide_run(true, k, iv, aad, pt, {SIZE_MAX});
      ASSERT_EQ(to_hex(got.first), to_hex(want.first)) << ks << " " << len;
      ASSERT_EQ(got.second, want.second) << ks << " " << len;
    }
    const auto want = portable_run(true, k, iv, aad, msg);
    // With the same piece size repeated, the carried count moves through many values. Sizes up to
    // 300 put call boundaries inside blocks, on them, and past a group of sixteen blocks.
    for (size_t piece = 1; piece <= 300; piece++) {
      const auto got = wide_run(true, k, iv, aad, msg, {piece});
      ASSERT_EQ(to_hex(got.first), to_hex(want.first)) << ks << " piece " << piece;
      ASSERT_EQ(got.second, want.second) << ks << " piece " << piece;
    }
    // Lengths at and next to multiples of 256 and 768, where the schedule changes branch.
    for (const size_t len : {256u, 257u, 511u, 512u, 767u, 768u, 769u, 1536u, 2047u, 2048u, 5000u}) {
      const Bytes pt = tessil_test::random_bytes(rng, len);
      const auto w = portable_run(true, k, iv, aad, pt);
      for (const auto& pieces : std::vector<std::vector<size_t>>{{SIZE_MAX}, {5, SIZE_MAX}, {300, 1, 777}}) {
        const auto g = wide_run(true, k, iv, aad, pt, pieces);
        EXPECT_EQ(to_hex(g.first), to_hex(w.first)) << len;
        EXPECT_EQ(g.second, w.second) << len;
      }
    }
  }
}

TEST(GcmAvx512, PartialBlockCarriesBetweenCalls) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(36);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 16));
  const Bytes iv = tessil_test::random_bytes(rng, 12);
  const Bytes pt = tessil_test::random_bytes(rng, 64);
  GCM128_CONTEXT c = wide_ctx(k, iv, {});
  Bytes out(64);
  wide_crypt(true, k, &c, pt.data(), 14, out.data());
  EXPECT_EQ(c.mres, 14u);
  const Bytes yi(c.Yi, c.Yi + 16);
  // Two of the five bytes finish the first block and three begin the next, so the count goes from
  // 14 to 3.
  wide_crypt(true, k, &c, pt.data() + 14, 5, out.data() + 14);
  EXPECT_EQ(c.mres, 3u);
  wide_crypt(true, k, &c, pt.data() + 19, 13, out.data() + 19);  // completes the block exactly
  // Encryption reports a finished block as 0. It does not use the count of 16 that decryption can
  // leave.
  EXPECT_EQ(c.mres, 0u);
  wide_crypt(true, k, &c, pt.data() + 32, 32, out.data() + 32);
  EXPECT_EQ(c.mres, 0u);
  const auto want = portable_run(true, k, iv, {}, pt);
  EXPECT_EQ(to_hex(out), to_hex(want.first));
  EXPECT_EQ(tag_of(c), want.second);
  // A call that stays inside the carried block leaves Yi alone.
  GCM128_CONTEXT d = wide_ctx(k, iv, {});
  wide_crypt(true, k, &d, pt.data(), 5, out.data());
  // Three more bytes fit into the block begun with five, so no new counter is used and no new key
  // stream is made. Both fields must stay byte for byte the same.
  const Bytes yi5(d.Yi, d.Yi + 16), eki5(d.EKi, d.EKi + 16);
  wide_crypt(true, k, &d, pt.data() + 5, 3, out.data() + 5);
  EXPECT_EQ(d.mres, 8u);
  EXPECT_EQ(to_hex(d.Yi, 16), to_hex(yi5));
  EXPECT_EQ(to_hex(d.EKi, 16), to_hex(eki5));
}

TEST(GcmAvx512, CountersCarryAndWrapLikeTheStandardIncrement) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(37);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 32));
  const Bytes iv = tessil_test::random_bytes(rng, 12);
  // The counter of the first block, set directly in both contexts.
  for (const uint32_t first : {0x000000EFu, 0x000000F0u, 0x000000FFu, 0x000001EFu, 0xFFFFFFF8u,
                               0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFF01u}) {
    for (const size_t len : {16u, 100u, 256u, 600u, 1300u, 3000u}) {
      const Bytes pt = tessil_test::random_bytes(rng, len);
      GCM128_CONTEXT p = portable_ctx(k, iv, {});
      GCM128_CONTEXT w = wide_ctx(k, iv, {});
      // The portable context stores the next counter big-endian in bytes 12 to 15. The wide one
      // stores the block reversed, so its counter is little-endian in bytes 0 to 3.
      for (int b = 0; b < 4; b++) p.Yi[12 + b] = uint8_t(first >> (24 - 8 * b));
      const uint32_t last = first - 1;  // the wide context holds the last counter used
      for (int b = 0; b < 4; b++) w.Yi[b] = uint8_t(last >> (8 * b));
      Bytes a(len), b(len);
      ASSERT_EQ(CRYPTO_gcm128_encrypt(&p, &k.aes, pt.data(), a.data(), len), 1);
      wide_crypt(true, k, &w, pt.data(), len, b.data());
      EXPECT_EQ(to_hex(b), to_hex(a)) << std::hex << first << " " << std::dec << len;
      EXPECT_EQ(tag_of(w), tag_of(p));
      // Bytes 4-15 of the stored form (the nonce) never change; bytes 0-3 are the last counter.
      const uint32_t want_last = first + uint32_t((len + 15) / 16) - 1;
      uint32_t got_last = 0;
      for (int i = 3; i >= 0; i--) got_last = got_last << 8 | w.Yi[i];
      // For first = 0xFFFFFFF8 and 256 bytes, sixteen counters are used and the last one wraps to
      // 7.
      EXPECT_EQ(got_last, want_last);
      // The stored block is reversed, so IV byte 0 sits at index 15.
      for (int i = 4; i < 16; i++) EXPECT_EQ(w.Yi[i], iv[15 - i]);
    }
  }
}

TEST(GcmAvx512, NoByteOutsideTheBuffersIsTouched) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(38);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 16));
  const Bytes iv = tessil_test::random_bytes(rng, 12);
  // A buffer is placed against its guard on one side at a time, so overruns and underruns each
  // need their own pass.
  for (const tessil_test::Guard side : {tessil_test::Guard::kAfter, tessil_test::Guard::kBefore}) {
    for (size_t tail = 1; tail <= 64; tail++) {
      for (const size_t base : {0u, 192u, 256u, 512u, 1280u}) {
        const size_t len = base + tail;
        const Bytes pt = tessil_test::random_bytes(rng, len);
        tessil_test::GuardedBuffer in(len, side), out(len, side);
        std::memcpy(in.data(), pt.data(), len);
        const auto want = portable_run(true, k, iv, {}, pt);
        // Starting with 5 bytes shifts the main call to an offset inside a block, which changes
        // where its last loads and stores fall. A one-byte message has no such split and simply
        // runs twice.
        for (const size_t first : {size_t{0}, std::min<size_t>(5, len - 1)}) {
          GCM128_CONTEXT c = wide_ctx(k, iv, {});
          if (first != 0) wide_crypt(true, k, &c, in.data(), first, out.data());
          wide_crypt(true, k, &c, in.data() + first, len - first, out.data() + first);
          ASSERT_EQ(0, std::memcmp(out.data(), want.first.data(), len)) << len;
          ASSERT_EQ(tag_of(c), want.second);
        }
        // IVs and hashed data ending at the guard.
        GCM128_CONTEXT p = portable_ctx(k, Bytes(in.data(), in.data() + len), {});
        GCM128_CONTEXT w = wide_ctx(k, Bytes(in.data(), in.data() + len), {});
        GCM128_CONTEXT w2 = w;
        // The two contexts above got the IV as a copy in ordinary memory. Only this call reads it
        // from the guarded buffer itself.
        gcm_setiv_avx512(&k.aes, &w2, in.data(), len);
        EXPECT_EQ(to_hex(w2.EK0, 16), to_hex(p.EK0, 16));
        // The GHASH routines take whole blocks only.
        if (len % 16 == 0) {
          uint8_t a[16] = {}, b[16] = {};
          gcm_ghash_nohw(a, k.portable.Htable, in.data(), len);
          gcm_ghash_avx512(b, k.wide.Htable, in.data(), len);
          EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
        }
      }
    }
  }
}

// ---- decryption ----

// A message decrypted by both paths in the same pieces, checked after every call: plaintext,
// the tag of the prefix, the counter in Yi and the unused key stream in EKi.
class WideDecryption {
 public:
  WideDecryption(const Keys& k, const Bytes& iv, const Bytes& aad)
      : k_(k), p_(portable_ctx(k, iv, aad)), w_(wide_ctx(k, iv, aad)) {
    // Before any message byte, Yi holds J0 in stored form. It is kept because every later counter
    // is checked against it.
    std::memcpy(j0_, w_.Yi, 16);
  }

  // Decrypts the next `len` bytes of `ct` (from `done()`), into `out` at the same offset.
  void call(const Bytes& ct, size_t len, uint8_t* out, bool in_place = false) {
    Bytes want(len);
    // The portable side reads from ct and never from out, so decrypting in place on the wide side
    // cannot disturb the reference.
    ASSERT_EQ(CRYPTO_gcm128_decrypt(&p_, &k_.aes, ct.data() + done_, want.data(), len), 1);
    if (in_place) std::memcpy(out + done_, ct.data() + done_, len);
    wide_crypt(false, k_, &w_, in_place ? out + done_ : ct.data() + done_, len, out + done_);
    // Advanced before the checks, so that they describe the state after this call. The bytes just
    // written are therefore the len bytes before done_.
    done_ += len;
    ASSERT_EQ(to_hex(out + done_ - len, len), to_hex(want)) << "after " << done_;
    ASSERT_EQ(tag_of(w_), tag_of(p_)) << "after " << done_;
    // Yi: J0 plus the blocks begun, in the stored form; the nonce bytes as they were.
    const uint32_t j0 = word(j0_);
    // A block counts as soon as its first byte is used: 16 bytes give one block and 17 give two.
    ASSERT_EQ(word(w_.Yi), uint32_t(j0 + (done_ + 15) / 16)) << "after " << done_;
    ASSERT_EQ(0, std::memcmp(w_.Yi + 4, j0_ + 4, 12));
    const unsigned m = w_.mres;
    ASSERT_LE(m, 16u);
    // At a block boundary mres may be 0 or 16, so only the remainder is compared here. Tests that
    // care which of the two it is look at it themselves.
    ASSERT_EQ(m % 16, done_ % 16) << "after " << done_;
    // Only the key-stream bytes still to be used have to be right, and at 0 or 16 there are none.
    // The expected stream is recomputed from Yi, reversed back into AES-input order.
    if (m != 0 && m != 16) {
      uint8_t cb[16], ks[16];
      for (int b = 0; b < 16; b++) cb[b] = w_.Yi[15 - b];
      aes_hw_encrypt(cb, ks, &k_.aes);
      ASSERT_EQ(to_hex(w_.EKi + m, 16 - m), to_hex(ks + m, 16 - m)) << "after " << done_;
    }
  }

  GCM128_CONTEXT& wide() { return w_; }
  size_t done() const { return done_; }

 private:
  static uint32_t word(const uint8_t* y) {
    return uint32_t(y[0]) | uint32_t(y[1]) << 8 | uint32_t(y[2]) << 16 | uint32_t(y[3]) << 24;
  }
  // Held by reference, so the Keys object must outlive this one.
  const Keys& k_;
  GCM128_CONTEXT p_, w_;
  uint8_t j0_[16];
  size_t done_ = 0;
};

// The carried counts and the prefix that leaves each.
size_t prefix_for(unsigned m) { return m == 16 ? 256 : m; }

TEST(GcmAvx512Decrypt, EveryRunAfterEveryCarriedCount) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(40);
  std::vector<size_t> runs;
  for (size_t r = 0; r <= 2400; r++) runs.push_back(r);
  for (const size_t r : {16384u, 16385u, 16401u, 65536u}) runs.push_back(r);
  // Room for the longest run after the longest prefix.
  const Bytes ct = tessil_test::random_bytes(rng, 65536 + 256);
  Bytes out(ct.size());
  for (const size_t ks : kKeySizes) {
    const Keys k = make_keys(tessil_test::random_bytes(rng, ks));
    const Bytes iv = tessil_test::random_bytes(rng, 12), aad = tessil_test::random_bytes(rng, 7);
    for (const unsigned m : {0u, 1u, 5u, 15u, 16u}) {
      for (const size_t r : runs) {
        WideDecryption d(k, iv, aad);
        if (m != 0) d.call(ct, prefix_for(m), out.data());
        ASSERT_EQ(d.wide().mres, m);
        d.call(ct, r, out.data());
        // A failed ASSERT inside call() leaves only call() and not the test, so the test has to
        // check for it and stop.
        if (HasFatalFailure()) {
          ADD_FAILURE() << "key " << ks << " carried " << m << " run " << r;
          return;
        }
      }
    }
  }
}

TEST(GcmAvx512Decrypt, NamedCases) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(41);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 16));
  const Bytes iv = tessil_test::random_bytes(rng, 12);
  const Bytes ct = tessil_test::random_bytes(rng, 4096);
  Bytes out(ct.size());
  struct Case {
    unsigned m;
    size_t len;
    unsigned want_mres;
  };
  // Some of these depend on the carried bytes. After 5 bytes, 267 more give 11 to finish the block
  // and then 256, whose last block stays pending as 16. After 4 bytes, 780 give 12 and then 768,
  // which end with nothing pending.
  std::vector<Case> cases = {{5, 3, 8}, {5, 11, 0}, {1, 14, 15}, {15, 1, 0}, {3, 13, 0},
                             {16, 1, 1}, {0, 256, 16}, {5, 267, 16}, {4, 780, 0}};
  for (const size_t r : {768u, 1023u, 1024u, 1279u, 1792u}) cases.push_back({0, r, unsigned(r % 16)});
  // The rests after one main-loop iteration (512 + 768 before them).
  for (const size_t l : {257u, 272u, 320u, 321u, 496u, 497u, 511u, 513u, 528u, 719u, 720u, 752u, 767u}) {
    cases.push_back({0, 1280 + l, unsigned(l % 16)});
  }
  for (const auto& c : cases) {
    WideDecryption d(k, iv, {});
    if (c.m != 0) d.call(ct, prefix_for(c.m), out.data());
    const Bytes yi(d.wide().Yi, d.wide().Yi + 16), eki(d.wide().EKi, d.wide().EKi + 16);
    d.call(ct, c.len, out.data());
    EXPECT_EQ(d.wide().mres, c.want_mres) << c.m << " " << c.len;
    // A whole pending block followed by one byte makes 17, so that case starts a new block and is
    // not held to this.
    if (c.m != 0 && c.m + c.len <= 16) {
      // The call stayed inside the carried block.
      EXPECT_EQ(to_hex(d.wide().Yi, 16), to_hex(yi)) << c.m << " " << c.len;
      EXPECT_EQ(to_hex(d.wide().EKi, 16), to_hex(eki)) << c.m << " " << c.len;
    }
    if (c.want_mres == 16) d.call(ct, 1, out.data());  // the whole pending block completes
  }
}

TEST(GcmAvx512Decrypt, SplitsInPlaceAndByteByByte) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(42);
  for (const size_t ks : kKeySizes) {
    const Keys k = make_keys(tessil_test::random_bytes(rng, ks));
    // Sixteen bytes, so that J0 comes from hashing the IV and its counter part can start anywhere.
    const Bytes iv = tessil_test::random_bytes(rng, 16);
    const Bytes ct = tessil_test::random_bytes(rng, 5000);
    Bytes out(ct.size());
    {
      WideDecryption d(k, iv, {});
      for (int i = 0; i < 700; i++) d.call(ct, 1, out.data());
    }
    for (int trial = 0; trial < 20; trial++) {
      WideDecryption d(k, iv, tessil_test::random_bytes(rng, trial));
      const bool in_place = trial % 2 == 0;
      while (d.done() < ct.size()) {
        // One call in four is at most 16 bytes long, which keeps blocks split often. The pick may
        // be 0, so empty calls in the middle of a message are covered too.
        const size_t pick = rng() % 4 == 0 ? rng() % 17 : rng() % 1700;
        d.call(ct, std::min(pick, ct.size() - d.done()), out.data(), in_place);
      }
    }
  }
}

TEST(GcmAvx512Decrypt, NoByteOutsideTheBuffersIsTouched) {
  REQUIRE_WIDE_GCM();
  std::mt19937_64 rng(43);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 24));
  const Bytes iv = tessil_test::random_bytes(rng, 12);
  for (const tessil_test::Guard side : {tessil_test::Guard::kAfter, tessil_test::Guard::kBefore}) {
    for (const unsigned m : {0u, 1u, 5u, 15u, 16u}) {
      for (size_t r = 0; r <= 300; r++) {
        const size_t total = prefix_for(m) + r;
        const Bytes ct = tessil_test::random_bytes(rng, total);
        const auto want = portable_run(false, k, iv, {}, ct);
        // The run under test starts at the first byte of its own guarded buffers.
        tessil_test::GuardedBuffer in(std::max<size_t>(r, 1), side), out(std::max<size_t>(r, 1), side);
        if (r != 0) std::memcpy(in.data(), ct.data() + prefix_for(m), r);  // an empty ct has no data()
        GCM128_CONTEXT c = wide_ctx(k, iv, {});
        Bytes head(prefix_for(m));
        // The carried state is built with ordinary buffers, so the guarded ones see only the run
        // being tested.
        if (m != 0) wide_crypt(false, k, &c, ct.data(), head.size(), head.data());
        wide_crypt(false, k, &c, in.data(), r, out.data());
        if (r != 0) {
          ASSERT_EQ(0, std::memcmp(out.data(), want.first.data() + head.size(), r)) << m << " " << r;
        }
        ASSERT_EQ(tag_of(c), want.second) << m << " " << r;
      }
    }
  }
}

TEST(GcmAvx512Decrypt, NothingIsTouchedForOtherRoundCountsOrNoBytes) {
  REQUIRE_WIDE_GCM();
  const long page = sysconf(_SC_PAGESIZE);
  // The page allows no access at all, so a single read or write through the context or data
  // pointers would crash the test. Reaching the end is the check. &ctx->mres only forms an
  // address.
  void* none = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(none, MAP_FAILED);
  auto* ctx = static_cast<GCM128_CONTEXT*>(none);
  auto* bytes = static_cast<uint8_t*>(none);
  std::mt19937_64 rng(44);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 16));
  // The accepted counts are 9, 11 and 13. This list has the values between and just above them,
  // zero and the largest unsigned.
  for (const unsigned rounds : {0u, 10u, 12u, 14u, 0xFFFFFFFFu}) {
    AES_KEY bad = k.aes;
    bad.rounds = rounds;
    aes_gcm_decrypt_avx512(&bad, ctx, &ctx->mres, bytes, 300, bytes);
    aes_gcm_encrypt_avx512(&bad, ctx, &ctx->mres, bytes, 17, bytes);
  }
  aes_gcm_decrypt_avx512(&k.aes, ctx, &ctx->mres, bytes, 0, bytes);
  aes_gcm_encrypt_avx512(&k.aes, ctx, &ctx->mres, bytes, 0, bytes);
  munmap(none, size_t(page));
}

// ---- frame hygiene ----

struct StackRun {
  const Keys* keys;
  Bytes iv, msg;
};

void* wide_calls(void* arg) {
  auto* run = static_cast<StackRun*>(arg);
  Bytes out(run->msg.size());
  // The context (with its copy of the table) on the heap: only the routines use this stack.
  auto c = std::make_unique<GCM128_CONTEXT>();
  for (const size_t len : {300u, 512u, 1300u, 2000u}) {
    for (const bool enc : {true, false}) {
      for (const size_t first : {0u, 5u}) {
        // The context is filled in place. wide_ctx would return one by value, and with it a copy
        // of the hash-key table on the very stack that is scanned later.
        wide_ctx_init(*run->keys, run->iv, {}, c.get());
        wide_crypt(enc, *run->keys, c.get(), run->msg.data(), first, out.data());
        // The longest call ends at byte 2005, inside the 2100-byte message. With first = 0 the
        // call before it is an empty one.
        wide_crypt(enc, *run->keys, c.get(), run->msg.data() + first, len, out.data() + first);
      }
    }
  }
  uint8_t xi[16] = {};
  gcm_ghash_avx512(xi, run->keys->wide.Htable, run->msg.data(), 2048);
  return nullptr;
}

TEST(GcmAvx512, NoHashKeyPowerIsLeftOnTheStack) {
  REQUIRE_WIDE_GCM();
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer enlarges a thread stack smaller than its minimum, which a stack given by
  // address cannot be: the scanned thread does not start (EINVAL).
  GTEST_SKIP() << "needs a thread on a stack of our own, which ThreadSanitizer refuses";
#endif
  std::mt19937_64 rng(39);
  const Keys k = make_keys(tessil_test::random_bytes(rng, 32));
  // The 300-byte IV is long enough to be hashed in large batches, so the IV set-up also works with
  // many powers on the scanned stack.
  StackRun run{&k, tessil_test::random_bytes(rng, 300), tessil_test::random_bytes(rng, 2100)};
  const size_t stack_size = 256 * 1024;
  void* stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  // A known fill makes it possible to see afterwards which bytes the thread wrote.
  std::memset(stack, 0xA5, stack_size);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstack(&attr, stack, stack_size), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, wide_calls, &run), 0);
  // The join has to come before the scan. It also keeps run and k, which live in this function,
  // valid for as long as the thread uses them.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // H^1 .. H^48 in the form the routines hold them.
  uint8_t h[16] = {};
  aes_hw_encrypt(h, h, &k.aes);
  const Elem he = elem_of(h);
  Elem p = he;
  const auto* s = static_cast<const uint8_t*>(stack);
  size_t touched = 0;
  for (size_t i = 0; i < stack_size; i++) touched += s[i] != 0xA5;
  // Without this a thread that never used the prepared stack would pass the search below, since
  // there would be nothing to find.
  EXPECT_GT(touched, 4096u);
  for (unsigned n = 1; n <= 48; n++) {
    const Bytes pw = shifted_bytes(p);
    // The search goes byte by byte, so a leftover power is found at any alignment. std::search
    // returns the end of the range when there is no match.
    const auto* hit = std::search(s, s + stack_size, pw.begin(), pw.end());
    EXPECT_EQ(hit, s + stack_size) << "H^" << n << " at stack offset " << (hit - s);
    p = gf_mul(p, he);
  }
  munmap(stack, stack_size);
}

}  // namespace
