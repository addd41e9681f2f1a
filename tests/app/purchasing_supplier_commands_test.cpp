// Suppliers, their statement and order figures, the bill inbox, picked files and order papers
// through the dispatch on a real store, with FakeCloud on 127.0.0.1 for the cloud-only commands.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "core/country/country_defaults.hpp"
#include "core/purchasing/suppliers.hpp"
#include "core/time/list_bounds.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Each test seeds rows straight into the local store, calls a command by name, and then checks the
// answer together with what the command left in the store, the outbox and the requests the fake
// cloud recorded. The order figures are also tested as a pure function on documents, with today
// passed in, and then compared with what the store gives. Seeding bypasses the commands and queues
// nothing, so what is found in the outbox comes from the commands under test. Derived fixtures run
// this setup first and add their own bills or orders. A role denial or a cleared business lasts
// for the rest of a test, so those checks come at the end.
class SupplierCommands : public AppTest {
 protected:
  // The base setup has to run first because the rows below go into the store it prepares. Business
  // b1 is the open one; b2 exists so that rows of another business can be shown to stay out of the
  // answers.
  void SetUp() override {
    AppTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("businesses", {{"id", "b2"}, {"name", "Other"}, {"currency", "USD"}});
    as_role("owner");
  }
  // The extra keys are laid over the base document, so a key given there wins over the default.
  // The row goes in through put_row and not through save_supplier, so it gets no default values
  // and no outbox entry.
  void supplier(const std::string& id, Json extra = Json::object(), const std::string& business = "b1") {
    Json doc = {{"id", id}, {"business_id", business}};
    doc.update(extra);
    put_row("cloud_suppliers", doc);
  }
  // Keeps the order of the answer, so comparing the result checks the sorting as well as the
  // selection. A row without an id shows up as an empty string instead of being skipped.
  std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value("id", std::string()));
    return out;
  }
  // A failed read marks the test as failed and returns -1, which no count can equal, so the
  // caller's own comparison fails too.
  std::int64_t query(std::string_view sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql, params);
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
  std::vector<std::string> texts(std::string_view sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    auto t = g->query_texts(sql, params);
    EXPECT_TRUE(t.has_value());
    return t ? *t : std::vector<std::string>{};
  }
  // The result is nested: the outer level says whether the read worked, the inner one whether the
  // row exists. Only a failed read fails the test; an absent row comes back as a null document,
  // which is how the delete test sees that a row is gone.
  Json stored(std::string_view table, const std::string& id) {
    auto g = lock_db(*app_->store);
    auto row = get_row(*g, table, id);
    EXPECT_TRUE(row.has_value());
    return row && *row ? **row : Json();
  }
  // Turns the user into staff of b1 and stores a disabled permission for the key. Nothing here
  // restores the owner role, so later calls in the same test run as staff.
  void deny(const std::string& key) {
    member("b1", user_, "staff");
    permission_row("deny-" + key, "b1", "staff", key, false);
  }
  // Both flags go down together, and a test that wants the connection back has to raise both
  // again, as AttachRefusesInTheOrderOfItsChecks does.
  void offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  // A picked file of `size` bytes; sparse, so a large one costs no disk.
  std::string picked(const std::string& name, std::uintmax_t size = 3, bool pick = true) {
    // At most the first three bytes are "x" and the resize fills the rest with zeros: size 10
    // gives "xxx" and seven zero bytes, size 0 an empty file. The content is no real PDF or photo,
    // so a command that accepts it goes by the name.
    const auto path = dir_ / name;
    { std::ofstream(path, std::ios::binary) << std::string(std::min<std::uintmax_t>(size, 3), 'x'); }
    // The stream above is a temporary that is closed before this line, so its bytes are written
    // out before the length is set.
    std::filesystem::resize_file(path, size);
    // With pick set to false the file is on the disk but was never remembered, which is the state
    // a refusal for an unpicked path needs.
    if (pick) remember_picked_file(path);
    return path.string();
  }
};

// --- suppliers ---

TEST_F(SupplierCommands, SuppliersSearchNamePhoneAndEmailWithLiteralCharacters) {
  // The search "ac" has to find s1 and s2 by name and s3 only by its e-mail, whatever the case.
  // The inactive s8 is still listed, and x1 stays out because it belongs to b2.
  supplier("s1", {{"name", "ACME Ltd"}});
  supplier("s2", {{"name", "Bacon"}, {"phone", "555-ac"}});
  supplier("s3", {{"name", "Zed"}, {"email", "ZED@AC.test"}});
  supplier("s4", {{"name", "50% Off"}});
  // The names of s5, s6 and s7 differ only in the middle character. If "_" reached LIKE unescaped,
  // the search "a_b" would match all three instead of s5 alone.
  supplier("s5", {{"name", "a_b"}});
  supplier("s6", {{"name", "axb"}});
  supplier("s7", {{"name", "a\\b"}});
  supplier("s8", {{"name", "Idle"}, {"is_active", false}});
  supplier("x1", {{"name", "acme elsewhere"}}, "b2");
  // Without a search the order ignores ASCII case and goes by character code: "50% Off", "a\b",
  // "a_b", "ACME Ltd", "axb", "Bacon", "Idle", "Zed". A blank search counts as none, a limit of 0
  // gives an empty list and not a default page, and limit 2 with offset 1 cuts s1, s2, s3 down to
  // s2, s3.
  struct Case {
    Json args;
    std::vector<std::string> want;
  } cases[] = {
      {{{"search", "  "}}, {"s4", "s7", "s5", "s1", "s6", "s2", "s8", "s3"}},
      {Json::object(), {"s4", "s7", "s5", "s1", "s6", "s2", "s8", "s3"}},
      {{{"search", "ac"}}, {"s1", "s2", "s3"}},
      {{{"search", "50%"}}, {"s4"}},
      {{{"search", "50"}}, {"s4"}},
      {{{"search", "a_b"}}, {"s5"}},
      {{{"search", "a\\b"}}, {"s7"}},
      {{{"limit", 0}}, {}},
      {{{"search", "ac"}, {"limit", 2}, {"offset", 1}}, {"s2", "s3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok_json("suppliers", c.args)), c.want) << c.args.dump();
  // SQLite reads a negative LIMIT as no limit at all, so the command has to answer an error here
  // instead of the whole list.
  EXPECT_NE(error_of("suppliers", {{"limit", -1}}), "");
  // Closing the business comes last because every call after it would be refused the same way.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("suppliers"), "No business is open.");
}

// The ids are stored from p29 down to p00, the reverse of the wanted order. A sort by name alone
// could leave the 25 equal names in storage order, and pages could then repeat or skip rows; the
// id as second key fixes their places.
TEST_F(SupplierCommands, SuppliersPageByNameThenId) {
  for (int i = 0; i < 30; ++i) supplier(fmt::format("p{:02}", 29 - i), {{"name", i < 5 ? "Alpha" : "same"}});
  // Five "Alpha" (p25..p29), then 25 "same" in id order p00..p24: the second page of 20 starts at p15.
  std::vector<std::string> want;
  for (int i = 15; i < 25; ++i) want.push_back(fmt::format("p{:02}", i));
  EXPECT_EQ(ids(ok_json("suppliers", {{"limit", 20}, {"offset", 20}})), want);
}

TEST_F(SupplierCommands, SuppliersSearchWalkingTheNameIndexGivesWhatAScanGives) {
  // Rows stored out of name order, with case and accent variants, ties, a numeric phone, texts
  // only in phone or e-mail, and no name at all.
  const std::vector<Json> rows = {
      {{"name", "zeta Traders"}, {"phone", "7771234"}},  {{"name", "Zeta traders"}, {"email", "z@ZETA.test"}},
      {{"name", "Émile & Co"}},                        {{"name", "émile & co"}, {"phone", 7654321}},
      {{"name", "Atoll"}, {"email", "sales@atoll.test"}}, {{"name", "atoll"}},
      {{"phone", "+960 7001122"}},                      {{"name", "Kelp_Supply"}},
      {{"name", "100% Fish"}, {"email", "fish@reef.test"}}, {{"name", "same"}},
      {{"name", "same"}, {"phone", "7771234"}},         {{"name", "SAME"}},
  };
  // Seven and the twelve rows share no factor, so i * 7 % 12 gives each id once but out of order:
  // r00, r07, r02, r09 and so on. A row count divisible by 7 would make ids collide and rows
  // overwrite each other.
  for (std::size_t i = 0; i < rows.size(); ++i) supplier(fmt::format("r{:02}", (i * 7) % rows.size()), rows[i]);
  // Works out the expected answer by a plain scan, with NOT INDEXED keeping SQLite off the index.
  // Taking it from SQL and not from a handwritten list carries SQLite's own rules along: LIKE
  // folds only ASCII case, so "É" and "é" stay different, and a numeric phone such as 7654321 is
  // compared as text and found by "765".
  const auto scanned = [&](const std::string& search, std::int64_t limit, std::int64_t offset) {
    return texts(
        "SELECT id FROM cloud_suppliers NOT INDEXED WHERE business_id = 'b1' AND (json_extract(data, '$.name') LIKE ?1 "
        "ESCAPE '\\' OR json_extract(data, '$.phone') LIKE ?1 ESCAPE '\\' OR json_extract(data, '$.email') LIKE ?1 "
        "ESCAPE '\\') ORDER BY json_extract(data, '$.name') COLLATE NOCASE, id LIMIT ?2 OFFSET ?3",
        {list_search_pattern(search), limit, offset});
  };
  for (const char* search : {"a", "ZETA", "zeta t", "émile", "ÉMILE", "77", "765", "test", "_", "k_s", "%", "100%",
                             "same", "nothing"}) {
    // The first pair asks for the whole list; the two short pages begin inside it, where rows with
    // equal names would change places if the tie order differed from the scan's.
    for (const auto& [limit, offset] : std::vector<std::pair<std::int64_t, std::int64_t>>{{500, 0}, {2, 1}, {3, 2}}) {
      const auto want = scanned(search, limit, offset);
      EXPECT_EQ(ids(ok_json("suppliers", {{"search", search}, {"limit", limit}, {"offset", offset}})), want)
          << search << " " << limit << " " << offset;
    }
  }
  // The search walks the name index in the list's order instead of scanning and sorting.
  auto g = lock_db(*app_->store);
  // The plan is asked for this test's own text of the search, so a change to the command's query
  // or to the index expression has to be repeated here to keep the check meaningful.
  auto plan = g->prepare(
      "EXPLAIN QUERY PLAN SELECT json(data) FROM cloud_suppliers WHERE business_id = 'b1' AND "
      "(json_extract(data, '$.name') COLLATE NOCASE LIKE 'x' ESCAPE '\\' OR json_extract(data, '$.phone') LIKE 'x' "
      "ESCAPE '\\' OR json_extract(data, '$.email') LIKE 'x' ESCAPE '\\') ORDER BY json_extract(data, '$.name') "
      "COLLATE NOCASE, id LIMIT 500");
  ASSERT_TRUE(plan.has_value());
  // A row of EXPLAIN QUERY PLAN has four columns, and the one with index 3 is the readable step.
  std::vector<std::string> steps;
  while (plan->step().value_or(false)) steps.push_back(plan->text(3).value_or(""));
  // Exactly one step is expected. If the index did not supply the order, SQLite would add a second
  // step that sorts in a temporary b-tree, and the list would no longer be equal.
  EXPECT_EQ(steps, std::vector<std::string>{"SEARCH cloud_suppliers USING INDEX cloud_suppliers_by_name (business_id=?)"});
}

TEST_F(SupplierCommands, SupplierIsReadOnlyFromTheOpenBusiness) {
  supplier("s1", {{"name", "Acme"}});
  supplier("x1", {{"name", "Theirs"}}, "b2");
  EXPECT_EQ(ok_json("supplier", {{"id", "s1"}})["name"], "Acme");
  // A supplier of another business and one that does not exist both answer null and no error, so
  // the caller cannot tell the two apart.
  EXPECT_TRUE(ok_json("supplier", {{"id", "x1"}}).is_null());
  EXPECT_TRUE(ok_json("supplier", {{"id", "nope"}}).is_null());
}

TEST_F(SupplierCommands, SaveSupplierKeepsTheNameAndFillsDefaultsOnlyForNewRows) {
  // Blanks only, no name at all and a name that is not text are all refused alike, and the count
  // below shows that none of them left a row behind.
  for (const Json& row : {Json{{"name", "   "}}, Json::object(), Json{{"name", 5}}}) {
    EXPECT_EQ(error_of("save_supplier", {{"row", row}}), "The supplier needs a name.");
  }
  EXPECT_EQ(query("SELECT count(*) FROM cloud_suppliers"), 0);

  const int rounds = sync_->full_rounds;
  // The name is stored with its outer spaces while the outbox label uses it trimmed, and the
  // business sent by the caller is replaced by the open one.
  Json fresh = ok_json("save_supplier", {{"row", {{"name", " Acme "}, {"business_id", "b2"}}}});
  EXPECT_EQ(fresh["name"], " Acme ");
  EXPECT_EQ(fresh["business_id"], "b1");
  EXPECT_EQ(fresh["is_active"], true);
  EXPECT_EQ(fresh["supported_currencies"], Json::array({default_currency()}));
  // One save asks for exactly one full sync round, counted from the value taken before the call.
  EXPECT_EQ(sync_->full_rounds, rounds + 1);
  EXPECT_EQ(texts("SELECT label FROM outbox WHERE row_id = ?1", {fresh["id"].get<std::string>()}),
            std::vector<std::string>{"Supplier Acme"});

  EXPECT_EQ(ok_json("save_supplier", {{"row", {{"name", "Quiet"}, {"is_active", false}}}})["is_active"], false);
  // The defaults depend on whether the row has an id key at all, not on its value. With an empty
  // or null id the row still gets a new id, but neither is_active nor supported_currencies is
  // filled in.
  for (const Json& id : {Json(""), Json(nullptr)}) {
    Json row = ok_json("save_supplier", {{"row", {{"id", id}, {"name", "Bare"}}}});
    EXPECT_FALSE(row.contains("is_active")) << id;
    EXPECT_FALSE(row.contains("supported_currencies")) << id;
    EXPECT_NE(row["id"], id);
  }
  // A row with a known id is treated as a patch: only the name changes and the currencies stored
  // earlier remain.
  Json renamed = ok_json("save_supplier", {{"row", {{"id", fresh["id"]}, {"name", "Acme Two"}}}});
  EXPECT_EQ(renamed["supported_currencies"], fresh["supported_currencies"]);
  // An unknown id is refused and not inserted under that id. The supplier of b2 gets the same
  // message, and its stored name is read back to show that nothing was written.
  EXPECT_EQ(error_of("save_supplier", {{"row", {{"id", "nope"}, {"name", "X"}}}}), "cloud_suppliers nope is not here");
  supplier("x1", {{"name", "Theirs"}}, "b2");
  EXPECT_EQ(error_of("save_supplier", {{"row", {{"id", "x1"}, {"name", "Mine now"}}}}), "cloud_suppliers x1 is not here");
  EXPECT_EQ(stored("cloud_suppliers", "x1")["name"], "Theirs");

  deny("purchase_orders");
  EXPECT_EQ(error_of("save_supplier", {{"row", {{"name", "Acme"}}}}),
            "Your role does not have access to purchasing. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
}

TEST_F(SupplierCommands, DeleteSupplierRefusesWhileRecordsPointAtIt) {
  // Each case ties the supplier to one kind of record. The record's status is "cancelled"
  // throughout, so even a cancelled one holds the supplier. Case "p" has no name, and the message
  // then begins with the word "Supplier".
  struct Case {
    std::string id;
    Json supplier;
    std::string table;  // a row of this table names the supplier
    std::string want;
  } cases[] = {
      {"o", {{"name", "Acme"}}, "cloud_purchase_orders", "Acme has orders on record."},
      {"b", {{"name", "Acme"}}, "cloud_supplier_bills", "Acme has bills on record."},
      {"p", Json::object(), "cloud_supplier_payments", "Supplier has payments on record."},
      {"e", {{"name", "Acme"}}, "cloud_expenses", "Acme has expenses on record."},
  };
  for (const auto& c : cases) {
    supplier(c.id, c.supplier);
    put_row(c.table, {{"id", c.id + "-rec"}, {"business_id", "b1"}, {"supplier_id", c.id}, {"status", "cancelled"}});
    EXPECT_EQ(error_of("delete_supplier", {{"id", c.id}}),
              c.want + " A supplier with history stays; their records still point at them.");
  }
  // Orders are looked at first, and a record of another business does not count.
  put_row("cloud_supplier_bills", {{"id", "o-bill"}, {"business_id", "b1"}, {"supplier_id", "o"}});
  // The first 26 characters are exactly "Acme has orders on record.", which leaves the common
  // ending out of the comparison.
  EXPECT_EQ(error_of("delete_supplier", {{"id", "o"}}).substr(0, 26), "Acme has orders on record.");
  supplier("x1", {{"name", "Theirs"}}, "b2");
  EXPECT_EQ(error_of("delete_supplier", {{"id", "x1"}}), "That supplier is not here.");
  EXPECT_EQ(error_of("delete_supplier", {{"id", "nope"}}), "That supplier is not here.");
  // The seeded rows queue nothing, so zero here means that none of the refused deletes wrote to
  // the outbox, and the next line that none of them asked for a sync.
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(sync_->full_rounds, 0);

  supplier("free", {{"name", "Acme"}});
  // This order names the supplier but belongs to b2, so it must not hold back the delete in b1.
  put_row("cloud_purchase_orders", {{"id", "elsewhere"}, {"business_id", "b2"}, {"supplier_id", "free"}});
  EXPECT_TRUE(ok_json("delete_supplier", {{"id", "free"}}).is_null());
  EXPECT_TRUE(stored("cloud_suppliers", "free").is_null());
  // The label still carries the name although the row is gone, so it has to be read before the
  // delete.
  EXPECT_EQ(texts("SELECT op || ' ' || label FROM outbox"), std::vector<std::string>{"DELETE Supplier Acme deleted"});
  EXPECT_EQ(sync_->full_rounds, 1);
}

// Bills, supplier payments and expenses saved by their own commands keep their supplier, and an
// inbox item is filed onto such a bill or expense.
TEST_F(SupplierCommands, RecordsSavedByTheirCommandsKeepTheSupplierAndTakeFiledItems) {
  // The records here come from their own save commands and not from put_row. This shows that those
  // commands store the supplier under the key that delete_supplier looks for.
  const std::string acme = ok_json("save_supplier", {{"row", {{"name", "Acme"}}}})["id"];
  const std::string bolt = ok_json("save_supplier", {{"row", {{"name", "Bolt"}}}})["id"];
  // Each bill is 2 nets at 30, so 60 in all. The payment below covers 10 of it.
  const auto bill_for = [&](const std::string& supplier) {
    return ok_json("save_supplier_bill",
                   {{"input", {{"businessId", "b1"}, {"supplierId", supplier}, {"billDate", "2025-03-01"},
                               {"lines", Json::array({{{"description", "Nets"}, {"quantity", 2}, {"unitCost", 30}}})}}}});
  };
  const Json bill = bill_for(acme);
  ok_json("pay_supplier", {{"input", {{"supplierId", acme}, {"method", "cash"},
                                      {"allocations", Json::array({{{"billId", bill["id"]}, {"amount", 10}}})}}}});
  const std::string tail = " A supplier with history stays; their records still point at them.";
  // The bill and its payment both exist now, and the bill is the one reported.
  EXPECT_EQ(error_of("delete_supplier", {{"id", acme}}), "Acme has bills on record." + tail);
  // Deleting the bill leaves the payment behind, and that payment alone still keeps the supplier
  // from being deleted.
  ok_json("delete_supplier_bill", {{"id", bill["id"]}});
  EXPECT_EQ(error_of("delete_supplier", {{"id", acme}}), "Acme has payments on record." + tail);

  const Json expense =
      ok_json("save_expense", {{"input", {{"businessId", "b1"}, {"description", "Ice"}, {"subtotal", 5}, {"supplierId", bolt}}}});
  EXPECT_EQ(error_of("delete_supplier", {{"id", bolt}}), "Bolt has expenses on record." + tail);

  const Json file = {{"path", "inbox/nets.pdf"}};
  put_row("cloud_bill_inbox", {{"id", "i1"}, {"business_id", "b1"}, {"status", "to_review"}, {"attachments", Json::array({file})}});
  // A second bill is needed because the first was deleted above.
  const Json second = bill_for(bolt);
  ok_json("file_bill_inbox_item", {{"id", "i1"}, {"filedType", "bill"}, {"filedId", second["id"]}});
  EXPECT_EQ(stored("cloud_supplier_bills", second["id"])["attachments"], Json::array({file}));
  // The same item is filed a second time, now onto the expense. The expense receives the file too,
  // and the item's filed_id names the latest target.
  ok_json("file_bill_inbox_item", {{"id", "i1"}, {"filedType", "expense"}, {"filedId", expense["id"]}});
  EXPECT_EQ(stored("cloud_expenses", expense["id"])["attachments"], Json::array({file}));
  EXPECT_EQ(stored("cloud_bill_inbox", "i1")["filed_id"], expense["id"]);
}

// --- order figures ---

Json order(std::string status, Json extra = Json::object()) {
  // The total is 100 unless the extra keys replace it, and there is no exchange rate unless one is
  // given, so the sums expected below are mostly multiples of 100.
  Json o = {{"status", std::move(status)}, {"total", 100}};
  o.update(extra);
  return o;
}

// Today is passed in as text, so the overdue counts and the twelve months do not depend on the day
// the test runs.
TEST(SupplierOrderFigures, GroupsValuesDatesAndMonths) {
  struct Case {
    std::string name;
    std::vector<Json> orders;
    std::string today;
    std::function<void(const SupplierOrderFigures&)> check;
  };
  // Lateness goes by the day of expected_arrival_date, or of expected_date when the first is
  // empty. With today 2025-03-15, an empty arrival date and an expected date of the 14th is
  // overdue; expected on the 15th at 23:00 is not; an arrival date of the 20th wins over an
  // expected date in January. That makes one overdue order.
  const std::vector<Case> cases = {
      {"enquiry and cancelled are in no group",
       {order("enquiry"), order("cancelled"), order("Draft")},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // The status has to match exactly: "Draft" with a capital is in no group, just like an
         // enquiry or a cancelled order.
         EXPECT_EQ(f.order_count + f.draft_orders + f.open_orders + f.received_orders, 0);
         EXPECT_EQ(f.total_spend, 0);
       }},
      {"a draft counts only as a draft",
       {order("draft", {{"order_date", "2025-03-01"}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // A draft changes only its own counter. Its date in March sets neither the last order
         // date nor the total of that month.
         EXPECT_EQ(f.draft_orders, 1);
         EXPECT_EQ(f.order_count, 0);
         EXPECT_FALSE(f.last_order_date);
         EXPECT_EQ(f.months.back().total, 0);
       }},
      {"rate 0 is valued at the total, rate 2 doubles",
       {order("sent", {{"exchange_rate", 0}}), order("partial", {{"exchange_rate", 2}, {"total", 50.01}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // Rate 0 is taken as no rate, so the first order is worth 100; the second is worth 50.01
         // * 2 = 100.02. The sum is 200.02 and the average 100.01. Both "sent" and "partial" count
         // as open.
         EXPECT_EQ(f.order_count, 2);
         EXPECT_EQ(f.open_orders, 2);
         EXPECT_DOUBLE_EQ(f.total_spend, 200.02);
         EXPECT_DOUBLE_EQ(f.open_value, 200.02);
         EXPECT_DOUBLE_EQ(f.average_order_value, 100.01);
       }},
      {"an empty arrival date falls back; expected today is not overdue",
       {order("sent", {{"expected_arrival_date", ""}, {"expected_date", "2025-03-14"}}),
        order("approved", {{"expected_date", "2025-03-15T23:00:00"}}),
        order("sent", {{"expected_arrival_date", "2025-03-20"}, {"expected_date", "2025-01-01"}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) { EXPECT_EQ(f.overdue_orders, 1); }},
      {"received before ordered: out of the lead time, in the on-time rate",
       {order("received", {{"order_date", "2025-03-05"}, {"received_date", "2025-03-01"}, {"expected_date", "2025-03-02"}}),
        order("received", {{"order_date", "2025-03-01"}, {"received_date", "2025-03-04"}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // The first order was received four days before it was ordered, so only the second one's
         // 3 days enter the lead time. The first was due on the 2nd and came on the 1st, so it is
         // on time; the second has no expected date and stays out of the rate, which gives 1 of 1.
         EXPECT_EQ(f.received_orders, 2);
         EXPECT_EQ(f.average_lead_days, 3);
         EXPECT_EQ(f.on_time_rate, 1.0);
         EXPECT_EQ(f.last_order_date, "2025-03-05");
       }},
      {"leads 1, 2, 2 give 2",
       {order("received", {{"order_date", "2025-01-01"}, {"received_date", "2025-01-02"}, {"expected_date", "2025-01-01"}}),
        order("received", {{"order_date", "2025-01-01"}, {"received_date", "2025-01-03"}, {"expected_date", "2025-01-05"}}),
        order("received", {{"order_date", "2025-01-01"}, {"received_date", "2025-01-03"}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // The leads add up to 5 over 3 orders, about 1.67, which rounds to 2. The first order
         // came a day after its expected date, the second two days before, and the third has none,
         // so the rate is 1 of 2.
         EXPECT_EQ(f.average_lead_days, 2);
         EXPECT_EQ(f.on_time_rate, 0.5);
         EXPECT_DOUBLE_EQ(f.received_spend, 300);
       }},
      {"leads 1 and 2 give 2 (half away from zero)",
       {order("received", {{"order_date", "2025-01-01"}, {"received_date", "2025-01-02"}}),
        order("received", {{"order_date", "2025-01-01"}, {"received_date", "2025-01-03"}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // The mean of 1 and 2 days is 1.5 and goes up to 2.
         EXPECT_EQ(f.average_lead_days, 2);
         // With no expected date on either order there is nothing to judge, and the rate is absent
         // instead of 0.
         EXPECT_FALSE(f.on_time_rate);
       }},
      {"in March the months run from last April",
       {order("sent", {{"order_date", "2024-03-31"}}), order("sent", {{"order_date", "2024-04-01"}}),
        order("received", {{"order_date", "2025-03-02T10:00:00Z"}, {"total", 0.125}}), order("sent", {{"order_date", "2025"}})},
       "2025-03-15",
       [](const SupplierOrderFigures& f) {
         // The order of 31 March 2024 lies one day before the first month and is in no total, and
         // the one dated only "2025" names no month. April 2024 holds 100, and March 2025 holds
         // 0.125 rounded to 0.13, so all twelve months add up to 100.13.
         ASSERT_EQ(f.months.size(), 12u);
         EXPECT_EQ(f.months.front().month, "2024-04");
         EXPECT_EQ(f.months.front().total, 100);
         EXPECT_EQ(f.months.back().month, "2025-03");
         EXPECT_EQ(f.months.back().total, 0.13);
         double sum = 0;
         for (const auto& m : f.months) sum += m.total;
         EXPECT_DOUBLE_EQ(sum, 100.13);
       }},
  };
  // The trace puts the case's name into any failure message, since the checks inside the functions
  // do not say which case they belong to.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(compute_order_figures(c.orders, c.today));
  }
}

// The store reads only the keys the figures use; what it reads must give what the whole documents give.
TEST_F(SupplierCommands, StoredOrdersGiveTheFiguresOfTheirDocuments) {
  supplier("s1", {{"name", "Acme"}});
  // Several values have the wrong type or make no sense: a total as text, a rate of true, a
  // negative rate, a number for a date, "soon" as an arrival day, and a document without a status.
  // The store's reading has to treat each of them as the function does when it gets the whole
  // document.
  const std::vector<Json> docs = {
      order("received", {{"order_date", "2025-02-01T08:00:00Z"}, {"received_date", "2025-02-04"},
                         {"expected_arrival_date", ""}, {"expected_date", "2025-02-03"}, {"exchange_rate", 15.42},
                         {"items", Json::array({{{"id", "A"}, {"costPerUnit", 9}}})}}),
      order("sent", {{"total", "5"}, {"exchange_rate", true}, {"order_date", "2025-03"},
                     {"expected_arrival_date", "2025-03-01"}, {"expected_date", "2025-04-01"}}),
      order("partial", {{"total", 12.5}, {"exchange_rate", -2}, {"order_date", 20250301},
                        {"expected_arrival_date", "soon"}}),
      order("received", {{"order_date", "2025-03-05"}, {"received_date", "2025-03-01"}, {"expected_date", "2025-03-02"}}),
      order("draft", {{"total", nullptr}}),
      {{"total", 7}},
  };
  int n = 0;
  // Each document is copied before the id, business and supplier are added, so the list compared
  // below keeps its original content.
  for (Json doc : docs) {
    doc["id"] = "po" + std::to_string(n++);
    doc["business_id"] = "b1";
    doc["supplier_id"] = "s1";
    put_row("cloud_purchase_orders", doc);
  }
  auto g = lock_db(*app_->store);
  auto read = supplier_order_figures(*g, "s1", "2025-03-15");
  ASSERT_TRUE(read.has_value()) << read.error().text;
  // Both sides are turned into the answer's text, so one comparison covers every figure that is
  // written out.
  const std::string from_store = write_order_figures(*read);
  EXPECT_EQ(from_store, write_order_figures(compute_order_figures(docs, "2025-03-15")));
  // Fixed numbers guard against both sides being wrong in the same way. The two received orders,
  // the sent and the partial one make 4; the draft and the document without a status do not count.
  // Only the sent order, with its arrival day of 1 March, is overdue.
  EXPECT_NE(from_store.find("\"orderCount\":4"), std::string::npos) << from_store;
  EXPECT_NE(from_store.find("\"overdueOrders\":1"), std::string::npos) << from_store;
}

TEST_F(SupplierCommands, AnalyticsWithoutOrdersAndKeysInOrder) {
  supplier("s1", {{"name", "Acme"}});
  supplier("x1", {{"name", "Theirs"}}, "b2");
  // This order names s1 but belongs to b2. The zero order count below shows that the business is
  // checked as well as the supplier.
  put_row("cloud_purchase_orders", {{"id", "other"}, {"business_id", "b2"}, {"supplier_id", "s1"}, {"status", "sent"}, {"total", 9}});
  auto r = call("supplier_analytics", {{"supplierId", "s1"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // Parsed with the ordered type because the plain one sorts its keys, which would hide the order
  // in which the answer was written.
  const auto answer = OrderedJson::parse(*r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"orderCount", "draftOrders", "openOrders", "receivedOrders", "overdueOrders",
                                            "totalSpend", "receivedSpend", "openValue", "averageOrderValue",
                                            "lastOrderDate", "averageLeadDays", "onTimeRate", "months"}));
  EXPECT_EQ(answer["orderCount"], 0);
  // Without orders the average value is 0, while the date, the lead time and the on-time rate are
  // null because there is nothing to take them from.
  EXPECT_EQ(answer["averageOrderValue"], 0);
  EXPECT_TRUE(answer["lastOrderDate"].is_null());
  EXPECT_TRUE(answer["averageLeadDays"].is_null());
  EXPECT_TRUE(answer["onTimeRate"].is_null());
  ASSERT_EQ(answer["months"].size(), 12u);
  // The twelve months end with the current month in the business's own time zone, which can differ
  // from the UTC month near a month's end.
  EXPECT_EQ(answer["months"].back()["month"], today_in_zone("Indian/Maldives").substr(0, 7));
  for (const auto& m : answer["months"]) EXPECT_EQ(m["total"], 0);
  EXPECT_EQ(error_of("supplier_analytics", {{"supplierId", "x1"}}), "That supplier is not here.");
  EXPECT_EQ(error_of("supplier_analytics", {{"supplierId", "nope"}}), "That supplier is not here.");
}

// --- statement ---

class SupplierStatement : public SupplierCommands {
 protected:
  // A bill owes 50 unless the extra keys say otherwise, so most of the balances expected below are
  // 50.
  void bill(const std::string& id, Json extra) {
    Json doc = {{"id", id}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"total", 50}, {"amount_paid", 0}};
    doc.update(extra);
    put_row("cloud_supplier_bills", doc);
  }
  // A payment and the bill payment it was applied as, which still stands.
  void payment(const std::string& id, const std::string& paid_at, double amount) {
    put_row("cloud_supplier_payments", {{"id", id}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"paid_at", paid_at},
                                        {"amount", amount}, {"currency", "MVR"}, {"reference", "TT-" + id}});
    put_row("cloud_supplier_bill_payments", {{"id", "part-" + id}, {"business_id", "b1"}, {"bill_id", "paid"},
                                             {"amount", amount}, {"supplier_payment_id", id}});
  }
  // Today is fixed at 2025-06-30, and the dates set up below are counted from that day. Leaving
  // both bounds out gives the default mode; a failed build marks the test as failed and hands back
  // an empty statement.
  SupplierStatementData statement(std::optional<std::string_view> from = {}, std::optional<std::string_view> to = {}) {
    auto g = lock_db(*app_->store);
    auto s = build_supplier_statement(*g, "s1", "2025-06-30", from, to);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
    return s ? *s : SupplierStatementData{};
  }
  // A line without an id appears as "?", so it still takes its place in the comparison.
  static std::vector<std::string> line_ids(const SupplierStatementData& s) {
    std::vector<std::string> out;
    for (const auto& l : s.lines) out.push_back(l.id.value_or("?"));
    return out;
  }
  void SetUp() override {
    SupplierCommands::SetUp();
    supplier("s1", {{"name", "Acme"}});
    bill("old", {{"bill_date", "2024-06-30"}, {"bill_number", "B-1"}});                        // owes 50, 365 days
    bill("paid", {{"bill_date", "2024-07-01"}, {"amount_paid", 50}});                          // settled long ago
    bill("recent-paid", {{"bill_date", "2025-06-20"}, {"amount_paid", 50}});                   // settled, in 30 days
    bill("due31", {{"bill_date", "2025-05-01"}, {"due_date", "2025-05-30"}});                  // 31 days late
    bill("due30", {{"bill_date", "2025-05-02"}, {"due_date", "2025-05-31"}});                  // 30 days late
    bill("undated", {{"due_date", "2025-06-30"}, {"total", 10}});                              // due today, no date
    // Less than half a cent is owed here, so the bill counts as settled: it is listed for its
    // recent date but adds nothing to the ageing.
    bill("crumb", {{"bill_date", "2025-06-28"}, {"total", 50.004}, {"amount_paid", 50}});      // owes 0.004
    bill("cancelled", {{"bill_date", "2025-06-29"}, {"status", "cancelled"}, {"total", 999}});
    // At rate 2 the total becomes 200, the paid part 150 and the balance 50. The due date is still
    // ahead, so the balance counts as current.
    bill("foreign", {{"bill_date", "2025-06-29"}, {"due_date", "2025-07-15"}, {"exchange_rate", 2}, {"total", 100}, {"amount_paid", 75}});
    payment("week", "2025-06-23T09:00:00Z", 20);
    payment("same-day", "2025-06-29T08:00:00Z", 5);
    payment("two-months", "2025-04-30T09:00:00Z", 30);
    // Names the same supplier from business b2. If it were counted, the amount due would be 500
    // too high.
    put_row("cloud_supplier_bills", {{"id", "theirs"}, {"business_id", "b2"}, {"supplier_id", "s1"}, {"total", 500}});
  }
};

TEST_F(SupplierStatement, DefaultModeListsTheLastThirtyDaysAndEveryOpenBill) {
  const auto s = statement();
  EXPECT_EQ(s.date, "2025-06-30");
  EXPECT_EQ(s.currency, "MVR");
  EXPECT_FALSE(s.from);
  EXPECT_FALSE(s.to);
  // Undated first; bills before payments of the same day; settled old bills and old payments left out.
  EXPECT_EQ(line_ids(s), (std::vector<std::string>{"undated", "old", "due31", "due30", "recent-paid", "week", "crumb",
                                                     "foreign", "same-day"}));
  // A bill without a date gets an empty text as its date, and that line stands before the dated
  // ones.
  EXPECT_EQ(s.lines[0].date, "");
  EXPECT_EQ(s.lines[1].reference, "B-1");
  EXPECT_EQ(s.lines[2].due_date, "2025-05-30");
  const auto& foreign = s.lines[7];
  EXPECT_EQ(foreign.amount, 200);
  EXPECT_EQ(foreign.paid, 150);
  EXPECT_EQ(foreign.balance, 50);
  EXPECT_EQ(s.lines[5].kind, "Payment");
  EXPECT_EQ(s.lines[5].paid, 20);
  EXPECT_EQ(s.lines[5].reference, "TT-week");
  // Ageing: due today and the foreign bill current, 30 days late in d1_30, 31 in d31_60, a year in d90Plus.
  EXPECT_EQ(s.ageing, (StatementAgeing{.current = 60, .d1_30 = 50, .d31_60 = 50, .d61_90 = 0, .d90_plus = 50}));
  // The ageing buckets add up to it: 60 + 50 + 50 + 0 + 50 = 210, with the 60 made of the undated
  // bill's 10 and the foreign bill's 50.
  EXPECT_EQ(s.amount_due, 210);
}

TEST_F(SupplierStatement, PeriodModeAndUnreadableBounds) {
  // With a period only the dates inside it decide. Open bills outside June, such as due31, and the
  // undated one are not listed, and both end days are included.
  const auto june = statement("2025-06-01", "2025-06-29");
  EXPECT_EQ(line_ids(june), (std::vector<std::string>{"recent-paid", "week", "crumb", "foreign", "same-day"}));
  EXPECT_EQ(june.from, "2025-06-01");
  EXPECT_EQ(june.amount_due, 210);  // the old bill still counts though it is not listed
  // With only an end given the start is open. The settled bill of July 2024, which the default
  // mode leaves out, is listed here.
  EXPECT_EQ(line_ids(statement(std::nullopt, "2024-12-31")), (std::vector<std::string>{"old", "paid"}));
  // Month 13 cannot be read as a date, so the bound is dropped and the statement falls back to the
  // default mode instead of failing.
  const auto bad_from = statement("2024-13-45");
  EXPECT_FALSE(bad_from.from);
  EXPECT_EQ(line_ids(bad_from), line_ids(statement()));
}

// A payment stored as an instant belongs to the business's own day (Male', UTC+5): 22:54 UTC on 28 June is
// 03:54 on 29 June there. Money on every line is whole cents, not the float noise of its sums.
TEST_F(SupplierStatement, PaymentsFallOnTheBusinessDayAndMoneyIsWholeCents) {
  payment("small-hours", "2025-06-28T22:54:00Z", 7);
  // In floating point 100 - 77.1 comes out slightly above 22.9, so without rounding the balance
  // would carry a tail of stray digits.
  bill("odd", {{"bill_date", "2025-06-27"}, {"total", 100}, {"amount_paid", 77.1}});
  struct Case {
    std::string day;
    bool listed;
  } cases[] = {{"2025-06-29", true}, {"2025-06-28", false}};
  // The same day is both start and end, so a one-day period shows which day the payment was put
  // on.
  for (const auto& c : cases) {
    const auto ids = line_ids(statement(c.day, c.day));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "small-hours"), c.listed ? 1 : 0) << c.day;
  }
  const auto s = statement();
  const auto odd = std::find_if(s.lines.begin(), s.lines.end(), [](const auto& l) { return l.id == "odd"; });
  ASSERT_NE(odd, s.lines.end());
  EXPECT_EQ(odd->balance, 22.9);
  EXPECT_EQ(odd->paid, 77.1);
  // Rounding a whole-cent amount changes nothing, so equality with its own rounded value shows
  // that the bucket is already rounded.
  EXPECT_EQ(s.ageing.current, round_money(s.ageing.current));
  EXPECT_EQ(s.ageing.d1_30, round_money(s.ageing.d1_30));
  // The command works with the real current day, not the fixed one, but an open bill is listed in
  // the default mode whatever its age.
  auto r = call("supplier_statement", {{"supplierId", "s1"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The comma shows that the written number ends after 22.9, and the next check that no longer
  // form of it appears anywhere in the text.
  EXPECT_NE(r->find("22.9,"), std::string::npos) << *r;
  EXPECT_EQ(r->find("22.900000"), std::string::npos) << *r;
}

TEST_F(SupplierStatement, CommandAnswersTodayInTheBusinessZoneWithKeysInOrder) {
  supplier("x1", {{"name", "Theirs"}}, "b2");
  // A null start counts as not given, so the call answers in the default mode.
  auto r = call("supplier_statement", {{"supplierId", "s1"}, {"from", nullptr}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto answer = OrderedJson::parse(*r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"supplier", "date", "currency", "lines", "ageing", "amountDue", "from", "to",
                                             "credit"}));
  EXPECT_EQ(answer["date"], today_in_zone("Indian/Maldives"));
  EXPECT_EQ(answer["supplier"]["name"], "Acme");
  EXPECT_EQ(error_of("supplier_statement", {{"supplierId", "x1"}}), "That supplier is not here.");
  EXPECT_EQ(error_of("supplier_statement", {{"supplierId", "nope"}}), "That supplier is not here.");
}

// --- bill inbox ---

TEST_F(SupplierCommands, SavingAnInboxItemKeepsOnlyItsOwnKeysAndWorksOutWhatIsMissing) {
  // Of the keys sent here only file_name is taken over, and trimmed. The business and the creator
  // come from the session, a new item starts without attachments, and the list of what is missing
  // is worked out anew: the caller's empty list turns into all four entries.
  Json item = ok_json("save_bill_inbox_item",
                      {{"row", {{"file_name", " scan.pdf "}, {"attachments", Json::array({{{"path", "x"}}})},
                                {"business_id", "b2"}, {"missing", Json::array()}, {"created_by", "someone"}}}});
  EXPECT_EQ(item["status"], "to_review");
  EXPECT_EQ(item["file_name"], "scan.pdf");
  EXPECT_EQ(item["business_id"], "b1");
  EXPECT_EQ(item["created_by"], user_);
  EXPECT_EQ(item["attachments"], Json::array());
  EXPECT_EQ(item["missing"], Json::array({"supplier", "date", "total", "kind"}));
  const std::string id = item["id"];
  // On a new item a blank status becomes "to_review", and without a file name the label says "a
  // bill".
  Json unnamed = ok_json("save_bill_inbox_item", {{"row", {{"status", " "}}}});
  EXPECT_EQ(unnamed["status"], "to_review");
  EXPECT_EQ(texts("SELECT label FROM outbox ORDER BY id"),
            (std::vector<std::string>{"Bill to sort: scan.pdf", "Bill to sort: a bill"}));

  // The patches go onto the same item one after another, so each case builds on the one before. A
  // supplier id is enough although the name is blank; a total of 0 and a total given as text both
  // still count as missing; " expense " is trimmed and accepted; the number 5 then completes the
  // item.
  struct Case {
    Json patch;
    Json missing;
  } cases[] = {
      {{{"supplier_name", "  "}, {"supplier_id", "s1"}}, Json::array({"date", "total", "kind"})},
      {{{"total", 0}, {"bill_date", "2025-01-01"}}, Json::array({"total", "kind"})},
      {{{"total", "5"}, {"kind", " expense "}}, Json::array({"total"})},
      {{{"total", 5}}, Json::array()},
  };
  for (const auto& c : cases) {
    Json row = c.patch;
    row["id"] = id;
    EXPECT_EQ(ok_json("save_bill_inbox_item", {{"row", row}})["missing"], c.missing) << c.patch.dump();
  }
  EXPECT_EQ(stored("cloud_bill_inbox", id)["kind"], "expense");
  // On an item that already exists an empty status is stored as null; the "to_review" default
  // applies only to new ones.
  EXPECT_TRUE(ok_json("save_bill_inbox_item", {{"row", {{"id", id}, {"status", ""}}}})["status"].is_null());

  put_row("cloud_bill_inbox", {{"id", "theirs"}, {"business_id", "b2"}, {"status", "to_review"}});
  // Taken after the successful saves, so the comparison below isolates the refused ones.
  const auto before = query("SELECT count(*) FROM outbox");
  struct Refusal {
    Json row;
    std::string want;
  } refusals[] = {
      {{{"id", id}, {"kind", "Expense"}}, "An item is stock, an expense or an asset."},
      {{{"id", id}, {"status", "archived"}}, "Not a state this list knows."},
      {{{"id", "theirs"}, {"notes", "x"}}, "That item is not here."},
      {{{"id", "nope"}, {"notes", "x"}}, "That item is not here."},
      {Json::array(), "Nothing to save."},
  };
  for (const auto& r : refusals) EXPECT_EQ(error_of("save_bill_inbox_item", {{"row", r.row}}), r.want) << r.row.dump();
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), before);
  // The three rows are the two items saved above and the seeded one of b2, so no refused save has
  // added a row.
  EXPECT_EQ(query("SELECT count(*) FROM cloud_bill_inbox"), 3);
}

// Without a status the list shows "to_review". The status has to match exactly, so "Filed" finds
// nothing and is no error, and i4 stays out although it is the newest because it belongs to b2.
TEST_F(SupplierCommands, InboxListsOneStateNewestFirst) {
  put_row("cloud_bill_inbox", {{"id", "i1"}, {"business_id", "b1"}, {"status", "to_review"}, {"created_at", "2025-01-01T00:00:00Z"}});
  put_row("cloud_bill_inbox", {{"id", "i2"}, {"business_id", "b1"}, {"status", "to_review"}, {"created_at", "2025-02-01T00:00:00Z"}});
  put_row("cloud_bill_inbox", {{"id", "i3"}, {"business_id", "b1"}, {"status", "filed"}, {"created_at", "2025-03-01T00:00:00Z"}});
  put_row("cloud_bill_inbox", {{"id", "i4"}, {"business_id", "b2"}, {"status", "to_review"}, {"created_at", "2025-04-01T00:00:00Z"}});
  EXPECT_EQ(ids(ok_json("bill_inbox")), (std::vector<std::string>{"i2", "i1"}));
  EXPECT_EQ(ids(ok_json("bill_inbox", {{"status", "filed"}})), std::vector<std::string>{"i3"});
  EXPECT_EQ(ids(ok_json("bill_inbox", {{"status", "Filed"}})), std::vector<std::string>{});
  deny("expenses");
  const std::string refusal =
      "Your role does not have access to expenses. Ask the business owner to allow it on the web app (Settings \u2192 Team).";
  EXPECT_EQ(error_of("bill_inbox"), refusal);
  EXPECT_EQ(error_of("save_bill_inbox_item", {{"row", {{"file_name", "a.pdf"}}}}), refusal);
  // The target "x" does not exist, yet the answer is the role's refusal, so the permission is
  // checked before the record is looked up.
  EXPECT_EQ(error_of("file_bill_inbox_item", {{"id", "i1"}, {"filedType", "bill"}, {"filedId", "x"}}), refusal);
}

TEST_F(SupplierCommands, FilingCarriesAttachmentsOncePerPath) {
  const Json a = {{"path", "files/a.pdf"}, {"name", "a"}};
  const Json b = {{"path", "files/b.jpg"}};
  // The item carries a path the bill already has, a path given twice and an entry without a path.
  // Of these four only b is new to the bill, which ends with a and b.
  put_row("cloud_bill_inbox", {{"id", "i1"}, {"business_id", "b1"}, {"status", "to_review"},
                               {"attachments", Json::array({a, b, b, {{"name", "no path"}}})}});
  put_row("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}, {"attachments", Json::array({a})}});
  put_row("cloud_expenses", {{"id", "exp1"}, {"business_id", "b1"}});
  put_row("cloud_expenses", {{"id", "exp2"}, {"business_id", "b2"}});

  // The type has to match exactly, the target is looked up only in the table of its type and only
  // in the open business, and the item itself must exist too.
  struct Refusal {
    std::string type, target, item, want;
  } refusals[] = {
      {"Bill", "bill1", "i1", "An item is filed as a bill or an expense."},
      {"bill", "exp1", "i1", "The record it was filed as is not here."},
      {"expense", "exp2", "i1", "The record it was filed as is not here."},
      {"expense", "exp1", "nope", "That item is not here."},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(error_of("file_bill_inbox_item", {{"id", r.item}, {"filedType", r.type}, {"filedId", r.target}}), r.want);
  }
  // After the refusals the item, the expense and the outbox are unchanged, so a refused filing
  // leaves no half-done write behind.
  EXPECT_EQ(stored("cloud_bill_inbox", "i1")["status"], "to_review");
  EXPECT_FALSE(stored("cloud_expenses", "exp1").contains("attachments"));
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), 0);

  Json filed = ok_json("file_bill_inbox_item", {{"id", "i1"}, {"filedType", "bill"}, {"filedId", "bill1"}});
  EXPECT_EQ(filed["status"], "filed");
  EXPECT_EQ(filed["filed_type"], "bill");
  EXPECT_EQ(filed["filed_id"], "bill1");
  EXPECT_TRUE(filed["filed_at"].is_string());
  EXPECT_EQ(filed["attachments"].size(), 4u);  // the item keeps its own
  EXPECT_EQ(stored("cloud_supplier_bills", "bill1")["attachments"], Json::array({a, b}));
  // The record is queued before the item, and its entry has no label of its own.
  EXPECT_EQ(texts("SELECT table_name || ' ' || coalesce(label, '-') FROM outbox ORDER BY id"),
            (std::vector<std::string>{"cloud_supplier_bills -", "cloud_bill_inbox Bill to sort filed"}));

  // Filed again onto a record that has every path: only the item is written.
  ok_json("file_bill_inbox_item", {{"id", "i1"}, {"filedType", "bill"}, {"filedId", "bill1"}});
  // Still the one entry from the first filing: nothing new was added to the bill, so it was not
  // written again.
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE table_name = 'cloud_supplier_bills'"), 1);
  // The expense had no attachments key at all; filing creates the list and leaves out the repeated
  // path and the entry without one, as it did for the bill.
  ok_json("file_bill_inbox_item", {{"id", "i1"}, {"filedType", "expense"}, {"filedId", "exp1"}});
  EXPECT_EQ(stored("cloud_expenses", "exp1")["attachments"], Json::array({a, b}));
  EXPECT_EQ(stored("cloud_bill_inbox", "i1")["filed_type"], "expense");
}

// --- picked files and invoice reading ---

TEST_F(SupplierCommands, ReadPickedFileOnlyForPickedFilesUpToTwentyFiveMegabytes) {
  offline();  // the command needs no cloud
  // The file exists and could be read; it is refused only because it was never remembered as
  // picked.
  const auto never = picked("never.pdf", 3, false);
  EXPECT_EQ(error_of("read_picked_file", {{"path", never}}),
            "Choose the file again: only a file picked or dropped here can be used.");
  EXPECT_EQ(ok_json("read_picked_file", {{"path", picked("empty.pdf", 0)}}), "");
  // The answer is the content in base64: the three bytes "xxx" become "eHh4".
  EXPECT_EQ(ok_json("read_picked_file", {{"path", picked("abc.pdf", 3)}}), "eHh4");
  const auto exact = ok_json("read_picked_file", {{"path", picked("exact.pdf", 26214400)}});
  // 25 MB is 26214400 bytes, that is 8738133 full groups of three and one byte over. Each group
  // gives 4 characters and the last byte a padded group of 4 more, 34952536 in all. A single byte
  // more is refused in the next check.
  EXPECT_EQ(exact.get_ref<const std::string&>().size(), 26214400u / 3 * 4 + 4);
  EXPECT_EQ(error_of("read_picked_file", {{"path", picked("over.pdf", 26214401)}}), "That file is over 25 MB.");
  // The path was remembered before the file was removed, so it passes the picked check and the
  // error comes from the reading itself. Only the beginning of the message is compared, as the
  // rest gives the cause.
  const auto gone = picked("gone.pdf");
  std::filesystem::remove(gone);
  EXPECT_EQ(error_of("read_picked_file", {{"path", gone}}).rfind("That file cannot be read: ", 0), 0u);
}

TEST_F(SupplierCommands, ReadSupplierInvoiceSendsTheBodyAndReadsTheAnswerKey) {
  // Shared with the handler: the stalled request below is answered after this test body has ended.
  auto reply = std::make_shared<Json>(Json{{"invoice", {{"number", "INV-9"}}}, {"receipt", {{"total", 4}}}});
  cloud_.on_function("retail-read-supplier-invoice", [reply](const FakeRequest&) { return FakeReply{200, *reply}; });
  // Looks up the latest request each time it is called, so it has to be used right after the call
  // it checks.
  const auto last_body = [&] { return cloud_.requests_to("/functions/v1/retail-read-supplier-invoice").back().json(); };

  EXPECT_EQ(ok_json("read_supplier_invoice", {{"fileName", "inv.pdf"}, {"pages", Json::array({"p1"})}, {"text", "hi"}, {"kind", "receipt"}}),
            Json({{"total", 4}}));
  EXPECT_EQ(last_body(), Json({{"businessId", "b1"}, {"fileName", "inv.pdf"}, {"pages", Json::array({"p1"})}, {"text", "hi"}, {"kind", "receipt"}}));
  // "Receipt" with a capital is not the known kind: null is sent in its place and the invoice is
  // read from the answer. A text that was not given is sent as null too, so the body keeps the
  // same five keys.
  EXPECT_EQ(ok_json("read_supplier_invoice", {{"fileName", "inv.pdf"}, {"kind", "Receipt"}, {"pages", Json::array()}}),
            Json({{"number", "INV-9"}}));
  EXPECT_EQ(last_body(), Json({{"businessId", "b1"}, {"fileName", "inv.pdf"}, {"pages", Json::array()}, {"text", nullptr}, {"kind", nullptr}}));

  // An empty object is a valid answer. When the wanted key holds no object, the cloud's error is
  // passed on if it is text; otherwise a general sentence is used that names the kind asked for. A
  // reply that is an array instead of an object ends in that sentence too.
  struct Case {
    Json reply;
    std::string kind;
    std::optional<std::string> error;  // none: the answer is {}
  } cases[] = {
      {{{"invoice", Json::object()}}, "invoice", std::nullopt},
      {{{"invoice", nullptr}, {"error", "Blurred page"}}, "invoice", "Blurred page"},
      {{{"invoice", Json::array()}, {"error", 7}}, "invoice", "Could not read the invoice."},
      {{{"invoice", {{"n", 1}}}}, "receipt", "Could not read the receipt."},
      {Json::array(), "Receipt", "Could not read the invoice."},
  };
  for (const auto& c : cases) {
    *reply = c.reply;
    auto r = call("read_supplier_invoice", {{"fileName", "x.pdf"}, {"kind", c.kind}});
    if (c.error) {
      // An unexpected success is turned into an empty text, so it fails the comparison instead of
      // reading an error that is not there.
      EXPECT_EQ(r.has_value() ? "" : r.error(), *c.error) << c.reply.dump();
    } else {
      EXPECT_EQ(r.value_or(""), "{}") << c.reply.dump();
    }
  }

  cloud_.fail_next("/functions/v1/retail-read-supplier-invoice", 422, R"({"message":"PDF is encrypted"})");
  EXPECT_EQ(error_of("read_supplier_invoice", {{"fileName", "x.pdf"}}), "PDF is encrypted");

  app_->cloud->reading_timeout.store(std::chrono::milliseconds(300));
  // The reply is held back for 1500 ms while the limit is 300 ms, so the limit is what ends the
  // call.
  cloud_.delay_next("/functions/v1/retail-read-supplier-invoice", std::chrono::milliseconds(1500));
  EXPECT_EQ(error_of("read_supplier_invoice", {{"fileName", "x.pdf"}}), "The cloud could not be reached");

  offline();
  // Counted after the stalled call. The same count at the end shows that neither the offline nor
  // the role refusal sent a request.
  const auto asked = cloud_.requests_to("/functions/v1/retail-read-supplier-invoice").size();
  EXPECT_EQ(error_of("read_supplier_invoice", {{"fileName", "x.pdf"}}), "This needs an internet connection.");
  // The connection is still down, yet the role's message comes back, so the role is checked before
  // the connection.
  deny("purchase_orders");
  EXPECT_EQ(error_of("read_supplier_invoice", {{"fileName", "x.pdf"}}).rfind("Your role does not have access to purchasing.", 0), 0u);
  EXPECT_EQ(cloud_.requests_to("/functions/v1/retail-read-supplier-invoice").size(), asked);
}

// --- order papers ---

class PoPapers : public SupplierCommands {
 protected:
  void SetUp() override {
    SupplierCommands::SetUp();
    cloud_.put_rows("po_documents", {});
    // The answer repeats the uploaded path in its address, which lets a test tie the recorded
    // file_url to the upload that was sent.
    cloud_.on_function("zivavavede-upload-to-r2", [](const FakeRequest& r) {
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + r.part("path")->value}}};
    });
    put_row("cloud_purchase_orders", {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO 12/\xC3\xA4"}});
    // This order has no number, so its upload path carries only "PO" in that place.
    put_row("cloud_purchase_orders", {{"id", "po0"}, {"business_id", "b1"}});
    put_row("cloud_purchase_orders", {{"id", "theirs"}, {"business_id", "b2"}, {"order_number", "PO-X"}});
  }
  std::vector<FakeRequest> uploads() { return cloud_.requests_to("/functions/v1/zivavavede-upload-to-r2"); }
};

TEST_F(PoPapers, AttachUploadsByExtensionAndRecordsTheRow) {
  // In "PO 12/ä" the space, the slash and the letter each become one dash, although the letter
  // takes two bytes, and one more dash comes before the kind: "PO-12---supplier_invoice-".
  struct Case {
    std::string file, order, mime, path_end;
  } cases[] = {
      {"scan.JPG", "po1", "image/jpeg", "/PO-12---supplier_invoice-"},
      {"photo.HEIF", "po0", "image/heic", "/PO-supplier_invoice-"},
  };
  for (const auto& c : cases) {
    const auto path = picked(c.file, 10);
    Json row = ok_json("attach_po_paper", {{"poId", c.order}, {"kind", "supplier_invoice"}, {"path", path}, {"notes", "  "}});
    const auto up = uploads().back();
    // The type follows from the file's ending whatever its case, and a ".heif" file is sent as
    // image/heic while its stored path keeps ".heif".
    EXPECT_EQ(up.part("file")->content_type, c.mime);
    EXPECT_EQ(up.part("file")->file_name, c.file);
    const std::string stored_path = up.part("path")->value;
    EXPECT_EQ(stored_path.rfind("purchase-orders/b1" + c.path_end, 0), 0u) << stored_path;
    const std::string ext = c.file.substr(c.file.rfind('.'));
    EXPECT_TRUE(stored_path.ends_with(ext == ".JPG" ? ".jpg" : ".heif")) << stored_path;
    // The id is made anew for each paper, so it is taken out before the rest of the body is
    // compared as a whole.
    const Json sent = without_made_id(cloud_.requests_to("/rest/v1/po_documents", "POST").back().json());
    EXPECT_EQ(sent, Json({{"purchase_order_id", c.order}, {"kind", "supplier_invoice"}, {"file_name", c.file},
                          {"file_url", "https://cdn.test/" + stored_path}, {"mime_type", c.mime}, {"file_size", 10},
                          {"notes", nullptr}, {"uploaded_by", user_}}));
    EXPECT_EQ(row["file_url"], sent["file_url"]);
    EXPECT_TRUE(row.contains("id"));
  }
  // Notes are trimmed before they are sent, while the blank ones in the cases above arrive as
  // null.
  ok_json("attach_po_paper", {{"poId", "po0"}, {"kind", "customs"}, {"path", picked("c.pdf")}, {"notes", " by sea "}});
  EXPECT_EQ(cloud_.requests_to("/rest/v1/po_documents", "POST").back().json()["notes"], "by sea");
}

TEST_F(PoPapers, AttachRefusesInTheOrderOfItsChecks) {
  // Counts requests of every kind, so the check further down covers the upload as well as the
  // table.
  const auto before = cloud_.requests().size();
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "theirs"}, {"kind", "other"}, {"path", picked("a.pdf")}}),
            "That order is not here.");
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "nope"}, {"kind", "other"}, {"path", picked("a.pdf")}}),
            "That order is not here.");
  // The order is known here, so the next check is reached: whether the file was picked. The one
  // after that is its size.
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "po1"}, {"kind", "other"}, {"path", picked("b.pdf", 3, false)}}),
            "Choose the file again: only a file picked or dropped here can be used.");
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "po1"}, {"kind", "other"}, {"path", picked("huge.pdf", 26214401)}}),
            "That file is over 25 MB.");
  // A sparse file of gigabytes is refused by its length, never read into memory.
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "po1"}, {"kind", "other"}, {"path", picked("giant.pdf", 8ull << 30)}}),
            "That file is over 25 MB.");
  EXPECT_EQ(cloud_.requests().size(), before);

  offline();
  // These calls have two more faults, an unknown kind and no connection, yet the file type is what
  // gets reported, so it is checked before both. ".pdf" is refused because a name that is only a
  // dot and letters has no extension.
  for (const char* name : {"report", ".pdf", "notes.txt"}) {
    EXPECT_EQ(error_of("attach_po_paper", {{"poId", "po1"}, {"kind", "Packing_List"}, {"path", picked(name)}}),
              "A PDF or a photo.")
        << name;
  }
  // The file is good now, and the connection is reported ahead of the unknown kind. Only with both
  // flags raised again does the kind become the reason.
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "po1"}, {"kind", "Packing_List"}, {"path", picked("p.pdf")}}),
            "This needs an internet connection.");
  sync_->online = true;
  sync_->probe_finds_cloud = true;
  EXPECT_EQ(error_of("attach_po_paper", {{"poId", "po1"}, {"kind", "Packing_List"}, {"path", picked("p.pdf")}}),
            "Not a kind of paper this app knows.");
  // Even with the connection back the kind is refused before the upload, so no file is left in the
  // cloud without a row.
  EXPECT_TRUE(uploads().empty());
}

TEST_F(PoPapers, ListAndRemoveGoThroughTheQueryBuilder) {
  // Seeded with the oldest first, so the newest-first answer has to come from sorting. The paper
  // d3 belongs to po0 and must not show up for po1.
  cloud_.put_rows("po_documents", {{{"id", "d1"}, {"purchase_order_id", "po1"}, {"created_at", "2025-01-01T00:00:00Z"}},
                                   {{"id", "d2"}, {"purchase_order_id", "po1"}, {"created_at", "2025-02-01T00:00:00Z"}},
                                   {{"id", "d3"}, {"purchase_order_id", "po0"}, {"created_at", "2025-03-01T00:00:00Z"}}});
  EXPECT_EQ(ids(ok_json("po_papers", {{"poId", "po1"}})), (std::vector<std::string>{"d2", "d1"}));
  const auto get = cloud_.requests_to("/rest/v1/po_documents", "GET").back();
  EXPECT_EQ(get.param("purchase_order_id"), "eq.po1");
  // Read by key; newest first (d2, d1 above) is put back once every page is in.
  EXPECT_EQ(get.param("order"), "id.asc");
  EXPECT_EQ(ok_json("po_papers", {{"poId", "a&b=1"}}), Json::array());
  // The "&" and "=" in the id have to be encoded, or they would end the filter and begin another
  // parameter of the address.
  EXPECT_NE(cloud_.requests_to("/rest/v1/po_documents", "GET").back().target.find("eq.a%26b%3D1"), std::string::npos);
  // This order is held here under b2 and is refused, while the unknown id above was asked of the
  // cloud and gave an empty list.
  EXPECT_EQ(error_of("po_papers", {{"poId", "theirs"}}), "That order is not here.");

  EXPECT_TRUE(ok_json("remove_po_paper", {{"id", "d1"}}).is_null());
  // Removing a paper that does not exist also answers null, so the command does not tell whether a
  // row was deleted. The count below shows that only d1 is gone.
  EXPECT_TRUE(ok_json("remove_po_paper", {{"id", "nothing"}}).is_null());
  EXPECT_EQ(cloud_.rows("po_documents").size(), 2u);
  // This header asks the cloud not to send the deleted rows back.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/po_documents", "DELETE").back().header("Prefer"), "return=minimal");
  offline();
  EXPECT_EQ(error_of("po_papers", {{"poId", "po1"}}), "This needs an internet connection.");
  EXPECT_EQ(error_of("remove_po_paper", {{"id", "d2"}}), "This needs an internet connection.");
}

}  // namespace
}  // namespace pos::test
