// An import from opening to shipping through the headless shell, as the front end drives it, with
// the program's own sync loop pushing the order that the stage move changed on this computer.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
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

}  // namespace
}  // namespace pos::test
