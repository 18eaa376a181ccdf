/*
 * Turns short seeds into ML-DSA keys, signs with them and checks signatures, with SHAKE supplying
 * the pseudorandom bytes and the polynomial routines the arithmetic. The samplers absorb a seed
 * and a nonce, squeeze bytes and map them to coefficients, squeezing again where rejection left
 * too few. The message and external-mu entry points check lengths and then share one internal
 * routine for signing and one for verifying. Both of these settle mu and hash it with the packed
 * high part w1, so that hash input must stay identical on the two sides. No state outlives a call.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/sign.hpp"

#include <cstring>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/packing.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/reduce.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Gives 280 three-byte candidates for 256 coefficients. About one candidate in a thousand is
// rejected, so a further squeeze is rare.
constexpr size_t kUniformBlocks = 5;                                   // 840 bytes of SHAKE128
// Gives 544 nibbles for 256 coefficients: on average 510 are accepted when eta is 2 (15 of 16) and
// 306 when it is 4 (9 of 16).
constexpr size_t kEtaBlocks = 2;                                       // 272 bytes of SHAKE256
// Covers the wider mask encoding, 20 bits for each of 256 coefficients or 640 bytes, rounded up to
// whole blocks.
constexpr size_t kGamma1Bytes = 5 * SHAKE256_BLOCKSIZE;                // 680 bytes
constexpr size_t kUniformBuf = kUniformBlocks * SHAKE128_BLOCKSIZE + 2;  // the 842-byte buffer

// Leaves ctx ready for squeezing. The low nonce byte goes first, so the matrix nonce 0x0102 (row
// 1, column 2) is absorbed as 02 01.
void absorb_with_nonce(KECCAK1600_CTX* ctx, size_t rate, const uint8_t* seed, size_t seed_len,
                       uint16_t nonce) {
  const uint8_t n[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
  SHAKE_Init(ctx, rate);
  SHAKE_Absorb(ctx, seed, seed_len);
  SHAKE_Absorb(ctx, n, sizeof n);
}

// Accepts 23-bit values below q, three bytes each; returns how many were written.
unsigned rej_uniform(int32_t* a, unsigned count, const uint8_t* buf, size_t len) {
  unsigned n = 0;
  // Stops at whichever comes first, enough coefficients or fewer than three bytes left. Candidates
  // left over after the last coefficient are dropped.
  for (size_t pos = 0; n < count && pos + 3 <= len; pos += 3) {
    // Three bytes hold 24 bits, and the mask drops the top one. Bytes 00 E0 7F give 0x7FE000 = q -
    // 1, which is accepted; 01 E0 7F give q itself, which is not. Reducing such values instead of
    // dropping them would favour small residues.
    const uint32_t t = (buf[pos] | (uint32_t{buf[pos + 1]} << 8) | (uint32_t{buf[pos + 2]} << 16)) &
                       0x7FFFFF;
    if (t < static_cast<uint32_t>(ML_DSA_Q)) {
      a[n++] = static_cast<int32_t>(t);
    }
  }
  return n;
}

// The one place where a signing attempt's secret-derived outcome steers the code: whether the
// attempt is thrown away. How many attempts a signature took is public by the scheme's design,
// so this decision may branch; it is kept in a function of its own so that the constant-time
// checks can tell it from everything else.
[[gnu::noinline]] int ml_dsa_rejection_decision(uint32_t reject) {
#if defined(__x86_64__)
  // A real jump on the flag, here and nowhere else: the compiler would otherwise turn the test
  // into a flag-setting instruction and leave the branch to the caller.
  int out;
  // The output is cleared before the flag is read, hence the early clobber that keeps both out of
  // one register. The xorl must precede the testl because it also sets the flags that jz reads.
  __asm__ volatile(
      "xorl %0, %0\n\t"
      "testl %1, %1\n\t"
      "jz 1f\n\t"
      "movl $1, %0\n"
      "1:"
      : "=&r"(out)
      : "r"(reject)
      : "cc");
  return out;
#else
  return reject != 0 ? 1 : 0;
#endif
}

// Hashes a || b || c into out. All input is absorbed before the first output byte is written, so
// out may overlap an input; key generation and signing both rely on this. The context is wiped
// because it may have absorbed a secret key.
void shake256(uint8_t* out, size_t out_len, const uint8_t* a, size_t a_len, const uint8_t* b = nullptr,
              size_t b_len = 0, const uint8_t* c = nullptr, size_t c_len = 0) {
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  SHAKE_Absorb(&ctx, a, a_len);
  // A zero length skips the part, so the null defaults are not passed on.
  if (b_len != 0) SHAKE_Absorb(&ctx, b, b_len);
  if (c_len != 0) SHAKE_Absorb(&ctx, c, c_len);
  SHAKE_Final(out, &ctx, out_len);
  TESSIL_cleanse(&ctx, sizeof ctx);
}

// t = invNTT(A * NTT(s1)) + s2, reduced to [0, q): the public vector before rounding.
void compute_t(const ml_dsa_params* params, polyveck* t, const polyvecl mat[ML_DSA_K_MAX],
               const polyvecl* s1, const polyveck* s2) {
  // The transform works in place, so it runs on a copy: key generation still has to pack the
  // caller's s1 in its plain form.
  polyvecl s1hat = *s1;
  ml_dsa_polyvecl_ntt(params, &s1hat);
  ml_dsa_polyvec_matrix_pointwise_montgomery(params, t, mat, &s1hat);
  // Each entry is a sum of l products, brought back to a small range before the inverse transform
  // adds coefficients together.
  ml_dsa_polyveck_reduce(params, t);
  ml_dsa_polyveck_invntt_tomont(params, t);
  // s2 is in the plain domain, so it can be added only after the inverse transform.
  ml_dsa_polyveck_add(params, t, t, s2);
  // Rounding expects coefficients in [0, q), and the sum may still be negative.
  ml_dsa_polyveck_caddq(params, t);
  TESSIL_cleanse(&s1hat, sizeof s1hat);
}

// The prefix 0x00 || len || context of the pure signing and verifying forms; 0 when the
// context is too long.
size_t make_prefix(uint8_t prefix[ML_DSA_CONTEXT_MAX + 2], const uint8_t* context, size_t context_len) {
  // Zero cannot be mistaken for a real length: even an empty context gives the two bytes 00 00 and
  // returns 2. The limit of 255 is also what the single length byte can hold.
  if (context_len > ML_DSA_CONTEXT_MAX) {
    return 0;
  }
  prefix[0] = 0;
  prefix[1] = static_cast<uint8_t>(context_len);
  tessil_memcpy(prefix + 2, context, context_len);
  return context_len + 2;
}

}  // namespace

// Fills a with 256 values in [0, q). The running time depends on rho, which is part of the public
// key.
void ml_dsa_poly_uniform(ml_dsa_poly* a, const uint8_t rho[ML_DSA_SEEDBYTES], uint16_t nonce) {
  KECCAK1600_CTX ctx;
  uint8_t buf[kUniformBuf];
  absorb_with_nonce(&ctx, SHAKE128_BLOCKSIZE, rho, ML_DSA_SEEDBYTES, nonce);
  size_t len = kUniformBlocks * SHAKE128_BLOCKSIZE;
  SHAKE_Squeeze(buf, &ctx, len);
  unsigned n = rej_uniform(a->coeffs, ML_DSA_N, buf, len);
  // Runs when fewer than 256 candidates of the first squeeze passed. New values are appended after
  // the n already written, and the stream continues from the same context.
  while (n < ML_DSA_N) {
    // 168 and 840 are multiples of three: no byte carries over between squeezes.
    len = SHAKE128_BLOCKSIZE;
    SHAKE_Squeeze(buf, &ctx, len);
    n += rej_uniform(a->coeffs + n, ML_DSA_N - n, buf, len);
  }
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(&ctx, sizeof ctx);
}

void ml_dsa_polyvec_matrix_expand(const ml_dsa_params* params, polyvecl mat[ML_DSA_K_MAX],
                                  const uint8_t rho[ML_DSA_SEEDBYTES]) {
  for (size_t i = 0; i < params->k; ++i) {
    for (size_t j = 0; j < params->l; ++j) {
      // The row sits in the high byte and the column in the low one, so no two entries share a
      // nonce. The entries are used as already being in the NTT domain: no caller transforms mat
      // before multiplying.
      ml_dsa_poly_uniform(&mat[i].vec[j], rho, static_cast<uint16_t>((i << 8) + j));
    }
  }
}

// Maps each nibble to a value in [-eta, eta] or drops it. A return value below count tells the
// caller to squeeze more and call again for the rest.
unsigned rej_eta(const ml_dsa_params* params, int32_t* a, size_t count, const uint8_t* bytes,
                 size_t length) {
  ML_DSA_ASSERT_ETA(params);
  unsigned n = 0;
  for (size_t pos = 0; n < count && pos < length; ++pos) {
    const uint32_t nibbles[2] = {bytes[pos] & 0x0Fu, static_cast<uint32_t>(bytes[pos] >> 4)};
    for (const uint32_t t : nibbles) {
      // The outer loop tests n once per byte, so the low nibble may have filled the last place;
      // without this check the high one would be written past count.
      if (n == count) break;
      if (params->eta == 2) {
        if (t < 15) {
          // 205 / 1024 stands in for 1 / 5 and is exact enough for t up to 14: 14 gives 2870 >> 10
          // = 2, then 14 - 10 = 4 and 2 - 4 = -2. With 15 dropped, each of the five values comes
          // from three nibbles.
          a[n++] = 2 - static_cast<int32_t>(t - (205 * t >> 10) * 5);  // 2 - (t mod 5)
        }
      } else if (t < 9) {
        // Nibbles 0 to 8 give 4 down to -4, one nibble for each value. The cast comes before the
        // subtraction so that the result can be negative.
        a[n++] = 4 - static_cast<int32_t>(t);
      }
    }
  }
  return n;
}

// Samples one secret polynomial. Vectors drawn from the same rho_prime must use separate nonce
// ranges, or they would share polynomials.
void ml_dsa_poly_uniform_eta(const ml_dsa_params* params, ml_dsa_poly* a,
                             const uint8_t rho_prime[ML_DSA_CRHBYTES], uint16_t nonce) {
  KECCAK1600_CTX ctx;
  uint8_t buf[kEtaBlocks * SHAKE256_BLOCKSIZE];
  absorb_with_nonce(&ctx, SHAKE256_BLOCKSIZE, rho_prime, ML_DSA_CRHBYTES, nonce);
  SHAKE_Squeeze(buf, &ctx, sizeof buf);
  unsigned n = rej_eta(params, a->coeffs, ML_DSA_N, buf, sizeof buf);
  // Later squeezes take one block of 136 bytes, or 272 nibbles, and append to what is already
  // there.
  while (n < ML_DSA_N) {
    SHAKE_Squeeze(buf, &ctx, SHAKE256_BLOCKSIZE);
    n += rej_eta(params, a->coeffs + n, ML_DSA_N - n, buf, SHAKE256_BLOCKSIZE);
  }
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(&ctx, sizeof ctx);
}

void ml_dsa_polyvecl_uniform_eta(const ml_dsa_params* params, polyvecl* v,
                                 const uint8_t rho_prime[ML_DSA_CRHBYTES], uint16_t base) {
  for (size_t i = 0; i < params->l; ++i) {
    ml_dsa_poly_uniform_eta(params, &v->vec[i], rho_prime, static_cast<uint16_t>(base + i));
  }
}

void ml_dsa_polyveck_uniform_eta(const ml_dsa_params* params, polyveck* v,
                                 const uint8_t rho_prime[ML_DSA_CRHBYTES], uint16_t base) {
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_poly_uniform_eta(params, &v->vec[i], rho_prime, static_cast<uint16_t>(base + i));
  }
}

// Samples one mask polynomial. Nothing is rejected here, as the bytes are unpacked directly, so
// one fixed-length squeeze is enough and no refill loop follows.
void ml_dsa_poly_uniform_gamma1(const ml_dsa_params* params, ml_dsa_poly* a,
                                const uint8_t rho_pp[ML_DSA_CRHBYTES], uint16_t nonce) {
  KECCAK1600_CTX ctx;
  uint8_t buf[kGamma1Bytes];
  absorb_with_nonce(&ctx, SHAKE256_BLOCKSIZE, rho_pp, ML_DSA_CRHBYTES, nonce);
  SHAKE_Final(buf, &ctx, sizeof buf);
  ml_dsa_polyz_unpack(params, a, buf);
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(&ctx, sizeof ctx);
}

void ml_dsa_polyvecl_uniform_gamma1(const ml_dsa_params* params, polyvecl* y,
                                    const uint8_t rho_pp[ML_DSA_CRHBYTES], uint16_t kappa) {
  for (size_t i = 0; i < params->l; ++i) {
    // The nonce is taken modulo 2^16, as the counter that feeds it wraps.
    const auto nonce = static_cast<uint16_t>(params->l * kappa + i);
    ml_dsa_poly_uniform_gamma1(params, &y->vec[i], rho_pp, nonce);
  }
}

// Builds a polynomial with tau coefficients of 1 or -1 and zeros elsewhere, by an in-place shuffle
// driven by c_tilde. Signer and verifier must consume the stream in the same order to reach the
// same polynomial.
void ml_dsa_poly_challenge(const ml_dsa_params* params, ml_dsa_poly* c, const uint8_t* c_tilde) {
  KECCAK1600_CTX ctx;
  uint8_t buf[SHAKE256_BLOCKSIZE];
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  SHAKE_Absorb(&ctx, c_tilde, params->c_tilde_bytes);
  SHAKE_Squeeze(buf, &ctx, sizeof buf);
  // The first eight bytes supply the signs, one bit for each nonzero coefficient; tau is at most
  // 60, so 64 bits suffice. Positions are read from byte 8 on.
  uint64_t signs = CRYPTO_load_u64_le(buf);
  size_t pos = 8;
  std::memset(c->coeffs, 0, sizeof c->coeffs);
  for (size_t i = ML_DSA_N - params->tau; i < ML_DSA_N; ++i) {
    size_t b;
    do {
      // A fresh block holds no sign bytes, so reading restarts at 0 and not at 8.
      if (pos == sizeof buf) {
        SHAKE_Squeeze(buf, &ctx, sizeof buf);
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    // Position i has not been touched yet, so moving the old value of b there loses nothing, and
    // each round adds exactly one nonzero coefficient. The order matters when b == i: the sign is
    // written last and stays.
    c->coeffs[i] = c->coeffs[b];
    c->coeffs[b] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
  TESSIL_cleanse(&signs, sizeof signs);
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(&ctx, sizeof ctx);
}

// Computes both keys from the seed alone. The public key must be packed before tr is hashed from
// it, and tr must exist before the private key is packed.
int ml_dsa_keypair_internal(const ml_dsa_params* params, uint8_t* pk, uint8_t* sk,
                            const uint8_t seed[ML_DSA_SEEDBYTES]) {
  // rho (32) || rho' (64) || K (32), hashed from seed || k || l.
  uint8_t seedbuf[2 * ML_DSA_SEEDBYTES + ML_DSA_CRHBYTES];
  uint8_t tr[ML_DSA_TRBYTES];
  std::memcpy(seedbuf, seed, ML_DSA_SEEDBYTES);
  // Mixing in k and l makes one seed give unrelated keys for different parameter sets.
  seedbuf[ML_DSA_SEEDBYTES] = params->k;
  seedbuf[ML_DSA_SEEDBYTES + 1] = params->l;
  // Input and output are the same buffer: the 34 input bytes are absorbed before the 128 output
  // bytes replace them.
  shake256(seedbuf, sizeof seedbuf, seedbuf, ML_DSA_SEEDBYTES + 2);
  const uint8_t* rho = seedbuf;
  const uint8_t* rho_prime = seedbuf + ML_DSA_SEEDBYTES;
  const uint8_t* key = seedbuf + ML_DSA_SEEDBYTES + ML_DSA_CRHBYTES;

  polyvecl mat[ML_DSA_K_MAX];
  polyvecl s1;
  polyveck s2, t, t1, t0;
  ml_dsa_polyvec_matrix_expand(params, mat, rho);
  ml_dsa_polyvecl_uniform_eta(params, &s1, rho_prime, 0);
  // s1 used nonces 0 to l - 1, so s2 starts at l to avoid repeating them.
  ml_dsa_polyveck_uniform_eta(params, &s2, rho_prime, params->l);
  compute_t(params, &t, mat, &s1, &s2);
  // Splits t as t1 * 2^13 + t0. The public key carries t1 and the private key t0.
  ml_dsa_polyveck_power2round(params, &t1, &t0, &t);
  ml_dsa_pack_pk(params, pk, rho, &t1);
  shake256(tr, sizeof tr, pk, params->public_key_bytes);
  ml_dsa_pack_sk(params, sk, rho, tr, key, &t0, &s1, &s2);

  TESSIL_cleanse(seedbuf, sizeof seedbuf);
  TESSIL_cleanse(tr, sizeof tr);
  TESSIL_cleanse(mat, sizeof mat);
  TESSIL_cleanse(&s1, sizeof s1);
  TESSIL_cleanse(&s2, sizeof s2);
  TESSIL_cleanse(&t, sizeof t);
  TESSIL_cleanse(&t1, sizeof t1);
  TESSIL_cleanse(&t0, sizeof t0);
  return 0;
}

int ml_dsa_keypair(const ml_dsa_params* params, uint8_t* pk, uint8_t* sk,
                   uint8_t seed[ML_DSA_SEEDBYTES]) {
  // On failure neither key buffer has been written.
  if (!RAND_bytes(seed, ML_DSA_SEEDBYTES)) {
    return -1;
  }
  return ml_dsa_keypair_internal(params, pk, sk, seed);
}

// Makes mask vectors until an attempt passes four tests, then packs it. sig doubles as scratch
// space and is overwritten by rejected attempts too. The result is fixed by the key, rnd and mu.
int ml_dsa_sign_internal(const ml_dsa_params* params, uint8_t* sig, size_t* sig_len,
                         const uint8_t* message, size_t message_len, const uint8_t* prefix,
                         size_t prefix_len, const uint8_t rnd[ML_DSA_RNDBYTES], const uint8_t* sk,
                         int external_mu) {
  // rho (32) || tr (64) || K (32) || mu (64) || rho'' (64).
  uint8_t seedbuf[2 * ML_DSA_SEEDBYTES + ML_DSA_TRBYTES + ML_DSA_MU_BYTES + ML_DSA_CRHBYTES];
  uint8_t* rho = seedbuf;
  uint8_t* tr = rho + ML_DSA_SEEDBYTES;
  uint8_t* key = tr + ML_DSA_TRBYTES;
  uint8_t* mu = key + ML_DSA_SEEDBYTES;
  uint8_t* rho_pp = mu + ML_DSA_MU_BYTES;
  polyvecl mat[ML_DSA_K_MAX], s1, y, z;
  polyveck t0, s2, w1, w0, h;
  ml_dsa_poly cp;
  uint16_t kappa = 0;

  ml_dsa_unpack_sk(params, rho, tr, key, &t0, &s1, &s2, sk);
  if (external_mu == 0) {
    shake256(mu, ML_DSA_MU_BYTES, tr, ML_DSA_TRBYTES, prefix, prefix_len, message, message_len);
  } else {
    // Reads 64 bytes whatever message_len says, so callers check the length first.
    std::memcpy(mu, message, ML_DSA_MU_BYTES);
  }
  shake256(rho_pp, ML_DSA_CRHBYTES, key, ML_DSA_SEEDBYTES, rnd, ML_DSA_RNDBYTES, mu, ML_DSA_MU_BYTES);

  // The matrix and the transformed secrets are the same for all attempts, so they are prepared
  // once, outside the loop.
  ml_dsa_polyvec_matrix_expand(params, mat, rho);
  ml_dsa_polyvecl_ntt(params, &s1);
  ml_dsa_polyveck_ntt(params, &s2);
  ml_dsa_polyveck_ntt(params, &t0);

  for (;;) {
    // The counter must advance on each attempt: with the same mask the same rejection would recur
    // without end.
    ml_dsa_polyvecl_uniform_gamma1(params, &y, rho_pp, kappa++);

    // z serves as the transformed copy, while y stays plain because it is added to c * s1 further
    // down.
    z = y;
    ml_dsa_polyvecl_ntt(params, &z);
    ml_dsa_polyvec_matrix_pointwise_montgomery(params, &w1, mat, &z);
    ml_dsa_polyveck_reduce(params, &w1);
    ml_dsa_polyveck_invntt_tomont(params, &w1);
    // Decomposing needs coefficients in [0, q). The call after it replaces w1 by its high part and
    // puts the low part in w0.
    ml_dsa_polyveck_caddq(params, &w1);
    ml_dsa_polyveck_decompose(params, &w1, &w0, &w1);

    // The packed w1 goes where the signature will stand; c~ then takes its first bytes.
    ml_dsa_polyveck_pack_w1(params, sig, &w1);
    shake256(sig, params->c_tilde_bytes, mu, ML_DSA_MU_BYTES, sig, params->k * params->poly_w1_packed_bytes);
    ml_dsa_poly_challenge(params, &cp, sig);
    ml_dsa_poly_ntt(&cp);

    ml_dsa_polyvecl_pointwise_poly_montgomery(params, &z, &cp, &s1);
    ml_dsa_polyvecl_invntt_tomont(params, &z);
    ml_dsa_polyvecl_add(params, &z, &z, &y);
    ml_dsa_polyvecl_reduce(params, &z);
    // beta is tau * eta, the most that c * s1 can move a coefficient. For ML-DSA-44 it is 39 * 2 =
    // 78, so the bound is 131072 - 78 = 130994. A larger z would leak information about s1.
    const auto bound_z = static_cast<int32_t>(params->gamma1 - params->beta);
    if (ml_dsa_rejection_decision(static_cast<uint32_t>(ml_dsa_polyvecl_chknorm(params, &z, bound_z)))) {
      continue;
    }

    ml_dsa_polyveck_pointwise_poly_montgomery(params, &h, &cp, &s2);
    ml_dsa_polyveck_invntt_tomont(params, &h);
    // w0 becomes the low part of w - c * s2. Staying under gamma2 - beta shows that subtracting c
    // * s2 did not change the high part w1.
    ml_dsa_polyveck_sub(params, &w0, &w0, &h);
    ml_dsa_polyveck_reduce(params, &w0);
    const auto bound_w0 = params->gamma2 - static_cast<int32_t>(params->beta);
    if (ml_dsa_rejection_decision(static_cast<uint32_t>(ml_dsa_polyveck_chknorm(params, &w0, bound_w0)))) {
      continue;
    }

    // The verifier does not have t0, so the hint must make up for c * t0. That works only while
    // this term stays below gamma2.
    ml_dsa_polyveck_pointwise_poly_montgomery(params, &h, &cp, &t0);
    ml_dsa_polyveck_invntt_tomont(params, &h);
    ml_dsa_polyveck_reduce(params, &h);
    if (ml_dsa_rejection_decision(static_cast<uint32_t>(ml_dsa_polyveck_chknorm(params, &h, params->gamma2)))) {
      continue;
    }

    ml_dsa_polyveck_add(params, &w0, &w0, &h);
    // h still held c * t0 for the addition above; from here on it holds the hint bits.
    const unsigned ones = ml_dsa_polyveck_make_hint(params, &h, &w0, &w1);
    // ones > omega exactly when omega - ones is negative.
    const uint32_t too_many =
        static_cast<uint32_t>(static_cast<int32_t>(params->omega) - static_cast<int32_t>(ones)) >> 31;
    // With omega = 80, 81 ones give -1, whose top bit makes the flag 1; 80 ones give 0 and pass.
    if (ml_dsa_rejection_decision(too_many)) {
      continue;
    }
    break;
  }

  // c~ is already at the start of sig, which is why sig is passed as both output and source.
  ml_dsa_pack_sig(params, sig, sig, &z, &h);
  *sig_len = params->bytes;

  TESSIL_cleanse(seedbuf, sizeof seedbuf);
  TESSIL_cleanse(&kappa, sizeof kappa);
  TESSIL_cleanse(mat, sizeof mat);
  TESSIL_cleanse(&s1, sizeof s1);
  // y is as sensitive as the key: z and c are published, and z - y is c * s1.
  TESSIL_cleanse(&y, sizeof y);
  TESSIL_cleanse(&z, sizeof z);
  TESSIL_cleanse(&t0, sizeof t0);
  TESSIL_cleanse(&s2, sizeof s2);
  TESSIL_cleanse(&w1, sizeof w1);
  TESSIL_cleanse(&w0, sizeof w0);
  TESSIL_cleanse(&h, sizeof h);
  TESSIL_cleanse(&cp, sizeof cp);
  return 0;
}

int ml_dsa_sign(const ml_dsa_params* params, uint8_t* sig, size_t* sig_len, const uint8_t* message,
                size_t message_len, const uint8_t* context, size_t context_len, const uint8_t* sk) {
  uint8_t prefix[ML_DSA_CONTEXT_MAX + 2];
  uint8_t rnd[ML_DSA_RNDBYTES];
  const size_t prefix_len = make_prefix(prefix, context, context_len);
  // Refuses before any randomness is drawn, leaving sig and *sig_len as they were.
  if (prefix_len == 0) {
    return -1;
  }
  int ret = -1;
  if (RAND_bytes(rnd, sizeof rnd)) {
    ret = ml_dsa_sign_internal(params, sig, sig_len, message, message_len, prefix, prefix_len, rnd,
                               sk, 0);
  }
  TESSIL_cleanse(prefix, sizeof prefix);
  TESSIL_cleanse(rnd, sizeof rnd);
  return ret;
}

int ml_dsa_extmu_sign(const ml_dsa_params* params, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                      size_t mu_len, const uint8_t* sk) {
  // The internal routine copies 64 bytes without looking at the length, so this is the check that
  // prevents a read past a shorter mu.
  if (mu_len != ML_DSA_MU_BYTES) {
    return -1;
  }
  uint8_t rnd[ML_DSA_RNDBYTES];
  int ret = -1;
  if (RAND_bytes(rnd, sizeof rnd)) {
    ret = ml_dsa_sign_internal(params, sig, sig_len, mu, mu_len, nullptr, 0, rnd, sk, 1);
  }
  TESSIL_cleanse(rnd, sizeof rnd);
  return ret;
}

// Rebuilds w1 from the signature and the public key and accepts when its hash gives c~ again. The
// cheap checks on length, encoding and norm come before the matrix is expanded.
int ml_dsa_verify_internal(const ml_dsa_params* params, const uint8_t* sig, size_t sig_len,
                           const uint8_t* message, size_t message_len, const uint8_t* prefix,
                           size_t prefix_len, const uint8_t* pk, int external_mu) {
  // The unpacking below is not told a length, so it depends on this test.
  if (sig_len != params->bytes) {
    return -1;
  }
  uint8_t rho[ML_DSA_SEEDBYTES];
  uint8_t mu[ML_DSA_MU_BYTES];
  uint8_t c[64];  // the longest c~
  uint8_t c2[64];
  // High parts up to 43 take six bits, so 256 of them fill 192 bytes. Those up to 15 take four
  // bits and 128 bytes.
  uint8_t buf[ML_DSA_K_MAX * 192];  // packed w1
  polyvecl mat[ML_DSA_K_MAX], z;
  polyveck t1, w1, h;
  ml_dsa_poly cp;

  ml_dsa_unpack_pk(params, rho, &t1, pk);
  if (ml_dsa_unpack_sig(params, c, &z, &h, sig) != 0) {
    return -1;
  }
  if (ml_dsa_polyvecl_chknorm(params, &z, static_cast<int32_t>(params->gamma1 - params->beta))) {
    return -1;
  }

  if (external_mu == 0) {
    uint8_t tr[ML_DSA_TRBYTES];
    // The public key does not contain tr, so it is hashed again here; the signer reads it from the
    // private key.
    shake256(tr, sizeof tr, pk, params->public_key_bytes);
    shake256(mu, ML_DSA_MU_BYTES, tr, sizeof tr, prefix, prefix_len, message, message_len);
  } else {
    std::memcpy(mu, message, ML_DSA_MU_BYTES);
  }

  ml_dsa_poly_challenge(params, &cp, c);
  ml_dsa_polyvec_matrix_expand(params, mat, rho);
  ml_dsa_polyvecl_ntt(params, &z);
  ml_dsa_polyvec_matrix_pointwise_montgomery(params, &w1, mat, &z);
  ml_dsa_poly_ntt(&cp);
  // Restores the factor 2^13 that rounding removed from t1. It must precede the transform. A * z -
  // c * t1 * 2^13 then equals w - c * s2 + c * t0, the value the hint was made for.
  ml_dsa_polyveck_shiftl(params, &t1);
  ml_dsa_polyveck_ntt(params, &t1);
  ml_dsa_polyveck_pointwise_poly_montgomery(params, &t1, &cp, &t1);
  // The subtraction takes place in the NTT domain, so one inverse transform serves both products.
  ml_dsa_polyveck_sub(params, &w1, &w1, &t1);
  ml_dsa_polyveck_reduce(params, &w1);
  ml_dsa_polyveck_invntt_tomont(params, &w1);
  // Applying the hint decomposes each coefficient, which again needs the range [0, q).
  ml_dsa_polyveck_caddq(params, &w1);
  ml_dsa_polyveck_use_hint(params, &w1, &w1, &h);
  ml_dsa_polyveck_pack_w1(params, buf, &w1);

  shake256(c2, params->c_tilde_bytes, mu, ML_DSA_MU_BYTES, buf, params->k * params->poly_w1_packed_bytes);
  // Both values are public: an ordinary comparison.
  if (std::memcmp(c, c2, params->c_tilde_bytes) != 0) {
    return -1;
  }
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(mat, sizeof mat);
  TESSIL_cleanse(&z, sizeof z);
  TESSIL_cleanse(&t1, sizeof t1);
  TESSIL_cleanse(&w1, sizeof w1);
  TESSIL_cleanse(&h, sizeof h);
  TESSIL_cleanse(&cp, sizeof cp);
  return 0;
}

int ml_dsa_verify(const ml_dsa_params* params, const uint8_t* sig, size_t sig_len,
                  const uint8_t* message, size_t message_len, const uint8_t* context,
                  size_t context_len, const uint8_t* pk) {
  uint8_t prefix[ML_DSA_CONTEXT_MAX + 2];
  const size_t prefix_len = make_prefix(prefix, context, context_len);
  // An oversized context gives the same -1 as a bad signature.
  if (prefix_len == 0) {
    return -1;
  }
  return ml_dsa_verify_internal(params, sig, sig_len, message, message_len, prefix, prefix_len, pk, 0);
}

int ml_dsa_extmu_verify(const ml_dsa_params* params, const uint8_t* sig, size_t sig_len,
                        const uint8_t* mu, size_t mu_len, const uint8_t* pk) {
  // As in signing, 64 bytes are read regardless of the length given, so it is checked here.
  if (mu_len != ML_DSA_MU_BYTES) {
    return -1;
  }
  return ml_dsa_verify_internal(params, sig, sig_len, mu, mu_len, nullptr, 0, pk, 1);
}

// Recomputes t from the secret vectors and packs its high part. A mismatch returns 1, not -1, and
// pk has been written by then in either case.
int ml_dsa_pack_pk_from_sk(const ml_dsa_params* params, uint8_t* pk, const uint8_t* sk) {
  uint8_t rho[ML_DSA_SEEDBYTES], tr[ML_DSA_TRBYTES], key[ML_DSA_SEEDBYTES];
  uint8_t tr_again[ML_DSA_TRBYTES];
  polyvecl mat[ML_DSA_K_MAX], s1;
  polyveck s2, t, t1, t0;
  ml_dsa_unpack_sk(params, rho, tr, key, &t0, &s1, &s2, sk);
  ml_dsa_polyvec_matrix_expand(params, mat, rho);
  compute_t(params, &t, mat, &s1, &s2);
  ml_dsa_polyveck_power2round(params, &t1, &t0, &t);
  ml_dsa_pack_pk(params, pk, rho, &t1);
  shake256(tr_again, sizeof tr_again, pk, params->public_key_bytes);
  // Compares the stored tr with the hash of the rebuilt key and folds any difference into 1.
  const int mismatch = CRYPTO_memcmp(tr, tr_again, sizeof tr) == 0 ? 0 : 1;
  TESSIL_cleanse(key, sizeof key);
  TESSIL_cleanse(&s1, sizeof s1);
  TESSIL_cleanse(&s2, sizeof s2);
  TESSIL_cleanse(&t, sizeof t);
  TESSIL_cleanse(&t0, sizeof t0);
  TESSIL_cleanse(mat, sizeof mat);
  return mismatch;
}

TESSIL_END_NAMESPACE
