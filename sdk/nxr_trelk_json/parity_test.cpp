// A seeded mutation run over the token reader: every mutant is read to its end (no crash, no
// hang, errors only where they belong), and its verdict matches python's json module except
// where the reader deviates on purpose.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nxr_trelk_json/deserialize.hpp"
#include "nxr_trelk_json/deserialize/token.hpp"
#include "test_support/mutate.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_json::deserialize {
namespace {

// Accepted as one complete document: exactly one value, every string and key unescapes, and
// the stream ends cleanly after it.
bool accepts(std::string_view doc) {
  auto it = json_token_iter(doc);
  int depth = 0;
  int values = 0;
  while (auto r = it.next()) {
    if (!*r) return false;
    const Token& t = **r;
    if (t.kind() == Token::Kind::ObjectKey || t.kind() == Token::Kind::ValueString) {
      if (!t.text().to_unescaped()) return false;
    }
    switch (t.kind()) {
      case Token::Kind::StartArray:
      case Token::Kind::StartObject:
        if (depth == 0) ++values;
        ++depth;
        break;
      case Token::Kind::EndArray:
      case Token::Kind::EndObject: --depth; break;
      case Token::Kind::ObjectKey: break;
      default:
        if (depth == 0) ++values;
    }
  }
  return values == 1 && depth == 0;
}

std::vector<std::string> mutants() {
  const std::vector<std::string> seeds = {
      R"({"AccessToken":"eyJ0eXAiOiJKV1Qi","ExpiresIn":3600,"TokenType":"Bearer","Refresh":null})",
      R"({"profiles":[{"qel":"qel:x:1","name":"caf\u00e9 \ud83d\ude00","flags":[true,false]}],"next":"t\"ok"})",
      R"([1,-2,3.5e-3,-0.25,1E+2,{"a":{"b":[[],{}]}}," \/ \\ \b\f\n\r\t"])",
      R"({"__type":"ExpiredTokenException","message":"The token has expired.\n"})",
      R"("just a string")", R"(12345678901234567890)", R"([])", R"({})", R"(null)",
  };
  const std::string alphabet = "{}[]:,\"\\/ \t\n0123456789-+.eEtrufalsn\x01\x7f\xc3\xa9\xff";
  std::mt19937 rng(518);
  std::vector<std::string> out(seeds);
  for (int n = 0; n < 6000; ++n) out.push_back(test_support::mutate(seeds[rng() % seeds.size()], rng, alphabet));
  return out;
}

TEST(JsonParity, MutantsAgreeWithPythonApartFromTheStatedDeviations) {
  auto docs = mutants();
  std::string file;
  for (const auto& d : docs) {
    file += fmt::format("{}\n", d.size());
    file += d;
  }
  test_support::TempDir dir;
  auto in = dir.write("docs", file);
  // Python's verdict, and whether the document touches a stated deviation: numbers python
  // refuses but the reader accepts (leading zeros, "-.5", "1."), the non-standard literals
  // NaN / Infinity and out-of-range numbers (1e400, integers past 64 bits) python accepts, and
  // lone surrogate escapes python accepts.
  auto script = dir.write("check.py", R"PY(
import json, re, sys
data = open(sys.argv[1], 'rb').read()
out = []
pos = 0
num = re.compile(rb'(?<![0-9A-Za-z.])-?(0[0-9]|\.[0-9]|[0-9]\.(?![0-9]))')
while pos < len(data):
    nl = data.index(b'\n', pos)
    n = int(data[pos:nl])
    doc = data[nl + 1:nl + 1 + n]
    pos = nl + 1 + n
    try:
        json.loads(doc.decode('utf-8'))
        ok = '1'
    except Exception:
        ok = '0'
    deviation = (bool(num.search(doc)) or b'NaN' in doc or b'Infinity' in doc
                 or re.search(rb'\\u[dD][89a-fA-F]', doc) is not None
                 or re.search(rb'[eE][+-]?[0-9]{3}', doc) is not None or re.search(rb'[0-9]{20}', doc) is not None)
    out.append(ok + ('d' if deviation else '-'))
open(sys.argv[2], 'w').write('\n'.join(out))
)PY");
  auto out = dir / "out";
  const auto py = test_support::run({"/usr/bin/python3", script.string(), in.string(), out.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  std::string verdicts = test_support::TempDir::read(out);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::string_view v(verdicts.data() + i * 3, 2);
    bool ours = accepts(docs[i]);
    // Token functions over every token must not misbehave either.
    PeekableTokens t(json_token_iter(docs[i]));
    (void)token::skip_value(t);
    if (v[1] == 'd') continue;
    ++compared;
    EXPECT_EQ(ours, v[0] == '1') << "document " << i << ": " << docs[i];
  }
  EXPECT_GT(compared, docs.size() / 2);
}

}  // namespace
}  // namespace nxr_trelk_json::deserialize
