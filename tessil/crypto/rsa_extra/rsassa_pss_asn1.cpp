// RSASSA-PSS parameters (RFC 4055): the records of an RSA-PSS key's restrictions, read from
// their DER form, built for a new key, and turned back into digests and a salt length.

#include <cstdint>
#include <cstring>
#include <limits>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/obj/nid.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// An entry holds the NID, the OID's content octets without tag and length, and their count. The
// count is needed because the array is larger than the shorter OIDs and padded with zeros.
constexpr RSA_PSS_SUPPORTED_ALGOR sha1_func = {NID_sha1, {0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5};
constexpr RSA_PSS_SUPPORTED_ALGOR sha224_func = {
    NID_sha224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9};
constexpr RSA_PSS_SUPPORTED_ALGOR sha256_func = {
    NID_sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9};
constexpr RSA_PSS_SUPPORTED_ALGOR sha384_func = {
    NID_sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9};
constexpr RSA_PSS_SUPPORTED_ALGOR sha512_func = {
    NID_sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9};
constexpr RSA_PSS_SUPPORTED_ALGOR MGF1 = {
    NID_mgf1, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08}, 9};

// The lists searched in order, each ended by a null entry.
constexpr const RSA_PSS_SUPPORTED_ALGOR* rsa_pss_hash_functions[] = {
    &sha1_func, &sha224_func, &sha256_func, &sha384_func, &sha512_func, nullptr};
// MGF1 is the one mask generation function accepted; any other OID ends in the
// unsupported-algorithm error.
constexpr const RSA_PSS_SUPPORTED_ALGOR* rsa_pss_mg_functions[] = {&MGF1, nullptr};

// The four fields carry constructed context tags 0 to 3. Each tag wraps a complete element, which
// is why the parsers below read their own SEQUENCE or INTEGER inside it.
constexpr CBS_ASN1_TAG kHashTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
constexpr CBS_ASN1_TAG kMaskGenTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
constexpr CBS_ASN1_TAG kSaltTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 2;
constexpr CBS_ASN1_TAG kTrailerTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 3;

// The default salt length and the only trailer field.
constexpr int64_t kDefaultSaltLen = 20;
constexpr int64_t kTrailerFieldBc = 1;

void put_decode_error() { TESSIL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR); }
void put_unsupported() { TESSIL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM); }

// A new identifier for the first entry of `list` with the OID's content octets, or null.
RSA_ALGOR_IDENTIFIER* parse_oid(const CBS* oid, const RSA_PSS_SUPPORTED_ALGOR* const* list) {
  for (; *list != nullptr; list++) {
    // The length is compared first, so that memcmp stays within the input's octets and a mere
    // prefix does not match.
    if (CBS_len(oid) == (*list)->oid_len &&
        std::memcmp(CBS_data(oid), (*list)->oid, (*list)->oid_len) == 0) {
      RSA_ALGOR_IDENTIFIER* ret = RSA_ALGOR_IDENTIFIER_new();
      if (ret != nullptr) {
        ret->nid = (*list)->nid;
      }
      return ret;
    }
  }
  // Reached when no entry matches. A failed allocation returns null above without this error.
  put_unsupported();
  return nullptr;
}

// One digest identifier: SEQUENCE { OID, NULL OPTIONAL }, nothing after it in `cbs`.
RSA_ALGOR_IDENTIFIER* parse_digest_identifier(CBS* cbs) {
  // Structural failures queue no RSA error here; parse_optional adds the decode error, for the
  // outer hash directly and for the MGF1 digest through parse_mask_gen.
  CBS seq, oid;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || CBS_len(cbs) != 0 ||
      !CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
    return nullptr;
  }
  // The parameters may be absent or an empty NULL; a NULL with contents, or anything after it, is
  // refused.
  if (CBS_len(&seq) != 0) {
    CBS null_params;
    if (!CBS_get_asn1(&seq, &null_params, CBS_ASN1_NULL) || CBS_len(&null_params) != 0 ||
        CBS_len(&seq) != 0) {
      return nullptr;
    }
  }
  return parse_oid(&oid, rsa_pss_hash_functions);
}

// The MGF1 identifier with its digest: SEQUENCE { OID MGF1, SEQUENCE { digest } }.
RSA_MGA_IDENTIFIER* parse_mask_gen(CBS* cbs) {
  CBS seq, oid;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || CBS_len(cbs) != 0 ||
      !CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
    return nullptr;
  }
  RSA_MGA_IDENTIFIER* mga = RSA_MGA_IDENTIFIER_new();
  if (mga == nullptr) {
    return nullptr;
  }
  mga->mask_gen = parse_oid(&oid, rsa_pss_mg_functions);
  // The new record starts zeroed, so if the OID is refused one_way_hash is still null and the
  // single test below covers both failures.
  if (mga->mask_gen != nullptr) {
    mga->one_way_hash = parse_digest_identifier(&seq);
  }
  if (mga->one_way_hash == nullptr) {
    RSA_MGA_IDENTIFIER_free(mga);
    return nullptr;
  }
  return mga;
}

// One INTEGER as a signed 64-bit value, nothing after it.
RSA_INTEGER* parse_integer(CBS* cbs) {
  int64_t value;
  // Raises its own error, unlike the identifier parsers, so its callers pass false for
  // `decode_error` to avoid queuing the same one twice.
  if (!CBS_get_asn1_int64(cbs, &value) || CBS_len(cbs) != 0) {
    put_decode_error();
    return nullptr;
  }
  RSA_INTEGER* ret = RSA_INTEGER_new();
  if (ret != nullptr) {
    ret->value = value;
  }
  return ret;
}

// Reads the optional element with `tag` into *out through `parse`. False on failure; an element
// `parse` refuses adds (4, 102) when `decode_error` is set.
template <class T, class Parse>
bool parse_optional(CBS* seq, CBS_ASN1_TAG tag, T** out, Parse parse, bool decode_error) {
  // An absent element is a success that leaves *out null, and the readers of the record take null
  // as the default. A malformed element is a failure instead.
  CBS child;
  int present;
  if (!CBS_get_optional_asn1(seq, &child, &present, tag)) {
    put_decode_error();
    return false;
  }
  if (!present) {
    return true;
  }
  *out = parse(&child);
  if (*out == nullptr && decode_error) {
    put_decode_error();
  }
  return *out != nullptr;
}

// The set of digests a record may name; a null result is how the callers recognise an unsupported
// NID.
const EVP_MD* digest_of(int nid) {
  switch (nid) {
    case NID_sha1:
      return EVP_sha1();
    case NID_sha224:
      return EVP_sha224();
    case NID_sha256:
      return EVP_sha256();
    case NID_sha384:
      return EVP_sha384();
    case NID_sha512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

// A new identifier of a digest that may be recorded (SHA-224 to SHA-512), or null with (4, 128).
RSA_ALGOR_IDENTIFIER* recordable_digest(const EVP_MD* md) {
  // SHA-1 is refused here because it is the default and is expressed by leaving the field out.
  // RSASSA_PSS_PARAMS_create filters it with is_default_digest first.
  const int nid = EVP_MD_type(md);
  if (nid == NID_sha1 || digest_of(nid) == nullptr) {
    put_unsupported();
    return nullptr;
  }
  RSA_ALGOR_IDENTIFIER* ret = RSA_ALGOR_IDENTIFIER_new();
  if (ret != nullptr) {
    ret->nid = nid;
  }
  return ret;
}

// A null digest counts as SHA-1, so both lead to an absent field.
bool is_default_digest(const EVP_MD* md) { return md == nullptr || EVP_MD_type(md) == NID_sha1; }

}  // namespace

RSA_INTEGER* RSA_INTEGER_new() {
  // The constructors return zeroed memory. The parsers and RSASSA_PSS_PARAMS_create rely on it: a
  // member not yet filled is null, which reads as absent and lets a half-built record go to its
  // free function.
  return static_cast<RSA_INTEGER*>(TESSIL_zalloc(sizeof(RSA_INTEGER)));
}
RSA_ALGOR_IDENTIFIER* RSA_ALGOR_IDENTIFIER_new() {
  return static_cast<RSA_ALGOR_IDENTIFIER*>(TESSIL_zalloc(sizeof(RSA_ALGOR_IDENTIFIER)));
}
RSA_MGA_IDENTIFIER* RSA_MGA_IDENTIFIER_new() {
  return static_cast<RSA_MGA_IDENTIFIER*>(TESSIL_zalloc(sizeof(RSA_MGA_IDENTIFIER)));
}
RSASSA_PSS_PARAMS* RSASSA_PSS_PARAMS_new() {
  return static_cast<RSASSA_PSS_PARAMS*>(TESSIL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
}

void RSA_INTEGER_free(RSA_INTEGER* ptr) { TESSIL_free(ptr); }
void RSA_ALGOR_IDENTIFIER_free(RSA_ALGOR_IDENTIFIER* ptr) { TESSIL_free(ptr); }

void RSA_MGA_IDENTIFIER_free(RSA_MGA_IDENTIFIER* ptr) {
  if (ptr == nullptr) {
    return;
  }
  RSA_ALGOR_IDENTIFIER_free(ptr->mask_gen);
  RSA_ALGOR_IDENTIFIER_free(ptr->one_way_hash);
  TESSIL_free(ptr);
}

// Owns all four parts, so a part must not be shared between two records.
void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS* ptr) {
  if (ptr == nullptr) {
    return;
  }
  RSA_ALGOR_IDENTIFIER_free(ptr->hash_algor);
  RSA_MGA_IDENTIFIER_free(ptr->mask_gen_algor);
  RSA_INTEGER_free(ptr->salt_len);
  RSA_INTEGER_free(ptr->trailer_field);
  TESSIL_free(ptr);
}

// Empty input means a key without restrictions: it returns 1 and does not touch *out, so the
// caller has to set *out to null beforehand to tell this case apart.
int RSASSA_PSS_parse_params(CBS* params, RSASSA_PSS_PARAMS** out) {
  if (CBS_len(params) == 0) {
    return 1;  // no restrictions
  }
  CBS seq;
  if (!CBS_get_asn1(params, &seq, CBS_ASN1_SEQUENCE) || CBS_len(params) != 0) {
    return 0;
  }
  // Holds the parts until they are known to be good; fields that stay null were absent.
  RSASSA_PSS_PARAMS parts = {};
  // The fields are tried in tag order and the first failure stops the chain. A field that comes
  // too early or twice is not consumed and shows up as leftover data below.
  bool ok = parse_optional(&seq, kHashTag, &parts.hash_algor, parse_digest_identifier, true) &&
            parse_optional(&seq, kMaskGenTag, &parts.mask_gen_algor, parse_mask_gen, true) &&
            parse_optional(&seq, kSaltTag, &parts.salt_len, parse_integer, false);
  // Just the sign is checked here. A length too large for int is still stored, and
  // RSASSA_PSS_PARAMS_get refuses it.
  if (ok && parts.salt_len != nullptr && parts.salt_len->value < 0) {
    TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LEN);
    ok = false;
  }
  ok = ok && parse_optional(&seq, kTrailerTag, &parts.trailer_field, parse_integer, false);
  if (ok && parts.trailer_field != nullptr && parts.trailer_field->value != kTrailerFieldBc) {
    TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER_FIELD);
    ok = false;
  }
  // Whatever is left (an unknown element, or the known ones out of order) is refused.
  ok = ok && CBS_len(&seq) == 0;
  RSASSA_PSS_PARAMS* ret = ok ? RSASSA_PSS_PARAMS_new() : nullptr;
  // Covers both refused input and a failed allocation; in either case the parts still belong to
  // this function. After the copy below they belong to *ret.
  if (ret == nullptr) {
    RSA_ALGOR_IDENTIFIER_free(parts.hash_algor);
    RSA_MGA_IDENTIFIER_free(parts.mask_gen_algor);
    RSA_INTEGER_free(parts.salt_len);
    RSA_INTEGER_free(parts.trailer_field);
    return 0;
  }
  *ret = parts;
  *out = ret;
  return 1;
}

// Records just what differs from the defaults. SHA-256 twice with salt length 32 fills three
// fields, while SHA-1 twice with 20 gives a record with every field null.
int RSASSA_PSS_PARAMS_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen,
                             RSASSA_PSS_PARAMS** out) {
  // Nothing asked for means no restrictions: success with *out untouched, the same convention as
  // in RSASSA_PSS_parse_params.
  if (sigmd == nullptr && mgf1md == nullptr && saltlen == RSA_PSS_SALTLEN_AUTO) {
    return 1;
  }
  RSASSA_PSS_PARAMS* pss = RSASSA_PSS_PARAMS_new();
  if (pss == nullptr) {
    return 0;
  }
  bool ok = true;
  if (!is_default_digest(sigmd)) {
    pss->hash_algor = recordable_digest(sigmd);
    ok = pss->hash_algor != nullptr;
  }
  if (ok && !is_default_digest(mgf1md)) {
    // mask_gen stays null in this record; RSASSA_PSS_PARAMS_get looks at one_way_hash alone.
    pss->mask_gen_algor = RSA_MGA_IDENTIFIER_new();
    ok = pss->mask_gen_algor != nullptr &&
         (pss->mask_gen_algor->one_way_hash = recordable_digest(mgf1md)) != nullptr;
  }
  // Refuses negative lengths that remain after the early return above. This failure queues no
  // error of its own.
  ok = ok && saltlen >= 0;
  // 20 is expressed by the absent field, and RSASSA_PSS_PARAMS_get turns that back into 20.
  if (ok && saltlen != kDefaultSaltLen) {
    pss->salt_len = RSA_INTEGER_new();
    ok = pss->salt_len != nullptr;
    if (ok) {
      pss->salt_len->value = saltlen;
    }
  }
  if (!ok) {
    RSASSA_PSS_PARAMS_free(pss);
    return 0;
  }
  *out = pss;
  return 1;
}

// The reverse of creating or parsing: null fields become SHA-1, SHA-1 and 20. A null record fails,
// so an unrestricted key has to be handled before the call. Outputs are written one after another,
// so after a failure some may already have changed.
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS* pss, const EVP_MD** md,
                          const EVP_MD** mgf1md, int* saltlen) {
  if (pss == nullptr || md == nullptr || mgf1md == nullptr || saltlen == nullptr) {
    return 0;
  }
  *md = pss->hash_algor == nullptr ? EVP_sha1() : digest_of(pss->hash_algor->nid);
  if (*md == nullptr) {
    put_unsupported();
    return 0;
  }
  // The digest can be missing at two levels, with no mask generation record or with a record
  // lacking its hash; both mean SHA-1.
  const RSA_ALGOR_IDENTIFIER* mgf1_hash =
      pss->mask_gen_algor == nullptr ? nullptr : pss->mask_gen_algor->one_way_hash;
  *mgf1md = mgf1_hash == nullptr ? EVP_sha1() : digest_of(mgf1_hash->nid);
  if (*mgf1md == nullptr) {
    put_unsupported();
    return 0;
  }
  if (pss->salt_len == nullptr) {
    *saltlen = static_cast<int>(kDefaultSaltLen);
  } else {
    // A length beyond int would change its value when narrowed: it is as invalid as a negative
    // one.
    const int64_t value = pss->salt_len->value;
    // With a 32-bit int, 2147483648 would turn into a negative length.
    if (value < 0 || value > std::numeric_limits<int>::max()) {
      TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LEN);
      return 0;
    }
    *saltlen = static_cast<int>(value);
  }
  // Checked again because a record need not have come through the parser.
  if (pss->trailer_field != nullptr && pss->trailer_field->value != kTrailerFieldBc) {
    TESSIL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER_FIELD);
    return 0;
  }
  return 1;
}

TESSIL_END_NAMESPACE
