/*
 * Turns an RFC 3339 stamp into the date and time texts printed on papers. Four of the formatters
 * get the wall-clock time in the business's zone from paper_local_time and split it into a
 * calendar date and a time of day; paper_stored_date only settles the zone and leaves the
 * conversion to date_in_zone. They differ in what comes back for a stamp that does not parse, so
 * callers cannot treat them alike there. Nothing is kept between calls.
 */
#include "print/papers/paper_times.hpp"

#include <date/tz.h>
#include <fmt/core.h>

#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kPaperZone = "Indian/Maldives";

// The local reading of the stamp in the business's zone, to the second.
std::optional<date::local_seconds> paper_local_time(std::string_view stamp, std::optional<std::string_view> zone) {
  const auto instant = parse_rfc3339(stamp);
  if (!instant) return std::nullopt;
  const date::time_zone* tz = find_zone(zone);
  if (!tz) tz = find_zone(kPaperZone);
  // Floor drops the fraction towards the earlier second, so 10:00:59.9 stays 10:00:59.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(*instant);
  // With neither zone found, the UTC reading itself is passed off as local time, so a paper still
  // gets a date: 09:07Z prints as 09:07.
  if (!tz) return date::local_seconds{seconds.time_since_epoch()};
  return tz->to_local(seconds);
}

}  // namespace

std::string paper_stored_date(std::string_view stamp, std::optional<std::string_view> zone) {
  // find_zone serves only as a test here; date_in_zone is handed a zone name, the caller's or the
  // fallback.
  return date_in_zone(stamp, find_zone(zone) ? zone : std::optional<std::string_view>(kPaperZone));
}

std::string session_time_text(std::string_view stamp, std::optional<std::string_view> zone) {
  const auto local = paper_local_time(stamp, zone);
  if (!local) return std::string(stamp);
  // Flooring the local time, not the UTC instant, puts the day change at the business's midnight
  // and leaves a remainder from 0 up to 24 hours.
  const auto day = std::chrono::floor<date::days>(*local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{*local - day};
  return fmt::format("{:02}/{:02}/{:04}, {:02}:{:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::string paper_date_text(std::string_view stamp, std::optional<std::string_view> zone) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto local = paper_local_time(stamp, zone);
  if (!local) return {};
  const date::year_month_day ymd{std::chrono::floor<date::days>(*local)};
  // Months count from 1 and the table from 0: March is 3 and reads kMonths[2].
  return fmt::format("{:02} {} {:04}", static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
}

std::string format_date_time_long(std::string_view stamp, std::optional<std::string_view> zone) {
  static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
  // Trimmed once, so the parser and the fallback below both see the text without its outer
  // whitespace.
  const std::string_view trimmed = trim_ws(stamp);
  const auto local = paper_local_time(trimmed, zone);
  if (!local) return std::string(trimmed);
  const auto day = std::chrono::floor<date::days>(*local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{*local - day};
  // On the 12-hour clock 0 prints as 12 AM, 12 as 12 PM and 14 as 2 PM.
  const auto hour = time.hours().count();
  return fmt::format("{} {} {}, {}:{:02} {}", static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     hour % 12 == 0 ? 12 : hour % 12, time.minutes().count(), hour < 12 ? "AM" : "PM");
}

std::string receipt_day_time_text(std::string_view stamp, std::optional<std::string_view> zone) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto local = paper_local_time(stamp, zone);
  if (!local) return std::string(stamp);
  const auto day = std::chrono::floor<date::days>(*local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{*local - day};
  return fmt::format("{} {} {}, {:02}:{:02}", static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                     time.hours().count(), time.minutes().count());
}

}  // namespace pos
