/*
 * Runs deliveries through their life in the store: creation by hand, from a till sale or from a
 * web order, then status moves, driver assignment, collected cash, label data and cancelling. The
 * clock is fixed at noon, so stamps and time limits can be compared as exact text. A step may
 * leave a changed delivery, a log row, outbox entries in one group and a pending notice job, and
 * the fixture has a reader for each of these. Refusals are checked by comparing table counts
 * before and after, and by reading a row again where an in-place change would not show in the
 * counts.
 */
#include <chrono>
#include <limits>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_log.hpp"
#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

using namespace std::chrono;
using test::StoreTest;

constexpr std::string_view kDeliveryBiz = "biz-1";
constexpr std::string_view kDeliveryOther = "biz-2";
// The text form of the time the fixture's clock starts at. The two must change together, or every
// stamp comparison fails.
constexpr std::string_view kDeliveryNoon = "2026-03-01T12:00:00.000000+00:00";

class DeliveryStore : public StoreTest {
 protected:
  DeliveryStore() : clock_(sys_days(year{2026} / March / 1) + hours{12}), scoped_(clock_) {}

  // Writes the row directly, with no log row and no outbox entry, so a test can begin from any
  // state, such as a delivery that is already cancelled.
  void seed(std::string_view table, Json doc) { UNWRAP(upsert_row(conn(), table, doc)); }

  // Oldest first, so the order of writes within a step can be checked by index and back() is the
  // latest one.
  std::vector<OutboxRow> outbox() {
    std::vector<OutboxRow> out;
    auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    while (*st->step()) out.push_back(*read_outbox_row(*st));
    return out;
  }
  // Oldest first.
  std::vector<JobRow> jobs() {
    // The query gives the newest job first, so the list is copied in reverse to line up with the
    // order of the calls.
    auto newest_first = UNWRAP(jobs_by_status(conn(), "pending"));
    return {newest_first.rbegin(), newest_first.rend()};
  }
  // The clock stands still unless a test moves it, so many log rows share one created_at; rowid
  // breaks the tie in the order they were written.
  std::vector<Json> log_of(std::string_view delivery_id) {
    return UNWRAP(select_rows(conn(), "cloud_delivery_updates", "json_extract(data, '$.delivery_order_id') = ?1",
                              {std::string(delivery_id)}, "json_extract(data, '$.created_at'), rowid", 100, 0));
  }
  // Reads the stored row again instead of relying on what a call returned.
  Json delivery(std::string_view id) { return UNWRAP(get_row(conn(), "cloud_delivery_orders", id)).value(); }

  // Everything a refused call must leave as it was.
  struct Written {
    // These are row counts only: a delivery, order or counter changed in place leaves them equal.
    // Tests that must rule that out compare the row or its fields as well.
    std::int64_t deliveries, updates, outbox, jobs, meta;
    bool operator==(const Written&) const = default;
  };
  Written written() {
    auto n = [&](const char* sql) { return UNWRAP(conn().query_int(sql)); };
    return {n("SELECT count(*) FROM cloud_delivery_orders"), n("SELECT count(*) FROM cloud_delivery_updates"),
            n("SELECT count(*) FROM outbox"), n("SELECT count(*) FROM jobs"), n("SELECT count(*) FROM meta")};
  }

  // A pending delivery of the business made by hand.
  Json make_delivery(std::string_view business = kDeliveryBiz) {
    ManualDelivery in;
    in.business_id = business;
    // One item and a text address, with no invoice, sale or order behind it, so only the numbering
    // differs between calls.
    in.items = Json::array({{{"productName", "Water"}, {"quantity", 2}}});
    in.delivery_address = "Male";
    return UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }));
  }
  // Copies the text, so the id outlives the row it came from. A row without an id gives an empty
  // string.
  std::string id_of(const Json& row) { return std::string(json_str(row, "id").value_or("")); }

  // Must stay declared before scoped_, which is built from it: members are constructed in
  // declaration order and destroyed in reverse, so the clock exists for as long as scoped_ does.
  ManualClock clock_;
  ScopedClock scoped_;
};

// --- Creation by hand -------------------------------------------------------------------------

TEST_F(DeliveryStore, ByHandWritesTheSixteenKeysTheLogAndOneOutboxGroup) {
  seed("cloud_invoices", {{"id", "inv-1"}, {"business_id", kDeliveryBiz}});
  // This location is older, but the one marked is_default is chosen over it.
  seed("cloud_inventory_locations", {{"id", "loc-old"}, {"business_id", kDeliveryBiz}, {"created_at", "2025-01-01"}});
  seed("cloud_inventory_locations",
       {{"id", "loc-main"}, {"business_id", kDeliveryBiz}, {"is_default", true}, {"created_at", "2025-06-01"}});
  ManualDelivery in;
  in.business_id = kDeliveryBiz;
  // The item has no name or quantity and is stored exactly as given; creation by hand does not
  // reshape the items.
  in.items = Json::array({{{"sku", "W1"}}});
  // Links and texts are trimmed, and one that is blank afterwards counts as not given, so
  // transaction_id and carrier end up null.
  in.invoice_id = " inv-1 ";
  in.transaction_id = "   ";
  // The trimmed recipient name also fills contactPerson, and formatted is built from the parts
  // present, here just the island.
  in.delivery_address = Json::parse(R"({"recipientName":" Ali ","island":"Male"})");
  in.notes = "  ring twice ";
  in.carrier = "  ";
  in.tracking_number = " TN1 ";
  in.shipping_label_data = Json::parse(R"({"weight":2})");
  in.by = "Aisha";
  in.by_user_id = "user-9";

  const Json row = UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }));
  // The number is "DO", the till code and a count padded to four digits.
  EXPECT_EQ(row["order_number"], "DO-T1-0001");
  EXPECT_EQ(row["status"], "pending");
  EXPECT_EQ(row["delivery_method"], "delivery");
  EXPECT_EQ(row["invoice_id"], "inv-1");
  EXPECT_EQ(row["transaction_id"], nullptr);
  EXPECT_EQ(row["webshop_order_id"], nullptr);
  EXPECT_EQ(row["location_id"], "loc-main");
  EXPECT_EQ(row["items"], in.items);
  EXPECT_EQ(row["delivery_address"],
            Json::parse(R"({"contactPerson":"Ali","recipientName":"Ali","island":"Male","formatted":"Male"})"));
  EXPECT_EQ(row["delivery_notes"], "ring twice");
  EXPECT_EQ(row["carrier"], nullptr);
  EXPECT_EQ(row["tracking_number"], "TN1");
  EXPECT_EQ(row["shipping_label_data"], in.shipping_label_data);
  EXPECT_EQ(row["delivery_deadline"], nullptr);
  // Comparing the size catches a key that was added or lost without any other check noticing.
  EXPECT_EQ(row.size(), 16u + 3u);  // the sixteen keys plus id and the two times
  // The caller gets the same content that was stored, including the id and both times.
  EXPECT_EQ(delivery(id_of(row)), row);

  const auto log = log_of(id_of(row));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["message"], "Delivery order created for an invoice");
  EXPECT_EQ(log[0]["status"], "pending");
  EXPECT_EQ(log[0]["user_name"], "Aisha");
  EXPECT_EQ(log[0]["user_id"], "user-9");
  EXPECT_EQ(log[0]["update_type"], "status_change");

  const auto out = outbox();
  ASSERT_EQ(out.size(), 2u);
  // The delivery is queued before the log row that refers to it, and both carry one group id.
  EXPECT_EQ(out[0].table_name, "cloud_delivery_orders");
  EXPECT_EQ(out[0].label, "Delivery DO-T1-0001");
  EXPECT_EQ(out[1].table_name, "cloud_delivery_updates");
  EXPECT_EQ(out[1].label, std::nullopt);
  EXPECT_EQ(out[0].group_id, out[1].group_id);
  // Creating a delivery tells the customer nothing yet; notices are queued by status moves.
  EXPECT_TRUE(jobs().empty());
}

TEST_F(DeliveryStore, LocalNumbersFollowTheTillCodeAndNeverCutTheCount) {
  EXPECT_EQ(make_delivery()["order_number"], "DO-T1-0001");
  EXPECT_EQ(make_delivery()["order_number"], "DO-T1-0002");
  // Another business keeps its own count.
  EXPECT_EQ(make_delivery(kDeliveryOther)["order_number"], "DO-T1-0001");
  // The counter holds the last number given, under a key made of business, series and till code.
  // After 9999 the number simply grows to five digits, 10000, because four is only the minimum
  // width.
  UNWRAP(meta_set(conn(), "counter:biz-1:DO:T1", "9999"));
  EXPECT_EQ(make_delivery()["order_number"], "DO-T1-10000");
  // "T-2 A" is reduced to "T2A". The new code has a counter of its own, so the count starts again
  // at 1.
  UNWRAP(meta_set(conn(), "settings", R"({"till_code":"T-2 A","theme":"light"})"));
  EXPECT_EQ(make_delivery()["order_number"], "DO-T2A-0001");
  // A leading plus sign is accepted: "+41" reads as 41 and the next number is 0042.
  UNWRAP(meta_set(conn(), "counter:biz-1:DO:T2A", "+41"));
  EXPECT_EQ(make_delivery()["order_number"], "DO-T2A-0042");
  // A damaged counter goes on after the numbers the deliveries already carry.
  UNWRAP(meta_set(conn(), "counter:biz-1:DO:T2A", "junk"));
  // The highest number already carried under this code is DO-T2A-0042, so the series goes on with
  // 43 instead of starting again at 1 and repeating numbers.
  EXPECT_EQ(make_delivery()["order_number"], "DO-T2A-0043");

  // A number given by the caller is used exactly; an empty one takes the series.
  ManualDelivery in;
  in.business_id = kDeliveryBiz;
  in.items = Json::array({1});
  in.delivery_address = nullptr;
  // Unlike the links and notes, the number is not trimmed.
  in.number = " DO-77 ";
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }))["order_number"], " DO-77 ");
  // The result, 0044, directly follows 0043: the number supplied by the caller did not use up a
  // count.
  in.number = "";
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }))["order_number"], "DO-T2A-0044");
}

// Deliveries take their numbers from the local series every other record uses, under the till
// code cut to its ASCII letters and digits: the "DO" counter and the sales' "P" counter of one till.
TEST_F(DeliveryStore, DeliveryNumbersShareTheLocalSeriesAndItsTillCode) {
  UNWRAP(meta_set(conn(), "settings", R"({"till_code":"T 1","theme":"light"})"));
  UNWRAP(meta_set(conn(), "counter:biz-1:DO:T1", "41"));
  EXPECT_EQ(make_delivery()["order_number"], "DO-T1-0042");
  // The sales series starts at 1 although deliveries are at 42: the till code is shared, the
  // counter is not.
  EXPECT_EQ(UNWRAP(next_local_number(conn(), kDeliveryBiz, "P")), "P-T1-0001");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:biz-1:DO:T1")), "42");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:biz-1:P:T1")), "1");

  // A series used up refuses rather than wrapping round to numbers already given.
  UNWRAP(meta_set(conn(), "counter:biz-1:DO:T1", "18446744073709551615"));
  // The counter was just set to 2^64 - 1, the largest unsigned 64-bit value; one more would wrap
  // to 0 and the series would start over.
  const auto before = written();
  ManualDelivery in;
  in.business_id = kDeliveryBiz;
  in.items = Json::array({1});
  in.delivery_address = nullptr;
  auto refused = in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "The number series DO of this till is used up.");
  EXPECT_EQ(written(), before);
}

TEST_F(DeliveryStore, ByHandRefusalsWriteNothing) {
  seed("cloud_invoices", {{"id", "inv-foreign"}, {"business_id", kDeliveryOther}});
  seed("cloud_transactions", {{"id", "sale-foreign"}, {"business_id", kDeliveryOther}});
  seed("cloud_webshop_orders", {{"id", "ord-foreign"}, {"business_id", kDeliveryOther}});
  seed("cloud_inventory_locations", {{"id", "loc-foreign"}, {"business_id", kDeliveryOther}});
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // spoils a single field of an otherwise valid delivery.
    void (*edit)(ManualDelivery&);
    const char* sentence;
  };
  // The method is matched exactly, with neither case nor spaces forgiven. A record of another
  // business gets the same sentence as one that does not exist.
  const Case cases[] = {
      {"no items", [](ManualDelivery& m) { m.items = Json::array(); }, "A delivery needs at least one item."},
      {"method in capitals", [](ManualDelivery& m) { m.delivery_method = "Pickup"; },
       "A delivery is either delivered or picked up."},
      {"method with spaces", [](ManualDelivery& m) { m.delivery_method = " delivery"; },
       "A delivery is either delivered or picked up."},
      {"unknown invoice", [](ManualDelivery& m) { m.invoice_id = "inv-none"; }, "That invoice is not here."},
      {"foreign invoice", [](ManualDelivery& m) { m.invoice_id = "inv-foreign"; }, "That invoice is not here."},
      {"foreign sale", [](ManualDelivery& m) { m.transaction_id = "sale-foreign"; }, "That sale is not here."},
      {"foreign order", [](ManualDelivery& m) { m.webshop_order_id = "ord-foreign"; }, "That order is not here."},
      {"foreign location", [](ManualDelivery& m) { m.location_id = "loc-foreign"; }, "That location is not here."},
  };
  const auto before = written();
  for (const auto& c : cases) {
    // Built afresh for each case, so one case's edit cannot cause the next one's refusal.
    ManualDelivery in;
    in.business_id = kDeliveryBiz;
    in.items = Json::array({{{"name", "x"}}});
    in.delivery_address = "Male";
    c.edit(in);
    auto r = in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); });
    // Stops before error() is read on a result that holds a value; the case's text tells which one
    // it was.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text, c.sentence) << c.what;
    EXPECT_EQ(written(), before) << c.what;
  }
}

TEST_F(DeliveryStore, ByHandKeepsOddAddressesAsNullAndLogsTheFirstCarriedSource) {
  seed("cloud_transactions", {{"id", "sale-1"}, {"business_id", kDeliveryBiz}});
  // A number, an array, null and a blank text: none is a usable address, and each is stored as
  // null without refusing the delivery.
  for (const char* address : {"5", "[1]", "null", R"("   ")"}) {
    ManualDelivery in;
    in.business_id = kDeliveryBiz;
    in.items = Json::array({1});
    in.delivery_address = Json::parse(address);
    // An empty id is stored as null but still counts as the first source set when the log sentence
    // is chosen, so the log speaks of an invoice while the row links only to the sale.
    in.invoice_id = "";
    in.transaction_id = "sale-1";
    in.delivery_method = "pickup";
    const Json row = UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }));
    EXPECT_EQ(row["delivery_address"], nullptr) << address;
    EXPECT_EQ(row["invoice_id"], nullptr);
    EXPECT_EQ(row["transaction_id"], "sale-1");
    EXPECT_EQ(row["location_id"], nullptr);  // the business has no location
    EXPECT_EQ(row["delivery_method"], "pickup");
    EXPECT_EQ(log_of(id_of(row)).at(0)["message"], "Delivery order created for an invoice");
  }
}

TEST_F(DeliveryStore, ByHandWithADriverOrForAllLeavesItReadyToDispatch) {
  seed("profiles", {{"id", "drv-1"}, {"full_name", "Hassan"}});
  ManualDelivery in;
  in.business_id = kDeliveryBiz;
  in.items = Json::array({1});
  in.delivery_address = nullptr;
  // Opening to all goes through the same hand-on as a driver does, but leaves assigned_to and the
  // time limit null.
  in.open_to_all = true;
  const Json open = UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }));
  EXPECT_EQ(open["status"], "ready_to_dispatch");
  EXPECT_EQ(open["assigned_to"], nullptr);
  EXPECT_EQ(open["assignment_expires_at"], nullptr);
  auto log = log_of(id_of(open));
  // One row for the creation, still "pending", and a second for the hand-on that makes the
  // delivery ready.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["status"], "pending");
  EXPECT_EQ(log[1]["message"], "Package prepared and open for all available drivers");

  // The driver's name in the log message comes from the profiles row, while the delivery itself
  // stores only the user id.
  in.open_to_all = false;
  in.driver_user_id = "drv-1";
  const Json held = UNWRAP(in_tx([&](Tx& wtx) { return create_delivery_row(wtx, in); }));
  EXPECT_EQ(held["assigned_to"], "drv-1");
  // No minutes were given, so creation by hand applies its default: 12:00 plus 30 minutes.
  EXPECT_EQ(held["assignment_expires_at"], "2026-03-01T12:30:00.000000+00:00");  // 30 minutes by default
  EXPECT_EQ(log_of(id_of(held)).at(1)["message"], "Package prepared and assigned directly to Hassan (30 mins limit)");
  // Both writes of one creation travel in one outbox group.
  const auto out = outbox();
  // Counting back four entries reaches the start of the second creation: the delivery and its log
  // row, then the hand-on and its log row.
  EXPECT_EQ(out.back().group_id, out[out.size() - 4].group_id);
}

TEST_F(DeliveryStore, AFailedHandOnRolledBackLeavesNoDeliveryLogOrNumber) {
  make_delivery();
  const auto before = written();
  {
    // The transaction is opened by hand because create_delivery_row fails only after its first
    // writes, and those stay in the open transaction until tx leaves this block. The counts must
    // therefore be compared after the closing brace.
    auto tx = UNWRAP(Tx::begin(conn()));
    ManualDelivery in;
    in.business_id = kDeliveryBiz;
    in.items = Json::array({1});
    in.delivery_address = nullptr;
    in.driver_user_id = "drv-1";
    // The largest int64 cannot be added to a time of day without overflowing, so it is refused
    // instead of giving a wrong limit.
    in.minutes = std::numeric_limits<std::int64_t>::max();
    auto r = create_delivery_row(tx, in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "That time limit is too long for a driver.");
  }  // the caller rolls back
  EXPECT_EQ(written(), before);
  // The failed attempt's number is free again, because the counter was rolled back together with
  // the rows.
  EXPECT_EQ(make_delivery()["order_number"], "DO-T1-0002");
}

// --- Marking an order or an invoice delivered ----------------------------------------------------

TEST_F(DeliveryStore, MarkingAnOrderDeliversItsOpenDeliveriesAndTheOrder) {
  seed("cloud_webshop_orders", {{"id", "ord-1"}, {"business_id", kDeliveryBiz}, {"status", "confirmed"}, {"order_number", "W1"}});
  // "pending" and "failed" both count as open, so a failed delivery is marked too; only the
  // cancelled one is passed over.
  for (auto [id, status] : {std::pair{"d1", "pending"}, std::pair{"d2", "failed"}, std::pair{"d3", "cancelled"}}) {
    seed("cloud_delivery_orders", {{"id", id},
                                   {"business_id", kDeliveryBiz},
                                   {"webshop_order_id", "ord-1"},
                                   {"status", status},
                                   {"order_number", std::string("DO-") + id}});
  }
  const auto result = UNWRAP(in_tx([&](Tx& wtx) {
    return mark_delivered_row(wtx, {.business_id = std::string(kDeliveryBiz), .kind = "order", .id = "ord-1"});
  }));
  // The result lists just the deliveries that were changed, so "d3" is missing from it.
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]["id"], "d1");
  EXPECT_EQ(result[1]["id"], "d2");
  for (const auto& d : result) {
    EXPECT_EQ(d["status"], "delivered");
    EXPECT_EQ(d["delivered_at"], kDeliveryNoon);
    const auto log = log_of(id_of(d));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["message"], "Marked delivered by hand, without dispatch");
    // No name was passed in by, so the log row holds null instead of a made-up one.
    EXPECT_EQ(log[0]["user_name"], nullptr);
  }
  EXPECT_EQ(delivery("d3")["status"], "cancelled");
  const Json order = UNWRAP(get_row(conn(), "cloud_webshop_orders", "ord-1")).value();
  EXPECT_EQ(order["status"], "delivered");
  EXPECT_EQ(order["fulfilled_at"], kDeliveryNoon);
  EXPECT_EQ(order["fulfilled_by"], nullptr);
  // The order goes first in the step's group, before its deliveries.
  EXPECT_EQ(outbox().front().label, "Order W1");

  // A completed order keeps its status; an order without deliveries gives an empty list.
  seed("cloud_webshop_orders", {{"id", "ord-2"}, {"business_id", kDeliveryBiz}, {"status", "completed"}});
  // Success with an empty list is not a refusal: there was nothing to deliver and the order stays
  // "completed".
  EXPECT_TRUE(UNWRAP(in_tx([&](Tx& wtx) {
                return mark_delivered_row(wtx,
                                          {.business_id = std::string(kDeliveryBiz), .kind = "order", .id = "ord-2"});
              })).empty());
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_webshop_orders", "ord-2")).value()["status"], "completed");
}

TEST_F(DeliveryStore, MarkingAnInvoiceMakesOneDeliveredDeliveryOnlyWhenNoneWasDelivered) {
  // The invoice's method is spelled "Delivery" with a capital. It does not match "delivery"
  // exactly, so the new row becomes a pickup.
  seed("cloud_invoices", {{"id", "inv-1"},
                          {"business_id", kDeliveryBiz},
                          {"status", "sent"},
                          {"invoice_number", "INV-0007"},
                          {"customer_name", "Ali"},
                          {"delivery_method", "Delivery"},
                          {"items", Json::parse(R"([{"name":"Fan","quantity":2,"price":10}])")}});
  // A cancelled delivery does not count as delivered, so it does not stop a new one from being
  // made.
  seed("cloud_delivery_orders", {{"id", "d0"}, {"business_id", kDeliveryBiz}, {"invoice_id", "inv-1"}, {"status", "cancelled"}});
  // Shared by both calls, so the second repeats the first exactly and shows that marking twice is
  // harmless.
  const MarkDelivered in{.business_id = std::string(kDeliveryBiz), .kind = "invoice", .id = "inv-1", .by = "Aisha"};
  const auto made = UNWRAP(in_tx([&](Tx& wtx) { return mark_delivered_row(wtx, in); }));
  ASSERT_EQ(made.size(), 1u);
  const Json& d = made[0];
  EXPECT_EQ(d["status"], "delivered");
  EXPECT_EQ(d["delivered_at"], kDeliveryNoon);
  EXPECT_EQ(d["order_number"], "DO-T1-0001");
  EXPECT_EQ(d["delivery_method"], "pickup");  // only exactly "delivery" goes to an address
  EXPECT_EQ(d["delivery_notes"], "Invoice INV-0007");
  EXPECT_EQ(d["delivery_address"], Json::parse(R"({"contactNo":null,"contactPerson":"Ali","recipientName":"Ali"})"));
  // The invoice's items pass through the line mapping, which works out the total as 2 x 10 = 20.
  EXPECT_EQ(d["items"].at(0)["total"], 20.0);
  // Ten written keys plus the id and the two times, fewer than a delivery made by hand carries.
  EXPECT_EQ(d.size(), 10u + 3u);
  EXPECT_EQ(log_of(id_of(d)).at(0)["user_name"], "Aisha");

  // Now one is delivered: marking again writes nothing.
  const auto before = written();
  EXPECT_TRUE(UNWRAP(in_tx([&](Tx& wtx) { return mark_delivered_row(wtx, in); })).empty());
  EXPECT_EQ(written(), before);
}

TEST_F(DeliveryStore, MarkingDeliveredRefusesBeforeWritingAnything) {
  seed("cloud_invoices", {{"id", "quote"}, {"business_id", kDeliveryBiz}, {"type", "quotation"}});
  // Both a quote and expired. It gets the cancelled sentence, so the status is checked before the
  // type.
  seed("cloud_invoices", {{"id", "expired"}, {"business_id", kDeliveryBiz}, {"type", "quotation"}, {"status", "expired"}});
  // The only item is a text, which gives no delivery line, so the invoice counts as having no
  // items.
  seed("cloud_invoices", {{"id", "empty"}, {"business_id", kDeliveryBiz}, {"items", Json::array({"x"})}});
  seed("cloud_invoices", {{"id", "foreign"}, {"business_id", kDeliveryOther}});
  seed("cloud_webshop_orders", {{"id", "void"}, {"business_id", kDeliveryBiz}, {"status", "voided"}});
  // The kind is matched exactly and checked first: "Order" with the id "void" is refused for its
  // kind, not for the order's status. A "voided" order counts as cancelled.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Order", "void", "Only an order or an invoice is marked delivered."},
      {"sale", "void", "Only an order or an invoice is marked delivered."},
      {"order", "nothing", "That order is not here."},
      {"invoice", "foreign", "That invoice is not here."},
      {"order", "void", "A cancelled order is not delivered."},
      {"invoice", "expired", "A cancelled invoice is not delivered."},
      {"invoice", "quote", "A quote is not delivered; convert it to an invoice first."},
      {"invoice", "empty", "The invoice has no items to deliver."},
  };
  const auto before = written();
  for (const auto& [kind, id, sentence] : cases) {
    auto r = in_tx([&](Tx& wtx) {
      return mark_delivered_row(wtx, {.business_id = std::string(kDeliveryBiz), .kind = kind, .id = id});
    });
    ASSERT_FALSE(r.has_value()) << kind << " " << id;
    EXPECT_EQ(r.error().text, sentence);
  }
  EXPECT_EQ(written(), before);
}

// --- Till sales and web-shop orders ---------------------------------------------------------------

TEST_F(DeliveryStore, TillSaleDeliveryTakesTheCustomerIntoTheAddress) {
  // No location is marked as default, so the business's only one is used.
  seed("cloud_inventory_locations", {{"id", "loc-1"}, {"business_id", kDeliveryBiz}});
  // The caller supplies the context, and the delivery is queued under its group id, which lets it
  // travel with the sale's own changes.
  const auto ctx = make_change_context("cashier", std::string(kDeliveryBiz));
  const Json sale = Json::parse(R"({"id":"sale-1","business_id":"biz-1","transaction_number":"P-T1-0042",
      "customer_name":"Counter name","delivery_address":{"recipientName":"Bob","phone":"7771234","email":"  ",
      "island":"Male"},"items":[{"name":"Water","unit":"box","quantity":2,"total":30},"junk"]})");
  // Once a customer record is given, its name replaces both the counter name and the recipient in
  // the address. Its email is trimmed and replaces the blank one, and since it has no phone, the
  // phone becomes empty.
  const Json customer = Json::parse(R"({"name":"Ali","email":" ali@example.mv "})");
  const Json d = UNWRAP(in_tx(
      [&](Tx& wtx) { return delivery_from_sale(wtx, ctx, sale, customer, std::nullopt, std::string_view("   ")); }));
  // Without a number of its own the delivery takes "DO-" plus the sale's transaction number, so
  // the local series is not used.
  EXPECT_EQ(d["order_number"], "DO-P-T1-0042");
  EXPECT_EQ(d["transaction_id"], "sale-1");
  EXPECT_EQ(d["location_id"], "loc-1");
  EXPECT_EQ(d["delivery_notes"], nullptr);
  EXPECT_EQ(d["delivery_method"], "delivery");
  EXPECT_EQ(d["delivery_address"], Json::parse(R"({"contactPerson":"Ali","recipientName":"Ali","phone":"",
      "email":"ali@example.mv","island":"Male","formatted":"Male"})"));
  // The "junk" entry is skipped. The water line is reshaped with its unit in the name and a unit
  // price of 30 / 2 = 15.
  ASSERT_EQ(d["items"].size(), 1u);
  EXPECT_EQ(d["items"][0]["productName"], "Water (box)");
  EXPECT_EQ(d["items"][0]["unitPrice"], 15.0);
  EXPECT_EQ(d.size(), 9u + 3u);
  // Unlike creation by hand, a delivery from a sale writes no log row, so the outbox gets a single
  // entry.
  EXPECT_TRUE(log_of(id_of(d)).empty());
  const auto out = outbox();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label, "Delivery for P-T1-0042");
  EXPECT_EQ(out[0].group_id, ctx.group_id);

  // A text address without a customer is for a walk-in; no address records nobody.
  const Json walk_in = Json::parse(R"({"business_id":"biz-1","delivery_address":" Male ","items":[]})");
  const Json w = UNWRAP(in_tx([&](Tx& wtx) {
    return delivery_from_sale(wtx, ctx, walk_in, std::nullopt, std::string_view("DO-9"), std::nullopt);
  }));
  // A text address is kept with its spaces, and the name "Walk-in" fills both name fields.
  EXPECT_EQ(w["delivery_address"], Json::parse(R"({"contactPerson":"Walk-in","recipientName":"Walk-in","phone":"",
      "formatted":" Male "})"));
  EXPECT_EQ(w["order_number"], "DO-9");
  EXPECT_EQ(w["items"], Json::array());
  // With no address in the sale, the customer record is left out as well and the address is null.
  // There is no transaction number either, so only the "DO-" prefix remains.
  const Json none = UNWRAP(in_tx([&](Tx& wtx) {
    return delivery_from_sale(wtx, ctx, Json::parse(R"({"business_id":"biz-1"})"), customer, std::nullopt,
                              std::nullopt);
  }));
  EXPECT_EQ(none["delivery_address"], nullptr);
  EXPECT_EQ(none["order_number"], "DO-");
}

TEST_F(DeliveryStore, WebOrderGetsOneDeliveryAndItsOpenDeliveriesCanBeCancelled) {
  const auto ctx = make_change_context(std::nullopt, std::string(kDeliveryBiz));
  // Here the method ignores case, so "PICKUP" becomes "pickup", unlike in creation by hand. The
  // address is copied untouched even as an array, and estimated_delivery turns into the deadline.
  Json order = Json::parse(R"({"id":"ord-1","business_id":"biz-1","order_number":"W1042","status":"confirmed",
      "delivery_method":"PICKUP","delivery_address":["kept as given"],"notes":"gate 2","estimated_delivery":5,
      "items":[{"productId":"p1","productName":"Fan","quantity":1,"unitPrice":100}]})");
  // An empty number counts as not given, so the number is built from the order's: "DO-W1042".
  const auto made = UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return delivery_for_web_order(wtx, ctx, order, std::string_view("")); }));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)["order_number"], "DO-W1042");
  EXPECT_EQ((*made)["delivery_method"], "pickup");
  EXPECT_EQ((*made)["delivery_address"], Json::array({"kept as given"}));
  EXPECT_EQ((*made)["delivery_notes"], "gate 2");
  EXPECT_EQ((*made)["delivery_deadline"], 5);
  EXPECT_EQ((*made)["scheduled_pickup_time"], nullptr);
  EXPECT_EQ((*made)["items"].at(0)["total"], 100.0);
  EXPECT_EQ(outbox().back().label, "Delivery for W1042");

  // Cancelling it: only status and notes change, with a log row; a second cancel finds nothing open.
  UNWRAP(
      in_tx([&](Tx& wtx) { return cancel_web_order_delivery(wtx, ctx, kDeliveryBiz, "ord-1", "Changed to pickup"); }));
  const Json cancelled = delivery(id_of(*made));
  EXPECT_EQ(cancelled["status"], "cancelled");
  // The reason replaces the earlier note "gate 2" and is also the message of the log row.
  EXPECT_EQ(cancelled["delivery_notes"], "Changed to pickup");
  EXPECT_EQ(log_of(id_of(*made)).at(0)["message"], "Changed to pickup");
  const auto before = written();
  UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return cancel_web_order_delivery(wtx, ctx, kDeliveryBiz, "ord-1", "again"); }));
  EXPECT_EQ(written(), before);

  // The order keeps that one delivery, even cancelled; a cancelled order gets none.
  const auto again = UNWRAP(in_tx([&](Tx& wtx) { return delivery_for_web_order(wtx, ctx, order, std::nullopt); }));
  // The existing row is handed back, cancelled or not; repeating the call makes no second delivery
  // and writes nothing.
  EXPECT_EQ(id_of(again.value()), id_of(*made));
  // With a new id there is no earlier delivery to find, so the empty result can only come from the
  // cancelled status. It is a success without a value, not a refusal.
  order["id"] = "ord-2";
  order["status"] = "cancelled";
  EXPECT_FALSE(
      UNWRAP(in_tx([&](Tx& wtx) { return delivery_for_web_order(wtx, ctx, order, std::nullopt); })).has_value());
  EXPECT_EQ(written(), before);

  order["status"] = "confirmed";
  // A method that is not recognised falls back to "delivery", and missing items give an empty
  // array instead of a refusal.
  order["delivery_method"] = "boat";
  order.erase("items");
  const auto second = UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return delivery_for_web_order(wtx, ctx, order, std::string_view("DO-X")); }));
  EXPECT_EQ((*second)["delivery_method"], "delivery");
  EXPECT_EQ((*second)["items"], Json::array());
  EXPECT_EQ((*second)["order_number"], "DO-X");
}

// --- Status moves, the log and the notices ---------------------------------------------------------

TEST_F(DeliveryStore, StatusMovesStampLogAndQueueOneNoticePerRealChange) {
  // The seeded tracking number shows later whether a move that sets only the carrier leaves it
  // alone.
  seed("cloud_delivery_orders", {{"id", "d1"},
                                 {"business_id", kDeliveryBiz},
                                 {"order_number", "DO-T1-0042"},
                                 {"status", "pending"},
                                 {"webshop_order_id", "ord-1"},
                                 {"tracking_number", "OLD"}});
  // Each optional edit is run on the change before the transaction begins, so a call such as
  // set("packed") sends a status and nothing more.
  auto set = [&](std::string status, auto... edits) {
    DeliveryStatusChange ch{.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .status = std::move(status)};
    (edits(ch), ...);
    return UNWRAP(in_tx([&](Tx& wtx) { return delivery_status_row(wtx, ch); }));
  };

  Json d = set("picking");
  EXPECT_TRUE(jobs().empty());
  // "preparing" is the move that stamps picked_at and queues the first notice; "picking" before it
  // queued none.
  d = set("preparing");
  EXPECT_EQ(d["picked_at"], kDeliveryNoon);
  d = set("packed");
  // Kept so that the repeated "packed" below can be shown to reuse the code instead of making a
  // new one.
  const std::string code = d["pickup_code"].get<std::string>();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
  EXPECT_EQ(d["ready_to_dispatch"], true);
  // Without this step both "packed" moves would share a stamp. With it, packed_at moves to 12:01
  // while the pickup code stays the same.
  clock_.advance(minutes{1});
  d = set("packed");
  EXPECT_EQ(d["pickup_code"], code);
  EXPECT_EQ(d["packed_at"], "2026-03-01T12:01:00.000000+00:00");
  d = set("out_for_delivery", [](auto& ch) { ch.carrier = "Coast"; });
  EXPECT_EQ(d["tracking_number"], "OLD");
  EXPECT_EQ(d["carrier"], "Coast");
  // The notes of a failed move go into failure_reason and the log message; delivery_notes is not
  // even created.
  d = set("failed", [](auto& ch) { ch.notes = "Customer not home"; });
  EXPECT_EQ(d["failure_reason"], "Customer not home");
  EXPECT_FALSE(d.contains("delivery_notes"));
  // No method is given, so the money counts as cash, and by is recorded as the person who
  // collected it.
  d = set("delivered", [](auto& ch) { ch.collected_amount = 25.5; ch.by = "Hassan"; });
  EXPECT_EQ(d["payment_collected_amount"], 25.5);
  EXPECT_EQ(d["payment_collected_method"], "cash");
  EXPECT_EQ(d["payment_collected_by"], "Hassan");
  // Empty notes still count as notes, so this log message is "" and not "Status set to delivered".
  d = set("delivered", [](auto& ch) { ch.notes = ""; });

  const auto log = log_of("d1");
  std::vector<std::string> messages;
  for (const auto& row : log) messages.push_back(row["message"].get<std::string>());
  // All eight moves are logged, including the repeated "packed" and "delivered".
  EXPECT_EQ(messages, (std::vector<std::string>{"Status set to picking", "Status set to preparing",
                                                "Status set to packed", "Status set to packed",
                                                "Status set to out for delivery", "Customer not home",
                                                "Status set to delivered", ""}));

  const auto queued = jobs();
  std::vector<std::string> events;
  for (const auto& j : queued) events.push_back(j.payload["eventType"].get<std::string>());
  // preparing, packed, out_for_delivery, failed, delivered; the repeats queue nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"order_created", "order_ready", "order_dispatched", "order_failed",
                                              "order_delivered"}));
  const JobRow& last = queued.back();
  EXPECT_EQ(last.kind, "notify_delivery");
  EXPECT_EQ(last.label, "Tell the customer DO-T1-0042 is delivered");
  EXPECT_EQ(last.payload, Json::parse(R"({"businessId":"biz-1","deliveryOrderId":"d1","eventType":"order_delivered",
      "orderId":"ord-1"})"));
  // The notice names the delivery row it depends on, the same row the status move changed.
  EXPECT_EQ(last.depends_on, (std::vector<JobDependency>{{"cloud_delivery_orders", "d1"}}));
  EXPECT_EQ(queued[2].label, "Tell the customer DO-T1-0042 is out for delivery");
  const auto out = outbox();
  ASSERT_GE(out.size(), 2u);
  // Two entries back is the delivery's change, and the last one is its log row.
  EXPECT_EQ(out[out.size() - 2].label, "Delivery DO-T1-0042");  // the change, then its log row
  EXPECT_EQ(out.back().table_name, "cloud_delivery_updates");
}

TEST_F(DeliveryStore, CancelledDeliveryCanReopenButIsNeverDelivered) {
  seed("cloud_delivery_orders", {{"id", "d1"}, {"business_id", kDeliveryBiz}, {"status", "cancelled"}});
  const auto before = written();
  // The refused move also carries cash, so this checks that neither the status nor the money is
  // written.
  auto refused = in_tx([&](Tx& wtx) {
    return delivery_status_row(
        wtx,
        {.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .status = "delivered", .collected_amount = 50});
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "A cancelled delivery is not delivered.");
  EXPECT_EQ(written(), before);
  // The counts cannot show a field set on an existing row, so the absence of the amount is checked
  // directly.
  EXPECT_FALSE(delivery("d1").contains("payment_collected_amount"));

  // Every other move stays open, including the reopen the web shop makes; then it may be delivered.
  const Json reopened = UNWRAP(in_tx([&](Tx& wtx) {
    return delivery_status_row(wtx,
                               {.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .status = "pending"});
  }));
  EXPECT_EQ(reopened["status"], "pending");
  // The very change refused above is accepted once the delivery is pending again, cash included.
  const Json done = UNWRAP(in_tx([&](Tx& wtx) {
    return delivery_status_row(
        wtx,
        {.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .status = "delivered", .collected_amount = 50});
  }));
  EXPECT_EQ(done["payment_collected_amount"], 50.0);
  // A delivered one may still be cancelled (no transition table).
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) {
              return delivery_status_row(
                  wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .status = "cancelled"});
            }))["status"],
            "cancelled");
}

// A cancelled order's or invoice's goods stay here: none of its deliveries is handed to a driver,
// reopened, moved a step or delivered with cash, and nothing is written (no change queued, no
// stock or cash moved); a delivered or cancelled delivery is not handed to a driver either.
// Cancelling stays open.
TEST_F(DeliveryStore, ACancelledDocumentsDeliveryNeverGoesOut) {
  // The same cases run for orders and for invoices; only the table, the linking column and the
  // sentence differ.
  struct Document {
    const char* table;
    const char* link;  // the delivery's column naming it
    const char* id;
    std::string gone;
  };
  const Document documents[] = {
      {"cloud_webshop_orders", "webshop_order_id", "o1", "This order was cancelled, so its delivery does not go out."},
      {"cloud_invoices", "invoice_id", "inv-1", "This invoice was cancelled, so its delivery does not go out."},
  };
  const std::string not_handed = "A delivered or cancelled delivery is not handed to a driver.";
  // Its stock of 8 is compared as a whole row after the refusals, to show that no goods moved.
  seed("cloud_products", {{"id", "p1"}, {"business_id", kDeliveryBiz}, {"name", "Fan"}, {"stock", 8}});
  // Linked to no document, so its refusal rests on its own "delivered" status.
  seed("cloud_delivery_orders", {{"id", "d3"}, {"business_id", kDeliveryBiz}, {"status", "delivered"}});
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc.table);
    const Json fans = Json::array({{{"product_id", "p1"}, {"name", "Fan"}, {"quantity", 2}, {"price", 10}}});
    seed(doc.table, {{"id", doc.id}, {"business_id", kDeliveryBiz}, {"status", "cancelled"}, {"items", fans},
                     {"inventory_status", "released"}});
    // The document id is part of each delivery id ("o1-d1", "inv-1-d1"), so the second round does
    // not overwrite the rows of the first.
    const std::string d1 = std::string(doc.id) + "-d1", d2 = std::string(doc.id) + "-d2";
    seed("cloud_delivery_orders", {{"id", d1}, {"business_id", kDeliveryBiz}, {"status", "cancelled"}, {doc.link, doc.id}});
    seed("cloud_delivery_orders", {{"id", d2}, {"business_id", kDeliveryBiz}, {"status", "pending"}, {doc.link, doc.id}});
    struct Case {
      std::string delivery;
      const char* step;  // "assign" or a status
      std::optional<double> cash;
      std::string refusal;
    };
    // The sentences show the order of the checks. Assigning looks at the delivery's own status
    // first, so d1 gets not_handed and the pending d2 gets the document's sentence. A status move
    // looks at the document first, so delivering the cancelled d1 also gets the document's
    // sentence.
    const std::vector<Case> cases = {
        {d1, "assign", std::nullopt, not_handed}, {d2, "assign", std::nullopt, doc.gone},
        {"d3", "assign", std::nullopt, not_handed}, {d1, "pending", std::nullopt, doc.gone},
        {d1, "delivered", 40, doc.gone},            {d2, "delivered", 40, doc.gone},
        {d2, "ready_to_dispatch", std::nullopt, doc.gone}, {d2, "out_for_delivery", std::nullopt, doc.gone},
    };
    const auto before = written();
    const Json product = UNWRAP(get_row(conn(), "cloud_products", "p1")).value();
    const Json document = UNWRAP(get_row(conn(), doc.table, doc.id)).value();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.delivery + " " + c.step);
      auto result = in_tx([&](Tx& wtx) {
        // c.step is a char pointer, and a plain == would compare addresses; the string_view
        // compares the text.
        if (std::string_view(c.step) == "assign") {
          return assign_delivery_row(wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = c.delivery});
        }
        return delivery_status_row(wtx, {.business_id = std::string(kDeliveryBiz),
                                         .delivery_id = c.delivery,
                                         .status = c.step,
                                         .collected_amount = c.cash});
      });
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, c.refusal);
      EXPECT_EQ(written(), before);
    }
    EXPECT_EQ(delivery(d1)["status"], "cancelled");
    EXPECT_EQ(delivery(d2)["status"], "pending");
    EXPECT_FALSE(delivery(d2).contains("payment_collected_amount"));
    // The product and the document are compared in full, since a change to either would leave
    // every count as it was.
    EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_products", "p1")).value(), product);
    EXPECT_EQ(UNWRAP(get_row(conn(), doc.table, doc.id)).value(), document);
    // The one move still allowed while the document is cancelled.
    EXPECT_EQ(UNWRAP(in_tx([&](Tx& wtx) {
                return delivery_status_row(
                    wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = d2, .status = "cancelled"});
              }))["status"],
              "cancelled");
  }
}

// Each collection lives in its own log row; the delivery shows the one that stands. A second
// collection waits for a cancellation to clear the first, and the cancellation's log row keeps
// what it cleared, so no money collected disappears from the record.
TEST_F(DeliveryStore, CollectedCashIsLoggedClearedByACancelAndNeverWrittenOver) {
  seed("cloud_delivery_orders", {{"id", "d1"}, {"business_id", kDeliveryBiz}, {"order_number", "DO-T1-0007"},
                                 {"status", "out_for_delivery"}});
  struct Step {
    std::string status;
    // No value means that the step carries no money, which is different from collecting 0.
    std::optional<double> amount;
    std::optional<std::string> method;
    // When this is set the step must fail and write nothing, and its money value is then not
    // looked at.
    std::optional<std::string> refusal;
    Json shown;  // the delivery's collected amount and method afterwards (null: none)
    Json money;  // the money keys of the step's log row
  };
  const Json none = {{"amount", nullptr}, {"method", nullptr}};
  // Traced through: 50 in cash is collected, 20 by card is refused and the 50 stands, the cancel
  // empties the delivery and logs the 50 as cleared, and after reopening, 20 by transfer is
  // accepted. Delivering once more without an amount leaves that 20 in place.
  const std::vector<Step> steps = {
      {"delivered", 50, std::nullopt, std::nullopt, {{"amount", 50.0}, {"method", "cash"}},
       {{"payment_collected_amount", 50.0}, {"payment_collected_method", "cash"}}},
      {"delivered", 20, "card", "The cash for this delivery was already collected.",
       {{"amount", 50.0}, {"method", "cash"}}, nullptr},
      {"cancelled", std::nullopt, std::nullopt, std::nullopt, none,
       {{"payment_cleared_amount", 50.0}, {"payment_cleared_method", "cash"}}},
      {"pending", std::nullopt, std::nullopt, std::nullopt, none, Json::object()},
      {"delivered", 20, "transfer", std::nullopt, {{"amount", 20.0}, {"method", "transfer"}},
       {{"payment_collected_amount", 20.0}, {"payment_collected_method", "transfer"}}},
      // Delivered again without money: the 20 stands.
      {"delivered", std::nullopt, std::nullopt, std::nullopt, {{"amount", 20.0}, {"method", "transfer"}},
       Json::object()},
  };
  const std::vector<std::string> money_keys = {"payment_collected_amount", "payment_collected_method",
                                               "payment_cleared_amount", "payment_cleared_method"};
  // Follows the status the delivery should have; a refused step leaves it unchanged.
  std::string status = "out_for_delivery";
  for (const auto& step : steps) {
    SCOPED_TRACE(step.status + (step.amount ? " " + std::to_string(*step.amount) : ""));
    const auto before = written();
    const auto logged_before = log_of("d1").size();
    // Built anew for each step, so no amount or method is left over from the one before.
    DeliveryStatusChange ch{.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .status = step.status};
    ch.collected_amount = step.amount;
    ch.collected_method = step.method;
    ch.by = "Hassan";
    auto result = in_tx([&](Tx& wtx) { return delivery_status_row(wtx, ch); });
    if (step.refusal) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, *step.refusal);
      EXPECT_EQ(written(), before);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().text;
      const auto log = log_of("d1");
      // Every accepted step adds exactly one log row, so back() is the row this step wrote.
      ASSERT_EQ(log.size(), logged_before + 1);
      Json money = Json::object();
      // Copies just the keys that are present, so an expected empty object proves that the row has
      // no money keys at all, not even null ones.
      for (const auto& key : money_keys) {
        if (log.back().contains(key)) money[key] = log.back()[key];
      }
      EXPECT_EQ(money, step.money);
      EXPECT_EQ(log.back()["status"], step.status);
    }
    if (!step.refusal) status = step.status;
    const Json d = delivery("d1");
    EXPECT_EQ(d["status"], status);
    // value() gives null for a missing key, so a delivery that never had money and one whose money
    // was cleared look the same here.
    EXPECT_EQ((Json{{"amount", d.value("payment_collected_amount", Json(nullptr))},
                    {"method", d.value("payment_collected_method", Json(nullptr))}}),
              step.shown);
    // The time and the collector must go together with the amount, or the delivery would still
    // name someone for money it no longer shows.
    if (step.shown == none) {
      EXPECT_EQ(d.value("payment_collected_at", Json(nullptr)), nullptr);
      EXPECT_EQ(d.value("payment_collected_by", Json(nullptr)), nullptr);
    }
  }

  // A web order's cancellation clears cash the same way, its log row keeping it.
  seed("cloud_delivery_orders", {{"id", "d2"}, {"business_id", kDeliveryBiz}, {"webshop_order_id", "ord-9"},
                                 {"status", "pending"}, {"payment_collected_amount", 30},
                                 {"payment_collected_method", "cash"}, {"payment_collected_by", "Ali"}});
  const auto ctx = make_change_context(std::nullopt, std::string(kDeliveryBiz));
  UNWRAP(pos::test::in_tx_on(
      conn(), [&](Tx& wtx) { return cancel_web_order_delivery(wtx, ctx, kDeliveryBiz, "ord-9", "Order cancelled"); }));
  // All traces of the collection leave the delivery, while the log row keeps the 30 and its
  // method.
  EXPECT_EQ(delivery("d2")["payment_collected_amount"], nullptr);
  EXPECT_EQ(delivery("d2")["payment_collected_by"], nullptr);
  const auto log = log_of("d2");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["payment_cleared_amount"], 30.0);
  EXPECT_EQ(log[0]["payment_cleared_method"], "cash");
}

TEST_F(DeliveryStore, StatusAssignmentAndLabelRefuseUnknownForeignAndBadInput) {
  seed("cloud_delivery_orders", {{"id", "mine"}, {"business_id", kDeliveryBiz}, {"status", "pending"}});
  seed("cloud_delivery_orders", {{"id", "done"}, {"business_id", kDeliveryBiz}, {"status", "delivered"}});
  seed("cloud_delivery_orders", {{"id", "theirs"}, {"business_id", kDeliveryOther}, {"status", "pending"}});
  // One snapshot covers every call in this test, since all of them are refusals.
  const auto before = written();
  auto status = [&](std::string id, std::string s) {
    return in_tx([&](Tx& wtx) {
      return delivery_status_row(wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = id, .status = s});
    });
  };
  // The status word is matched exactly, so the capital makes it unknown.
  EXPECT_EQ(status("mine", "Packed").error().text, "Packed is not a delivery status.");
  EXPECT_EQ(status("nothing", "packed").error().text, "That delivery is not here.");
  // A delivery of another business is answered just like a missing one.
  EXPECT_EQ(status("theirs", "packed").error().text, "That delivery is not here.");
  EXPECT_EQ(in_tx([&](Tx& wtx) {
              return assign_delivery_row(wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = "theirs"});
            })
                .error()
                .text,
            "That delivery is not here.");
  // The delivery is valid and pending, so the refusal comes from the time limit alone.
  EXPECT_EQ(in_tx([&](Tx& wtx) {
              return assign_delivery_row(wtx, {.business_id = std::string(kDeliveryBiz),
                                               .delivery_id = "mine",
                                               .driver_user_id = "drv",
                                               .minutes = std::numeric_limits<std::int64_t>::max()});
            })
                .error()
                .text,
            "That time limit is too long for a driver.");
  const Json label = Json::parse(R"({"weight":"2kg"})");
  EXPECT_EQ(
      pos::test::in_tx_on(
          conn(), [&](Tx& wtx) { return shipping_label_data_row(wtx, kDeliveryBiz, "theirs", label, std::nullopt); })
          .error()
          .text,
      "That delivery is not here.");
  // The label is fixed once the delivery is closed, here because it is already delivered.
  EXPECT_EQ(
      pos::test::in_tx_on(
          conn(), [&](Tx& wtx) { return shipping_label_data_row(wtx, kDeliveryBiz, "done", label, std::nullopt); })
          .error()
          .text,
      "The label cannot change once the delivery is delivered or cancelled.");
  // The label must be an object itself; the same label wrapped in an array is refused.
  EXPECT_EQ(in_tx([&](Tx& wtx) {
              return shipping_label_data_row(wtx, kDeliveryBiz, "mine", Json::array({label}), std::nullopt);
            })
                .error()
                .text,
            "A shipping label is a set of details.");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(delivery("theirs")["status"], "pending");
}

TEST_F(DeliveryStore, AssignmentLimitsAndShippingLabelData) {
  // The packing time and the pickup code are already set, and handing the delivery to a driver
  // must keep both instead of stamping new ones.
  seed("cloud_delivery_orders", {{"id", "d1"},
                                 {"business_id", kDeliveryBiz},
                                 {"order_number", "DO-1"},
                                 {"status", "pending"},
                                 {"packed_at", "2026-02-01T00:00:00.000000+00:00"},
                                 {"pickup_code", "004217"}});
  // A limit of 3 minutes is raised to 5, so it ends at 12:05, while the log message still quotes
  // the 3 that were asked for. "ghost" has no profile, so the message says "a driver".
  const DeliveryAssignment three{.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .driver_user_id = "ghost", .minutes = 3};
  Json d = UNWRAP(in_tx([&](Tx& wtx) { return assign_delivery_row(wtx, three); }));
  EXPECT_EQ(d["status"], "ready_to_dispatch");
  EXPECT_EQ(d["assignment_expires_at"], "2026-03-01T12:05:00.000000+00:00");
  EXPECT_EQ(d["packed_at"], "2026-02-01T00:00:00.000000+00:00");
  EXPECT_EQ(d["pickup_code"], "004217");
  d = UNWRAP(in_tx([&](Tx& wtx) {
    return assign_delivery_row(
        wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .driver_user_id = "ghost"});
  }));
  // Without minutes an assignment has no limit and clears the earlier one; the default of 30
  // belongs to creation by hand.
  EXPECT_EQ(d["assignment_expires_at"], nullptr);
  // Without a driver the 90 minutes are ignored, and the earlier driver is removed.
  d = UNWRAP(in_tx([&](Tx& wtx) {
    return assign_delivery_row(wtx, {.business_id = std::string(kDeliveryBiz), .delivery_id = "d1", .minutes = 90});
  }));
  EXPECT_EQ(d["assigned_to"], nullptr);
  EXPECT_EQ(d["assignment_expires_at"], nullptr);
  const auto log = log_of("d1");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["message"], "Package prepared and assigned directly to a driver (3 mins limit)");
  EXPECT_EQ(log[1]["message"], "Package prepared and assigned directly to a driver (no time limit)");
  // Handing on sets "ready_to_dispatch" three times without queueing a single notice.
  EXPECT_TRUE(jobs().empty());

  // savedAt is always taken from the clock, so the "old" value sent in is replaced.
  const Json label = UNWRAP(in_tx([&](Tx& wtx) {
    return shipping_label_data_row(wtx, kDeliveryBiz, "d1", Json::parse(R"({"weight":"2kg","savedAt":"old"})"),
                                   std::string_view("user-3"));
  }));
  EXPECT_EQ(label["shipping_label_data"], Json::parse(R"({"weight":"2kg","savedAt":"2026-03-01T12:00:00.000000+00:00"})"));
  // Still the three rows of the assignments: saving label data is queued in the outbox but not
  // logged.
  EXPECT_EQ(log_of("d1").size(), 3u);
  // Taken as a copy, because outbox() returns a temporary list and a reference into it would
  // dangle after this line.
  const auto last = outbox().back();
  EXPECT_EQ(last.label, "Label for DO-1");
  EXPECT_EQ(last.user_id, "user-3");
}

TEST_F(DeliveryStore, DriversAreMembersWithTheExactRole) {
  seed("business_members", {{"id", "m1"}, {"business_id", kDeliveryBiz}, {"user_id", "u1"}, {"role", "delivery"}});
  // Left out for its capital letter, since the role must be exactly "delivery".
  seed("business_members", {{"id", "m2"}, {"business_id", kDeliveryBiz}, {"user_id", "u2"}, {"role", "Delivery"}});
  seed("business_members", {{"id", "m3"}, {"business_id", kDeliveryBiz}, {"user_id", "u3"}, {"role", "delivery"}});
  seed("business_members", {{"id", "m4"}, {"business_id", kDeliveryOther}, {"user_id", "u4"}, {"role", "delivery"}});
  // The email is a number, not text, so it comes back as null while the other fields are kept.
  seed("profiles", {{"id", "u1"}, {"full_name", "Hassan"}, {"email", 5}, {"phone", "7770000"}});
  const auto drivers = UNWRAP(delivery_drivers(conn(), kDeliveryBiz));
  ASSERT_EQ(drivers.size(), 2u);
  EXPECT_EQ(drivers[0], Json::parse(R"({"user_id":"u1","full_name":"Hassan","email":null,"phone":"7770000"})"));
  // A member without a profile is still listed as a driver, with only the user id filled in.
  EXPECT_EQ(drivers[1], Json::parse(R"({"user_id":"u3","full_name":null,"email":null,"phone":null})"));
}

}  // namespace
}  // namespace pos
