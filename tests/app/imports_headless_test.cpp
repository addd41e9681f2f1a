// An import from opening to shipping through the headless shell, as the front end drives it, with
// the program's own sync loop pushing the order that the stage move changed on this computer.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "tests/support/made_ids.hpp"
#include "tests/app/account_run.hpp"
#include "tests/support/import_tables.hpp"

namespace pos::test {
namespace {

class ImportsHeadless : public AccountRun {};

TEST_F(ImportsHeadless, AnImportIsOpenedEditedListedAndShippedWithItsOrder) {
  add_import_tables(cloud_);
  cloud_.on_rpc("next_import_reference", [](const FakeRequest&) { return FakeReply{200, Json("IMP-0001")}; });
  const Json order = {{"id", "0a01"}, {"business_id", "b1"}, {"order_number", "PO-1"}, {"status", "approved"},
                      {"supplier_id", "5a"}, {"items", Json::array({Json{{"name", "Rice"}}})}};
  cloud_.put_rows("cloud_purchase_orders", {order});
  start();
  owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", Json{{"email", "ana@reef.test"}, {"password", "correct horse"}})["businessId"], "b1");
  put_local("cloud_purchase_orders", order);

  const Json opened = value("new_import");
  ASSERT_EQ(opened["reference"], "IMP-0001");
  const std::string id = opened["id"];
  EXPECT_EQ(value("save_import", Json{{"id", id}, {"patch", {{"vessel", " MV Reef "}}}}), Json(nullptr));
  EXPECT_EQ(value("put_orders_on_import", Json{{"id", id}, {"poIds", {"0a01"}}}), Json(nullptr));
  const Json list = value("imports");
  ASSERT_EQ(list["shipments"].size(), 1u);
  EXPECT_EQ(list["shipments"][0]["vessel"], "MV Reef");
  EXPECT_EQ(list["shipments"][0]["import_shipment_orders"][0]["cloud_purchase_orders"]["order_number"], "PO-1");

  EXPECT_EQ(value("set_import_stage", Json{{"id", id}, {"to", "shipped"}}), Json(nullptr));
  const Json detail = value("import_file", Json{{"id", id}});
  EXPECT_EQ(detail["shipment"]["status"], "shipped");
  EXPECT_EQ(detail["shipment"]["departed_on"], today_in_zone(std::nullopt));
  // The order moved here reaches the cloud through the outbox, not by a request of the command.
  for (const auto& r : cloud_.requests_to("/rest/v1/cloud_purchase_orders", "PATCH")) {
    EXPECT_EQ(r.target.find("status=in."), std::string::npos) << r.target;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string pushed;
  while (std::chrono::steady_clock::now() < deadline) {
    pushed = cloud_.rows("cloud_purchase_orders").at(0).value("status", "");
    if (pushed == "in_transit") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(pushed, "in_transit");
}

// The checks of each step along one import's way, through the shell: what is sent and what is
// refused before anything is sent, the stage move over an order kept here and one kept only in the
// cloud, and the connection asked for first once the cloud is cut off.
TEST_F(ImportsHeadless, AlongOneImportEachStepSendsOnlyWhatItMayAndRefusesBeforeSending) {
  add_import_tables(cloud_);
  cloud_.on_rpc("next_import_reference", [](const FakeRequest&) { return FakeReply{200, Json("IMP-0002")}; });
  const Json ready = {{"supplier_id", "5a"}, {"items", Json::array({Json{{"name", "Rice"}}})}};
  Json here = {{"id", "0a01"}, {"business_id", "b1"}, {"order_number", "PO-1"}, {"status", "approved"}};
  here.update(ready);
  cloud_.put_rows("cloud_purchase_orders", {here});
  start();
  const std::string user = owner_with_business("ana@reef.test", "b1", "Reef Mart");
  ASSERT_EQ(value("sign_in", Json{{"email", "ana@reef.test"}, {"password", "correct horse"}})["businessId"], "b1");
  put_local("cloud_purchase_orders", here);
  settle_sync();
  const std::string today = today_in_zone(std::nullopt);
  const auto sent_to = [&](const std::string& path, const std::string& method) {
    return cloud_.requests_to(path, method).size();
  };

  // Opening: exactly the six fields.
  const std::string id = value("new_import")["id"];
  ASSERT_EQ(sent_to("/rest/v1/import_shipments", "POST"), 1u);
  EXPECT_EQ(without_made_id(cloud_.requests_to("/rest/v1/import_shipments", "POST")[0].json()),
            (Json{{"business_id", "b1"}, {"reference", "IMP-0002"}, {"status", "draft"}, {"mode", "sea"},
                  {"status_dates", {{"draft", today}}}, {"created_by", user}}));

  // Editing: only the import's own keys go, trimmed; a wrong mode goes nowhere.
  EXPECT_EQ(value("save_import", {{"id", id}, {"patch", {{"vessel", " MV Reef "}, {"status", "delivered"},
                                                         {"business_id", "b2"}, {"carrier", " "}}}}),
            Json(nullptr));
  Json edit = cloud_.requests_to("/rest/v1/import_shipments", "PATCH").back().json();
  EXPECT_TRUE(edit["updated_at"].is_string());
  edit.erase("updated_at");
  EXPECT_EQ(edit, (Json{{"vessel", "MV Reef"}, {"carrier", nullptr}}));
  const auto patches = sent_to("/rest/v1/import_shipments", "PATCH");
  EXPECT_EQ(error("save_import", {{"id", id}, {"patch", {{"mode", "Sea"}}}}), "An import goes by sea, air or courier.");
  EXPECT_EQ(sent_to("/rest/v1/import_shipments", "PATCH"), patches);

  // Orders on it: none sends nothing; the one kept here joins, and one kept only in the cloud is
  // put on it there.
  EXPECT_EQ(value("put_orders_on_import", {{"id", id}, {"poIds", Json::array()}}), Json(nullptr));
  EXPECT_EQ(sent_to("/rest/v1/import_shipment_orders", "POST"), 0u);
  EXPECT_EQ(value("put_orders_on_import", {{"id", id}, {"poIds", {"0a01"}}}), Json(nullptr));
  Json there = {{"id", "0a02"}, {"business_id", "b1"}, {"order_number", "PO-2"}, {"status", "approved"}};
  there.update(ready);
  cloud_.put_rows("cloud_purchase_orders", {there});
  cloud_.put_rows("import_shipment_orders", {Json{{"id", "o2"}, {"business_id", "b1"}, {"import_shipment_id", id},
                                                  {"purchase_order_id", "0a02"}}});
  // An order already on an import is refused on a new one, which stays empty.
  EXPECT_EQ(error("put_po_on_import", {{"poId", "0a01"}}),
            "That order is already on another import. Take it off that one first.");
  EXPECT_EQ(cloud_.rows("import_shipments").size(), 2u);
  EXPECT_EQ(cloud_.rows("import_shipment_orders").size(), 2u);

  // Costs: checked, then saved cleaned.
  const Json cost = {{"cost_category_id", "cc"}, {"amount", 10}, {"currency_code", "usd"}, {"exchange_rate", 15.42}};
  struct CostCase {
    Json change;
    const char* refusal;  // null: saved
    Json stored;
  };
  const CostCase costs[] = {
      {{{"amount", 0}}, nullptr, {{"amount", 0.0}}},
      {{{"amount", -1}}, "Type the amount.", {}},
      {{{"amount", " 12.50 "}}, nullptr, {{"amount", 12.5}}},
      {{{"currency_code", "mvr"}}, nullptr, {{"currency_code", "MVR"}}},
      {{{"amount_status", "Actual"}}, "A cost is an estimate or actual.", {}},
      {{{"allocatable", "false"}}, nullptr, {{"allocatable", true}}},
  };
  for (const auto& c : costs) {
    Json input = cost;
    input.update(c.change);
    if (c.refusal) {
      EXPECT_EQ(error("save_import_cost", {{"id", id}, {"input", input}}), c.refusal) << input.dump();
      continue;
    }
    const Json saved = value("save_import_cost", {{"id", id}, {"input", input}});
    for (const auto& [k, v] : c.stored.items()) EXPECT_EQ(saved[k], v) << k << " of " << input.dump();
  }
  EXPECT_EQ(cloud_.rows("po_landed_costs").size(), 4u);

  // Shipping: the import dated today; the order here sent then in transit through the outbox, the
  // one in the cloud by the two guarded requests.
  EXPECT_EQ(value("set_import_stage", {{"id", id}, {"to", "shipped"}}), Json(nullptr));
  Json moved = cloud_.requests_to("/rest/v1/import_shipments", "PATCH").back().json();
  EXPECT_EQ(moved["status"], "shipped");
  EXPECT_EQ(moved["departed_on"], today);
  EXPECT_EQ(moved["status_dates"]["ordered"], today);
  EXPECT_EQ(moved["status_dates"]["shipped"], today);
  EXPECT_EQ(run_->row("cloud_purchase_orders", "0a01")["status"], "in_transit");
  EXPECT_EQ(run_->count("SELECT count(*) FROM outbox WHERE row_id = '0a01' AND json_extract(data, '$.status') "
                        "IN ('sent', 'in_transit')"),
            2);
  std::vector<std::string> guarded;
  for (const auto& r : cloud_.requests_to("/rest/v1/cloud_purchase_orders", "PATCH")) {
    if (r.target.find("status=in.") != std::string::npos) guarded.push_back(r.target);
  }
  EXPECT_EQ(guarded, (std::vector<std::string>{
                         "/rest/v1/cloud_purchase_orders?business_id=eq.b1&id=in.(0a02)&status=in.(draft,approved)",
                         "/rest/v1/cloud_purchase_orders?business_id=eq.b1&id=in.(0a02)&status=in.(sent)"}));

  // A shipment of the order: pending unless said; a status of another spelling is refused.
  EXPECT_EQ(value("save_po_shipment", {{"poId", "0a01"}, {"row", {{"carrier", " DHL "}}}})["status"], "pending");
  EXPECT_EQ(error("save_po_shipment", {{"poId", "0a01"}, {"row", {{"status", " arrived"}}}}),
            "Not a shipment status this app knows.");

  // A hostile id reaches the path only with the characters the cleaner keeps.
  (void)run_->call("import_file", {{"id", "x&business_id=eq.other"}});
  const auto reads = cloud_.requests_to("/rest/v1/import_shipments", "GET");
  ASSERT_FALSE(reads.empty());
  EXPECT_NE(reads.back().target.find("id=eq.bedee&business_id=eq.b1"), std::string::npos) << reads.back().target;

  // Cut off: whatever passes its own checks asks for the connection and sends nothing.
  go_offline();
  const auto before = cloud_.requests().size();
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"imports", Json::object()},
           {"new_import", Json::object()},
           {"save_import", {{"id", id}, {"patch", {{"mode", "air"}}}}},
           {"set_import_stage", {{"id", id}, {"to", "arrived"}}},
           {"put_po_on_import", {{"poId", "0a01"}}},
           {"po_shipments", {{"poId", "0a01"}}}}) {
    EXPECT_EQ(error(cmd, args), "This needs an internet connection.") << cmd;
  }
  EXPECT_EQ(cloud_.requests().size(), before);
}

}  // namespace
}  // namespace pos::test
