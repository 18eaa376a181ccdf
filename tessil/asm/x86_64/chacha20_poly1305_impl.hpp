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
#define TESSIL_CHACHA_TARGET TESSIL_CP_TARGET
#define TESSIL_CHACHA_WIDE TESSIL_CP_WIDE
#include "tessil/asm/x86_64/chacha_vec_impl.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

using u128_t = unsigned __int128;

TESSIL_CP_FN uint64_t cp_load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Poly1305 in radix 2^64: h0, h1 and the few bits above 2^128 in h2.
struct Poly {
  uint64_t h0, h1, h2, r0, r1;
};

TESSIL_CP_FN void poly_mul(Poly& p) {
  const u128_t d0 = u128_t{p.h0} * p.r0;
  const u128_t d1 = u128_t{p.h0} * p.r1 + u128_t{p.h1} * p.r0;
  const u128_t d2 = u128_t{p.h1} * p.r1 + u128_t{p.h2} * p.r0;
  const uint64_t d3 = p.h2 * p.r1;
  const uint64_t t0 = uint64_t(d0);
  u128_t c = (d0 >> 64) + uint64_t(d1);
  const uint64_t t1 = uint64_t(c);
  c = (c >> 64) + (d1 >> 64) + uint64_t(d2);
  const uint64_t t2 = uint64_t(c);
  const uint64_t t3 = uint64_t(c >> 64) + uint64_t(d2 >> 64) + d3;
  // h = (t mod 2^130) + 4 * (t >> 130) + (t >> 130).
  const uint64_t q0 = t2 & ~uint64_t{3}, q1 = t3;
  u128_t a = u128_t{t0} + q0;
  p.h0 = uint64_t(a);
  a = u128_t{t1} + q1 + uint64_t(a >> 64);
  p.h1 = uint64_t(a);
  p.h2 = (t2 & 3) + uint64_t(a >> 64);
  a = u128_t{p.h0} + ((q0 >> 2) | (q1 << 62));
  p.h0 = uint64_t(a);
  a = u128_t{p.h1} + (q1 >> 2) + uint64_t(a >> 64);
  p.h1 = uint64_t(a);
  p.h2 += uint64_t(a >> 64);
}

// h += m + 2^128 (a full block), then h *= r.
TESSIL_CP_FN void poly_block(Poly& p, uint64_t m0, uint64_t m1) {
  u128_t a = u128_t{p.h0} + m0;
  p.h0 = uint64_t(a);
  a = u128_t{p.h1} + m1 + uint64_t(a >> 64);
  p.h1 = uint64_t(a);
  p.h2 += uint64_t(a >> 64) + 1;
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

// out = in ^ ks over n bytes: whole 16-byte pieces, then byte by byte.
TESSIL_CP_FN void xor_stream(uint8_t* out, const uint8_t* in, const uint8_t* ks, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(ks + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(v, k));
  }
  for (; i < n; i++) out[i] = in[i] ^ ks[i];
}

// Absorbs `blocks` 16-byte blocks of `m` spread over the ten double rounds of a pass, so the
// scalar multiplications run beside the vector rounds.
struct PolyMidRounds {
  Poly* p;
  const uint8_t* m;
  size_t blocks;
  TESSIL_CP_FN void operator()(int r) {
    const size_t lo = blocks * static_cast<size_t>(r) / 10;
    const size_t hi = blocks * static_cast<size_t>(r + 1) / 10;
    poly_blocks(*p, m + 16 * lo, hi - lo);
  }
};

// One whole pass of `width` blocks straight from the registers: out = in ^ key stream, with
// `blocks` blocks of `hash` absorbed during its rounds.
TESSIL_CP_FN void fused_pass(const ChaChaInput& k, uint32_t c, unsigned width, const uint8_t* in,
                             uint8_t* out, Poly& p, const uint8_t* hash, size_t blocks) {
  PolyMidRounds mid{&p, hash, blocks};
#if TESSIL_CHACHA_WIDE
  if (width == 8) {
    keystream8_with(k, c, mid, XorKeystream{in, out});
    return;
  }
#endif
  (void)width;
  keystream4_with(k, c, mid, XorKeystream{in, out});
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

// Blocks of the first pass: small inputs get a pass sized to fit, key block included.
TESSIL_CP_FN unsigned first_pass_blocks(size_t n, unsigned width) {
  if (width == 8 && n > 192) return 8;
  return 4;
}

TESSIL_CP_FN void cp_open(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                          size_t ad_len, chacha20_poly1305_open_data* data, unsigned width) {
  KernelState st;
  size_t avail = kernel_start(&st, data->in.key, data->in.counter, data->in.nonce,
                              first_pass_blocks(in_len, width));
  poly_hash_ad_internal(st.poly, ad, ad_len);
  const uint8_t* ks = st.ks + 64;
  uint32_t next = data->in.counter + (avail / 64 + 1);
  size_t pos = 0;
  const size_t pass = 64 * size_t{width};
  while (pos < in_len) {
    if (avail == 0 && in_len - pos >= pass) {
      // The pass's ciphertext is absorbed during its rounds, before any of it is overwritten.
      fused_pass(st.input, next, width, in + pos, out + pos, st.poly, in + pos, pass / 16);
      next += width;
      pos += pass;
      continue;
    }
    if (avail == 0) {
      keystream(st.input, next, width, st.ks);
      next += width;
      avail = 64 * width;
      ks = st.ks;
    }
    const size_t take = in_len - pos < avail ? in_len - pos : avail;
    // The ciphertext of this pass is hashed before it is decrypted.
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
                              first_pass_blocks(in_len, width));
  poly_hash_ad_internal(st.poly, ad, ad_len);
  const uint8_t* ks = st.ks + 64;
  uint32_t next = data->in.counter + (avail / 64 + 1);
  size_t pos = 0, hashed = 0;
  const size_t pass = 64 * size_t{width};
  while (pos < in_len) {
    if (avail == 0 && in_len - pos >= pass) {
      // What the previous pass wrote is absorbed during this pass's rounds.
      const size_t blocks = (pos - hashed) / 16;
      fused_pass(st.input, next, width, in + pos, out + pos, st.poly, out + hashed, blocks);
      hashed += 16 * blocks;
      next += width;
      pos += pass;
      continue;
    }
    if (avail == 0) {
      // Hash what the previous pass wrote while this pass's key stream is computed.
      poly_blocks(st.poly, out + hashed, (pos - hashed) / 16);
      hashed += (pos - hashed) / 16 * 16;
      keystream(st.input, next, width, st.ks);
      next += width;
      avail = 64 * width;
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
