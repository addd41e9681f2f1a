/*
 * Checks the conditions that turn a list's filter word into SQL, by storing a few rows and
 * comparing the ids each condition selects. The rows go in under one business, a filter function
 * builds its condition, and that condition is run together with the business check. Functions that
 * bind a value append it to the parameter list, which already holds the business as ?1, so the
 * same list must be passed on to the query. Where a function returns no condition, the word does
 * not narrow the list.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/lists/list_filters.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Each filter is checked by the rows it selects from a real store.
class ListsFiltersTest : public StoreTest {
 protected:
  // The row is taken by value so the business can be added to it, and tests name only the fields
  // that matter to them. The helper has to return void, because ASSERT_TRUE leaves the function
  // with a bare return.
  void put(const char* table, Json row) {
    row["business_id"] = "b1";
    ASSERT_TRUE(upsert_row(conn(), table, row));
  }
  // Ids (sorted) of the rows of `table` matching the condition; the business is parameter ?1.
  std::vector<std::string> ids(const char* table, const std::optional<std::string>& condition,
                               std::vector<std::string> params) {
    // The brackets keep an OR inside the condition from reaching past the business check. Without
    // a condition, all rows of the business are selected.
    const std::string where = condition ? "business_id = ?1 AND (" + *condition + ")" : "business_id = ?1";
    auto rows = UNWRAP(select_rows(conn(), table, where, params, "id", 1000, 0));
    std::vector<std::string> out = row_ids(rows);
    // Expected lists are therefore written in byte order of the ids, whatever order the rows were
    // stored in.
    std::sort(out.begin(), out.end());
    return out;
  }
  using Ids = std::vector<std::string>;
};

TEST_F(ListsFiltersTest, OrderStagesListTheirStatusesInStageOrder) {
  const std::vector<std::string> stages = {"done", "new", "done", "unknown"};
  // The statuses of "new" come first although "done" was asked for first, the repeated "done" adds
  // nothing, and the unknown stage is ignored.
  EXPECT_EQ(order_stage_filter("s", stages), "s IN ('pending', 'awaiting_payment', 'paid', 'delivered', 'completed')");
  // SQLite accepts an empty IN list and matches no row with it, so a request of unknown stages
  // alone yields an empty list, not an error.
  EXPECT_EQ(order_stage_filter("s", std::vector<std::string>{"nothing"}), "s IN ()");

  put("cloud_webshop_orders", {{"id", "nostatus"}});
  put("cloud_webshop_orders", {{"id", "shipped"}, {"status", "shipped"}});
  put("cloud_webshop_orders", {{"id", "expired"}, {"status", "expired"}});
  put("cloud_webshop_orders", {{"id", "done"}, {"status", "completed"}});
  // A missing status is read as "pending", which is what places the order without one in the "new"
  // stage.
  const std::string column = "coalesce(json_extract(data, '$.status'), 'pending')";
  std::vector<std::string> params = {"b1"};
  EXPECT_EQ(ids("cloud_webshop_orders", order_stage_filter(column, std::vector<std::string>{"new"}), params),
            (Ids{"nostatus"}));
  // "ready" takes in shipped orders, and "cancelled" takes in expired ones.
  EXPECT_EQ(ids("cloud_webshop_orders", order_stage_filter(column, std::vector<std::string>{"ready", "cancelled"}),
                params),
            (Ids{"expired", "shipped"}));
  // Asking for no stage selects nothing, which differs from having no filter at all.
  EXPECT_TRUE(ids("cloud_webshop_orders", order_stage_filter(column, std::vector<std::string>{}), params).empty());
}

TEST_F(ListsFiltersTest, DocumentsStatusFilter) {
  const char* today = "2025-03-10";
  put("cloud_invoices", {{"id", "paid"}, {"status", "paid"}});
  put("cloud_invoices", {{"id", "pay-paid"}, {"status", "issued"}, {"payment_status", "paid"}});
  put("cloud_invoices", {{"id", "sent"}, {"status", "sent"}});
  // A cancelled invoice stays cancelled even when its payment status says paid, so it must not
  // show up under "paid".
  put("cloud_invoices", {{"id", "pay-paid-cancelled"}, {"status", "cancelled"}, {"payment_status", "paid"}});
  // Drafts are not chased: the due date has passed, but the row is expected only under "draft".
  put("cloud_invoices", {{"id", "draft"}, {"status", "draft"}, {"due_date", "2025-01-01"}});
  put("cloud_invoices", {{"id", "unpaid"}, {"status", "unpaid"}, {"due_date", "2025-04-01"}});
  // Due one day before today, so it belongs to both "unpaid" and "overdue".
  put("cloud_invoices", {{"id", "pay-unpaid"}, {"status", "issued"}, {"payment_status", "unpaid"},
                         {"due_date", "2025-03-09"}});
  put("cloud_invoices", {{"id", "partial"}, {"payment_status", "partial"}});
  put("cloud_invoices", {{"id", "quoted"}, {"status", "accepted"}});
  put("cloud_invoices", {{"id", "overdue"}, {"status", "overdue"}});
  put("cloud_invoices", {{"id", "converted"}, {"status", "converted"}, {"due_date", "2025-01-01"}});
  put("cloud_invoices", {{"id", "rejected"}, {"status", "rejected"}});
  // Once archived, the invoice leaves "paid" in spite of its status and is found only under
  // "archived".
  put("cloud_invoices", {{"id", "archived"}, {"status", "paid"}, {"archived_at", "2025-01-01"}});
  // No filter has this status by name, so it is found by comparing the status with the filter word
  // itself.
  put("cloud_invoices", {{"id", "custom"}, {"status", "on_hold"}});
  // A due date left blank is no due date: never overdue, as the dashboard ages it current.
  put("cloud_invoices", {{"id", "blank-due"}, {"status", "sent"}, {"due_date", ""}});
  put("cloud_invoices", {{"id", "spaces-due"}, {"status", "sent"}, {"due_date", "  "}});

  struct Case {
    const char* filter;
    Ids want;
    std::size_t bound;  // parameters the filter adds
  };
  // The filters may overlap: a sent invoice is listed under both "unpaid" and "quoted". Known
  // words are written into the SQL and bind nothing, "overdue" binds the day, and any other word
  // is bound as a status to look for. The last word contains quotes; bound as a value, it is
  // compared as a whole and matches no status.
  const Case cases[] = {
      {"paid", {"paid", "pay-paid"}, 0},
      {"draft", {"draft"}, 0},
      {"unpaid", {"blank-due", "pay-unpaid", "sent", "spaces-due", "unpaid"}, 0},
      {"quoted", {"blank-due", "quoted", "sent", "spaces-due"}, 0},
      {"partial", {"partial"}, 0},
      {"overdue", {"overdue", "pay-unpaid"}, 1},
      {"archived", {"archived"}, 0},
      {"cancelled", {"pay-paid-cancelled", "rejected"}, 0},
      {"converted", {"converted"}, 0},
      {"on_hold", {"custom"}, 1},
      {"x' OR '1'='1", {}, 1},
  };
  for (const auto& c : cases) {
    // The list starts afresh for each case because the filter appends to it; a leftover value
    // would shift the numbering.
    std::vector<std::string> params = {"b1"};
    const std::string cond = documents_status_filter(c.filter, today, params);
    // One for the business, plus whatever the filter has bound.
    EXPECT_EQ(params.size(), 1 + c.bound) << c.filter;
    EXPECT_EQ(ids("cloud_invoices", cond, params), c.want) << c.filter;
  }
  std::vector<std::string> params = {"b1"};
  documents_status_filter("overdue", today, params);
  EXPECT_EQ(params.back(), today);
  params = {"b1"};
  // Here "all" still gives a condition, since archived invoices have to be kept out: 16 are stored
  // and 15 come back.
  const auto all = documents_status_filter("all", today, params);
  EXPECT_EQ(ids("cloud_invoices", all, params).size(), 15u);  // all but the archived one
}

TEST_F(ListsFiltersTest, PurchaseOrdersStatusFilter) {
  const char* today = "2025-03-10";
  put("cloud_purchase_orders", {{"id", "draft"}, {"status", "draft"}, {"expected_date", "2025-01-01"}});
  // Late by its arrival date, the day before today, although the expected date is still to come.
  put("cloud_purchase_orders", {{"id", "late-arrival"}, {"status", "sent"},
                                {"expected_arrival_date", "2025-03-09T23:00:00Z"}, {"expected_date", "2025-04-01"}});
  // The reverse case: the arrival date is today, so the order is not late, and the expected date
  // from January is not consulted. The time of day doesn't matter.
  put("cloud_purchase_orders", {{"id", "arrival-wins"}, {"status", "sent"},
                                {"expected_arrival_date", "2025-03-10T01:00:00Z"}, {"expected_date", "2025-01-01"}});
  put("cloud_purchase_orders", {{"id", "late-expected"}, {"status", "approved"}, {"expected_date", "2025-02-01"}});
  put("cloud_purchase_orders", {{"id", "received"}, {"status", "received"}, {"expected_date", "2025-01-01"}});
  put("cloud_purchase_orders", {{"id", "pending"}, {"status", "pending_approval"}});
  // A blank arrival date is none: the expected date stands; both blank is no date, never late.
  put("cloud_purchase_orders", {{"id", "blank-arrival"}, {"status", "sent"}, {"expected_arrival_date", " "},
                                {"expected_date", "2025-02-01"}});
  put("cloud_purchase_orders", {{"id", "blank-both"}, {"status", "sent"}, {"expected_arrival_date", ""},
                                {"expected_date", ""}});

  std::vector<std::string> params = {"b1"};
  // Unlike the documents filter, "all" gives no condition here and leaves the parameters as they
  // were.
  EXPECT_EQ(purchase_orders_status_filter("all", today, params), std::nullopt);
  EXPECT_EQ(params.size(), 1u);

  struct Case {
    const char* filter;
    Ids want;
  };
  // "open" and "overdue" are not nested. A draft past its date is overdue but not open, while a
  // received order is neither, however old its date.
  const Case cases[] = {
      {"open", {"arrival-wins", "blank-arrival", "blank-both", "late-arrival", "late-expected", "pending"}},
      {"overdue", {"blank-arrival", "draft", "late-arrival", "late-expected"}},
      {"approval", {"pending"}},
      {"received", {"received"}},
  };
  for (const auto& c : cases) {
    params = {"b1"};
    auto cond = purchase_orders_status_filter(c.filter, today, params);
    // A missing condition would make ids select every row, so it has to be ruled out first for a
    // failure to be readable.
    ASSERT_TRUE(cond) << c.filter;
    EXPECT_EQ(ids("cloud_purchase_orders", cond, params), c.want) << c.filter;
  }
}

TEST_F(ListsFiltersTest, StockMovementKinds) {
  const std::pair<const char*, const char*> moves[] = {
      {"s", "sale"}, {"oc", "order_cancelled"}, {"r", "reserved"}, {"rc", "reservation_commit"}, {"d", "damage"},
      {"o", nullptr}, {"rec", "received"},      {"ret", "returned"}, {"t", "transfer"},          {"x", "mystery"},
  };
  // A null type leaves the field out of the stored row altogether, which is how row "o" comes to
  // have no type.
  for (const auto& [id, type] : moves) {
    Json row = {{"id", id}};
    if (type) row["adjustment_type"] = type;
    put("cloud_stock_adjustments", row);
  }
  struct Case {
    const char* kind;
    Ids want;
  };
  // A cancelled order counts as a sales movement, and a movement without a type counts as manual.
  // The unknown type "mystery" is in none of the kinds.
  const Case cases[] = {
      {"sales", {"oc", "s"}}, {"orders", {"r", "rc"}}, {"manual", {"d", "o"}}, {"received", {"rec"}},
      {"returned", {"ret"}},  {"transfers", {"t"}},
  };
  for (const auto& c : cases) {
    auto cond = stock_movement_type_filter(c.kind);
    ASSERT_TRUE(cond) << c.kind;
    EXPECT_EQ(ids("cloud_stock_adjustments", cond, {"b1"}), c.want) << c.kind;
  }
  EXPECT_EQ(stock_movement_type_filter("all"), std::nullopt);
  // Kinds are case-sensitive, and an unknown one is treated like "all": no condition.
  EXPECT_EQ(stock_movement_type_filter("Sales"), std::nullopt);
}

TEST_F(ListsFiltersTest, SuppliersFilter) {
  put("cloud_suppliers", {{"id", "local"}});
  put("cloud_suppliers", {{"id", "local-mv"}, {"country_code", "MV"}, {"is_active", true}});
  put("cloud_suppliers", {{"id", "abroad"}, {"country_code", "IN"}});
  put("cloud_suppliers", {{"id", "abroad-off"}, {"country_code", "IN"}, {"is_active", false}});
  put("cloud_suppliers", {{"id", "off"}, {"is_active", false}});
  struct Case {
    const char* filter;
    Ids want;
  };
  // A supplier without a country is local and one without an active flag is active. "local" and
  // "overseas" list active suppliers only, so "off" and "abroad-off" appear under "inactive"
  // alone.
  const Case cases[] = {
      {"active", {"abroad", "local", "local-mv"}},
      {"inactive", {"abroad-off", "off"}},
      {"local", {"local", "local-mv"}},
      {"overseas", {"abroad"}},
  };
  for (const auto& c : cases) {
    auto cond = suppliers_filter(c.filter);
    ASSERT_TRUE(cond) << c.filter;
    EXPECT_EQ(ids("cloud_suppliers", cond, {"b1"}), c.want) << c.filter;
  }
  EXPECT_EQ(suppliers_filter("all"), std::nullopt);
}

TEST_F(ListsFiltersTest, StatusFilterConditionByTabOrValue) {
  put("cloud_delivery_orders", {{"id", "p"}, {"status", "pending"}});
  put("cloud_delivery_orders", {{"id", "a"}, {"status", "assigned"}});
  put("cloud_delivery_orders", {{"id", "s"}, {"status", "shipped"}});
  put("cloud_delivery_orders", {{"id", "d"}, {"status", "delivered"}});
  const std::string expr = "json_extract(data, '$.status')";
  // Each tab pairs its name with the statuses it stands for. "shipped" is left out of both on
  // purpose, so that it can be asked for as a plain status below.
  const std::vector<StatusTab> tabs = {{"open", {"pending", "assigned"}}, {"done", {"delivered"}}};

  std::vector<std::string> params = {"b1"};
  // A tab's statuses are written into the SQL, so the parameter list does not grow.
  auto open = status_filter_condition(expr, tabs, "open", params);
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, expr + " IN ('pending', 'assigned')");
  EXPECT_EQ(params.size(), 1u);
  EXPECT_EQ(ids("cloud_delivery_orders", open, params), (Ids{"a", "p"}));

  // No tab has this name here, so "all" keeps its usual meaning and narrows nothing.
  EXPECT_EQ(status_filter_condition(expr, tabs, "all", params), std::nullopt);
  EXPECT_EQ(params.size(), 1u);

  // A word that is no tab is taken as the status itself. It is appended after the business, so its
  // placeholder is ?2.
  auto shipped = status_filter_condition(expr, tabs, "shipped", params);
  ASSERT_TRUE(shipped);
  EXPECT_EQ(*shipped, expr + " = ?2");
  EXPECT_EQ(params, (std::vector<std::string>{"b1", "shipped"}));
  EXPECT_EQ(ids("cloud_delivery_orders", shipped, params), (Ids{"s"}));

  // A tab named "all" is a tab like any other.
  const std::vector<StatusTab> with_all = {{"all", {"delivered"}}};
  params = {"b1"};
  // Tabs are looked up before "all" gets its special meaning; in the opposite order this would
  // return no condition and list all four rows.
  const auto all_tab = status_filter_condition(expr, with_all, "all", params);
  EXPECT_EQ(ids("cloud_delivery_orders", all_tab, params), (Ids{"d"}));
}

TEST_F(ListsFiltersTest, PaymentStatusFilterCountsAMissingStatusAsUnpaid) {
  const char* today = "2025-03-10";
  // Without a payment status but past due, this bill has to appear under both "unpaid" and
  // "overdue".
  put("cloud_supplier_bills", {{"id", "nostatus-late"}, {"due_date", "2025-03-01"}});
  put("cloud_supplier_bills", {{"id", "unpaid-due-today"}, {"payment_status", "unpaid"}, {"due_date", "2025-03-10"}});
  put("cloud_supplier_bills", {{"id", "partial-late"}, {"payment_status", "partial"}, {"due_date", "2025-02-01"}});
  put("cloud_supplier_bills", {{"id", "paid-late"}, {"payment_status", "paid"}, {"due_date", "2025-02-01"}});
  put("cloud_supplier_bills", {{"id", "no-due"}, {"payment_status", "unpaid"}});
  put("cloud_supplier_bills", {{"id", "blank-due"}, {"payment_status", "unpaid"}, {"due_date", " "}});

  std::vector<std::string> params = {"b1"};
  auto overdue = payment_status_filter_condition(today, "overdue", params);
  EXPECT_EQ(params, (std::vector<std::string>{"b1", today}));
  // A bill due today is not late yet, a paid one is not late at all, and one without a real due
  // date can't be. A partly paid bill past its date still counts.
  EXPECT_EQ(ids("cloud_supplier_bills", overdue, params), (Ids{"nostatus-late", "partial-late"}));

  params = {"b1"};
  EXPECT_EQ(payment_status_filter_condition(today, "all", params), std::nullopt);
  EXPECT_EQ(params.size(), 1u);

  params = {"b1"};
  auto unpaid = payment_status_filter_condition(today, "unpaid", params);
  // The due date plays no part in "unpaid", so late, current and undated bills are listed
  // together. The partly paid bill is left out.
  EXPECT_EQ(ids("cloud_supplier_bills", unpaid, params), (Ids{"blank-due", "no-due", "nostatus-late", "unpaid-due-today"}));
  params = {"b1"};
  const auto paid = payment_status_filter_condition(today, "paid", params);
  EXPECT_EQ(ids("cloud_supplier_bills", paid, params), (Ids{"paid-late"}));
}

}  // namespace
}  // namespace pos::test
