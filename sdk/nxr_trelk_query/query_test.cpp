/*
 * Checks the writer against exact request bodies and the percent-encoding against Python's
 * standard library as an independent reference. The writer tests build a body in a string and
 * compare it whole, so parameter order and separators are covered too. The encoding test passes
 * its inputs through files to a short script and needs /usr/bin/python3 on the machine.
 */
#include "nxr_trelk_query/query.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/percent_encoding.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_query {
namespace {

using nxr_trelk_types::Number;

TEST(FormQueryWriter, ActionVersionAndValues) {
  std::string out;
  QueryWriter w(out, "AssumeRole", "2011-06-15");
  EXPECT_EQ(out, "Action=AssumeRole&Version=2011-06-15");
  // Mixes reserved characters with '~' and '.', which stay as they are. The space has to become
  // %20, not the '+' of HTML forms.
  w.prefix("RoleSessionName").string("a b/c+d=e&f~g.h");
  // Encoding works byte by byte: the two UTF-8 bytes of the accented letter become %C3%A9.
  w.prefix("Name").string("caf\xc3\xa9");
  w.prefix("DurationSeconds").number(Number::pos_int(3600));
  w.prefix("Ratio").number(Number::float_(0.5));
  w.prefix("Flag").boolean(true);
  EXPECT_EQ(out,
            "Action=AssumeRole&Version=2011-06-15&RoleSessionName=a%20b%2Fc%2Bd%3De%26f~g.h&Name=caf%C3%A9"
            "&DurationSeconds=3600&Ratio=0.5&Flag=true");
}

// Covers the three naming forms and the empty list. Each start_list call numbers from 1 again,
// even when the name was used before.
TEST(FormQueryWriter, Lists) {
  std::string out;
  QueryWriter w(out, "A", "1");
  auto tags = w.prefix("Tags").start_list(false, std::nullopt);
  for (std::string_view key : {"team", "env"}) {
    auto tag = tags.entry();
    tag.prefix("Key").string(key);
  }
  tags.finish();
  auto flat = w.prefix("name").start_list(true, std::nullopt);
  flat.entry().string("x");
  flat.entry().string("y");
  flat.finish();
  auto items = w.prefix("name").start_list(false, std::string("item"));
  items.entry().string("z");
  items.finish();
  auto empty = w.prefix("Empty").start_list(false, std::nullopt);
  empty.finish();
  EXPECT_EQ(out,
            "Action=A&Version=1&Tags.member.1.Key=team&Tags.member.2.Key=env&name.1=x&name.2=y&name.item.1=z"
            "&Empty=");
}

// 10^5 random byte strings encode exactly like urllib.parse.quote(s, safe='-._~').
TEST(PercentEncoding, MatchesPythonQuote) {
  // The fixed seed gives the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(111);
  std::vector<std::string> inputs;
  std::string file;
  for (int n = 0; n < 100'000; ++n) {
    // Lengths run from 0 to 11, so empty strings are included.
    std::string s(rng() % 12, '\0');
    // About a third of the bytes can take any value; the rest are printable ASCII from 0x20 to
    // 0x7E.
    for (auto& c : s) c = static_cast<char>(rng() % 3 == 0 ? rng() & 0xFF : 0x20 + rng() % 0x5F);
    // The inputs can contain newlines, so each is preceded by its length: "ab" is stored as "2", a
    // newline and "ab". The encoded results need no length, since a newline in them appears as
    // %0A.
    file += fmt::format("{}\n", s.size());
    file += s;
    inputs.push_back(std::move(s));
  }
  test_support::TempDir dir;
  auto in = dir.write("in", file);
  auto script = dir.write("quote.py",
                          "import sys, urllib.parse\n"
                          "data = open(sys.argv[1], 'rb').read()\n"
                          "pos = 0\n"
                          "out = open(sys.argv[2], 'w')\n"
                          "while pos < len(data):\n"
                          "    nl = data.index(b'\\n', pos)\n"
                          "    n = int(data[pos:nl])\n"
                          "    out.write(urllib.parse.quote(data[nl + 1:nl + 1 + n], safe='-._~') + '\\n')\n"
                          "    pos = nl + 1 + n\n");
  auto out = dir / "out";
  const auto py = test_support::run({"/usr/bin/python3", script.string(), in.string(), out.string()});
  // Stops here if the script failed, showing its error output instead of a long mismatch.
  ASSERT_EQ(py.status, 0) << py.err;
  std::string expected = test_support::TempDir::read(out);
  std::string ours;
  for (const auto& s : inputs) {
    base::append_percent_encoded(ours, s);
    ours += '\n';
  }
  EXPECT_EQ(ours, expected);
}

}  // namespace
}  // namespace nxr_trelk_query
