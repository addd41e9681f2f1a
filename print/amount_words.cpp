/*
 * Spells a money amount in English by rounding it to whole hundredths, splitting those into a
 * major and a minor part, and wording the major part in groups of three digits. The minor part
 * stays in figures. The currency text is trimmed and upper-cased before it is looked up, because
 * the lookup compares exactly. Known currencies go by their unit names, others by their code and a
 * fraction of 100.
 */
#include "print/amount_words.hpp"

#include <fmt/core.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "print/print_text.hpp"

namespace pos::print {
namespace {

const char* const kUnits[] = {"Zero",    "One",     "Two",       "Three",    "Four",
                              "Five",    "Six",     "Seven",     "Eight",    "Nine",
                              "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                              "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
// The first two entries are unused fillers, since numbers below 20 come from kUnits.
const char* const kTens[] = {"", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

struct Units {
  const char* major;
  const char* minor;  // nullptr: the minor part is never spoken
};

// Expects a trimmed code with ASCII letters in upper case; "usd" would not match.
std::optional<Units> currency_words(const std::string& code) {
  static const std::vector<std::pair<std::vector<std::string>, Units>> table = {
      {{"MVR", "MRF", "RF"}, {"Rufiyaa", "laari"}},
      {{"USD", "US$", "$"}, {"US Dollars", "cents"}},
      {{"EUR", "\xe2\x82\xac"}, {"Euros", "cents"}},
      {{"GBP", "\xc2\xa3"}, {"Pounds Sterling", "pence"}},
      {{"INR", "\xe2\x82\xb9"}, {"Indian Rupees", "paise"}},
      {{"LKR"}, {"Sri Lankan Rupees", "cents"}},
      {{"AED"}, {"UAE Dirhams", "fils"}},
      {{"SAR"}, {"Saudi Riyals", "halalas"}},
      {{"CNY", "RMB"}, {"Chinese Yuan", "fen"}},
      {{"SGD"}, {"Singapore Dollars", "cents"}},
      {{"MYR"}, {"Malaysian Ringgit", "sen"}},
      {{"AUD"}, {"Australian Dollars", "cents"}},
      {{"THB"}, {"Thai Baht", "satang"}},
      {{"JPY"}, {"Japanese Yen", nullptr}},
  };
  for (const auto& [codes, units] : table)
    for (const auto& c : codes)
      if (c == code) return units;
  return std::nullopt;
}

// Scale word of a group of three digits; past "Trillion" the scales compound.
std::string scale_word(std::size_t group) {
  static const char* const kScales[] = {"", "Thousand", "Million", "Billion", "Trillion"};
  if (group < 5) return kScales[group];
  // Group 5 gives "Thousand Trillion" and group 6 "Million Trillion". A 64-bit value has at most
  // seven groups, so the index stays within the table.
  return std::string(kScales[group - 4]) + " Trillion";
}

}  // namespace

std::string two_digit_words(unsigned n) {
  // Keeps both table lookups in range for larger arguments.
  n %= 100;
  if (n < 20) return kUnits[n];
  std::string out = kTens[n / 10];
  if (n % 10 != 0) out += std::string("-") + kUnits[n % 10];
  return out;
}

std::string number_in_words(std::uint64_t n) {
  if (n == 0) return "Zero";
  std::vector<unsigned> groups;
  // Groups are stored lowest first, so 1234567 becomes 567, 234, 1; the next loop walks them
  // backwards.
  for (std::uint64_t v = n; v > 0; v /= 1000) groups.push_back(static_cast<unsigned>(v % 1000));
  std::vector<std::string> phrases;
  for (std::size_t gi = groups.size(); gi-- > 0;) {
    unsigned g = groups[gi];
    if (g == 0) continue;
    std::string words;
    // A last group below 100 is tied on with "and" when something precedes it: 1005 reads "One
    // Thousand and Five".
    if (gi == 0 && g < 100 && !phrases.empty()) {
      words = "and " + two_digit_words(g);
    } else if (g < 100) {
      words = two_digit_words(g);
    } else if (g % 100 == 0) {
      words = std::string(kUnits[g / 100]) + " Hundred";
    } else {
      words = std::string(kUnits[g / 100]) + " Hundred and " + two_digit_words(g % 100);
    }
    std::string scale = scale_word(gi);
    if (!scale.empty()) words += " " + scale;
    phrases.push_back(std::move(words));
  }
  std::string out;
  for (const auto& p : phrases) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::string amount_in_words(double amount, std::string_view currency) {
  if (!std::isfinite(amount)) return "";
  // Rounding the whole amount before splitting lets the minor part carry: 1.999 becomes 200
  // hundredths, so 2 and 00 rather than 1 and 100.
  double scaled = std::round(std::fabs(amount) * 100.0);
  // Converting a double beyond the 64-bit range is undefined, so such amounts are capped at the
  // largest value.
  std::uint64_t cents = scaled >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
  std::uint64_t major = cents / 100;
  unsigned minor = static_cast<unsigned>(cents % 100);
  // The sign depends on the rounded value, so -0.004 does not read "Minus Zero".
  std::string sign = (amount < 0 && cents != 0) ? "Minus " : "";
  std::string words = number_in_words(major);

  // Every Unicode white space is trimmed (an em space before the code too); only ASCII letters
  // are upper-cased, so the signs stay as they are.
  std::string code = trim_unicode(currency);
  for (char& c : code)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  if (auto units = currency_words(code)) {
    // A currency without a minor unit drops its fraction: JPY 100.50 gives "Japanese Yen One
    // Hundred only".
    if (minor == 0 || units->minor == nullptr) return fmt::format("{}{} {} only", sign, units->major, words);
    return fmt::format("{}{} {} and {:02} {} only", sign, units->major, words, minor, units->minor);
  }
  // An unlisted code is printed itself: 12.5 in XYZ gives "XYZ Twelve and 50/100 only".
  std::string head = code.empty() ? sign + words : sign + code + " " + words;
  if (minor == 0) return head + " only";
  return fmt::format("{} and {:02}/100 only", head, minor);
}

}  // namespace pos::print
