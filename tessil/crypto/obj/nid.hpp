/*
 * Gives algorithms the fixed integers that registry lookups return and that records carry in their
 * nid field. The registry keeps the record of a number at position nid - 1, so NID_sha256 (672) is
 * element 671, and 0 stays free to mean that nothing was found.
 */
#pragma once
// Object identifier numbers (NIDs) of the algorithms the library names.

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int NID_undef = 0;
inline constexpr int NID_md5 = 4;
inline constexpr int NID_rsaEncryption = 6;
// Distinct from NID_rsaEncryption, so a comparison with one does not match the other.
inline constexpr int NID_rsa = 19;
inline constexpr int NID_dhKeyAgreement = 28;
inline constexpr int NID_sha1 = 64;
inline constexpr int NID_md5_sha1 = 114;
inline constexpr int NID_dsa = 116;
inline constexpr int NID_ripemd160 = 117;
inline constexpr int NID_md4 = 257;
inline constexpr int NID_X9_62_id_ecPublicKey = 408;
inline constexpr int NID_X9_62_prime256v1 = 415;
inline constexpr int NID_sha256 = 672;
inline constexpr int NID_sha384 = 673;
inline constexpr int NID_sha512 = 674;
// Numeric order does not follow digest size: SHA-224 comes after SHA-512, so ranges of these
// values say nothing about strength.
inline constexpr int NID_sha224 = 675;
inline constexpr int NID_secp224r1 = 713;
inline constexpr int NID_secp256k1 = 714;
inline constexpr int NID_secp384r1 = 715;
inline constexpr int NID_secp521r1 = 716;
inline constexpr int NID_hmac = 855;
inline constexpr int NID_mgf1 = 911;
inline constexpr int NID_rsassaPss = 912;
inline constexpr int NID_X25519 = 948;
inline constexpr int NID_ED25519 = 949;
inline constexpr int NID_sha512_256 = 962;
inline constexpr int NID_sha3_224 = 965;
inline constexpr int NID_sha3_256 = 966;
inline constexpr int NID_sha3_384 = 967;
inline constexpr int NID_sha3_512 = 968;
inline constexpr int NID_hkdf = 969;
inline constexpr int NID_kem = 970;
inline constexpr int NID_sha512_224 = 978;
inline constexpr int NID_shake128 = 979;
inline constexpr int NID_shake256 = 980;
inline constexpr int NID_PQDSA = 993;
inline constexpr int NID_ED25519ph = 997;

TESSIL_END_NAMESPACE
