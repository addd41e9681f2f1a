/*
 * Sorts small hand-made lists with the till's ordering functions and compares the tags that come
 * out with a written order. The sorters for JSON rows share one signature, so a single table and
 * loop run them; those for location groups and plans take a key-reading lambda and are tested with
 * local structs. The inputs hold ties and missing keys, where a changed comparison would show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/till/list_orders.hpp"

namespace pos {
namespace {

// The "tag" of each row after sorting.
std::vector<std::string> row_tags(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["tag"]);
  return out;
}

struct OrderCase {
  const char* name;
  void (*sort)(std::vector<Json>&);
  std::vector<Json> rows;  // each with a "tag"
  std::vector<std::string> want;
};

TEST(TillListOrders, JsonRowOrders) {
  // Missing dates sort first for creation, end date and instalments, but last for open bills; the
  // number 5 as created_at counts as missing. A bill goes by due date, then issue date, then
  // creation, so "issued" ranks as 2024-02-15 despite its April creation. Equal due dates compare
  // invoice numbers as text, which puts INV-10 before INV-9. Instalment numbers compare as
  // numbers, 2 before 10, and absent, text and fractional ones precede 2 in their input order.
  const std::vector<OrderCase> cases = {
      {"links by creation",
       sort_by_creation,
       {{{"tag", "b1"}, {"created_at", "2024-02-01"}},
        {{"tag", "a"}, {"created_at", "2024-01-01"}},
        {{"tag", "b2"}, {"created_at", "2024-02-01"}},
        {{"tag", "none"}},
        {{"tag", "number"}, {"created_at", 5}}},
       {"none", "number", "a", "b1", "b2"}},
      {"owners by end date",
       sort_by_end_date,
       {{{"tag", "late"}, {"until", "2023-06-30"}}, {{"tag", "early"}, {"until", "2021-01-31"}}, {{"tag", "open"}}},
       {"open", "early", "late"}},
      {"open bills",
       sort_open_bills,
       {{{"tag", "undated"}, {"invoice_number", "INV-0001"}},
        {{"tag", "due9"}, {"due_date", "2024-03-01"}, {"invoice_number", "INV-9"}},
        {{"tag", "due10"}, {"due_date", "2024-03-01"}, {"invoice_number", "INV-10"}},
        {{"tag", "due-nonumber"}, {"due_date", "2024-03-01"}},
        {{"tag", "issued"}, {"issue_date", "2024-02-15"}, {"created_at", "2024-04-01"}},
        {{"tag", "created"}, {"created_at", "2024-03-05T10:00:00Z"}},
        {{"tag", "due-early"}, {"due_date", "2024-01-10"}, {"issue_date", "2024-05-01"}}},
       {"due-early", "issued", "due-nonumber", "due10", "due9", "created", "undated"}},
      {"instalments",
       sort_instalments,
       {{{"tag", "may-2"}, {"due_date", "2024-05-01"}, {"installment_number", 2}},
        {{"tag", "may-none"}, {"due_date", "2024-05-01"}},
        {{"tag", "may-10"}, {"due_date", "2024-05-01"}, {"installment_number", 10}},
        {{"tag", "may-text"}, {"due_date", "2024-05-01"}, {"installment_number", "3"}},
        {{"tag", "may-half"}, {"due_date", "2024-05-01"}, {"installment_number", 1.5}},
        {{"tag", "april"}, {"due_date", "2024-04-01"}, {"installment_number", 9}},
        {{"tag", "no-date"}, {"installment_number", 1}}},
       {"no-date", "april", "may-none", "may-text", "may-half", "may-2", "may-10"}},
      {"products by name",
       sort_products_by_name,
       {{{"tag", "Émile"}, {"name", "Émile"}},
        {{"tag", "zebra"}, {"name", "zebra"}},
        {{"tag", "Apple"}, {"name", "Apple"}},
        {{"tag", "apple"}, {"name", "apple"}},
        {{"tag", "unnamed"}},
        {{"tag", "9lives"}, {"name", "9lives"}}},
       {"9lives", "Apple", "apple", "unnamed", "zebra", "Émile"}},
  };
  for (const auto& c : cases) {
    // Sort a copy, because the sorters work in place and the table is const.
    std::vector<Json> rows = c.rows;
    c.sort(rows);
    EXPECT_EQ(row_tags(rows), c.want) << c.name;
  }
}

// The first flag outranks the name, so "Zeta main" leads, and the group with both flags false
// comes last.
TEST(TillListOrders, StockLocationGroups) {
  struct Group {
    std::string tag;
    LocationGroupKey key;
  };
  std::vector<Group> groups = {
      {"none", {false, false, "No location"}},
      {"back", {false, true, "back store"}},
      {"main", {true, true, "Zeta main"}},
      {"Annex", {false, true, "Annex"}},
      {"annex", {false, true, "annex"}},
  };
  sort_location_groups(groups, [](const Group& g) { return g.key; });
  std::vector<std::string> got;
  for (const auto& g : groups) got.push_back(g.tag);
  // The extra parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(got, (std::vector<std::string>{"main", "Annex", "annex", "back", "none"}));
}

TEST(TillListOrders, PlansByNextDue) {
  struct Plan {
    std::string tag;
    // std::optional's own comparison puts nullopt first, so the sorter must treat missing dates
    // separately to place them last. june and june-b tie and keep their input order.
    std::optional<std::string> next_due;
  };
  std::vector<Plan> plans = {{"none-1", std::nullopt}, {"june", "2024-06-01"}, {"none-2", std::nullopt},
                             {"march", "2024-03-15"},  {"june-b", "2024-06-01"}};
  sort_plans_by_next_due(plans, [](const Plan& p) { return p.next_due; });
  std::vector<std::string> got;
  for (const auto& p : plans) got.push_back(p.tag);
  EXPECT_EQ(got, (std::vector<std::string>{"march", "june", "june-b", "none-1", "none-2"}));
}

}  // namespace
}  // namespace pos
