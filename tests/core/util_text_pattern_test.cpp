// Regular expressions over pasted text: Unicode classes, leftmost-first groups, every match in
// turn, and the step limit that turns a runaway search into no match.
#include <gtest/gtest.h>

#include <string>

#include "core/util/text_pattern.hpp"

namespace pos {
namespace {

TEST(TextPattern, UnicodeClassesAndCaseFolding) {
  struct Case {
    std::string text, pattern;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"\u0663", R"(^\d$)", true},                       // an Arabic-Indic three is a digit
      {"a\u00a0b", R"(a\sb)", true},                     // a no-break space is white space
      {"caf\u00e9s", R"(\bcaf\b)", false},               // é is a word character: no boundary before it
      {"\u00c4RGER", "(?i)^\u00e4rger$", true},          // Unicode case folding
      {"5kW", R"((?i)\bkw\b)", false},                   // no boundary between a digit and a letter
      {"5 kW", R"((?i)\bkw\b)", true},
      {"abc", "(", false},                               // does not compile
      {std::string("a\xff") + "b", "b", true},           // a bad byte elsewhere does not spoil the rest
      {std::string("\xff\xfe"), ".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_matches(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
  EXPECT_FALSE(TextPattern::compile("a(").has_value());
}

TEST(TextPattern, GroupsAndEveryMatch) {
  const auto pair = TextPattern::compile(R"((\d+)\s*(?:x|(/))\s*(\d+))");
  ASSERT_TRUE(pair);
  const auto m = pair->find("MPPT 2 x 3, 4/1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(0), "2 x 3");
  EXPECT_EQ(m->group(1), "2");
  EXPECT_FALSE(m->group(2).has_value());  // the optional group took no part
  EXPECT_EQ(m->group(3), "3");
  EXPECT_FALSE(m->group(9).has_value());
  const auto next = pair->find("MPPT 2 x 3, 4/1", m->end);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->group(2), "/");

  const auto numbers = TextPattern::compile(R"(\d+)");
  ASSERT_TRUE(numbers);
  std::vector<std::string> all;
  for (const auto& n : numbers->find_all("1722 x 1134 x 30 mm")) all.emplace_back(*n.group(0));
  EXPECT_EQ(all, (std::vector<std::string>{"1722", "1134", "30"}));

  // Empty matches step over whole characters, never into the middle of one.
  const auto empty = TextPattern::compile("x*");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->replace_all("a\u00e9", "-"), "-a-\u00e9-");
  const auto to = TextPattern::compile(R"((?i)\bto\b)");
  ASSERT_TRUE(to);
  EXPECT_EQ(to->replace_all("200 TO 850, toward 9 to 1", "-"), "200 - 850, toward 9 - 1");
}

TEST(TextPattern, ARunawaySearchCountsAsNoMatch) {
  // Nested repeats that backtrack without end on a long run with no final match: the step limit
  // ends the search, and it reports no match instead of holding the thread.
  const std::string text = std::string(5000, 'a') + "!";
  EXPECT_FALSE(text_matches(text, R"(^(a|aa)+$)"));
  EXPECT_FALSE(text_matches(text, R"(^(\w+\s?)*$)"));
  // The same pattern still matches where it should.
  EXPECT_TRUE(text_matches("aaaa", R"(^(a|aa)+$)"));
}

}  // namespace
}  // namespace pos
