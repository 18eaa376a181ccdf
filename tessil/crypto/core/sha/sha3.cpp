/*
 * Runs the SHA-3 hashes and the SHAKE extendable-output functions on one Keccak sponge context.
 * Input is collected in buf until a block of block_size bytes can be absorbed; finishing pads the
 * last block, and output is then squeezed from the same state. The state field enforces the order:
 * absorb first, then either one final output or repeated squeezes, with no input after that. While
 * squeezing, buf changes its role and keeps output bytes not yet handed out. The four-way
 * functions work on bare states without buffer or state field, so there the caller keeps the order
 * of calls.
 */
#include "tessil/crypto/core/sha/sha3.hpp"

#include <cstring>

#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// buf is not cleared, because a buf_load of 0 marks it as empty. The callers restrict block_size
// to rates that fit buf.
int FIPS202_Init(KECCAK1600_CTX* ctx, uint8_t pad, size_t block_size, size_t bit_len) {
  if (ctx == nullptr) {
    return 0;
  }
  std::memset(ctx->A, 0, sizeof(ctx->A));
  ctx->block_size = block_size;
  ctx->md_size = bit_len / 8;
  ctx->buf_load = 0;
  ctx->pad = pad;
  ctx->state = KECCAK1600_STATE_ABSORB;
  return 1;
}

// Empty input succeeds in any state, even after the final output; only real data is refused once
// squeezing has begun.
int FIPS202_Update(KECCAK1600_CTX* ctx, const void* in, size_t len) {
  if (ctx == nullptr) {
    return 0;
  }
  if (in == nullptr) {
    return len == 0;
  }
  if (len == 0) {
    return 1;
  }
  if (ctx->state == KECCAK1600_STATE_SQUEEZE || ctx->state == KECCAK1600_STATE_FINAL) {
    return 0;
  }
  const auto* data = static_cast<const uint8_t*>(in);
  const size_t r = ctx->block_size;
  if (ctx->buf_load != 0) {
    const size_t rem = r - ctx->buf_load;
    // An exact fill goes on to be absorbed, so buf is never left full between calls.
    // FIPS202_Finalize relies on this for the free byte that takes the pad.
    if (len < rem) {
      std::memcpy(ctx->buf + ctx->buf_load, data, len);
      ctx->buf_load += len;
      return 1;
    }
    std::memcpy(ctx->buf + ctx->buf_load, data, rem);
    data += rem;
    len -= rem;
    if (Keccak1600_Absorb(ctx->A, ctx->buf, r, r) != 0) {
      return 0;
    }
    ctx->buf_load = 0;
  }
  // Whole blocks are absorbed straight from the input, without a copy. With r = 136 and len = 300,
  // 272 bytes are absorbed, left is 28, and the copy starts at data + 272.
  const size_t left = len >= r ? Keccak1600_Absorb(ctx->A, data, len, r) : len;
  if (left != 0) {
    std::memcpy(ctx->buf, data + len - left, left);
    ctx->buf_load = left;
  }
  return 1;
}

// The FIPS 202 padding (domain bits, then pad10*1) of the last block, absorbed.
int FIPS202_Finalize(KECCAK1600_CTX* ctx) {
  const size_t r = ctx->block_size;
  // At least one byte is free here, so the pad always fits. The rest must be zeroed, as buf may
  // hold bytes of an earlier block.
  std::memset(ctx->buf + ctx->buf_load, 0, r - ctx->buf_load);
  ctx->buf[ctx->buf_load] = ctx->pad;
  // Combined with OR because both marks can fall in the same byte: with r - 1 bytes waiting, a
  // SHA-3 pad of 0x06 becomes 0x86.
  ctx->buf[r - 1] |= 0x80;
  if (Keccak1600_Absorb(ctx->A, ctx->buf, r, r) != 0) {
    return 0;
  }
  ctx->buf_load = 0;
  return 1;
}

// The end of SHA3_Final and SHAKE_Final: pad, squeeze md_size bytes, finish.
int final_squeeze(uint8_t* md, KECCAK1600_CTX* ctx) {
  if (ctx->state == KECCAK1600_STATE_SQUEEZE || ctx->state == KECCAK1600_STATE_FINAL) {
    return 0;
  }
  if (!FIPS202_Finalize(ctx)) {
    return 0;
  }
  // The state is still ABSORB, that is 0, so the squeeze starts from the state as absorbed,
  // without a further permutation first.
  Keccak1600_Squeeze(ctx->A, md, ctx->md_size, ctx->block_size, ctx->state);
  ctx->state = KECCAK1600_STATE_FINAL;
  return 1;
}

}  // namespace

int SHA3_Init(KECCAK1600_CTX* ctx, size_t bit_len) {
  if (bit_len != 224 && bit_len != 256 && bit_len != 384 && bit_len != 512) {
    return 0;
  }
  // The capacity is twice the digest length and the rate is what remains: 256 bits give (1600 -
  // 512) / 8 = 136 bytes.
  return FIPS202_Init(ctx, SHA3_PAD_CHAR, (1600 - 2 * bit_len) / 8, bit_len);
}

int SHA3_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return FIPS202_Update(ctx, data, len);
}

int SHA3_Final(uint8_t* md, KECCAK1600_CTX* ctx) {
  if (md == nullptr || ctx == nullptr) {
    return 0;
  }
  if (ctx->md_size == 0) {
    return 1;
  }
  return final_squeeze(md, ctx);
}

int SHAKE_Init(KECCAK1600_CTX* ctx, size_t block_size) {
  if (block_size != SHAKE128_BLOCKSIZE && block_size != SHAKE256_BLOCKSIZE) {
    return 0;
  }
  return FIPS202_Init(ctx, SHAKE_PAD_CHAR, block_size, 0);
}

int SHAKE_Absorb(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return FIPS202_Update(ctx, data, len);
}

// Gives the whole output in one call and closes the context; a context that has already been
// squeezed is refused. A len of 0 returns early without padding, so the context can still absorb.
int SHAKE_Final(uint8_t* md, KECCAK1600_CTX* ctx, size_t len) {
  if (ctx == nullptr || md == nullptr) {
    return 0;
  }
  ctx->md_size = len;
  if (len == 0) {
    return 1;
  }
  return final_squeeze(md, ctx);
}

// Successive calls continue one output stream, however it is cut up: first the unread bytes in
// buf, then whole blocks written directly to md, then one block through buf whose remainder is
// kept for the next call.
int SHAKE_Squeeze(uint8_t* md, KECCAK1600_CTX* ctx, size_t len) {
  if (ctx == nullptr || md == nullptr) {
    return 0;
  }
  ctx->md_size = len;
  if (len == 0) {
    return 1;
  }
  if (ctx->state == KECCAK1600_STATE_FINAL) {
    return 0;
  }
  const size_t r = ctx->block_size;
  if (ctx->state == KECCAK1600_STATE_ABSORB) {
    if (!FIPS202_Finalize(ctx)) {
      return 0;
    }
  } else if (ctx->buf_load > 0) {
    // Unread bytes sit at the end of the block: with r = 136 and buf_load = 108, reading resumes
    // at offset 28.
    const uint8_t* unread = ctx->buf + r - ctx->buf_load;
    if (len <= ctx->buf_load) {
      std::memcpy(md, unread, len);
      ctx->buf_load -= len;
      return 1;
    }
    std::memcpy(md, unread, ctx->buf_load);
    md += ctx->buf_load;
    len -= ctx->buf_load;
    ctx->buf_load = 0;
  }
  if (len > r) {
    // For len = 300 and r = 136, whole is 272 and 28 bytes are left for the buffered block below.
    const size_t whole = len / r * r;
    Keccak1600_Squeeze(ctx->A, md, whole, r, ctx->state);
    // Must be set before the next squeeze, which passes it as the flag to permute first; otherwise
    // the block just written would be repeated.
    ctx->state = KECCAK1600_STATE_SQUEEZE;
    md += whole;
    len -= whole;
    if (len == 0) {
      return 1;
    }
  }
  // Here len is between 1 and r. When it equals r the block is used up and buf_load becomes 0.
  Keccak1600_Squeeze(ctx->A, ctx->buf, r, r, ctx->state);
  std::memcpy(md, ctx->buf, len);
  ctx->state = KECCAK1600_STATE_SQUEEZE;
  ctx->buf_load = r - len;
  return 1;
}

int SHA3_224_Init(KECCAK1600_CTX* ctx) { return SHA3_Init(ctx, 224); }
int SHA3_256_Init(KECCAK1600_CTX* ctx) { return SHA3_Init(ctx, 256); }
int SHA3_384_Init(KECCAK1600_CTX* ctx) { return SHA3_Init(ctx, 384); }
int SHA3_512_Init(KECCAK1600_CTX* ctx) { return SHA3_Init(ctx, 512); }
int SHA3_224_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
int SHA3_256_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
int SHA3_384_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
int SHA3_512_Update(KECCAK1600_CTX* ctx, const void* data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
// The length written is the md_size set at initialisation, not one chosen by the function's name,
// so out must fit the variant that set the context up.
int SHA3_224_Final(uint8_t* out, KECCAK1600_CTX* ctx) { return SHA3_Final(out, ctx); }
int SHA3_256_Final(uint8_t* out, KECCAK1600_CTX* ctx) { return SHA3_Final(out, ctx); }
int SHA3_384_Final(uint8_t* out, KECCAK1600_CTX* ctx) { return SHA3_Final(out, ctx); }
int SHA3_512_Final(uint8_t* out, KECCAK1600_CTX* ctx) { return SHA3_Final(out, ctx); }

namespace {

// The context is wiped on success and failure alike, before the result is looked at.
uint8_t* sha3_oneshot(size_t bits, const uint8_t* data, size_t len, uint8_t* out) {
  KECCAK1600_CTX ctx;
  const int ok = SHA3_Init(&ctx, bits) && SHA3_Update(&ctx, data, len) && SHA3_Final(out, &ctx);
  TESSIL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : nullptr;
}

}  // namespace

uint8_t* SHA3_256(const uint8_t* data, size_t len, uint8_t out[32]) {
  return sha3_oneshot(256, data, len, out);
}

uint8_t* SHA3_512(const uint8_t* data, size_t len, uint8_t out[64]) {
  return sha3_oneshot(512, data, len, out);
}

uint8_t* SHAKE256(const uint8_t* data, size_t in_len, uint8_t* out, size_t out_len) {
  KECCAK1600_CTX ctx;
  const int ok = SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE) && SHAKE_Absorb(&ctx, data, in_len) &&
                 SHAKE_Final(out, &ctx, out_len);
  TESSIL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : nullptr;
}

int SHAKE128_Init_x4(KECCAK1600_CTX_x4* ctx) {
  std::memset(ctx->A, 0, sizeof(ctx->A));
  return 1;
}

// The four inputs share one length and are absorbed and padded in a single call, so a message
// cannot be fed in pieces.
int SHAKE128_Absorb_once_x4(KECCAK1600_CTX_x4* ctx, const void* data0, const void* data1,
                            const void* data2, const void* data3, size_t len) {
  Keccak1600_Absorb_once_x4(ctx->A, static_cast<const uint8_t*>(data0),
                            static_cast<const uint8_t*>(data1), static_cast<const uint8_t*>(data2),
                            static_cast<const uint8_t*>(data3), len, SHAKE128_BLOCKSIZE,
                            SHAKE_PAD_CHAR);
  return 1;
}

int SHAKE128_Squeezeblocks_x4(uint8_t* md0, uint8_t* md1, uint8_t* md2, uint8_t* md3,
                              KECCAK1600_CTX_x4* ctx, size_t blks) {
  Keccak1600_Squeezeblocks_x4(ctx->A, md0, md1, md2, md3, blks, SHAKE128_BLOCKSIZE);
  return 1;
}

int SHAKE256_x4(const uint8_t* data0, const uint8_t* data1, const uint8_t* data2,
                const uint8_t* data3, size_t in_len, uint8_t* out0, uint8_t* out1, uint8_t* out2,
                uint8_t* out3, size_t out_len) {
  KECCAK1600_CTX_x4 ctx;
  std::memset(ctx.A, 0, sizeof(ctx.A));
  Keccak1600_Absorb_once_x4(ctx.A, data0, data1, data2, data3, in_len, SHAKE256_BLOCKSIZE,
                            SHAKE_PAD_CHAR);
  // With out_len = 200, one block of 136 bytes goes straight to the outputs and rest is 64.
  const size_t nblocks = out_len / SHAKE256_BLOCKSIZE;
  Keccak1600_Squeezeblocks_x4(ctx.A, out0, out1, out2, out3, nblocks, SHAKE256_BLOCKSIZE);
  const size_t rest = out_len % SHAKE256_BLOCKSIZE;
  if (rest != 0) {
    uint8_t tail[4][SHAKE256_BLOCKSIZE];
    // The squeeze writes whole blocks only, so the last one goes to tail to keep from overrunning
    // the outputs. It carries on from the states the first squeeze left in ctx.A.
    Keccak1600_Squeezeblocks_x4(ctx.A, tail[0], tail[1], tail[2], tail[3], 1, SHAKE256_BLOCKSIZE);
    uint8_t* out[4] = {out0, out1, out2, out3};
    for (int k = 0; k < 4; k++) {
      std::memcpy(out[k] + nblocks * SHAKE256_BLOCKSIZE, tail[k], rest);
    }
    TESSIL_cleanse(tail, sizeof(tail));
  }
  // The states and the tail blocks carry the callers' secrets (ML-KEM noise seeds).
  TESSIL_cleanse(&ctx, sizeof(ctx));
  return 1;
}

TESSIL_END_NAMESPACE
