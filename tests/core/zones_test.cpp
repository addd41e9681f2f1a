#include <gtest/gtest.h>

#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

using std::nullopt;

constexpr std::string_view kMaldives = "Indian/Maldives";  // UTC+5, no daylight saving

TimePoint utc(std::string_view text) {
  const auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(MicroTime{});
}

struct ParseCase {
  std::string_view text;
  std::optional<std::string_view> stored;  // the instant as stored UTC text; nothing when refused
};

TEST(ZoneParse, AcceptsTheRfc3339ShapesAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"2025-01-05T20:30:00.123456+00:00", "2025-01-05T20:30:00.123456+00:00"},
      {"2025-01-05t20:30:00Z", "2025-01-05T20:30:00.000000+00:00"},
      {"2025-01-05 20:30:00z", "2025-01-05T20:30:00.000000+00:00"},
      {"2025-01-05T01:00:00+05:00", "2025-01-04T20:00:00.000000+00:00"},
      {"2025-01-05T22:00:00-03:30", "2025-01-06T01:30:00.000000+00:00"},
      {"  2025-01-05T10:00:00Z\n", "2025-01-05T10:00:00.000000+00:00"},
      {"\u00a02025-01-05T10:00:00Z\u3000", "2025-01-05T10:00:00.000000+00:00"},
      {"2025-01-05T10:00:00.5Z", "2025-01-05T10:00:00.500000+00:00"},
      // Finer than a microsecond is cut, not rounded up into the next second.
      {"2025-01-05T10:00:00.9999999Z", "2025-01-05T10:00:00.999999+00:00"},
      // A leap second stays in its own minute, day and hour.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000+00:00"},
      {"2025-01-05", nullopt},
      {"2025-01-05T10:00Z", nullopt},
      {"2025-01-05T10:00:00", nullopt},
      {"2025-01-05 10:00", nullopt},
      {"2025-01-05T10:00:00.Z", nullopt},
      {"2025-01-05  10:00:00Z", nullopt},
      {"2025-01-05X10:00:00Z", nullopt},
      {"2025-1-05T10:00:00Z", nullopt},
      {"25-01-05T10:00:00Z", nullopt},
      {"2023-02-29T10:00:00Z", nullopt},
      {"2025-13-01T10:00:00Z", nullopt},
      {"2025-01-05T24:00:00Z", nullopt},
      {"2025-01-05T10:60:00Z", nullopt},
      {"2025-01-05T10:00:61Z", nullopt},
      {"2025-01-05T10:00:00+0500", nullopt},
      {"2025-01-05T10:00:00+05", nullopt},
      {"2025-01-05T10:00:00+24:00", nullopt},
      {"2025-01-05T10:00:00Z extra", nullopt},
      {"2025-01-05T10:00:00ZZ", nullopt},
      {"", nullopt},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.text);
    ASSERT_EQ(t.has_value(), c.stored.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(utc_text(*t), *c.stored) << c.text;
    }
  }
}

TEST(ZoneToday, FollowsTheProcessClockInTheZone) {
  ManualClock at(utc("2025-01-05T20:00:00Z"));
  ScopedClock installed(at);
  EXPECT_EQ(today_in_zone(kMaldives), "2025-01-06");
  EXPECT_EQ(today_in_zone(nullopt), "2025-01-05");
  for (std::string_view unknown : {"", "Nowhere/Else", "indian/maldives"})
    EXPECT_EQ(today_in_zone(unknown), "2025-01-05") << unknown;

  at.set(utc("2025-01-05T18:59:59.999999Z"));
  EXPECT_EQ(today_in_zone(kMaldives), "2025-01-05");
  at.set(utc("2025-01-05T19:00:00Z"));
  EXPECT_EQ(today_in_zone(kMaldives), "2025-01-06");
}

struct DateCase {
  std::string_view text;
  std::optional<std::string_view> zone;
  std::string_view date;
};

TEST(ZoneDate, GivesTheLocalDateOrTheTextsOwnStart) {
  const DateCase cases[] = {
      {"2025-01-05T20:30:00.123456+00:00", kMaldives, "2025-01-06"},
      {"2025-01-05T20:30:00.123456+00:00", nullopt, "2025-01-05"},
      {"2025-01-05T20:30:00.123456+00:00", "Nowhere/Else", "2025-01-05"},
      {" 2025-01-05T20:30:00Z ", kMaldives, "2025-01-06"},
      // Another offset is first taken to its UTC instant.
      {"2025-01-05T01:00:00+05:00", nullopt, "2025-01-04"},
      {"2025-01-05T01:00:00+05:00", kMaldives, "2025-01-05"},
      // New York springs forward on 2025-03-09; the local day turns at 05:00 UTC (EST).
      {"2025-03-09T04:59:59Z", "America/New_York", "2025-03-08"},
      {"2025-03-09T05:00:00Z", "America/New_York", "2025-03-09"},
      {"2025-03-10T03:59:59Z", "America/New_York", "2025-03-09"},
      // Texts that do not read as times come back cut to ten characters, with no zone shift.
      {"2025-01-05", kMaldives, "2025-01-05"},
      {"2025-01-05 22:00", kMaldives, "2025-01-05"},
      {"garbage", kMaldives, "garbage"},
      {"  garbage  ", nullopt, "garbage"},
      {"", kMaldives, ""},
      {"ÄÄÄÄÄÄÄÄÄÄÄÄ", nullopt, "ÄÄÄÄÄÄÄÄÄÄ"},
      // Years of fewer than four digits are written padded, and one past 9999 with its sign.
      {"0999-12-31T23:00:00Z", nullopt, "0999-12-31"},
      {"0009-02-28T21:00:00Z", kMaldives, "0009-03-01"},
      {"9999-12-31T23:00:00Z", kMaldives, "+10000-01-01"},
      {"2026-10-09T19:00:00Z", kMaldives, "2026-10-10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_in_zone(c.text, c.zone), c.date) << c.text << " in " << c.zone.value_or("(none)");
}

struct DayStartCase {
  std::string_view date;
  std::optional<std::string_view> zone;
  std::string_view start;
};

TEST(ZoneDayStart, GivesTheUtcInstantOfLocalMidnight) {
  const DayStartCase cases[] = {
      {"2025-01-05", kMaldives, "2025-01-04T19:00:00+00:00"},
      {"2025-01-05", "Asia/Kolkata", "2025-01-04T18:30:00+00:00"},
      {"2025-01-05", nullopt, "2025-01-05T00:00:00+00:00"},
      {"2025-01-05", "", "2025-01-05T00:00:00+00:00"},
      {"2025-01-05", "Nowhere/Else", "2025-01-05T00:00:00+00:00"},
      // London and New York change their clocks in the night, not at midnight.
      {"2025-03-30", "Europe/London", "2025-03-30T00:00:00+00:00"},
      {"2025-03-31", "Europe/London", "2025-03-30T23:00:00+00:00"},
      {"2025-10-26", "Europe/London", "2025-10-25T23:00:00+00:00"},
      {"2025-10-27", "Europe/London", "2025-10-27T00:00:00+00:00"},
      {"2025-03-09", "America/New_York", "2025-03-09T05:00:00+00:00"},
      {"2025-03-10", "America/New_York", "2025-03-10T04:00:00+00:00"},
      // Sao Paulo skipped midnight on 2018-11-04 (00:00 became 01:00): the day begins with the
      // first instant after the gap, 01:00 local, which is when 00:00 would have been.
      {"2018-11-03", "America/Sao_Paulo", "2018-11-03T03:00:00+00:00"},
      {"2018-11-04", "America/Sao_Paulo", "2018-11-04T03:00:00+00:00"},
      {"2018-11-05", "America/Sao_Paulo", "2018-11-05T02:00:00+00:00"},
      // The same at Havana (UTC-5 to UTC-4), Santiago (UTC-4 to UTC-3) and Beirut (UTC+2 to
      // UTC+3); UTC midnight would count the evening before under the new day.
      {"2024-03-09", "America/Havana", "2024-03-09T05:00:00+00:00"},
      {"2024-03-10", "America/Havana", "2024-03-10T05:00:00+00:00"},
      {"2024-03-11", "America/Havana", "2024-03-11T04:00:00+00:00"},
      {"2024-09-08", "America/Santiago", "2024-09-08T04:00:00+00:00"},
      {"2024-03-31", "Asia/Beirut", "2024-03-30T22:00:00+00:00"},
      // Days of 23 and 25 hours without a gap at midnight keep their local midnight.
      {"2024-03-10", "America/New_York", "2024-03-10T05:00:00+00:00"},
      {"2024-03-11", "America/New_York", "2024-03-11T04:00:00+00:00"},
      {"2024-11-03", "America/New_York", "2024-11-03T04:00:00+00:00"},
      {"2024-11-04", "America/New_York", "2024-11-04T05:00:00+00:00"},
      // Its clocks went back at midnight on 2018-02-18, repeating the 17th's last hour only.
      {"2018-02-18", "America/Sao_Paulo", "2018-02-18T03:00:00+00:00"},
      // Havana repeats 00:00-01:00 on 2024-11-03: the first midnight (still UTC-4) is the start.
      {"2024-11-03", "America/Havana", "2024-11-03T04:00:00+00:00"},
      {"2024-11-04", "America/Havana", "2024-11-04T05:00:00+00:00"},
      // The date must be exact; otherwise the text is kept as given.
      {"2025-01-05 10:00", kMaldives, "2025-01-05 10:00T00:00:00+00:00"},
      {" 2025-01-05", kMaldives, " 2025-01-05T00:00:00+00:00"},
      {"2025-02-30", kMaldives, "2025-02-30T00:00:00+00:00"},
      {"2025-1-5", kMaldives, "2025-1-5T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    const std::string start = day_start_in_zone(c.date, c.zone);
    EXPECT_EQ(start, c.start) << c.date << " in " << c.zone.value_or("(none)");
  }
}

// Lists select a local day with `stored >= day_start` on text. Stored times come with six fraction
// digits (ours), with none (whole seconds from the cloud) or with "Z"; "+" sorts before "." and "Z",
// so a start written without fraction is at or below every text of its own second.
TEST(ZoneDayStart, ComparesAsTextAgainstStoredTimes) {
  struct Row {
    std::optional<std::string_view> zone;
    std::string_view stored;
    bool on_or_after;
  };
  const Row rows[] = {
      {nullopt, "2025-01-05T00:00:00.000000+00:00", true},
      {nullopt, "2025-01-05T00:00:00+00:00", true},
      {nullopt, "2025-01-05T00:00:00Z", true},
      {kMaldives, "2025-01-04T19:00:00+00:00", true},
      {kMaldives, "2025-01-04T18:59:59+00:00", false},
      {nullopt, "2025-01-05T00:00:00.123456+00:00", true},
      {nullopt, "2025-01-04T23:59:59.999999+00:00", false},
      {"Nowhere/Else", "2025-01-05T00:00:00.123456+00:00", true},
      {kMaldives, "2025-01-04T19:00:00.000001+00:00", true},
      {kMaldives, "2025-01-04T18:59:59.999999+00:00", false},
  };
  for (const auto& r : rows) {
    const std::string start = day_start_in_zone("2025-01-05", r.zone);
    EXPECT_EQ(r.stored >= start, r.on_or_after) << r.stored << " against " << start;
    // The text order must agree with the order of the instants.
    EXPECT_EQ(utc(r.stored) >= utc(start), r.on_or_after) << r.stored;
  }
  // Rows of the day itself stay ahead of the next day's start.
  EXPECT_LT(std::string_view("2025-01-05T23:59:59.999999+00:00"), day_start_in_zone("2025-01-06", nullopt));
}

struct PartsCase {
  std::string_view text;
  std::optional<std::string_view> zone;
  std::optional<TimeParts> parts;
};

TEST(ZoneTimeParts, GivesLocalDateWeekdayAndHour) {
  const PartsCase cases[] = {
      // Sunday 23:30 UTC is Monday 04:30 five hours ahead.
      {"2025-01-05T23:30:00Z", kMaldives, TimeParts{"2025-01-06", 1, 4}},
      {"2025-01-05T23:30:00Z", nullopt, TimeParts{"2025-01-05", 0, 23}},
      {"2025-01-05T23:30:00Z", "Nowhere/Else", TimeParts{"2025-01-05", 0, 23}},
      {"2025-01-11T00:00:00.000001+00:00", nullopt, TimeParts{"2025-01-11", 6, 0}},
      {" 2025-01-11T12:59:59Z ", nullopt, TimeParts{"2025-01-11", 6, 12}},
      // 07:30 UTC on New York's spring-forward Sunday is 03:30 EDT; there was no 02:xx that day.
      {"2025-03-09T07:30:00Z", "America/New_York", TimeParts{"2025-03-09", 0, 3}},
      {"2025-03-09T06:30:00Z", "America/New_York", TimeParts{"2025-03-09", 0, 1}},
      {"2025-01-05", kMaldives, nullopt},
      {"2025-01-05 10:00", kMaldives, nullopt},
      {"", nullopt, nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = time_parts_in_zone(c.text, c.zone);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.text;
    if (!parts) continue;
    EXPECT_EQ(parts->date, c.parts->date) << c.text;
    EXPECT_EQ(parts->weekday, c.parts->weekday) << c.text;
    EXPECT_EQ(parts->hour, c.parts->hour) << c.text;
  }
}

struct QuarterCase {
  std::string_view label;
  std::optional<std::pair<std::string, std::string>> bounds;
};

TEST(ZoneQuarter, ReadsLabelsAndGivesFirstAndLastDay) {
  using B = std::pair<std::string, std::string>;
  const QuarterCase cases[] = {
      {"Q1 2025", B{"2025-01-01", "2025-03-31"}},
      {"Q2 2024", B{"2024-04-01", "2024-06-30"}},
      {"Q3 2024", B{"2024-07-01", "2024-09-30"}},
      {"Q4 2024", B{"2024-10-01", "2024-12-31"}},
      {"Q01 2025", B{"2025-01-01", "2025-03-31"}},
      {"Q+2 2025", B{"2025-04-01", "2025-06-30"}},
      {"Q1 +2025", B{"2025-01-01", "2025-03-31"}},
      {"  Q3   2025  ", B{"2025-07-01", "2025-09-30"}},
      {"Q3\t2025", B{"2025-07-01", "2025-09-30"}},
      {"Q4\u00a02025", B{"2025-10-01", "2025-12-31"}},
      {"Q1 0", B{"0000-01-01", "0000-03-31"}},
      {"Q5 2025", nullopt},
      {"Q0 2025", nullopt},
      {"q1 2025", nullopt},
      {"Q1", nullopt},
      {"2025 Q1", nullopt},
      {"Q1 2025 extra", nullopt},
      {"Q 2025", nullopt},
      {"Q+ 2025", nullopt},
      {"Q- 2025", nullopt},
      {"Q-1 2025", nullopt},
      {"Q1 20x5", nullopt},
      {"Q1 2025.0", nullopt},
      {"Q1 -", nullopt},
      {"Q1 99999", nullopt},
      {"Q1 2147483648", nullopt},
      {"Q1,2025", nullopt},
      {"", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quarter_bounds(c.label), c.bounds) << "'" << c.label << "'";
}

}  // namespace
}  // namespace pos
