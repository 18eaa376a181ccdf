/*
 * Gives the ML-DSA reference routines separate entry points for each parameter set. The exported
 * functions forward to static methods of a class template, which build a parameter record on the
 * stack, pass it to the routine with the arguments reordered, and turn the routine's result into 1
 * or 0. Nothing is kept between calls. A macro writes the entry points that have the same shape
 * for 44, 65 and 87, while seeded key generation is spelled out by hand.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa.hpp"

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/sign.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using params_init = void (*)(ml_dsa_params*);

// 0 (success) from the parameter-record routines becomes 1, anything else 0.
int one_on_success(int ret) { return ret == 0 ? 1 : 0; }

// The initializer is a template argument, so the parameter set is fixed at compile time and no set
// number has to be checked at run time.
template <params_init Init>
struct set {
  // Builds the record afresh for each call and returns it by value, so concurrent calls share
  // none.
  static ml_dsa_params params() {
    ml_dsa_params p;
    Init(&p);
    return p;
  }
  // seed is not const here, so the routine can write to it; keypair_internal only reads its seed.
  static int keypair(uint8_t* pk, uint8_t* sk, uint8_t* seed) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_keypair(&p, pk, sk, seed));
  }
  static int keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_keypair_internal(&p, pk, sk, seed));
  }
  // The private key comes first here but last in the routine. sk, msg and ctx all have the same
  // pointer type, so the compiler would not notice a swap.
  static int sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* msg,
                  size_t msg_len, const uint8_t* ctx, size_t ctx_len) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_sign(&p, sig, sig_len, msg, msg_len, ctx, ctx_len, sk));
  }
  // mu takes the place of both message and context, so there is no ctx to pass. Its length goes
  // down as given, and a refusal by the routine comes back as 0.
  static int extmu_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                        size_t mu_len) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_extmu_sign(&p, sig, sig_len, mu, mu_len, sk));
  }
  // Any nonzero result becomes 0, so a caller cannot tell a mismatched signature from another
  // failure.
  static int verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len, const uint8_t* msg,
                    size_t msg_len, const uint8_t* ctx, size_t ctx_len) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_verify(&p, sig, sig_len, msg, msg_len, ctx, ctx_len, pk));
  }
  static int extmu_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len, const uint8_t* mu,
                          size_t mu_len) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_extmu_verify(&p, sig, sig_len, mu, mu_len, pk));
  }
  static int pack_pk_from_sk(uint8_t* pk, const uint8_t* sk) {
    const ml_dsa_params p = params();
    return one_on_success(ml_dsa_pack_pk_from_sk(&p, pk, sk));
  }
};

using set44 = set<ml_dsa_44_params_init>;
using set65 = set<ml_dsa_65_params_init>;
using set87 = set<ml_dsa_87_params_init>;

}  // namespace

// Does the work for ml_dsa_44_keypair_internal, which forwards here, so both give the same result
// for the same seed.
int ml_dsa_44_keypair_internal_no_self_test(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  return set44::keypair_internal(pk, sk, seed);
}
int ml_dsa_44_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  return ml_dsa_44_keypair_internal_no_self_test(pk, sk, seed);
}
int ml_dsa_65_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  return set65::keypair_internal(pk, sk, seed);
}
int ml_dsa_87_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
  return set87::keypair_internal(pk, sk, seed);
}

// N is pasted into the function name and into the alias: 44 yields ml_dsa_44_sign calling
// set44::sign. A new N therefore needs its own alias above.
#define TESSIL_ML_DSA_DEFINE(N)                                                                   \
  int ml_dsa_##N##_keypair(uint8_t* pk, uint8_t* sk, uint8_t* seed) {                             \
    return set##N::keypair(pk, sk, seed);                                                         \
  }                                                                                               \
  int ml_dsa_##N##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* msg,     \
                        size_t msg_len, const uint8_t* ctx, size_t ctx_len) {                     \
    return set##N::sign(sk, sig, sig_len, msg, msg_len, ctx, ctx_len);                            \
  }                                                                                               \
  int ml_dsa_extmu_##N##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len, const uint8_t* mu, \
                              size_t mu_len) {                                                    \
    return set##N::extmu_sign(sk, sig, sig_len, mu, mu_len);                                      \
  }                                                                                               \
  int ml_dsa_##N##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len,                  \
                          const uint8_t* msg, size_t msg_len, const uint8_t* ctx,                 \
                          size_t ctx_len) {                                                       \
    return set##N::verify(pk, sig, sig_len, msg, msg_len, ctx, ctx_len);                          \
  }                                                                                               \
  int ml_dsa_extmu_##N##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len,            \
                                const uint8_t* mu, size_t mu_len) {                               \
    return set##N::extmu_verify(pk, sig, sig_len, mu, mu_len);                                    \
  }                                                                                               \
  int ml_dsa_##N##_pack_pk_from_sk(uint8_t* pk, const uint8_t* sk) {                              \
    return set##N::pack_pk_from_sk(pk, sk);                                                       \
  }

// The parameter types must match the header's declarations exactly. A difference would define a
// new overload and leave the declared function without a body, which shows up only at link time.
TESSIL_ML_DSA_DEFINE(44)
TESSIL_ML_DSA_DEFINE(65)
TESSIL_ML_DSA_DEFINE(87)
#undef TESSIL_ML_DSA_DEFINE

TESSIL_END_NAMESPACE
