/*
 * Constant data with no functions: one byte array per identifier and a table, kRows, that ties
 * each array to a NID and two names. An array carries its NID in its name, and the row with that
 * NID points to it and takes the length from sizeof, so bytes and length cannot drift apart. Rows
 * stand in ascending NID order and the last one, 998, equals kNumNids, so adding a higher NID
 * means changing both. The arrays come before kRows because it takes their addresses and sizes.
 */
#pragma once
// The rows of the built-in object registry: NID, short name, long name and the content octets
// of the DER OBJECT IDENTIFIER (dotted form in the comment). Only these rows are filled; the
// other NIDs up to the highest are records without names or identifier.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

namespace obj_dat {

// The arrays leave out the DER tag and length bytes. The first octet packs two arcs as 40 * first
// + second, so 1.2 gives 42, or 0x2a. Later arcs are written in base 128, high group first, with
// the top bit set on all octets but the last: 840 is 6 * 128 + 72, hence 0x86, 0x48, and 113549 is
// 6 * 16384 + 119 * 128 + 13, hence 0x86, 0xf7, 0x0d.
inline constexpr uint8_t kOid4[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05};  // 1.2.840.113549.2.5
inline constexpr uint8_t kOid6[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
// With a first arc of 2 the packing gives 2 * 40 + 5 = 85, or 0x55.
inline constexpr uint8_t kOid19[] = {0x55, 0x08, 0x01, 0x01};  // 2.5.8.1.1
inline constexpr uint8_t kOid28[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};  // 1.2.840.113549.1.3.1
inline constexpr uint8_t kOid64[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};  // 1.3.14.3.2.26
inline constexpr uint8_t kOid116[] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};  // 1.2.840.10040.4.1
inline constexpr uint8_t kOid117[] = {0x2b, 0x24, 0x03, 0x02, 0x01};  // 1.3.36.3.2.1
inline constexpr uint8_t kOid257[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x04};  // 1.2.840.113549.2.4
inline constexpr uint8_t kOid408[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};  // 1.2.840.10045.2.1
inline constexpr uint8_t kOid415[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7
// 2.16 packs to 2 * 40 + 16 = 96, or 0x60, which still fits in one octet.
inline constexpr uint8_t kOid672[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};  // 2.16.840.1.101.3.4.2.1
inline constexpr uint8_t kOid673[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};  // 2.16.840.1.101.3.4.2.2
inline constexpr uint8_t kOid674[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};  // 2.16.840.1.101.3.4.2.3
inline constexpr uint8_t kOid675[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};  // 2.16.840.1.101.3.4.2.4
// The 0x00 is the arc 0, not a terminator, so the bytes can only be read together with their
// length. The arc 132 is 1 * 128 + 4, hence 0x81, 0x04.
inline constexpr uint8_t kOid713[] = {0x2b, 0x81, 0x04, 0x00, 0x21};  // 1.3.132.0.33
inline constexpr uint8_t kOid714[] = {0x2b, 0x81, 0x04, 0x00, 0x0a};  // 1.3.132.0.10
inline constexpr uint8_t kOid715[] = {0x2b, 0x81, 0x04, 0x00, 0x22};  // 1.3.132.0.34
inline constexpr uint8_t kOid716[] = {0x2b, 0x81, 0x04, 0x00, 0x23};  // 1.3.132.0.35
inline constexpr uint8_t kOid912[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};  // 1.2.840.113549.1.1.10
inline constexpr uint8_t kOid948[] = {0x2b, 0x65, 0x6e};  // 1.3.101.110
inline constexpr uint8_t kOid949[] = {0x2b, 0x65, 0x70};  // 1.3.101.112
inline constexpr uint8_t kOid962[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06};  // 2.16.840.1.101.3.4.2.6
inline constexpr uint8_t kOid965[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07};  // 2.16.840.1.101.3.4.2.7
inline constexpr uint8_t kOid966[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08};  // 2.16.840.1.101.3.4.2.8
inline constexpr uint8_t kOid967[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09};  // 2.16.840.1.101.3.4.2.9
inline constexpr uint8_t kOid968[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a};  // 2.16.840.1.101.3.4.2.10
// These 8 octets are also the start of kOid988, kOid989 and kOid990, so a match has to compare the
// length as well as the bytes.
inline constexpr uint8_t kOid970[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04};  // 2.16.840.1.101.3.4.4
inline constexpr uint8_t kOid978[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05};  // 2.16.840.1.101.3.4.2.5
inline constexpr uint8_t kOid979[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0b};  // 2.16.840.1.101.3.4.2.11
inline constexpr uint8_t kOid980[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0c};  // 2.16.840.1.101.3.4.2.12
inline constexpr uint8_t kOid988[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};  // 2.16.840.1.101.3.4.4.1
inline constexpr uint8_t kOid989[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};  // 2.16.840.1.101.3.4.4.2
inline constexpr uint8_t kOid990[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};  // 2.16.840.1.101.3.4.4.3
// 9999 is 78 * 128 + 15, hence 0xce, 0x0f; 99 and 54 are below 128 and take one octet each.
inline constexpr uint8_t kOid991[] = {0x2b, 0xce, 0x0f, 0x63, 0x36};  // 1.3.9999.99.54
inline constexpr uint8_t kOid992[] = {0x2b, 0xce, 0x0f, 0x63, 0x37};  // 1.3.9999.99.55
// Another identifier that is a prefix of others: kOid994 to kOid996 add one octet to it.
inline constexpr uint8_t kOid993[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03};  // 2.16.840.1.101.3.4.3
inline constexpr uint8_t kOid994[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};  // 2.16.840.1.101.3.4.3.17
inline constexpr uint8_t kOid995[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};  // 2.16.840.1.101.3.4.3.18
inline constexpr uint8_t kOid996[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};  // 2.16.840.1.101.3.4.3.19
// 42235 needs three groups, 2 * 16384 + 73 * 128 + 123, hence 0x82, 0xc9, 0x7b.
inline constexpr uint8_t kOid998[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0xc9, 0x7b, 0x06};  // 1.3.6.1.4.1.42235.6

// An aggregate filled by position in kRows, so the field order is part of the table's format. The
// two names have the same type, and swapping them would still compile.
struct Row {
  int nid;
  // Short and long names are looked up separately, so one text may serve as both, as with X25519,
  // or the two may differ only in case, as with SHA256 and sha256.
  const char* sn;
  const char* ln;
  // Null exactly when length is 0. Otherwise it points to an array with static storage, which
  // stays valid for the whole run.
  const uint8_t* data;
  // The table sets this from sizeof, a size_t; the narrowing to int is allowed inside braces
  // because the value is a constant that fits.
  int length;
};

// Rows 114, 855, 969 and 997 have names but a null pointer and length 0, so they can be found by
// name and not by identifier. NIDs, short names, long names and identifiers must each be free of
// duplicates, since a lookup returns a single NID. A new row with an identifier also needs an
// entry in the list that obj_test.cpp compares with openssl.
inline constexpr Row kRows[] = {
    {4, "MD5", "md5", kOid4, sizeof(kOid4)},
    {6, "rsaEncryption", "rsaEncryption", kOid6, sizeof(kOid6)},
    {19, "RSA", "rsa", kOid19, sizeof(kOid19)},
    {28, "dhKeyAgreement", "dhKeyAgreement", kOid28, sizeof(kOid28)},
    {64, "SHA1", "sha1", kOid64, sizeof(kOid64)},
    {114, "MD5-SHA1", "md5-sha1", nullptr, 0},
    {116, "DSA", "dsaEncryption", kOid116, sizeof(kOid116)},
    {117, "RIPEMD160", "ripemd160", kOid117, sizeof(kOid117)},
    {257, "MD4", "md4", kOid257, sizeof(kOid257)},
    {408, "id-ecPublicKey", "id-ecPublicKey", kOid408, sizeof(kOid408)},
    {415, "prime256v1", "prime256v1", kOid415, sizeof(kOid415)},
    {672, "SHA256", "sha256", kOid672, sizeof(kOid672)},
    {673, "SHA384", "sha384", kOid673, sizeof(kOid673)},
    {674, "SHA512", "sha512", kOid674, sizeof(kOid674)},
    {675, "SHA224", "sha224", kOid675, sizeof(kOid675)},
    {713, "secp224r1", "secp224r1", kOid713, sizeof(kOid713)},
    {714, "secp256k1", "secp256k1", kOid714, sizeof(kOid714)},
    {715, "secp384r1", "secp384r1", kOid715, sizeof(kOid715)},
    {716, "secp521r1", "secp521r1", kOid716, sizeof(kOid716)},
    {855, "HMAC", "hmac", nullptr, 0},
    {912, "RSASSA-PSS", "rsassaPss", kOid912, sizeof(kOid912)},
    {948, "X25519", "X25519", kOid948, sizeof(kOid948)},
    {949, "ED25519", "ED25519", kOid949, sizeof(kOid949)},
    {962, "SHA512-256", "sha512-256", kOid962, sizeof(kOid962)},
    {965, "SHA3-224", "sha3-224", kOid965, sizeof(kOid965)},
    {966, "SHA3-256", "sha3-256", kOid966, sizeof(kOid966)},
    {967, "SHA3-384", "sha3-384", kOid967, sizeof(kOid967)},
    {968, "SHA3-512", "sha3-512", kOid968, sizeof(kOid968)},
    {969, "HKDF", "hkdf", nullptr, 0},
    {970, "KEM", "kem", kOid970, sizeof(kOid970)},
    {978, "SHA512-224", "sha512-224", kOid978, sizeof(kOid978)},
    {979, "SHAKE128", "shake128", kOid979, sizeof(kOid979)},
    {980, "SHAKE256", "shake256", kOid980, sizeof(kOid980)},
    {988, "MLKEM512", "MLKEM512", kOid988, sizeof(kOid988)},
    {989, "MLKEM768", "MLKEM768", kOid989, sizeof(kOid989)},
    {990, "MLKEM1024", "MLKEM1024", kOid990, sizeof(kOid990)},
    {991, "X25519MLKEM768", "X25519MLKEM768", kOid991, sizeof(kOid991)},
    {992, "SecP256r1MLKEM768", "SecP256r1MLKEM768", kOid992, sizeof(kOid992)},
    {993, "PQDSA", "PQDSA", kOid993, sizeof(kOid993)},
    {994, "MLDSA44", "MLDSA44", kOid994, sizeof(kOid994)},
    {995, "MLDSA65", "MLDSA65", kOid995, sizeof(kOid995)},
    {996, "MLDSA87", "MLDSA87", kOid996, sizeof(kOid996)},
    {997, "ED25519ph", "ED25519ph", nullptr, 0},
    {998, "SecP384r1MLKEM1024", "SecP384r1MLKEM1024", kOid998, sizeof(kOid998)},
};

// NID 1 to kNumNids; NID 0 is "undefined" and has no record.
inline constexpr int kNumNids = 998;

}  // namespace obj_dat

TESSIL_END_NAMESPACE
