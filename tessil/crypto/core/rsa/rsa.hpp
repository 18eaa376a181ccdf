#pragma once
// RSA: the shared, reference-counted key object with its method table, its lazily computed
// private values and blinding cache, the key checks, and the RSASSA-PSS parameter records of
// RSA-PSS keys.
//
// A key holds whichever of n, e, d, p, q, dmp1, dmq1 and iqmp it was given; which of them are
// present decides what the key can do. Components must not change while other threads use the
// key; the cached values are built once under the key's own lock.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/ex_data/ex_data.hpp"
#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

struct ENGINE;
struct cbs_st;
using CBS = cbs_st;
struct cbb_st;
using CBB = cbb_st;

// Padding codes of the raw and padded operations.
inline constexpr int RSA_PKCS1_PADDING = 1;
inline constexpr int RSA_NO_PADDING = 3;
inline constexpr int RSA_PKCS1_OAEP_PADDING = 4;
inline constexpr int RSA_PKCS1_PSS_PADDING = 6;

// PSS salt lengths below zero: the digest's length; the largest that fits when signing and any
// when verifying.
inline constexpr int RSA_PSS_SALTLEN_DIGEST = -1;
inline constexpr int RSA_PSS_SALTLEN_AUTO = -2;

// The usual public exponent, 2^16 + 1.
inline constexpr unsigned RSA_F4 = 65537;

// Key and method flags. Opaque is tested on the method's flags only.
inline constexpr int RSA_FLAG_OPAQUE = 0x01;
inline constexpr int RSA_FLAG_NO_BLINDING = 0x08;
inline constexpr int RSA_FLAG_NO_PUBLIC_EXPONENT = 0x40;
inline constexpr int RSA_FLAG_LARGE_PUBLIC_EXPONENT = 0x80;

// The largest modulus any operation accepts.
inline constexpr unsigned RSA_MAX_MODULUS_BITS = 16384;
// The most blinding objects a key caches; further concurrent operations use temporary ones.
inline constexpr size_t MAX_BLINDINGS_PER_RSA = 1024;

// Reasons of the RSA library (4). Some numbers carry two meanings, one per area.
inline constexpr int RSA_R_BAD_ENCODING = 100;
inline constexpr int RSA_R_BAD_E_VALUE = 101;
// A padding byte other than 0xFF; malformed PSS parameters.
inline constexpr int RSA_R_BAD_FIXED_HEADER_DECRYPT = 102;
inline constexpr int RSA_R_DECODE_ERROR = 102;
inline constexpr int RSA_R_BAD_PAD_BYTE_COUNT = 103;
inline constexpr int RSA_R_BAD_RSA_PARAMETERS = 104;
inline constexpr int RSA_R_BAD_SIGNATURE = 105;
inline constexpr int RSA_R_BAD_VERSION = 106;
inline constexpr int RSA_R_BLOCK_TYPE_IS_NOT_01 = 107;
inline constexpr int RSA_R_CRT_VALUES_INCORRECT = 111;
inline constexpr int RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN = 112;
inline constexpr int RSA_R_DATA_TOO_LARGE = 113;
inline constexpr int RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE = 114;
inline constexpr int RSA_R_DATA_TOO_LARGE_FOR_MODULUS = 115;
inline constexpr int RSA_R_DATA_TOO_SMALL = 116;
inline constexpr int RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY = 118;
inline constexpr int RSA_R_D_E_NOT_CONGRUENT_TO_1 = 119;
inline constexpr int RSA_R_EMPTY_PUBLIC_KEY = 120;
inline constexpr int RSA_R_ENCODE_ERROR = 121;
inline constexpr int RSA_R_FIRST_OCTET_INVALID = 122;
inline constexpr int RSA_R_KEY_CHECK_FAILED = 124;
inline constexpr int RSA_R_INVALID_MESSAGE_LENGTH = 125;
inline constexpr int RSA_R_KEY_SIZE_TOO_SMALL = 126;
inline constexpr int RSA_R_LAST_OCTET_INVALID = 127;
// A modulus or prime size over the limit; a PSS digest or identifier the library lacks.
inline constexpr int RSA_R_MODULUS_TOO_LARGE = 128;
inline constexpr int RSA_R_UNSUPPORTED_ALGORITHM = 128;
inline constexpr int RSA_R_NO_PUBLIC_EXPONENT = 130;
inline constexpr int RSA_R_NULL_BEFORE_BLOCK_MISSING = 131;
inline constexpr int RSA_R_N_NOT_EQUAL_P_Q = 132;
inline constexpr int RSA_R_OAEP_DECODING_ERROR = 133;
inline constexpr int RSA_R_OUTPUT_BUFFER_TOO_SMALL = 135;
inline constexpr int RSA_R_PADDING_CHECK_FAILED = 136;
inline constexpr int RSA_R_PKCS_DECODING_ERROR = 137;
inline constexpr int RSA_R_SLEN_CHECK_FAILED = 138;
inline constexpr int RSA_R_SLEN_RECOVERY_FAILED = 139;
inline constexpr int RSA_R_TOO_LONG = 140;
inline constexpr int RSA_R_TOO_MANY_ITERATIONS = 141;
inline constexpr int RSA_R_UNKNOWN_ALGORITHM_TYPE = 142;
inline constexpr int RSA_R_UNKNOWN_PADDING_TYPE = 143;
inline constexpr int RSA_R_VALUE_MISSING = 144;
inline constexpr int RSA_R_PUBLIC_KEY_VALIDATION_FAILED = 146;
inline constexpr int RSA_R_MISMATCHED_SIGNATURE = 248;
inline constexpr int RSA_R_INVALID_PSS_SALT_LEN = 501;
inline constexpr int RSA_R_INVALID_PSS_TRAILER_FIELD = 502;

struct rsa_st;
using RSA = rsa_st;

// ---- RSASSA-PSS parameters (RFC 4055) ----

struct rsa_integer_st {
  int64_t value;
};
using RSA_INTEGER = rsa_integer_st;

// A supported algorithm by its identifier.
struct rsa_algor_identifier_st {
  int nid;
};
using RSA_ALGOR_IDENTIFIER = rsa_algor_identifier_st;

// The mask generation function (always MGF1 when present) and its digest.
struct rsa_mga_identifier_st {
  RSA_ALGOR_IDENTIFIER* mask_gen;
  RSA_ALGOR_IDENTIFIER* one_way_hash;
};
using RSA_MGA_IDENTIFIER = rsa_mga_identifier_st;

// An absent member means its default: SHA-1, MGF1 with SHA-1, salt length 20, trailer field 1.
struct rsassa_pss_params_st {
  RSA_ALGOR_IDENTIFIER* hash_algor;
  RSA_MGA_IDENTIFIER* mask_gen_algor;
  RSA_INTEGER* salt_len;
  RSA_INTEGER* trailer_field;
};
using RSASSA_PSS_PARAMS = rsassa_pss_params_st;

// One accepted algorithm identifier: its content octets.
struct rsa_pss_supported_algor_st {
  int nid;
  uint8_t oid[9];
  uint8_t oid_len;
};
using RSA_PSS_SUPPORTED_ALGOR = rsa_pss_supported_algor_st;

// Zero-filled objects, or null. The frees accept null and release the members.
RSA_INTEGER* RSA_INTEGER_new();
RSA_ALGOR_IDENTIFIER* RSA_ALGOR_IDENTIFIER_new();
RSA_MGA_IDENTIFIER* RSA_MGA_IDENTIFIER_new();
RSASSA_PSS_PARAMS* RSASSA_PSS_PARAMS_new();
void RSA_INTEGER_free(RSA_INTEGER* ptr);
void RSA_ALGOR_IDENTIFIER_free(RSA_ALGOR_IDENTIFIER* ptr);
void RSA_MGA_IDENTIFIER_free(RSA_MGA_IDENTIFIER* ptr);
void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS* ptr);

// Reads the algorithm parameters of an RSA-PSS key. Empty parameters (no restrictions) leave
// *out untouched. 0 on failure, with (4, 102), (4, 128), (4, 501) or (4, 502) where the
// element is malformed or names what the library lacks; elements out of order or unknown give
// 0 without an error.
int RSASSA_PSS_parse_params(CBS* params, RSASSA_PSS_PARAMS** out);
// Parameters for a new RSA-PSS key; nothing (and 1) for two null digests with salt length -2.
// A negative salt length fails once anything is to be recorded.
int RSASSA_PSS_PARAMS_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen,
                             RSASSA_PSS_PARAMS** out);
// The digests and the salt length the parameters stand for, defaults filled in.
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS* pss, const EVP_MD** md,
                          const EVP_MD** mgf1md, int* saltlen);

// ---- the method table ----

// Every hook is optional; a null hook selects the built-in behaviour. The raw hooks get the
// output capacity (narrowed to int) first and return the output length, or a negative value.
struct rsa_meth_st {
  void* app_data;
  int (*init)(RSA* rsa);
  int (*finish)(RSA* rsa);
  size_t (*size)(const RSA* rsa);
  int (*sign)(int hash_nid, const uint8_t* digest, unsigned digest_len, uint8_t* out,
              unsigned* out_len, const RSA* rsa);
  int (*sign_raw)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*verify_raw)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*decrypt)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*encrypt)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*private_transform)(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len);
  int flags;  // copied into every key made with the method
};
using RSA_METHOD = rsa_meth_st;

// ---- blinding ----

// A blinding pair, both in Montgomery form modulo n: A = r^e R and Ai = r^-1 R for a secret r.
// `counter` counts uses since the last renewal; 31 means the next use renews.
struct bn_blinding_st {
  BIGNUM* A;
  BIGNUM* Ai;
  unsigned counter;
};
using BN_BLINDING = bn_blinding_st;

// ---- the key object ----

struct rsa_st {
  const RSA_METHOD* meth;  // never null
  BIGNUM* n;
  BIGNUM* e;  // absent only with RSA_FLAG_NO_PUBLIC_EXPONENT
  BIGNUM* d;
  BIGNUM* p;  // p > q after key generation
  BIGNUM* q;
  BIGNUM* dmp1;  // d mod (p - 1)
  BIGNUM* dmq1;  // d mod (q - 1)
  BIGNUM* iqmp;  // q^-1 mod p; freezing fills it in when missing
  RSASSA_PSS_PARAMS* pss;  // the restrictions of an RSA-PSS key, or null
  CRYPTO_EX_DATA ex_data;
  CRYPTO_refcount_t references;
  int flags;
  // Guards the cached values below and the blinding cache.
  CRYPTO_MUTEX lock;
  BN_MONT_CTX* mont_n;  // built on first use, in variable time (n is public)
  BN_MONT_CTX* mont_p;  // built by freezing, in constant time
  BN_MONT_CTX* mont_q;
  // Copies of the private exponents widened to their moduli's word widths, so that the
  // constant-time exponentiation's running time depends on the modulus only.
  BIGNUM* d_fixed;
  BIGNUM* dmp1_fixed;
  BIGNUM* dmq1_fixed;
  BIGNUM* iqmp_mont;  // iqmp in Montgomery form modulo p
  size_t num_blindings;
  BN_BLINDING** blindings;
  unsigned char* blindings_inuse;  // 1 while the object is handed out
  uint64_t blinding_fork_generation;
  unsigned private_key_frozen : 1;
};

// Which components a key holds, as the checks classify it.
enum rsa_key_type_for_checking {
  RSA_KEY_TYPE_FOR_CHECKING_PUBLIC = 0,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MIN = 1,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE = 2,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT = 3,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP = 4,
  RSA_KEY_TYPE_FOR_CHECKING_INVALID = 5,
};

// An empty key with the default method and one reference; null when allocation fails.
RSA* RSA_new();
// The same with the engine's method when it has one. A method's init returning 0 gives null.
RSA* RSA_new_method(const ENGINE* engine);
// Drops a reference; the last one releases everything. Null is ignored.
void RSA_free(RSA* rsa);
int RSA_up_ref(RSA* rsa);
// The modulus's bits and bytes; n must be present.
unsigned RSA_bits(const RSA* rsa);
unsigned RSA_size(const RSA* rsa);
int RSA_is_opaque(const RSA* rsa);
// The process-wide method whose hooks are all null.
const RSA_METHOD* RSA_get_default_method();

// ---- raw operations ----
//
// Byte strings are big-endian. Outputs are the key size (RSA_size) long, left-padded with zeros;
// *out_len receives the bytes written. 1 on success, 0 with an error queued.

// The public operation in variable time, then the padding check: 1 strips a block type 1 and
// leaves its payload, 3 leaves the whole block. The input must be exactly the key size long.
int RSA_verify_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                   size_t in_len, int padding);
// Pads (1: block type 1; 3: none) and applies the private operation.
int RSA_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                 size_t in_len, int padding);

// ---- padded encryption ----

// Pads (1: block type 2; 4: OAEP with SHA-1 and an empty label; 3: none) and applies the public
// operation; the output is RSA_size bytes.
int RSA_encrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding);
// Applies the private operation to exactly RSA_size bytes and removes the padding; max_out must
// be at least RSA_size. Malformed blocks all give the same error.
int RSA_decrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding);

// ---- key generation ----

// Replaces the key's material by a new two-prime key of `bits` (rounded down to a multiple of
// 128, at least 256) with public exponent e (odd, at least 3, at most 32 bits), checked and
// frozen. The callback, when given, hears events 0 (a candidate drawn), 2 (one rejected) and 3
// (a prime found) and stops the generation by returning 0. A failure leaves the key unchanged.
int RSA_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e, BN_GENCB* cb);
// The same with e = 65537, at least 2048 bits in a multiple of 128, and RSA_check_fips.
int RSA_generate_key_fips(RSA* rsa, int bits, BN_GENCB* cb);
int RSA_generate_key_ex_maybe_fips(RSA* rsa, int bits, const BIGNUM* e, BN_GENCB* cb,
                                   int check_fips);

// ---- signatures ----
//
// Callers pass the digest of the message, never the message.

// The PKCS#1 v1.5 payload for a digest: its DigestInfo (the digest after the DER prefix of its
// algorithm, NULL parameters included), or for NID_md5_sha1 the 36 bytes themselves. With
// *is_alloced = 1 the caller frees *out_msg with TESSIL_free; with 0 it is `digest`.
int RSA_add_pkcs1_prefix(uint8_t** out_msg, size_t* out_msg_len, int* is_alloced, int hash_nid,
                         const uint8_t* digest, size_t digest_len);
// The PKCS#1 v1.5 signature of the digest into `out`, which holds RSA_size bytes.
int RSA_sign(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
             unsigned* out_len, RSA* rsa);
// 1 when sig is the PKCS#1 v1.5 signature of the digest, else 0 with an error queued.
int RSA_verify(int hash_nid, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
               size_t sig_len, RSA* rsa);
// RSASSA-PSS with MGF1 (a null mgf1_md means md). The salt length is exact, or
// RSA_PSS_SALTLEN_DIGEST, or RSA_PSS_SALTLEN_AUTO (the largest salt when signing, any salt when
// verifying).
int RSA_sign_pss_mgf1(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                      const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                      const EVP_MD* mgf1_md, int salt_len);
int RSA_verify_pss_mgf1(RSA* rsa, const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                        const EVP_MD* mgf1_md, int salt_len, const uint8_t* sig, size_t sig_len);

// ---- padding ----

// to = 00 01 FF..FF 00 from, exactly to_len bytes (at least eight 0xFF).
int RSA_padding_add_PKCS1_type_1(uint8_t* to, size_t to_len, const uint8_t* from,
                                 size_t from_len);
// The payload of a block type 1, in variable time.
int RSA_padding_check_PKCS1_type_1(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len);
// A copy of exactly to_len bytes.
int RSA_padding_add_none(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len);
// len bytes of MGF1(seed) with `md`; 0 without an error when a digest step fails.
int PKCS1_MGF1(uint8_t* out, size_t len, const uint8_t* seed, size_t seed_len, const EVP_MD* md);
// EMSA-PSS of the digest mHash into RSA_size(rsa) bytes; a null mgf1Hash means Hash. The
// salt length is exact, or one of RSA_PSS_SALTLEN_DIGEST and RSA_PSS_SALTLEN_AUTO.
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA* rsa, uint8_t* EM, const uint8_t* mHash,
                                   const EVP_MD* Hash, const EVP_MD* mgf1Hash, int sLenRequested);
// Checks the RSA_size(rsa)-byte block EM against the digest mHash, in variable time.
int RSA_verify_PKCS1_PSS_mgf1(const RSA* rsa, const uint8_t* mHash, const EVP_MD* Hash,
                              const EVP_MD* mgf1Hash, const uint8_t* EM, int sLen);
// EME-OAEP with the label `param`; md defaults to SHA-1 and mgf1md to md.
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t* to, size_t to_len, const uint8_t* from,
                                    size_t from_len, const uint8_t* param, size_t param_len,
                                    const EVP_MD* md, const EVP_MD* mgf1md);
// EME-OAEP decoding in constant time: every malformed block gives the one error (4, 133).
int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t* out, size_t* out_len, size_t max_out,
                                      const uint8_t* from, size_t from_len,
                                      const uint8_t* param, size_t param_len, const EVP_MD* md,
                                      const EVP_MD* mgf1md);

// ---- PKCS#1 DER encodings ----
//
// Parsing is strict DER; a parsed key has passed RSA_check_key, and a failure returns null with
// nothing allocated.

// One RSAPublicKey from the reader, which is left after it.
RSA* RSA_parse_public_key(CBS* cbs);
// Exactly one RSAPublicKey: trailing bytes are refused.
RSA* RSA_public_key_from_bytes(const uint8_t* in, size_t in_len);
int RSA_marshal_public_key(CBB* cbb, const RSA* rsa);
// The RSAPublicKey in a new buffer, freed by the caller with TESSIL_free.
int RSA_public_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa);
// One two-prime RSAPrivateKey. One whose e, p, q and CRT values are all zero is a stripped key
// (n and d only, RSA_FLAG_NO_PUBLIC_EXPONENT).
RSA* RSA_parse_private_key(CBS* cbs);
// Needs all eight components: a stripped key cannot be written.
int RSA_marshal_private_key(CBB* cbb, const RSA* rsa);

// Every present component: the public part, and for keys with p and q that n = pq, that d e is
// 1 modulo p - 1 and q - 1, and the CRT values.
int RSA_check_key(const RSA* rsa);
// RSA_check_key and the stricter checks of the public part (e > 2^16, no factor up to 751, not
// a prime power), and a pairwise signing test for private keys.
int RSA_check_fips(RSA* rsa);

TESSIL_END_NAMESPACE
