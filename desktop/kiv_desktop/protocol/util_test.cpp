/*
 * Runs a hex colour parser over a table of accepted and refused texts, and checks the status, body
 * text and single header of three ready-made error answers.
 */
#include "kiv_desktop/protocol/util.hpp"

#include <gtest/gtest.h>

namespace kiv_desktop::protocol::util {
namespace {

TEST(ParseHexRgb, Table) {
  // Each colour value is read from two characters that may carry a plus sign, so "+f" gives 15,
  // while a minus, a second plus or a space is refused. The emoji row is six bytes long, so its
  // length alone does not rule it out.
  const std::pair<std::string_view, std::optional<Rgb>> cases[] = {
      {"ff8000", Rgb{255, 128, 0}}, {"FF8000", Rgb{255, 128, 0}}, {"#ff8000", std::nullopt},
      {"fff", std::nullopt},        {"+f+f+f", Rgb{15, 15, 15}},  {"-f0000", std::nullopt},
      {"gg0000", std::nullopt},     {"ab\xf0\x9f\x98\x80", std::nullopt}, {"++0000", std::nullopt},
      {" f0000", std::nullopt},
  };
  for (const auto& [text, rgb] : cases) EXPECT_EQ(parse_hex_rgb(text), rgb) << text;
}

TEST(ErrorAnswers, StatusTypeAndBody) {
  auto bad = res_400().value();
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.text(), "Bad Request");
  auto missing = res_404().value();
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.text(), "Not Found");
  auto failed = res_500(base::IoError::from_errno(EACCES)).value();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.text(), "Permission denied (os error 13)");
  for (const auto* r : {&bad, &missing, &failed}) {
    EXPECT_EQ(r->headers.size(), 1u);
    EXPECT_EQ(r->headers.get("Content-Type"), "text/plain");
  }
}

}  // namespace
}  // namespace kiv_desktop::protocol::util
