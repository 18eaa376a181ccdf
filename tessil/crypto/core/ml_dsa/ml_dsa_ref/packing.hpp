#pragma once
// Every ML-DSA byte encoding (FIPS 204 SimpleBitPack and BitPack, least significant bit first):
// secret polynomials, t1, t0, z, w1, the public key, the expanded private key and the signature
// with its hint. Unpacking checks no ranges, except the signature's hint, which is decoded
// strictly.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/poly.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/polyvec.hpp"

TESSIL_BEGIN_NAMESPACE

// poly_eta_packed_bytes: eta - coefficient in 3 (eta 2) or 4 (eta 4) bits.
void ml_dsa_polyeta_pack(const ml_dsa_params* params, uint8_t* r, const ml_dsa_poly* a);
void ml_dsa_polyeta_unpack(const ml_dsa_params* params, ml_dsa_poly* r, const uint8_t* a);
// 320 bytes: coefficients of 10 bits.
void ml_dsa_polyt1_pack(uint8_t* r, const ml_dsa_poly* a);
void ml_dsa_polyt1_unpack(ml_dsa_poly* r, const uint8_t* a);
// 416 bytes: 2^12 - coefficient in 13 bits.
void ml_dsa_polyt0_pack(uint8_t* r, const ml_dsa_poly* a);
void ml_dsa_polyt0_unpack(ml_dsa_poly* r, const uint8_t* a);
// poly_z_packed_bytes: gamma1 - coefficient in 18 (gamma1 2^17) or 20 (2^19) bits.
void ml_dsa_polyz_pack(const ml_dsa_params* params, uint8_t* r, const ml_dsa_poly* a);
void ml_dsa_polyz_unpack(const ml_dsa_params* params, ml_dsa_poly* r, const uint8_t* a);
// poly_w1_packed_bytes: 6 bits (gamma2 95232) or 4 bits (261888); any other gamma2 writes nothing.
void ml_dsa_polyw1_pack(const ml_dsa_params* params, uint8_t* r, const ml_dsa_poly* a);
void ml_dsa_polyveck_pack_w1(const ml_dsa_params* params, uint8_t* r, const polyveck* w1);

// rho, then the k polynomials of t1.
void ml_dsa_pack_pk(const ml_dsa_params* params, uint8_t* pk, const uint8_t rho[ML_DSA_SEEDBYTES],
                    const polyveck* t1);
void ml_dsa_unpack_pk(const ml_dsa_params* params, uint8_t rho[ML_DSA_SEEDBYTES], polyveck* t1,
                      const uint8_t* pk);
// rho, K, tr, s1 (l), s2 (k), t0 (k).
void ml_dsa_pack_sk(const ml_dsa_params* params, uint8_t* sk, const uint8_t rho[ML_DSA_SEEDBYTES],
                    const uint8_t tr[ML_DSA_TRBYTES], const uint8_t key[ML_DSA_SEEDBYTES],
                    const polyveck* t0, const polyvecl* s1, const polyveck* s2);
void ml_dsa_unpack_sk(const ml_dsa_params* params, uint8_t rho[ML_DSA_SEEDBYTES],
                      uint8_t tr[ML_DSA_TRBYTES], uint8_t key[ML_DSA_SEEDBYTES], polyveck* t0,
                      polyvecl* s1, polyveck* s2, const uint8_t* sk);
// c~ (c_tilde_bytes, may already stand in sig), the l polynomials of z, then the hint in
// omega + k bytes. The caller guarantees at most omega ones in h.
void ml_dsa_pack_sig(const ml_dsa_params* params, uint8_t* sig, const uint8_t* c,
                     const polyvecl* z, const polyveck* h);
// 0 on success, 1 on a malformed hint (h is then partly written).
int ml_dsa_unpack_sig(const ml_dsa_params* params, uint8_t* c, polyvecl* z, polyveck* h,
                      const uint8_t* sig);

TESSIL_END_NAMESPACE
