#pragma once
// The RSA code's own functions: the default method's size, invalidation and freezing of the
// cached private values, the public-component check and the key classification, blinding
// objects and the per-key blinding cache.

#include <cstddef>

#include "tessil/crypto/core/rsa/rsa.hpp"

TESSIL_BEGIN_NAMESPACE

// BN_num_bytes(n).
size_t rsa_default_size(const RSA* rsa);

// Discards every cached value and the blinding cache. Takes no lock: no other thread may use the
// key.
void rsa_invalidate_key(RSA* rsa);

// Builds the cached private values once (mont_n; d_fixed; with e, p and q: mont_p, mont_q and,
// given dmp1 and dmq1, iqmp when missing, dmp1_fixed, dmq1_fixed and iqmp_mont). Values built
// before a failure stay and are reused. Queues no error of its own.
int freeze_private_key(RSA* rsa, BN_CTX* ctx);

// n present, at most 16,384 bits, odd and positive; e (unless it may be absent) odd, at least 3
// and below 2^33 (below n with RSA_FLAG_LARGE_PUBLIC_EXPONENT).
int is_public_component_of_rsa_key_good(const RSA* rsa);

rsa_key_type_for_checking determine_key_type_for_checking(const RSA* rsa);

// The product of the odd primes from 3 to 751 (static data), which an approved modulus shares no
// factor with.
const BIGNUM* rsa_small_factors();

// The twins of the public entries, for callers inside the library.
int rsa_verify_raw_no_self_test(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                                const uint8_t* in, size_t in_len, int padding);
int rsa_default_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                         const uint8_t* in, size_t in_len, int padding);
int rsa_sign_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
                          unsigned* out_len, RSA* rsa);
int rsa_verify_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len,
                            const uint8_t* sig, size_t sig_len, RSA* rsa);
// out = in^d mod n, both exactly len = BN_num_bytes(n) bytes: the method's hook, or the default
// transform (blinded, through the CRT where the key allows, its result checked with e).
int rsa_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len);
int rsa_private_transform_no_self_test(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len);
int rsa_default_private_transform(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len);

// Key generation's step from the primes: pm1 = p - 1, qm1 = q - 1 and d = e^-1 modulo
// lcm(p - 1, q - 1), all in constant time.
int rsa_private_exponent(BIGNUM* d, BIGNUM* pm1, BIGNUM* qm1, const BIGNUM* p, const BIGNUM* q,
                         const BIGNUM* e, BN_CTX* ctx);

// PKCS#1 v1.5 block type 2 (encryption): 00 02, at least eight random nonzero bytes, 00, the
// message; and its check in constant time, with one error (4, 137) for every malformed block.
int rsa_padding_add_PKCS1_type_2(uint8_t* to, size_t to_len, const uint8_t* from,
                                 size_t from_len);
int rsa_padding_check_PKCS1_type_2(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len);

// Blinding objects. A new or invalidated object renews its pair at its next use.
BN_BLINDING* BN_BLINDING_new();
void BN_BLINDING_free(BN_BLINDING* b);
void BN_BLINDING_invalidate(BN_BLINDING* b);
// Advances (every 32nd use renews) the pair, then n = n r^e mod N.
int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, const BIGNUM* e, const BN_MONT_CTX* mont,
                        BN_CTX* ctx);
// n = n r^-1 mod N for the r of the last conversion.
int BN_BLINDING_invert(BIGNUM* n, const BN_BLINDING* b, const BN_MONT_CTX* mont, BN_CTX* ctx);

// Takes a blinding object from the key's cache (growing it up to MAX_BLINDINGS_PER_RSA slots,
// then handing out temporary objects at index MAX_BLINDINGS_PER_RSA), or null. mont_n must
// exist.
BN_BLINDING* rsa_blinding_get(RSA* rsa, size_t* out_index, BN_CTX* ctx);
// Gives an object back: frees a temporary one, marks a cached slot free.
void rsa_blinding_release(RSA* rsa, BN_BLINDING* blinding, size_t index);

// Test binaries may define these to watch the cache: the first is told every renewal of a
// blinding pair, the second every time a key's private values are completed.
__attribute__((weak)) void rsa_blinding_renewed_for_testing();
__attribute__((weak)) void rsa_private_key_frozen_for_testing(const RSA* rsa);

TESSIL_END_NAMESPACE
