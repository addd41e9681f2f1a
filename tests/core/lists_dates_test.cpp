#include <gtest/gtest.h>

#include "core/lists/list_dates.hpp"

namespace pos::test {
namespace {

MicroTime instant(const char* text) { return *parse_rfc3339(text); }

TEST(ListsDates, AddDaysToDate) {
  struct Case {
    const char* date;
    int days;
    const char* want;
  };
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
}

}  // namespace
}  // namespace pos::test
