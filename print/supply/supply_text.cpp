/*
 * Reduces rich text to one plain line and turns floating-point counts into whole numbers or words.
 * Not-a-number and out-of-range input gives a defined value instead of an error, and no state is
 * kept between calls.
 */
#include "print/supply/supply_text.hpp"

#include <cmath>
#include <limits>

#include "core/util/text.hpp"
#include "print/print_text.hpp"

namespace pos::print {

std::string html_to_plain_text(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      copy += text[i];
      continue;
    }
    const std::size_t close = text.find('>', i + 1);
    if (close == std::string_view::npos) break;
    // The space keeps words apart that only a tag separated: "one<br>two" becomes "one two". Extra
    // spaces vanish in the final split.
    copy += ' ';
    i = close;
  }
  copy = replace_all_text(std::move(copy), "&nbsp;", " ");
  copy = replace_all_text(std::move(copy), "&amp;", "&");
  copy = replace_all_text(std::move(copy), "&lt;", "<");
  copy = replace_all_text(std::move(copy), "&gt;", ">");
  copy = replace_all_text(std::move(copy), "**", "");
  std::string out;
  for (const auto word : split_white_space(copy)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

long long round_whole(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // This is 2 to the 63rd, one more than the largest long long. Casting a double outside the range
  // is undefined, so the bound is tested with >= before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(r);
}

std::string count_in_words(double count) {
  static constexpr std::string_view kWords[] = {"Zero",     "One",      "Two",      "Three",   "Four",    "Five",
                                                "Six",      "Seven",    "Eight",    "Nine",    "Ten",     "Eleven",
                                                "Twelve",   "Thirteen", "Fourteen", "Fifteen", "Sixteen", "Seventeen",
                                                "Eighteen", "Nineteen", "Twenty"};
  std::uint64_t n = 0;
  if (!std::isnan(count)) {
    const double r = std::round(count);
    // The same guard for the unsigned type, at 2 to the 64th; zero and negatives fall through and
    // leave n at 0.
    if (r >= 1.8446744073709552e19)
      n = std::numeric_limits<std::uint64_t>::max();
    else if (r > 0)
      n = static_cast<std::uint64_t>(r);
  }
  // kWords has 21 entries, indexed 0 to 20, so this limit has to move with the table. A count of
  // 2.5 gives "Three (3)".
  if (n <= 20) return std::string(kWords[n]) + " (" + std::to_string(n) + ")";
  return std::to_string(n);
}

}  // namespace pos::print
