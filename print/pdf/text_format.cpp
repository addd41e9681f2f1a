/*
 * Fits text to a width by measuring it in its face, and turns stored quantities, numbers and dates
 * into printed wording. wrap_text and cut_to_width both cut between the units of character_units,
 * so a mark stays with its letter in either. The functions keep no state of their own, but
 * measuring Thaana text may load the Thaana face into the PdfFonts passed in.
 */
#include "print/pdf/text_format.hpp"

#include <charconv>

#include <date/date.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/util/text.hpp"
#include "print/pdf/thaana.hpp"
#include "print/print_text.hpp"

namespace pos::print {

namespace {

// Marks that sit on the character before them: Thaana vowel signs and the general combining
// marks. A word is never cut in front of one.
bool combining_mark(char32_t c) { return (c >= 0x07A6 && c <= 0x07B0) || (c >= 0x0300 && c <= 0x036F); }

// `text` in pieces of whole characters, each with the marks that sit on it.
std::vector<std::u32string> character_units(std::string_view text) {
  std::vector<std::u32string> units;
  for (char32_t c : to_u32(text)) {
    // A mark at the very start has no letter to join, so it opens a unit itself.
    if (units.empty() || !combining_mark(c)) units.emplace_back();
    units.back().push_back(c);
  }
  return units;
}

}  // namespace

std::vector<std::string> wrap_text(PdfFonts& fonts, FaceIndex face, std::string_view text, float size,
                                   float width) {
  std::vector<std::string> lines;
  // Candidates are measured whole instead of adding up word widths, because the gap between two
  // words depends on whether both are right-to-left.
  auto fits = [&](std::string_view s) { return pos::print::text_width(fonts, face, s, size) <= width; };
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view paragraph =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string current;
    for (const auto& word : split_words(paragraph)) {
      std::string candidate = current.empty() ? word : current + " " + word;
      if (fits(candidate)) {
        current = std::move(candidate);
        continue;
      }
      // The line so far is closed before the word that did not fit is tried alone. A word that
      // fits a line by itself passes through the loop below uncut.
      if (!current.empty()) lines.push_back(std::exchange(current, {}));
      // Cut into pieces of whole characters, each with its marks.
      std::u32string buffer;
      for (const auto& unit : character_units(word)) {
        const std::size_t kept = buffer.size();
        buffer += unit;
        // `kept > 0` leaves at least one unit on a line even where that unit is wider than the
        // width, so no empty piece is pushed.
        if (kept > 0 && !fits(to_utf8(buffer))) {
          lines.push_back(to_utf8(std::u32string_view(buffer).substr(0, kept)));
          buffer.erase(0, kept);
        }
      }
      // The rest of a cut word stays open for the next word: with room for three letters,
      // "abcdefgh" gives "abc" and "def", and "gh" begins the next line.
      current = to_utf8(buffer);
    }
    // Pushed even when empty, which is how a blank paragraph, or a line feed at the end, becomes
    // an empty line.
    lines.push_back(std::move(current));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// The last step is clamped: from 8 with a smallest of 7.75 the next size is 7.75, not 7.5. A size
// already at or below `smallest` comes back unmeasured.
float size_to_fit(PdfFonts& fonts, FaceIndex face, std::string_view text, float size, float smallest, float width) {
  float fitted = size;
  while (fitted > smallest && pos::print::text_width(fonts, face, text, fitted) > width)
    fitted = std::max(fitted - 0.5f, smallest);
  return fitted;
}

std::string cut_to_width(PdfFonts& fonts, FaceIndex face, std::string_view text, float size, float width) {
  if (pos::print::text_width(fonts, face, text, size) <= width) return std::string(text);
  std::u32string kept;
  for (const auto& unit : character_units(text)) {
    const std::string candidate = to_utf8(kept + unit) + "\u2026";
    // The ellipsis is part of the measured candidate. The first unit is kept whatever its width,
    // so a very narrow width still gives one character and "…".
    if (!kept.empty() && pos::print::text_width(fonts, face, candidate, size) > width) break;
    kept += unit;
  }
  while (!kept.empty() && (kept.back() == U' ')) kept.pop_back();
  // Spaces at the cut are gone by now, so a cut after "Main " reads "Main…".
  return to_utf8(kept) + "\u2026";
}

std::string format_quantity_unit(double quantity, const std::optional<std::string>& unit) {
  std::string text;
  if (std::isnan(quantity) || quantity - std::trunc(quantity) != 0) {
    // Rounding can leave a whole number: 2.9996 becomes "3.000", then "3." and at last "3". Zeros
    // go before the point, so the zeros of a number like 10 are never reached.
    text = fmt::format("{:.3f}", quantity);
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
  } else if (quantity >= 9.2233720368547758e18) {
    // From 2^63 up the cast to long long below would be undefined, so the text stops at the type's
    // limit; the next branch does the same for the negative end.
    text = std::to_string(std::numeric_limits<long long>::max());
  } else if (quantity <= -9.2233720368547758e18) {
    text = std::to_string(std::numeric_limits<long long>::min());
  } else {
    text = std::to_string(static_cast<long long>(quantity));
  }
  if (unit) {
    std::string_view u = trim_ws(*unit);
    if (!u.empty()) return fmt::format("{} {}", text, u);
  }
  return text;
}

std::optional<DocDate> leading_doc_date(std::string_view text) {
  // The ten bytes are guaranteed here, so the fixed indexes below need no further checks.
  if (text.size() < 10) return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t count) -> int {
    int v = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 0 || d < 0 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  // Rejects days the calendar lacks, such as 30 February, and months outside 1 to 12, which keeps
  // the month index in format_doc_date within its table.
  if (!ymd.ok()) return std::nullopt;
  return DocDate{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::string format_doc_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  const std::string_view t = trim_ws(text);
  const auto date = leading_doc_date(t);
  if (!date) return std::string(t);
  return fmt::format("{} {} {}", date->day, kMonths[date->month - 1], date->year);
}

std::string plain_number_text(double value) {
  // Below 1e15 the cast is exact and prints without a point. Larger values take the shortest form
  // that reads back the same, which may carry an exponent: 1e15 prints as "1e+15".
  if (value == std::floor(value) && std::abs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

}  // namespace pos::print
