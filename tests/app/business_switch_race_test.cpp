// A command finishes in the business it began in. One person owns Coral Cafe (b1) and is a
// cashier at Lagoon Store (b2), whose owner barred cashiers from the till's setup, the till and the
// expenses. Calls on one input run at once, so a `switch_business` sent between two calls may land
// while a call is between its role gate and its write: the write must then still go to the
// business the role was checked in. Each command is sent many times, the switch flipping b1 and b2
// between the calls, and nothing may be written under b2, on the till or in the cloud.
#include <functional>
#include <string>
#include <vector>

#include "tests/app/eventually.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class SwitchingShops : public CloudShop {
 public:
  explicit SwitchingShops(FakeCloud& cloud) : CloudShop(cloud, "owner@coral-cafe.test") {
    add("businesses", {{"id", "b1"}, {"name", "Coral Cafe"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m-b1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("businesses", {{"id", "b2"}, {"name", "Lagoon Store"}, {"currency", "MVR"}, {"owner_id", "lagoon-owner"}});
    add("business_members", {{"id", "m-b2"}, {"business_id", "b2"}, {"user_id", owner()}, {"role", "cashier"}});
    int n = 0;
    for (const char* key : {"settings", "pos", "expenses"}) {
      add("business_role_permissions", {{"id", "perm-b2-" + std::to_string(++n)}, {"business_id", "b2"},
                                        {"role", "cashier"}, {"permission_key", key}, {"is_enabled", false}});
    }
    // What a call that slipped into b2 would change: its customer's debt and its rent.
    add("cloud_customers", {{"id", "c-b2"}, {"business_id", "b2"}, {"name", "Hawwa"}, {"outstanding_balance", 300},
                            {"is_active", true}});
    add("cloud_expenses", {{"id", "rent-b2"}, {"business_id", "b2"}, {"expense_number", "EXP-1"},
                           {"description", "Rent"}, {"expense_date", "2025-01-31"}, {"total", 500}, {"subtotal", 500},
                           {"payment_status", "unpaid"}});
    // The tables the calls write to, empty in the cloud until a till sends a row.
    for (const char* table : {"cloud_bank_accounts", "cloud_customer_payments"}) cloud_.put_rows(table, {});
    copy_to_store("b1");
  }
};

// A b2 row of `table` in the cloud, by id; null when there is none.
Json cloud_row(const FakeCloud& cloud, const std::string& table, const std::string& id) {
  for (const auto& row : cloud.rows(table)) {
    if (row.value("id", std::string()) == id) return row;
  }
  return Json(nullptr);
}

int cloud_rows_of_b2(const FakeCloud& cloud, const std::string& table) {
  int n = 0;
  for (const auto& row : cloud.rows(table)) n += row.value("business_id", std::string()) == "b2";
  return n;
}

// One command raced against the switch, and what b2 must still be after it, on the till (`run`)
// and in the cloud.
struct RacedCommand {
  const char* command;
  Json args;
  const char* area;  // as the role refusal names it
  std::function<void(HeadlessRun&, const FakeCloud&)> b2_untouched;
};

class BusinessSwitchRace : public ::testing::Test {
 protected:
  FakeCloud cloud_;
};

TEST_F(BusinessSwitchRace, ACommandRacingASwitchWritesOnlyInTheBusinessItsRoleWasCheckedIn) {
  const std::vector<RacedCommand> commands = {
      {"save_bank_account",
       Json{{"input", {{"bankName", "Bank of Maldives"}, {"accountName", "Lagoon"}, {"accountNumber", "7701"}}}},
       "this till's setup",
       [](HeadlessRun& run, const FakeCloud& cloud) {
         EXPECT_EQ(run.count("SELECT count(*) FROM cloud_bank_accounts WHERE business_id = 'b2'"), 0);
         EXPECT_EQ(cloud_rows_of_b2(cloud, "cloud_bank_accounts"), 0);
         EXPECT_GT(run.count("SELECT count(*) FROM cloud_bank_accounts WHERE business_id = 'b1'"), 0);
       }},
      {"delete_expense", Json{{"id", "rent-b2"}}, "expenses",
       [](HeadlessRun& run, const FakeCloud& cloud) {
         EXPECT_FALSE(run.row("cloud_expenses", "rent-b2").is_null());
         EXPECT_FALSE(cloud_row(cloud, "cloud_expenses", "rent-b2").is_null());
       }},
      {"record_account_payment", Json{{"input", {{"customerId", "c-b2"}, {"amount", 100}, {"method", "cash"}}}},
       "the till",
       [](HeadlessRun& run, const FakeCloud& cloud) {
         EXPECT_EQ(run.count("SELECT count(*) FROM cloud_customer_payments WHERE business_id = 'b2'"), 0);
         EXPECT_EQ(run.row("cloud_customers", "c-b2")["outstanding_balance"], 300);
         EXPECT_EQ(cloud_rows_of_b2(cloud, "cloud_customer_payments"), 0);
         EXPECT_EQ(cloud_row(cloud, "cloud_customers", "c-b2").value("outstanding_balance", 0.0), 300.0);
       }},
      {"save_business_details", Json{{"input", {{"name", "Renamed"}}}}, "this till's setup",
       [](HeadlessRun& run, const FakeCloud& cloud) {
         EXPECT_EQ(run.row("businesses", "b2")["name"], "Lagoon Store");
         EXPECT_EQ(cloud_row(cloud, "businesses", "b2")["name"], "Lagoon Store");
         EXPECT_EQ(run.row("businesses", "b1")["name"], "Renamed");
       }},
  };
  SwitchingShops shop(cloud_);
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    const std::string refusal = "Your role does not have access to " + std::string(c.area) +
                                ". Ask the business owner to allow it on the web app (Settings \u2192 Team).";
    // Refused in b2 when nothing races it.
    ASSERT_EQ(run.value("switch_business", Json{{"id", "b2"}})["businessId"], "b2");
    EXPECT_EQ(run.error(c.command, c.args), refusal);
    ASSERT_EQ(run.value("switch_business", Json{{"id", "b1"}})["businessId"], "b1");

    // The calls and the switches all sent before any answer is read, so they run at once.
    const auto b2_entries = [&] { return run.count("SELECT count(*) FROM outbox WHERE business_id = 'b2'"); };
    const std::int64_t entries_before = b2_entries();
    std::vector<int> calls, switches;
    for (int i = 0; i < 120; ++i) {
      calls.push_back(run.send(c.command, c.args));
      switches.push_back(run.send("switch_business", Json{{"id", i % 2 == 0 ? "b2" : "b1"}}));
    }
    int refused = 0;
    for (int id : calls) {
      const Json a = run.answer(id);
      if (!a.value("ok", false) && a.value("error", std::string()) == refusal) ++refused;
    }
    for (int id : switches) EXPECT_TRUE(run.answer(id).value("ok", false));
    ASSERT_EQ(run.value("switch_business", Json{{"id", "b1"}})["businessId"], "b1");
    // The switches took hold between the calls: some were refused as b2's.
    EXPECT_GT(refused, 0);
    // Nothing of b2 waits to go out, and once the till has sent what it has, b2 is as it was on
    // the till and in the cloud.
    EXPECT_EQ(b2_entries(), entries_before);
    ASSERT_TRUE(eventually([&] { return run.pending_outbox() == 0; }));
    c.b2_untouched(run, cloud_);
  }
}

}  // namespace
}  // namespace pos::test
