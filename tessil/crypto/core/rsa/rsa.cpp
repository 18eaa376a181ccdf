// The RSA key object (creation with its method, reference counts, sizes and the release of the
// cached values) and the two signature schemes over the raw operations: PKCS#1 v1.5 with its
// DigestInfo prefixes, and PSS.

#include <climits>
#include <cstring>
#include <initializer_list>

#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/obj/nid.hpp"

// Creates keys, counts their references and releases them, then signs and verifies digests by
// wrapping the raw RSA operations in PKCS#1 v1.5 or PSS encoding. Creation fixes a key's method
// table, and the size and signing paths consult its hooks before they use the built-in code. For
// v1.5, one prefix table serves both directions: signing puts the prefix before the digest, and
// verifying builds the same bytes again to compare them with what the signature yields. For PSS, a
// whole block of the key's size passes between the padding functions and the raw operations, which
// then run without padding of their own. The failures detected here queue an error and return 0.
TESSIL_BEGIN_NAMESPACE

CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

namespace {

RSA_METHOD default_method;
CRYPTO_once_t default_method_once = CRYPTO_ONCE_INIT;

// All-zero means every hook is null and flags is 0, which callers read as "use the built-in
// behaviour".
void init_default_method() { std::memset(&default_method, 0, sizeof(default_method)); }

}  // namespace

const RSA_METHOD* RSA_get_default_method() {
  // The once guard lets several threads create their first keys together; the table is not written
  // again here after that.
  CRYPTO_once(&default_method_once, init_default_method);
  return &default_method;
}

RSA* RSA_new() { return RSA_new_method(nullptr); }

RSA* RSA_new_method(const ENGINE* engine) {
  // Zeroed memory matters: the null meth tested below, the absent components and the empty caches
  // all depend on it.
  auto* rsa = static_cast<RSA*>(TESSIL_zalloc(sizeof(RSA)));
  if (rsa == nullptr) {
    return nullptr;
  }
  if (engine != nullptr) {
    rsa->meth = ENGINE_get_RSA(engine);
  }
  // Covers both a call without an engine and an engine that has no RSA method, so meth is set
  // before it is dereferenced.
  if (rsa->meth == nullptr) {
    rsa->meth = RSA_get_default_method();
  }
  rsa->references = 1;
  rsa->flags = rsa->meth->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  // The hook runs last, so it sees a key with its reference, flags, lock and ex_data in place. If
  // it fails, those are undone by hand and the finish hook is not called.
  if (rsa->meth->init != nullptr && !rsa->meth->init(rsa)) {
    CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    TESSIL_free(rsa);
    return nullptr;
  }
  return rsa;
}

void RSA_free(RSA* rsa) {
  // Only the caller that takes the count to zero goes on; earlier ones just give up their
  // reference.
  if (rsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&rsa->references)) {
    return;
  }
  // Runs before anything is released, so the hook can still read the components and ex_data.
  if (rsa->meth->finish != nullptr) {
    rsa->meth->finish(rsa);
  }
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
  for (BIGNUM* bn : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
    BN_free(bn);
  }
  RSASSA_PSS_PARAMS_free(rsa->pss);
  // Frees the derived values, which the component loop above does not cover.
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  TESSIL_free(rsa);
}

// The caller must already hold a reference, since the count may not be raised from zero. The
// result is 1 in every case.
int RSA_up_ref(RSA* rsa) {
  CRYPTO_refcount_inc(&rsa->references);
  return 1;
}

unsigned RSA_bits(const RSA* rsa) { return BN_num_bits(rsa->n); }

// Whole bytes, rounded up: a 2048-bit modulus gives 256 and a 1025-bit one 129.
size_t rsa_default_size(const RSA* rsa) { return BN_num_bytes(rsa->n); }

// A size hook takes precedence, so a key whose method supplies one can be measured without n.
unsigned RSA_size(const RSA* rsa) {
  const size_t size = rsa->meth->size != nullptr ? rsa->meth->size(rsa) : rsa_default_size(rsa);
  return static_cast<unsigned>(size);
}

// Reads the method's flags and not the copy in rsa->flags, so changing the key's own flags does
// not alter the answer.
int RSA_is_opaque(const RSA* rsa) {
  return rsa->meth != nullptr && (rsa->meth->flags & RSA_FLAG_OPAQUE) != 0;
}

// Drops everything derived from the components, so that values of old key material cannot outlive
// it. It takes no lock itself, so the caller must make sure no other thread is using the key.
void rsa_invalidate_key(RSA* rsa) {
  // Cleared along with the values, or the key would still count as frozen with its cached values
  // gone.
  rsa->private_key_frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  BN_MONT_CTX_free(rsa->mont_p);
  BN_MONT_CTX_free(rsa->mont_q);
  rsa->mont_n = rsa->mont_p = rsa->mont_q = nullptr;
  BN_free(rsa->d_fixed);
  BN_free(rsa->dmp1_fixed);
  BN_free(rsa->dmq1_fixed);
  BN_free(rsa->iqmp_mont);
  rsa->d_fixed = rsa->dmp1_fixed = rsa->dmq1_fixed = rsa->iqmp_mont = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) {
    BN_BLINDING_free(rsa->blindings[i]);
  }
  TESSIL_free(rsa->blindings);
  TESSIL_free(rsa->blindings_inuse);
  rsa->blindings = nullptr;
  rsa->blindings_inuse = nullptr;
  // Has to return to 0 with the arrays, or a second call would index a null pointer.
  rsa->num_blindings = 0;
  rsa->blinding_fork_generation = 0;
}

// ---- PKCS#1 v1.5 signatures ----

namespace {

// The DER DigestInfo of each digest up to the digest's own octets: SEQUENCE { SEQUENCE { OID,
// NULL }, OCTET STRING (its length byte) }.
struct pkcs1_sig_prefix {
  int nid;
  uint8_t hash_len;
  // Used octets of `bytes`: 15 for SHA-1, 18 for MD5 and 19 for the others.
  uint8_t len;
  uint8_t bytes[19];
};

// The second octet of a row counts the digest too. For SHA-256 it is 0x31 = 49: 15 for the inner
// SEQUENCE, 2 for the OCTET STRING header and 32 for the digest. The NID_undef row ends the table
// and must stay last.
constexpr pkcs1_sig_prefix kPKCS1SigPrefixes[] = {
    {NID_md5, 16, 18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10}},
    {NID_sha1, 20, 15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {NID_sha224, 28, 19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_sha256, 32, 19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20}},
    {NID_sha384, 48, 19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30}},
    {NID_sha512, 64, 19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40}},
    {NID_sha512_224, 28, 19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_sha512_256, 32, 19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06,
      0x05, 0x00, 0x04, 0x20}},
    {NID_sha3_224, 28, 19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07,
      0x05, 0x00, 0x04, 0x1c}},
    {NID_sha3_256, 32, 19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08,
      0x05, 0x00, 0x04, 0x20}},
    {NID_sha3_384, 48, 19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09,
      0x05, 0x00, 0x04, 0x30}},
    {NID_sha3_512, 64, 19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a,
      0x05, 0x00, 0x04, 0x40}},
    {NID_undef, 0, 0, {}},
};

// The concatenated MD5 and SHA-1 digests of old TLS versions, signed without a prefix.
constexpr size_t kMd5Sha1Length = 36;

// The combined digest has no table row, so it is handled before the search. A wrong length and an
// unknown algorithm queue different errors.
int rsa_check_digest_size(int hash_nid, size_t digest_len) {
  if (hash_nid == NID_md5_sha1) {
    if (digest_len != kMd5Sha1Length) {
      TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
      return 0;
    }
    return 1;
  }
  for (const pkcs1_sig_prefix* row = kPKCS1SigPrefixes; row->nid != NID_undef; row++) {
    if (row->nid == hash_nid) {
      if (digest_len != row->hash_len) {
        TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
        return 0;
      }
      return 1;
    }
  }
  TESSIL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  return 0;
}

}  // namespace

int RSA_add_pkcs1_prefix(uint8_t** out_msg, size_t* out_msg_len, int* is_alloced, int hash_nid,
                         const uint8_t* digest, size_t digest_len) {
  if (!rsa_check_digest_size(hash_nid, digest_len)) {
    return 0;
  }
  // Hands back the caller's own buffer, with the const cast away only to fit the output type; it
  // must be neither written nor freed through *out_msg. The outputs are set on success alone.
  if (hash_nid == NID_md5_sha1) {
    *out_msg = const_cast<uint8_t*>(digest);
    *out_msg_len = digest_len;
    *is_alloced = 0;
    return 1;
  }
  const pkcs1_sig_prefix* row = kPKCS1SigPrefixes;
  // Needs no end test: rsa_check_digest_size has already found this nid in the table.
  while (row->nid != hash_nid) {
    row++;
  }
  // For SHA-256 this is 19 + 32 = 51 bytes.
  const size_t len = row->len + digest_len;
  if (len < digest_len) {
    TESSIL_PUT_ERROR(RSA, RSA_R_TOO_LONG);
    return 0;
  }
  auto* msg = static_cast<uint8_t*>(TESSIL_malloc(len));
  if (msg == nullptr) {
    return 0;
  }
  tessil_memcpy(msg, row->bytes, row->len);
  tessil_memcpy(msg + row->len, digest, digest_len);
  *out_msg = msg;
  *out_msg_len = len;
  *is_alloced = 1;
  return 1;
}

int RSA_sign(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
             unsigned* out_len, RSA* rsa) {
  return rsa_sign_no_self_test(hash_nid, digest, digest_len, out, out_len, rsa);
}

int rsa_sign_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
                          unsigned* out_len, RSA* rsa) {
  if (rsa->meth->sign != nullptr) {
    // The hook receives the bare digest and its nid, not a DigestInfo, so the length check that
    // RSA_add_pkcs1_prefix would make has to happen here.
    if (!rsa_check_digest_size(hash_nid, digest_len)) {
      return 0;
    }
    TESSIL_CHECK(digest_len <= EVP_MAX_MD_SIZE);
    return rsa->meth->sign(hash_nid, digest, static_cast<unsigned>(digest_len), out, out_len,
                           rsa);
  }
  // The size comes from n unless the method says otherwise.
  if (rsa->meth->size == nullptr && rsa->n == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const unsigned k = RSA_size(rsa);
  uint8_t* msg = nullptr;
  size_t msg_len = 0;
  int is_alloced = 0;
  if (!RSA_add_pkcs1_prefix(&msg, &msg_len, &is_alloced, hash_nid, digest, digest_len)) {
    return 0;
  }
  int ret = 0;
  if (rsa->meth->sign_raw != nullptr) {
    const int result =
        rsa->meth->sign_raw(k > INT_MAX ? INT_MAX : static_cast<int>(k), msg, out, rsa,
                            RSA_PKCS1_PADDING);
    if (result >= 0) {
      *out_len = static_cast<unsigned>(result);
      ret = 1;
    }
  } else {
    size_t len = 0;
    // Receives the DigestInfo, or the bare 36 bytes, and adds the block type 1 padding itself.
    if (rsa_default_sign_raw(rsa, &len, out, k, msg, msg_len, RSA_PKCS1_PADDING)) {
      if (len > UINT_MAX) {
        TESSIL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
      } else {
        *out_len = static_cast<unsigned>(len);
        ret = 1;
      }
    }
  }
  // For NID_md5_sha1 msg is the caller's digest, which must not be freed.
  if (is_alloced) {
    TESSIL_free(msg);
  }
  return ret;
}

int RSA_verify(int hash_nid, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
               size_t sig_len, RSA* rsa) {
  return rsa_verify_no_self_test(hash_nid, digest, digest_len, sig, sig_len, rsa);
}

int rsa_verify_no_self_test(int hash_nid, const uint8_t* digest, size_t digest_len,
                            const uint8_t* sig, size_t sig_len, RSA* rsa) {
  // The public operation needs both numbers, so a size hook does not excuse a missing n here as it
  // does for signing.
  if (rsa->n == nullptr || rsa->e == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const size_t k = RSA_size(rsa);
  // Refuses this mismatch before the public operation is spent on it; for other algorithms
  // RSA_add_pkcs1_prefix checks the length afterwards.
  if (hash_nid == NID_md5_sha1 && digest_len != kMd5Sha1Length) {
    TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  auto* buf = static_cast<uint8_t*>(TESSIL_malloc(k));
  if (buf == nullptr) {
    return 0;
  }
  int ret = 0;
  uint8_t* expected = nullptr;
  size_t expected_len = 0;
  int is_alloced = 0;
  size_t len = 0;
  // The recovered payload is never parsed. The one valid encoding is rebuilt and compared whole,
  // so a DigestInfo with a missing NULL, another algorithm or extra bytes is rejected.
  if (rsa_verify_raw_no_self_test(rsa, &len, buf, k, sig, sig_len, RSA_PKCS1_PADDING) &&
      RSA_add_pkcs1_prefix(&expected, &expected_len, &is_alloced, hash_nid, digest,
                           digest_len)) {
    // Everything compared here is public: the signature, the key and the digest.
    if (len != expected_len) {
      TESSIL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    } else if (std::memcmp(buf, expected, len) != 0) {
      TESSIL_PUT_ERROR(RSA, RSA_R_MISMATCHED_SIGNATURE);
    } else {
      // Reached only when length and content both match; the length test first also keeps memcmp
      // inside both buffers.
      ret = 1;
    }
  }
  TESSIL_free(buf);
  if (is_alloced) {
    TESSIL_free(expected);
  }
  return ret;
}

// ---- PSS signatures ----

int RSA_sign_pss_mgf1(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                      const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                      const EVP_MD* mgf1_md, int salt_len) {
  // The padding function takes no digest length and relies on md for it, so a mismatch has to be
  // caught here.
  if (digest_len != EVP_MD_size(md)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  if (rsa->meth->size == nullptr && rsa->n == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const size_t k = RSA_size(rsa);
  auto* em = static_cast<uint8_t*>(TESSIL_malloc(k));
  if (em == nullptr) {
    return 0;
  }
  // The encoded block already fills all k bytes, 256 for a 2048-bit key, hence no padding in the
  // raw step. The raw step is skipped if encoding fails, and em is freed either way.
  const int ret = RSA_padding_add_PKCS1_PSS_mgf1(rsa, em, digest, md, mgf1_md, salt_len) &&
                  RSA_sign_raw(rsa, out_len, out, max_out, em, k, RSA_NO_PADDING);
  TESSIL_free(em);
  return ret;
}

int RSA_verify_pss_mgf1(RSA* rsa, const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                        const EVP_MD* mgf1_md, int salt_len, const uint8_t* sig,
                        size_t sig_len) {
  if (digest_len != EVP_MD_size(md)) {
    TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  if (rsa->meth->size == nullptr && rsa->n == nullptr) {
    TESSIL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  const size_t k = RSA_size(rsa);
  auto* em = static_cast<uint8_t*>(TESSIL_malloc(k));
  if (em == nullptr) {
    return 0;
  }
  int ret = 0;
  size_t em_len = 0;
  // Without padding removal the whole block comes back, which the PSS check needs.
  if (RSA_verify_raw(rsa, &em_len, em, k, sig, sig_len, RSA_NO_PADDING)) {
    // The check below is given no length and reads RSA_size bytes from em, so a shorter result
    // must not reach it.
    if (em_len != k) {
      TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    } else {
      // The PSS check decides the result; ret stays 0 on every other path.
      ret = RSA_verify_PKCS1_PSS_mgf1(rsa, digest, md, mgf1_md, em, salt_len);
    }
  }
  TESSIL_free(em);
  return ret;
}

TESSIL_END_NAMESPACE
