// RSA key generation: keys of every size the Part names checked independently by python3 and
// `openssl rsa -check`, the refusals, the retry rule, the callback, what happens to the caller's
// key, and the secret steps under memcheck.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/rsa_keys.hpp"
#include "tessil/test/secret.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::Ctx;
using tessil_test::Num;
using tessil_test::Rsa;
namespace t = tessil_test;

using RsaKeygen = tessil_test::CleanErrorQueue;
using ConstantTimeRsaKeygen = tessil_test::CleanErrorQueue;


Num word(BN_ULONG w) {
  Num bn(BN_new());
  EXPECT_TRUE(BN_set_word(bn.get(), w));
  return bn;
}

Bytes private_der(const RSA* rsa) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(RSA_marshal_private_key(&cbb, rsa));
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_finish(&cbb, &out, &len));
  Bytes b(out, out + len);
  TESSIL_free(out);
  return b;
}

// Everything the generation promises, checked by python3 on the key's components: p and q
// probable primes (Miller-Rabin, 40 rounds), p > q, both above the scaled sqrt(2) bound, more
// than 2^(k/2 - 100) apart, d the inverse of e modulo lcm(p - 1, q - 1) and above 2^(k/2), and
// the CRT values. Prints "ok" or what failed.
constexpr const char* kCheckScript = R"PY(
import math, random, sys
def probable_prime(n, rounds=40):
    if n < 4 or n % 2 == 0: return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0: d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(random.randrange(2, n - 1), d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1: break
        else: return False
    return True
for line in open(sys.argv[1]):
    bits, n, e, d, p, q, dmp1, dmq1, iqmp = line.split()
    bits = int(bits)
    n, e, d, p, q, dmp1, dmq1, iqmp = (int(x, 16) for x in (n, e, d, p, q, dmp1, dmq1, iqmp))
    half = bits // 2
    table = math.isqrt(1 << 4095)
    bound = table >> (2048 - half) if half <= 2048 else (table + 1) << (half - 2048)
    lam = (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)
    checks = {
        "n bits": n.bit_length() == bits, "n = pq": n == p * q, "p > q": p > q,
        "p prime": probable_prime(p), "q prime": probable_prime(q),
        "p, q of half size": p.bit_length() == half and q.bit_length() == half,
        "above sqrt2": p > bound and q > bound, "apart": abs(p - q) > 1 << (half - 100),
        "d": d == pow(e, -1, lam), "d large": d > 1 << half,
        "crt": dmp1 == d % (p - 1) and dmq1 == d % (q - 1) and iqmp == pow(q, -1, p),
    }
    bad = [k for k, v in checks.items() if not v]
    print("ok" if not bad else "failed: " + ", ".join(bad))
)PY";

// Generation at every size the Part names, e = 3 and 65537, each key checked by python3 and by
// `openssl rsa -check`. 2047 bits round down to 1920; 4096 uses the table as it is and 6144
// scales it up.
TEST_F(RsaKeygen, KeysPassIndependentChecks) {
  struct Row {
    int bits;
    BN_ULONG e;
    int expect_bits;
  };
  const Row rows[] = {{256, 3, 256},     {256, 65537, 256},   {1024, 3, 1024},
                      {1024, 65537, 1024}, {2047, 65537, 1920}, {2048, 3, 2048},
                      {2048, 65537, 2048}, {3072, 65537, 3072}, {4096, 65537, 4096},
                      {6144, 65537, 6144}};
  std::string args;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bits) + " bits, e " + std::to_string(row.e));
    Rsa rsa(RSA_new());
    Num e = word(row.e);
    ASSERT_EQ(RSA_generate_key_ex(rsa.get(), row.bits, e.get(), nullptr), 1);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(RSA_bits(rsa.get()), static_cast<unsigned>(row.expect_bits));
    EXPECT_EQ(determine_key_type_for_checking(rsa.get()), RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT);
    EXPECT_TRUE(rsa->private_key_frozen);
    EXPECT_EQ(RSA_check_key(rsa.get()), 1);
    args += std::to_string(row.expect_bits);
    for (const BIGNUM* bn : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1,
                             rsa->iqmp}) {
      args += " " + t::value_hex(bn);
    }
    args += "\n";
    test_support::TempDir dir;
    const Bytes der = private_der(rsa.get());
    const auto path = dir.write("key.der", std::string(der.begin(), der.end()));
    const auto check =
        test_support::run({"openssl", "rsa", "-check", "-noout", "-inform", "DER", "-in", path.string()});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE((check.out + check.err).find("RSA key ok"), std::string::npos) << check.out << check.err;
    // The key signs and verifies.
    Bytes block(RSA_size(rsa.get()), 0x01), sig(block.size()), back(block.size());
    size_t len = 0;
    block[0] = 0;
    ASSERT_TRUE(RSA_sign_raw(rsa.get(), &len, sig.data(), sig.size(), block.data(), block.size(),
                             RSA_NO_PADDING));
    ASSERT_TRUE(RSA_verify_raw(rsa.get(), &len, back.data(), back.size(), sig.data(), sig.size(),
                               RSA_NO_PADDING));
    EXPECT_EQ(back, block);
  }
  std::istringstream verdicts(t::python_output(kCheckScript, args));
  for (const Row& row : rows) {
    std::string line;
    std::getline(verdicts, line);
    EXPECT_EQ(line, "ok") << row.bits << " bits, e " << row.e;
  }
}

struct Events {
  std::vector<std::pair<int, int>> seen;
  int refuse_at = -1;  // the call that returns 0, or never
};

int record_event(int event, int n, BN_GENCB* cb) {
  auto* events = static_cast<Events*>(BN_GENCB_get_arg(cb));
  events->seen.emplace_back(event, n);
  return static_cast<int>(events->seen.size()) - 1 != events->refuse_at;
}

TEST_F(RsaKeygen, Refusals) {
  struct Row {
    const char* name;
    int bits;
    std::string e;
    int reason;
  };
  const Row rows[] = {
      {"255 bits", 255, "10001", RSA_R_KEY_SIZE_TOO_SMALL},
      {"e of 33 bits", 1024, "100000001", RSA_R_BAD_E_VALUE},
      {"e = 1", 1024, "1", RSA_R_BAD_E_VALUE},
      {"e = 2", 1024, "2", RSA_R_BAD_E_VALUE},
      {"e = 0", 1024, "0", RSA_R_BAD_E_VALUE},
      {"e = 65536", 1024, "10000", RSA_R_BAD_E_VALUE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rsa rsa(RSA_new());
    Num e(t::bn_from_hex(row.e));
    Events events;
    BN_GENCB* cb = BN_GENCB_new();
    BN_GENCB_set(cb, record_event, &events);
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), row.bits, e.get(), cb), 0);
    BN_GENCB_free(cb);
    EXPECT_ERRORS({ERR_LIB_RSA, row.reason});
    EXPECT_TRUE(events.seen.empty()) << "refused before any search";
    EXPECT_EQ(rsa->n, nullptr);
  }
  // The approved-key form: 2048 bits or more, in steps of 128.
  for (int bits : {1024, 2100, 3000}) {
    Rsa rsa(RSA_new());
    EXPECT_EQ(RSA_generate_key_fips(rsa.get(), bits, nullptr), 0) << bits;
    EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS});
  }
}

// A callback that refuses stops the generation at once: no second attempt, the big-number
// failure reported, the caller's key as it was.
TEST_F(RsaKeygen, RefusingCallbackStopsWithoutRetry) {
  Rsa rsa = t::make_rsa(t::openssl_rsa_key(1024));
  const BIGNUM* n_before = rsa->n;
  const std::string n_hex = t::value_hex(rsa->n);
  Num e = word(65537);
  for (int refuse_at : {0, 5}) {
    Events events;
    events.refuse_at = refuse_at;
    BN_GENCB* cb = BN_GENCB_new();
    BN_GENCB_set(cb, record_event, &events);
    EXPECT_EQ(RSA_generate_key_ex(rsa.get(), 1024, e.get(), cb), 0);
    BN_GENCB_free(cb);
    EXPECT_ERRORS({ERR_LIB_RSA, ERR_R_BN_LIB});
    EXPECT_EQ(events.seen.size(), static_cast<size_t>(refuse_at + 1));
    EXPECT_EQ(events.seen[0], std::make_pair(0, 0));
    EXPECT_EQ(rsa->n, n_before);
    EXPECT_EQ(t::value_hex(rsa->n), n_hex);
  }
}

// The events of a whole generation: every draw counted from 0, rejections counted from 1 per
// prime, and event 3 after p (0) and after q (1).
TEST_F(RsaKeygen, CallbackEvents) {
  Rsa rsa(RSA_new());
  Num e = word(3);
  Events events;
  BN_GENCB* cb = BN_GENCB_new();
  BN_GENCB_set(cb, record_event, &events);
  ASSERT_EQ(RSA_generate_key_ex(rsa.get(), 512, e.get(), cb), 1);
  BN_GENCB_free(cb);
  std::vector<int> found;
  int draws = 0, rejections = 0;
  for (const auto& [event, n] : events.seen) {
    if (event == 0) {
      EXPECT_EQ(n, draws++);
    } else if (event == 2) {
      EXPECT_EQ(n, ++rejections);
    } else if (event == 3) {
      found.push_back(n);
      draws = rejections = 0;
    }
  }
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], 0);
  EXPECT_EQ(found[1], 1);
  EXPECT_EQ(events.seen.back(), std::make_pair(3, 1));
}

// Success replaces the material and the cached values only: the caller's object, its
// references, flags and PSS record stay, and its blinding cache is emptied.
TEST_F(RsaKeygen, CallersKeyKeepsItsIdentity) {
  Rsa rsa = t::make_rsa(t::openssl_rsa_key(1024));
  rsa->flags |= RSA_FLAG_NO_BLINDING;
  rsa->pss = RSASSA_PSS_PARAMS_new();
  RSASSA_PSS_PARAMS* pss = rsa->pss;
  ASSERT_TRUE(RSA_up_ref(rsa.get()));
  const std::string n_before = t::value_hex(rsa->n);
  Num e = word(65537);
  ASSERT_EQ(RSA_generate_key_ex(rsa.get(), 1024, e.get(), nullptr), 1);
  EXPECT_NE(t::value_hex(rsa->n), n_before);
  EXPECT_EQ(rsa->pss, pss);
  EXPECT_NE(rsa->flags & RSA_FLAG_NO_BLINDING, 0);
  EXPECT_EQ(rsa->references, 2u);
  EXPECT_NE(rsa->mont_p, nullptr);
  EXPECT_EQ(rsa->num_blindings, 0u);
  RSA_free(rsa.get());
}

// The approved-key form: e = 65537 and the stricter check.
TEST_F(RsaKeygen, FipsGeneration) {
  Rsa rsa(RSA_new());
  ASSERT_EQ(RSA_generate_key_fips(rsa.get(), 3072, nullptr), 1);
  EXPECT_EQ(RSA_bits(rsa.get()), 3072u);
  EXPECT_TRUE(BN_is_word(rsa->e, 65537));
  EXPECT_EQ(RSA_check_fips(rsa.get()), 1);
}

// The steps that see the primes (p - 1 and q - 1, their lcm, d and the CRT exponents, n) with
// the primes secret: memcheck sees nothing.
TEST_F(ConstantTimeRsaKeygen, SecretPrimes) {
  const auto k = t::openssl_rsa_key(1024);
  Rsa rsa = t::make_rsa(k);
  Num e = word(65537);
  Num d(BN_new()), pm1(BN_new()), qm1(BN_new()), n(BN_new()), dmp1(BN_new()), dmq1(BN_new());
  t::secret_words(rsa->p);
  t::secret_words(rsa->q);
  Ctx ctx(BN_CTX_new());
  int relatively_prime = 0;
  const int ok = rsa_private_exponent(d.get(), pm1.get(), qm1.get(), rsa->p, rsa->q, e.get(),
                                      ctx.get()) &&
                 bn_is_relatively_prime(&relatively_prime, pm1.get(), e.get(), ctx.get()) &&
                 bn_mul_consttime(n.get(), rsa->p, rsa->q, ctx.get()) &&
                 bn_div_consttime(nullptr, dmp1.get(), d.get(), pm1.get(), 512, ctx.get()) &&
                 bn_div_consttime(nullptr, dmq1.get(), d.get(), qm1.get(), 512, ctx.get());
  EXPECT_EQ(t::declassify(ok), 1);
  for (const BIGNUM* bn : {d.get(), n.get(), dmp1.get(), dmq1.get(), rsa->p, rsa->q}) {
    t::declassify_words(bn);
  }
  EXPECT_EQ(t::declassify(relatively_prime), 1);
  EXPECT_EQ(BN_cmp(n.get(), rsa->n), 0);
  EXPECT_EQ(BN_cmp(dmp1.get(), rsa->dmp1), 0);
  EXPECT_EQ(BN_cmp(dmq1.get(), rsa->dmq1), 0);
}

}  // namespace
