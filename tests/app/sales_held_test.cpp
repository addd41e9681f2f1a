// Parked carts: kept on this computer only, listed newest first, dropped by id within the open
// business.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/sales/held_sales.hpp"
#include "core/util/clock.hpp"
#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

using HeldSalesTest = SalesTest;

// Each case is checked twice: on the parsed answer for its values, and on the raw answer text for
// what parsing hides, such as the written form of a number and the order of the keys.
TEST_F(HeldSalesTest, HoldingKeepsTheCartAsGivenAndStaysLocal) {
  struct Case {
    const char* name;
    Json total;
    Json data;
    const char* stored_name;
    const char* answer_total;
  };
  // An empty name and one of blanks alone both become "Held sale", yet "  Table 4 " keeps its
  // outer blanks: blanks decide whether there is a name but are not trimmed from what is stored.
  const std::vector<Case> cases = {
      {"", 12, nullptr, "Held sale", "12.0"},
      {" \t ", 3.5, Json::array({1, 2}), "Held sale", "3.5"},
      {"  Table 4 ", 0, {{"b", 1}, {"a", {{"z", true}, {"c", nullptr}}}}, "  Table 4 ", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = call("hold_sale", {{"name", c.name}, {"total", c.total}, {"data", c.data}});
    ASSERT_TRUE(text.has_value()) << text.error();
    const Json r = Json::parse(*text);
    EXPECT_EQ(r["name"], c.stored_name);
    EXPECT_EQ(r["businessId"], "b1");
    EXPECT_EQ(r["data"], c.data);
    // Parsed, 12 and 12.0 compare equal, so the text is searched. The comma closes the number:
    // "12.0," would not match a total written as 12.05.
    EXPECT_NE(text->find(std::string("\"total\":") + c.answer_total + ","), std::string::npos) << *text;
    EXPECT_EQ(text->find("{\"id\":"), 0u);
    EXPECT_LT(text->find("\"createdAt\""), text->find("\"name\""));
  }
  // The cart text is compact with its keys in byte order.
  auto guard = lock_db(*app_->store);
  // Sorting by text puts "[" before "n" before "{", so the expected list does not follow the order
  // of the cases. The last cart was given as b, a with z, c inside, and comes back sorted at both
  // levels.
  auto stored = guard->query_texts("SELECT data FROM held_sales ORDER BY data");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, (std::vector<std::string>{"[1,2]", "null", "{\"a\":{\"c\":null,\"z\":true},\"b\":1}"}));
  // Three carts were held by now, and none left a row to send, a job to run or a sync round
  // behind.
  EXPECT_EQ(*guard->query_int("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(*guard->query_int("SELECT count(*) FROM jobs"), 0);
  EXPECT_EQ(sync_->full_rounds.load(), 0);
}

TEST_F(HeldSalesTest, ListShowsTheOpenBusinessNewestFirstAndSurvivesADamagedCart) {
  EXPECT_EQ(ok_json("held_sales"), Json::array());
  // The clock moves by hand, one second between the two holds, so that their times differ and
  // newest first has one right answer.
  ManualClock clock(TimePoint(std::chrono::sys_days(std::chrono::year{2025} / 3 / 1)));
  ScopedClock use(clock);
  const std::string first = ok_json("hold_sale", {{"name", "first"}, {"total", 1}, {"data", {{"n", 1}}}})["id"];
  clock.advance(std::chrono::seconds(1));
  const std::string second = ok_json("hold_sale", {{"name", "second"}, {"total", 2}, {"data", nullptr}})["id"];
  {
    auto guard = lock_db(*app_->store);
    // Written straight to the table, since the command stores well-formed text. The list must keep
    // this row with its name and show its data as null.
    ASSERT_TRUE(guard->execute("UPDATE held_sales SET data = '{broken' WHERE id = ?1", {first}).has_value());
    // Dated 2099, this row of another business would head the list if the business were not part
    // of the query.
    ASSERT_TRUE(guard->execute("INSERT INTO held_sales VALUES ('x', 'b9', '2099-01-01', 'theirs', 5, 'null')").has_value());
  }
  const Json list = ok_json("held_sales");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second);
  EXPECT_EQ(list[1]["id"], first);
  EXPECT_TRUE(list[1]["data"].is_null());
  EXPECT_EQ(list[1]["name"], "first");

  // A total that is not a number is a store error, not a silent zero.
  {
    auto guard = lock_db(*app_->store);
    // Unlike damaged cart data, which costs one field, one unreadable total fails the whole list.
    ASSERT_TRUE(guard->execute("UPDATE held_sales SET total = 'lots' WHERE id = ?1", {second}).has_value());
  }
  EXPECT_FALSE(call("held_sales").has_value());
}

TEST_F(HeldSalesTest, DroppingReachesOnlyTheOpenBusinesssCarts) {
  const std::string mine = ok_json("hold_sale", {{"name", "mine"}, {"total", 1}, {"data", 1}})["id"];
  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute("INSERT INTO held_sales VALUES ('theirs', 'b9', 'x', 'n', 5, 'null')").has_value());
  }
  // Another business's id is answered with null, just like a real drop; the counts below show that
  // the row stayed.
  EXPECT_TRUE(ok_json("drop_held_sale", {{"id", "theirs"}}).is_null());
  EXPECT_TRUE(ok_json("drop_held_sale", {{"id", mine}}).is_null());
  // Dropping the same id again is no error, so a repeated request does no harm.
  EXPECT_TRUE(ok_json("drop_held_sale", {{"id", mine}}).is_null());
  EXPECT_EQ(count("SELECT count(*) FROM held_sales"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM held_sales WHERE id = 'theirs'"), 1);
}

TEST_F(HeldSalesTest, RefusalsComeBeforeAnythingIsStored) {
  EXPECT_EQ(error_of("hold_sale", {{"name", "x"}, {"data", 1}}),
            "invalid args `total` for command `hold_sale`: command hold_sale missing required key total");
  EXPECT_EQ(error_of("hold_sale", {{"name", "x"}, {"total", "12"}, {"data", 1}}),
            "invalid args `total` for command `hold_sale`: invalid type: string \"12\", expected f64");
  // The data key must be present even though null is an accepted value for it, as the first test
  // shows.
  EXPECT_EQ(error_of("hold_sale", {{"name", "x"}, {"total", 1}}),
            "invalid args `data` for command `hold_sale`: command hold_sale missing required key data");
  // The arguments that follow are complete, so the refusal can come from the role alone.
  member("b1", user_, "cashier");
  permission_row("perm1", "b1", "cashier", "pos", false);
  EXPECT_EQ(error_of("hold_sale", {{"name", "x"}, {"total", 1}, {"data", 1}}),
            "Your role does not have access to the till. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
  app_->set_business_id(std::nullopt);
  // One argument object serves both commands; held_sales is not troubled by an id.
  for (const char* cmd : {"held_sales", "drop_held_sale"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(error_of(cmd, {{"id", "any"}}), "No business is open.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM held_sales"), 0);
}

}  // namespace
}  // namespace pos::test
