// A purchase order's side of imports and the shipments of its goods against FakeCloud, then what
// every import command does offline and with hostile ids.
#include "core/util/clock.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/imports_fixture.hpp"

namespace pos::test {
namespace {

// Fixture for the tests below. It builds on ImportsTest and adds one approved order, 0a01, of
// business b1, which most tests name without creating it. Orders are put in the local store, while
// imports, their order rows and shipments are set up in or read back from cloud_, so a test can
// make the two sides differ.
class PoSide : public ImportsTest {
 protected:
  void SetUp() override {
    ImportsTest::SetUp();
    local_order("0a01", "approved");
  }
  // Writes one order row to the local store and derives its number from the id, so 0b01 becomes
  // PO-0b01. Calling it again with the same id replaces the status, and passing b2 makes an order
  // that is stored here but belongs to another business.
  void local_order(const std::string& id, const std::string& status, const std::string& business = "b1") {
    put_row("cloud_purchase_orders", {{"id", id}, {"business_id", business}, {"order_number", "PO-" + id}, {"status", status}});
  }
};

TEST_F(PoSide, ANewImportForAnOrderStartsAtTheStageItsStatusAllows) {
  // The status is compared exactly: approved and pending_approval open the import at draft, while
  // sent opens it at ordered, and so does Approved with a capital.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"approved", "draft"}, {"pending_approval", "draft"}, {"sent", "ordered"}, {"Approved", "ordered"}};
  for (const auto& [status, stage] : cases) {
    // The same order serves the four passes. It has to come off its import at the end of each
    // pass, or the next put would be refused because the order is already on one.
    local_order("0b01", status);
    const Json got = ok_json("put_po_on_import", {{"poId", "0b01"}});
    EXPECT_EQ(got["status"], stage) << status;
    // Requests are not cleared between passes, so the list grows and the last entry is the one
    // this pass sent.
    const auto posts = cloud_.requests_to("/rest/v1/import_shipments", "POST");
    // A new import is dated for its opening stage alone: one that starts at ordered has no date
    // for draft.
    EXPECT_EQ(posts.back().json()["status_dates"], (Json{{stage, today()}})) << status;
    EXPECT_EQ(ok_json("po_import", {{"poId", "0b01"}})["id"], got["id"]);
    EXPECT_EQ(ok_json("take_po_off_import", {{"poId", "0b01"}}), Json(nullptr));
    EXPECT_EQ(ok_json("po_import", {{"poId", "0b01"}}), Json(nullptr));
  }
}

// At 02:30 in Male (21:30 UTC the day before) every stage an import is dated with is the shop's
// day: a new import, one opened for an order, and a stage move.
TEST_F(PoSide, StagesAreDatedWithTheShopsDay) {
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
  // 21:30 UTC on 9 March plus the five hours of the business's zone is 02:30 on 10 March, so a
  // date taken from the UTC day would read 2025-03-09 and fail the checks below.
  ManualClock at(std::chrono::sys_days(std::chrono::year{2025} / std::chrono::March / 9) + std::chrono::hours{21} +
                 std::chrono::minutes{30});
  // Declared after the clock it is given, so it is destroyed first and does not outlive that
  // clock.
  ScopedClock installed(at);
  (void)ok_json("new_import");
  (void)ok_json("put_po_on_import", {{"poId", "0a01"}});
  const auto posts = cloud_.requests_to("/rest/v1/import_shipments", "POST");
  // Without the exact count the loop below would pass on an empty list.
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& post : posts) EXPECT_EQ(post.json()["status_dates"], (Json{{"draft", "2025-03-10"}}));

  // The draft date is older than the clock's day, so the check can tell a kept date from one
  // written again.
  cloud_import("1c", {{"status_dates", {{"draft", "2025-03-01"}}}});
  EXPECT_EQ(ok_json("set_import_stage", {{"id", "1c"}, {"to", "ordered"}}), Json(nullptr));
  const auto patches = cloud_.requests_to("/rest/v1/import_shipments", "PATCH");
  ASSERT_FALSE(patches.empty());
  // The stage move sends the whole map: the earlier draft date as it was, with ordered added
  // beside it.
  EXPECT_EQ(patches.back().json()["status_dates"], (Json{{"draft", "2025-03-01"}, {"ordered", "2025-03-10"}}));
}

// The local check of the order comes before the connection check, and the connection check before
// any request. What the cloud holds is looked at last.
TEST_F(PoSide, AnOrderNotHereOrAlreadyOnAnImportIsRefused) {
  // Cleared so that the empty list checked below speaks for these four refusals alone.
  cloud_.clear_requests();
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0c01"}}), "That order is not here.");
  // This order is in the local store, but under b2, and gets the same answer as an order that does
  // not exist.
  local_order("0c02", "approved", "b2");
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0c02"}}), "That order is not here.");
  offline();
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0c01"}}), "That order is not here.");
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0a01"}}), "This needs an internet connection.");
  EXPECT_TRUE(cloud_.requests().empty());

  sync_->online = true;
  sync_->probe_finds_cloud = true;
  cloud_import("1a");
  on_import("1a", "0a01");
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0a01"}}),
            "That order is already on another import. Take it off that one first.");
  // The order is already on 1a, the very import named here, and the answer is still the refusal:
  // putting it on twice is not treated as done.
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0a01"}, {"importId", "1a"}}),
            "That order is already on another import. Take it off that one first.");
  // The import made for it stays, empty.
  ASSERT_EQ(cloud_.rows("import_shipments").size(), 2u);
  // The one row is the one on_import made. Neither refused call added a second.
  EXPECT_EQ(cloud_.rows("import_shipment_orders").size(), 1u);
  // The import exists in the cloud under b2, so the business decides here and not whether the id
  // is found.
  cloud_import("2b", {}, "b2");
  EXPECT_EQ(error_of("put_po_on_import", {{"poId", "0a01"}, {"importId", "2b"}}), "That import is not here.");
}

TEST_F(PoSide, OpenImportsAndTheOrdersImportStayWithinTheBusiness) {
  cloud_import("1a", {{"status", "shipped"}, {"created_at", "2026-02-01"}});
  cloud_import("1b", {{"status", "delivered"}});
  cloud_import("1c", {{"status", "draft"}, {"created_at", "2026-03-01"}});
  cloud_import("2b", {}, "b2");
  // No status is no open import: the database leaves a null out of "not in"; and newest first
  // puts a null time ahead of every other, as the database sorts it.
  cloud_import("1d", {{"status", nullptr}});
  cloud_import("1e", {{"status", "draft"}, {"created_at", nullptr}});
  const Json open = ok_json("open_imports");
  // Of the six imports, 1b is delivered, 1d has no status and 2b belongs to b2, which leaves
  // three. They come as 1e with its null time, then 1c from March, then 1a from February.
  ASSERT_EQ(open.size(), 3u) << open.dump();
  EXPECT_EQ(open[0]["id"], "1e");
  EXPECT_EQ(open[1]["id"], "1c");
  // An entry carries these six fields, with null for those the import lacks. The creation time
  // decides the order but is not handed out.
  EXPECT_EQ(open[2], (Json{{"id", "1a"}, {"reference", "IMP-1a"}, {"status", "shipped"}, {"eta", nullptr},
                           {"mode", nullptr}, {"vessel", nullptr}}));
  // Another business's order row is neither read nor removed from here.
  on_import("2b", "0a01", "b2");
  EXPECT_EQ(ok_json("po_import", {{"poId", "0a01"}}), Json(nullptr));
  EXPECT_EQ(ok_json("take_po_off_import", {{"poId", "0a01"}}), Json(nullptr));
  // Taking the order off answered null although it matched nothing of b1, and the row of b2 is
  // still there.
  EXPECT_EQ(cloud_.rows("import_shipment_orders").size(), 1u);
}

// The service refuses a new row that its row rules do not let in with 403 and code 42501: each
// command answers what it answers when the cloud stored nothing.
TEST_F(PoSide, ANewRowTheRowRulesRefuseGetsTheCommandsOwnSentence) {
  // save_import_cost needs an import of this business to write to, so that the refusal comes from
  // the cost table.
  cloud_import("1a");
  const Json source = {{"docType", "quote"}, {"docId", "d0c1"}, {"supplierId", "5a"}, {"items", {{{"name", "Rice"}}}}};
  const Json cost = {{"cost_category_id", "cc"}, {"amount", 10}, {"currency_code", "usd"}, {"exchange_rate", 15.42}};
  const struct {
    const char* table;
    const char* cmd;
    Json args;
    const char* sentence;
  } cases[] = {
      {"import_shipments", "new_import", Json::object(), "The import was not opened."},
      {"import_shipments", "put_po_on_import", Json{{"poId", "0a01"}}, "The import was not opened."},
      {"import_shipments", "source_import", Json{{"input", source}}, "The import was not opened."},
      {"cloud_purchase_orders", "source_import", Json{{"input", source}}, "The import's goods were not saved."},
      {"po_landed_costs", "save_import_cost", Json{{"id", "1a"}, {"input", cost}}, "That cost is not on this import."},
      {"po_shipments", "save_po_shipment", Json{{"poId", "0a01"}, {"row", Json::object()}}, "The shipment was not saved."},
  };
  for (const auto& c : cases) {
    cloud_.refuse_changes(c.table, true);
    EXPECT_EQ(error_of(c.cmd, c.args), c.sentence) << c.cmd << " into " << c.table;
    // Lifted before the next case, so that a case meets a refusal in its own table alone.
    cloud_.refuse_changes(c.table, false);
  }
  EXPECT_EQ(cloud_.rows("import_shipments").size(), 1u);  // an import whose goods were refused is taken back
}

TEST_F(PoSide, ShipmentsAreSavedWithTheirNineColumnsOnly) {
  // The row mixes what is kept with what must not pass: a carrier to trim, a blank reference,
  // another order's id, a creation time and an unknown key.
  const Json first = ok_json("save_po_shipment", {{"poId", "0a01"},
                                                  {"row", {{"carrier", " DHL "}, {"tracking_reference", "  "}, {"notes", "fragile"},
                                                           {"purchase_order_id", "0fff"}, {"created_at", "x"}, {"extra", 1}}}});
  EXPECT_EQ(first["status"], "pending");
  const auto posts = cloud_.requests_to("/rest/v1/po_shipments", "POST");
  ASSERT_EQ(posts.size(), 1u);
  // The order comes from poId and not from the row, where 0fff was given. Blank or absent columns
  // are sent as null, and a missing status becomes pending.
  EXPECT_EQ(without_made_id(posts[0].json()), (Json{{"carrier", "DHL"}, {"tracking_reference", nullptr}, {"tracking_url", nullptr},
                                   {"container_number", nullptr}, {"bill_of_lading", nullptr}, {"shipped_date", nullptr},
                                   {"eta", nullptr}, {"status", "pending"}, {"notes", "fragile"},
                                   {"purchase_order_id", "0a01"}, {"created_by", user_}}));
  // The status is neither trimmed nor lowered before it is compared, unlike the carrier above.
  for (const char* status : {" arrived", "Arrived"}) {
    EXPECT_EQ(error_of("save_po_shipment", {{"poId", "0a01"}, {"row", {{"status", status}}}}),
              "Not a shipment status this app knows.");
  }
  const std::string id = first["id"];
  // An update replaces the nine columns as a whole: notes and carrier are not in this row, so
  // fragile and DHL are cleared to null. A caller has to send the full row to keep them.
  const Json updated = ok_json("save_po_shipment", {{"poId", "0a01"}, {"row", {{"id", id}, {"status", "arrived"}, {"eta", "2026-05-01"}}}});
  EXPECT_EQ(updated["notes"], nullptr);
  EXPECT_EQ(updated["carrier"], nullptr);
  EXPECT_EQ(updated["purchase_order_id"], "0a01");
  const auto patch = cloud_.requests_to("/rest/v1/po_shipments", "PATCH");
  ASSERT_EQ(patch.size(), 1u);
  // The nine columns are sent without the order or the creator, so an update cannot move a
  // shipment to another order.
  EXPECT_EQ(patch[0].json().size(), 9u);
  local_order("0a02", "sent");
  // The shipment belongs to 0a01. Saving it under 0a02, an order that is also here, changes
  // nothing and is answered as not saved.
  EXPECT_EQ(error_of("save_po_shipment", {{"poId", "0a02"}, {"row", {{"id", id}}}}), "The shipment was not saved.");
  EXPECT_EQ(ok_json("po_shipments", {{"poId", "0a01"}}).size(), 1u);
  EXPECT_EQ(ok_json("po_shipments", {{"poId", "0a02"}}), Json::array());

  // Only a shipment of an order of the open business kept here is reached.
  cloud_.put_rows("po_shipments", {Json{{"id", "9f"}, {"purchase_order_id", "0c0c"}}});
  EXPECT_EQ(error_of("po_shipments", {{"poId", "0c0c"}}), "That order is not here.");
  EXPECT_EQ(error_of("delete_po_shipment", {{"id", "9f"}}), "That shipment is not here.");
  // The refused deletion left the row in the cloud.
  EXPECT_NE(cloud_row("po_shipments", "9f"), Json(nullptr));
  EXPECT_EQ(ok_json("delete_po_shipment", {{"id", id}}), Json(nullptr));
  EXPECT_EQ(cloud_row("po_shipments", id), Json(nullptr));
  // Deleting a shipment that is already gone succeeds quietly, whereas 9f above, which exists but
  // belongs to an order not kept here, is refused.
  EXPECT_EQ(ok_json("delete_po_shipment", {{"id", id}}), Json(nullptr));
}

struct OfflineCall {
  const char* cmd;
  Json args;
};

TEST_F(PoSide, OfflineEveryCommandPastItsLocalChecksAsksForTheConnectionBeforeAnyRequest) {
  // Some arguments would fail a later check, such as the status nope or an array as the input of
  // source_import. That they still get the connection sentence shows that the connection is
  // checked first.
  const std::vector<OfflineCall> calls = {
      {"imports", Json::object()},
      {"new_import", Json::object()},
      {"save_import", {{"id", "1a"}, {"patch", {{"notes", "n"}}}}},
      {"import_file", {{"id", "1a"}}},
      {"set_import_stage", {{"id", "1a"}, {"to", "shipped"}}},
      {"delete_import", {{"id", "1a"}}},
      {"import_orders_available", Json::object()},
      {"put_orders_on_import", {{"id", "1a"}, {"poIds", {"0a01"}}}},
      {"save_import_cost", {{"id", "1a"}, {"input", {{"cost_category_id", "cc"}}}}},
      {"delete_import_cost", {{"id", "1a"}, {"costId", "c1"}}},
      {"source_import", {{"input", Json::array()}}},
      {"po_import", {{"poId", "0a01"}}},
      {"open_imports", Json::object()},
      {"put_po_on_import", {{"poId", "0a01"}}},
      {"take_po_off_import", {{"poId", "0a01"}}},
      {"po_shipments", {{"poId", "0a01"}}},
      {"save_po_shipment", {{"poId", "0a01"}, {"row", {{"status", "nope"}}}}},
      {"delete_po_shipment", {{"id", "9f"}}},
  };
  offline();
  cloud_.clear_requests();
  for (const auto& c : calls) EXPECT_EQ(error_of(c.cmd, c.args), "This needs an internet connection.") << c.cmd;
  EXPECT_TRUE(cloud_.requests().empty());

  // The role gate comes first of all.
  member("b1", user_, "cashier");
  // The connection is still off here, so the role sentence appearing now shows that the role is
  // checked before the connection.
  permission_row("p1", "b1", "cashier", "purchase_orders", false);
  for (const auto& c : calls) {
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // the beginning of the sentence and leaves the rest open.
    EXPECT_EQ(error_of(c.cmd, c.args).rfind("Your role does not have access to purchasing.", 0), 0u) << c.cmd;
  }
}

TEST_F(PoSide, HostileIdsReachThePathsOnlyAsTheCleanersKeepThem) {
  // The two cleaners treat this differently. One keeps hexadecimal digits, which leaves bedee (b,
  // e, d, e, e). The other keeps letters, digits and the underscore, which leaves
  // xbusiness_ideqother. Without the & and the = the text cannot add a condition to the query.
  const std::string hostile = "x&business_id=eq.other";
  const std::string bracket = "a,b)";
  cloud_.clear_requests();
  (void)call("save_import", {{"id", hostile}, {"patch", {{"notes", "n"}}}});
  (void)call("import_file", {{"id", bracket}});
  (void)call("delete_import", {{"id", hostile}});
  (void)call("delete_import_cost", {{"id", hostile}, {"costId", bracket}});
  (void)call("po_import", {{"poId", hostile}});
  (void)call("take_po_off_import", {{"poId", bracket}});
  // po_shipments first looks for the order in the local store, so one is stored under the hostile
  // id. Without it the command would stop before any request.
  local_order("x&business_id=eq.other", "approved");
  (void)call("po_shipments", {{"poId", hostile}});
  // Seven calls make eight requests, because delete_import first reads the goods of the import.
  // Deleting a cost stops after looking for the import, which is not found, so the cost's id does
  // not appear.
  const std::vector<std::string> want = {
      "/rest/v1/import_shipments?id=eq.bedee&business_id=eq.b1",
      "/rest/v1/import_shipments?select=*,forwarder:cloud_suppliers!import_shipments_forwarder_id_fkey(name)&id=eq.ab"
      "&business_id=eq.b1&limit=1",
      "/rest/v1/cloud_purchase_orders?select=id,items&business_id=eq.b1&import_goods_of=eq.bedee&order=id.asc&limit=1000",
      "/rest/v1/import_shipments?id=eq.bedee&business_id=eq.b1",
      "/rest/v1/import_shipments?select=id&id=eq.bedee&business_id=eq.b1&limit=1",
      "/rest/v1/import_shipment_orders?purchase_order_id=eq.xbusiness_ideqother&business_id=eq.b1"
      "&select=import_shipments%28id%2Creference%2Cstatus%2Ceta%2Cmode%2Cvessel%2Ccontainer_numbers%29",
      "/rest/v1/import_shipment_orders?purchase_order_id=eq.ab&business_id=eq.b1",
      "/rest/v1/po_shipments?purchase_order_id=eq.xbusiness_ideqother&select=*&order=id.asc&limit=1000",
  };
  std::vector<std::string> sent;
  for (const auto& r : cloud_.requests()) sent.push_back(r.target);
  EXPECT_EQ(sent, want);
}

}  // namespace
}  // namespace pos::test
