// Diffie-Hellman: the key object's rows, the parameter and public-value checks, key generation
// and its private ranges, agreement against RFC 5114's known answers and against python3 (pow
// and python3-cryptography) on the RFC 3526 and RFC 7919 groups, minimal and padded secrets,
// parameter generation, and the constant-time memcheck cases.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_test {

struct DhDeleter {
  void operator()(tessil::DH* dh) const { tessil::DH_free(dh); }
};
using Dh = std::unique_ptr<tessil::DH, DhDeleter>;

namespace {

using namespace tessil;

using DhCore = CleanErrorQueue;
using ConstantTimeDh = CleanErrorQueue;

BIGNUM* hex_bn(const std::string& hex) { return hex_num(hex).release(); }

// A DH object of these parameters (q may be empty).
Dh make_dh(const std::string& p, const std::string& g, const std::string& q = "") {
  Dh dh(DH_new());
  EXPECT_EQ(DH_set0_pqg(dh.get(), hex_bn(p), q.empty() ? nullptr : hex_bn(q), hex_bn(g)), 1);
  return dh;
}

// The RFC 3526 and RFC 5114 groups of python3-cryptography-vectors.
struct Group {
  std::string name, p, g, q;
};
std::vector<Group> rfc3526_groups() {
  std::vector<Group> out;
  for (const auto& r : read_rsp("asymmetric/DH/rfc3526.txt")) {
    out.push_back({"rfc3526 " + rsp_value(r, "COUNT"), rsp_value(r, "P"), rsp_value(r, "G"), ""});
  }
  EXPECT_EQ(out.size(), 6u);
  return out;
}
struct Rfc5114Case {
  std::string p, q, g, x_cavs, y_cavs, x_iut, y_iut, z;
};
std::vector<Rfc5114Case> rfc5114_cases() {
  // One case per [section]; its lines may be split by blank lines.
  std::vector<RspRecord> merged;
  for (const auto& r : read_rsp("asymmetric/DH/RFC5114.txt")) {
    if (merged.empty() || merged.back().at("[]") != r.at("[]")) {
      merged.push_back(r);
    } else {
      merged.back().insert(r.begin(), r.end());
    }
  }
  std::vector<Rfc5114Case> out;
  for (const auto& r : merged) {
    if (rsp_value(r, "P").empty()) continue;
    out.push_back({rsp_value(r, "P"), rsp_value(r, "Q"), rsp_value(r, "G"), rsp_value(r, "XstatCAVS"),
                   rsp_value(r, "YstatCAVS"), rsp_value(r, "XstatIUT"), rsp_value(r, "YstatIUT"),
                   rsp_value(r, "Z")});
  }
  EXPECT_EQ(out.size(), 3u);
  return out;
}

// The 1024-bit group of the vectors' dhkey.txt (g = 2).
const char* kP1024 =
    "bb2b5ade38535a23a93cbcf28d307e3cac044e7557a56d6ab8e6dbee41b2540afd1b659dd1dd7b7831f9c70db3e227"
    "00db3372e24523c007b78ef8de4191cf2e574a5ba5e2ae1d0c910d387a32a98c6e785b8554910b1302d05eb5ff31c2"
    "b0fa14ba18f5509f0ead661806a3d6a974d75881e2d079075e77c06e9bc8eaccfdeb";

std::string p_minus(const BIGNUM* p, BN_ULONG k) {
  Num v(BN_dup(p));
  BN_sub_word(v.get(), k);
  return value_hex(v.get());
}

TEST_F(DhCore, Set0PqgRows) {
  Dh dh(DH_new());
  // Without p (or g) on an object that has none: refused, nothing taken over.
  Num g = num(2), p = hex_num(kP1024);
  EXPECT_EQ(DH_set0_pqg(dh.get(), nullptr, nullptr, g.get()), 0);
  EXPECT_EQ(DH_set0_pqg(dh.get(), p.get(), nullptr, nullptr), 0);
  EXPECT_EQ(dh->p, nullptr);
  EXPECT_EQ(dh->g, nullptr);
  EXPECT_TRUE(ErrorsAre({}));
  ASSERT_EQ(DH_set0_pqg(dh.get(), p.release(), nullptr, g.release()), 1);
  EXPECT_EQ(DH_bits(dh.get()), 1024u);
  EXPECT_EQ(DH_size(dh.get()), 128);
  // q alone on a complete object replaces q only; the cached context goes.
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_NE(dh->method_mont_p, nullptr);
  const BIGNUM* p_before = DH_get0_p(dh.get());
  ASSERT_EQ(DH_set0_pqg(dh.get(), nullptr, num(11).release(), nullptr), 1);
  EXPECT_EQ(DH_get0_p(dh.get()), p_before);
  EXPECT_EQ(value_hex(DH_get0_q(dh.get())), "b");
  EXPECT_EQ(value_hex(DH_get0_g(dh.get())), "2");
  EXPECT_EQ(dh->method_mont_p, nullptr);
  EXPECT_NE(DH_get0_pub_key(dh.get()), nullptr);
  // References.
  EXPECT_EQ(DH_up_ref(dh.get()), 1);
  DH_free(dh.get());
  EXPECT_EQ(dh->references, 1u);
}

// Parameters the cheap checks refuse: every key operation fails with (5, 107).
TEST_F(DhCore, BadParametersFailEveryKeyOperation) {
  Num p1024 = hex_num(kP1024);
  std::string big(2500, 'f');  // 10,000 bits
  struct Row {
    const char* name;
    std::string p, g, q;
    bool negative_p;
  };
  const std::vector<Row> rows = {
      {"even p", "bb2b5ade38535a23a93cbcf28d307e3c", "2", "", false},
      {"negative p", kP1024, "2", "", true},
      {"10001-bit p", "1" + big, "2", "", false},
      {"g = 0", kP1024, "0", "", false},
      {"g = p", kP1024, kP1024, "", false},
      {"q > p", kP1024, "2", std::string(kP1024) + "00", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Dh dh = make_dh(r.p, r.g, r.q);
    BN_set_negative(dh->p, r.negative_p);
    EXPECT_EQ(dh_check_params_fast(dh.get()), 0);
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PARAMETERS});
    EXPECT_EQ(DH_generate_key(dh.get()), 0);
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PARAMETERS});
    int flags = -1;
    Num peer = num(5);
    EXPECT_EQ(DH_check_pub_key(dh.get(), peer.get(), &flags), 0);
    EXPECT_EQ(flags, 0);
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PARAMETERS});
    dh->priv_key = num(7).release();
    std::vector<uint8_t> out(1300);
    EXPECT_EQ(DH_compute_key(out.data(), peer.get(), dh.get()), -1);
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PARAMETERS});
    EXPECT_EQ(DH_compute_key_padded(out.data(), peer.get(), dh.get()), -1);
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_INVALID_PARAMETERS});
  }
  // 10,000 bits pass the checks, and a short private length keeps the key quick.
  Dh dh = make_dh("f" + big.substr(1), "2");
  ASSERT_EQ(DH_bits(dh.get()), 10000u);
  EXPECT_EQ(dh_check_params_fast(dh.get()), 1);
  dh->priv_length = 64;
  EXPECT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_TRUE(ErrorsAre({}));
}

TEST_F(DhCore, PublicValueChecksAndRefusedPeers) {
  const Rfc5114Case c = rfc5114_cases()[0];
  for (bool with_q : {false, true}) {
    SCOPED_TRACE(with_q ? "with q" : "without q");
    Dh dh = make_dh(c.p, c.g, with_q ? c.q : "");
    const int subgroup = with_q ? DH_CHECK_PUBKEY_INVALID : 0;
    struct Row {
      std::string value;
      int flags;
    };
    const std::vector<Row> rows = {
        {"0", DH_CHECK_PUBKEY_TOO_SMALL | subgroup},
        {"1", DH_CHECK_PUBKEY_TOO_SMALL},
        {p_minus(dh->p, 1), DH_CHECK_PUBKEY_TOO_LARGE | subgroup},
        {"2", subgroup},  // 2 is not in the order-q subgroup
        {c.g, 0},
        {c.y_cavs, 0},
    };
    for (const Row& r : rows) {
      Num v = hex_num(r.value);
      int flags = -1;
      EXPECT_EQ(DH_check_pub_key(dh.get(), v.get(), &flags), 1) << r.value;
      EXPECT_EQ(flags, r.flags) << r.value;
    }
    // The same values and p as peers: refused with (5, 101).
    dh->priv_key = hex_bn(c.x_iut);
    std::vector<std::string> refused = {"0", "1", p_minus(dh->p, 1), value_hex(dh->p)};
    if (with_q) refused.push_back("2");
    for (const std::string& v : refused) {
      ERR_clear_error();
      Num peer = hex_num(v);
      std::vector<uint8_t> out(DH_size(dh.get()));
      EXPECT_EQ(DH_compute_key(out.data(), peer.get(), dh.get()), -1) << v;
      const auto errors = queued_errors();
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().library, ERR_LIB_DH);
      EXPECT_EQ(errors.back().reason, DH_R_INVALID_PUBKEY) << v;
    }
  }
  // No private key: (5, 103).
  ERR_clear_error();
  Dh dh = make_dh(c.p, c.g, c.q);
  Num peer = hex_num(c.y_cavs);
  std::vector<uint8_t> out(256);
  EXPECT_EQ(DH_compute_key(out.data(), peer.get(), dh.get()), -1);
  EXPECT_ERRORS({ERR_LIB_DH, DH_R_NO_PRIVATE_VALUE});
}

// The private key's range: below q; below 2^priv_length when that is below bits(p) - 1; else
// below (p - 1)/2.
TEST_F(DhCore, PrivateKeyRanges) {
  const Group g2048 = rfc3526_groups()[1];
  const Rfc5114Case c = rfc5114_cases()[2];
  struct Row {
    const char* name;
    std::string p, g, q;
    uint32_t priv_length;
    unsigned max_bits;  // keys are below 2^max_bits (and below the bound)
  };
  const std::vector<Row> rows = {
      {"q of 256 bits", c.p, c.g, c.q, 0, 256},
      {"length 160", g2048.p, g2048.g, "", 160, 160},
      {"length 2046", g2048.p, g2048.g, "", 2046, 2046},
      {"length 2047: (p - 1)/2", g2048.p, g2048.g, "", 2047, 2047},
      {"no length: (p - 1)/2", g2048.p, g2048.g, "", 0, 2047},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Dh base = make_dh(r.p, r.g, r.q);
    Num bound(BN_new());
    if (!r.q.empty()) {
      BN_copy(bound.get(), base->q);
    } else {
      BN_rshift1(bound.get(), base->p);
    }
    unsigned longest = 0;
    for (int i = 0; i < 12; i++) {
      Dh dh = make_dh(r.p, r.g, r.q);
      dh->priv_length = r.priv_length;
      ASSERT_EQ(DH_generate_key(dh.get()), 1);
      EXPECT_LT(BN_cmp(dh->priv_key, bound.get()), 0);
      EXPECT_FALSE(BN_is_zero(dh->priv_key));
      EXPECT_LE(BN_num_bits(dh->priv_key), r.max_bits);
      longest = std::max(longest, BN_num_bits(dh->priv_key));
    }
    EXPECT_GT(longest, r.max_bits - 8);  // the whole range is used
  }
}

TEST_F(DhCore, GenerateKeyKeepsAnExistingPrivateKey) {
  const Rfc5114Case c = rfc5114_cases()[1];
  Dh dh = make_dh(c.p, c.g, c.q);
  BIGNUM* x = hex_bn(c.x_iut);
  dh->priv_key = x;
  dh->pub_key = num(99).release();
  const BIGNUM* pub = dh->pub_key;
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  EXPECT_EQ(dh->priv_key, x);
  EXPECT_EQ(value_hex(dh->priv_key), value_hex(hex_num(c.x_iut).get()));
  EXPECT_EQ(dh->pub_key, pub);  // the existing number is reused
  EXPECT_EQ(value_hex(dh->pub_key), value_hex(hex_num(c.y_iut).get()));
}

// RFC 5114's three groups (with q): the public values and the shared secrets of the file.
TEST_F(DhCore, Rfc5114KnownAnswers) {
  for (const Rfc5114Case& c : rfc5114_cases()) {
    for (bool iut : {true, false}) {
      Dh dh = make_dh(c.p, c.g, c.q);
      dh->priv_key = hex_bn(iut ? c.x_iut : c.x_cavs);
      ASSERT_EQ(DH_generate_key(dh.get()), 1);
      EXPECT_EQ(value_hex(dh->pub_key), value_hex(hex_num(iut ? c.y_iut : c.y_cavs).get()));
      Num peer = hex_num(iut ? c.y_cavs : c.y_iut);
      std::vector<uint8_t> out(DH_size(dh.get()));
      const int n = DH_compute_key_padded(out.data(), peer.get(), dh.get());
      ASSERT_EQ(n, DH_size(dh.get()));
      Num z(BN_bin2bn(out.data(), out.size(), nullptr));
      EXPECT_EQ(value_hex(z.get()), value_hex(hex_num(c.z).get()));
    }
  }
}

// The RFC 3526 groups and RFC 7919's ffdhe2048/3072 (from the openssl command): our keys and a
// python3-cryptography peer agree both ways, and python3's pow checks our public value and
// secret.
TEST_F(DhCore, AgreementWithPythonCryptography) {
  std::vector<Group> groups = rfc3526_groups();
  for (const char* name : {"ffdhe2048", "ffdhe3072"}) {
    const Bytes der = openssl_dh_group_params(name);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    Dh params(DH_parse_parameters(&cbs));
    ASSERT_NE(params, nullptr) << name;
    groups.push_back({name, value_hex(params->p), value_hex(params->g), ""});
  }
  std::ostringstream lines;
  std::vector<Dh> keys;
  for (const Group& g : groups) {
    Dh dh = make_dh(g.p, g.g);
    ASSERT_EQ(DH_generate_key(dh.get()), 1) << g.name;
    lines << g.p << ' ' << g.g << ' ' << value_hex(dh->pub_key) << ' ' << value_hex(dh->priv_key)
          << '\n';
    keys.push_back(std::move(dh));
  }
  const char* script = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import dh
for line in open(sys.argv[1]):
    p, g, y, x = [int(v, 16) for v in line.split()]
    ok = pow(g, x, p) == y
    params = dh.DHParameterNumbers(p, g).parameters()
    peer = params.generate_private_key()
    theirs = peer.exchange(dh.DHPublicNumbers(y, params.parameter_numbers()).public_key())
    py = peer.public_key().public_numbers().y
    mine = pow(py, x, p).to_bytes((p.bit_length() + 7) // 8, 'big')
    print('%x %s %s %d' % (py, theirs.hex(), mine.hex(), ok))
)PY";
  std::istringstream out(python_output(script, lines.str()));
  for (size_t i = 0; i < groups.size(); i++) {
    SCOPED_TRACE(groups[i].name);
    std::string peer_hex, theirs, mine;
    int ok = 0;
    ASSERT_TRUE(out >> peer_hex >> theirs >> mine >> ok);
    EXPECT_EQ(ok, 1) << "pow(g, x, p) != y";
    Num peer = hex_num(peer_hex);
    std::vector<uint8_t> secret(DH_size(keys[i].get()));
    ASSERT_EQ(DH_compute_key_padded(secret.data(), peer.get(), keys[i].get()), DH_size(keys[i].get()));
    EXPECT_EQ(to_hex(secret), theirs);  // python3-cryptography's exchange pads to the size of p
    EXPECT_EQ(to_hex(secret), mine);
  }
}

// A secret with a leading zero byte (private keys chosen by python3): the minimal form drops it,
// the padded form keeps DH_size bytes.
TEST_F(DhCore, MinimalAndPaddedSecrets) {
  const char* script = R"PY(
import random, sys
p = int(open(sys.argv[1]).read(), 16)
rng = random.Random(5)
while True:
    x, y = rng.randrange(2, p // 2), rng.randrange(2, p // 2)
    z = pow(pow(2, y, p), x, p)
    if z < 2 ** (p.bit_length() - 8):
        break
print('%x %x %x' % (x, pow(2, y, p), z))
)PY";
  std::istringstream in(python_output(script, kP1024));
  std::string x, peer_hex, z;
  ASSERT_TRUE(in >> x >> peer_hex >> z);
  Dh dh = make_dh(kP1024, "2");
  dh->priv_key = hex_bn(x);
  Num peer = hex_num(peer_hex);
  std::vector<uint8_t> minimal(128, 0xaa), padded(128, 0xaa);
  const int n = DH_compute_key(minimal.data(), peer.get(), dh.get());
  ASSERT_GE(n, 100);
  ASSERT_LT(n, 128);
  EXPECT_EQ(DH_compute_key_padded(padded.data(), peer.get(), dh.get()), 128);
  EXPECT_EQ(padded[0], 0);
  EXPECT_EQ(std::vector<uint8_t>(padded.end() - n, padded.end()),
            std::vector<uint8_t>(minimal.begin(), minimal.begin() + n));
  std::string want = z;
  while (want.size() < 256) want = "0" + want;
  EXPECT_EQ(to_hex(padded), want);
  EXPECT_EQ(dh_compute_key_padded_no_self_test(padded.data(), peer.get(), dh.get()), 128);
  EXPECT_EQ(to_hex(padded), want);
}

int count_progress(int event, int, BN_GENCB* cb) {
  auto* events = static_cast<std::vector<int>*>(BN_GENCB_get_arg(cb));
  events->push_back(event);
  return 1;
}
int refuse_final(int event, int, BN_GENCB*) { return event == 3 ? 0 : 1; }

TEST_F(DhCore, ParameterGeneration) {
  Dh dh(DH_new());
  for (int bits : {0, -5, 10001}) {
    EXPECT_EQ(DH_generate_parameters_ex(dh.get(), bits, 2, nullptr), 0) << bits;
    EXPECT_ERRORS({ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE});
  }
  EXPECT_EQ(DH_generate_parameters_ex(dh.get(), 512, 1, nullptr), 0);
  EXPECT_ERRORS({ERR_LIB_DH, DH_R_BAD_GENERATOR}, {ERR_LIB_DH, ERR_R_BN_LIB});
  // A refused progress event stops the generation.
  BN_GENCB refuse;
  BN_GENCB_set(&refuse, refuse_final, nullptr);
  EXPECT_EQ(DH_generate_parameters_ex(dh.get(), 128, 2, &refuse), 0);
  EXPECT_ERRORS({ERR_LIB_DH, ERR_R_BN_LIB});

  std::ostringstream lines;
  for (int generator : {2, 5, 3}) {
    Dh gen(DH_new());
    std::vector<int> events;
    BN_GENCB cb;
    BN_GENCB_set(&cb, count_progress, &events);
    ASSERT_EQ(DH_generate_parameters_ex(gen.get(), 512, generator, &cb), 1) << generator;
    EXPECT_EQ(events.back(), 3);
    EXPECT_EQ(value_hex(gen->g), value_hex(num(generator).get()));
    EXPECT_EQ(gen->q, nullptr);
    lines << generator << ' ' << value_hex(gen->p) << '\n';
    // The parameters work.
    ASSERT_EQ(DH_generate_key(gen.get()), 1);
  }
  const char* script = R"PY(
import sys
def prime(n):
    if n < 2: return False
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47):
        if n % a == 0: return n == a
    d, s = n - 1, 0
    while d % 2 == 0: d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53):
        x = pow(a, d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1: break
        else: return False
    return True
checked = failed = 0
for line in open(sys.argv[1]):
    g, p = line.split()
    g, p = int(g), int(p, 16)
    ok = prime(p) and prime((p - 1) // 2) and p.bit_length() in (512, 513)
    if g == 2: ok = ok and p % 24 == 11
    elif g == 5: ok = ok and p % 10 == 3
    checked += 1
    if not ok:
        failed += 1
        print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";
  const std::string out = python_output(script, lines.str());
  EXPECT_NE(out.find("checked 3 failed 0"), std::string::npos) << out;
}

// New parameters drop the Montgomery context cached for the old p: a key made afterwards is a
// key of the new p.
TEST_F(DhCore, NewParametersDropTheCachedContext) {
  Dh dh = make_dh(kP1024, "2");
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  ASSERT_NE(dh->method_mont_p, nullptr);
  ASSERT_EQ(DH_generate_parameters_ex(dh.get(), 256, 2, nullptr), 1);
  ASSERT_EQ(DH_generate_key(dh.get()), 1);  // the private key stays
  Num want(BN_new());
  Ctx ctx(BN_CTX_new());
  ASSERT_EQ(BN_mod_exp_mont(want.get(), dh->g, dh->priv_key, dh->p, ctx.get(), nullptr), 1);
  EXPECT_EQ(value_hex(dh->pub_key), value_hex(want.get()));
}

// Agreement from several threads on one key whose Montgomery context is not made yet: the
// context is made once and every thread gets the file's secret.
TEST_F(DhCore, ConcurrentAgreementOnOneKey) {
  const Rfc5114Case c = rfc5114_cases()[1];
  Dh dh = make_dh(c.p, c.g, c.q);
  dh->priv_key = hex_bn(c.x_iut);
  ASSERT_EQ(dh->method_mont_p, nullptr);
  const Num peer = hex_num(c.y_cavs);
  const std::string want = value_hex(hex_num(c.z).get());
  constexpr int kThreads = 8;
  std::vector<std::string> secrets(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      std::vector<uint8_t> out(DH_size(dh.get()));
      if (DH_compute_key_padded(out.data(), peer.get(), dh.get()) == DH_size(dh.get())) {
        Num z(BN_bin2bn(out.data(), out.size(), nullptr));
        secrets[i] = value_hex(z.get());
      }
      ERR_clear_error();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : secrets) EXPECT_EQ(s, want);
  EXPECT_NE(dh->method_mont_p, nullptr);
}

// The private exponent marked secret: key generation and the padded secret reach no branch or
// address through it.
TEST_F(ConstantTimeDh, GenerateKeyAndPaddedSecret) {
  const Rfc5114Case c = rfc5114_cases()[1];
  Dh dh = make_dh(c.p, c.g, c.q);
  dh->priv_key = hex_bn(c.x_iut);
  ASSERT_EQ(bn_resize_words(dh->priv_key, static_cast<size_t>(dh->q->width)), 1);
  secret_words(dh->priv_key);
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  declassify_words(dh->pub_key);
  Num peer = hex_num(c.y_cavs);
  std::vector<uint8_t> out(DH_size(dh.get()));
  ASSERT_EQ(DH_compute_key_padded(out.data(), peer.get(), dh.get()), DH_size(dh.get()));
  declassify(out.data(), out.size());
  declassify_words(dh->priv_key);
  EXPECT_EQ(value_hex(dh->pub_key), value_hex(hex_num(c.y_iut).get()));
  Num z(BN_bin2bn(out.data(), out.size(), nullptr));
  EXPECT_EQ(value_hex(z.get()), value_hex(hex_num(c.z).get()));
}

}  // namespace
}  // namespace tessil_test
