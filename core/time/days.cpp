/*
 * Reads calendar days from text in a strict and a lenient way, and writes them back. The strict
 * reader checks fixed positions in ten bytes. The lenient one moves a DayScan through year, dash,
 * month, dash and day; a step either eats its part from the front or leaves a reason that ends the
 * chain. Both finish with ok(), so a day such as 30 February is refused.
 */
#include "core/time/days.hpp"

#include <cstdint>

#include <fmt/core.h>

#include "core/util/text.hpp"

namespace pos {
namespace {

// Has no overflow check of its own; parse_day passes pieces of two or four characters, so the
// value stays at 9999 or less.
std::optional<unsigned> digits(std::string_view text) {
  unsigned value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  return value;
}

// The cursor of the lenient reader. `rest` views the caller's text and shrinks from the front.
struct DayScan {
  std::string_view rest;
  std::string_view reason;  // empty while the text reads
};

constexpr std::string_view kDayTooShort = "premature end of input";
constexpr std::string_view kDayInvalid = "input contains invalid characters";
constexpr std::string_view kDayOutOfRange = "input is out of range";

// Up to `max` digits (at least one) after white space; none when the text stops reading.
std::optional<std::int64_t> scan_day_number(DayScan& scan, std::size_t max) {
  while (!scan.rest.empty() && (scan.rest.front() == ' ' || (scan.rest.front() >= '\t' && scan.rest.front() <= '\r'))) {
    scan.rest.remove_prefix(1);
  }
  if (scan.rest.empty()) {
    scan.reason = kDayTooShort;
    return std::nullopt;
  }
  std::int64_t value = 0;
  std::size_t i = 0;
  for (; i < scan.rest.size() && i < max; ++i) {
    const char ch = scan.rest[i];
    if (ch < '0' || ch > '9') break;
    // Tested before the multiplication, so the value can reach at most 1000000009 and a signed
    // year of any length cannot overflow.
    if (value > 100000000) {
      scan.reason = kDayOutOfRange;
      return std::nullopt;
    }
    value = value * 10 + (ch - '0');
  }
  if (i == 0) {
    scan.reason = kDayInvalid;
    return std::nullopt;
  }
  scan.rest.remove_prefix(i);
  return value;
}

// White space is not skipped here, so "2024 -05-01" fails on the blank.
bool scan_day_dash(DayScan& scan) {
  if (scan.rest.empty()) {
    scan.reason = kDayTooShort;
    return false;
  }
  if (scan.rest.front() != '-') {
    scan.reason = kDayInvalid;
    return false;
  }
  scan.rest.remove_prefix(1);
  return true;
}

}  // namespace

std::expected<std::chrono::year_month_day, std::string> read_day_or_reason(std::string_view text) {
  DayScan scan{text, {}};
  std::optional<std::int64_t> year;
  {
    // A signed year may have any number of digits; an unsigned one at most four.
    std::string_view lead = scan.rest;
    while (!lead.empty() && (lead.front() == ' ' || (lead.front() >= '\t' && lead.front() <= '\r'))) lead.remove_prefix(1);
    if (!lead.empty() && (lead.front() == '+' || lead.front() == '-')) {
      const bool negative = lead.front() == '-';
      scan.rest = lead.substr(1);
      // Checked here because scan_day_number skips white space, which would let "+ 2024" through.
      if (!scan.rest.empty() && (scan.rest.front() < '0' || scan.rest.front() > '9')) {
        scan.reason = kDayInvalid;
      } else if (auto v = scan_day_number(scan, std::string_view::npos)) {
        year = negative ? -*v : *v;
      }
    } else {
      // The fifth digit of "20245-01-01" is left in `rest`, where the dash step refuses it.
      year = scan_day_number(scan, 4);
    }
  }
  std::optional<std::int64_t> month;
  std::optional<std::int64_t> day;
  // A failed step leaves the later values empty, so testing `day` alone covers the chain and
  // `reason` still belongs to the step that failed.
  if (year && scan_day_dash(scan)) month = scan_day_number(scan, 2);
  if (month && scan_day_dash(scan)) day = scan_day_number(scan, 2);
  if (!day) return std::unexpected(std::string(scan.reason));
  if (!scan.rest.empty()) return std::unexpected(std::string("trailing input"));
  // Must come before the casts, which could otherwise turn a large year into a valid one. The day
  // has at most two digits and is left to ok().
  if (*year < -32767 || *year > 32767 || *month < 1 || *month > 12) return std::unexpected(std::string(kDayOutOfRange));
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return std::unexpected(std::string(kDayOutOfRange));
  return ymd;
}

std::optional<std::chrono::year_month_day> parse_day(std::string_view text) {
  // The size test comes first so that the indexing and the substr calls stay inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text.substr(0, 4));
  const auto m = digits(text.substr(5, 2));
  const auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                        std::chrono::day(*d)};
  if (!day.ok()) return std::nullopt;
  return day;
}

// No zone is applied: "2024-05-01T23:30:00+05:00" gives 2024-05-01, the day as written.
std::optional<std::chrono::year_month_day> row_day(std::string_view text) { return parse_day(leading_chars(text, 10)); }

// The widths are minimums: year 5 gives "0005", while a year above 9999 takes five digits, which
// parse_day does not read.
std::string day_text(std::chrono::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

}  // namespace pos
