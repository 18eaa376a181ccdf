#pragma once
// The stitched ChaCha20-Poly1305 kernel, shared by the 128-bit (SSE4.1) and 256-bit (AVX2 and
// BMI2) units: each defines TESSIL_CP_TARGET and the pass width before including it, so every
// function is compiled for that unit's instruction set and has internal linkage.
//
// Each pass computes the key stream of several blocks with vector ChaCha20 and, in the same
// loop body, runs the radix-2^64 Poly1305 over ciphertext: open hashes a pass's input before it
// decrypts it (so an in-place open never hashes plaintext), seal hashes what the previous pass
// wrote. Partial blocks are gathered byte by byte: no load passes the end of in, ad or the extra
// ciphertext.

#include <immintrin.h>

#include <cstring>

#include "tessil/crypto/cipher_extra/internal.hpp"
#include "tessil/crypto/mem.hpp"

#ifndef TESSIL_CP_TARGET
#error "define TESSIL_CP_TARGET before including chacha20_poly1305_impl.hpp"
#endif

#define TESSIL_CP_ENTRY __attribute__((target(TESSIL_CP_TARGET)))
#define TESSIL_CP_FN TESSIL_CP_ENTRY inline
// The Poly1305 step and its parts: always inlined into the passes.
#define TESSIL_CP_STEP __attribute__((target(TESSIL_CP_TARGET), always_inline)) inline
#define TESSIL_CHACHA_TARGET TESSIL_CP_TARGET
#define TESSIL_CHACHA_WIDE TESSIL_CP_WIDE
#include "tessil/asm/x86_64/chacha_vec_impl.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

using u128_t = unsigned __int128;

TESSIL_CP_STEP uint64_t cp_load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Poly1305 in radix 2^64: h0, h1 and the few bits above 2^128 in h2.
struct Poly {
  uint64_t h0, h1, h2, r0, r1;
};

// a * b as two words. One instruction written out: the compiler's 128-bit products and sums
// pass their halves through the stack, which put a store and a reload on every link of the
// Poly1305 chain. The 256-bit path has the BMI2 flag-free multiply.
TESSIL_CP_STEP uint64_t mul_wide(uint64_t a, uint64_t b, uint64_t& hi) {
  uint64_t lo;
#if TESSIL_CP_WIDE
  __asm__("mulx %3, %0, %1" : "=r"(lo), "=r"(hi) : "d"(a), "rm"(b));
#else
  __asm__("mulq %3" : "=a"(lo), "=d"(hi) : "a"(a), "rm"(b) : "cc");
#endif
  return lo;
}

// (a2, a1, a0) += (b2, b1, b0) modulo 2^192: one add-with-carry chain written out. The compiler
// forms such chains from its carry intrinsics or comparisons by taking every carry out into a
// register, or by passing the words through the stack.
TESSIL_CP_STEP void add3(uint64_t& a0, uint64_t& a1, uint64_t& a2, uint64_t b0, uint64_t b1, uint64_t b2) {
  __asm__("add %3, %0\n\tadc %4, %1\n\tadc %5, %2"
          : "+&r"(a0), "+&r"(a1), "+r"(a2)
          : "rm"(b0), "rm"(b1), "rme"(b2)
          : "cc");
}

// (hi, lo) >>= 2 as one 128-bit value: the double shift of lo, written out (the compiler forms
// it from two shifts and an or), then the plain shift of hi.
TESSIL_CP_STEP void shift_pair_right2(uint64_t& lo, uint64_t& hi) {
  __asm__("shrd $2, %1, %0" : "+r"(lo) : "r"(hi) : "cc");
  hi >>= 2;
}

// h *= r, partially reduced: of the four-word product t, h = (t mod 2^130) + 4 * (t >> 130) +
// (t >> 130). r0 and r1 are below 2^60 and h2 holds a few bits, so hi10 + h2 r0 and
// hi11 + h2 r1 fit one word, and the top word t3 stays below 2^63.
TESSIL_CP_STEP void poly_mul(Poly& p) {
  uint64_t hi00, hi01, hi10, hi11;
  const uint64_t lo00 = mul_wide(p.h0, p.r0, hi00), lo01 = mul_wide(p.h0, p.r1, hi01);
  const uint64_t lo10 = mul_wide(p.h1, p.r0, hi10), lo11 = mul_wide(p.h1, p.r1, hi11);
  // (t3, t2, t1) = (hi11, hi01, hi00) + (h2 r1, lo11, lo01) + (0, hi10 + h2 r0, lo10).
  uint64_t t1 = hi00, t2 = hi01, t3 = hi11;
  add3(t1, t2, t3, lo01, lo11, p.h2 * p.r1);
  add3(t1, t2, t3, lo10, hi10 + p.h2 * p.r0, 0);
  // h = t mod 2^130 + q + q / 4, q = 4 (t >> 130) = (t3, t2 with its two low bits cleared).
  uint64_t h0 = lo00, h1 = t1, h2 = t2 & 3;
  t2 &= ~uint64_t{3};
  add3(h0, h1, h2, t2, t3, 0);
  shift_pair_right2(t2, t3);
  add3(h0, h1, h2, t2, t3, 0);
  p.h0 = h0;
  p.h1 = h1;
  p.h2 = h2;
}

// h += m + 2^128 (a full block), then h *= r.
TESSIL_CP_STEP void poly_block(Poly& p, uint64_t m0, uint64_t m1) {
  add3(p.h0, p.h1, p.h2, m0, m1, 1);
  poly_mul(p);
}

TESSIL_CP_FN void poly_blocks(Poly& p, const uint8_t* m, size_t blocks) {
  for (size_t i = 0; i < blocks; i++) poly_block(p, cp_load64(m + 16 * i), cp_load64(m + 16 * i + 8));
}

// 1 to 16 bytes gathered byte by byte, zero-filled to a full block.
TESSIL_CP_FN void poly_partial(Poly& p, const uint8_t* m, size_t n) {
  uint8_t b[16] = {};
  for (size_t i = n; i > 0; i--) b[i - 1] = m[i - 1];
  poly_block(p, cp_load64(b), cp_load64(b + 8));
}

// The additional data, zero-padded to a multiple of 16; 13 bytes (a TLS 1.2 record header) as
// two overlapping loads and one multiplication.
TESSIL_CP_FN void poly_hash_ad_internal(Poly& p, const uint8_t* ad, size_t ad_len) {
  p.h0 = p.h1 = p.h2 = 0;
  if (ad_len == 13) {
    p.h0 = cp_load64(ad);
    p.h1 = cp_load64(ad + 5) >> 24;
    p.h2 = 1;
    poly_mul(p);
    return;
  }
  poly_blocks(p, ad, ad_len / 16);
  if (ad_len % 16 != 0) poly_partial(p, ad + ad_len / 16 * 16, ad_len % 16);
}

TESSIL_CP_FN void poly_finish(Poly& p, uint64_t s0, uint64_t s1, uint8_t tag[16]) {
  // h - p with borrow: keep h when it borrows, otherwise the difference (masks, no branch).
  u128_t a = u128_t{p.h0} + 5;
  const uint64_t g0 = uint64_t(a);
  a = u128_t{p.h1} + uint64_t(a >> 64);
  const uint64_t g1 = uint64_t(a);
  const uint64_t g2 = p.h2 + uint64_t(a >> 64);
  const uint64_t use_g = 0 - (g2 >> 2);  // all ones when h + 5 reaches 2^130
  const uint64_t h0 = (p.h0 & ~use_g) | (g0 & use_g);
  const uint64_t h1 = (p.h1 & ~use_g) | (g1 & use_g);
  a = u128_t{h0} + s0;
  const uint64_t t0 = uint64_t(a);
  const uint64_t t1 = h1 + s1 + uint64_t(a >> 64);
  std::memcpy(tag, &t0, 8);
  std::memcpy(tag + 8, &t1, 8);
}

// out = in ^ ks over n bytes: whole 32-byte pieces on the 256-bit path, then 16-byte pieces,
// then byte by byte.
TESSIL_CP_FN void xor_stream(uint8_t* out, const uint8_t* in, const uint8_t* ks, size_t n) {
  size_t i = 0;
#if TESSIL_CP_WIDE
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ks + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(v, k));
  }
#endif
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(ks + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(v, k));
  }
  for (; i < n; i++) out[i] = in[i] ^ ks[i];
}

// Absorbs `blocks` 16-byte blocks of `m` during the ten double rounds of a pass, so the scalar
// multiplications run beside the vector rounds. The state is a local copy, kept in registers
// through the pass. Each double round takes blocks / 10 blocks at quarter rounds spread over it,
// and the first blocks % 10 rounds one more. kBlocks is the count of a full pass, known when
// compiled; with kBlocks 0 the count comes from `blocks`.
template <size_t kBlocks>
struct PolyMidRounds {
  Poly p;
  const uint8_t* m;
  size_t per_round;
  size_t extra;
  TESSIL_CP_FN PolyMidRounds(const Poly& poly, const uint8_t* msg, size_t blocks)
      : p(poly), m(msg), per_round(blocks / 10), extra(blocks % 10) {}
  TESSIL_CP_FN void absorb() {
    poly_block(p, cp_load64(m), cp_load64(m + 8));
    m += 16;
  }
  template <int Q>
  TESSIL_CP_FN void after(int r) {
    if constexpr (kBlocks != 0) {
      constexpr int kPer = static_cast<int>(kBlocks / 10);
      // The per-round blocks after quarter rounds 8 (i + 1) / kPer - 1, the extra one after 3.
      constexpr bool kSlot = [] {
        for (int i = 0; i < kPer; i++) {
          if (8 * (i + 1) / kPer - 1 == Q) return true;
        }
        return false;
      }();
      if constexpr (kSlot) absorb();
      if constexpr (Q == 3 && kBlocks % 10 != 0) {
        if (static_cast<size_t>(r) < kBlocks % 10) absorb();
      }
    } else if constexpr (Q % 2 == 1) {
      // The round's blocks split over the four odd quarter rounds.
      const size_t n = per_round + (static_cast<size_t>(r) < extra ? 1 : 0);
      const size_t here = (n + 3 - Q / 2) / 4;
      poly_blocks(p, m, here);
      m += 16 * here;
    }
  }
};

template <size_t kBlocks, typename Sink>
[[gnu::always_inline]] TESSIL_CP_FN void fused_pass_with(const ChaChaInput& k, uint32_t c, unsigned width,
                                                         const Sink& sink, Poly& p, const uint8_t* hash,
                                                         size_t blocks) {
  PolyMidRounds<kBlocks> mid(p, hash, blocks);
#if TESSIL_CHACHA_WIDE
  if (width == 8) {
    keystream8_with(k, c, mid, sink);
    p = mid.p;
    return;
  }
  if constexpr (kBlocks == 0) {
    // The short last passes: two blocks per register set.
    if (width == 6) {
      keystream_rows2_with<3>(k, c, mid, sink);
    } else if (width == 4) {
      keystream_rows2_with<2>(k, c, mid, sink);
    } else {
      keystream_rows2_with<1>(k, c, mid, sink);
    }
    p = mid.p;
    return;
  }
#endif
  (void)width;
  keystream4_with(k, c, mid, sink);
  p = mid.p;
}

// A fused pass of `width` blocks into `sink`, with `blocks` blocks of `hash` absorbed during its
// rounds. The counts that recur have their own copy with the count fixed when compiled: a whole
// pass of ciphertext (16 or 32 blocks), and the 28 blocks that seal's first eight-block pass
// leaves for the next one.
template <typename Sink>
[[gnu::always_inline]] TESSIL_CP_FN void fused_dispatch(const ChaChaInput& k, uint32_t c, unsigned width,
                                                        const Sink& sink, Poly& p, const uint8_t* hash,
                                                        size_t blocks) {
#if TESSIL_CHACHA_WIDE
  if (blocks == 32) return fused_pass_with<32>(k, c, width, sink, p, hash, blocks);
  if (blocks == 28) return fused_pass_with<28>(k, c, width, sink, p, hash, blocks);
#endif
  if (blocks == 16) return fused_pass_with<16>(k, c, width, sink, p, hash, blocks);
  fused_pass_with<0>(k, c, width, sink, p, hash, blocks);
}

// One whole pass of `width` blocks straight from the registers: out = in ^ key stream.
[[gnu::noinline]] TESSIL_CP_FN void fused_pass(const ChaChaInput& k, uint32_t c, unsigned width,
                                               const uint8_t* in, uint8_t* out, Poly& p,
                                               const uint8_t* hash, size_t blocks) {
  fused_dispatch(k, c, width, XorKeystream{in, out}, p, hash, blocks);
}

// The last, partial pass: `width` blocks of key stream to ks. On the 256-bit path a pass of 2, 4
// or 6 blocks has the count of blocks to absorb known only at run time.
[[gnu::noinline]] TESSIL_CP_FN void fused_keystream(const ChaChaInput& k, uint32_t c, unsigned width,
                                                    uint8_t* ks, Poly& p, const uint8_t* hash,
                                                    size_t blocks) {
#if TESSIL_CHACHA_WIDE
  if (width != 8) return fused_pass_with<0>(k, c, width, StoreKeystream{ks}, p, hash, blocks);
#endif
  fused_dispatch(k, c, width, StoreKeystream{ks}, p, hash, blocks);
}

// Blocks of the last pass for `left` bytes: the whole width on the 128-bit path; on the 256-bit
// path 2, 4, 6 or 8 blocks for up to 128, 256, 384 or 512 bytes.
TESSIL_CP_FN unsigned last_pass_blocks(size_t left, unsigned width) {
  if (width != 8) return width;
  return static_cast<unsigned>(left <= 384 ? 2 * ((left + 127) / 128) : 8);
}

struct KernelState {
  ChaChaInput input;
  Poly poly;
  uint64_t s0, s1;
  alignas(32) uint8_t ks[8 * 64];
};

// The key block and the first data blocks in one pass; returns the key-stream bytes of that
// pass available for data (at ks + 64).
TESSIL_CP_FN size_t kernel_start(KernelState* st, const uint8_t key[32], uint32_t counter,
                                 const uint8_t nonce[12], unsigned first_blocks) {
  for (int i = 0; i < 8; i++) std::memcpy(&st->input.key[i], key + 4 * i, 4);
  for (int i = 0; i < 3; i++) std::memcpy(&st->input.nonce[i], nonce + 4 * i, 4);
  keystream(st->input, counter, first_blocks, st->ks);
  st->poly.r0 = cp_load64(st->ks) & 0x0ffffffc0fffffff;
  st->poly.r1 = cp_load64(st->ks + 8) & 0x0ffffffc0ffffffc;
  st->s0 = cp_load64(st->ks + 16);
  st->s1 = cp_load64(st->ks + 24);
  return 64 * (first_blocks - 1);
}

TESSIL_CP_FN void kernel_end(KernelState* st, uint64_t ad_len, uint64_t ct_len, uint8_t tag[16]) {
  poly_block(st->poly, ad_len, ct_len);
  poly_finish(st->poly, st->s0, st->s1, tag);
  TESSIL_cleanse(st, sizeof(*st));
}

// Blocks of the first pass: small inputs get a pass sized to fit, key block included (on the
// 256-bit path 4 blocks up to 192 bytes, 6 up to 320). Open on the 256-bit path starts inputs
// above 320 bytes with a two-block pass: its ciphertext is hashed before the fused passes begin,
// with nothing to run beside it.
TESSIL_CP_FN unsigned first_pass_blocks(size_t n, unsigned width, bool open) {
  if (width != 8 || n <= 192) return 4;
  if (n <= 320) return 6;
  return open ? 2 : 8;
}

TESSIL_CP_FN void cp_open(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                          size_t ad_len, chacha20_poly1305_open_data* data, unsigned width) {
  KernelState st;
  size_t avail = kernel_start(&st, data->in.key, data->in.counter, data->in.nonce,
                              first_pass_blocks(in_len, width, true));
  poly_hash_ad_internal(st.poly, ad, ad_len);
  const uint8_t* ks = st.ks + 64;
  uint32_t next = data->in.counter + (avail / 64 + 1);
  size_t pos = 0;
  const size_t pass = 64 * size_t{width};
  while (pos < in_len) {
    if (avail == 0) {
      // A pass's ciphertext is absorbed during its rounds, before any of it is overwritten:
      // whole passes, then the rest of the input from a pass sized to it whose key stream goes to
      // the stack.
      const size_t left = in_len - pos;
      if (left >= pass) {
        fused_pass(st.input, next, width, in + pos, out + pos, st.poly, in + pos, pass / 16);
        next += width;
        pos += pass;
        continue;
      }
      fused_keystream(st.input, next, last_pass_blocks(left, width), st.ks, st.poly, in + pos, left / 16);
      if (left % 16 != 0) poly_partial(st.poly, in + pos + left / 16 * 16, left % 16);
      xor_stream(out + pos, in + pos, st.ks, left);
      break;
    }
    // The rest of the first pass: its ciphertext is hashed before it is decrypted.
    const size_t take = in_len - pos < avail ? in_len - pos : avail;
    poly_blocks(st.poly, in + pos, take / 16);
    if (take % 16 != 0) poly_partial(st.poly, in + pos + take / 16 * 16, take % 16);
    xor_stream(out + pos, in + pos, ks, take);
    pos += take;
    ks += take;
    avail -= take;
  }
  kernel_end(&st, ad_len, in_len, data->out.tag);
}

TESSIL_CP_FN void cp_seal(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                          size_t ad_len, chacha20_poly1305_seal_data* data, unsigned width) {
  const uint64_t total = in_len + data->in.extra_ciphertext_len;
  KernelState st;
  size_t avail = kernel_start(&st, data->in.key, data->in.counter, data->in.nonce,
                              first_pass_blocks(in_len, width, false));
  poly_hash_ad_internal(st.poly, ad, ad_len);
  const uint8_t* ks = st.ks + 64;
  uint32_t next = data->in.counter + (avail / 64 + 1);
  size_t pos = 0, hashed = 0;
  const size_t pass = 64 * size_t{width};
  while (pos < in_len) {
    if (avail == 0) {
      // What the previous pass wrote is absorbed during this pass's rounds: whole passes, then a
      // pass whose key stream goes to the stack for the rest of the input.
      const size_t left = in_len - pos;
      const size_t blocks = (pos - hashed) / 16;
      if (left >= pass) {
        fused_pass(st.input, next, width, in + pos, out + pos, st.poly, out + hashed, blocks);
        hashed += 16 * blocks;
        next += width;
        pos += pass;
        continue;
      }
      const unsigned last = last_pass_blocks(left, width);
      fused_keystream(st.input, next, last, st.ks, st.poly, out + hashed, blocks);
      hashed += 16 * blocks;
      next += last;
      avail = 64 * size_t{last};
      ks = st.ks;
    }
    const size_t take = in_len - pos < avail ? in_len - pos : avail;
    xor_stream(out + pos, in + pos, ks, take);
    pos += take;
    ks += take;
    avail -= take;
  }
  poly_blocks(st.poly, out + hashed, (in_len - hashed) / 16);
  hashed += (in_len - hashed) / 16 * 16;
  const size_t n = in_len - hashed;
  const uint8_t*& extra = data->in.extra_ciphertext;
  size_t& extra_len = data->in.extra_ciphertext_len;
  if (n != 0) {
    // The partial ciphertext block, joined with the first extra bytes.
    uint8_t b[16] = {};
    for (size_t i = 0; i < n; i++) b[i] = out[hashed + i];
    const size_t join = extra_len < 16 - n ? extra_len : 16 - n;
    for (size_t i = 0; i < join; i++) b[n + i] = extra[i];
    extra += join;
    extra_len -= join;
    poly_block(st.poly, cp_load64(b), cp_load64(b + 8));
  }
  poly_blocks(st.poly, extra, extra_len / 16);
  if (extra_len % 16 != 0) poly_partial(st.poly, extra + extra_len / 16 * 16, extra_len % 16);
  kernel_end(&st, ad_len, total, data->out.tag);
}

}  // namespace
TESSIL_END_NAMESPACE
