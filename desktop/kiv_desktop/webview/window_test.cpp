/*
 * Runs script_string_literal over a table of inputs and compares each result exactly, surrounding
 * quotes included.
 */
#include "kiv_desktop/webview/window.hpp"

#include <gtest/gtest.h>

namespace kiv_desktop::webview::window {
namespace {

TEST(ScriptStringLiteral, QuotesEscapesAndKeepsLineSeparatorsOutOfTheScript) {
  struct Case {
    std::string text;
    std::string want;
  };
  // U+2028 and U+2029 ended a line inside JavaScript string literals before ES2019, hence their
  // escaped form; é stays raw UTF-8.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {R"(it's "x" \ y)", R"("it's \"x\" \\ y")"},
      {"a\nb\tc", R"("a\nb\tc")"},
      {"\xE2\x80\xA8 and \xE2\x80\xA9", R"("\u2028 and \u2029")"},
      {"</script>", R"("</script>")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      // Not UTF-8: the bad byte becomes U+FFFD.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_string_literal(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kiv_desktop::webview::window
