/*
 * Fills a parameter record for one of three sets: each init function writes the defining values,
 * then derives the byte sizes from them. The derivation reads those fields, so it has to come
 * last.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Fills the sizes that follow from the set's defining values.
void derive_sizes(ml_dsa_params* p) {
  // The largest coefficient that tau entries of +1 or -1 can build from values up to eta: 39 * 2 =
  // 78 for the first set.
  p->beta = p->tau * p->eta;
  p->poly_vech_packed_bytes = p->omega + p->k;
  // A polynomial takes 32 bytes per bit of width, 18 * 32 = 576 here, so these sizes must follow
  // the widths chosen in packing.cpp.
  p->poly_z_packed_bytes = p->gamma1 == (1 << 17) ? 576 : 640;
  p->poly_w1_packed_bytes = p->gamma2 == (ML_DSA_Q - 1) / 88 ? 192 : 128;
  p->poly_eta_packed_bytes = p->eta == 2 ? 96 : 128;
  p->public_key_bytes = ML_DSA_SEEDBYTES + p->k * ML_DSA_POLYT1_PACKEDBYTES;
  p->secret_key_bytes = 2 * ML_DSA_SEEDBYTES + ML_DSA_TRBYTES +
                        (p->l + p->k) * p->poly_eta_packed_bytes +
                        p->k * ML_DSA_POLYT0_PACKEDBYTES;
  // For the first set: 32 + 4 * 576 + 84 = 2420.
  p->bytes = p->c_tilde_bytes + p->l * p->poly_z_packed_bytes + p->poly_vech_packed_bytes;
}

}  // namespace

void ml_dsa_44_params_init(ml_dsa_params* params) {
  params->k = 4;
  params->l = 4;
  params->eta = 2;
  params->tau = 39;
  params->gamma1 = 1 << 17;
  params->gamma2 = (ML_DSA_Q - 1) / 88;
  params->omega = 80;
  params->c_tilde_bytes = 32;
  derive_sizes(params);
}

void ml_dsa_65_params_init(ml_dsa_params* params) {
  params->k = 6;
  params->l = 5;
  params->eta = 4;
  params->tau = 49;
  params->gamma1 = 1 << 19;
  params->gamma2 = (ML_DSA_Q - 1) / 32;
  params->omega = 55;
  params->c_tilde_bytes = 48;
  derive_sizes(params);
}

void ml_dsa_87_params_init(ml_dsa_params* params) {
  params->k = 8;
  params->l = 7;
  params->eta = 2;
  params->tau = 60;
  params->gamma1 = 1 << 19;
  params->gamma2 = (ML_DSA_Q - 1) / 32;
  params->omega = 75;
  params->c_tilde_bytes = 64;
  derive_sizes(params);
}

TESSIL_END_NAMESPACE
