// The public ML-KEM functions: output-buffer tests, written lengths, results and adapters.

#include "tessil/crypto/core/ml_kem/ml_kem.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tessil/crypto/err/err.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;

// Follows one set, 768, through accepted, short and null buffers. Fixed fill bytes in the outputs
// make any stray write visible.
TEST(MlKemInterface, KeyPairBuffersAndLengths) {
  const Bytes seed(64, 9);
  // Empties the queue first, so that the peek at the end speaks only for the calls in this test.
  ERR_clear_error();
  // Capacities equal to and above the sizes are accepted; the lengths become the sizes.
  Bytes pk(4096, 0xAA), sk(2400, 0xBB);
  size_t pk_len = 4096, sk_len = 2400;
  ASSERT_EQ(ml_kem_768_keypair_deterministic(pk.data(), &pk_len, sk.data(), &sk_len, seed.data()), 0);
  EXPECT_EQ(pk_len, 1184u);
  EXPECT_EQ(sk_len, 2400u);
  // Index 1184 is the first byte after the key, so the fill value there shows that the spare
  // capacity was left alone.
  EXPECT_EQ(pk[1184], 0xAA);
  Bytes pk2(1184), sk2(2400);
  size_t pk2_len = 1184, sk2_len = 2400;
  ASSERT_EQ(ml_kem_768_keypair_deterministic_no_self_test(pk2.data(), &pk2_len, sk2.data(), &sk2_len, seed.data()), 0);
  // The same seed has to give the same pair through both entry points, whatever the capacities
  // were.
  EXPECT_EQ(Bytes(pk.begin(), pk.begin() + 1184), pk2);
  EXPECT_EQ(sk, sk2);
  EXPECT_EQ(seed, Bytes(64, 9));
  // A public-key capacity of 1183: 1, nothing written, both lengths kept.
  Bytes p(1184, 0x11), s(2400, 0x22);
  size_t p_len = 1183, s_len = 2400;
  EXPECT_EQ(ml_kem_768_keypair_deterministic(p.data(), &p_len, s.data(), &s_len, seed.data()), 1);
  EXPECT_EQ(ml_kem_768_keypair(p.data(), &p_len, s.data(), &s_len), 1);
  EXPECT_EQ(p_len, 1183u);
  EXPECT_EQ(s_len, 2400u);
  EXPECT_EQ(p, Bytes(1184, 0x11));
  EXPECT_EQ(s, Bytes(2400, 0x22));
  // A good public-key buffer and a secret-key capacity one short: the public key stays unwritten.
  p_len = 1184, s_len = 2399;
  EXPECT_EQ(ml_kem_768_keypair(p.data(), &p_len, s.data(), &s_len), 1);
  EXPECT_EQ(p, Bytes(1184, 0x11));
  EXPECT_EQ(ml_kem_768_keypair(nullptr, &p_len, s.data(), &s_len), 1);
  // The adapters.
  s_len = 2400;
  // Here p_len is still 1184, since the refused calls did not change it. The expected 1 is the
  // adapter's success, not the refusal that 1 means above.
  EXPECT_EQ(ml_kem_768_keygen(p.data(), &p_len, s.data(), &s_len), 1);
  s_len = 10;
  EXPECT_EQ(ml_kem_768_keygen(p.data(), &p_len, s.data(), &s_len), 0);
  EXPECT_EQ(ml_kem_768_keygen_deterministic(p.data(), &p_len, s.data(), &s_len, seed.data()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Runs one script over a table of function pointers, so each set meets the same round trip,
// refusals and bad keys.
TEST(MlKemInterface, EncapsulationAndDecapsulationThroughEverySet) {
  struct Set {
    int (*keypair)(uint8_t*, size_t*, uint8_t*, size_t*);
    int (*encapsulate)(uint8_t*, size_t*, uint8_t*, size_t*, const uint8_t*);
    int (*encapsulate_det)(uint8_t*, size_t*, uint8_t*, size_t*, const uint8_t*, const uint8_t*);
    int (*decapsulate)(uint8_t*, size_t*, const uint8_t*, const uint8_t*);
    int (*encaps)(uint8_t*, size_t*, uint8_t*, size_t*, const uint8_t*);
    int (*encaps_det)(uint8_t*, size_t*, uint8_t*, size_t*, const uint8_t*, const uint8_t*);
    int (*decaps)(uint8_t*, size_t*, const uint8_t*, const uint8_t*);
    size_t pk, sk, ct;
  };
  // The sizes are written as numbers, not taken from the header, so a changed ciphertext constant
  // there fails the ct_len comparison below.
  const Set sets[] = {
      {ml_kem_512_keypair, ml_kem_512_encapsulate, ml_kem_512_encapsulate_deterministic, ml_kem_512_decapsulate,
       ml_kem_512_encaps, ml_kem_512_encaps_deterministic, ml_kem_512_decaps, 800, 1632, 768},
      {ml_kem_768_keypair, ml_kem_768_encapsulate, ml_kem_768_encapsulate_deterministic, ml_kem_768_decapsulate,
       ml_kem_768_encaps, ml_kem_768_encaps_deterministic, ml_kem_768_decaps, 1184, 2400, 1088},
      {ml_kem_1024_keypair, ml_kem_1024_encapsulate, ml_kem_1024_encapsulate_deterministic, ml_kem_1024_decapsulate,
       ml_kem_1024_encaps, ml_kem_1024_encaps_deterministic, ml_kem_1024_decaps, 1568, 3168, 1568},
  };
  ERR_clear_error();
  const Bytes m(32, 0x42);
  for (const auto& set : sets) {
    // Failures are labelled with the ciphertext size, not the set number: a trace of 768 means
    // ML-KEM-512.
    SCOPED_TRACE(set.ct);
    Bytes pk(set.pk), sk(set.sk);
    size_t pk_len = set.pk, sk_len = set.sk;
    // Everything below needs a valid pair. A failed ASSERT leaves the whole test, so the remaining
    // sets are skipped too.
    ASSERT_EQ(set.keypair(pk.data(), &pk_len, sk.data(), &sk_len), 0);

    // A larger ciphertext capacity: the length becomes the size, the bytes after it stay.
    Bytes ct(4096, 0xCC), ss(32);
    size_t ct_len = 4096, ss_len = 32;
    ASSERT_EQ(set.encapsulate_det(ct.data(), &ct_len, ss.data(), &ss_len, pk.data(), m.data()), 0);
    EXPECT_EQ(ct_len, set.ct);
    EXPECT_EQ(ss_len, 32u);
    EXPECT_EQ(ct[set.ct], 0xCC);
    // Cut to the exact size so that the whole vector can be compared with c2 later.
    ct.resize(set.ct);
    Bytes out(32, 0);
    size_t out_len = 100;
    EXPECT_EQ(set.decapsulate(out.data(), &out_len, ct.data(), sk.data()), 0);
    EXPECT_EQ(out_len, 32u);
    EXPECT_EQ(out, ss);
    EXPECT_EQ(set.decaps(out.data(), &out_len, ct.data(), sk.data()), 1);

    // Refused buffers: 1 before anything is read or written.
    Bytes c2(set.ct, 0x01), s2(32, 0x02);
    size_t c2_len = set.ct - 1, s2_len = 32;
    EXPECT_EQ(set.encapsulate(c2.data(), &c2_len, s2.data(), &s2_len, pk.data()), 1);
    // Now the first output is good and the second is one byte short, which shows that the
    // ciphertext is not written before the shared secret's capacity is tested.
    c2_len = set.ct, s2_len = 31;
    EXPECT_EQ(set.encapsulate_det(c2.data(), &c2_len, s2.data(), &s2_len, pk.data(), m.data()), 1);
    EXPECT_EQ(set.encapsulate(c2.data(), &c2_len, nullptr, &s2_len, pk.data()), 1);
    EXPECT_EQ(c2, Bytes(set.ct, 0x01));
    EXPECT_EQ(s2, Bytes(32, 0x02));
    EXPECT_EQ(c2_len, set.ct);
    EXPECT_EQ(s2_len, 31u);
    // The adapter gives 0 because s2_len is still 31 from above.
    EXPECT_EQ(set.encaps(c2.data(), &c2_len, s2.data(), &s2_len, pk.data()), 0);
    size_t short_len = 31;
    EXPECT_EQ(set.decapsulate(s2.data(), &short_len, ct.data(), sk.data()), 1);
    EXPECT_EQ(short_len, 31u);
    // A null output is refused before the ciphertext or the key is read.
    EXPECT_EQ(set.decapsulate(nullptr, &out_len, nullptr, nullptr), 1);

    // A key whose first field is 3329: -1 and the adapters 0, outputs and lengths unchanged.
    Bytes bad = pk;
    // Fields are 12 bits, low byte first: 0x01 + (0x0D << 8) = 1 + 3328 = 3329, the modulus itself
    // and so the smallest value out of range. The second field becomes 0.
    bad[0] = 0x01, bad[1] = 0x0D, bad[2] = 0x00;
    c2_len = set.ct, s2_len = 32;
    EXPECT_EQ(set.encapsulate(c2.data(), &c2_len, s2.data(), &s2_len, bad.data()), -1);
    EXPECT_EQ(set.encapsulate_det(c2.data(), &c2_len, s2.data(), &s2_len, bad.data(), m.data()), -1);
    EXPECT_EQ(set.encaps(c2.data(), &c2_len, s2.data(), &s2_len, bad.data()), 0);
    EXPECT_EQ(set.encaps_det(c2.data(), &c2_len, s2.data(), &s2_len, bad.data(), m.data()), 0);
    EXPECT_EQ(c2, Bytes(set.ct, 0x01));
    EXPECT_EQ(s2, Bytes(32, 0x02));
    // The good key and the same m must reproduce the earlier ciphertext and secret, in the very
    // buffers that the failed calls left alone.
    EXPECT_EQ(set.encaps_det(c2.data(), &c2_len, s2.data(), &s2_len, pk.data(), m.data()), 1);
    EXPECT_EQ(c2, ct);
    EXPECT_EQ(s2, ss);

    // A decapsulation key with a changed stored hash: -1, the output and its length kept.
    Bytes bad_sk = sk;
    // The key ends with a 32-byte hash and then the 32-byte z, so the hash spans size - 64 to size
    // - 33. Offset size - 40 is its byte 24; for 768 that is index 2360. A flip in the last 32
    // bytes would miss the hash.
    bad_sk[set.sk - 40] ^= 1;
    Bytes kept(32, 0x33);
    // 77 is above 32, so the buffer is accepted and the -1 comes from the key. It also differs
    // from 32, so a written length would show.
    size_t kept_len = 77;
    EXPECT_EQ(set.decapsulate(kept.data(), &kept_len, ct.data(), bad_sk.data()), -1);
    EXPECT_EQ(set.decaps(kept.data(), &kept_len, ct.data(), bad_sk.data()), 0);
    EXPECT_EQ(kept, Bytes(32, 0x33));
    EXPECT_EQ(kept_len, 77u);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
