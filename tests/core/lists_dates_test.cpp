/*
 * Checks day arithmetic on date text and the turning of timestamps into the calendar day of a time
 * zone. Text that cannot be used as a date is handed back unchanged or cut, not refused. The
 * zone's day can be had from local_date_of, one call at a time, or from a LocalDates object that
 * serves many texts for one zone. The fixed tables pin the expected days, and the last test then
 * uses local_date_of as the measure for LocalDates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/store/list_dates.hpp"

namespace pos::test {
namespace {

// Dereferences the parse result unchecked, so it may be given only text that parses.
MicroTime instant(const char* text) { return *parse_rfc3339(text); }

TEST(ListsDates, AddDaysToDate) {
  struct Case {
    const char* date;
    int days;
    const char* want;
  };
  // 2024 has 366 days, so going back 366 from 2025-01-01 lands on 2024-01-01. Input that is not
  // exactly a real YYYY-MM-DD day comes back as it was, and so does a day whose result would leave
  // the years 0000 to 9999.
  const Case cases[] = {
      {"2024-02-28", 1, "2024-02-29"},   {"2024-03-01", -1, "2024-02-29"}, {"2023-12-31", 1, "2024-01-01"},
      {"2025-01-01", -366, "2024-01-01"}, {"2024-05-10", 0, "2024-05-10"},
      {"2024-05-10T10:00:00Z", 1, "2024-05-10T10:00:00Z"},
      {"2024-5-10", 1, "2024-5-10"},     {"2024-02-30", 1, "2024-02-30"}, {"0000", -1, "0000"},
      {"9999", 1, "9999"},               {"9999-12-31", 1, "9999-12-31"}, {"0000-01-01", -1, "0000-01-01"},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(add_days_to_date(c.date, c.days), c.want) << c.date << " " << c.days;
  EXPECT_EQ(day_text(std::chrono::year{2024} / 3 / 5), "2024-03-05");
}

TEST(ListsDates, LocalDateText) {
  // 19:30 UTC is 00:30 on the next day in the Maldives (UTC+5) but still the afternoon in New
  // York.
  const auto t = instant("2024-04-30T19:30:00Z");
  EXPECT_EQ(local_date_text(std::nullopt, t), "2024-04-30");
  EXPECT_EQ(local_date_text("Indian/Maldives", t), "2024-05-01");
  EXPECT_EQ(local_date_text("America/New_York", t), "2024-04-30");
  EXPECT_EQ(local_date_text("indian/maldives", t), "2024-04-30");  // not a zone name
}

TEST(ListsDates, LocalDateOf) {
  struct Case {
    std::optional<std::string_view> zone;
    const char* text;
    const char* want;
  };
  // Without a usable zone the text is cut to its first ten characters. With one, a time carrying
  // an offset is converted: 23:30 at -03:00 is 02:30 UTC on 2 May, 07:30 in the Maldives.
  const Case cases[] = {
      {std::nullopt, "2024-05-01", "2024-05-01"},
      {"Indian/Maldives", "2024-05-01", "2024-05-01"},
      {std::nullopt, "short", "short"},
      {std::nullopt, "2024-05-01 23:30:00+05:00", "2024-05-01"},
      {std::nullopt, "2024-05-01T23:30:00-03:00", "2024-05-01"},  // as written, not UTC
      {"Indian/Maldives", "2024-05-01T23:30:00-03:00", "2024-05-02"},
      {"Indian/Maldives", "2024-04-30T19:30:00.000000+00:00", "2024-05-01"},
      {"Nowhere/Zone", "2024-05-01T23:30:00-03:00", "2024-05-01"},
      {std::nullopt, "garbage text here", "garbage te"},
      {"Indian/Maldives", "2024-05-01T10:00:00", "2024-05-01"},  // no offset: cut, not converted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_date_of(c.zone, c.text), c.want) << c.text << " in " << c.zone.value_or("<none>");
  }
  EXPECT_EQ(local_date_of("Indian/Maldives", std::nullopt), std::nullopt);
  for (const auto& c : cases) {
    LocalDates dates(c.zone);
    EXPECT_EQ(dates.of(c.text), c.want) << c.text << " in " << c.zone.value_or("<none>");
  }
  LocalDates none("Indian/Maldives");
  EXPECT_EQ(none.of(std::nullopt), std::nullopt);
}

// The kept offset gives what the zone's own look-up gives, for times read in any order across its
// clock changes (the day-boundary hours either side of each), half-hour offsets and the years' ends.
TEST(ListsDates, LocalDatesAgreeWithLocalDateOfAcrossClockChanges) {
  std::vector<std::string> texts;
  for (const char* day : {"2024-03-09", "2024-03-10", "2024-03-11", "2024-03-30", "2024-03-31", "2024-10-26",
                          "2024-10-27", "2024-11-02", "2024-11-03", "2024-11-04", "2024-04-06", "2024-04-07", "2024-10-05", "2024-10-06"}) {
    for (int hour = 0; hour < 24; ++hour) {
      // The middle value is the last microsecond before the half hour. In Kolkata (UTC+5:30) the
      // day turns at 18:30 UTC, so 18:29:59.999999 must still give the old day.
      for (const char* minute : {"00:00", "29:59.999999", "59:59"}) {
        texts.push_back(fmt::format("{}T{:02d}:{}Z", day, hour, minute));
      }
    }
    // In New York 04:30 UTC is 23:30 of the day before in winter and 00:30 in summer, so an offset
    // kept across the change gives the wrong day.
    texts.push_back(fmt::format("{} 04:30:00+00:00", day));
    texts.push_back(fmt::format("{}T23:30:00-05:00", day));
  }
  for (const char* edge : {"0000-01-01T01:00:00+05:00", "9999-12-31T23:00:00Z", "2024-12-31T23:59:60Z"}) {
    texts.push_back(edge);
  }
  std::mt19937 rng(7);
  std::vector<std::string> shuffled = texts;
  std::ranges::shuffle(shuffled, rng);
  std::vector<std::string> backwards(texts.rbegin(), texts.rend());
  for (const std::optional<std::string_view> zone :
       {std::optional<std::string_view>("America/New_York"), std::optional<std::string_view>("Europe/London"),
        std::optional<std::string_view>("Australia/Lord_Howe"), std::optional<std::string_view>("Asia/Kolkata"),
        std::optional<std::string_view>("Indian/Maldives"), std::optional<std::string_view>(std::nullopt)}) {
    for (const auto* order : {&texts, &shuffled, &backwards}) {
      // One object reads a whole order of texts, so what it keeps from one text is there for the
      // next.
      LocalDates dates(zone);
      for (const auto& text : *order) {
        EXPECT_EQ(dates.of(text), local_date_of(zone, text)) << text << " in " << zone.value_or("<none>");
      }
    }
  }
}

}  // namespace
}  // namespace pos::test
