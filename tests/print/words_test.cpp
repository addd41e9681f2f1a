/*
 * Checks the English wording of money amounts and whole numbers. Tables of inputs and expected
 * strings go through amount_in_words and number_in_words, and a few direct calls test
 * two_digit_words, which covers the smallest pieces. Texts are compared whole, so spacing, hyphens
 * and capitals count. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "print/amount_words.hpp"

namespace pos::print {
namespace {

struct WordsCase {
  double amount;
  const char* currency;
  const char* text;
};

// A known currency is found by code in either case or by symbol, after its ends are trimmed; an
// inner space stays, so "R F" is not "RF". An unknown code is printed in capitals with its cents
// as a fraction. Yen shows no cents: 2500.75 drops the .75 and is not rounded up to 2501.
TEST(WordsAmount, CurrenciesSignsAndCents) {
  const WordsCase cases[] = {
      {1234.5, "MVR", "Rufiyaa One Thousand Two Hundred and Thirty-Four and 50 laari only"},
      {-12.05, "usd", "Minus US Dollars Twelve and 05 cents only"},
      {0, "MVR", "Rufiyaa Zero only"},
      {-0.004, "MVR", "Rufiyaa Zero only"},  // rounds to no cents: no "Minus"
      {0.005, "MVR", "Rufiyaa Zero and 01 laari only"},
      {2500.75, "JPY", "Japanese Yen Two Thousand Five Hundred only"},
      {7, "XYZ", "XYZ Seven only"},
      {7.5, "xyz", "XYZ Seven and 50/100 only"},
      {3.07, "", "Three and 07/100 only"},
      {1000005, "\xc2\xa3", "Pounds Sterling One Million and Five only"},
      {2, " mvr\t", "Rufiyaa Two only"},
      // Every Unicode white space is trimmed: em space, ideographic space, thin space, NEL.
      {12, "\xe2\x80\x83USD", "US Dollars Twelve only"},
      {12, "\xe3\x80\x80usd\xe2\x80\x89", "US Dollars Twelve only"},
      {12, "\xc2\x85\xe2\x80\xa8XYZ\xe1\x9a\x80", "XYZ Twelve only"},
      {1, "X\xff", "X\xff One only"},  // a byte that is no character stays as it is
      {2, "rF", "Rufiyaa Two only"},
      {2, "R F", "R F Two only"},
      {2, "$", "US Dollars Two only"},
      {2, "US$", "US Dollars Two only"},
      {1.1, "\xe2\x82\xac", "Euros One and 10 cents only"},
      {99.99, "\xe2\x82\xb9", "Indian Rupees Ninety-Nine and 99 paise only"},
      {40, "LKR", "Sri Lankan Rupees Forty only"},
      {1, "AED", "UAE Dirhams One only"},
      {1, "SAR", "Saudi Riyals One only"},
      {1, "RMB", "Chinese Yuan One only"},
      {1, "CNY", "Chinese Yuan One only"},
      {0.01, "SGD", "Singapore Dollars Zero and 01 cents only"},
      {0.2, "MYR", "Malaysian Ringgit Zero and 20 sen only"},
      {1, "AUD", "Australian Dollars One only"},
      {1.5, "THB", "Thai Baht One and 50 satang only"},
      {1, "GBP", "Pounds Sterling One only"},
      {1, "MRF", "Rufiyaa One only"},
  };
  for (const auto& c : cases) EXPECT_EQ(amount_in_words(c.amount, c.currency), c.text) << c.amount << " " << c.currency;
}

// 1e30 is far above the largest 64-bit integer, about 1.8e19. The test asks only for some text,
// not for exact words.
TEST(WordsAmount, NotFiniteGivesNothingAndHugeSaturates) {
  EXPECT_EQ(amount_in_words(std::nan(""), "MVR"), "");
  EXPECT_EQ(amount_in_words(std::numeric_limits<double>::infinity(), "MVR"), "");
  EXPECT_FALSE(amount_in_words(1e30, "MVR").empty());
}

// "and" goes before a last part below one hundred: 1005 has it, while 2000300 ends in whole
// hundreds and does not. No unit above trillion is used, so larger numbers count trillions in
// thousands.
TEST(WordsNumber, GroupsHundredsAndTheAndRule) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "Zero"},
      {15, "Fifteen"},
      {40, "Forty"},
      {21, "Twenty-One"},
      {100, "One Hundred"},
      {101, "One Hundred and One"},
      {115, "One Hundred and Fifteen"},
      {1000, "One Thousand"},
      {1005, "One Thousand and Five"},
      {1105, "One Thousand One Hundred and Five"},
      {1000000, "One Million"},
      {2000300, "Two Million Three Hundred"},
      {2000030, "Two Million and Thirty"},
      {7000000000000ULL, "Seven Trillion"},
      {2000000000000000ULL, "Two Thousand Trillion"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(number_in_words(n), text) << n;
}

TEST(WordsNumber, TwoDigitWordsHyphenateOnlyCompoundTens) {
  EXPECT_EQ(two_digit_words(19), "Nineteen");
  EXPECT_EQ(two_digit_words(90), "Ninety");
  EXPECT_EQ(two_digit_words(99), "Ninety-Nine");
}

}  // namespace
}  // namespace pos::print
