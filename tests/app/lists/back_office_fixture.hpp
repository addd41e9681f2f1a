#pragma once
// What the customer, catalogue, purchasing and expense list tests add to the list shop: the month
// edge that a zone five hours ahead of UTC moves into the next month, the exact answer text of a
// call (for key order), and a check that no row of the second business came back.
#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "tests/app/lists/list_fixture.hpp"

namespace pos::test {

// The "counts" of a list answer, name to count.
using TabCounts = std::map<std::string, int>;

// "YYYY-MM" of the month before `month` ("YYYY-MM").
inline std::string month_before(const std::string& month) {
  int y = std::stoi(month.substr(0, 4));
  int m = std::stoi(month.substr(5, 2)) - 1;
  if (m == 0) {
    m = 12;
    --y;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d", y, m);
  return text;
}

// The last day of `month` ("YYYY-MM") as "YYYY-MM-DD".
inline std::string last_day_of(const std::string& month) {
  const int y = std::stoi(month.substr(0, 4));
  const int m = std::stoi(month.substr(5, 2));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int d = m == 2 && leap ? 29 : kDays[m - 1];
  char text[16];
  std::snprintf(text, sizeof text, "%s-%02d", month.c_str(), d);
  return text;
}

// A creation time at 23:30 UTC on the last day of the month before the current one (in the
// Maldives): in the Maldives it is already the current month, in UTC still the month before. Both
// months are among the six of any figure card, whichever of the two zones "today" is taken in.
struct MonthEdge {
  std::string local_month;  // the current month in Indian/Maldives
  std::string utc_month;    // the month before it
  std::string created_at;
};
inline MonthEdge month_edge() {
  MonthEdge edge;
  edge.local_month = today_in_zone("Indian/Maldives").substr(0, 7);
  edge.utc_month = month_before(edge.local_month);
  edge.created_at = last_day_of(edge.utc_month) + "T23:30:00Z";
  return edge;
}

// The entry of `month` in a month series; fails the test when it is not there.
inline Json month_entry(const Json& months, const std::string& month) {
  for (const auto& m : months) {
    if (m.value("month", std::string()) == month) return m;
  }
  ADD_FAILURE() << month << " not in " << months.dump();
  return Json::object();
}

// The "value" of a successful call exactly as the shell wrote it, keys in the answer's own order.
inline std::string value_text(HeadlessRun& run, const std::string& cmd, const Json& args) {
  const std::string line = run.answer_text(run.send(cmd, args));
  const std::string marker = "\"value\":";
  const auto at = line.find(marker);
  if (at == std::string::npos || line.find("\"ok\":true") == std::string::npos) {
    ADD_FAILURE() << cmd << ": " << line;
    return line;
  }
  return line.substr(at + marker.size(), line.size() - at - marker.size() - 1);
}

// No row of a list answer is the second business's copy.
inline void expect_own_rows(const Json& page) {
  for (const auto& row : page.at("rows")) {
    EXPECT_EQ(row.value("business_id", std::string()), kListBusiness) << row.dump();
  }
}

}  // namespace pos::test
