#pragma once
// Building and parsing encoded keys in tests: SubjectPublicKeyInfo and PKCS#8 around given
// contents, one tagged element, and the library's parsers and private-key encoder on byte
// vectors.

#include <gtest/gtest.h>

#include <initializer_list>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_test {

inline Bytes finish(tessil::CBB* cbb) {
  uint8_t* data = nullptr;
  size_t len = 0;
  EXPECT_TRUE(tessil::CBB_finish(cbb, &data, &len));
  Bytes out(data, data + len);
  tessil::TESSIL_free(data);
  return out;
}

// A DER INTEGER of a non-negative hexadecimal value.
inline Bytes der_int(const std::string& hex) {
  tessil::CBB cbb;
  tessil::CBB_init(&cbb, 64);
  EXPECT_TRUE(tessil::BN_marshal_asn1(&cbb, hex_num(hex).get()));
  return finish(&cbb);
}

// The parts one after another.
inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// PrivateKeyInfo { 0, { oid, params }, OCTET STRING { inner } } around the private-key contents;
// `params` are the algorithm identifier's parameter bytes (possibly none).
inline Bytes pkcs8_with_params(const Bytes& oid, const Bytes& params, const Bytes& inner) {
  using namespace tessil;
  CBB cbb, seq, alg, obj, octets;
  CBB_init(&cbb, 64);
  CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  CBB_add_asn1_uint64(&seq, 0);
  CBB_add_asn1(&seq, &alg, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT);
  CBB_add_bytes(&obj, oid.data(), oid.size());
  CBB_add_bytes(&alg, params.data(), params.size());
  CBB_add_asn1(&seq, &octets, CBS_ASN1_OCTETSTRING);
  CBB_add_bytes(&octets, inner.data(), inner.size());
  return finish(&cbb);
}

// SubjectPublicKeyInfo { { oid, params }, BIT STRING (0 unused bits, key) }.
inline Bytes spki_with_params(const Bytes& oid, const Bytes& params, const Bytes& key) {
  using namespace tessil;
  CBB cbb, seq, alg, obj, bits;
  CBB_init(&cbb, 64);
  CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&seq, &alg, CBS_ASN1_SEQUENCE);
  CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT);
  CBB_add_bytes(&obj, oid.data(), oid.size());
  CBB_add_bytes(&alg, params.data(), params.size());
  CBB_add_asn1(&seq, &bits, CBS_ASN1_BITSTRING);
  CBB_add_u8(&bits, 0);
  CBB_add_bytes(&bits, key.data(), key.size());
  return finish(&cbb);
}

// The same without parameters, or with a NULL.
inline Bytes pkcs8(const Bytes& oid, const Bytes& inner, bool null_params = false) {
  return pkcs8_with_params(oid, null_params ? Bytes{0x05, 0x00} : Bytes{}, inner);
}
inline Bytes spki(const Bytes& oid, const Bytes& key, bool null_params = false) {
  return spki_with_params(oid, null_params ? Bytes{0x05, 0x00} : Bytes{}, key);
}

inline Bytes tagged(tessil::CBS_ASN1_TAG tag, const Bytes& contents) {
  using namespace tessil;
  CBB cbb, inner;
  CBB_init(&cbb, 64);
  CBB_add_asn1(&cbb, &inner, tag);
  CBB_add_bytes(&inner, contents.data(), contents.size());
  return finish(&cbb);
}

inline tessil::EVP_PKEY* parse_private(const Bytes& der) {
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, der.data(), der.size());
  return tessil::EVP_parse_private_key(&cbs);
}
inline tessil::EVP_PKEY* parse_public(const Bytes& der) {
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, der.data(), der.size());
  return tessil::EVP_parse_public_key(&cbs);
}

// The key's PKCS#8 (resp. SubjectPublicKeyInfo) encoding through its method; empty on failure.
inline Bytes encode_private(const tessil::EVP_PKEY* pkey) {
  tessil::CBB cbb;
  tessil::CBB_init(&cbb, 64);
  if (!pkey->ameth->priv_encode(&cbb, pkey)) {
    tessil::CBB_cleanup(&cbb);
    return {};
  }
  return finish(&cbb);
}
inline Bytes encode_public(const tessil::EVP_PKEY* pkey) {
  tessil::CBB cbb;
  tessil::CBB_init(&cbb, 64);
  if (!pkey->ameth->pub_encode(&cbb, pkey)) {
    tessil::CBB_cleanup(&cbb);
    return {};
  }
  return finish(&cbb);
}

// An encoding the library's encoder would write: it parses to a key of `type` that encodes back
// to the same bytes.
inline void expect_round_trip(const Bytes& der, bool is_private, int type) {
  tessil::EVP_PKEY* pkey = is_private ? parse_private(der) : parse_public(der);
  ASSERT_NE(pkey, nullptr) << to_hex(der);
  EXPECT_EQ(tessil::EVP_PKEY_id(pkey), type);
  EXPECT_EQ(is_private ? encode_private(pkey) : encode_public(pkey), der);
  tessil::EVP_PKEY_free(pkey);
}

}  // namespace tessil_test
