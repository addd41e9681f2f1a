// Two tills of one business on one cloud, each changing between syncs a row the other holds: a
// purchase order checked against its supplier's invoice while the other till receives goods on it
// or edits its lines, and a delivery area whose name was freed on a till that never saw the old
// area. Each case runs with either till pushing first and is checked on both tills and the cloud.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/delivery/service_areas.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/named_ids.hpp"
#include "core/util/text_case.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

constexpr const char* kSharedBiz = "biz-1";
constexpr const char* kSharedNine = "2024-05-01T09:00:00.000000+00:00";

using SharedStep = std::function<StoreResult<void>(Tx&)>;

StoreResult<void> shared_done(const StoreResult<Json>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

ChangeContext shared_ctx(const std::string& user) { return make_change_context(user, std::string(kSharedBiz)); }

// The supplier's invoice for `order`: its one line at `cost` a unit.
SharedStep invoice_at(const char* order, double quantity, double cost, const std::string& user) {
  return [=](Tx& tx) {
    InvoicedLine line;
    line.id = "line-1";
    line.product_id = "p1";
    line.name = "Tea";
    line.ordered_quantity = quantity;
    line.cost_per_unit = cost;
    return shared_done(apply_invoice_to_po(tx, shared_ctx(user), kSharedBiz, order, {line}, {"SUP-INV-7"}));
  };
}
// `quantity` of the sent order's line received into the shop.
SharedStep receive(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    ReceiveInput in;
    in.po_id = "po-sent";
    in.lines = {OrderReceiveLine{"line-1", quantity, std::nullopt, std::nullopt}};
    in.location_id = "shop";
    in.received_date = "2024-05-01";
    in.user_id = user;
    return shared_done(receive_po_goods(tx, kSharedBiz, in));
  };
}
// The draft's line edited to `quantity` at 10 a unit.
SharedStep edit_draft(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    PoInput o;
    o.id = "po-draft";
    o.business_id = kSharedBiz;
    o.supplier_id = "sup-1";
    o.user_id = user;
    PoLine line;
    line.id = "line-1";
    line.product_id = "p1";
    line.name = "Tea";
    line.ordered_quantity = quantity;
    line.cost_per_unit = 10;
    o.lines = {line};
    return shared_done(save_po_row(tx, o));
  };
}

class TwoTillsSharedRows : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_inventory_locations", "cloud_suppliers", "cloud_purchase_orders", "cloud_service_areas",
                   "cloud_delivery_options"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kSharedBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kSharedNine}}});
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kSharedBiz}, {"name", "Tea"}, {"price", 10},
                                            {"stock", 40}, {"track_stock", true}, {"updated_at", kSharedNine}}});
    cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "shop"}, {"business_id", kSharedBiz}, {"name", "Shop"},
                                                      {"is_default", true}, {"updated_at", kSharedNine}}});
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kSharedBiz}, {"name", "Tea estate"},
                                             {"updated_at", kSharedNine}}});
    auto line = [](double quantity, double cost) {
      return Json::array({Json{{"id", "line-1"}, {"productId", "p1"}, {"name", "Tea"}, {"orderedQuantity", quantity},
                               {"receivedQuantity", 0}, {"unitQuantity", 1}, {"costPerUnit", cost},
                               {"total", quantity * cost}}});
    };
    // A thousand teas ordered at 4 and sent to the estate; a draft of a hundred at 10.
    cloud_.put_rows("cloud_purchase_orders",
                    {Json{{"id", "po-sent"}, {"business_id", kSharedBiz}, {"supplier_id", "sup-1"},
                          {"order_number", "PO-1"}, {"status", "sent"}, {"items", line(1000, 4)}, {"subtotal", 4000},
                          {"total", 4000}, {"updated_at", kSharedNine}},
                     Json{{"id", "po-draft"}, {"business_id", kSharedBiz}, {"supplier_id", "sup-1"},
                          {"order_number", "PO-2"}, {"status", "draft"}, {"items", line(100, 10)}, {"subtotal", 1000},
                          {"total", 1000}, {"updated_at", kSharedNine}}});
    a_.start(cloud_, "a@example.com", kSharedBiz);
    b_.start(cloud_, "b@example.com", kSharedBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  Json cloud_row(const std::string& table, const std::string& id) { return test::cloud_row_of(cloud_, table, id); }
  test::TillKit& second(char first) { return first == 'a' ? b_ : a_; }
  test::TillKit& first_till(char first) { return first == 'a' ? a_ : b_; }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  test::TillKit a_, b_;
};

class TwoTillsOrderAndInvoice : public TwoTillsSharedRows, public ::testing::WithParamInterface<char> {};

// A receives 10 of the thousand teas ordered at 4 while B, not having seen the receipt, checks the
// supplier's invoice at 5 against the order: whichever reached the cloud second is undone on its
// till with its sentence, so the order is never repriced over goods already in the books, nor
// left with lines at 4 and a total of 5000 by the receipt's lines written over the invoice's.
TEST_P(TwoTillsOrderAndInvoice, AnInvoiceCheckedWhileGoodsComeInEndsOneWay) {
  const char first = GetParam();
  test::step_on_both_then_sync(clock_, a_, b_, receive(10, a_.user), invoice_at("po-sent", 1000, 5, b_.user), first,
                               3);
  if (HasFatalFailure()) return;
  const bool received = first == 'a';
  for (auto [who, order] : {std::pair{"cloud", cloud_row("cloud_purchase_orders", "po-sent")},
                            std::pair{"A", a_.row("cloud_purchase_orders", "po-sent")},
                            std::pair{"B", b_.row("cloud_purchase_orders", "po-sent")}}) {
    SCOPED_TRACE(who);
    const auto items = order.value("items", Json::array());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_f64(items[0], "costPerUnit").value_or(-1), received ? 4 : 5);
    EXPECT_EQ(json_f64(items[0], "receivedQuantity").value_or(-1), received ? 10 : 0);
    EXPECT_EQ(json_f64(order, "total").value_or(-1), received ? 4000 : 5000);
    EXPECT_EQ(json_f64(order, "subtotal").value_or(-1), received ? 4000 : 5000);
  }
  const double stock = received ? 50 : 40;
  EXPECT_EQ(json_f64(cloud_row("cloud_products", "p1"), "stock").value_or(-1), stock);
  EXPECT_EQ(json_f64(a_.row("cloud_products", "p1"), "stock").value_or(-1), stock);
  EXPECT_EQ(json_f64(b_.row("cloud_products", "p1"), "stock").value_or(-1), stock);
  // Repriced first, the receipt is undone with its batch and movement: the goods are received
  // again on the order at the invoice's price.
  EXPECT_EQ(second(first).attention(),
            std::vector<std::string>{std::string(received ? kSupplierInvoiceElsewhere : kReceiptOnRepricedOrder)});
  EXPECT_TRUE(first_till(first).attention().empty());
  const std::size_t batches = received ? 1 : 0;
  for (const auto& rows : {cloud_.rows("cloud_stock_adjustments"), a_.rows("cloud_stock_adjustments"),
                           b_.rows("cloud_stock_adjustments")}) {
    EXPECT_EQ(rows.size(), batches);
  }
  EXPECT_EQ(cloud_.rows("cloud_product_inventory").size(), batches);
  EXPECT_EQ(a_.rows("cloud_product_inventory").size(), batches);
  EXPECT_EQ(b_.rows("cloud_product_inventory").size(), batches);
}

// A draft's line edited to 120 at 10 on A while B checks the supplier's invoice (100 at 11) against
// it: one of the two stands everywhere, the other undone on its till with its sentence.
TEST_P(TwoTillsOrderAndInvoice, AnInvoiceCheckedWhileTheDraftIsEditedEndsOneWay) {
  const char first = GetParam();
  test::step_on_both_then_sync(clock_, a_, b_, edit_draft(120, a_.user), invoice_at("po-draft", 100, 11, b_.user),
                               first, 3);
  if (HasFatalFailure()) return;
  const bool edited = first == 'a';
  for (auto [who, order] : {std::pair{"cloud", cloud_row("cloud_purchase_orders", "po-draft")},
                            std::pair{"A", a_.row("cloud_purchase_orders", "po-draft")},
                            std::pair{"B", b_.row("cloud_purchase_orders", "po-draft")}}) {
    SCOPED_TRACE(who);
    const auto items = order.value("items", Json::array());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_f64(items[0], "orderedQuantity").value_or(-1), edited ? 120 : 100);
    EXPECT_EQ(json_f64(items[0], "costPerUnit").value_or(-1), edited ? 10 : 11);
    EXPECT_EQ(json_f64(order, "total").value_or(-1), edited ? 1200 : 1100);
  }
  EXPECT_EQ(second(first).attention(),
            std::vector<std::string>{std::string(edited ? kSupplierInvoiceElsewhere : kPurchaseOrderChangedElsewhere)});
  EXPECT_TRUE(first_till(first).attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsOrderAndInvoice, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(1, info.param) + "First"; });

// The area "north" was added, given its method "Boat" at 7.46 and switched off, all on a third
// till: the cloud holds it, and neither till here ever pulled it. Both add "North" before either
// syncs, A with a method "Ferry" under it: the area each makes has the id of the old one, yet the
// one new area stands everywhere, with Ferry under it, and the old area stays off with its Boat.
class TwoTillsAreaFreedUnseen : public TwoTillsSharedRows, public ::testing::WithParamInterface<char> {
 protected:
  std::string old_id_ = named_id(fmt::format("cloud_service_areas:{}:city_island:north", kSharedBiz));
};

TEST_P(TwoTillsAreaFreedUnseen, AddedAgainItIsANewAreaWithoutTheOldMethods) {
  const char first = GetParam();
  const std::string stamp = cloud_.stamp();
  cloud_.edit_rows("cloud_service_areas", [&](std::vector<Json>& rows) {
    rows.push_back(Json{{"id", old_id_}, {"business_id", kSharedBiz}, {"name", "north"}, {"type", "city_island"},
                        {"is_active", false}, {"delivery_fee", 0}, {"sort_order", 0}, {"updated_at", stamp}});
  });
  cloud_.edit_rows("cloud_delivery_options", [&](std::vector<Json>& rows) {
    rows.push_back(Json{{"id", "opt-boat"}, {"business_id", kSharedBiz}, {"service_area_id", old_id_},
                        {"name", "Boat"}, {"fee", 7.46}, {"is_free", false}, {"is_active", true}, {"sort_order", 0},
                        {"updated_at", stamp}});
  });
  const ServiceAreaInput north{.business_id = kSharedBiz, .name = "North", .type = "city_island"};
  const SharedStep add_with_ferry = [&](Tx& tx) -> StoreResult<void> {
    auto area = add_service_area_row(tx, shared_ctx(a_.user), north);
    if (!area) return std::unexpected(area.error());
    DeliveryOptionInput ferry{.business_id = kSharedBiz,
                              .service_area_id = area->value("id", ""),
                              .name = "Ferry",
                              .fee = 3};
    return shared_done(save_delivery_option_row(tx, shared_ctx(a_.user), ferry, "flat_rate"));
  };
  const SharedStep add = [&](Tx& tx) { return shared_done(add_service_area_row(tx, shared_ctx(b_.user), north)); };
  test::step_on_both_then_sync(clock_, a_, b_, add_with_ferry, add, first, 2);
  if (HasFatalFailure()) return;
  for (auto [who, areas, options] :
       {std::tuple{"cloud", cloud_.rows("cloud_service_areas"), cloud_.rows("cloud_delivery_options")},
        std::tuple{"A", a_.rows("cloud_service_areas"), a_.rows("cloud_delivery_options")},
        std::tuple{"B", b_.rows("cloud_service_areas"), b_.rows("cloud_delivery_options")}}) {
    SCOPED_TRACE(who);
    ASSERT_EQ(areas.size(), 2u);
    const Json& old = areas[0].value("id", "") == old_id_ ? areas[0] : areas[1];
    const Json& fresh = areas[0].value("id", "") == old_id_ ? areas[1] : areas[0];
    EXPECT_EQ(old.value("id", ""), old_id_);
    EXPECT_EQ(old.value("is_active", Json()), false);
    EXPECT_EQ(old.value("name", ""), "north");
    EXPECT_NE(fresh.value("id", ""), old_id_);
    EXPECT_EQ(fresh.value("is_active", Json()), true);
    EXPECT_EQ(fresh.value("name", ""), "North");
    ASSERT_EQ(options.size(), 2u);
    for (const auto& o : options) {
      if (o.value("name", "") == "Boat") {
        EXPECT_EQ(o.value("service_area_id", ""), old_id_);
        EXPECT_EQ(json_f64(o, "fee").value_or(-1), 7.46);
      } else {
        EXPECT_EQ(o.value("name", ""), "Ferry");
        EXPECT_EQ(o.value("service_area_id", ""), fresh.value("id", ""));
      }
    }
  }
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsAreaFreedUnseen, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(1, info.param) + "First"; });

}  // namespace
}  // namespace pos
