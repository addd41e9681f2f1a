/*
 * Recognises the text of an electricity bill from one of two utilities and reads its figures and
 * customer details into a ParsedBill. parse_bill_text asks detect_utility whose bill it is, hands
 * the text to that utility's reader, and then works out the monthly usage from the units and days
 * found. Only the usage is required: without it the bill is given up, while other fields that are
 * not found stay unset or at a default. The readers run regular expressions over the whole text,
 * trying a labelled pattern before a looser one. run_parse_bill wraps this as a request handler.
 */
#include "solar/bill_text.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "print/print_text.hpp"
#include "solar/bridge_arms.hpp"
#include "solar/records/tariff_requests.hpp"

namespace pos::solar {
namespace {

// The patterns are constants of the program; one that failed to compile would be a fault here,
// and it then simply finds nothing.
std::optional<TextPattern> bill_pattern(std::string_view source) { return TextPattern::compile(source); }

// A pattern that does not compile and a pattern that does not match look the same to the caller.
std::optional<PatternMatch> bill_match(std::string_view source, std::string_view text) {
  const auto p = bill_pattern(source);
  if (!p) return std::nullopt;
  return p->find(text);
}

std::optional<std::string> bill_capture(std::string_view source, std::string_view text) {
  const auto p = bill_pattern(source);
  if (!p) return std::nullopt;
  return first_capture(*p, text);
}

// A group read as a bill figure, `fallback` when it is missing or unreadable.
double bill_group_number(const PatternMatch& m, std::size_t group, double fallback) {
  const auto g = m.group(group);
  if (!g) return fallback;
  return read_bill_number(*g).value_or(fallback);
}

bool bill_digit(char c) { return c >= '0' && c <= '9'; }

// The business tariff's letter begins with "B"; anything else, or none, is domestic.
TariffCategory bill_category_of_letter(const std::optional<std::string>& letter) {
  const std::string l = ascii_upper(trim_ws(letter.value_or("D")));
  return l.starts_with('B') ? TariffCategory::business : TariffCategory::domestic;
}

std::string bill_whole_number(double x) { return fmt::format("{:.0f}", std::nearbyint(x)); }

std::optional<std::string> bill_name_or_none(std::string text) {
  // The size is in bytes, so a lone ASCII letter or mark left over after cleaning does not count
  // as a name.
  if (text.size() < 2) return std::nullopt;
  return text;
}

// The lines are views into `text`, so it must outlive them. Blank lines are dropped, so distances
// between indexes count only lines with something on them.
std::vector<std::string_view> bill_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // `<=` lets the last line through when no newline ends it; `start` then becomes size + 1 and
  // ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_ws(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool read_stelco(std::string_view text, ParsedBill& bill) {
  bill.utility = ElectricUtility::stelco;
  // Stands when no length of the billing period can be read.
  bill.days = 30;
  // The label, an amount and a date come before the usage: "412 kWh for 31 days" after them gives
  // 412 units and 31 days.
  if (auto m = bill_match(R"((?i)This Bill\s*:?\s*[\d,.]+\s+[\d/.-]+\s+([\d,]+(?:\.\d+)?)\s*kWh\s*for\s*(\d+)\s*days?)",
                           text)) {
    bill.units = bill_group_number(*m, 1, 0);
    bill.days = bill_group_number(*m, 2, 30);
  }
  if (bill.units <= 0)
    if (auto m = bill_match(R"((?i)([\d,]+(?:\.\d+)?)\s*kWh\s*for\s*(\d+)\s*days?)", text)) {
      bill.units = bill_group_number(*m, 1, 0);
      bill.days = bill_group_number(*m, 2, 30);
    }
  // Returning false can leave `bill` partly filled; parse_bill_text then drops it.
  if (!(bill.units > 0)) return false;
  if (auto m = bill_match(
          R"((?i)Previous Bill\s*:?\s*[\d,.]+\s+[\d/.-]+\s+([\d,]+(?:\.\d+)?)\s*kWh\s*for\s*(\d+)\s*days?)", text))
    if (auto g = m->group(1)) bill.previous_units = read_bill_number(*g);
  // The `\b` takes a letter only when it stands alone, so a longer word is not cut down to its
  // first letter. With no match the bill counts as domestic.
  bill.category = bill_category_of_letter(bill_capture(R"((?i)Tariff\s*Code\s*:?\s*([A-Z])\b)", text));
  // In "Meter No: 123456 3F" group 1 is 123456 and group 2 is the phase digit 3. A digit other
  // than 1 or 3 leaves the phase as it was.
  if (auto m = bill_match(R"((?i)Meter\s*No\s*:?\s*(\d{4,})\s*(\d)?\s*[ΦфF])", text)) {
    if (auto g = m->group(1)) bill.meter = std::string(*g);
    if (auto phases = m->group(2); phases && phases->size() == 1) {
      if (*phases == "3") bill.phase = SupplyPhase::three;
      if (*phases == "1") bill.phase = SupplyPhase::single;
    }
  } else {
    // Without a phase sign after the number, the meter is still read and the phase stays unset.
    bill.meter = bill_capture(R"((?i)Meter\s*No\s*:?\s*(\d{4,}))", text);
  }
  bill.account = bill_capture(R"((?i)Account\s*No\s*:?\s*(\d{4,}))", text);
  bill.bill_number = bill_capture(R"((?i)Bill\s*No\s*:?\s*(\d{4,}))", text);
  // This pattern respects case, so the capture ends at the first character that is not a capital,
  // a dot or a space.
  bill.place = bill_capture(R"(STATE ELECTRIC COMPANY LIMITED[ \t]*\n\s*([A-Z][A-Z. ]*))", text);

  // The customer block: a name line and up to three address lines over the phone numbers' line.
  const auto lines = bill_lines(text);
  // The whole line must be seven-digit numbers parted by slashes, so a phone number within a
  // sentence does not mark the block.
  const auto phones = bill_pattern(R"(^\d{7}(\s*/\s*\d{7})*$)");
  for (std::size_t i = 0; phones && i < lines.size(); ++i) {
    if (!phones->matches(lines[i])) continue;
    bill.phone = first_phone_number(lines[i]);
    if (i > 0) {
      const std::size_t first = i >= 4 ? i - 4 : 0;
      bill.customer_name = bill_name_or_none(clean_bill_name(lines[first]));
      if (first + 1 < i) {
        std::string address;
        for (std::size_t k = first + 1; k < i; ++k) {
          if (!address.empty()) address += ", ";
          address += lines[k];
        }
        bill.address_line = clean_address_line(address);
      }
    }
    // Only the first line of phone numbers marks the customer block.
    break;
  }
  if (!bill.phone) bill.phone = first_phone_number(text);
  return true;
}

bool read_fenaka(std::string_view text, ParsedBill& bill) {
  bill.utility = ElectricUtility::fenaka;
  bill.days = 30;
  // The days come before the units here, so the groups are the other way round from read_stelco:
  // "(31 days) 412 kWh".
  if (auto m = bill_match(R"((?i)\((\d+)\s*days?\)\s*([\d,]+(?:\.\d+)?)\s*kwh)", text)) {
    bill.days = bill_group_number(*m, 1, 30);
    bill.units = bill_group_number(*m, 2, 0);
  }
  if (bill.units <= 0) {
    // The total carries no number of days, so `days` keeps the value it already has, 30 unless the
    // first pattern set it.
    const auto total = bill_capture(R"((?i)Total\s+Billed\s+Usage\s*([\d,]+(?:\.\d+)?)\s*kwh)", text);
    bill.units = total ? read_bill_number(*total).value_or(0) : 0;
  }
  if (!(bill.units > 0)) return false;
  // The `s` flag lets `.` run across lines, and the lazy `.*?` stops at the first kWh figure after
  // the table's heading.
  if (auto m = bill_match(R"((?is)Previous bill.*?Reading Date Reading Usage.*?([\d,]+(?:\.\d+)?)\s*kwh)", text))
    if (auto g = m->group(1)) bill.previous_units = read_bill_number(*g);
  if (auto m = bill_match(R"((?i)Service From\s*(\d{1,2})\s*([A-Za-z]{3})\s*-\s*(\d{1,2})\s*([A-Za-z]{3}))", text))
    bill.period = fmt::format("{} {} - {} {}", m->group(1).value_or(""), m->group(2).value_or(""),
                              m->group(3).value_or(""), m->group(4).value_or(""));
  // The category letter follows the same rule as the other utility's tariff code.
  bill.category = bill_category_of_letter(bill_capture(R"((?i)Category\s*#?\s*:?\s*([A-Z])\b)", text));
  bill.meter = bill_capture(R"((?i)Meter\s*#?\s*:?\s*(\d{4,}))", text);
  bill.account = bill_capture(R"((?i)Subscription\s*#?\s*:?\s*(\d{3,}))", text);
  // The "#" is required here, unlike in the patterns above, because the word "Bill" also appears
  // elsewhere, as in "Previous bill". Dashes are kept as part of the number.
  bill.bill_number = bill_capture(R"((?i)Bill\s*#\s*:?\s*([\d-]+))", text);
  bill.place = bill_capture(R"(Branch\s*:\s*([A-Z][A-Za-z.]*\.?\s*[A-Za-z]+))", text);
  // The rest of the "Consumer" line is skipped; the next two lines with text are taken as the name
  // and the address.
  if (auto m = bill_match(R"((?i)Consumer[^\n]*\n\s*([^\n]+)\n\s*([^\n]+))", text)) {
    const std::string_view name_line = m->group(1).value_or("");
    const std::string_view address_line = m->group(2).value_or("");
    bill.customer_name = bill_name_or_none(clean_bill_name(name_line));
    bill.address_line = clean_address_line(address_line);
    // Read from the raw line, since clean_address_line removes seven-digit numbers. The name line
    // is tried next and the whole text last.
    bill.phone = first_phone_number(address_line);
    if (!bill.phone) bill.phone = first_phone_number(name_line);
  }
  if (!bill.phone) bill.phone = first_phone_number(text);
  return true;
}

}  // namespace

std::optional<double> read_bill_number(std::string_view text) {
  std::string digits(text);
  // Commas are dropped wherever they stand, so "1,234.5" gives 1234.5.
  std::erase(digits, ',');
  const std::string_view number = trim_ws(digits);
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be a number, so "412 kWh" gives none. from_chars also accepts "inf" and
  // "nan", which isfinite turns away.
  if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> first_capture(const TextPattern& p, std::string_view text) {
  const auto m = p.find(text);
  if (!m) return std::nullopt;
  const auto g = m->group(1);
  if (!g) return std::nullopt;
  const std::string_view kept = trim_ws(*g);
  // A group that matched only white space counts as not found.
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::optional<std::string> first_phone_number(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!bill_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && bill_digit(text[end])) ++end;
    // The run must be exactly seven digits. A longer one, such as an eight-digit account number,
    // is passed over whole instead of giving up its first seven.
    if (end - i == 7) return std::string(text.substr(i, 7));
    i = end;
  }
  return std::nullopt;
}

std::string clean_bill_name(std::string_view text) {
  std::u32string kept;
  for (char32_t c : print::to_u32(text))
    if (c < 0x0780 || c > 0x07BF) kept.push_back(c);
  const std::string kept_text = print::to_utf8(kept);  // the words below are views into it
  std::string out;
  for (std::string_view word : split_white_space(kept_text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::optional<std::string> clean_address_line(std::string_view text) {
  const std::string name = clean_bill_name(text);
  std::string without_phones;
  for (std::size_t i = 0; i < name.size();) {
    if (!bill_digit(name[i])) {
      without_phones += name[i++];
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && bill_digit(name[end])) ++end;
    // Only runs of exactly seven digits go, the same rule as in first_phone_number; house numbers
    // and the like stay.
    if (end - i != 7) without_phones.append(name, i, end - i);
    i = end;
  }
  std::string out;
  std::size_t start = 0;
  // Takes out pieces that the removal left empty: "Blue House, 7654321 -, Male" has become "Blue
  // House,  -, Male", whose middle piece is only a dash, and the result is "Blue House, Male".
  while (start <= without_phones.size()) {
    std::size_t comma = without_phones.find(',', start);
    if (comma == std::string::npos) comma = without_phones.size();
    std::string_view piece = trim_ws(std::string_view(without_phones).substr(start, comma - start));
    while (piece.starts_with('-')) piece.remove_prefix(1);
    while (piece.ends_with('-')) piece.remove_suffix(1);
    piece = trim_ws(piece);
    if (!piece.empty()) {
      if (!out.empty()) out += ", ";
      out += piece;
    }
    start = comma + 1;
  }
  return bill_name_or_none(std::move(out));
}

std::optional<ElectricUtility> detect_utility(std::string_view text) {
  const std::string upper = ascii_upper(text);
  // A company name decides before the labels do, and this one is tested first, so a text with both
  // names is read as a stelco bill.
  if (upper.find("STATE ELECTRIC") != std::string::npos || upper.find("STELCO") != std::string::npos)
    return ElectricUtility::stelco;
  if (upper.find("FENAKA") != std::string::npos) return ElectricUtility::fenaka;
  const auto both = [&](std::string_view a, std::string_view b) {
    return bill_match(a, upper).has_value() && bill_match(b, upper).has_value();
  };
  // Without a name, two labels must appear together, as a single one is weak evidence. The
  // patterns are in capitals because they run on the upper-cased copy.
  if (both(R"(TARIFF\s*CODE)", R"(ACCOUNT\s*NO)")) return ElectricUtility::stelco;
  if (both(R"(SUBSCRIPTION\s*#)", R"(CATEGORY\s*#)")) return ElectricUtility::fenaka;
  if (both(R"(BRANCH\s*:)", R"(TOTAL\s+BILLED\s+USAGE)")) return ElectricUtility::fenaka;
  return std::nullopt;
}

std::optional<ParsedBill> parse_bill_text(std::string_view text) {
  const auto utility = detect_utility(text);
  if (!utility) return std::nullopt;
  ParsedBill bill;
  const bool read = *utility == ElectricUtility::stelco ? read_stelco(text, bill) : read_fenaka(text, bill);
  if (!read) return std::nullopt;
  // Scaled to a month of 30 days: 412 units in 31 days give about 398.7. The lower limit of 1
  // keeps a bill that reads "0 days" from dividing by zero.
  bill.units_per_month = bill.units / std::max(bill.days, 1.0) * 30;
  bill.confidence = "high";
  bill.raw_summary = fmt::format("{} kWh / {} days", bill_whole_number(bill.units), bill_whole_number(bill.days));
  return bill;
}

SolarOutcome run_parse_bill(std::string_view op, Json request) {
  return solar_with_request(read_text_req(request, op), [](const TextReq& r) {
    // A text that is not recognised is not an error here: the empty result goes to
    // write_parsed_bill_json like a bill that was read.
    return solar_answer(write_parsed_bill_json(parse_bill_text(r.text)));
  });
}

}  // namespace pos::solar
