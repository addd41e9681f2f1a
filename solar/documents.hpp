#pragma once
// Dhivehi for the utilities' papers: Latin names and addresses written in Thaana (a trailing
// atoll becomes the Maldivian address form "ކ. މާލެ"), the Thaana text with the word for God as
// its one ligature for the form font, and ISO dates as day, Dhivehi month and year.
//   to_thaana("Maafannu, Male, Kaafu Atoll");  // "މާފަންނު، ކ. މާލެ"
//   dhivehi_date("2024-05-01");                // "01 މޭ 2024"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pos::solar {

// A whole name or address; text already holding Thaana comes back trimmed, unchanged.
std::string to_thaana(std::optional<std::string_view> text);
// One address part that may begin with an atoll code ("K. Maafushi").
std::string place_to_thaana(std::string_view part);
// Latin words in Thaana through the word table, the single-letter rule or letter by letter;
// everything between the words stays, its punctuation swapped for the Arabic-script marks.
std::string thaana_name_words(std::string_view text);
// "," ";" "?" as "،" "؛" "؟".
std::string thaana_punctuation(std::string_view text);
// The Thaana abbreviation of an atoll for its exact lower-case code or name.
std::optional<std::string> atoll_code_thaana(std::string_view key);
// Each alef, lam, lam, heh (marks between and after allowed) as the single character U+FDF2.
std::string thaana_form_text(std::string_view text);
// The numbers of a "year-month-day" text once trimmed: exactly three pieces between dashes, each
// digits with an optional "+", the year and month within signed 32 bits, the day within unsigned
// 32 bits. Nothing checks that they make a calendar date.
struct DateNumbers {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::uint64_t day = 0;
};
std::optional<DateNumbers> read_date_numbers(std::string_view text);
// "YYYY-MM-DD" as "DD {month} YYYY"; the empty text for anything that is no such date.
std::string dhivehi_date(std::string_view text);

}  // namespace pos::solar
