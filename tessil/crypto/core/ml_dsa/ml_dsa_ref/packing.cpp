/*
 * Turns polynomials of 256 coefficients into packed bytes and back, and lays those out as public
 * keys, private keys and signatures. Two bit-level helpers do the coefficient work; the per-kind
 * functions just choose a width and an offset, and the key and signature functions place the
 * results one after another, with strides taken from the parameter record. Each unpack walks the
 * same layout as its pack, so a change to one side must be matched on the other. Nothing here
 * knows a buffer's length: callers supply the sizes the record gives.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/packing.hpp"

#include <cstring>

TESSIL_BEGIN_NAMESPACE

namespace {

// Writes 256 values of `bits` bits each (bits <= 32), least significant bit first, as
// offset - coefficient (offset 0 with `negate` false: the coefficient itself). The loop shape
// depends on the width alone, never on the values.
void pack_bits(uint8_t* r, const ml_dsa_poly* a, unsigned bits, int32_t offset, bool negate) {
  // Fewer than 8 bits are left over between coefficients, so acc holds at most 7 + 32 bits. The
  // output is 32 * bits bytes, a whole number, so nothing is left to flush after the loop.
  uint64_t acc = 0;
  unsigned held = 0;
  size_t out = 0;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    const int32_t v = negate ? offset - a->coeffs[i] : a->coeffs[i];
    // With eta 2, the coefficients -2, 0, 2 become 4, 2, 0 in 3 bits each, and the first byte out
    // is 4 + (2 << 3) = 20. The mask keeps a value that is too wide from spilling into its
    // neighbours.
    acc |= (static_cast<uint64_t>(static_cast<uint32_t>(v)) & mask) << held;
    held += bits;
    while (held >= 8) {
      r[out++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      held -= 8;
    }
  }
}

// The reverse of pack_bits: coefficient = offset - value (or the value itself).
void unpack_bits(ml_dsa_poly* r, const uint8_t* a, unsigned bits, int32_t offset, bool negate) {
  uint64_t acc = 0;
  unsigned held = 0;
  size_t in = 0;
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    // Bytes are loaded on demand, so exactly 32 * bits of them are read. A field can hold more
    // than the packer emits: with eta 2, a field of 7 decodes to -5.
    while (held < bits) {
      acc |= static_cast<uint64_t>(a[in++]) << held;
      held += 8;
    }
    const auto v = static_cast<int32_t>(acc & mask);
    acc >>= bits;
    held -= bits;
    r->coeffs[i] = negate ? offset - v : v;
  }
}

// eta - coefficient runs from 0 to 2 * eta: up to 4 needs 3 bits, up to 8 needs 4.
unsigned eta_bits(const ml_dsa_params* params) {
  ML_DSA_ASSERT_ETA(params);
  return params->eta == 2 ? 3 : 4;
}

// The width covers coefficients from -gamma1 + 1 to gamma1. For gamma1 = 2^17, 131072 packs to 0
// and -131071 to 262143, the largest 18-bit value; -131072 would wrap to 0.
unsigned z_bits(const ml_dsa_params* params) {
  ML_DSA_ASSERT_GAMMA1(params);
  return params->gamma1 == (1 << 17) ? 18 : 20;
}

}  // namespace

void ml_dsa_polyeta_pack(const ml_dsa_params* params, uint8_t* r, const ml_dsa_poly* a) {
  pack_bits(r, a, eta_bits(params), static_cast<int32_t>(params->eta), true);
}

void ml_dsa_polyeta_unpack(const ml_dsa_params* params, ml_dsa_poly* r, const uint8_t* a) {
  unpack_bits(r, a, eta_bits(params), static_cast<int32_t>(params->eta), true);
}

void ml_dsa_polyt1_pack(uint8_t* r, const ml_dsa_poly* a) { pack_bits(r, a, 10, 0, false); }

void ml_dsa_polyt1_unpack(ml_dsa_poly* r, const uint8_t* a) { unpack_bits(r, a, 10, 0, false); }

// Coefficients from -4095 to 4096 map to 8191 down to 0, which fills 13 bits exactly.
void ml_dsa_polyt0_pack(uint8_t* r, const ml_dsa_poly* a) {
  pack_bits(r, a, ML_DSA_D, 1 << (ML_DSA_D - 1), true);
}

void ml_dsa_polyt0_unpack(ml_dsa_poly* r, const uint8_t* a) {
  unpack_bits(r, a, ML_DSA_D, 1 << (ML_DSA_D - 1), true);
}

void ml_dsa_polyz_pack(const ml_dsa_params* params, uint8_t* r, const ml_dsa_poly* a) {
  pack_bits(r, a, z_bits(params), static_cast<int32_t>(params->gamma1), true);
}

void ml_dsa_polyz_unpack(const ml_dsa_params* params, ml_dsa_poly* r, const uint8_t* a) {
  unpack_bits(r, a, z_bits(params), static_cast<int32_t>(params->gamma1), true);
}

// Packs high parts, which are never negative and so need no offset: 0 to 43 for the smaller
// gamma2, 0 to 15 for the larger.
void ml_dsa_polyw1_pack(const ml_dsa_params* params, uint8_t* r, const ml_dsa_poly* a) {
  if (params->gamma2 == (ML_DSA_Q - 1) / 88) {
    pack_bits(r, a, 6, 0, false);
  } else if (params->gamma2 == (ML_DSA_Q - 1) / 32) {
    pack_bits(r, a, 4, 0, false);
  }
}

void ml_dsa_polyveck_pack_w1(const ml_dsa_params* params, uint8_t* r, const polyveck* w1) {
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyw1_pack(params, r + i * params->poly_w1_packed_bytes, &w1->vec[i]);
  }
}

void ml_dsa_pack_pk(const ml_dsa_params* params, uint8_t* pk, const uint8_t rho[ML_DSA_SEEDBYTES],
                    const polyveck* t1) {
  std::memcpy(pk, rho, ML_DSA_SEEDBYTES);
  pk += ML_DSA_SEEDBYTES;
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyt1_pack(pk + i * ML_DSA_POLYT1_PACKEDBYTES, &t1->vec[i]);
  }
}

void ml_dsa_unpack_pk(const ml_dsa_params* params, uint8_t rho[ML_DSA_SEEDBYTES], polyveck* t1,
                      const uint8_t* pk) {
  std::memcpy(rho, pk, ML_DSA_SEEDBYTES);
  pk += ML_DSA_SEEDBYTES;
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyt1_unpack(&t1->vec[i], pk + i * ML_DSA_POLYT1_PACKEDBYTES);
  }
}

void ml_dsa_pack_sk(const ml_dsa_params* params, uint8_t* sk, const uint8_t rho[ML_DSA_SEEDBYTES],
                    const uint8_t tr[ML_DSA_TRBYTES], const uint8_t key[ML_DSA_SEEDBYTES],
                    const polyveck* t0, const polyvecl* s1, const polyveck* s2) {
  // The byte order is rho, key, tr, while the parameters run rho, tr, key; unpacking has the same
  // difference.
  std::memcpy(sk, rho, ML_DSA_SEEDBYTES);
  sk += ML_DSA_SEEDBYTES;
  std::memcpy(sk, key, ML_DSA_SEEDBYTES);
  sk += ML_DSA_SEEDBYTES;
  std::memcpy(sk, tr, ML_DSA_TRBYTES);
  sk += ML_DSA_TRBYTES;
  for (size_t i = 0; i < params->l; ++i) {
    ml_dsa_polyeta_pack(params, sk, &s1->vec[i]);
    sk += params->poly_eta_packed_bytes;
  }
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyeta_pack(params, sk, &s2->vec[i]);
    sk += params->poly_eta_packed_bytes;
  }
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyt0_pack(sk, &t0->vec[i]);
    sk += ML_DSA_POLYT0_PACKEDBYTES;
  }
}

void ml_dsa_unpack_sk(const ml_dsa_params* params, uint8_t rho[ML_DSA_SEEDBYTES],
                      uint8_t tr[ML_DSA_TRBYTES], uint8_t key[ML_DSA_SEEDBYTES], polyveck* t0,
                      polyvecl* s1, polyveck* s2, const uint8_t* sk) {
  std::memcpy(rho, sk, ML_DSA_SEEDBYTES);
  sk += ML_DSA_SEEDBYTES;
  std::memcpy(key, sk, ML_DSA_SEEDBYTES);
  sk += ML_DSA_SEEDBYTES;
  std::memcpy(tr, sk, ML_DSA_TRBYTES);
  sk += ML_DSA_TRBYTES;
  for (size_t i = 0; i < params->l; ++i) {
    ml_dsa_polyeta_unpack(params, &s1->vec[i], sk);
    sk += params->poly_eta_packed_bytes;
  }
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyeta_unpack(params, &s2->vec[i], sk);
    sk += params->poly_eta_packed_bytes;
  }
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyt0_unpack(&t0->vec[i], sk);
    sk += ML_DSA_POLYT0_PACKEDBYTES;
  }
}

void ml_dsa_pack_sig(const ml_dsa_params* params, uint8_t* sig, const uint8_t* c,
                     const polyvecl* z, const polyveck* h) {
  // memmove, because c may already be these very bytes of sig.
  std::memmove(sig, c, params->c_tilde_bytes);
  sig += params->c_tilde_bytes;
  for (size_t i = 0; i < params->l; ++i) {
    ml_dsa_polyz_pack(params, sig + i * params->poly_z_packed_bytes, &z->vec[i]);
  }
  sig += params->l * params->poly_z_packed_bytes;

  // The hint: the indices of its ones, polynomial after polynomial, then k running counts.
  std::memset(sig, 0, params->omega + params->k);
  // n runs on across polynomials, so the counts are cumulative. With omega 80 and k 4, ones at 3
  // and 200 in polynomial 0 and at 7 in polynomial 2 give index bytes 3, 200, 7 and counts 2, 2,
  // 3, 3 at offsets 80 to 83. More than omega ones would run into the counts.
  size_t n = 0;
  for (size_t i = 0; i < params->k; ++i) {
    for (size_t j = 0; j < ML_DSA_N; ++j) {
      if (h->vec[i].coeffs[j] != 0) {
        sig[n++] = static_cast<uint8_t>(j);
      }
    }
    sig[params->omega + i] = static_cast<uint8_t>(n);
  }
}

int ml_dsa_unpack_sig(const ml_dsa_params* params, uint8_t* c, polyvecl* z, polyveck* h,
                      const uint8_t* sig) {
  std::memcpy(c, sig, params->c_tilde_bytes);
  sig += params->c_tilde_bytes;
  for (size_t i = 0; i < params->l; ++i) {
    ml_dsa_polyz_unpack(params, &z->vec[i], sig + i * params->poly_z_packed_bytes);
  }
  sig += params->l * params->poly_z_packed_bytes;

  // A signature has exactly one hint encoding: counts that never fall and stay within omega,
  // strictly rising indices inside each polynomial, and zeros in the unused index bytes.
  size_t end = 0;
  for (size_t i = 0; i < params->k; ++i) {
    std::memset(h->vec[i].coeffs, 0, sizeof(h->vec[i].coeffs));
    const size_t count = sig[params->omega + i];
    // Checked before the indices are read, so j stays inside the omega index bytes.
    if (count < end || count > params->omega) {
      return 1;
    }
    for (size_t j = end; j < count; ++j) {
      // The first index of a polynomial has no predecessor to compare with: it may be lower than
      // the last one of the polynomial before, as 7 after 200.
      if (j > end && sig[j] <= sig[j - 1]) {
        return 1;
      }
      h->vec[i].coeffs[sig[j]] = 1;
    }
    end = count;
  }
  // Index 0 is a real position, so the counts alone tell padding from hints.
  for (size_t j = end; j < params->omega; ++j) {
    if (sig[j] != 0) {
      return 1;
    }
  }
  return 0;
}

TESSIL_END_NAMESPACE
