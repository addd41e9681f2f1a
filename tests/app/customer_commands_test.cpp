// The customer commands' gates and their calls on the sync loop: the open business, the role that
// may change customers, the wake after a deletion and the full round after a save or an import,
// the spreadsheet dialog, and an import that fails part-way leaving nothing behind.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kNoCrm =
    "Your role does not have access to customers. Ask the business owner to allow it on the web app (Settings \u2192 "
    "Team).";

class CustomerCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"country", "MV"}});
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha"}});
    put_row("cloud_customers", {{"id", "far"}, {"business_id", "b2"}, {"name", "Far Away"}, {"tags", {"vip"}}});
  }
  std::int64_t count(const std::string& sql) {
    auto guard = lock_db(*app_->store);
    return guard->query_int(sql).value_or(-1);
  }
  // A file the user picked in the dialog.
  std::string picked_csv(const std::string& name, const std::string& text) {
    const auto path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    remember_picked_file(path);
    return path.string();
  }
  // A cashier whose business's rules keep customers from them.
  void as_cashier_without_customers() {
    as_role("cashier");
    permission_row("p1", "b1", "cashier", "crm", false);
  }
};

TEST_F(CustomerCommands, ReadsNeedTheOpenBusinessAndShowItsCustomersOnly) {
  for (const char* name : {"customers", "customer_tags", "customer_duplicates"}) {
    EXPECT_EQ(error_of(name), "No business is open.") << name;
  }
  EXPECT_EQ(error_of("customer", {{"id", "c1"}}), "No business is open.");
  EXPECT_EQ(error_of("customer_activity", {{"customerId", "c1"}}), "No business is open.");
  as_role("cashier");  // reads need no permission
  EXPECT_EQ(ok_json("customer", {{"id", "c1"}})["name"], "Aisha");
  EXPECT_EQ(ok_json("customer", {{"id", "far"}}), Json(nullptr));
  EXPECT_EQ(ok_json("customer", {{"id", "nobody"}}), Json(nullptr));
  EXPECT_EQ(ok_json("customer_tags"), Json::array());  // the other business's tags are its own
  EXPECT_EQ(error_of("customer_activity", {{"customerId", "far"}}), "That customer is not here.");
  EXPECT_EQ(ok_json("customer_duplicates", {{"name", "far away"}}), Json::array());
  EXPECT_EQ(error_of("customers", {{"limit", -1}}).rfind("invalid args `limit` for command `customers`", 0), 0u);
  // Counts as the page sends them, and as JSON built here holds them (signed).
  EXPECT_EQ(ok_json("customers", {{"limit", 1}}).size(), 1u);
  EXPECT_EQ(ok_json("customers", {{"offset", 1}}).size(), 0u);
  EXPECT_EQ(ok_json("customer_activity", {{"customerId", "c1"}, {"limit", 0}}), Json::array());
}

TEST_F(CustomerCommands, ChangesNeedTheCustomersPermissionAndCallTheSyncLoop) {
  as_cashier_without_customers();
  EXPECT_EQ(error_of("save_customer", {{"row", {{"name", "Ann"}}}}), kNoCrm);
  EXPECT_EQ(error_of("delete_customer", {{"id", "c1"}}), kNoCrm);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);

  permission_row("p1", "b1", "cashier", "crm", true);
  EXPECT_EQ(error_of("save_customer", {{"row", {{"name", "  "}}}}), "The customer needs a name.");
  EXPECT_EQ(error_of("save_customer", {{"row", {{"name", 5}}}}), "The customer needs a name.");
  EXPECT_EQ(error_of("save_customer", {{"row", "Ann"}}),
            "invalid args `row` for command `save_customer`: invalid type: string \"Ann\", expected a map");
  // An edit reaches the open business's customers only.
  EXPECT_EQ(error_of("save_customer", {{"row", {{"id", "far"}, {"name", "Mine"}}}}), "cloud_customers far is not here");
  EXPECT_EQ(sync_->full_rounds, 0);

  const Json saved = ok_json("save_customer", {{"row", {{"name", "Ann"}}}});
  EXPECT_EQ(saved["business_id"], "b1");
  EXPECT_EQ(sync_->full_rounds, 1);  // a full round pushes the new row too
  EXPECT_EQ(sync_->wakes, 0);
  // What a new customer sends stands; only what it leaves out is filled in.
  const Json sent = ok_json("save_customer", {{"row", {{"name", "Bo"}, {"is_active", false}, {"type", "business"}}}});
  EXPECT_EQ(sent["is_active"], false);
  EXPECT_EQ(sent["type"], "business");
  EXPECT_EQ(sent["outstanding_balance"], 0);
  // An edit never takes the wallet or the rank.
  put_row("cloud_customers", {{"id", "bo"}, {"business_id", "b1"}, {"name", "Bo"}, {"wallet_balance", 5},
                              {"customer_rank", "gold"}});
  const Json kept = ok_json("save_customer", {{"row", {{"id", "bo"}, {"name", "Bo"}, {"wallet_balance", 900},
                                                       {"customer_rank", "platinum"}}}});
  EXPECT_EQ(kept["wallet_balance"], 5);
  EXPECT_EQ(kept["customer_rank"], "gold");
  EXPECT_EQ(sync_->full_rounds, 3);
  EXPECT_EQ(ok_json("delete_customer", {{"id", saved["id"]}}), Json(nullptr));
  EXPECT_EQ(sync_->wakes, 1);
  EXPECT_EQ(error_of("delete_customer", {{"id", "far"}}), "That customer is not here.");
  EXPECT_EQ(sync_->wakes, 1);
}

// A cashier may save customers, and the till trusts the stored wallet: a new customer's balances,
// points and rank are never the page's, in the row nor in what goes to the cloud.
TEST_F(CustomerCommands, ANewCustomerTakesNoBalancesFromThePage) {
  as_role("cashier");
  const Json saved = ok_json("save_customer", {{"row", {{"name", "Cy"}, {"wallet_balance", 5000},
                                                        {"loyalty_points", 100000}, {"outstanding_balance", -800},
                                                        {"customer_rank", "gold"}}}});
  const std::string id = saved["id"];
  auto guard = lock_db(*app_->store);
  const auto stored = guard->query_texts("SELECT data FROM cloud_customers WHERE id = ?", {id});
  const auto queued = guard->query_texts(
      "SELECT data FROM outbox WHERE table_name = 'cloud_customers' AND op = 'INSERT' AND row_id = ?", {id});
  ASSERT_TRUE(stored.has_value() && queued.has_value());
  ASSERT_EQ(stored->size(), 1u);
  ASSERT_EQ(queued->size(), 1u);
  for (const Json& doc : {saved, Json::parse(stored->front()), Json::parse(queued->front())}) {
    EXPECT_FALSE(doc.contains("wallet_balance")) << doc;
    EXPECT_FALSE(doc.contains("customer_rank")) << doc;
    EXPECT_EQ(doc.value("outstanding_balance", Json()), 0) << doc;
    EXPECT_EQ(doc.value("loyalty_points", Json()), 0) << doc;
    EXPECT_EQ(doc.value("name", Json()), "Cy");
  }
}

// What the picked file costs is bounded before it is read: its size, and the cells it names.
TEST_F(CustomerCommands, ASpreadsheetIsRefusedBeforeItCostsMemory) {
  as_role("owner");
  const std::string big = picked_csv("big.csv", "Name\n");
  std::filesystem::resize_file(big, std::uintmax_t{50} * 1024 * 1024 + 1);
  const std::string commas = picked_csv("commas.csv", std::string(2'000'001, ','));
  const auto pipe = dir_.path() / "feed.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  remember_picked_file(pipe);
  const struct {
    std::string path;
    std::string refusal;
  } cases[] = {
      {big, "That file is over 50 MB."},
      {commas, "CSV error: the sheet's cells span more than the 2000000 a sheet may have here"},
      // A pipe nothing writes to is answered at once.
      {pipe.string(), "That file could not be read: Operation not supported (os error 95)"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"read_spreadsheet", "plan_customer_import"}) {
      EXPECT_EQ(error_of(name, {{"path", c.path}}), c.refusal) << name << " " << c.path;
    }
  }
}

TEST_F(CustomerCommands, PickingASpreadsheet) {
  shell_.files.answer(std::vector<std::filesystem::path>{dir_.path() / "list.csv"});
  shell_.files.answer(std::nullopt);
  shell_.files.answer(std::vector<std::filesystem::path>{"relative.csv"});
  EXPECT_EQ(ok_json("pick_spreadsheet"), (dir_.path() / "list.csv").string());
  EXPECT_EQ(ok_json("pick_spreadsheet"), Json(nullptr));  // cancelled
  EXPECT_EQ(ok_json("pick_spreadsheet"), Json(nullptr));  // no path of this computer
  EXPECT_TRUE(ensure_picked_file((dir_.path() / "list.csv").string()).has_value());
  EXPECT_FALSE(ensure_picked_file("relative.csv").has_value());
  const auto dialogs = shell_.files.open_dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_FALSE(dialogs[0].multiple);
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "Spreadsheet");
  EXPECT_EQ(dialogs[0].filters[0].extensions, (std::vector<std::string>{"csv", "xlsx", "xls", "ods"}));
}

TEST_F(CustomerCommands, ImportGatesInTheirOrder) {
  as_cashier_without_customers();
  const std::string unpicked = (dir_.path() / "never-picked.csv").string();
  std::ofstream(unpicked) << "Name,Phone\nAnn,7771234\n";
  const std::string refusal = "Choose the file again: only a file picked or dropped here can be used.";
  for (const char* name : {"read_spreadsheet", "plan_customer_import", "import_customers"}) {
    EXPECT_EQ(error_of(name, {{"path", unpicked}}), refusal) << name;  // before the role too
  }

  const std::string path = picked_csv("list.csv", "Name,Phone\nAnn,7771234\nBea,7775555\n");
  app_->set_business_id(std::nullopt);  // the cells need no business
  EXPECT_EQ(ok_json("read_spreadsheet", {{"path", path}}),
            Json::parse(R"([["Name","Phone"],["Ann","7771234"],["Bea","7775555"]])"));
  EXPECT_EQ(error_of("plan_customer_import", {{"path", path}}), "No business is open.");
  open_business("b1");
  const Json plan = ok_json("plan_customer_import", {{"path", path}});  // the plan needs no permission
  EXPECT_EQ(plan["toImport"], 2);
  // The role is refused before the file is read: a file gone since answers the refusal.
  std::filesystem::remove(path);
  EXPECT_EQ(error_of("import_customers", {{"path", path}}), kNoCrm);
  EXPECT_EQ(error_of("plan_customer_import", {{"path", path}}),
            "That file could not be read: No such file or directory (os error 2)");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customers"), 2);
}

TEST_F(CustomerCommands, AnImportWritesAllOrNothingAndThenAsksForAFullRound) {
  as_role("owner");
  const std::string path = picked_csv("list.csv", "Name,Phone\nAnn,7771234\nBad Row,7772222\nBea,7775555\n");
  // The store refuses the second customer: the first is not kept either.
  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard
                    ->execute_batch("CREATE TRIGGER refuse_bad BEFORE INSERT ON cloud_customers "
                                    "WHEN json_extract(new.data, '$.name') = 'Bad Row' BEGIN SELECT RAISE(ABORT, "
                                    "'the disk said no'); END;")
                    .has_value());
  }
  EXPECT_EQ(error_of("import_customers", {{"path", path}}), "the disk said no");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customers"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);

  {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute_batch("DROP TRIGGER refuse_bad;").has_value());
  }
  EXPECT_EQ(ok_json("import_customers", {{"path", path}}), 3);
  EXPECT_EQ(sync_->full_rounds, 1);
  // One change group of the signed-in user for the whole file.
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox WHERE op = 'INSERT' AND user_id = '" + user_ + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'INSERT' AND business_id = 'b1'"), 3);
}

}  // namespace
}  // namespace pos::test
