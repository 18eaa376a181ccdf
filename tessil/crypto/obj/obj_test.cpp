/*
 * Tests the registry in three ways: lookups with fixed answers, a walk over the sorted indexes,
 * and a comparison with identifiers encoded by the openssl command. The index walk feeds each
 * entry back through the public lookup, so order and search are checked together. The literal 998
 * is the highest NID and has to change with the table. The last test needs an openssl program it
 * can run and a working /dev/stdout.
 */
#include "tessil/crypto/obj/obj.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tessil/crypto/obj/internal.hpp"
#include "tessil/crypto/obj/obj_dat.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;

// The decoded bytes sit in a named local so that they live until the lookup has returned.
int cbs2nid(const std::string& hex) {
  const Bytes b = from_hex(hex);
  CBS cbs;
  CBS_init(&cbs, b.data(), b.size());
  return OBJ_cbs2nid(&cbs);
}

TEST(Obj, Lookups) {
  EXPECT_EQ(cbs2nid("2a864886f70d010101"), 6);
  EXPECT_EQ(cbs2nid("2b6570"), 949);
  EXPECT_EQ(cbs2nid("55080101"), 19);
  EXPECT_EQ(cbs2nid(""), 0);
  // The octets of NID 6 plus one extra byte: a known prefix must not count as a match.
  EXPECT_EQ(cbs2nid("2a864886f70d01010199"), 0);
  EXPECT_EQ(cbs2nid("608648016503040201"), 672);

  EXPECT_EQ(OBJ_sn2nid("SHA256"), 672);
  // This text is the long name of 672, so the miss shows both that case matters and that the two
  // name spaces are kept apart.
  EXPECT_EQ(OBJ_sn2nid("sha256"), 0);
  EXPECT_EQ(OBJ_ln2nid("sha256"), 672);
  EXPECT_EQ(OBJ_ln2nid("HMAC"), 0);
  EXPECT_EQ(OBJ_ln2nid("hmac"), 855);
  EXPECT_EQ(OBJ_sn2nid("HMAC"), 855);
  EXPECT_EQ(OBJ_sn2nid("prime256v1"), 415);
  EXPECT_EQ(OBJ_sn2nid("secp256k1"), 714);
  EXPECT_EQ(OBJ_ln2nid("secp256k1"), 714);
  EXPECT_EQ(cbs2nid("2b8104000a"), 714);
  EXPECT_EQ(OBJ_ln2nid("dsaEncryption"), 116);
  EXPECT_EQ(OBJ_sn2nid(""), 0);
  // A proper prefix of SHA256, which a comparison limited to the length of the query would wrongly
  // accept.
  EXPECT_EQ(OBJ_sn2nid("SHA25"), 0);

  // An object that carries a NID is answered without a search.
  const uint8_t other[] = {0x2b, 0x65, 0x70};
  // NID and bytes disagree on purpose: the bytes belong to 949, so an answer of 415 can only come
  // from the nid field.
  ASN1_OBJECT preset{nullptr, nullptr, 415, 3, other, 0};
  EXPECT_EQ(OBJ_obj2nid(&preset), 415);
  preset.nid = 0;
  EXPECT_EQ(OBJ_obj2nid(&preset), 949);
  EXPECT_EQ(OBJ_obj2nid(nullptr), 0);

  const ASN1_OBJECT a{nullptr, nullptr, 0, 3, other, 0};
  const uint8_t longer[] = {0x2b, 0x65, 0x70, 0x01};
  const uint8_t smaller[] = {0x2b, 0x65, 0x6e};
  const ASN1_OBJECT b{nullptr, nullptr, 0, 4, longer, 0}, c{nullptr, nullptr, 0, 3, smaller, 0},
      empty{nullptr, nullptr, 0, 0, nullptr, 0};
  // The first three bytes are equal, so length 3 against 4 decides.
  EXPECT_LT(OBJ_cmp(&a, &b), 0);
  // Equal lengths, so the last byte decides: 0x70 is greater than 0x6e.
  EXPECT_GT(OBJ_cmp(&a, &c), 0);
  EXPECT_EQ(OBJ_cmp(&a, &a), 0);
  // Both data pointers are null here, so length 0 has to compare equal without needing any bytes.
  EXPECT_EQ(OBJ_cmp(&empty, &empty), 0);
}

TEST(Obj, TableAndIndexesAgree) {
  EXPECT_EQ(obj_num_builtin(), 998u);
  // A record's position must equal its NID, including the numbers that have no row in kRows.
  for (int nid = 1; nid <= 998; nid++) EXPECT_EQ(obj_builtin(nid)->nid, nid);
  EXPECT_EQ(obj_builtin(0), nullptr);
  EXPECT_EQ(obj_builtin(999), nullptr);
  // Each index is sorted, names exactly its own rows, and finds each of them.
  const auto by_oid = obj_index_by_oid();
  for (size_t i = 0; i < by_oid.count; i++) {
    const ASN1_OBJECT* o = obj_builtin(by_oid.nids[i]);
    ASSERT_GT(o->length, 0);
    if (i > 0) {
      // Strictly less, so this rules out duplicates as well as wrong order.
      EXPECT_LT(OBJ_cmp(obj_builtin(by_oid.nids[i - 1]), o), 0);
    }
    ASN1_OBJECT probe = *o;
    // Clearing the NID in a copy forces a search by bytes; with it left in place the lookup would
    // just hand it back.
    probe.nid = 0;
    EXPECT_EQ(OBJ_obj2nid(&probe), o->nid);
  }
  const auto by_sn = obj_index_by_short_name(), by_ln = obj_index_by_long_name();
  for (size_t i = 0; i < by_sn.count; i++) {
    const ASN1_OBJECT* o = obj_builtin(by_sn.nids[i]);
    if (i > 0) {
      EXPECT_LT(std::strcmp(obj_builtin(by_sn.nids[i - 1])->sn, o->sn), 0);
    }
    EXPECT_EQ(OBJ_sn2nid(o->sn), o->nid);
  }
  for (size_t i = 0; i < by_ln.count; i++) {
    const ASN1_OBJECT* o = obj_builtin(by_ln.nids[i]);
    if (i > 0) {
      EXPECT_LT(std::strcmp(obj_builtin(by_ln.nids[i - 1])->ln, o->ln), 0);
    }
    EXPECT_EQ(OBJ_ln2nid(o->ln), o->nid);
  }
  size_t with_oid = 0, with_sn = 0;
  for (const auto& row : obj_dat::kRows) {
    // The comparison adds 1 or 0, so this counts the rows that have an identifier.
    with_oid += row.length > 0;
    with_sn += row.sn != nullptr;
  }
  EXPECT_EQ(by_oid.count, with_oid);
  EXPECT_EQ(by_sn.count, with_sn);
}

// openssl writes each listed identifier; its content octets are the registry's.
TEST(Obj, IdentifiersMatchOpensslEncoding) {
  struct Row {
    int nid;
    // Typed separately from the byte arrays, so an error in either one shows up as a mismatch.
    const char* dotted;
  };
  const Row rows[] = {
      {4, "1.2.840.113549.2.5"},     {6, "1.2.840.113549.1.1.1"},   {19, "2.5.8.1.1"},
      {28, "1.2.840.113549.1.3.1"},  {64, "1.3.14.3.2.26"},         {116, "1.2.840.10040.4.1"},
      {117, "1.3.36.3.2.1"},         {257, "1.2.840.113549.2.4"},   {408, "1.2.840.10045.2.1"},
      {415, "1.2.840.10045.3.1.7"},  {672, "2.16.840.1.101.3.4.2.1"}, {673, "2.16.840.1.101.3.4.2.2"},
      {674, "2.16.840.1.101.3.4.2.3"}, {675, "2.16.840.1.101.3.4.2.4"}, {713, "1.3.132.0.33"},
      {714, "1.3.132.0.10"},         {715, "1.3.132.0.34"},         {716, "1.3.132.0.35"},
      {912, "1.2.840.113549.1.1.10"},
      {948, "1.3.101.110"},          {949, "1.3.101.112"},          {962, "2.16.840.1.101.3.4.2.6"},
      {965, "2.16.840.1.101.3.4.2.7"}, {966, "2.16.840.1.101.3.4.2.8"}, {967, "2.16.840.1.101.3.4.2.9"},
      {968, "2.16.840.1.101.3.4.2.10"}, {970, "2.16.840.1.101.3.4.4"}, {978, "2.16.840.1.101.3.4.2.5"},
      {979, "2.16.840.1.101.3.4.2.11"}, {980, "2.16.840.1.101.3.4.2.12"}, {988, "2.16.840.1.101.3.4.4.1"},
      {989, "2.16.840.1.101.3.4.4.2"}, {990, "2.16.840.1.101.3.4.4.3"}, {991, "1.3.9999.99.54"},
      {992, "1.3.9999.99.55"},       {993, "2.16.840.1.101.3.4.3"}, {994, "2.16.840.1.101.3.4.3.17"},
      {995, "2.16.840.1.101.3.4.3.18"}, {996, "2.16.840.1.101.3.4.3.19"},
      {998, "1.3.6.1.4.1.42235.6"},
  };
  // One openssl run writes them all as a SEQUENCE of OBJECT IDENTIFIERs.
  test_support::TempDir dir;
  std::string conf = "asn1=SEQUENCE:seq\n[seq]\n";
  for (size_t i = 0; i < std::size(rows); i++) {
    // One line per entry, such as o0=OID:1.2.840.113549.2.5; the order of the lines sets the order
    // in the SEQUENCE.
    conf += "o" + std::to_string(i) + "=OID:" + rows[i].dotted + "\n";
  }
  const auto path = dir.write("oids.cnf", conf).string();
  // -noout suppresses the readable dump, so standard output carries only the DER bytes.
  const std::string written =
      test_support::output_of({"openssl", "asn1parse", "-genconf", path, "-noout", "-out", "/dev/stdout"});
  const Bytes der(written.begin(), written.end());
  size_t with_identifier = 0;
  for (int nid = 1; nid <= 998; nid++) with_identifier += obj_builtin(nid)->length > 0;
  // Fails when a registry record gains an identifier that the list above lacks.
  EXPECT_EQ(with_identifier, std::size(rows)) << "every row with an identifier is checked";
  CBS cbs, seq;
  CBS_init(&cbs, der.data(), der.size());
  ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE));
  for (const auto& r : rows) {
    CBS oid;
    // Each read moves seq past one element, so the loop has to follow the order in which the lines
    // were written.
    ASSERT_TRUE(CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) << r.dotted;
    const ASN1_OBJECT* o = obj_builtin(r.nid);
    EXPECT_TRUE(CBS_mem_equal(&oid, o->data, static_cast<size_t>(o->length))) << r.dotted;
    EXPECT_EQ(OBJ_cbs2nid(&oid), r.nid) << r.dotted;
  }
  // Nothing may be left over once each listed identifier has been read.
  EXPECT_EQ(CBS_len(&seq), 0u);
}

}  // namespace
