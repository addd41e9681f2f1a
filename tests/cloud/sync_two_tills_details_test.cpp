// Two tills of one business on one cloud, each changing between syncs a detail of a row the other
// holds: an invoice's printing options, customer e-mail and profit workings; a web-shop order's
// lines and so the items of its delivery; a bill to sort's details; the purchase orders an import
// moves on a stage; and a register session counted and closed on one till while the other, holding
// the same session, takes a sale into its drawer. Each case runs with either till pushing first and
// is checked on both tills and the cloud.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_inbox.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/sales/record_sale.hpp"
#include "core/stock/import_stage_moves.hpp"
#include "core/store/meta.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/till/registers.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_edit.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::TillKit;

constexpr const char* kDetailsBiz = "biz-1";
constexpr const char* kDetailsNine = "2024-05-01T09:00:00.000000+00:00";
using DetailStep = std::function<StoreResult<void>(Tx&)>;

template <class T>
StoreResult<void> detail_done(const StoreResult<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}
ChangeContext details_ctx(const std::string& user) {
  return make_change_context(user, std::string(kDetailsBiz));
}

class TwoTillsDetails : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_inventory_locations", "cloud_customers", "cloud_invoices", "cloud_invoice_payments",
                   "cloud_suppliers", "cloud_purchase_orders", "cloud_bill_inbox", "cloud_webshop_orders",
                   "cloud_inventory_reservations", "cloud_delivery_orders", "cloud_delivery_updates",
                   "cloud_transactions", "cloud_registers", "cloud_register_sessions"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kDetailsBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_products",
                    {Json{{"id", "p1"}, {"business_id", kDetailsBiz}, {"name", "Tea"}, {"price", 10}, {"stock", 40},
                          {"track_stock", true}, {"updated_at", kDetailsNine}},
                     // Cakes are baked to order: no stock kept.
                     Json{{"id", "cake"}, {"business_id", kDetailsBiz}, {"name", "Cake"}, {"price", 10},
                          {"track_stock", false}, {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "shop"}, {"business_id", kDetailsBiz}, {"name", "Shop"},
                                                      {"is_default", true}, {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_customers", {Json{{"id", "c1"}, {"business_id", kDetailsBiz}, {"name", "Aminath"},
                                             {"outstanding_balance", 100}, {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_invoices",
                    {Json{{"id", "inv-1"}, {"business_id", kDetailsBiz}, {"invoice_number", "INV-0001"},
                          {"customer_id", "c1"}, {"customer_email", "aminath@example.com"}, {"type", "invoice"},
                          {"status", "sent"}, {"currency", "MVR"}, {"exchange_rate", 1},
                          {"items", Json::array({{{"name", "Tea"}, {"quantity", 10}, {"unit_price", 10},
                                                  {"total", 100}}})},
                          {"total", 100}, {"amount_paid", 0}, {"balance_due", 100}, {"payment_status", "unpaid"},
                          {"payments", Json::array()}, {"include_product_images", false},
                          {"send_payment_notification", true}, {"signatory_id", nullptr}, {"profit_data", nullptr},
                          {"issue_date", kDetailsNine}, {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kDetailsBiz}, {"name", "Tea estate"},
                                             {"updated_at", kDetailsNine}}});
    auto po_line = [](double quantity, double cost) {
      return Json::array({Json{{"id", "line-1"}, {"productId", "p1"}, {"name", "Tea"}, {"orderedQuantity", quantity},
                               {"receivedQuantity", 0}, {"unitQuantity", 1}, {"costPerUnit", cost},
                               {"total", quantity * cost}}});
    };
    // A draft of a hundred teas at 10, and a thousand at 4 sent to the estate, both on one import.
    cloud_.put_rows("cloud_purchase_orders",
                    {Json{{"id", "po-draft"}, {"business_id", kDetailsBiz}, {"supplier_id", "sup-1"},
                          {"order_number", "PO-1"}, {"status", "draft"}, {"items", po_line(100, 10)},
                          {"subtotal", 1000}, {"total", 1000}, {"updated_at", kDetailsNine}},
                     Json{{"id", "po-sent"}, {"business_id", kDetailsBiz}, {"supplier_id", "sup-1"},
                          {"order_number", "PO-2"}, {"status", "sent"}, {"items", po_line(1000, 4)},
                          {"subtotal", 4000}, {"total", 4000}, {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_bill_inbox",
                    {Json{{"id", "inbox-1"}, {"business_id", kDetailsBiz}, {"status", "to_review"},
                          {"file_name", "scan.pdf"}, {"supplier_name", nullptr}, {"total", nullptr},
                          {"attachments", Json::array()}, {"updated_at", kDetailsNine}}});
    // Two cakes ordered in the web shop, their delivery not gone out yet.
    const Json cakes = Json::array({{{"product_id", "cake"}, {"productId", "cake"}, {"name", "Cake"},
                                     {"quantity", 2}, {"base_quantity", 2}, {"unit_price", 10}, {"price", 10},
                                     {"total", 20}}});
    cloud_.put_rows("cloud_webshop_orders",
                    {Json{{"id", "web-1"}, {"business_id", kDetailsBiz}, {"order_number", "W-1"},
                          {"status", "confirmed"}, {"payment_status", "pending"}, {"delivery_method", "delivery"},
                          {"delivery_address", Json{{"formatted", "Main street 1"}}}, {"items", cakes},
                          {"subtotal", 20}, {"total", 20}, {"created_at", kDetailsNine},
                          {"updated_at", kDetailsNine}}});
    cloud_.put_rows("cloud_delivery_orders",
                    {Json{{"id", "del-1"}, {"business_id", kDetailsBiz}, {"order_number", "DO-1"},
                          {"webshop_order_id", "web-1"}, {"status", "pending"}, {"delivery_method", "delivery"},
                          {"items", Json::array({{{"name", "Cake"}, {"quantity", 2}}})},
                          {"delivery_address", Json{{"formatted", "Main street 1"}}}, {"updated_at", kDetailsNine}}});
    a_.start(cloud_, "a@example.com", kDetailsBiz);
    b_.start(cloud_, "b@example.com", kDetailsBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  Json cloud_row(const std::string& table, const std::string& id) { return test::cloud_row_of(cloud_, table, id); }
  // The row on the cloud and on each till, named for the failure's trace.
  std::vector<std::pair<std::string, Json>> everywhere(const std::string& table, const std::string& id) {
    return test::row_everywhere(cloud_, a_, b_, table, id);
  }
  std::vector<std::pair<std::string, std::vector<Json>>> all_rows(const std::string& table) {
    return test::rows_everywhere(cloud_, a_, b_, table);
  }
  TillKit& till(char which) { return which == 'a' ? a_ : b_; }
  TillKit& other(char which) { return which == 'a' ? b_ : a_; }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

// --- One field of one row set on both tills, or two of its fields set apart ------------------

// The step each till takes (A's with 'a', B's with 'b').
using DetailChange = std::function<DetailStep(const std::string& user, char which)>;

DetailChange document_patch(std::function<Json(char)> patch, std::string_view label, std::string_view refusal) {
  return [=](const std::string& user, char which) -> DetailStep {
    return [=](Tx& tx) {
      return detail_done(patch_document_row(tx, details_ctx(user), "inv-1", patch(which), label, refusal));
    };
  };
}
// A puts product pictures on the invoice and Aisha's signature; B, Hassan's signature.
const DetailChange kSettingsOnBoth = document_patch(
    [](char which) {
      return which == 'a' ? Json{{"include_product_images", true}, {"signatory_id", "u-aisha"}}
                          : Json{{"signatory_id", "u-hassan"}};
    },
    "Document settings", kDocumentSettingsElsewhere);
const DetailChange kEmailOnBoth = document_patch(
    [](char which) { return Json{{"customer_email", which == 'a' ? "aminath@work.example.com" : "ami@home.example.com"}}; },
    "Customer email", kDocumentEmailElsewhere);
const DetailChange kProfitOnBoth = document_patch(
    [](char which) { return Json{{"profit_data", Json{{"cost", which == 'a' ? 60 : 70}}}}; }, "Profit workings",
    kProfitWorkingsElsewhere);
DetailChange inbox_save(std::function<Json(char)> fields) {
  return [=](const std::string& user, char which) -> DetailStep {
    return [=](Tx& tx) {
      Json row = fields(which);
      row["id"] = "inbox-1";
      return detail_done(save_bill_inbox_row(tx, kDetailsBiz, user, row));
    };
  };
}

struct DetailClash {
  const char* name;
  std::string table, id;
  DetailChange change;
  // Each field with the value A's step leaves and B's.
  std::vector<std::tuple<std::string, Json, Json>> fields;
  std::string_view refusal;
};

const std::vector<DetailClash>& detail_clashes() {
  static const std::vector<DetailClash> all = {
      {"DocumentSettingsSetOnBoth", "cloud_invoices", "inv-1", kSettingsOnBoth,
       {{"signatory_id", "u-aisha", "u-hassan"}, {"include_product_images", true, false}},
       kDocumentSettingsElsewhere},
      {"CustomerEmailSetOnBoth", "cloud_invoices", "inv-1", kEmailOnBoth,
       {{"customer_email", "aminath@work.example.com", "ami@home.example.com"}}, kDocumentEmailElsewhere},
      {"ProfitWorkingsSavedOnBoth", "cloud_invoices", "inv-1", kProfitOnBoth,
       {{"profit_data", Json{{"cost", 60}}, Json{{"cost", 70}}}}, kProfitWorkingsElsewhere},
      // The bill's details go whole from this till's copy: the second save is undone whole, even
      // where it set another field, so its "missing" list is never worked out from a copy the
      // cloud's row no longer matches.
      {"BillToSortDetailsSavedOnBoth", "cloud_bill_inbox", "inbox-1",
       inbox_save([](char which) {
         return which == 'a' ? Json{{"supplier_name", "Tea estate"}} : Json{{"total", 120}};
       }),
       {{"supplier_name", "Tea estate", nullptr}, {"total", nullptr, 120}}, kBillToSortChangedElsewhere},
      {"BillToSortDiscardedWhileItsSupplierIsSet", "cloud_bill_inbox", "inbox-1",
       inbox_save([](char which) {
         return which == 'a' ? Json{{"supplier_name", "Tea estate"}} : Json{{"status", "discarded"}};
       }),
       {{"supplier_name", "Tea estate", nullptr}, {"status", "to_review", "discarded"}}, kBillToSortChangedElsewhere},
  };
  return all;
}

class TwoTillsOneDetail : public TwoTillsDetails, public ::testing::WithParamInterface<std::tuple<std::size_t, char>> {};

TEST_P(TwoTillsOneDetail, TheFirstStandsEverywhereAndTheSecondIsUndoneWithItsSentence) {
  const auto& c = detail_clashes()[std::get<0>(GetParam())];
  const char first = std::get<1>(GetParam());
  test::step_on_both_then_sync(clock_, a_, b_, c.change(a_.user, 'a'), c.change(b_.user, 'b'), first, 3);
  if (HasFatalFailure()) return;
  for (const auto& [who, row] : everywhere(c.table, c.id)) {
    SCOPED_TRACE(who);
    for (const auto& [field, on_a, on_b] : c.fields) {
      EXPECT_EQ(row.value(field, Json(nullptr)), first == 'a' ? on_a : on_b) << field;
    }
  }
  EXPECT_EQ(other(first).attention(), std::vector<std::string>{std::string(c.refusal)});
  EXPECT_TRUE(till(first).attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsOneDetail,
                         ::testing::Combine(::testing::Range<std::size_t>(0, detail_clashes().size()),
                                            ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(detail_clashes()[std::get<0>(info.param)].name) + "_" +
                                  std::string(1, std::get<1>(info.param)) + "First";
                         });

// A document's details set on one till while the other takes a payment on it or sets another of
// its details: both stand everywhere, nobody told, since neither wrote what the other set. The
// payment moves the invoice's version, which must not refuse the workings or the settings.
struct DetailsApart {
  const char* name;
  DetailStep (*on_a)(const std::string& user);
  DetailStep (*on_b)(const std::string& user);
  std::vector<std::pair<std::string, Json>> fields;  // what the invoice holds after both
};

DetailStep profit_of_60(const std::string& user) { return kProfitOnBoth(user, 'a'); }
DetailStep images_on(const std::string& user) { return kSettingsOnBoth(user, 'a'); }
DetailStep email_at_home(const std::string& user) { return kEmailOnBoth(user, 'b'); }
DetailStep pay_40(const std::string& user) {
  return [=](Tx& tx) {
    PaymentInput p;
    p.amount = 40;
    p.invoice_id = "inv-1";
    p.method = "cash";
    p.user_id = user;
    return detail_done(record_invoice_payment(tx, kDetailsBiz, p));
  };
}

const DetailsApart kDetailsApart[] = {
    {"ProfitWorkingsWhileItIsPaid", profit_of_60, pay_40,
     {{"profit_data", Json{{"cost", 60}}}, {"amount_paid", 40}, {"balance_due", 60}, {"payment_status", "partial"}}},
    {"SettingsWhileItIsPaid", images_on, pay_40,
     {{"include_product_images", true}, {"signatory_id", "u-aisha"}, {"amount_paid", 40}}},
    {"SettingsWhileTheEmailIsSet", images_on, email_at_home,
     {{"include_product_images", true}, {"customer_email", "ami@home.example.com"}}},
    {"ProfitWorkingsWhileTheEmailIsSet", profit_of_60, email_at_home,
     {{"profit_data", Json{{"cost", 60}}}, {"customer_email", "ami@home.example.com"}}},
};

class TwoTillsDetailsApart : public TwoTillsDetails,
                             public ::testing::WithParamInterface<std::tuple<std::size_t, char>> {};

TEST_P(TwoTillsDetailsApart, BothStandEverywhere) {
  const auto& c = kDetailsApart[std::get<0>(GetParam())];
  test::step_on_both_then_sync(clock_, a_, b_, c.on_a(a_.user), c.on_b(b_.user), std::get<1>(GetParam()), 3);
  if (HasFatalFailure()) return;
  for (const auto& [who, row] : everywhere("cloud_invoices", "inv-1")) {
    SCOPED_TRACE(who);
    for (const auto& [field, value] : c.fields) {
      if (value.is_number()) EXPECT_EQ(json_f64(row, field).value_or(-1), value.get<double>()) << field;
      else EXPECT_EQ(row.value(field, Json(nullptr)), value) << field;
    }
  }
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsDetailsApart,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kDetailsApart)),
                                            ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(kDetailsApart[std::get<0>(info.param)].name) + "_" +
                                  std::string(1, std::get<1>(info.param)) + "First";
                         });

// --- A web-shop order's lines edited, and the items of its delivery with them --------------

DetailStep cakes_to(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    ItemsEdit edit;
    edit.order_id = "web-1";
    edit.lines = {EditLine{"cake", quantity}};
    edit.by_user_id = user;
    return detail_done(edit_webshop_order_items(tx, kDetailsBiz, edit));
  };
}
DetailStep delivery_packed(const std::string& user) {
  return [=](Tx& tx) {
    DeliveryStatusChange change;
    change.business_id = kDetailsBiz;
    change.delivery_id = "del-1";
    change.status = "packed";
    change.by_user_id = user;
    return detail_done(delivery_status_row(tx, change));
  };
}

double cakes_in(const Json& row) {
  double sum = 0;
  for (const auto& item : row.value("items", Json::array())) sum += json_f64(item, "quantity").value_or(0);
  return sum;
}

// A raises W-1 to three cakes while B lowers it to one, or packs its delivery: the delivery leaves
// with the cakes of the order as it stands, never with one till's lines on the order and the
// other's in the box. The edit goes on the order's version, and so does the delivery's step.
struct OrderItemsCase {
  const char* name;
  DetailStep (*on_b)(const std::string& user);
  double b_cakes;             // what the order holds when B's step stands alone
  const char* status_after;   // the delivery's status once both synced
  std::string_view refusal_of_a, refusal_of_b;
};

DetailStep one_cake(const std::string& user) { return cakes_to(1, user); }

const OrderItemsCase kOrderItemsCases[] = {
    {"LinesEditedOnBoth", one_cake, 1, "pending", kOrderEditedElsewhere, kOrderEditedElsewhere},
    // Packed first, the edit is refused: what is in the box is what the order held. Edited first,
    // the box is packed with the three cakes and nobody is told.
    {"LinesEditedWhileTheDeliveryIsPacked", delivery_packed, 2, "packed", kOrderEditedElsewhere, ""},
};

class TwoTillsOrderItems : public TwoTillsDetails,
                           public ::testing::WithParamInterface<std::tuple<std::size_t, char>> {};

TEST_P(TwoTillsOrderItems, TheDeliveryCarriesTheOrdersLines) {
  const auto& c = kOrderItemsCases[std::get<0>(GetParam())];
  const char first = std::get<1>(GetParam());
  test::step_on_both_then_sync(clock_, a_, b_, cakes_to(3, a_.user), c.on_b(b_.user), first, 3);
  if (HasFatalFailure()) return;
  const double cakes = first == 'a' ? 3 : c.b_cakes;
  for (const auto& [who, order] : everywhere("cloud_webshop_orders", "web-1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(cakes_in(order), cakes);
    EXPECT_EQ(json_f64(order, "total").value_or(-1), cakes * 10);
  }
  for (const auto& [who, delivery] : everywhere("cloud_delivery_orders", "del-1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(cakes_in(delivery), cakes);
    EXPECT_EQ(json_str(delivery, "status").value_or(""), c.status_after);
  }
  const std::string_view refusal = first == 'a' ? c.refusal_of_b : c.refusal_of_a;
  if (refusal.empty()) EXPECT_TRUE(other(first).attention().empty());
  else EXPECT_EQ(other(first).attention(), std::vector<std::string>{std::string(refusal)});
  EXPECT_TRUE(till(first).attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsOrderItems,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kOrderItemsCases)),
                                            ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(kOrderItemsCases[std::get<0>(info.param)].name) + "_" +
                                  std::string(1, std::get<1>(info.param)) + "First";
                         });

// --- An import moved on a stage while the other till changes one of its orders --------------

DetailStep import_moves(std::vector<std::string> to_sent, std::vector<std::string> to_transit, const std::string& user) {
  return [=](Tx& tx) { return detail_done(move_po_status(tx, details_ctx(user), to_sent, to_transit)); };
}
DetailStep draft_line_to(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    PoInput o;
    o.id = "po-draft";
    o.business_id = kDetailsBiz;
    o.supplier_id = "sup-1";
    o.user_id = user;
    PoLine line;
    line.id = "line-1";
    line.product_id = "p1";
    line.name = "Tea";
    line.ordered_quantity = quantity;
    line.cost_per_unit = 10;
    o.lines = {line};
    return detail_done(save_po_row(tx, o));
  };
}
DetailStep draft_cancelled(const std::string& user) {
  return [=](Tx& tx) { return detail_done(set_po_status(tx, kDetailsBiz, "po-draft", "cancelled", user)); };
}
DetailStep ten_received(const std::string& user) {
  return [=](Tx& tx) {
    ReceiveInput in;
    in.po_id = "po-sent";
    in.lines = {OrderReceiveLine{"line-1", 10, std::nullopt, std::nullopt}};
    in.location_id = "shop";
    in.received_date = "2024-05-01";
    in.user_id = user;
    return detail_done(receive_po_goods(tx, kDetailsBiz, in));
  };
}

// A moves the import on (its draft sent to the estate, or its sent order on the water) while B
// edits or cancels the draft, or receives ten teas of the sent order: one of each pair stands
// everywhere; a receipt is never undone by the move, and an order is never sent that was cancelled.
struct StageMoveCase {
  const char* name;
  std::string order;
  std::vector<std::string> to_sent, to_transit;
  DetailStep (*on_b)(const std::string& user);
  const char* status_a_first;
  const char* status_b_first;
  double ordered_b_first;  // the order's line once B's step stood
  double received;         // received on the order, whichever first
  std::string_view refusal_of_a, refusal_of_b;
};

DetailStep draft_to_120(const std::string& user) { return draft_line_to(120, user); }

const StageMoveCase kStageMoveCases[] = {
    {"DraftSentWhileItsLineIsEdited", "po-draft", {"po-draft"}, {}, draft_to_120, "sent", "draft", 120, 0,
     kPurchaseOrderChangedElsewhere, kPurchaseOrderChangedElsewhere},
    {"DraftSentWhileItIsCancelled", "po-draft", {"po-draft"}, {}, draft_cancelled, "sent", "cancelled", 100, 0,
     kPurchaseOrderChangedElsewhere, kPurchaseOrderChangedElsewhere},
    // The receipt goes on the order's prices, not its version: moved on first, the receipt still
    // stands and the order is part received; received first, the move is undone.
    {"SentOrderOnTheWaterWhileGoodsComeIn", "po-sent", {}, {"po-sent"}, ten_received, "partial", "partial", 1000,
     10, kPurchaseOrderChangedElsewhere, ""},
};

class TwoTillsImportStage : public TwoTillsDetails,
                            public ::testing::WithParamInterface<std::tuple<std::size_t, char>> {};

TEST_P(TwoTillsImportStage, OneOfEachPairStandsEverywhere) {
  const auto& c = kStageMoveCases[std::get<0>(GetParam())];
  const char first = std::get<1>(GetParam());
  test::step_on_both_then_sync(clock_, a_, b_, import_moves(c.to_sent, c.to_transit, a_.user), c.on_b(b_.user), first,
                               3);
  if (HasFatalFailure()) return;
  const double ordered = c.order == "po-sent" ? 1000 : (first == 'a' ? 100 : c.ordered_b_first);
  for (const auto& [who, order] : everywhere("cloud_purchase_orders", c.order)) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_str(order, "status").value_or(""), first == 'a' ? c.status_a_first : c.status_b_first);
    const auto items = order.value("items", Json::array());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_f64(items[0], "orderedQuantity").value_or(-1), ordered);
    EXPECT_EQ(json_f64(items[0], "receivedQuantity").value_or(0), c.received);
  }
  for (const auto& [who, product] : everywhere("cloud_products", "p1")) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_f64(product, "stock").value_or(-1), 40 + c.received);
  }
  const std::string_view refusal = first == 'a' ? c.refusal_of_b : c.refusal_of_a;
  if (refusal.empty()) EXPECT_TRUE(other(first).attention().empty());
  else EXPECT_EQ(other(first).attention(), std::vector<std::string>{std::string(refusal)});
  EXPECT_TRUE(till(first).attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsImportStage,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kStageMoveCases)),
                                            ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(kStageMoveCases[std::get<0>(info.param)].name) + "_" +
                                  std::string(1, std::get<1>(info.param)) + "First";
                         });

// --- A register session counted and closed on one till while the other sells into it ---------

class TwoTillsSessionCount : public TwoTillsDetails, public ::testing::WithParamInterface<char> {
 protected:
  // A opens the session with a float of 400; B, set up from a copy of A's folder, holds it too.
  void open_on_both() {
    ASSERT_EQ(a_.act([&](Tx& tx) -> StoreResult<void> {
      OpenInput in;
      in.business_id = kDetailsBiz;
      in.opening_cash = 400;
      auto opened = open_register_session(tx, in);
      if (!opened) return std::unexpected(opened.error());
      session_ = json_str(*opened, "id").value_or("");
      return {};
    }),
              std::nullopt);
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    ASSERT_EQ(b_.act([&](Tx& tx) { return meta_set(tx, register_session_key(kDetailsBiz), session_); }), std::nullopt);
  }
  static DetailStep close_counting(double cash) {
    return [=](Tx& tx) {
      CloseInput in;
      in.business_id = kDetailsBiz;
      in.closing_cash = cash;
      return detail_done(close_register_session(tx, in));
    };
  }
  // Five cakes sold for 50 in cash into the drawer.
  static DetailStep cash_sale(const std::string& user) {
    return [=](Tx& tx) {
      Line cake;
      cake.line_id = "l1";
      cake.product_id = "cake";
      cake.name = "Cake";
      cake.quantity = 5;
      cake.unit_price = 10;
      cake.track_stock = false;
      Tender cash;
      cash.id = "cash";
      cash.kind = "cash";
      cash.label = "Cash";
      cash.amount = 50;
      SaleInput sale;
      sale.business_id = kDetailsBiz;
      sale.lines = {cake};
      sale.tenders = {cash};
      sale.cashier_id = user;
      sale.transaction_number = "T-B-1";
      return detail_done(
          record_sale(tx, sale, [](Connection&) -> StoreResult<std::string> { return std::string("T-B-1"); }));
    };
  }
  std::string session_;
};

// A counts the drawer at 400 and closes the session; B, not having seen the close, takes 50 in cash
// for a sale on the same session after that count. The sale names the session it was booked on,
// and the 50 is in the drawer beyond the count: whichever reaches the cloud first, the sale stands
// and the session's figures take it in, the count kept as made, so its difference shows the 50
// the count never saw instead of leaving it in no session's figures.
TEST_P(TwoTillsSessionCount, ASaleAfterTheCountIsTakenIntoTheSessionsFigures) {
  const char first = GetParam();
  open_on_both();
  if (HasFatalFailure()) return;
  test::step_on_both_then_sync(clock_, a_, b_, close_counting(400), cash_sale(b_.user), first, 3);
  if (HasFatalFailure()) return;
  for (const auto& [who, sales] : all_rows("cloud_transactions")) {
    SCOPED_TRACE(who);
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(json_f64(sales[0], "total").value_or(-1), 50);
    EXPECT_EQ(json_str(sales[0], "register_session_id").value_or(""), session_);
  }
  for (const auto& [who, session] : everywhere("cloud_register_sessions", session_)) {
    SCOPED_TRACE(who);
    EXPECT_EQ(json_str(session, "status").value_or(""), "closed");
    EXPECT_EQ(json_f64(session, "closing_cash").value_or(-1), 400);
    EXPECT_EQ(json_f64(session, "expected_cash").value_or(-1), 450);
    EXPECT_EQ(json_f64(session, "cash_difference").value_or(0), -50);
    EXPECT_EQ(json_f64(session, "total_cash").value_or(-1), 50);
  }
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

// Closed with nothing booked after its count, the session keeps the figures of its close: the pulls
// after it write nothing more of it.
TEST_F(TwoTillsSessionCount, ACloseWithNothingAfterItsCountIsNotWrittenAgain) {
  open_on_both();
  if (HasFatalFailure()) return;
  ASSERT_EQ(b_.act(cash_sale(b_.user)), std::nullopt);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_EQ(a_.act(close_counting(450)), std::nullopt);
  const Json closed = a_.row("cloud_register_sessions", session_);
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  for (const auto& [who, session] : everywhere("cloud_register_sessions", session_)) {
    SCOPED_TRACE(who);
    for (auto field : {"closing_cash", "expected_cash", "cash_difference", "total_cash", "closed_at"}) {
      EXPECT_EQ(session.value(field, Json(nullptr)), closed.value(field, Json(nullptr))) << field;
    }
    EXPECT_EQ(json_f64(session, "expected_cash").value_or(-1), 450);
  }
  const auto counts = [&] {
    auto g = lock_db(*a_.store);
    return outbox_counts(*g).value();
  }();
  EXPECT_EQ(counts.first, 0);
  EXPECT_TRUE(a_.attention().empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsSessionCount, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(1, info.param) + "First"; });

}  // namespace
}  // namespace pos
