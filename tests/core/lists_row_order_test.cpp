/*
 * Checks two orderings of JSON rows: payment schedules by due date and then instalment number, and
 * a verify list with open or today's entries first and the latest opened leading within each
 * group. Each test first pins down the key or priority taken from a single row, including values
 * of the wrong type, and then sorts a shuffled list and compares the tags.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/row_order.hpp"

namespace pos::test {
namespace {

// The tag names a row, so an expected order reads as a plain list. Every row needs one: reading a
// missing key from a const Json is undefined.
std::vector<std::string> tags(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["tag"].get<std::string>());
  return out;
}

TEST(ListsRowOrder, ScheduleSortKey) {
  EXPECT_EQ(schedule_sort_key(Json::parse(R"({"due_date":"2025-01-05","installment_number":3})")),
            (ScheduleSortKey{"2025-01-05", 3}));
  // Only a whole number that fits int64 counts; 3.0 and "3" give 0. So does 18446744073709551615,
  // which would turn into -1 if it were simply cast.
  const std::pair<const char*, std::int64_t> numbers[] = {
      {R"({"installment_number":-2})", -2},
      {R"({"installment_number":3.0})", 0},
      {R"({"installment_number":"3"})", 0},
      {R"({"installment_number":18446744073709551615})", 0},
      {R"({"installment_number":9223372036854775807})", INT64_MAX},
      {R"({})", 0},
  };
  for (const auto& [row, n] : numbers) EXPECT_EQ(schedule_sort_key(Json::parse(row)).second, n) << row;
  // A date that is not text gives an empty key, which sorts before every real date.
  EXPECT_EQ(schedule_sort_key(Json::parse(R"({"due_date":5})")).first, "");
}

TEST(ListsRowOrder, ScheduleRowsSortByDueDateThenNumberStably) {
  // The undated row leads in spite of its 99. The 1.5 is not whole and counts as 0, which puts
  // second-equal ahead of the two rows with 1; those have equal keys and must keep their input
  // order.
  std::vector<Json> rows = {
      Json::parse(R"({"tag":"10","due_date":"2025-02-01","installment_number":10})"),
      Json::parse(R"({"tag":"2","due_date":"2025-02-01","installment_number":2})"),
      Json::parse(R"({"tag":"undated","installment_number":99})"),
      Json::parse(R"({"tag":"longer","due_date":"2025-01-01T00:00"})"),
      Json::parse(R"({"tag":"shorter","due_date":"2025-01-01"})"),
      Json::parse(R"({"tag":"first-equal","due_date":"2025-03-01","installment_number":1})"),
      Json::parse(R"({"tag":"second-equal","due_date":"2025-03-01","installment_number":1.5})"),
      Json::parse(R"({"tag":"third-equal","due_date":"2025-03-01","installment_number":1})"),
  };
  sort_schedule_rows(rows);
  EXPECT_EQ(tags(rows), (std::vector<std::string>{"undated", "shorter", "longer", "2", "10", "second-equal",
                                                  "first-equal", "third-equal"}));
}

TEST(ListsRowOrder, VerifyListPutsOpenOrTodayFirstThenLatestOpened) {
  // The status must be exactly "open" in lower case, and today must be a real true, not text.
  const std::pair<const char*, bool> priorities[] = {
      {R"({"status":"open"})", true},     {R"({"today":true})", true},         {R"({"status":"Open"})", false},
      {R"({"today":"true"})", false},     {R"({"status":"closed"})", false},
  };
  for (const auto& [entry, p] : priorities) EXPECT_EQ(verify_list_priority(Json::parse(entry)), p) << entry;
  // An entry that is not an object has no priority, even when it contains the word.
  EXPECT_FALSE(verify_list_priority(Json::array({"open"})));

  // open-late and today-early rank as one group, so 09:00 goes before 08:00. same-a and same-b tie
  // and keep their input order, and the entry without openedAt ends last.
  std::vector<Json> entries = {
      Json::parse(R"({"tag":"old-closed","status":"closed","openedAt":"2025-01-01"})"),
      Json::parse(R"({"tag":"today-early","today":true,"openedAt":"2025-01-05T08:00"})"),
      Json::parse(R"({"tag":"new-closed","status":"closed","openedAt":"2025-01-03"})"),
      Json::parse(R"({"tag":"open-late","status":"open","openedAt":"2025-01-05T09:00"})"),
      Json::parse(R"({"tag":"same-a","status":"closed","openedAt":"2025-01-02"})"),
      Json::parse(R"({"tag":"same-b","status":"closed","openedAt":"2025-01-02"})"),
      Json::parse(R"({"tag":"no-time","status":"closed"})"),
  };
  sort_verify_list(entries);
  EXPECT_EQ(tags(entries), (std::vector<std::string>{"open-late", "today-early", "new-closed", "same-a", "same-b",
                                                     "old-closed", "no-time"}));
}

}  // namespace
}  // namespace pos::test
