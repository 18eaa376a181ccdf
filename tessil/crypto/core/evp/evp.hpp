#pragma once
// Key objects (`EVP_PKEY`), key contexts (`EVP_PKEY_CTX`) with their operations, digest signing
// and the HMAC and HKDF key types. A key object is a reference-counted handle on one key of one
// key type; a key context binds a key (or a bare key type) to that type's operation method for
// one operation at a time.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/obj/nid.hpp"

TESSIL_BEGIN_NAMESPACE

struct evp_pkey_st;
struct evp_pkey_asn1_method_st;
struct evp_pkey_method_st;
using EVP_PKEY = evp_pkey_st;
using EVP_PKEY_ASN1_METHOD = evp_pkey_asn1_method_st;
using EVP_PKEY_METHOD = evp_pkey_method_st;
struct cbs_st;
using CBS = cbs_st;

// The type-specific keys behind a key object.
struct rsa_st;
struct ec_key_st;
struct dsa_st;
using RSA = rsa_st;
using EC_KEY = ec_key_st;
using DSA = dsa_st;

// Key types.
inline constexpr int EVP_PKEY_NONE = NID_undef;
inline constexpr int EVP_PKEY_RSA = NID_rsaEncryption;
inline constexpr int EVP_PKEY_RSA_PSS = NID_rsassaPss;
inline constexpr int EVP_PKEY_EC = NID_X9_62_id_ecPublicKey;
inline constexpr int EVP_PKEY_DSA = NID_dsa;
inline constexpr int EVP_PKEY_DH = NID_dhKeyAgreement;
inline constexpr int EVP_PKEY_ED25519 = NID_ED25519;
inline constexpr int EVP_PKEY_ED25519PH = NID_ED25519ph;
inline constexpr int EVP_PKEY_X25519 = NID_X25519;
inline constexpr int EVP_PKEY_PQDSA = NID_PQDSA;
inline constexpr int EVP_PKEY_KEM = NID_kem;
inline constexpr int EVP_PKEY_HMAC = NID_hmac;
inline constexpr int EVP_PKEY_HKDF = NID_hkdf;

// Operations of a key context (bit flags).
inline constexpr int EVP_PKEY_OP_UNDEFINED = 0;
inline constexpr int EVP_PKEY_OP_KEYGEN = 1 << 2;
inline constexpr int EVP_PKEY_OP_SIGN = 1 << 3;
inline constexpr int EVP_PKEY_OP_VERIFY = 1 << 4;
inline constexpr int EVP_PKEY_OP_VERIFYRECOVER = 1 << 5;
inline constexpr int EVP_PKEY_OP_ENCRYPT = 1 << 6;
inline constexpr int EVP_PKEY_OP_DECRYPT = 1 << 7;
inline constexpr int EVP_PKEY_OP_DERIVE = 1 << 8;
// Parameter generation: the key types' tables have the slot, the framework no entry point.
inline constexpr int EVP_PKEY_OP_PARAMGEN = 1 << 9;
inline constexpr int EVP_PKEY_OP_TYPE_SIG =
    EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER;

// Control commands.
inline constexpr int EVP_PKEY_CTRL_MD = 1;
inline constexpr int EVP_PKEY_CTRL_GET_MD = 2;
inline constexpr int EVP_PKEY_CTRL_PEER_KEY = 3;
// The Ed25519 pre-hash signature context (p2: EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS).
inline constexpr int EVP_PKEY_CTRL_SIGNING_CONTEXT = 3;
inline constexpr int EVP_PKEY_CTRL_GET_SIGNING_CONTEXT = 4;
// The curve of EC parameter and key generation (p1: its object number).
inline constexpr int EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID = 4109;
inline constexpr int EVP_PKEY_CTRL_HKDF_MODE = 4110;
inline constexpr int EVP_PKEY_CTRL_HKDF_MD = 4111;
inline constexpr int EVP_PKEY_CTRL_HKDF_KEY = 4112;
inline constexpr int EVP_PKEY_CTRL_HKDF_SALT = 4113;
inline constexpr int EVP_PKEY_CTRL_HKDF_INFO = 4114;
inline constexpr int EVP_PKEY_CTRL_SET_MAC_KEY = 4118;
// RSA and RSA-PSS key contexts.
inline constexpr int EVP_PKEY_CTRL_RSA_PADDING = 0x1001;
inline constexpr int EVP_PKEY_CTRL_GET_RSA_PADDING = 0x1002;
inline constexpr int EVP_PKEY_CTRL_RSA_PSS_SALTLEN = 0x1003;
inline constexpr int EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN = 0x1004;
inline constexpr int EVP_PKEY_CTRL_RSA_KEYGEN_BITS = 0x1005;
inline constexpr int EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP = 0x1006;
inline constexpr int EVP_PKEY_CTRL_RSA_OAEP_MD = 0x1007;
inline constexpr int EVP_PKEY_CTRL_GET_RSA_OAEP_MD = 0x1008;
inline constexpr int EVP_PKEY_CTRL_RSA_MGF1_MD = 0x1009;
inline constexpr int EVP_PKEY_CTRL_GET_RSA_MGF1_MD = 0x100a;
inline constexpr int EVP_PKEY_CTRL_RSA_OAEP_LABEL = 0x100b;
inline constexpr int EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL = 0x100c;

// HKDF modes.
inline constexpr int EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND = 0;
inline constexpr int EVP_PKEY_HKDF_MODE_EXTRACT_ONLY = 1;
inline constexpr int EVP_PKEY_HKDF_MODE_EXPAND_ONLY = 2;

// Reasons of the key library (6).
inline constexpr int EVP_R_BUFFER_TOO_SMALL = 100;
inline constexpr int EVP_R_COMMAND_NOT_SUPPORTED = 101;
inline constexpr int EVP_R_DECODE_ERROR = 102;
inline constexpr int EVP_R_DIFFERENT_KEY_TYPES = 103;
inline constexpr int EVP_R_DIFFERENT_PARAMETERS = 104;
inline constexpr int EVP_R_ENCODE_ERROR = 105;
inline constexpr int EVP_R_EXPECTING_AN_EC_KEY_KEY = 106;
inline constexpr int EVP_R_EXPECTING_AN_RSA_KEY = 107;
inline constexpr int EVP_R_INVALID_CURVE = 109;
inline constexpr int EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE = 109;
inline constexpr int EVP_R_INVALID_DIGEST_TYPE = 111;
inline constexpr int EVP_R_INVALID_KEYBITS = 112;
inline constexpr int EVP_R_INVALID_MGF1_MD = 113;
inline constexpr int EVP_R_INVALID_OPERATION = 114;
inline constexpr int EVP_R_INVALID_PADDING_MODE_FOR_DIGEST = 115;
inline constexpr int EVP_R_INVALID_PSS_SALTLEN = 116;
inline constexpr int EVP_R_MISSING_PARAMETERS = 118;
inline constexpr int EVP_R_NO_DEFAULT_DIGEST = 119;
inline constexpr int EVP_R_KEYS_NOT_SET = 117;
inline constexpr int EVP_R_NO_KEY_SET = 120;
inline constexpr int EVP_R_NO_OPERATION_SET = 123;
inline constexpr int EVP_R_NO_PARAMETERS_SET = 124;
// The same number, recorded for a text option whose value is not a valid number.
inline constexpr int EVP_R_INVALID_NUMBER = 124;
inline constexpr int EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE = 125;
inline constexpr int EVP_R_OPERATION_NOT_INITIALIZED = 126;
inline constexpr int EVP_R_UNSUPPORTED_ALGORITHM = 128;
inline constexpr int EVP_R_NOT_A_PRIVATE_KEY = 130;
inline constexpr int EVP_R_INVALID_SIGNATURE = 131;
inline constexpr int EVP_R_INVALID_PEER_KEY = 134;
inline constexpr int EVP_R_INVALID_PARAMETERS = 133;
inline constexpr int EVP_R_INVALID_BUFFER_SIZE = 137;
inline constexpr int EVP_R_UNKNOWN_PADDING_MODE = 143;
inline constexpr int EVP_R_NO_VALUE_GIVEN = 144;
inline constexpr int EVP_R_DIGEST_DOES_NOT_MATCH = 500;
inline constexpr int EVP_R_PSS_SALTLEN_TOO_LARGE_FOR_KEY = 501;

// Key objects.

// An empty object (no type) holding one reference.
EVP_PKEY* EVP_PKEY_new();
// Drops one reference; the last one releases the key through its method. Null is ignored.
void EVP_PKEY_free(EVP_PKEY* pkey);
int EVP_PKEY_up_ref(EVP_PKEY* pkey);
int EVP_PKEY_id(const EVP_PKEY* pkey);
// The method's answers; 0 for null, for an object without method or an absent operation.
int EVP_PKEY_size(const EVP_PKEY* pkey);
int EVP_PKEY_bits(const EVP_PKEY* pkey);
int EVP_PKEY_missing_parameters(const EVP_PKEY* pkey);
// -1 for different types, -2 where the type cannot compare parameters, else 1 equal / 0 not.
int EVP_PKEY_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b);
int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from);
// Releases the key held and gives the object the method of `type`; with a null object only
// tells whether the type is known.
int EVP_PKEY_set_type(EVP_PKEY* pkey, int type);
// Sets the type, then stores `key` (taking over the caller's reference); true for a non-null key.
int EVP_PKEY_assign(EVP_PKEY* pkey, int type, void* key);
// EVP_PKEY_assign for DSA (116): takes over the caller's reference; true for a non-null key.
int EVP_PKEY_assign_DSA(EVP_PKEY* pkey, DSA* key);
// EVP_PKEY_assign for RSA (6): takes over the caller's reference; true for a non-null key.
int EVP_PKEY_assign_RSA(EVP_PKEY* pkey, RSA* key);
// The same, keeping the caller's reference (the key gains one).
int EVP_PKEY_set1_RSA(EVP_PKEY* pkey, RSA* key);
// The stored key without a new reference, or null with an error for another key type.
RSA* EVP_PKEY_get0_RSA(const EVP_PKEY* pkey);
EC_KEY* EVP_PKEY_get0_EC_KEY(const EVP_PKEY* pkey);
// The EC type (408) with `key` stored, taking over the caller's reference; true for a non-null
// key. set1 takes a reference of its own instead.
int EVP_PKEY_assign_EC_KEY(EVP_PKEY* pkey, EC_KEY* key);
int EVP_PKEY_set1_EC_KEY(EVP_PKEY* pkey, EC_KEY* key);
// Encoded keys (DER). Each reads one SubjectPublicKeyInfo, resp. one PKCS#8 PrivateKeyInfo
// (version 0) or OneAsymmetricKey (version 1, with an optional [1] public key), leaves the
// reader after it, recognises the key type from the algorithm identifier and hands the parts to
// that type's decoder. Null on failure: (6, 102) for a malformed structure, (6, 128) for a key
// type the library cannot decode, or the decoder's own error.
EVP_PKEY* EVP_parse_public_key(CBS* cbs);
EVP_PKEY* EVP_parse_private_key(CBS* cbs);

// The encoding methods, resp. the constant operation methods, the library has, in the order in
// which they are searched; the count goes to *out_len.
const EVP_PKEY_ASN1_METHOD* const* TESSIL_non_fips_pkey_evp_asn1_methods(size_t* out_len);
const EVP_PKEY_METHOD* const* TESSIL_non_fips_pkey_evp_methods(size_t* out_len);

EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* unused, const uint8_t* in, size_t len);
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);

// The parameter of the signature-context controls: a context string and its length.
struct EVP_PKEY_CTX_SIGNATURE_CONTEXT_PARAMS {
  const uint8_t* context;
  size_t context_len;
};

// Key contexts.

EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, ENGINE* engine);
EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, ENGINE* engine);
EVP_PKEY_CTX* EVP_PKEY_CTX_dup(EVP_PKEY_CTX* ctx);
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx);
// `keytype` and `optype` -1 accept any; the method's result is returned unchanged.
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2);
int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD* md);
// Control command `cmd` with the digest of that name as its pointer argument.
int EVP_PKEY_CTX_md(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md_name);

int EVP_PKEY_sign_init(EVP_PKEY_CTX* ctx);
int EVP_PKEY_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest,
                  size_t digest_len);
int EVP_PKEY_verify_init(EVP_PKEY_CTX* ctx);
int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest,
                    size_t digest_len);
int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx);
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer);
int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* out_key_len);
int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx);
// Generates into *out_pkey (a new object when it is null). On failure the object, even one the
// caller passed, is freed and *out_pkey set to null.
int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** out_pkey);
int EVP_PKEY_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                         uint8_t* shared_secret, size_t* shared_secret_len);
int EVP_PKEY_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len);

// The EC key type: its operations, the curve of generation (keygen and paramgen contexts only),
// and the parameter encoding, of which only named curves (1) exist.
inline constexpr int EVP_PKEY_EC_NAMED_CURVE = 1;
const EVP_PKEY_METHOD* EVP_PKEY_ec_pkey_meth();
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX* ctx, int nid);
int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX* ctx, int encoding);

// RSA and RSA-PSS key types. The setters are control commands on a context of either type
// (the OAEP label only on an RSA one) and return the command's result.

struct bignum_st;
using BIGNUM = bignum_st;

// The argument of the OAEP label command; the context takes over `data`.
struct RSA_OAEP_LABEL_PARAMS {
  uint8_t* data;
  size_t len;
};

const EVP_PKEY_METHOD* EVP_PKEY_rsa_pkey_meth();
const EVP_PKEY_METHOD* EVP_PKEY_rsa_pss_pkey_meth();
// EVP_PKEY_CTX_ctrl for any RSA or RSA-PSS context; another key type's context: (6, 125).
int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2);
int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding);
int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int salt_len);
int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX* ctx, int bits);
// The context takes over `e`.
int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX* ctx, BIGNUM* e);
// The context takes over `label` when the command succeeds.
int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX* ctx, uint8_t* label, size_t label_len);

// HMAC and HKDF key types.

const EVP_PKEY_METHOD* EVP_PKEY_hmac_pkey_meth();
const EVP_PKEY_METHOD* EVP_PKEY_hkdf_pkey_meth();
int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX* ctx, int mode);
int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX* ctx, const uint8_t* key, size_t key_len);
int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX* ctx, const uint8_t* salt, size_t salt_len);
int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const uint8_t* info, size_t info_len);

// Digest signing and verification: a digest context paired with a key context. Finals work on a
// copy, so the context can take more data and finish again.

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                       EVP_PKEY* pkey);
int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e,
                         EVP_PKEY* pkey);
int EVP_DigestSignUpdate(EVP_MD_CTX* ctx, const void* data, size_t len);
int EVP_DigestVerifyUpdate(EVP_MD_CTX* ctx, const void* data, size_t len);
// With a null `out_sig` stores the signature size in *out_sig_len.
int EVP_DigestSignFinal(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len);
int EVP_DigestVerifyFinal(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len);
int EVP_DigestSign(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len, const uint8_t* data,
                   size_t data_len);
int EVP_DigestVerify(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* data,
                     size_t len);

TESSIL_END_NAMESPACE
