#pragma once
// python3's integers as the oracle of the number code, and the seeds of its random cases.
//
// A case queues questions (an operation of the script's table and its integer arguments) and
// then gets every answer from one python3 run. Later cases add operations to kOracleOps, not new
// harnesses. Random cases draw from test_seed(), which is printed and can be set with
// TESSIL_TEST_SEED to replay a failing run.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/test/openssl.hpp"

namespace tessil_test {

// The seed of this run's random cases: TESSIL_TEST_SEED when set, else a fresh one. It is
// printed and recorded with the test's result.
inline uint64_t test_seed() {
  const char* env = std::getenv("TESSIL_TEST_SEED");
  uint64_t seed;
  if (env != nullptr && *env != '\0') {
    seed = std::strtoull(env, nullptr, 0);
  } else {
    std::random_device rd;
    seed = uint64_t{rd()} << 32 | rd();
  }
  std::printf("random cases from seed %llu (replay with TESSIL_TEST_SEED=%llu)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

// Arguments and answers are integers in signed hexadecimal ("-1f", "0"); each operation's
// answer is one line.
inline constexpr const char* kOracleOps = R"PY(
import math

def cmp(a, b):
    return (a > b) - (a < b)

def hx(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")

OPS = {
    # bit length of the magnitude
    "bits": lambda a: str(abs(a).bit_length()),
    # the magnitude as minimal big-endian bytes (empty for zero)
    "bytes": lambda a: abs(a).to_bytes((abs(a).bit_length() + 7) // 8, "big").hex(),
    # the magnitude in n bytes, or "none" when it does not fit
    "padded": lambda a, n: (abs(a).to_bytes(n, "big").hex()
                            if abs(a).bit_length() <= 8 * n else "none"),
    "cmp": lambda a, b: str(cmp(a, b)),
    "ucmp": lambda a, b: str(cmp(abs(a), abs(b))),
    "eq": lambda a, b: str(int(a == b)),
    "add": lambda a, b: hx(a + b),
    "sub": lambda a, b: hx(a - b),
    "mul": lambda a, b: hx(a * b),
    # r + a * w (a multiply-accumulate row before it is split into words and a carry)
    "muladd": lambda r, a, w: hx(r + a * w),
    # a - b over n words as a word chain gives it: the wrapped value and the borrow
    "wrapsub": lambda a, b, n: format((a - b) % (1 << (64 * n)), "x") + " " + str(int(a < b)),
    # the quotient rounded toward zero and the remainder with the numerator's sign
    "div": lambda a, b: (lambda q: hx(q) + " " + hx(a - q * b))(
        (abs(a) // abs(b)) * (-1 if (a < 0) != (b < 0) else 1)),
    "nnmod": lambda a, m: hx(a % abs(m)),
    "modmul": lambda a, b, m: hx((a * b) % abs(m)),
    "shl": lambda a, n: hx(a << n if a >= 0 else -(-a << n)),
    "shr": lambda a, n: hx(abs(a) >> n if a >= 0 else -(abs(a) >> n)),
    # the Montgomery product a b R^-1 mod n with R = 2^(64 num)
    "mont": lambda a, b, n, num: hx(a * b * pow(1 << (64 * num), -1, n) % n),
    # the number's hexadecimal and decimal texts
    "text": lambda a: hx(a) + " " + str(a),
    "powmod": lambda a, p, m: hx(pow(a, abs(p), m)),
    "pow2mod": lambda a1, p1, a2, p2, m: hx(pow(a1, p1, m) * pow(a2, p2, m) % m),
    "gcd": lambda a, b: hx(math.gcd(a, b)),
    "lcm": lambda a, b: hx(a * b // math.gcd(a, b) if a and b else 0),
    # the inverse modulo n, or "none"
    "inv": lambda a, n: (lambda g: hx(pow(a, -1, n)) if g == 1 else "none")(math.gcd(a, n)),
    "jacobi": lambda a, n: str(jacobi(a, n)),
    # a modulo p is a square (Euler's criterion for an odd prime p)
    "isqr": lambda a, p: str(int(a % p == 0 or pow(a, (p - 1) // 2, p) == 1)),
}

def jacobi(a, n):
    a %= n
    r = 1
    while a:
        while a % 2 == 0:
            a //= 2
            if n % 8 in (3, 5):
                r = -r
        a, n = n, a
        if a % 4 == 3 and n % 4 == 3:
            r = -r
        a %= n
    return r if n == 1 else 0
)PY";

class BigIntOracle {
 public:
  // Queues one question; the answers come back in the order asked.
  void ask(const std::string& op, const std::vector<std::string>& args) {
    rows_ += op;
    for (const auto& a : args) rows_ += " " + a;
    rows_ += "\n";
    asked_++;
  }

  // Every answer, from one python3 run.
  std::vector<std::string> answers() {
    const std::string script = std::string(kOracleOps) + R"PY(
import sys
for line in open(sys.argv[1]):
    op, *args = line.split()
    print(OPS[op](*[int(a, 16) for a in args]))
)PY";
    std::istringstream out(python_output(script, rows_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), asked_) << "the oracle answered fewer questions than were asked";
    lines.resize(asked_);
    rows_.clear();
    asked_ = 0;
    return lines;
  }

 private:
  std::string rows_;
  size_t asked_ = 0;
};

// A number in the oracle's text: every word of its width (leading zeros included), signed.
inline std::string bn_hex(const tessil::BIGNUM* bn) {
  std::string text = bn->neg ? "-" : "";
  char buf[17];
  for (int i = bn->width - 1; i >= 0; i--) {
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bn->d[i]));
    text += buf;
  }
  return bn->width == 0 ? text + "0" : text;
}

// A number's value as the oracle prints it: signed, minimal ("0" for zero).
inline std::string value_hex(const tessil::BIGNUM* bn) {
  const std::string all = bn_hex(bn);
  const size_t start = all.find_first_not_of("-0");
  if (start == std::string::npos) return "0";
  return (bn->neg ? "-" : "") + all.substr(start);
}

// Words and a carry word as one value in the oracle's text (the carry above the top word).
inline std::string words_hex(const uint64_t* w, size_t n, uint64_t carry = 0) {
  std::string text;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(carry));
  text = buf;
  for (size_t i = n; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(w[i]));
    text += buf;
  }
  const size_t start = text.find_first_not_of('0');
  return start == std::string::npos ? "0" : text.substr(start);
}

inline std::string hex_of(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace tessil_test
