// The purchase-order commands through the dispatch on a real store with FakeCloud: numbers from the
// cloud or the till's series, what the page may not decide, the readers' messages, the list's
// filters, receiving with its revaluation job, and orders of another business.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Runs the purchase-order commands on a store holding two businesses, so that a page naming b2
// names one that exists. A test picks its user first: signed_in_owner lets numbers come from the
// cloud, signed_out_owner leaves the till to its own series. Rows go straight into the store
// through put_row and po, commands go through ok_json and error_of, and query and footprint look
// at what was left behind.
class PurchaseOrderCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("businesses", {{"id", "b2"}, {"name", "Other"}, {"currency", "MVR"}});
    put_row("cloud_inventory_locations", {{"id", "main"}, {"business_id", "b1"}, {"is_default", true}});
    put_row("cloud_products", {{"id", "pA"}, {"business_id", "b1"}, {"name", "Rice"}, {"stock", 0}});
  }
  // Nobody signed in: the local owner keeps the till.
  void signed_out_owner() {
    {
      // The guard lives only in this inner block, so the lock is released before open_business and
      // member run.
      auto g = lock_db(*app_->store);
      ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"lo","full_name":"Owner","email":null,"phone":null})"));
      // The business is the local owner's, kept only here.
      ASSERT_TRUE(g->execute("UPDATE businesses SET data = json_set(data, '$.owner_id', 'lo') WHERE id = 'b1'").has_value());
    }
    open_business("b1");
    member("b1", "lo", "owner");
  }
  // The profile is keyed by user_, and its name is what stock movements record as adjusted_by.
  void signed_in_owner() {
    as_role("owner");
    put_row("profiles", {{"id", user_}, {"full_name", "Mariyam"}});
  }
  // A valid order of 2 x 10 with no number. Keys in `extra` replace the top-level ones whole, so
  // passing `lines` drops the default line instead of adding to it.
  static Json form(Json extra = Json::object()) {
    Json in = {{"businessId", "b1"},
               {"lines", Json::array({{{"id", "A"}, {"productId", "pA"}, {"name", "Rice"}, {"orderedQuantity", 2},
                                       {"costPerUnit", 10}}})}};
    in.update(extra);
    return in;
  }
  // This takes the store's lock itself, so it must not be called while a test holds a guard from
  // lock_db. A failed query fails the test and gives -1, which no count can equal.
  std::int64_t query(std::string_view sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql, params);
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
  // One number to compare before and after a refusal. It adds up the rows a command could write,
  // counter rows in meta included, and the length of the stored orders' JSON, so that an order
  // edited in place usually shows as well.
  std::int64_t footprint() {
    return query("SELECT (SELECT count(*) FROM cloud_purchase_orders) + (SELECT count(*) FROM outbox) + "
                 "(SELECT count(*) FROM jobs) + (SELECT count(*) FROM cloud_product_inventory) + "
                 "(SELECT count(*) FROM cloud_stock_adjustments) + (SELECT count(*) FROM meta) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_purchase_orders)");
  }
  std::size_t number_calls() { return cloud_.requests_to("/rest/v1/rpc/next_purchase_order_number").size(); }
  // The number is captured by value because the handler is called after this method has returned.
  // It answers the same number each time, so number_calls, not the number, tells how often the
  // cloud was asked.
  void serve_number(std::string number) {
    cloud_.on_rpc("next_purchase_order_number",
                  [number](const FakeRequest&) { return FakeReply{200, Json(number)}; });
  }
  // Puts an order in the store without going through save_purchase_order. It starts as sent, so a
  // test can receive against it at once. The caller passes the id, and `extra` can change the
  // status, business or lines.
  Json po(Json extra = Json::object()) {
    Json doc = {{"business_id", "b1"}, {"status", "sent"}, {"currency_code", "MVR"}, {"exchange_rate", 1},
                {"items", Json::array({{{"id", "A"}, {"productId", "pA"}, {"orderedQuantity", 10}, {"unitQuantity", 12},
                                        {"costPerUnit", 24}}})}};
    doc.update(extra);
    put_row("cloud_purchase_orders", doc);
    return doc;
  }
};

TEST_F(PurchaseOrderCommands, NumbersComeFromTheCloudElseTheTillsSeries) {
  signed_in_owner();
  serve_number("PO-0100");
  // An orderNumber of spaces counts as none, so the cloud is asked. The page's businessId, userId
  // and `number` are all passed over: the order is b1's, created by the signed-in user and
  // numbered PO-0100.
  Json online = ok_json("save_purchase_order",
                        {{"input", form({{"orderNumber", "  "}, {"businessId", "b2"}, {"userId", "someone"},
                                         {"number", "X-1"}})}});
  EXPECT_EQ(online["order_number"], "PO-0100");
  EXPECT_EQ(online["business_id"], "b1");
  EXPECT_EQ(online["created_by"], user_);
  auto asked = cloud_.requests_to("/rest/v1/rpc/next_purchase_order_number");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json(), (Json{{"business", "b1"}}));
  // One saved order asks for one full sync round.
  EXPECT_EQ(sync_->full_rounds, 1);

  // A typed number and an edit ask nothing.
  EXPECT_EQ(ok_json("save_purchase_order", {{"input", form({{"orderNumber", " PO-7 "}})}})["order_number"], "PO-7");
  // The id makes this an edit. It keeps the order's number although the page sends X-9, and it
  // must not add a second order, which the count of PO-0100 below checks.
  ok_json("save_purchase_order", {{"input", form({{"id", online["id"]}, {"number", "X-9"}})}});
  EXPECT_EQ(number_calls(), 1u);
  EXPECT_EQ(query("SELECT count(*) FROM cloud_purchase_orders WHERE json_extract(data, '$.order_number') = 'PO-0100'"), 1);

  // Refused after the cloud gave a number: nothing stored, no sync request; the next save asks again.
  const auto before = footprint();
  const int rounds = sync_->full_rounds;
  EXPECT_EQ(error_of("save_purchase_order", {{"input", form({{"lines", Json::array()}})}}), "Add at least one line.");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(sync_->full_rounds, rounds);
  // The lines are checked after the number has been fetched, so even this refused save made a
  // request. The number it got is not held back for later: the next save makes a third.
  EXPECT_EQ(number_calls(), 2u);
  ok_json("save_purchase_order", {{"input", form()}});
  EXPECT_EQ(number_calls(), 3u);

  // Offline: no request and the till's own series.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  // The till's series starts at 1: neither the cloud's numbers nor the typed PO-7 have moved it
  // on.
  EXPECT_EQ(ok_json("save_purchase_order", {{"input", form()}})["order_number"], "PO-T1-0001");
  EXPECT_EQ(number_calls(), 3u);
}

TEST_F(PurchaseOrderCommands, SignedOutOrdersHaveNoCreatorAndMovementsSaySystem) {
  signed_out_owner();
  // The page's userId must not stand in for the missing user, so created_by stays null.
  Json saved = ok_json("save_purchase_order", {{"input", form({{"userId", "someone"}})}});
  EXPECT_EQ(saved["created_by"], nullptr);
  EXPECT_EQ(saved["order_number"], "PO-T1-0001");  // signed out: no request
  EXPECT_EQ(number_calls(), 0u);
  Json approved = ok_json("set_purchase_order_status", {{"id", saved["id"]}, {"status", "approved"}});
  EXPECT_EQ(approved["approved_by"], nullptr);
  // All 2 ordered are received, which completes the order. The page's `by` and `userId` are
  // ignored, and with nobody signed in the movement is put down to System with no user id.
  Json received = ok_json("receive_purchase_order",
                          {{"input", {{"poId", saved["id"]}, {"by", "Page"}, {"userId", "someone"},
                                      {"lines", Json::array({{{"lineId", "A"}, {"quantity", 2}}})}}}});
  EXPECT_EQ(received["status"], "received");
  EXPECT_EQ(query("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.adjusted_by') = 'System' "
                  "AND json_extract(data, '$.adjusted_by_user_id') IS NULL"),
            1);
  // Changes made while signed out are queued without a user, whichever of the three commands made
  // them.
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE user_id IS NOT NULL"), 0);
}

TEST_F(PurchaseOrderCommands, ReadersRefuseWithTheirMessages) {
  signed_in_owner();
  const std::string prefix = "invalid args `input` for command `save_purchase_order`: ";
  const Json line = {{"name", "Rice"}, {"orderedQuantity", 1}, {"costPerUnit", 1}};
  // A record may also be sent as an array and is then read by position. `name` and `productName`
  // fill the same field, so giving both is a duplicate. The seven-value line stops just before its
  // cost, the eighth value, so it is refused even though the later ones may be left out.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"lines", Json::array()}}, "missing field `businessId`"},
      {Json::array({nullptr, "b1", nullptr}), "invalid length 3, expected struct PoInput with 19 elements"},
      {Json{{"businessId", "b1"}, {"lines", Json::array({{{"name", "a"}, {"productName", "b"}, {"orderedQuantity", 1},
                                                          {"costPerUnit", 1}}})}},
       "duplicate field `name`"},
      {Json{{"businessId", "b1"}, {"lines", {{"a", 1}}}}, "invalid type: map, expected a sequence"},
      {Json{{"businessId", "b1"}, {"lines", Json::array({line})}, {"links", Json::array({{{"type", "quote"}}})}},
       "missing field `id`"},
      {Json{{"businessId", "b1"}, {"lines", Json::array({Json::array({nullptr, nullptr, "Rice", nullptr, nullptr, 1, 0})})}},
       "invalid length 7, expected struct PoLine with 12 elements"},
  };
  const auto before = footprint();
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(error_of("save_purchase_order", {{"input", input}}), prefix + message) << input.dump();
  }
  EXPECT_EQ(footprint(), before);
  // Malformed input is turned away before any number is asked for, unlike an order with no lines,
  // which is refused only after the request.
  EXPECT_EQ(number_calls(), 0u);
  // An eight-value line is whole: name, quantities and cost by position.
  Json saved = ok_json("save_purchase_order",
                       {{"input", {{"businessId", "b1"},
                                   {"lines", Json::array({Json::array({nullptr, nullptr, "Rice", nullptr, nullptr, 3, 0, 2.5})})}}}});
  EXPECT_EQ(saved["items"][0]["name"], "Rice");
  // 3 x 2.5 = 7.5. The line gives no positive unit quantity, and it is stored as 1.
  EXPECT_EQ(saved["items"][0]["total"], 7.5);
  EXPECT_EQ(saved["items"][0]["unitQuantity"], 1);
  // A receipt's and a cost's own records.
  EXPECT_EQ(error_of("receive_purchase_order", {{"input", {{"poId", "x"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", "5"}}})}}}}),
            "invalid args `input` for command `receive_purchase_order`: invalid type: string \"5\", expected f64");
  // Leaving `allocatable` out is accepted, as the later cost saves show, but an explicit null is
  // not.
  EXPECT_EQ(error_of("save_po_landed_cost", {{"input", {{"poId", "x"}, {"costCategoryId", "f"}, {"amount", 1}, {"allocatable", nullptr}}}}),
            "invalid args `input` for command `save_po_landed_cost`: invalid type: null, expected a boolean");
  // The lines are read before the invoice numbers: the 5 sent where a list belongs is not what the
  // message complains about.
  EXPECT_EQ(error_of("apply_supplier_invoice", {{"poId", "x"}, {"lines", Json::array({{{"orderedQuantity", 1}}})},
                                                {"invoiceNumbers", 5}}),
            "invalid args `lines` for command `apply_supplier_invoice`: missing field `costPerUnit`");
}

TEST_F(PurchaseOrderCommands, TheListFilters) {
  signed_in_owner();
  // The order's date is made from the last two characters of its id, so A_B04 is dated 2025-01-04.
  // Ids given to this helper must therefore end in a two-digit day.
  const auto put = [&](const std::string& id, const std::string& status, Json extra = Json::object()) {
    Json doc = {{"id", id}, {"business_id", "b1"}, {"status", status}, {"order_number", id},
                {"order_date", "2025-01-" + id.substr(id.size() - 2)}};
    doc.update(extra);
    put_row("cloud_purchase_orders", doc);
  };
  put("PO-01", "draft", {{"supplier_id", "s1"}});
  put("PO-02", "sent", {{"document_reference", "50% down"}});
  put("PO-03", "approved");
  put("A_B04", "partial");
  put("AXB05", "received", {{"supplier_id", "s1"}});
  put("a\\b06", "cancelled");
  // Enquiries and orders with import_goods_of are left out of the list whatever the filter. The
  // enquiry can still be opened by its id, as the end of the test shows.
  put("RQ-07", "enquiry");
  put("IM-08", "sent", {{"import_goods_of", "imp"}});
  put_row("cloud_purchase_orders", {{"id", "other"}, {"business_id", "b2"}, {"status", "draft"}});
  // With no order_date the created_at decides the place: noon on 2 January puts it after PO-02 and
  // before PO-03, so in the newest-first list it stands between them.
  put_row("cloud_purchase_orders", {{"id", "undated"}, {"business_id", "b1"}, {"status", "draft"},
                                    {"created_at", "2025-01-02T12:00:00.000000+00:00"}, {"order_number", "PO-U"}});
  struct Case {
    Json args;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {Json::object(), {"a\\b06", "AXB05", "A_B04", "PO-03", "undated", "PO-02", "PO-01"}},
      {{{"status", "all"}}, {"a\\b06", "AXB05", "A_B04", "PO-03", "undated", "PO-02", "PO-01"}},
      {{{"status", "open"}}, {"A_B04", "PO-03", "PO-02"}},
      {{{"status", "Open"}}, {}},
      {{{"status", "draft"}}, {"undated", "PO-01"}},
      {{{"supplierId", "s1"}, {"status", ""}}, {"AXB05", "PO-01"}},
      {{{"status", "draft"}, {"supplierId", "s1"}, {"search", "po"}}, {"PO-01"}},
      {{{"search", "a_b"}}, {"A_B04"}},
      {{{"search", "50%"}}, {"PO-02"}},
      {{{"search", " a\\b "}}, {"a\\b06"}},
      {{{"search", "po-0"}, {"status", nullptr}}, {"PO-03", "PO-02", "PO-01"}},
  };
  for (const auto& c : cases) {
    Json list = ok_json("purchase_orders", c.args);
    std::vector<std::string> ids;
    for (const auto& o : list) ids.push_back(o["id"]);
    // The vectors are compared in order, so this checks the sorting as well as the filter.
    EXPECT_EQ(ids, c.ids) << c.args.dump();
  }
  // Lines are keyed and named as they are read.
  put("PO-09", "draft", {{"items", Json::parse(R"([7,{"name":"Rice"},{"id":"","productName":"Oil"}])")}});
  Json one = ok_json("purchase_order", {{"id", "PO-09"}});
  // A missing or empty id is filled from the line's place counted from 0, so the second entry
  // becomes line-1. The bare 7 is passed through and still takes up place 0.
  EXPECT_EQ(one["items"], Json::parse(R"([7,{"id":"line-1","name":"Rice"},{"id":"line-2","name":"Oil","productName":"Oil"}])"));
  EXPECT_EQ(ok_json("purchase_order", {{"id", "RQ-07"}})["status"], "enquiry");
  EXPECT_EQ(ok_json("purchase_order", {{"id", "nothing"}}), nullptr);
}

TEST_F(PurchaseOrderCommands, ReceivingQueuesTheRevaluationAfterThePush) {
  signed_in_owner();
  po({{"id", "po"}, {"order_number", "PO-9"}});
  // 4 of 10 leaves the order partial, and the 6 received next bring it to 10. Each receipt queues
  // its own revaluation job, so two are waiting afterwards.
  Json first = ok_json("receive_purchase_order",
                       {{"input", {{"poId", "po"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 4}}})}}}});
  EXPECT_EQ(first["status"], "partial");
  EXPECT_EQ(query("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.adjusted_by') = 'Mariyam' "
                  "AND json_extract(data, '$.adjusted_by_user_id') = ?1",
                  {user_}),
            1);
  ok_json("receive_purchase_order",
          {{"input", {{"poId", "po"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 6}}})}}}});
  {
    auto g = lock_db(*app_->store);
    const auto waiting = UNWRAP(jobs_by_status(*g, "pending"));
    ASSERT_EQ(waiting.size(), 2u);
    for (const auto& job : waiting) {
      EXPECT_EQ(job.kind, "revalue_po_stock");
      EXPECT_EQ(job.label, "Landed cost for PO-9");
      EXPECT_EQ(job.payload, (Json{{"purchaseOrderId", "po"}}));
      // This dependency ties the job to the order's row, and it is what keeps pending_jobs from
      // handing the job out while that row's change is still in the outbox.
      EXPECT_EQ(job.depends_on, (std::vector<JobDependency>{{"cloud_purchase_orders", "po"}}));
      EXPECT_EQ(job.business_id, "b1");
    }
    // Not runnable while the order's change waits in the outbox; runnable once it is pushed.
    EXPECT_TRUE(UNWRAP(pending_jobs(*g, 10)).empty());
    // Marks the queued changes as done, as a finished push would, without running a sync.
    ASSERT_TRUE(g->execute("UPDATE outbox SET status = 'done'"));
    EXPECT_EQ(UNWRAP(pending_jobs(*g, 10)).size(), 2u);
  }
  EXPECT_EQ(sync_->full_rounds, 2);

  // A good line and then a line not on the order: no batch, movement, job or sync request.
  po({{"id", "po2"}, {"order_number", "PO-10"}});
  // Taken after the order is put in place, so the comparison covers the receipt alone. The good
  // line comes first to show that it is undone, or not written, when the second is refused.
  const auto before = footprint();
  EXPECT_EQ(error_of("receive_purchase_order",
                     {{"input", {{"poId", "po2"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 1}},
                                                                         {{"lineId", "nope"}, {"quantity", 1}}})}}}}),
            "A received line is not on the order.");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(sync_->full_rounds, 2);
}

TEST_F(PurchaseOrderCommands, AnotherBusinesssOrderIsNotHere) {
  signed_in_owner();
  po({{"id", "theirs"}, {"business_id", "b2"}, {"source_type", "quote"}, {"source_id", "Q"}});
  // The cost row carries no business of its own; it belongs to b2 through the order it names.
  put_row("po_landed_costs", {{"id", "c"}, {"purchase_order_id", "theirs"}, {"amount", 1}});
  // These two reads treat another business's order as one that does not exist, answering null and
  // an empty list. The links and the commands that change something refuse with a message instead.
  EXPECT_EQ(ok_json("purchase_order", {{"id", "theirs"}}), nullptr);
  EXPECT_EQ(ok_json("po_landed_costs", {{"poId", "theirs"}}), Json::array());
  const std::string gone = "That order is not here.";
  EXPECT_EQ(error_of("purchase_order_links", {{"poId", "theirs"}}), gone);
  EXPECT_EQ(error_of("set_purchase_order_status", {{"id", "theirs"}, {"status", "cancelled"}}), gone);
  EXPECT_EQ(error_of("duplicate_purchase_order", {{"id", "theirs"}}), gone);
  EXPECT_EQ(error_of("delete_purchase_order", {{"id", "theirs"}}), gone);
  EXPECT_EQ(error_of("receive_purchase_order",
                     {{"input", {{"poId", "theirs"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 1}}})}}}}),
            gone);
  EXPECT_EQ(error_of("save_po_landed_cost", {{"input", {{"poId", "theirs"}, {"costCategoryId", "f"}, {"amount", 1}}}}),
            gone);
  // The page sends just the cost's id, so the refusal has to come from looking up the order the
  // cost belongs to.
  EXPECT_EQ(error_of("delete_po_landed_cost", {{"id", "c"}}), gone);
  EXPECT_EQ(error_of("apply_supplier_invoice", {{"poId", "theirs"},
                                                {"lines", Json::array({{{"orderedQuantity", 1}, {"costPerUnit", 1}}})},
                                                {"invoiceNumbers", Json::array()}}),
            gone);
  // None of the refused commands queued a change for the cloud.
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), 0);
  // Our own order's links answer with their labels, and an order with none answers [].
  po({{"id", "ours"}});
  EXPECT_EQ(ok_json("purchase_order_links", {{"poId", "ours"}}), Json::array());
}

TEST_F(PurchaseOrderCommands, CopiesDeletionsAndCosts) {
  signed_out_owner();
  sync_->online = false;
  // The source is already received, to show that a copy can be made of a finished order and does
  // not inherit its progress.
  po({{"id", "src"}, {"order_number", "PO-T1-0003"}, {"status", "received"},
      {"items", Json::array({{{"id", "A"}, {"receivedQuantity", 5}, {"productName", "Rice"}}})}});
  {
    auto g = lock_db(*app_->store);
    // With the till's counter at 8 the copy must become PO-T1-0009. The number follows the
    // counter, not the source's 0003.
    ASSERT_TRUE(meta_set(*g, "counter:b1:PO:T1", "8"));
  }
  Json copy = ok_json("duplicate_purchase_order", {{"id", "src"}});
  EXPECT_EQ(copy["order_number"], "PO-T1-0009");
  // The copy starts with nothing received, where its source had 5, and its lines get new ids so
  // that a receipt cannot mix up the two orders' lines.
  EXPECT_EQ(copy["items"][0]["receivedQuantity"], 0);
  EXPECT_NE(copy["items"][0]["id"], "A");
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE label = 'Purchase order PO-T1-0009, a copy of PO-T1-0003'"), 1);
  EXPECT_EQ(number_calls(), 0u);

  const std::string id = copy["id"];
  ok_json("save_po_landed_cost", {{"input", {{"poId", id}, {"costCategoryId", "f"}, {"amount", 12.3456}}}});
  // The same category may be used twice on one order: this adds a second cost beside the first.
  // Deleting it by its id leaves the other in place.
  Json cost = ok_json("save_po_landed_cost", {{"input", {{"poId", id}, {"costCategoryId", "f"}, {"amount", 2}}}});
  EXPECT_EQ(ok_json("po_landed_costs", {{"poId", id}}).size(), 2u);
  ok_json("delete_po_landed_cost", {{"id", cost["id"]}});
  EXPECT_EQ(ok_json("po_landed_costs", {{"poId", id}}).size(), 1u);

  EXPECT_EQ(ok_json("delete_purchase_order", {{"id", id}}), nullptr);
  EXPECT_TRUE(ok_json("po_landed_costs", {{"poId", id}}).empty());
  // Counting the whole table shows that the remaining cost was deleted with its order and not
  // merely hidden from the list.
  EXPECT_EQ(query("SELECT count(*) FROM po_landed_costs"), 0);
  // The copy and its costs never left this computer; what goes out is the order's removal.
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE row_id = ?1 AND op = 'DELETE'", {id}), 1);

  // Freight has no is_active key and still counts as active; only an explicit false leaves a
  // category out. The list is ordered by name, so Duty comes before Freight although its id is
  // later.
  put_row("po_cost_categories", {{"id", "c1"}, {"name", "Freight"}});
  put_row("po_cost_categories", {{"id", "c2"}, {"name", "Duty"}, {"is_active", true}});
  put_row("po_cost_categories", {{"id", "c3"}, {"name", "Old"}, {"is_active", false}});
  Json categories = ok_json("po_cost_categories");
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0]["name"], "Duty");
}

}  // namespace
}  // namespace pos::test
