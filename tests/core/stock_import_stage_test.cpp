#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "core/stock/import_stage_moves.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class StockImportStageTest : public StoreTest {
 protected:
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{9}};
  ScopedClock use_{clock_};
  ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));

  void order(const std::string& id, Json status, Json number = "PO-7") {
    Json row = {{"id", id}, {"business_id", "b1"}};
    if (!number.is_null()) row["order_number"] = number;
    if (!status.is_null()) row["status"] = status;
    ASSERT_TRUE(upsert_row(conn(), "cloud_purchase_orders", row));
  }
  Json stored(const std::string& id) { return *UNWRAP(get_row(conn(), "cloud_purchase_orders", id)); }
  std::vector<OutboxRow> entries() {
    auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (*st->step()) out.push_back(*read_outbox_row(*st));
    return out;
  }
};

TEST_F(StockImportStageTest, MovesOnlyAllowedStatusesAndReportsMissingOrders) {
  struct Case {
    const char* id;
    Json status;
    bool in_sent;
    bool in_transit;
    const char* after;  // nullptr: left as it was
  };
  const Case cases[] = {
      {"approved", "approved", true, false, "sent"},
      {"enquiry", "enquiry", true, false, "sent"},
      {"pending", "pending_approval", true, false, "sent"},
      {"nostatus", nullptr, true, false, "sent"},
      {"numeric", 3, true, false, "sent"},
      {"received-s", "received", true, false, nullptr},
      {"received-t", "received", false, true, nullptr},
      {"draft-t", "draft", false, true, nullptr},
      {"nostatus-t", nullptr, false, true, nullptr},
      {"sent-t", "sent", false, true, "in_transit"},
      {"sent-s", "sent", true, false, nullptr},
      {"both", "draft", true, true, "in_transit"},
  };
  std::vector<std::string> to_sent, to_transit;
  for (const auto& c : cases) {
    order(c.id, c.status);
    if (c.in_sent) to_sent.push_back(c.id);
    if (c.in_transit) to_transit.push_back(c.id);
  }
  to_transit.push_back("ghost-t");
  to_sent.insert(to_sent.begin(), "ghost-s");

  auto missing = UNWRAP(in_tx([&](Tx& wtx) { return move_po_status(wtx, ctx, to_sent, to_transit); }));
  EXPECT_EQ(missing, (std::vector<std::string>{"ghost-s", "ghost-t"}));

  const std::string now = now_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Json row = stored(c.id);
    if (!c.after) {
      EXPECT_EQ(row.contains("status") ? row["status"] : Json(nullptr), c.status);
      EXPECT_FALSE(row.contains("sent_at"));
      continue;
    }
    EXPECT_EQ(row["status"], c.after);
    // Only an order this call marked "sent" has a sent_at, and all share one time.
    if (c.in_sent) {
      EXPECT_EQ(row["sent_at"], now);
    } else {
      EXPECT_FALSE(row.contains("sent_at"));
    }
  }
}

TEST_F(StockImportStageTest, EachMoveIsAnUpdateWithItsLabel) {
  order("p1", "approved", "PO-0042");
  order("p2", "sent", nullptr);
  order("p3", "sent", 17);  // a number is not an order number
  const std::vector<std::string> sent = {"p1"}, transit = {"p2", "p3"};
  EXPECT_TRUE(UNWRAP(in_tx([&](Tx& wtx) { return move_po_status(wtx, ctx, sent, transit); })).empty());

  auto e = entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].op, OutboxOp::Update);
  EXPECT_EQ(e[0].table_name, "cloud_purchase_orders");
  EXPECT_EQ(e[0].row_id, "p1");
  EXPECT_EQ(e[0].label, "Purchase order PO-0042");
  ASSERT_TRUE(e[0].changed);
  EXPECT_NE(std::find(e[0].changed->begin(), e[0].changed->end(), "sent_at"), e[0].changed->end());
  EXPECT_NE(std::find(e[0].changed->begin(), e[0].changed->end(), "status"), e[0].changed->end());
  EXPECT_EQ(e[1].row_id, "p2");
  EXPECT_EQ(e[1].label, "Purchase order ");
  EXPECT_EQ(e[2].label, "Purchase order ");
  EXPECT_EQ(std::find(e[1].changed->begin(), e[1].changed->end(), "sent_at"), e[1].changed->end());
  EXPECT_EQ(e[0].group_id, ctx.group_id);
  EXPECT_EQ(e[1].group_id, ctx.group_id);
}

TEST_F(StockImportStageTest, AStoreErrorEndsTheCallAndTheRollbackKeepsNoMove) {
  order("p1", "draft");
  ASSERT_TRUE(conn().execute(
      "INSERT INTO cloud_purchase_orders (id, data) VALUES ('bad', CAST(X'7B226E223A22FF227D' AS TEXT))"));
  const std::vector<std::string> sent = {"p1", "bad"}, transit = {"p1"};
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = move_po_status(tx, ctx, sent, transit);
    ASSERT_FALSE(r.has_value());
  }  // dropped without commit
  EXPECT_EQ(stored("p1")["status"], "draft");
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace pos::test
