// ML-KEM key generation, encapsulation and decapsulation for the three parameter sets.

#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"

#include <cstring>

#include "tessil/crypto/core/ml_kem/mlkem/compress.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/mem.hpp"

// Builds the three key encapsulation schemes from one set of routines driven by a parameter table.
// The indcpa functions do the lattice encryption; the layer above derives their randomness by
// hashing, checks key encodings and lays out the keys. Decapsulation decrypts, encrypts the result
// again and compares ciphertexts, so indcpa_enc must be a pure function of its message, key and
// coins. Working buffers live on the stack at the size of the largest set and are wiped after use.
// The macros at the end bind each public function to its table.
TESSIL_BEGIN_NAMESPACE

namespace {

// Sizes the stack arrays for ML-KEM-1024; the smaller sets use the first k entries, or the first k
// * k of a matrix.
constexpr unsigned kMaxK = 4;

// What differs between the sets; everything else follows from k.
struct mlk_params {
  unsigned k;
  // The last argument selects the matrix: 0 gives A for key generation, 1 gives its transpose for
  // encryption.
  void (*gen_matrix)(mlk_poly*, const uint8_t*, int);
  // Inner product of two vectors of k polynomials in the NTT domain. The cache must have been
  // computed from the second vector, the third argument.
  void (*polyvec_basemul)(mlk_poly*, const mlk_poly*, const mlk_poly*, const mlk_poly_mulcache*);
  void (*polyvec_frombytes)(mlk_poly*, const uint8_t*);
  void (*polyvec_tobytes)(uint8_t*, const mlk_poly*);
  void (*polyvec_compress_du)(uint8_t*, const mlk_poly*);
  void (*polyvec_decompress_du)(mlk_poly*, const uint8_t*);
  void (*poly_compress_dv)(uint8_t*, const mlk_poly*);
  void (*poly_decompress_dv)(mlk_poly*, const uint8_t*);
  size_t u_bytes;  // 32 * du * k
  size_t v_bytes;  // 32 * dv

  size_t polyvec_bytes() const { return MLKEM_POLYBYTES * k; }
  size_t pk_bytes() const { return polyvec_bytes() + MLKEM_SYMBYTES; }
  // The secret key is s-hat, the whole public key, H(ek) and z, in that order. For k = 3 this is
  // 1152 + 1184 + 32 + 32 = 2400 bytes, with the hash at 2336 and z at 2368.
  size_t sk_bytes() const { return 2 * polyvec_bytes() + 3 * MLKEM_SYMBYTES; }
  size_t ct_bytes() const { return u_bytes + v_bytes; }
  size_t hash_offset() const { return 2 * polyvec_bytes() + MLKEM_SYMBYTES; }
  size_t z_offset() const { return 2 * polyvec_bytes() + 2 * MLKEM_SYMBYTES; }
};

// The initializers are matched to the fields by position, so their order must follow the struct.
#define MLK_PARAMS(set, K, DU, DV)                                                        \
  constexpr mlk_params kParams##set = {                                                   \
      K,                                                                                  \
      mlkem##set##_gen_matrix,                                                            \
      mlkem##set##_polyvec_basemul_acc_montgomery_cached,                                 \
      mlkem##set##_polyvec_frombytes,                                                     \
      mlkem##set##_polyvec_tobytes,                                                       \
      mlkem##set##_polyvec_compress_du,                                                   \
      mlkem##set##_polyvec_decompress_du,                                                 \
      mlkem##set##_poly_compress_dv,                                                      \
      mlkem##set##_poly_decompress_dv,                                                    \
      32 * DU * K,                                                                        \
      32 * DV,                                                                            \
  };

// The ciphertext parts come to 640 and 128 bytes for k = 2, 960 and 128 for k = 3, and 1408 and
// 160 for k = 4.
MLK_PARAMS(512, 2, 10, 4)
MLK_PARAMS(768, 3, 10, 4)
MLK_PARAMS(1024, 4, 11, 5)

#undef MLK_PARAMS

void mlk_zeroize(void* p, size_t len) { TESSIL_cleanse(p, len); }

// 0 when equal, 0xFF otherwise: one pass over every byte, no early exit, the outcome kept out
// of the compiler's reach by a barrier.
uint8_t mlk_ct_memcmp(const uint8_t* a, const uint8_t* b, size_t len) {
  // r gathers every differing bit and alone decides the result. s is a running XOR in which
  // differences can cancel: two bytes that both differ by 0x01 leave r = 1 but s = 0.
  uint8_t r = 0, s = 0;
  for (size_t i = 0; i < len; i++) {
    const uint8_t d = static_cast<uint8_t>(a[i] ^ b[i]);
    r = static_cast<uint8_t>(r | d);
    s = static_cast<uint8_t>(s ^ d);
  }
  const uint8_t mask = mlk_ct_cmask_nonzero_u8(r);
  // s is XORed in before the barrier and out again after it, so the returned value is exactly mask
  // while the compiler sees a value that depends on all the input bytes.
  return static_cast<uint8_t>(mlk_value_barrier_u8(static_cast<uint8_t>(mask ^ s)) ^ s);
}

// r <- x where b == 0; r unchanged where b != 0 (byte by byte, under a mask).
void mlk_ct_cmov_zero(uint8_t* r, const uint8_t* x, size_t len, uint8_t b) {
  for (size_t i = 0; i < len; i++) r[i] = mlk_ct_sel_uint8(r[i], x[i], b);
}

// Four eta1 polynomials at once (eta1 = 3 for k = 2, else 2).
void getnoise_eta1_4x(const mlk_params& p, mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                      const uint8_t* seed, uint8_t n0, uint8_t n1, uint8_t n2, uint8_t n3) {
  // k = 3 and k = 4 share one sampler because both use eta1 = 2.
  if (p.k == 2) {
    mlkem512_poly_getnoise_eta1_4x(r0, r1, r2, r3, seed, n0, n1, n2, n3);
  } else {
    mlkem768_poly_getnoise_eta1_4x(r0, r1, r2, r3, seed, n0, n1, n2, n3);
  }
}

// Takes 32 bytes of coins and writes the full public key, but only the s-hat part of the secret
// key; keypair_derand adds the rest.
void indcpa_keypair_derand(const mlk_params& p, uint8_t* pk, uint8_t* sk, const uint8_t* coins) {
  const unsigned k = p.k;
  alignas(32) uint8_t inbuf[MLKEM_SYMBYTES + 1];
  alignas(32) uint8_t buf[2 * MLKEM_SYMBYTES];
  alignas(32) mlk_poly a[kMaxK * kMaxK];
  alignas(32) mlk_poly e[kMaxK];
  alignas(32) mlk_poly skpv[kMaxK];
  alignas(32) mlk_poly pkpv[kMaxK];
  alignas(32) mlk_poly_mulcache skpv_cache[kMaxK];
  const uint8_t* publicseed = buf;
  const uint8_t* noiseseed = buf + MLKEM_SYMBYTES;

  // (rho, sigma) = G(d || k): the byte k separates the sets.
  std::memcpy(inbuf, coins, MLKEM_SYMBYTES);
  inbuf[MLKEM_SYMBYTES] = static_cast<uint8_t>(k);
  SHA3_512(inbuf, sizeof inbuf, buf);
  // rho is published inside pk, so code that depends on it need not be constant time. sigma, the
  // other half of buf, stays secret.
  mlk_ct_declassify(publicseed, MLKEM_SYMBYTES);

  p.gen_matrix(a, publicseed, 0);

  // s with nonces 0 .. k-1, e with k .. 2k-1; ML-KEM-768's spare lanes land in t, which the
  // products overwrite.
  switch (k) {
    case 2:
      getnoise_eta1_4x(p, &skpv[0], &skpv[1], &e[0], &e[1], noiseseed, 0, 1, 2, 3);
      break;
    case 3:
      // The real nonces here are 0 .. 5, so 0xFF for the spare lane cannot repeat a noise stream
      // that is in use.
      getnoise_eta1_4x(p, &skpv[0], &skpv[1], &skpv[2], &pkpv[0], noiseseed, 0, 1, 2, 0xFF);
      getnoise_eta1_4x(p, &e[0], &e[1], &e[2], &pkpv[0], noiseseed, 3, 4, 5, 0xFF);
      break;
    default:
      getnoise_eta1_4x(p, &skpv[0], &skpv[1], &skpv[2], &skpv[3], noiseseed, 0, 1, 2, 3);
      getnoise_eta1_4x(p, &e[0], &e[1], &e[2], &e[3], noiseseed, 4, 5, 6, 7);
      break;
  }

  // The order matters: the products are taken in the NTT domain, e is added there too, and the
  // cache is built from the already transformed s.
  for (unsigned i = 0; i < k; i++) mlkem_poly_ntt(&skpv[i]);
  for (unsigned i = 0; i < k; i++) mlkem_poly_ntt(&e[i]);
  for (unsigned i = 0; i < k; i++) mlkem_poly_mulcache_compute(&skpv_cache[i], &skpv[i]);

  // t = A o s (times 2^-16, cancelled by the Montgomery step) + e.
  for (unsigned i = 0; i < k; i++) p.polyvec_basemul(&pkpv[i], &a[i * k], skpv, skpv_cache);
  // This must run before e is added. The product alone carries the factor 2^-16, and converting
  // after the addition would scale e as well.
  for (unsigned i = 0; i < k; i++) mlkem_poly_tomont(&pkpv[i]);
  for (unsigned i = 0; i < k; i++) mlkem_poly_add(&pkpv[i], &e[i]);
  // The encoder needs coefficients in 0 .. 3328, which the sums and the NTT output do not promise.
  for (unsigned i = 0; i < k; i++) mlkem_poly_reduce(&pkpv[i]);
  for (unsigned i = 0; i < k; i++) mlkem_poly_reduce(&skpv[i]);

  // s-hat and t-hat are stored in the NTT domain, so encryption and decryption can multiply by
  // them without transforming them first.
  p.polyvec_tobytes(sk, skpv);
  p.polyvec_tobytes(pk, pkpv);
  std::memcpy(pk + p.polyvec_bytes(), publicseed, MLKEM_SYMBYTES);

  // publicseed points into buf, so this wipe has to come after rho is copied into pk.
  mlk_zeroize(buf, sizeof buf);
  mlk_zeroize(inbuf, sizeof inbuf);
  mlk_zeroize(a, k * k * sizeof(mlk_poly));
  mlk_zeroize(e, k * sizeof(mlk_poly));
  mlk_zeroize(skpv, k * sizeof(mlk_poly));
  mlk_zeroize(skpv_cache, k * sizeof(mlk_poly_mulcache));
}

// coins holds 64 bytes: the first 32 feed the key derivation, the last 32 are stored unchanged as
// z.
int keypair_derand(const mlk_params& p, uint8_t* pk, uint8_t* sk, const uint8_t* coins) {
  indcpa_keypair_derand(p, pk, sk, coins);
  // pk must be complete here, as it is both copied into sk and hashed. The copy lets decapsulation
  // encrypt again with nothing but the secret key.
  std::memcpy(sk + p.polyvec_bytes(), pk, p.pk_bytes());
  SHA3_256(pk, p.pk_bytes(), sk + p.hash_offset());
  std::memcpy(sk + p.z_offset(), coins + MLKEM_SYMBYTES, MLKEM_SYMBYTES);
  return 0;
}

int keypair(const mlk_params& p, uint8_t* pk, uint8_t* sk) {
  alignas(32) uint8_t coins[2 * MLKEM_SYMBYTES];
  RAND_bytes(coins, sizeof coins);
  const int res = keypair_derand(p, pk, sk, coins);
  mlk_zeroize(coins, sizeof coins);
  return res;
}

// Decode, reduce and re-encode t-hat: equal bytes exactly when every field is below 3329.
int check_pk(const mlk_params& p, const uint8_t* pk) {
  alignas(32) mlk_poly t[kMaxK];
  alignas(32) uint8_t reencoded[kMaxK * MLKEM_POLYBYTES];
  p.polyvec_frombytes(t, pk);
  // A field of 3329 becomes 0 and so encodes differently, while 3328 stays as it is.
  for (unsigned i = 0; i < p.k; i++) mlkem_poly_reduce(&t[i]);
  p.polyvec_tobytes(reencoded, t);
  // rho is left out of the comparison, since any 32 bytes are a valid seed.
  const uint8_t differs = mlk_ct_memcmp(pk, reencoded, p.polyvec_bytes());
  mlk_zeroize(reencoded, p.polyvec_bytes());
  mlk_zeroize(t, p.k * sizeof(mlk_poly));
  return differs != 0 ? -1 : 0;
}

// The stored hash against a fresh H of the embedded ek; both are public parts of the key.
int check_sk(const mlk_params& p, const uint8_t* sk) {
  alignas(32) uint8_t test[MLKEM_SYMBYTES];
  SHA3_256(sk + p.polyvec_bytes(), p.pk_bytes(), test);
  mlk_ct_declassify(test, sizeof test);
  mlk_ct_declassify(sk + p.hash_offset(), MLKEM_SYMBYTES);
  // An ordinary memcmp may stop at the first difference, which is acceptable because both sides
  // are public.
  const int differs = std::memcmp(sk + p.hash_offset(), test, MLKEM_SYMBYTES);
  mlk_zeroize(test, sizeof test);
  return differs != 0 ? -1 : 0;
}

// Encrypts the 32-byte message m with all noise drawn from the 32-byte coins, so equal inputs give
// equal ciphertexts. dec relies on this when it encrypts again.
void indcpa_enc(const mlk_params& p, uint8_t* c, const uint8_t* m, const uint8_t* pk,
                const uint8_t* coins) {
  const unsigned k = p.k;
  alignas(32) uint8_t seed[MLKEM_SYMBYTES];
  alignas(32) mlk_poly at[kMaxK * kMaxK];
  alignas(32) mlk_poly pkpv[kMaxK];
  alignas(32) mlk_poly sp[kMaxK];
  alignas(32) mlk_poly ep[kMaxK];
  alignas(32) mlk_poly b[kMaxK];
  alignas(32) mlk_poly v;
  alignas(32) mlk_poly kpoly;
  alignas(32) mlk_poly epp;
  alignas(32) mlk_poly_mulcache sp_cache[kMaxK];

  // t-hat as decoded (below 4096 even without the modulus check) and rho.
  p.polyvec_frombytes(pkpv, pk);
  std::memcpy(seed, pk + p.polyvec_bytes(), MLKEM_SYMBYTES);
  mlk_ct_declassify(seed, sizeof seed);
  // Each message bit becomes a coefficient of 0 or 1665, the largest distance apart modulo q,
  // which leaves room for noise.
  mlkem_poly_frommsg(&kpoly, m);
  p.gen_matrix(at, seed, 1);

  // y with nonces 0 .. k-1, e1 with k .. 2k-1, e2 with 2k.
  switch (k) {
    case 2:
      // For k = 2 the two noise widths differ, so this batch mixes them: eta1 for the two parts of
      // y and eta2 for the two parts of e1.
      mlkem512_poly_getnoise_eta1122_4x(&sp[0], &sp[1], &ep[0], &ep[1], coins, 0, 1, 2, 3);
      mlkem512_poly_getnoise_eta2(&epp, coins, 4);
      break;
    case 3:
      // The spare lane (nonce 255) writes into u[0], which the products overwrite; e2 takes
      // the fourth lane of the e1 batch.
      mlkem768_poly_getnoise_eta1_4x(&sp[0], &sp[1], &sp[2], &b[0], coins, 0, 1, 2, 0xFF);
      // With k = 3, eta1 and eta2 are both 2, so one sampler serves y, e1 and e2 alike. Nonce 6 is
      // 2k, the one e2 needs.
      mlkem768_poly_getnoise_eta1_4x(&ep[0], &ep[1], &ep[2], &epp, coins, 3, 4, 5, 6);
      break;
    default:
      mlkem1024_poly_getnoise_eta1_4x(&sp[0], &sp[1], &sp[2], &sp[3], coins, 0, 1, 2, 3);
      mlkem1024_poly_getnoise_eta1_4x(&ep[0], &ep[1], &ep[2], &ep[3], coins, 4, 5, 6, 7);
      mlkem1024_poly_getnoise_eta2(&epp, coins, 8);
      break;
  }

  for (unsigned i = 0; i < k; i++) mlkem_poly_ntt(&sp[i]);
  for (unsigned i = 0; i < k; i++) mlkem_poly_mulcache_compute(&sp_cache[i], &sp[i]);

  // u = NTT^-1(A^T o y) + e1, v = NTT^-1(t^T o y) + e2 + mu.
  for (unsigned i = 0; i < k; i++) p.polyvec_basemul(&b[i], &at[i * k], sp, sp_cache);
  // The cache of y is used again here, so sp must not change between the products.
  p.polyvec_basemul(&v, pkpv, sp, sp_cache);
  // The inverse transform also removes the 2^-16 left by the products, so no separate tomont step
  // is needed. The noise and the message were never transformed and can be added only after this.
  for (unsigned i = 0; i < k; i++) mlkem_poly_invntt_tomont(&b[i]);
  mlkem_poly_invntt_tomont(&v);
  for (unsigned i = 0; i < k; i++) mlkem_poly_add(&b[i], &ep[i]);
  mlkem_poly_add(&v, &epp);
  mlkem_poly_add(&v, &kpoly);
  // Compression is defined for 0 .. 3328 only, so the sums have to be reduced first.
  for (unsigned i = 0; i < k; i++) mlkem_poly_reduce(&b[i]);
  mlkem_poly_reduce(&v);

  p.polyvec_compress_du(c, b);
  // v follows u directly; indcpa_dec reads it back at the same offset.
  p.poly_compress_dv(c + p.u_bytes, &v);

  mlk_zeroize(seed, sizeof seed);
  mlk_zeroize(sp, k * sizeof(mlk_poly));
  mlk_zeroize(sp_cache, k * sizeof(mlk_poly_mulcache));
  mlk_zeroize(b, k * sizeof(mlk_poly));
  mlk_zeroize(&v, sizeof v);
  mlk_zeroize(at, k * k * sizeof(mlk_poly));
  mlk_zeroize(&kpoly, sizeof kpoly);
  mlk_zeroize(ep, k * sizeof(mlk_poly));
  mlk_zeroize(&epp, sizeof epp);
}

// Recovers m from v - NTT^-1(s^T o u). It reports no failure: a ciphertext that was tampered with
// just yields some other message, which dec detects by encrypting again.
void indcpa_dec(const mlk_params& p, uint8_t* m, const uint8_t* c, const uint8_t* sk) {
  const unsigned k = p.k;
  alignas(32) mlk_poly skpv[kMaxK];
  alignas(32) mlk_poly b[kMaxK];
  alignas(32) mlk_poly_mulcache b_cache[kMaxK];
  alignas(32) mlk_poly v;
  alignas(32) mlk_poly sb;

  p.polyvec_decompress_du(b, c);
  p.poly_decompress_dv(&v, c + p.u_bytes);
  // s-hat as decoded: fields of 3329 .. 4095 act as their residues in the products.
  p.polyvec_frombytes(skpv, sk);

  // u was compressed in the normal domain, so it is transformed here, whereas s-hat is already
  // stored transformed.
  for (unsigned i = 0; i < k; i++) mlkem_poly_ntt(&b[i]);
  for (unsigned i = 0; i < k; i++) mlkem_poly_mulcache_compute(&b_cache[i], &b[i]);
  // The cache belongs to b, so b has to be the third argument and skpv the second.
  p.polyvec_basemul(&sb, skpv, b, b_cache);
  mlkem_poly_invntt_tomont(&sb);
  mlkem_poly_sub(&v, &sb);
  // The difference can be negative, while the message decoding needs 0 .. 3328. A coefficient of
  // -5 becomes 3324 and reads as a zero bit; 1700 reads as a one.
  mlkem_poly_reduce(&v);
  mlkem_poly_tomsg(m, &v);

  mlk_zeroize(skpv, k * sizeof(mlk_poly));
  mlk_zeroize(b, k * sizeof(mlk_poly));
  mlk_zeroize(b_cache, k * sizeof(mlk_poly_mulcache));
  mlk_zeroize(&v, sizeof v);
  mlk_zeroize(&sb, sizeof sb);
}

// coins is the 32-byte message itself. A public key with an unreduced field returns -1 before ct
// or ss is written.
int enc_derand(const mlk_params& p, uint8_t* ct, uint8_t* ss, const uint8_t* pk,
               const uint8_t* coins) {
  if (check_pk(p, pk) != 0) return -1;
  alignas(32) uint8_t buf[2 * MLKEM_SYMBYTES];
  alignas(32) uint8_t kr[2 * MLKEM_SYMBYTES];
  // (K, r) = G(m || H(ek)).
  std::memcpy(buf, coins, MLKEM_SYMBYTES);
  // Hashing the public key into the input ties the shared secret and the encryption randomness to
  // this one key.
  SHA3_256(pk, p.pk_bytes(), buf + MLKEM_SYMBYTES);
  SHA3_512(buf, sizeof buf, kr);
  indcpa_enc(p, ct, buf, pk, kr + MLKEM_SYMBYTES);
  // The first half of kr is the shared secret and the second half served as the encryption coins.
  std::memcpy(ss, kr, MLKEM_SYMBYTES);
  mlk_zeroize(buf, sizeof buf);
  mlk_zeroize(kr, sizeof kr);
  return 0;
}

int enc(const mlk_params& p, uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
  alignas(32) uint8_t coins[MLKEM_SYMBYTES];
  RAND_bytes(coins, sizeof coins);
  const int res = enc_derand(p, ct, ss, pk, coins);
  mlk_zeroize(coins, sizeof coins);
  return res;
}

// 32 * (11 * 4 + 5), the ciphertext size for k = 4, which sizes tmp in dec.
constexpr size_t kMaxCtBytes = 1568;

// Returns -1 only when the stored hash does not match the embedded public key. A ciphertext that
// fails the comparison still returns 0, with a pseudorandom key in ss, so the return value does
// not reveal it.
int dec(const mlk_params& p, uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
  if (check_sk(p, sk) != 0) return -1;
  const size_t ct_bytes = p.ct_bytes();
  alignas(32) uint8_t buf[2 * MLKEM_SYMBYTES];
  alignas(32) uint8_t kr[2 * MLKEM_SYMBYTES];
  // First the re-encrypted ciphertext, then the input z || c of the rejection key.
  alignas(32) uint8_t tmp[MLKEM_SYMBYTES + kMaxCtBytes];

  // m' || h, then (K', r') = G(m' || h).
  indcpa_dec(p, buf, ct, sk);
  // The stored hash can stand in for a fresh one because check_sk has just matched it to the
  // embedded key.
  std::memcpy(buf + MLKEM_SYMBYTES, sk + p.hash_offset(), MLKEM_SYMBYTES);
  SHA3_512(buf, sizeof buf, kr);

  // Re-encrypt with the embedded ek and compare the whole ciphertext in constant time.
  indcpa_enc(p, tmp, buf, sk + p.polyvec_bytes(), kr + MLKEM_SYMBYTES);
  // The comparison must come before tmp is used again for z || c, which overwrites the
  // re-encrypted ciphertext.
  const uint8_t fail = mlk_ct_memcmp(ct, tmp, ct_bytes);

  // J(z || c) on every call, then K' where the ciphertexts matched.
  std::memcpy(tmp, sk + p.z_offset(), MLKEM_SYMBYTES);
  std::memcpy(tmp + MLKEM_SYMBYTES, ct, ct_bytes);
  // The rejection key goes into ss first. It depends on the secret z and on the ciphertext, so the
  // same bad ciphertext gives the same key each time.
  SHAKE256(tmp, MLKEM_SYMBYTES + ct_bytes, ss, MLKEM_SYMBYTES);
  // fail is 0 on a match, which replaces ss with K' from the first half of kr. Otherwise ss keeps
  // the rejection key, and neither case takes a branch.
  mlk_ct_cmov_zero(ss, kr, MLKEM_SYMBYTES, fail);

  mlk_zeroize(buf, sizeof buf);
  mlk_zeroize(kr, sizeof kr);
  // This length covers both uses of tmp, as z || c is longer than the ciphertext alone.
  mlk_zeroize(tmp, MLKEM_SYMBYTES + ct_bytes);
  return 0;
}

}  // namespace

// By default this does nothing. Being weak, it gives way to a strong definition at link time,
// which can then act on the points where a value becomes public.
__attribute__((weak)) void mlk_ct_declassify(const void*, size_t) {}

// Each public function forwards to the shared routine with the table of its set, so the three sets
// run the same code and differ only in kParams.
#define MLK_DEFINE_KEM(set)                                                                   \
  void mlkem##set##_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins) {   \
    indcpa_keypair_derand(kParams##set, pk, sk, coins);                                       \
  }                                                                                           \
  int mlkem##set##_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins) {           \
    return keypair_derand(kParams##set, pk, sk, coins);                                       \
  }                                                                                           \
  int mlkem##set##_keypair(uint8_t* pk, uint8_t* sk) { return keypair(kParams##set, pk, sk); } \
  int mlkem##set##_check_pk(const uint8_t* pk) { return check_pk(kParams##set, pk); }         \
  int mlkem##set##_check_sk(const uint8_t* sk) { return check_sk(kParams##set, sk); }         \
  void mlkem##set##_indcpa_enc(uint8_t* c, const uint8_t* m, const uint8_t* pk,               \
                               const uint8_t* coins) {                                        \
    indcpa_enc(kParams##set, c, m, pk, coins);                                                \
  }                                                                                           \
  void mlkem##set##_indcpa_dec(uint8_t* m, const uint8_t* c, const uint8_t* sk) {             \
    indcpa_dec(kParams##set, m, c, sk);                                                       \
  }                                                                                           \
  int mlkem##set##_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,                    \
                              const uint8_t* coins) {                                         \
    return enc_derand(kParams##set, ct, ss, pk, coins);                                       \
  }                                                                                           \
  int mlkem##set##_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {                         \
    return enc(kParams##set, ct, ss, pk);                                                     \
  }                                                                                           \
  int mlkem##set##_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {                   \
    return dec(kParams##set, ss, ct, sk);                                                     \
  }

MLK_DEFINE_KEM(512)
MLK_DEFINE_KEM(768)
MLK_DEFINE_KEM(1024)

#undef MLK_DEFINE_KEM

TESSIL_END_NAMESPACE
