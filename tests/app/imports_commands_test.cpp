// The import-side commands against FakeCloud: opening and editing an import, the list and the
// detail with the requests they cost, stage moves with the orders kept here and in the cloud,
// deleting, orders on an import, costs and an import made from a customer's document.
#include <regex>

#include "core/store/rows.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/imports_fixture.hpp"

namespace pos::test {
namespace {

TEST_F(ImportsTest, NewImportSendsTheSixFieldsAndNeedsAReferenceAndARow) {
  const Json made = ok_json("new_import");
  const auto posts = cloud_.requests_to("/rest/v1/import_shipments", "POST");
  ASSERT_EQ(posts.size(), 1u);
  // The row also carries an id made on this side. It differs from run to run, so it is taken out
  // before the comparison.
  EXPECT_EQ(without_made_id(posts[0].json()), (Json{{"business_id", "b1"}, {"reference", "IMP-0007"}, {"status", "draft"},
                                   {"mode", "sea"}, {"status_dates", {{"draft", today()}}}, {"created_by", user_}}));
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/next_import_reference")[0].json(), (Json{{"p_business", "b1"}}));
  EXPECT_EQ(made["reference"], "IMP-0007");
  // The id handed back has to be that of the stored row, since the caller opens the import by it.
  EXPECT_EQ(made, (Json{{"id", cloud_.rows("import_shipments").at(0)["id"]}, {"reference", "IMP-0007"}}));

  serve_reference(Json(nullptr));
  cloud_.clear_requests();
  EXPECT_EQ(error_of("new_import"), "The cloud did not give the import a reference.");
  // The reference is asked for first, and without one no request about the import itself goes out.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/import_shipments").empty());

  serve_reference(Json(""));
  // Here a reference is given but the insert changes nothing. That has its own sentence, so the
  // two failures can be told apart.
  cloud_.refuse_changes("import_shipments", true);
  EXPECT_EQ(error_of("new_import"), "The import was not opened.");
}

// Each attempt takes a new reference, so the id alone ties a retry to the import it repeats:
// the answer lost and the look after it failing too, the retry finds the first import.
TEST_F(ImportsTest, ARetryAfterALostAnswerAndAFailedLookOpensNoSecondImport) {
  // The smallest input source_import accepts: a document, a supplier and one item.
  const Json source = {{"docType", "quote"}, {"docId", "d0c1"}, {"supplierId", "5a"}, {"items", {{{"name", "Rice"}}}}};
  struct Case {
    const char* command;
    Json args;
    const char* lost;  // the insert whose answer is lost
  };
  // An order kept here that goes on a new import of its own.
  put_row("cloud_purchase_orders", {{"id", "0d1"}, {"business_id", "b1"}, {"status", "draft"}});
  // Each command loses the answer to a different step. For source_import that is the goods order,
  // which comes after the import, so its retry has to pick up a half-finished job.
  for (const Case& c : {Case{"new_import", Json::object(), "/rest/v1/import_shipments"},
                        Case{"source_import", Json{{"input", source}}, "/rest/v1/cloud_purchase_orders"},
                        Case{"put_po_on_import", Json{{"poId", "0d1"}}, "/rest/v1/import_shipments"}}) {
    SCOPED_TRACE(c.command);
    for (const char* table : {"import_shipments", "cloud_purchase_orders", "import_shipment_orders"}) {
      // Emptied for each command, so that the row counts below belong to this round alone.
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    // Counts the references handed out. The handler refers to this round's counter, so it is
    // registered anew each time.
    int given = 0;
    cloud_.on_rpc("next_import_reference", [&given](const FakeRequest&) {
      return FakeReply{200, Json("IMP-" + std::to_string(++given))};
    });
    // The cloud stores the row but its answer is lost. The 503 on the next read then keeps the
    // command from finding out whether the row is there.
    cloud_.drop_after_apply(c.lost, 1, "POST");
    cloud_.fail_next_of("GET", c.lost, 503, R"({"message":"busy"})");
    EXPECT_EQ(error_of(c.command, c.args), "The cloud did not confirm this. It may already be recorded: look before trying again.");
    // The same command with the same arguments, as a user would repeat it.
    const Json made = ok_json(c.command, c.args);
    ASSERT_EQ(cloud_.rows("import_shipments").size(), 1u);
    EXPECT_EQ(cloud_.rows("import_shipments")[0]["reference"], "IMP-1");
    if (c.command != std::string("put_po_on_import")) EXPECT_EQ(made["id"], cloud_.rows("import_shipments")[0]["id"]);
    // Still one: the retry finds the first import by its id before it would ask for another
    // reference, so no number in the series is wasted.
    EXPECT_EQ(given, 1);
    if (c.command == std::string("source_import")) {
      // The order whose answer was lost is found and not made again, and the link between order
      // and import is there exactly once.
      EXPECT_EQ(cloud_.rows("cloud_purchase_orders").size(), 1u);
      EXPECT_EQ(cloud_.rows("import_shipment_orders").size(), 1u);
    }
  }
}

TEST_F(ImportsTest, SaveImportSendsOnlyTheEditableKeysCleaned) {
  cloud_import("1a");
  // Covers each kind of cleaning: text is trimmed, blank text becomes null, and null container
  // numbers become an empty list. The status, reference and business are not editable here and
  // have to be left out without an error.
  const Json patch = {{"mode", " air "},   {"carrier", "  "},          {"vessel", " MV Reef "},
                      {"container_numbers", nullptr}, {"cbm", 12.5}, {"allocation_basis", "cbm"},
                      {"status", "delivered"}, {"reference", "X"}, {"business_id", "b2"}};
  EXPECT_EQ(ok_json("save_import", {{"id", "1a"}, {"patch", patch}}), Json(nullptr));
  const auto sent = cloud_.requests_to("/rest/v1/import_shipments", "PATCH");
  ASSERT_EQ(sent.size(), 1u);
  // The filter names the business as well as the id, so an import of another business is not
  // changed even when its id is known.
  EXPECT_EQ(sent[0].target, "/rest/v1/import_shipments?id=eq.1a&business_id=eq.b1");
  Json body = sent[0].json();
  // The time differs on each run, so it is taken out of the body and checked by its form: UTC
  // written as +00:00, with no fraction or one of 3, 6 or 9 digits.
  const std::string stamp = body["updated_at"];
  body.erase("updated_at");
  EXPECT_EQ(body, (Json{{"mode", "air"}, {"carrier", nullptr}, {"vessel", "MV Reef"}, {"container_numbers", Json::array()},
                        {"cbm", 12.5}, {"allocation_basis", "cbm"}}));
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << stamp;
  EXPECT_EQ(cloud_row("import_shipments", "1a")["status"], "draft");

  cloud_.clear_requests();
  // None of these keys is editable, so there is nothing to send. The command succeeds without a
  // request, and that the import does not exist goes unnoticed.
  EXPECT_EQ(ok_json("save_import", {{"id", "ffff"}, {"patch", {{"status", "shipped"}, {"reference", "R"}}}}), Json(nullptr));
  EXPECT_EQ(rest_requests(), 0u);

  // An import of business b2, while the signed-in business is b1. The sentence is the one for a
  // missing import, so it does not give away that the import exists.
  cloud_import("2b", {}, "b2");
  EXPECT_EQ(error_of("save_import", {{"id", "2b"}, {"patch", {{"notes", "mine"}}}}), "That import is not here.");
  EXPECT_FALSE(cloud_row("import_shipments", "2b").contains("notes"));

  // The values are checked before the connection: a bad mode or basis gets its own sentence even
  // offline, and only the valid patch gets as far as the missing connection. "Sea" shows that the
  // mode is matched by letter case.
  offline();
  cloud_.clear_requests();
  EXPECT_EQ(error_of("save_import", {{"id", "1a"}, {"patch", {{"mode", "Sea"}}}}), "An import goes by sea, air or courier.");
  EXPECT_EQ(error_of("save_import", {{"id", "1a"}, {"patch", {{"allocation_basis", nullptr}}}}),
            "Costs are shared by value, quantity, weight, volume or duty.");
  EXPECT_EQ(error_of("save_import", {{"id", "1a"}, {"patch", {{"mode", "air"}}}}), "This needs an internet connection.");
  EXPECT_EQ(rest_requests(), 0u);
}

TEST_F(ImportsTest, TheListReadsAPageOfAThousandAndLinksAndInvoicesOnceForAllOrders) {
  // Pages of a thousand rows through the double outlast the fixture's short limit on a loaded machine.
  app_->cloud->request_timeout = std::chrono::seconds(30);
  std::vector<Json> rows;
  // One row short of a full page, to show that a short page is not taken as the end.
  for (int i = 0; i < 999; ++i) {
    rows.push_back(Json{{"id", fmt_hex(i)}, {"business_id", "b1"}, {"created_at", "2026-01-01"}});
  }
  cloud_.put_rows("import_shipments", rows);
  Json list = ok_json("imports");
  EXPECT_EQ(list["shipments"].size(), 999u);
  // A page shorter than asked for may be the service's row cap: only an empty one ends the read.
  EXPECT_EQ(targets("/rest/v1/import_shipments").size(), 2u);
  // No orders on any import: neither the links nor the invoices are asked for.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_purchase_order_links").empty());
  // A condition with an empty list of ids could match nothing, so both reads are left out and the
  // answer holds an empty array.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_invoices").empty());
  EXPECT_EQ(list["links"], Json::array());

  // The thousandth row, which fills the first page exactly. Its date is the newest, for the check
  // of the order below.
  cloud_import("f000", {{"created_at", "2026-03-01"}});
  cloud_.clear_requests();
  list = ok_json("imports");
  EXPECT_EQ(list["shipments"].size(), 1000u);
  const auto pages = targets("/rest/v1/import_shipments");
  ASSERT_EQ(pages.size(), 2u);
  // The next page starts after the last id seen instead of at an offset, so rows added or deleted
  // meanwhile do not shift the pages.
  EXPECT_NE(pages[1].find("&order=id.asc&limit=1000&id=gt."), std::string::npos) << pages[1];
  // Pages are read by id but the list is shown newest first, so it has to be sorted after the last
  // page is in.
  EXPECT_EQ(list["shipments"][0]["id"], "f000");
}

TEST_F(ImportsTest, TheListEmbedsOrdersAndAsksForEachDocumentOnce) {
  cloud_import("1a");
  cloud_.put_rows("cloud_suppliers", {Json{{"id", "5a"}, {"name", "Sea Foods"}}});
  // The two orders name a quote and an invoice as their source. The quote d0c1 comes up again in a
  // link below, which tests that it is asked for once.
  cloud_order("0a01", {{"supplier_id", "5a"}, {"source_type", "quote"}, {"source_id", "d0c1"}});
  cloud_order("0a02", {{"source_type", "invoice"}, {"source_id", "d0c2"}});
  on_import("1a", "0a01");
  on_import("1a", "0a02");
  cloud_.put_rows("cloud_purchase_order_links",
                  {Json{{"id", "l1"}, {"business_id", "b1"}, {"purchase_order_id", "0a02"}, {"doc_type", "quote"},
                        {"doc_id", "d0c1"}, {"label", "Q-1"}},
                   Json{{"id", "l2"}, {"business_id", "b1"}, {"purchase_order_id", "0a02"}, {"doc_type", "Invoice"},
                        {"doc_id", "d0c9"}, {"label", "I-9"}}});
  cloud_.put_rows("cloud_invoices", {Json{{"id", "d0c1"}, {"business_id", "b1"}, {"invoice_number", "Q-1"}},
                                     Json{{"id", "d0c2"}, {"business_id", "b1"}, {"invoice_number", "I-2"}}});
  const Json list = ok_json("imports");
  const Json& orders = list["shipments"][0]["import_shipment_orders"];
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0]["cloud_purchase_orders"]["cloud_suppliers"], (Json{{"name", "Sea Foods"}}));
  // The link with the type "Invoice" is listed too, although its document is not looked up.
  EXPECT_EQ(list["links"].size(), 2u);
  EXPECT_EQ(list["invoices"].size(), 2u);
  const auto invoices = targets("/rest/v1/cloud_invoices");
  ASSERT_EQ(invoices.size(), 1u);
  // Three lower-case mentions make two ids, as d0c1 appears both as a source and in a link. d0c9
  // is missing because its type is written "Invoice", and the type is matched by letter case.
  EXPECT_NE(invoices[0].find("&business_id=eq.b1&id=in.(d0c1,d0c2)&"), std::string::npos) << invoices[0];
}

TEST_F(ImportsTest, TheDetailHasNineKeysAndABareImportCostsFourRequests) {
  cloud_import("1a");
  cloud_import("2b", {}, "b2");
  // Spaces and braces around the id are taken off before it is used, so this finds import 1a.
  const Json bare = ok_json("import_file", {{"id", " {1a} "}});
  EXPECT_EQ(bare.size(), 9u);
  // The key is there with null in it when the import has no forwarder, so a reader of the detail
  // need not test for a missing key.
  EXPECT_EQ(bare["shipment"]["forwarder"], nullptr);
  for (const char* key : {"orders", "costs", "bills", "payments", "suppliers", "products", "links", "invoices"}) {
    EXPECT_EQ(bare[key], Json::array()) << key;
  }
  // Four requests fill nine keys: with no orders there are no ids to look up bills, payments,
  // suppliers or products by, and those lists are answered empty without asking.
  EXPECT_EQ(rest_requests(), 4u);
  // An import of another business reads as null and not as an error.
  EXPECT_EQ(ok_json("import_file", {{"id", "2b"}}), Json(nullptr));

  const std::string product = "11111111-1111-4111-8111-111111111111";
  cloud_.put_rows("cloud_suppliers", {Json{{"id", "f0"}, {"name", "Forwarders Ltd"}}, Json{{"id", "5a"}, {"name", "Sea"}}});
  // Row 0 is import 1a, the first one put in.
  cloud_.edit_rows("import_shipments", [](std::vector<Json>& rows) { rows[0]["forwarder_id"] = "f0"; });
  cloud_order("0a01", {{"items", {{{"productId", product}}, {{"productId", "short"}}}}, {"order_date", "2026-02-01"}});
  on_import("1a", "0a01");
  cloud_.put_rows("cloud_products", {Json{{"id", product}, {"name", "Rice"}, {"weight_kg", 25}}});
  cloud_.put_rows("po_cost_categories", {Json{{"id", "cc"}, {"name", "Freight"}, {"code", "FRT"}}});
  // One cost hangs on the import and the other on its order. The detail has to bring both
  // together, hence two costs below.
  cloud_.put_rows("po_landed_costs", {Json{{"id", "c1"}, {"import_shipment_id", "1a"}, {"cost_category_id", "cc"},
                                           {"service_provider_id", "5a"}, {"created_at", "1"}},
                                      Json{{"id", "c2"}, {"purchase_order_id", "0a01"}, {"created_at", "2"}}});
  cloud_.put_rows("cloud_supplier_bills", {Json{{"id", "b0"}, {"business_id", "b1"}, {"linked_purchase_order_id", "0a01"},
                                                {"supplier_id", "5a"}, {"bill_date", "2026-02-02"}}});
  // A payment knows only its bill, and the bill only its order, so these are reached step by step:
  // import, order, bill, payment.
  cloud_.put_rows("cloud_supplier_bill_payments", {Json{{"id", "p0"}, {"bill_id", "b0"}, {"amount", 5}}});
  const Json full = ok_json("import_file", {{"id", "1a"}});
  EXPECT_EQ(full["shipment"]["forwarder"], (Json{{"name", "Forwarders Ltd"}}));
  EXPECT_EQ(full["orders"].size(), 1u);
  EXPECT_EQ(full["costs"].size(), 2u);
  EXPECT_EQ(full["costs"][0]["po_cost_categories"], (Json{{"name", "Freight"}, {"code", "FRT"}}));
  EXPECT_EQ(full["bills"].size(), 1u);
  EXPECT_EQ(full["payments"].size(), 1u);
  // The forwarder f0 is not in this list: its name is already embedded in the shipment. The list
  // holds the suppliers named by costs, orders and bills.
  EXPECT_EQ(full["suppliers"], (Json::array({{{"id", "5a"}, {"name", "Sea"}}})));
  EXPECT_EQ(full["products"].size(), 1u);
  const auto supplier_reads = targets("/rest/v1/cloud_suppliers");
  ASSERT_EQ(supplier_reads.size(), 1u);
  // 5a is named by both a cost and a bill, yet it is asked for once and in a single request.
  EXPECT_NE(supplier_reads[0].find("id=in.(5a)&"), std::string::npos) << supplier_reads[0];
}

class ImportStages : public ImportsTest {
 protected:
  // Import "1a" (draft) with order "0a01" kept here (approved, ready) and "0a02" only in the cloud.
  void SetUp() override {
    ImportsTest::SetUp();
    cloud_import("1a", {{"status_dates", {{"draft", "2026-01-01"}}}});
    // The supplier and the items are what both orders need to be sendable. Without them a stage
    // move would have something to refuse.
    const Json ready = {{"supplier_id", "5a"}, {"items", {{{"name", "Rice"}}}}};
    Json local = {{"id", "0a01"}, {"business_id", "b1"}, {"order_number", "PO-1"}, {"status", "approved"}};
    local.update(ready);
    put_row("cloud_purchase_orders", local);
    cloud_order("0a01", {{"status", "draft"}});  // the copy kept here wins
    Json cloud_only = {{"status", "approved"}};
    cloud_only.update(ready);
    cloud_order("0a02", cloud_only);
    on_import("1a", "0a01");
    on_import("1a", "0a02");
  }
  // Counts the order changes waiting to be pushed whose data has the given status. A failed query
  // gives -1, so that it cannot pass for the 0 some tests expect.
  std::int64_t outbox_rows(const std::string& status) {
    // The store stays locked while g lives. The tests take it in inner blocks for the same reason:
    // a command run while they held it could not get at the store.
    auto g = lock_db(*app_->store);
    return g->query_int("SELECT count(*) FROM outbox WHERE table_name = 'cloud_purchase_orders' AND "
                        "json_extract(data, '$.status') = ?1",
                        {status})
        .value_or(-1);
  }
};

TEST_F(ImportStages, ShippingSendsAndShipsTheOrdersHereAndInTheCloud) {
  EXPECT_EQ(ok_json("set_import_stage", {{"id", "1a"}, {"to", "shipped"}}), Json(nullptr));
  const auto patches = cloud_.requests_to("/rest/v1/import_shipments", "PATCH");
  ASSERT_EQ(patches.size(), 1u);
  Json body = patches[0].json();
  body.erase("updated_at");
  const std::string t = today();
  // Moving from draft straight to shipped fills in the stages passed over with today's date, while
  // the draft date already there is kept. The day of departure is set along with them.
  EXPECT_EQ(body, (Json{{"status", "shipped"},
                        {"departed_on", t},
                        {"status_dates",
                         {{"draft", "2026-01-01"}, {"ordered", t}, {"deposit_paid", t}, {"in_production", t}, {"shipped", t}}}}));
  {
    auto g = lock_db(*app_->store);
    auto kept = get_row(*g, "cloud_purchase_orders", "0a01");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((**kept)["status"], "in_transit");
    EXPECT_TRUE((**kept)["sent_at"].is_string());
  }
  // The order goes from approved to in_transit by way of sent, and each step leaves its own row in
  // the outbox, so the cloud later sees both.
  EXPECT_EQ(outbox_rows("sent"), 1);
  EXPECT_EQ(outbox_rows("in_transit"), 1);
  // The same two steps for the order that is only in the cloud. Each request names the statuses it
  // may start from, so an order that has moved on meanwhile is not set back. 0a01 is left out
  // because its change goes through the outbox.
  EXPECT_EQ(targets("/rest/v1/cloud_purchase_orders", "PATCH"),
            (std::vector<std::string>{"/rest/v1/cloud_purchase_orders?business_id=eq.b1&id=in.(0a02)&status=in.(draft,approved)",
                                      "/rest/v1/cloud_purchase_orders?business_id=eq.b1&id=in.(0a02)&status=in.(sent)"}));
  EXPECT_EQ(cloud_row("cloud_purchase_orders", "0a02")["status"], "in_transit");
  EXPECT_EQ(cloud_row("cloud_purchase_orders", "0a01")["status"], "draft");  // moved here, pushed later
  // One round of syncing is asked for after the whole move, not one for each order.
  EXPECT_EQ(sync_->full_rounds, 1);
}

TEST_F(ImportStages, AFailedLocalMoveLeavesTheImportMovedAndASecondCallFinishes) {
  {
    auto g = lock_db(*app_->store);
    // A trigger that aborts any update of an order makes the local step fail on demand. Being
    // TEMP, it belongs to the connection and is not written into the stored schema.
    ASSERT_TRUE(g->execute_batch("CREATE TEMP TRIGGER no_po_moves BEFORE UPDATE ON cloud_purchase_orders "
                        "BEGIN SELECT RAISE(ABORT, 'the disk refused'); END"));
  }
  const std::string refused = error_of("set_import_stage", {{"id", "1a"}, {"to", "shipped"}});
  EXPECT_NE(refused.find("the disk refused"), std::string::npos) << refused;
  // Fixes the order of the steps: the import in the cloud moves first, then the orders kept here,
  // then those only in the cloud. The failure falls in the second step, so 0a02 is still approved
  // and no sync is asked for.
  EXPECT_EQ(cloud_row("import_shipments", "1a")["status"], "shipped");
  // No outbox row may survive the failed move, or the cloud would be told of a change that was not
  // kept here.
  EXPECT_EQ(outbox_rows("sent"), 0);
  EXPECT_EQ(cloud_row("cloud_purchase_orders", "0a02")["status"], "approved");
  EXPECT_EQ(sync_->full_rounds, 0);
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(g->execute_batch("DROP TRIGGER no_po_moves"));
  }
  // The import is already shipped, but the command does not stop at that. It goes through the
  // orders again and moves those left behind, so repeating the call is the way to recover.
  EXPECT_EQ(ok_json("set_import_stage", {{"id", "1a"}, {"to", "shipped"}}), Json(nullptr));
  EXPECT_EQ(outbox_rows("in_transit"), 1);
  EXPECT_EQ(cloud_row("cloud_purchase_orders", "0a02")["status"], "in_transit");
}

TEST_F(ImportStages, ARefusedMoveChangesNothing) {
  cloud_import("2b", {}, "b2");
  cloud_.clear_requests();
  EXPECT_EQ(error_of("set_import_stage", {{"id", "2b"}, {"to", "shipped"}}), "That import is not here.");
  // Stages are matched by letter case, and the sentence repeats the word as it was typed.
  EXPECT_EQ(error_of("set_import_stage", {{"id", "1a"}, {"to", "Shipped"}}), "Shipped is not a stage of an import.");
  // Replaces the copy kept here while the one in the cloud stays draft. The refusal shows that the
  // copy kept here is the one judged.
  put_row("cloud_purchase_orders", {{"id", "0a01"}, {"business_id", "b1"}, {"order_number", "PO-1"}, {"status", "enquiry"}});
  EXPECT_EQ(error_of("set_import_stage", {{"id", "1a"}, {"to", "ordered"}}),
            "PO-1 is still a price request. Sort that out on the order first.");
  // The orders are checked before anything is written, so a refusal leaves neither the import nor
  // an order half moved.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/import_shipments", "PATCH").empty());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_purchase_orders", "PATCH").empty());
}

TEST_F(ImportsTest, DeletingChecksEachGoodsOrderWholeBeforeTheNext) {
  cloud_import("1a");
  // A single item with more than zero received is enough to hold back the whole import.
  const Json received = {{"items", {{{"receivedQuantity", 0}}, {{"receivedQuantity", "5"}}, {{"receivedQuantity", 2}}}}};
  // A negative quantity and an item with no quantity both count as nothing received.
  const Json untouched = {{"items", {{{"receivedQuantity", -1}}, {{"name", "x"}}}}};
  struct Case {
    std::vector<std::pair<std::string, Json>> goods;  // order id, its fields
    std::vector<Json> bills;
    const char* refusal;
    // How many times bills were asked for, which shows how far the check got before it refused.
    std::size_t bill_reads;
  };
  // In the first two cases the untouched order comes first. Its bills are read before the second
  // order's items are looked at, hence one read each. So in the second case the bill on 0a01 is
  // named, although 0a02 has received stock. A bill without a number is called "A bill".
  const std::vector<Case> cases = {
      {{{"0a01", untouched}, {"0a02", received}}, {}, "Stock has been received against its goods, so it cannot be deleted.", 1},
      {{{"0a01", untouched}, {"0a02", received}},
       {Json{{"id", "b0"}, {"linked_purchase_order_id", "0a01"}, {"bill_number", "BILL-9"}}},
       "BILL-9 is billed against its goods. Delete or move the bill first.", 1},
      {{{"0a01", untouched}}, {Json{{"id", "b0"}, {"linked_purchase_order_id", "0a01"}, {"bill_number", nullptr}}},
       "A bill is billed against its goods. Delete or move the bill first.", 1},
  };
  for (const auto& c : cases) {
    cloud_.edit_rows("cloud_purchase_orders", [](std::vector<Json>& rows) { rows.clear(); });
    cloud_.edit_rows("cloud_supplier_bills", [&](std::vector<Json>& rows) { rows = c.bills; });
    for (const auto& [id, fields] : c.goods) {
      Json extra = fields;
      // This field makes the order the import's own goods order, and these are the orders that the
      // deletion checks.
      extra["import_goods_of"] = "1a";
      cloud_order(id, extra);
    }
    cloud_.clear_requests();
    EXPECT_EQ(error_of("delete_import", {{"id", "1a"}}), c.refusal);
    EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_supplier_bills").size(), c.bill_reads) << c.refusal;
    // None of the refusals may come after the import is already gone.
    EXPECT_TRUE(cloud_.requests_to("/rest/v1/import_shipments", "DELETE").empty());
  }
  // The goods order of the last case stays in place, so the bill was the only thing that held back
  // the deletion.
  cloud_.edit_rows("cloud_supplier_bills", [](std::vector<Json>& rows) { rows.clear(); });
  EXPECT_EQ(ok_json("delete_import", {{"id", "1a"}}), Json(nullptr));
  EXPECT_EQ(cloud_row("import_shipments", "1a"), Json(nullptr));
}

TEST_F(ImportsTest, DeletingSeesAReceivedGoodsOrderPastOneAnswerOfTheCloud) {
  // More goods orders than one answer of the cloud holds (1,000), the received one last by id.
  app_->cloud->request_timeout = std::chrono::seconds(30);
  cloud_import("1a");
  std::vector<Json> goods;
  for (int i = 0; i < 1200; ++i) {
    // Only the last order has stock received. A single answer of 1,000 rows would show nothing but
    // zeros, and the import would be deleted.
    const double got = i == 1199 ? 3 : 0;
    goods.push_back({{"id", "0c" + fmt_hex(i)}, {"business_id", "b1"}, {"import_goods_of", "1a"}, {"items", {{{"receivedQuantity", got}}}}});
  }
  cloud_.put_rows("cloud_purchase_orders", std::move(goods));
  // With no bills, received stock is the only reason left to refuse.
  cloud_.put_rows("cloud_supplier_bills", {});
  EXPECT_EQ(error_of("delete_import", {{"id", "1a"}}), "Stock has been received against its goods, so it cannot be deleted.");
  EXPECT_NE(cloud_row("import_shipments", "1a"), Json(nullptr));
}

TEST_F(ImportsTest, AvailableOrdersAreEveryOneNotOnAnyImportInternationalFirst) {
  std::vector<Json> orders;
  for (int i = 0; i < 205; ++i) {
    // The dates rise with i: the first 100 orders fall on 1 January, the rest on the 2nd, and the
    // hex part orders them within the day. Orders 1, 51, 101, 151 and 201 are international. Order
    // 160 is spelled with a capital, which must not count.
    orders.push_back(Json{{"id", "0" + fmt_hex(i)}, {"business_id", "b1"}, {"status", "sent"},
                          {"order_date", "2026-01-" + std::string(i < 100 ? "01" : "02") + "T" + fmt_hex(1000 + i)},
                          {"sourcing_type", i % 50 == 1 ? "international" : (i == 160 ? "International" : "local")}});
  }
  // This order and the next two are dated 2027 and would sort near the top if they were let in.
  // They have to be left out as received, as an import's own goods order and as an order without a
  // status.
  orders.push_back(Json{{"id", "c0"}, {"business_id", "b1"}, {"status", "received"}, {"order_date", "2027"}});
  orders.push_back(Json{{"id", "c1"}, {"business_id", "b1"}, {"status", "draft"}, {"order_date", "2027"},
                        {"import_goods_of", "1a"}});
  // An order without a status is none of the open ones: the database leaves a null out of "not in".
  orders.push_back(Json{{"id", "c2"}, {"business_id", "b1"}, {"status", nullptr}, {"order_date", "2027"}});
  cloud_.put_rows("cloud_purchase_orders", orders);
  // 1001 order rows on imports, read in two pages; order 202 is on the second.
  std::vector<Json> on_imports;
  for (int i = 0; i < 998; ++i) {
    on_imports.push_back(Json{{"id", "r" + std::to_string(1000 + i)}, {"business_id", "b1"}, {"purchase_order_id", "e" + fmt_hex(i)}});
  }
  for (int i = 0; i < 3; ++i) {
    // The ids s0 to s2 sort after the 998 that start with r. The first page of 1,000 therefore
    // ends with s1 (order 203), and s2 (order 202) is left for the second.
    on_imports.push_back(Json{{"id", "s" + std::to_string(i)}, {"business_id", "b1"}, {"purchase_order_id", "0" + fmt_hex(204 - i)}});
  }
  cloud_.put_rows("import_shipment_orders", on_imports);
  const Json got = ok_json("import_orders_available");
  // Two pages of rows, then the empty one that ends the read.
  EXPECT_EQ(targets("/rest/v1/import_shipment_orders").size(), 3u);
  // Every open order, the oldest too: orders 0..204 less 202..204, which are on imports.
  ASSERT_EQ(got.size(), 202u);
  std::vector<std::string> ids;
  for (const auto& o : got) ids.push_back(o["id"]);
  // International first, newest first within each group; "International" sorts with the rest.
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 5),
            (std::vector<std::string>{"0" + fmt_hex(201), "0" + fmt_hex(151), "0" + fmt_hex(101), "0" + fmt_hex(51),
                                      "0" + fmt_hex(1)}));
  // The newest order that is not international: 201 is in the first group and 202 to 204 are on
  // imports.
  EXPECT_EQ(ids[5], "0" + fmt_hex(200));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "0" + fmt_hex(0)), 1);
  EXPECT_EQ(ids.back(), "0" + fmt_hex(0));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "0" + fmt_hex(202)), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "c1"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "c2"), 0);

  cloud_.clear_requests();
  // An empty list is done at once. Import 1a does not exist yet at this point, and with nothing to
  // add that is not checked.
  EXPECT_EQ(ok_json("put_orders_on_import", {{"id", "1a"}, {"poIds", Json::array()}}), Json(nullptr));
  EXPECT_EQ(rest_requests(), 0u);
  cloud_import("1a");
  // Order 5 is free but order 204 is taken, so the request fails as a whole. That order 5 can be
  // added right after shows that nothing of the refused request was kept.
  EXPECT_EQ(error_of("put_orders_on_import", {{"id", "1a"}, {"poIds", {"0" + fmt_hex(5), "0" + fmt_hex(204)}}}),
            "One of those orders is already on another import. Take it off that one first.");
  EXPECT_EQ(ok_json("put_orders_on_import", {{"id", "1a"}, {"poIds", {"0" + fmt_hex(5), "0" + fmt_hex(6)}}}), Json(nullptr));
  const auto posts = cloud_.requests_to("/rest/v1/import_shipment_orders", "POST");
  // The refused attempt counts too: it was sent, and it was the cloud that turned it down. The
  // second request carries both orders in one body.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(without_made_id(posts[1].json()[1]), (Json{{"business_id", "b1"}, {"import_shipment_id", "1a"}, {"purchase_order_id", "0" + fmt_hex(6)}}));
  cloud_import("2b", {}, "b2");
  EXPECT_EQ(error_of("put_orders_on_import", {{"id", "2b"}, {"poIds", {"0" + fmt_hex(7)}}}), "That import is not here.");
}

// After a lost answer the rows sent are looked for by their ids in runs the service's address
// takes, each run paged: 1,001 orders put on an import are found there, the look failing once
// leaves it unknown, and the retry is answered as done rather than refused as "on another import".
TEST_F(ImportsTest, ManyOrdersPutOnAnImportWithTheAnswerLostAreFoundThere) {
  cloud_import("1a");
  cloud_import("1b");
  // Makes count draft orders numbered from first, puts them in the cloud and gives back their ids
  // as a command takes them.
  const auto orders_of = [&](int first, int count) {
    Json ids = Json::array();
    std::vector<Json> rows;
    for (int i = first; i < first + count; ++i) {
      ids.push_back("0" + fmt_hex(i));
      rows.push_back(Json{{"id", "0" + fmt_hex(i)}, {"business_id", "b1"}, {"status", "draft"}});
    }
    cloud_.put_rows("cloud_purchase_orders", rows);
    return ids;
  };
  // Counts the order rows stored for one import, whatever the command answered.
  const auto on = [&](const std::string& import_id) {
    std::size_t n = 0;
    for (const auto& r : cloud_.rows("import_shipment_orders")) n += r.value("import_shipment_id", "") == import_id;
    return n;
  };
  const Json many = orders_of(0, 1001);
  // The rows are stored while the answer is lost, and the failed read that follows leaves the
  // command unable to tell. It has to say so and not report success or failure.
  cloud_.drop_after_apply("/rest/v1/import_shipment_orders", 1, "POST");
  cloud_.fail_next_of("GET", "/rest/v1/import_shipment_orders", 503, R"({"message":"busy"})");
  EXPECT_EQ(error_of("put_orders_on_import", {{"id", "1a"}, {"poIds", many}}),
            "The cloud did not confirm this. It may already be recorded: look before trying again.");
  cloud_.clear_requests();
  // The orders are already on this very import. The retry has to see that these are its own rows
  // and count them as done.
  EXPECT_EQ(ok_json("put_orders_on_import", {{"id", "1a"}, {"poIds", many}}), Json(nullptr));
  EXPECT_EQ(on("1a"), 1001u);
  const auto looks = cloud_.requests_to("/rest/v1/import_shipment_orders", "GET");
  EXPECT_GE(looks.size(), 11u);
  // The ids are part of the address, and 1,001 of them in one request would make it far too long.
  // They are split into runs so that each address stays under 6,000 characters.
  for (const auto& look : looks) EXPECT_LT(look.target.size(), 6000u);

  // 200 more on another import, the answer lost: the look finds them, and the first call is done.
  const Json more = orders_of(2000, 200);
  // This time the read after the lost answer works, so the user sees a plain success and need not
  // try again.
  cloud_.drop_after_apply("/rest/v1/import_shipment_orders", 1, "POST");
  EXPECT_EQ(ok_json("put_orders_on_import", {{"id", "1b"}, {"poIds", more}}), Json(nullptr));
  EXPECT_EQ(on("1b"), 200u);
}

TEST_F(ImportsTest, CostsAreCheckedThenSavedWithEveryField) {
  cloud_import("1a");
  const Json base = {{"cost_category_id", " cc "}, {"amount", 10}, {"currency_code", "usd"}, {"exchange_rate", 15.42}};
  // Builds an input from base: a value replaces the field and null removes it. For
  // allocation_basis null is a value of its own, so there it is kept.
  const auto with = [&](Json extra) {
    Json in = base;
    for (auto& [k, v] : extra.items()) {
      if (v.is_null() && k != "allocation_basis") {
        in.erase(k);
      } else {
        in[k] = v;
      }
    }
    return in;
  };
  struct Case {
    Json input;
    const char* refusal;  // null: saved
    // Compared field by field with the saved row, so a case names only what it is about.
    Json stored;          // the fields to find in the saved row
  };
  // Zero is an amount but not a rate. Numbers may come as text with spaces, but true is not a
  // number. A new cost is an estimate unless it says otherwise, and its amount is then also its
  // estimated amount. Only a real false turns allocatable off; the text "false" leaves it on.
  // "volume" is the sentence's word for people, not an accepted value.
  const std::vector<Case> cases = {
      {with({{"amount", 0}}), nullptr, {{"amount", 0.0}, {"estimated_amount", 0.0}, {"amount_status", "estimate"}}},
      {with({{"amount", -1}}), "Type the amount.", {}},
      {with({{"amount", true}}), "Type the amount.", {}},
      {with({{"amount", " 12.50 "}}), nullptr, {{"amount", 12.5}}},
      {with({{"currency_code", "mvr"}}), nullptr, {{"currency_code", "MVR"}}},
      {with({{"currency_code", "  "}}), "Choose the currency it is in.", {}},
      {with({{"exchange_rate", "0.065"}}), nullptr, {{"exchange_rate", 0.065}}},
      {with({{"exchange_rate", 0}}), "Type the rate: what one of that currency is worth here.", {}},
      // Read as numbers, these are no rate at all: the cloud would keep null.
      {with({{"exchange_rate", "inf"}}), "Type the rate: what one of that currency is worth here.", {}},
      {with({{"exchange_rate", " Infinity "}}), "Type the rate: what one of that currency is worth here.", {}},
      {with({{"exchange_rate", "1e999"}}), "Type the rate: what one of that currency is worth here.", {}},
      {with({{"exchange_rate", "nan"}}), "Type the rate: what one of that currency is worth here.", {}},
      {with({{"amount_status", "Actual"}}), "A cost is an estimate or actual.", {}},
      {with({{"allocation_basis", " "}}), nullptr, {{"allocation_basis", nullptr}}},
      {with({{"allocation_basis", "volume"}}), "Costs are shared by value, quantity, weight, volume or duty.", {}},
      {with({{"allocatable", "false"}}), nullptr, {{"allocatable", true}}},
      {with({{"allocatable", false}}), nullptr, {{"allocatable", false}}},
      {with({{"cost_category_id", ""}}), "Choose what the cost is for.", {}},
      {Json("cost"), "Choose what the cost is for.", {}},
  };
  for (const auto& c : cases) {
    if (c.refusal) {
      EXPECT_EQ(error_of("save_import_cost", {{"id", "1a"}, {"input", c.input}}), c.refusal) << c.input.dump();
      continue;
    }
    const Json saved = ok_json("save_import_cost", {{"id", "1a"}, {"input", c.input}});
    for (const auto& [k, v] : c.stored.items()) EXPECT_EQ(saved[k], v) << k << " of " << c.input.dump();
    EXPECT_EQ(saved["import_shipment_id"], "1a");
    // The author is the signed-in user and is not taken from the input.
    EXPECT_EQ(saved["created_by"], user_);
  }

  // The first cost saved, from the case with amount 0, so its stored estimate is 0.
  const std::string cost_id = cloud_.rows("po_landed_costs").at(0)["id"];
  cloud_.clear_requests();
  // An id in the input turns the save into a change of that cost.
  const Json actual = ok_json("save_import_cost", {{"id", "1a"}, {"input", with({{"id", cost_id}, {"amount_status", "actual"}, {"amount", 11}})}});
  const auto patch = cloud_.requests_to("/rest/v1/po_landed_costs", "PATCH");
  ASSERT_EQ(patch.size(), 1u);
  // The change sends the editable fields in full, with null for those left empty. The estimate,
  // the author and the import are not among them, so the actual amount of 11 can be set against
  // the first estimate of 0.
  EXPECT_EQ(patch[0].json(), (Json{{"cost_category_id", "cc"}, {"service_provider_id", nullptr}, {"description", nullptr},
                                   {"currency_code", "USD"}, {"exchange_rate", 15.42}, {"amount", 11}, {"amount_status", "actual"},
                                   {"allocation_basis", nullptr}, {"allocatable", true}}));
  EXPECT_EQ(actual["estimated_amount"], 0.0);  // the stored estimate stays
  cloud_import("2b", {}, "b2");
  // The import is checked before the cost, so a cost of one's own cannot be saved under an import
  // of another business.
  EXPECT_EQ(error_of("save_import_cost", {{"id", "2b"}, {"input", with({{"id", cost_id}})}}), "That import is not here.");

  cloud_.edit_rows("po_landed_costs", [](std::vector<Json>& rows) { rows[1]["linked_bill_id"] = ""; });
  const std::string billed = cloud_.rows("po_landed_costs").at(1)["id"];
  EXPECT_EQ(error_of("delete_import_cost", {{"id", "1a"}, {"costId", billed}}), "This cost has a bill; delete the bill first.");
  EXPECT_EQ(error_of("delete_import_cost", {{"id", "2b"}, {"costId", cost_id}}), "That import is not here.");
  EXPECT_EQ(ok_json("delete_import_cost", {{"id", "1a"}, {"costId", cost_id}}), Json(nullptr));
  EXPECT_EQ(cloud_row("po_landed_costs", cost_id), Json(nullptr));
  // The second attempt finds no such cost and says so, instead of passing for a success.
  EXPECT_EQ(error_of("delete_import_cost", {{"id", "1a"}, {"costId", cost_id}}), "That cost is not on this import.");
}

TEST_F(ImportsTest, SourcingChecksInOrderThenMakesTheImportAndItsGoodsOrder) {
  const Json good = {{"docType", " quote "}, {"docId", "d0c1"}, {"supplierId", "5a"}, {"items", {{{"name", "Rice"}}}}};
  // Unlike the helper for costs, this one keeps null as a value, so a case can send a field that
  // is there but null.
  const auto with = [&](Json extra) {
    Json in = good;
    in.update(extra);
    return in;
  };
  // In the second case both the type and the supplier are wrong, and the sentence about the type
  // shows which is checked first. "Quote" fails on its letter case, while " quote " in good passes
  // once trimmed. A document id has to be text, so the number 7 is refused.
  const std::vector<std::pair<Json, const char*>> refusals = {
      {Json::array(), "An import is sourced for an invoice or a quote."},
      {with({{"docType", "Quote"}, {"supplierId", nullptr}}), "An import is sourced for an invoice or a quote."},
      {with({{"docId", 7}}), "Which document is it for?"},
      {with({{"supplierId", " "}}), "Pick the supplier."},
      {with({{"items", Json::array()}}), "Nothing on it can be ordered from a supplier \u2014 every line is a service."},
      {with({{"mode", "Air"}}), "An import goes by sea, air or courier."},
  };
  for (const auto& [input, sentence] : refusals) EXPECT_EQ(error_of("source_import", {{"input", input}}), sentence);
  // All these checks are made here, before a reference is taken or a row is written.
  EXPECT_EQ(rest_requests(), 0u);

  // The subtotal and the international flag are sent as text and not read: the order gets 0 and
  // "local". This is stricter than import costs, where an amount typed as text is accepted.
  const Json made = ok_json("source_import", {{"input", with({{"rate", "3.5"}, {"subtotal", "9"}, {"international", "true"}})}});
  const Json import = cloud_row("import_shipments", made["id"]);
  const Json goods = cloud_row("cloud_purchase_orders", made["goodsId"]);
  EXPECT_EQ(made["reference"], "IMP-0007");
  EXPECT_EQ(import["mode"], "sea");
  EXPECT_EQ(import["status_dates"], (Json{{"draft", today()}}));
  EXPECT_EQ(import["created_by"], user_);
  // The goods order has no number of its own but takes the import's reference, so the two can be
  // matched by eye.
  EXPECT_EQ(goods["order_number"], "IMP-0007");
  EXPECT_EQ(goods["import_goods_of"], made["id"]);
  // The order keeps the user's e-mail address where the import keeps the user's id, so the two
  // fields cannot be compared with each other.
  EXPECT_EQ(goods["created_by"], "u1@shop.test");
  EXPECT_EQ(goods["currency_code"], "MVR");
  EXPECT_EQ(goods["exchange_rate"], 1.0);
  EXPECT_EQ(goods["subtotal"], 0.0);
  EXPECT_EQ(goods["sourcing_type"], "local");
  EXPECT_EQ(goods["source_type"], "quote");
  // The goods order is tied to its import twice: by import_goods_of on the order, and by this row,
  // which puts it on the import like any other order.
  EXPECT_EQ(cloud_.rows("import_shipment_orders").at(0)["purchase_order_id"], made["goodsId"]);
  // No incoterms were given, so the extra request that would set them is left out.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_purchase_orders", "PATCH").empty());
  EXPECT_EQ(sync_->full_rounds, 1);

  ok_json("source_import", {{"input", with({{"incoterms", " FOB "}, {"currency", " usd "}, {"international", true}})}});
  const auto incoterms = cloud_.requests_to("/rest/v1/cloud_purchase_orders", "PATCH");
  ASSERT_EQ(incoterms.size(), 1u);
  // The incoterms are trimmed and follow in a request of their own once the order exists.
  EXPECT_EQ(incoterms[0].json(), (Json{{"incoterms", "FOB"}}));
  EXPECT_EQ(sync_->full_rounds, 2);

  // The import is made before its goods order, so this failure comes when an import is already in
  // the cloud.
  cloud_.fail_next("/rest/v1/cloud_purchase_orders", 400, R"({"message":"goods refused"})");
  cloud_.clear_requests();
  EXPECT_EQ(error_of("source_import", {{"input", good}}), "goods refused");
  // The import just made is taken back, so that no empty import is left behind. The two still
  // counted are those of the successful calls above, and the user is shown the cloud's own
  // message.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/import_shipments", "DELETE").size(), 1u);
  EXPECT_EQ(cloud_.rows("import_shipments").size(), 2u);
  // A failed call asks for no sync, as there is nothing new to bring down.
  EXPECT_EQ(sync_->full_rounds, 2);
}

}  // namespace
}  // namespace pos::test
