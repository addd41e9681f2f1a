// Outside text quoted in a sentence: what a person would not see, or would see wrongly (bytes that
// are no UTF-8, control characters, marks that turn the text around), shown as U+FFFD, and a long
// text cut.
#include <string>

#include <gtest/gtest.h>

#include "core/util/outside_text.hpp"

namespace pos::test {
namespace {

TEST(OutsideText, QuotedFitToBeShown) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  const auto accents = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "é";
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "A12", "\"A12\""},
      {"letters of any script", "Malé ދިވެހި", "\"Malé ދިވެހި\""},
      {"empty", "", "\"\""},
      {"a byte that is no UTF-8", "1\xFF" "2", "\"1" + bad + "2\""},
      {"a cut sequence at the end", "x\xE2\x82", "\"x" + bad + bad + "\""},
      {"an overlong form", "\xC0\xAF", "\"" + bad + bad + "\""},
      {"a surrogate", "\xED\xA0\x80", "\"" + bad + bad + bad + "\""},
      {"control characters", std::string("a\0b\x1b[31m\n\x7F", 10), "\"a" + bad + "b" + bad + "[31m" + bad + bad + "\""},
      {"a C1 control", "a\xC2\x85z", "\"a" + bad + "z\""},
      {"a right-to-left override", "1\xE2\x80\xAE" "cba", "\"1" + bad + "cba\""},
      {"an isolate and a zero-width space", "\xE2\x81\xA6x\xE2\x80\x8B", "\"" + bad + "x" + bad + "\""},
      {"a byte-order mark", "\xEF\xBB\xBFid", "\"" + bad + "id\""},
      {"a long text is cut", std::string(200, '7'), "\"" + std::string(kQuotedOutsideChars, '7') + "\u2026\""},
      {"cut by characters, not bytes", accents(kQuotedOutsideChars + 1), "\"" + accents(kQuotedOutsideChars) + "\u2026\""},
      {"exactly the most is not cut", std::string(kQuotedOutsideChars, 'x'), "\"" + std::string(kQuotedOutsideChars, 'x') + "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_outside_text(c.text), c.shown) << c.what;
  EXPECT_EQ(shown_outside_text("Lagoon\x07Store"), "Lagoon" + bad + "Store");
}

}  // namespace
}  // namespace pos::test
