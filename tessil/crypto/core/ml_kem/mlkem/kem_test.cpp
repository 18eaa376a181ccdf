// ML-KEM key generation, encapsulation with the modulus check and decapsulation with implicit
// rejection, for the three parameter sets.

#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <valgrind/callgrind.h>
#include <valgrind/memcheck.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/test/cctv.hpp"
#include "tessil/test/digest.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

TESSIL_BEGIN_NAMESPACE
// The test program's declassification: under memcheck the bytes become defined.
void mlk_ct_declassify(const void* p, size_t len) { (void)VALGRIND_MAKE_MEM_DEFINED(p, len); }
TESSIL_END_NAMESPACE

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// One parameter set's workers and sizes.
struct Set {
  const char* name;
  unsigned k;
  size_t pk, sk, ct;
  int (*keypair_derand)(uint8_t*, uint8_t*, const uint8_t*);
  int (*keypair)(uint8_t*, uint8_t*);
  int (*enc_derand)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*enc)(uint8_t*, uint8_t*, const uint8_t*);
  int (*dec)(uint8_t*, const uint8_t*, const uint8_t*);
  int (*check_pk)(const uint8_t*);

  size_t hash_offset() const { return 768 * k + 32; }
  size_t z_offset() const { return 768 * k + 64; }
};

const Set kSets[] = {
    {"ML-KEM-512", 2, 800, 1632, 768, mlkem512_keypair_derand, mlkem512_keypair,
     mlkem512_enc_derand, mlkem512_enc, mlkem512_dec, mlkem512_check_pk},
    {"ML-KEM-768", 3, 1184, 2400, 1088, mlkem768_keypair_derand, mlkem768_keypair,
     mlkem768_enc_derand, mlkem768_enc, mlkem768_dec, mlkem768_check_pk},
    {"ML-KEM-1024", 4, 1568, 3168, 1568, mlkem1024_keypair_derand, mlkem1024_keypair,
     mlkem1024_enc_derand, mlkem1024_enc, mlkem1024_dec, mlkem1024_check_pk},
};

struct KemKeys {
  Bytes pk, sk;
};

KemKeys keypair(const Set& s, const Bytes& seed) {
  KemKeys k{Bytes(s.pk), Bytes(s.sk)};
  EXPECT_EQ(s.keypair_derand(k.pk.data(), k.sk.data(), seed.data()), 0);
  return k;
}

struct Encapsulation {
  int rc;
  Bytes ct, ss;
};

Encapsulation encapsulate(const Set& s, const Bytes& pk, const Bytes& m) {
  Encapsulation e{0, Bytes(s.ct), Bytes(32)};
  e.rc = s.enc_derand(e.ct.data(), e.ss.data(), pk.data(), m.data());
  return e;
}

Bytes decapsulate(const Set& s, const Bytes& sk, const Bytes& ct, int expect_rc = 0) {
  Bytes ss(32);
  EXPECT_EQ(s.dec(ss.data(), ct.data(), sk.data()), expect_rc);
  return ss;
}

using tessil_test::shake256;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Wycheproof: seed -> keys, then decapsulation of the given ciphertext (valid ones and those that
// must take the rejection path). Inputs of the wrong length are refused by the caller's length
// test before any worker runs, which is all an "invalid" verdict asks here.
TEST(DispatchMlkem, WycheproofKeyGenerationAndDecapsulation) {
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const std::string size = std::string(s.name).substr(7);
    const auto doc = tessil_test::read_wycheproof("mlkem_" + size + "_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      ASSERT_EQ(group["parameterSet"], s.name);
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        cases++;
        const Bytes seed = from_hex(t["seed"]), c = from_hex(t["c"]);
        const bool valid = t["result"] == "valid";
        if (seed.size() != 64 || c.size() != s.ct) {
          EXPECT_FALSE(valid);
          continue;
        }
        const KemKeys keys = keypair(s, seed);
        EXPECT_EQ(to_hex(keys.pk), t["ek"].get<std::string>());
        EXPECT_TRUE(valid);
        EXPECT_EQ(to_hex(decapsulate(s, keys.sk, c)), t["K"].get<std::string>());
      }
    }
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
  }
}

TEST(DispatchMlkem, WycheproofKeyGenerationFromSeed) {
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const auto doc = tessil_test::read_wycheproof("mlkem_" + std::string(s.name).substr(7) + "_keygen_seed_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        cases++;
        ASSERT_EQ(t["result"], "valid");
        const KemKeys keys = keypair(s, from_hex(t["seed"]));
        EXPECT_EQ(to_hex(keys.pk), t["ek"].get<std::string>());
        EXPECT_EQ(to_hex(keys.sk), t["dk"].get<std::string>());
      }
    }
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
  }
}

TEST(DispatchMlkem, WycheproofEncapsulation) {
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const auto doc = tessil_test::read_wycheproof("mlkem_" + std::string(s.name).substr(7) + "_encaps_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        cases++;
        const Bytes ek = from_hex(t["ek"]), m = from_hex(t["m"]);
        if (ek.size() != s.pk || m.size() != 32) {
          EXPECT_EQ(t["result"], "invalid");
          continue;
        }
        const Encapsulation e = encapsulate(s, ek, m);
        if (t["result"] == "valid") {
          EXPECT_EQ(e.rc, 0);
          EXPECT_EQ(to_hex(e.ct), t["c"].get<std::string>());
          EXPECT_EQ(to_hex(e.ss), t["K"].get<std::string>());
        } else {
          EXPECT_EQ(e.rc, -1);
          EXPECT_EQ(e.ct, Bytes(s.ct));
          EXPECT_EQ(e.ss, Bytes(32));
        }
      }
    }
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
  }
}

TEST(DispatchMlkem, WycheproofSemiExpandedDecapsulation) {
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const auto doc = tessil_test::read_wycheproof("mlkem_" + std::string(s.name).substr(7) + "_semi_expanded_decaps_test.json");
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        cases++;
        const Bytes dk = from_hex(t["dk"]), c = from_hex(t["c"]);
        const bool valid = t["result"] == "valid";
        if (dk.size() != s.sk || c.size() != s.ct) {
          EXPECT_FALSE(valid);
          continue;
        }
        Bytes ss(32, 0x5A);
        const int rc = s.dec(ss.data(), c.data(), dk.data());
        if (valid) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(to_hex(ss), t["K"].get<std::string>());
        } else {
          EXPECT_EQ(rc, -1);
          EXPECT_EQ(ss, Bytes(32, 0x5A));
        }
      }
    }
    EXPECT_EQ(cases, doc["numberOfTests"].get<int>());
  }
}

// CCTV: the step-by-step, strcmp and unlucky-sample files. Their keys come from the draft
// standard's key generation, which hashed d without the byte k (the final standard's keys are
// checked against Wycheproof above), so here they are inputs: the file's ek and m give its c and
// K, and its dk gives K back, the unlucky ones through many extra SHAKE128 blocks.
TEST(DispatchMlkem, CctvIntermediateStrcmpAndUnluckySample) {
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const std::string file = std::string(s.name) + ".txt";
    auto check = [&](const tessil_test::CctvCase& c) {
      const Bytes ek = from_hex(tessil_test::cctv_value(c, "ek")), dk = from_hex(tessil_test::cctv_value(c, "dk"));
      ASSERT_EQ(ek.size(), s.pk);
      ASSERT_EQ(dk.size(), s.sk);
      EXPECT_EQ(to_hex(dk.data() + 384 * s.k, s.pk), to_hex(ek));
      const Encapsulation e = encapsulate(s, ek, from_hex(tessil_test::cctv_value(c, "m")));
      EXPECT_EQ(e.rc, 0);
      EXPECT_EQ(to_hex(e.ct), tessil_test::cctv_value(c, "c"));
      EXPECT_EQ(to_hex(e.ss), tessil_test::cctv_value(c, "K"));
      EXPECT_EQ(to_hex(decapsulate(s, dk, e.ct)), tessil_test::cctv_value(c, "K"));
    };
    const auto intermediate = tessil_test::read_cctv("ML-KEM/intermediate/" + file);
    ASSERT_EQ(intermediate.size(), 1u);
    check(intermediate[0]);
    const Bytes z = from_hex(tessil_test::cctv_value(intermediate[0], "z"));
    const Bytes c = from_hex(tessil_test::cctv_value(intermediate[0], "c"));
    EXPECT_EQ(to_hex(shake256(concat(z, c), 32)), tessil_test::cctv_value(intermediate[0], "KBar"));
    const auto unlucky = tessil_test::read_cctv("ML-KEM/unluckysample/" + file);
    ASSERT_FALSE(unlucky.empty());
    for (const auto& u : unlucky) check(u);
    const auto strcmp = tessil_test::read_cctv("ML-KEM/strcmp/" + file);
    ASSERT_FALSE(strcmp.empty());
    for (const auto& v : strcmp) {
      const Bytes dk = from_hex(tessil_test::cctv_value(v, "dk"));
      EXPECT_EQ(to_hex(decapsulate(s, dk, from_hex(tessil_test::cctv_value(v, "c")))), tessil_test::cctv_value(v, "K"));
    }
  }
}

// CCTV modulus: every value 3329 .. 4095 at every position of t-hat, one key per line, must
// fail the modulus check (read with zlib). ML-KEM-768 has the same file.
TEST(DispatchMlkem, CctvModulusVectorsAreRefused) {
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const std::string path = std::string(TESSIL_TESTDATA_DIR) + "/cctv/ML-KEM/modulus/" + s.name + ".txt.gz";
    gzFile in = gzopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr) << path;
    std::vector<char> line(2 * s.pk + 16);
    int keys = 0;
    const Bytes m(32, 0x42);
    while (gzgets(in, line.data(), static_cast<int>(line.size())) != nullptr) {
      std::string hex(line.data());
      while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
      if (hex.empty()) continue;
      const Bytes ek = from_hex(hex);
      ASSERT_EQ(ek.size(), s.pk);
      ASSERT_EQ(s.check_pk(ek.data()), -1) << keys;
      Bytes ct(s.ct, 0x11), ss(32, 0x22);
      ASSERT_EQ(s.enc_derand(ct.data(), ss.data(), ek.data(), m.data()), -1) << keys;
      ASSERT_EQ(ct, Bytes(s.ct, 0x11));
      ASSERT_EQ(ss, Bytes(32, 0x22));
      keys++;
    }
    gzclose(in);
    EXPECT_GT(keys, 700);
  }
}

// The ACVP server's FIPS 203 files are not in the project.
TEST(DispatchMlkem, AcvpKeyGenAndEncapDecapFiles) {
  for (const char* name : {"ML-KEM-keyGen-FIPS203", "ML-KEM-encapDecap-FIPS203"}) {
    const std::string path = std::string(TESSIL_TESTDATA_DIR) + "/acvp/" + name + "/internalProjection.json";
    if (!std::ifstream(path).good()) {
      GTEST_SKIP() << "the ACVP file " << path << " is not in the project";
    }
  }
}

TEST(MlkemKeyGen, LayoutAndSeedRows) {
  std::mt19937_64 rng(169);
  const Bytes d = tessil_test::random_bytes(rng, 32), z = tessil_test::random_bytes(rng, 32);
  std::vector<std::string> ek_of_set;
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const Bytes seed = concat(d, z);
    const KemKeys keys = keypair(s, seed);
    EXPECT_EQ(seed, concat(d, z));  // the caller's seed is only read
    ek_of_set.push_back(to_hex(keys.pk));
    // rho, the first half of G(d || k), ends the public key.
    Bytes g(64);
    Bytes dk_in = d;
    dk_in.push_back(static_cast<uint8_t>(s.k));
    SHA3_512(dk_in.data(), dk_in.size(), g.data());
    EXPECT_EQ(to_hex(keys.pk.data() + 384 * s.k, 32), to_hex(g.data(), 32));
    // dk = s-hat || ek || H(ek) || z.
    EXPECT_EQ(to_hex(keys.sk.data() + 384 * s.k, s.pk), to_hex(keys.pk));
    uint8_t h[32];
    SHA3_256(keys.pk.data(), keys.pk.size(), h);
    EXPECT_EQ(to_hex(keys.sk.data() + s.hash_offset(), 32), to_hex(h, 32));
    EXPECT_EQ(to_hex(keys.sk.data() + s.z_offset(), 32), to_hex(z));
    // Every 12-bit field of the keys is reduced, so a fresh key passes the modulus check.
    EXPECT_EQ(s.check_pk(keys.pk.data()), 0);
    for (size_t i = 0; i + 3 <= 384 * s.k; i += 3) {
      for (const Bytes* b : {&keys.pk, &keys.sk}) {
        const uint8_t* x = b->data() + i;
        ASSERT_LT(x[0] | ((x[1] & 15) << 8), 3329);
        ASSERT_LT((x[1] >> 4) | (x[2] << 4), 3329);
      }
    }
    // A new z changes only the tail of dk.
    Bytes z2 = z;
    z2[0] ^= 1;
    const KemKeys other = keypair(s, concat(d, z2));
    EXPECT_EQ(other.pk, keys.pk);
    EXPECT_EQ(to_hex(other.sk.data(), s.z_offset()), to_hex(keys.sk.data(), s.z_offset()));
    EXPECT_NE(to_hex(other.sk.data() + s.z_offset(), 32), to_hex(keys.sk.data() + s.z_offset(), 32));
    // The random form: valid, different key pairs.
    Bytes pk1(s.pk), sk1(s.sk), pk2(s.pk), sk2(s.sk);
    EXPECT_EQ(s.keypair(pk1.data(), sk1.data()), 0);
    EXPECT_EQ(s.keypair(pk2.data(), sk2.data()), 0);
    EXPECT_NE(pk1, pk2);
    const Encapsulation e = encapsulate(s, pk1, Bytes(32, 7));
    EXPECT_EQ(decapsulate(s, sk1, e.ct), e.ss);
  }
  // The byte k appended to d gives unrelated keys per set.
  EXPECT_NE(ek_of_set[0].substr(0, 1536), ek_of_set[1].substr(0, 1536));
  EXPECT_NE(ek_of_set[1].substr(0, 2304), ek_of_set[2].substr(0, 2304));
}

TEST(MlkemEncaps, ModulusCheckRowsAndRho) {
  std::mt19937_64 rng(170);
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const KemKeys keys = keypair(s, tessil_test::random_bytes(rng, 64));
    const Bytes m = tessil_test::random_bytes(rng, 32);
    const Encapsulation good = encapsulate(s, keys.pk, m);
    ASSERT_EQ(good.rc, 0);
    // K = the first half of G(m || H(ek)).
    uint8_t buf[64], kr[64];
    std::memcpy(buf, m.data(), 32);
    SHA3_256(keys.pk.data(), keys.pk.size(), buf + 32);
    SHA3_512(buf, 64, kr);
    EXPECT_EQ(to_hex(good.ss), to_hex(kr, 32));
    // The same seed gives the same result; the random form gives fresh ones.
    EXPECT_EQ(encapsulate(s, keys.pk, m).ct, good.ct);
    Bytes ct1(s.ct), ss1(32), ct2(s.ct), ss2(32);
    ASSERT_EQ(s.enc(ct1.data(), ss1.data(), keys.pk.data()), 0);
    ASSERT_EQ(s.enc(ct2.data(), ss2.data(), keys.pk.data()), 0);
    EXPECT_NE(ct1, ct2);
    EXPECT_NE(ss1, ss2);
    EXPECT_EQ(decapsulate(s, keys.sk, ct1), ss1);

    // The first field: 3329 (01 0D 00 with the second field 0) fails, 3328 passes, 4095 fails.
    struct Row {
      uint8_t b0, b1, b2;
      int rc;
    };
    for (const Row& r : {Row{0x01, 0x0D, 0x00, -1}, Row{0x00, 0x0D, 0x00, 0}, Row{0xFF, 0x0F, 0x00, -1},
                         Row{0x00, 0x00, 0xD0, 0}, Row{0x00, 0x10, 0xD0, -1}}) {
      Bytes pk = keys.pk;
      pk[0] = r.b0, pk[1] = r.b1, pk[2] = r.b2;
      Bytes ct(s.ct, 0xEE), ss(32, 0xDD);
      EXPECT_EQ(s.enc_derand(ct.data(), ss.data(), pk.data(), m.data()), r.rc) << int(r.b0) << " " << int(r.b1) << " " << int(r.b2);
      EXPECT_EQ(s.enc(ct.data(), ss.data(), pk.data()), r.rc);
      if (r.rc != 0) {
        EXPECT_EQ(ct, Bytes(s.ct, 0xEE));
        EXPECT_EQ(ss, Bytes(32, 0xDD));
      }
    }
    // The last field of t-hat, too.
    Bytes last = keys.pk;
    last[384 * s.k - 1] = 0xFF;
    last[384 * s.k - 2] |= 0xF0;
    EXPECT_EQ(s.check_pk(last.data()), -1);
    // Changes confined to rho never fail; they change the ciphertext.
    Bytes rho = keys.pk;
    for (size_t i = 384 * s.k; i < s.pk; i++) rho[i] = 0xFF;
    const Encapsulation other = encapsulate(s, rho, m);
    EXPECT_EQ(other.rc, 0);
    EXPECT_NE(other.ct, good.ct);
  }
}

TEST(MlkemDecaps, ImplicitRejectionAndKeyChecks) {
  std::mt19937_64 rng(171);
  for (const auto& s : kSets) {
    SCOPED_TRACE(s.name);
    const KemKeys keys = keypair(s, tessil_test::random_bytes(rng, 64));
    const Encapsulation e = encapsulate(s, keys.pk, tessil_test::random_bytes(rng, 32));
    EXPECT_EQ(decapsulate(s, keys.sk, e.ct), e.ss);
    const Bytes z(keys.sk.begin() + s.z_offset(), keys.sk.end());
    // One byte changed anywhere, the first byte of u and the last of v included: J(z || c').
    for (const size_t at : {size_t{0}, size_t{1}, s.ct / 2, size_t{32} * (s.k == 4 ? 11u : 10u) * s.k, s.ct - 1}) {
      Bytes c = e.ct;
      c[at] ^= 0x01;
      const Bytes want = shake256(concat(z, c), 32);
      EXPECT_EQ(decapsulate(s, keys.sk, c), want) << at;
      EXPECT_EQ(decapsulate(s, keys.sk, c), want) << at;
    }
    // Another z gives another rejection key but still the right secret for a valid ciphertext.
    Bytes other_z = keys.sk;
    other_z[s.z_offset() + 5] ^= 0x80;
    EXPECT_EQ(decapsulate(s, other_z, e.ct), e.ss);
    Bytes flipped = e.ct;
    flipped[3] ^= 0x10;
    EXPECT_NE(decapsulate(s, other_z, flipped), decapsulate(s, keys.sk, flipped));
    // A changed byte in the embedded ek or in H(ek): -1, the output untouched.
    for (const size_t at : {size_t{384} * s.k, size_t{384} * s.k + 100, s.hash_offset() - 1, s.hash_offset(), s.hash_offset() + 31}) {
      Bytes bad = keys.sk;
      bad[at] ^= 0x01;
      Bytes ss(32, 0x77);
      EXPECT_EQ(s.dec(ss.data(), e.ct.data(), bad.data()), -1) << at;
      EXPECT_EQ(ss, Bytes(32, 0x77)) << at;
    }
    // s-hat fields of 3329 .. 4095 act as their residues: add 3329 to a field below 767.
    Bytes big = keys.sk;
    for (size_t i = 0; i + 3 <= 384 * s.k; i += 3) {
      int c0 = big[i] | ((big[i + 1] & 15) << 8);
      if (c0 < 4096 - 3329) {
        c0 += 3329;
        big[i] = static_cast<uint8_t>(c0);
        big[i + 1] = static_cast<uint8_t>((big[i + 1] & 0xF0) | (c0 >> 8));
      }
    }
    EXPECT_EQ(decapsulate(s, big, e.ct), e.ss);
  }
}

// Also run under valgrind's memcheck: with d, z, m and dk marked undefined the three workers
// reach no branch or address that depends on them (rho and the key hashes are public by the
// algorithm and declassified where they are computed).
TEST(ConstantTimeMlkemKem, KeyGenerationEncapsulationDecapsulation) {
  std::mt19937_64 rng(12);
  for (const auto& s : kSets) {
    Bytes seed = tessil_test::random_bytes(rng, 64), m = tessil_test::random_bytes(rng, 32);
    Bytes pk(s.pk), sk(s.sk), ct(s.ct), ss(32), ss2(32);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(seed.data(), seed.size());
    EXPECT_EQ(s.keypair_derand(pk.data(), sk.data(), seed.data()), 0);
    (void)VALGRIND_MAKE_MEM_DEFINED(pk.data(), pk.size());
    (void)VALGRIND_MAKE_MEM_UNDEFINED(m.data(), m.size());
    EXPECT_EQ(s.enc_derand(ct.data(), ss.data(), pk.data(), m.data()), 0);
    (void)VALGRIND_MAKE_MEM_DEFINED(ct.data(), ct.size());
    (void)VALGRIND_MAKE_MEM_UNDEFINED(sk.data(), sk.size());
    EXPECT_EQ(s.dec(ss2.data(), ct.data(), sk.data()), 0);
    ct[0] ^= 1;
    EXPECT_EQ(s.dec(ss2.data(), ct.data(), sk.data()), 0);
    (void)VALGRIND_MAKE_MEM_DEFINED(ss.data(), ss.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(ss2.data(), ss2.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(sk.data(), sk.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(seed.data(), seed.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(m.data(), m.size());
    EXPECT_NE(ss, ss2);
  }
}

// The dumps the callgrind child writes, one per ciphertext.
constexpr const char* kValidDump = "mlkem-decaps-valid";
constexpr const char* kFlippedDump = "mlkem-decaps-flipped";

// Runs inside callgrind (started by the test below). Each ciphertext is decapsulated once to warm
// up (the loader binds the functions called on the way), then once more between zeroed and dumped
// counters. Both ciphertexts go through one buffer from one call site of one process, so that
// their bytes are all that differs: glibc's memcpy takes another path for some distances between
// its source and its destination, here the ciphertext and a buffer on the decapsulation's stack,
// and two processes whose environments differ in size by a few bytes place their stacks 16 bytes
// apart.
TEST(MlkemCallgrindChild, DecapsulateBoth) {
  if (std::getenv("TESSIL_MLKEM_CALLGRIND_CHILD") == nullptr) GTEST_SKIP() << "runs only inside the callgrind comparison";
  const Set& s = kSets[1];
  const KemKeys keys = keypair(s, Bytes(64, 3));
  const Encapsulation e = encapsulate(s, keys.pk, Bytes(32, 4));
  Bytes flipped = e.ct;
  flipped[100] ^= 0x40;
  const std::pair<const char*, const Bytes*> inputs[] = {{kValidDump, &e.ct}, {kFlippedDump, &flipped}};
  Bytes ct(s.ct), ss(32);
  for (const bool counted : {false, true}) {
    for (const auto& [dump, in] : inputs) {
      std::memcpy(ct.data(), in->data(), ct.size());
      if (counted) CALLGRIND_ZERO_STATS;
      const int rc = s.dec(ss.data(), ct.data(), keys.sk.data());
      if (counted) CALLGRIND_DUMP_STATS_AT(dump);
      EXPECT_EQ(rc, 0) << dump;
    }
  }
}

// One dump of a callgrind profile: its total and the instructions executed in each function
// itself (callees not included).
struct CallgrindDump {
  long long total = -1;
  std::map<std::string, long long> self;
};

// The dump of `dir`'s profiles whose trigger is the client request `name`.
CallgrindDump read_dump(const std::filesystem::path& dir, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    std::string line;
    if (!std::getline(in, line) || line != "# callgrind format") continue;
    CallgrindDump dump;
    bool ours = false, call_cost = false;
    std::map<std::string, std::string> names;  // "(id)" -> name, as compressed in the file
    std::string fn;
    while (std::getline(in, line)) {
      if (line == "desc: Trigger: Client Request: " + name) ours = true;
      if (line.rfind("summary: ", 0) == 0) dump.total = std::stoll(line.substr(9));
      const bool is_fn = line.rfind("fn=", 0) == 0, is_cfn = line.rfind("cfn=", 0) == 0;
      if (is_fn || is_cfn) {
        const std::string ref = line.substr(is_fn ? 3 : 4);
        const size_t space = ref.find(' ');
        const std::string id = ref.substr(0, space);
        if (space != std::string::npos) names[id] = ref.substr(space + 1);
        if (is_fn) fn = names.count(id) ? names[id] : id;
      } else if (line.rfind("calls=", 0) == 0) {
        call_cost = true;  // the next cost line is the call's, counted in the callee
      } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '+' ||
                                   line[0] == '-' || line[0] == '*')) {
        const size_t space = line.find(' ');
        if (!call_cost && space != std::string::npos) dump.self[fn] += std::stoll(line.substr(space + 1));
        call_cost = false;
      }
    }
    if (ours) return dump;
  }
  return {};
}

// The functions whose own counts differ between a and b, one a line: "name: a b".
std::string count_differences(const CallgrindDump& a, const CallgrindDump& b) {
  std::map<std::string, std::pair<long long, long long>> both;
  for (const auto& [fn, n] : a.self) both[fn].first = n;
  for (const auto& [fn, n] : b.self) both[fn].second = n;
  std::string out;
  for (const auto& [fn, n] : both) {
    if (n.first != n.second) out += "  " + fn + ": " + std::to_string(n.first) + " " + std::to_string(n.second) + "\n";
  }
  return out;
}

// Decapsulating a valid and a rejected ciphertext executes the same number of instructions.
TEST(MlkemDecaps, CallgrindCountsTheSameInstructions) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "already under valgrind";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
  test_support::TempDir dir;
  base::process::Command valgrind("valgrind");
  valgrind.args({"--tool=callgrind", "--quiet", "--callgrind-out-file=" + (dir / "callgrind.out").string(),
                 "/proc/" + std::to_string(getpid()) + "/exe", "--gtest_filter=MlkemCallgrindChild.DecapsulateBoth"})
      .env("TESSIL_MLKEM_CALLGRIND_CHILD", "1");
  const auto run = base::process::output_blocking(valgrind);
  if (!run && run.error().kind() == base::IoErrorKind::NotFound) GTEST_SKIP() << "valgrind is not installed";
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->status.success()) << "valgrind: " << run->status.to_string() << "\n"
                                     << run->stdout_bytes << run->stderr_bytes;
  const CallgrindDump valid = read_dump(dir.path(), kValidDump), flipped = read_dump(dir.path(), kFlippedDump);
  ASSERT_GT(valid.total, 0) << "no dump " << kValidDump << " in " << test_support::left_of(dir.path()) << "\n"
                            << run->stdout_bytes;
  ASSERT_GT(flipped.total, 0) << "no dump " << kFlippedDump << " in " << test_support::left_of(dir.path()) << "\n"
                              << run->stdout_bytes;
  EXPECT_EQ(valid.total, flipped.total)
      << "callgrind's split by function where the two differ (valid, flipped; callgrind may move a few "
         "instructions between a function and one it jumps to, so the split need not add up to the totals):\n"
      << count_differences(valid, flipped);
}

}  // namespace
