// Stock held for web-shop orders on a real store (holding more, giving part back, giving back what
// was never held) and the pricing of order lines and order totals after an edit.
#include <algorithm>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_edit.hpp"
#include "core/webshop/order_pricing.hpp"
#include "core/webshop/order_reservations.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

using namespace std::chrono;
using test::StoreTest;

// Every test starts on its own store with the clock standing at noon on 1 April 2026, and the rows
// are seeded under business b1. `clock_` has to stay declared before `scoped_`: members are built
// in that order, and the second takes the first.
class OrderStockHolds : public StoreTest {
 protected:
  // The hour is part of the expectations: reserved_at and released_at are compared with
  // 2026-04-01T12:00:00.000000+00:00, so moving the clock means changing those texts too.
  OrderStockHolds() : clock_(sys_days(year{2026} / April / 1) + hours{12}), scoped_(clock_) {}

  // The business is set here and overrides whatever the text says, so a case cannot seed a row for
  // another shop by accident. Seeding leaves the outbox alone: NothingHeldNothingWritten seeds
  // three rows and still counts 0 entries, which is what lets the tests read the outbox as the
  // work of the tested call.
  void seed(std::string_view table, const char* text) {
    Json doc = Json::parse(text);
    doc["business_id"] = "b1";
    UNWRAP(upsert_row(conn(), table, doc));
  }
  std::vector<Json> rows(std::string_view table) { return UNWRAP(select_rows(conn(), table, "", {}, "id", 100, 0)); }
  std::int64_t outbox() { return UNWRAP(conn().query_int("SELECT count(*) FROM outbox")); }

  ManualClock clock_;
  ScopedClock scoped_;
};

// Each case: the batches and reservations there are, one step, and what the batches, the
// reservations and the handed-back batch changes are after it. Rows are compared on the keys the
// expectation names; "new" stands for the id of a row the step made.
TEST_F(OrderStockHolds, HoldAndGiveBack) {
  // Handed to the reservation as it stands and expected back, character for character, in
  // expires_at.
  const Json expiry = "2026-04-02T12:00:00+00:00";
  // `step` is a callable so that holding and giving back can share one table. It gets the open
  // transaction and the change context, and its result is compared with `changes`, where a
  // negative number is stock taken out of a batch and a positive one is stock put back.
  struct Case {
    const char* name;
    std::vector<const char*> batches;
    std::vector<const char*> reservations;
    std::function<StoreResult<std::vector<BatchChange>>(Tx&, const ChangeContext&)> step;
    const char* batches_after;
    const char* reservations_after;
    std::vector<BatchChange> changes;
  };
  // The inner lambda copies `q` and the expiry. It runs long after `reserve` has returned, so a
  // reference to the parameter `q` would dangle by then.
  const auto reserve = [&](double q) {
    return [=](Tx& c, const ChangeContext& ctx) { return reserve_line_stock(c, ctx, "b1", "o1", "p1", q, expiry); };
  };
  // The quantity is copied into the step for the same reason as above. The step names order o1 and
  // product p1, so the reservation of order o9 in the table is there to be passed over.
  const auto give_back = [](double q) {
    return [=](Tx& c, const ChangeContext& ctx) { return release_line_reservations(c, ctx, "b1", "o1", "p1", q); };
  };
  // Holding 5 empties A first, because its expiry date outranks B's earlier created_at, and takes
  // the other 2 from B: 4 - 2 = 2 left. An emptied batch turns reserved and carries the order's
  // id, while a partly used one stays active. C is another product and D is sold, so neither
  // counts as free. Giving back turns this round: the batch is active again and loses the order's
  // id, and a reservation turns released once it reaches 0, but stays reserved while something is
  // left, as with 5 - 2 = 3.
  const std::vector<Case> cases = {
      {"5 from A (3, expiring first) and B (4, no expiry)",
       {R"({"id":"A","product_id":"p1","quantity":3,"status":"active","expiry_date":"2026-06-01","created_at":"2026-01-02"})",
        R"({"id":"B","product_id":"p1","quantity":4,"status":"active","created_at":"2026-01-01"})",
        R"({"id":"C","product_id":"p2","quantity":9,"status":"active","created_at":"2025-01-01"})"},
       {},
       reserve(5),
       R"([{"id":"A","quantity":0,"status":"reserved","order_id":"o1"},{"id":"B","quantity":2,"status":"active"},
           {"id":"C","quantity":9}])",
       R"([{"inventory_item_id":"A","quantity":3,"status":"reserved","order_id":"o1","product_id":"p1",
            "reserved_at":"2026-04-01T12:00:00.000000+00:00","expires_at":"2026-04-02T12:00:00+00:00"},
           {"inventory_item_id":"B","quantity":2,"status":"reserved","expires_at":"2026-04-02T12:00:00+00:00"}])",
       {{"A", -3}, {"B", -2}}},
      {"10 asked, 6 free: all 6 held without error",
       {R"({"id":"A","product_id":"p1","quantity":2,"status":"active","created_at":"2026-01-01"})",
        R"({"id":"B","product_id":"p1","quantity":4,"status":"active","created_at":"2026-01-02"})",
        R"({"id":"D","product_id":"p1","quantity":7,"status":"sold","created_at":"2025-01-01"})"},
       {},
       reserve(10),
       R"([{"id":"A","quantity":0,"status":"reserved"},{"id":"B","quantity":0,"status":"reserved"},
           {"id":"D","quantity":7,"status":"sold"}])",
       R"([{"inventory_item_id":"A","quantity":2},{"inventory_item_id":"B","quantity":4}])",
       {{"A", -2}, {"B", -4}}},
      {"2 given back of a reservation of 5",
       {R"({"id":"A","product_id":"p1","quantity":0,"status":"reserved","order_id":"o1"})"},
       {R"({"id":"r1","order_id":"o1","product_id":"p1","inventory_item_id":"A","quantity":5,"status":"reserved"})"},
       give_back(2),
       R"([{"id":"A","quantity":2,"status":"active","order_id":null}])",
       R"([{"id":"r1","quantity":3,"status":"reserved"}])",
       {{"A", 2}}},
      {"5 given back of 5; the newest reservation first, another order's left alone",
       {R"({"id":"A","product_id":"p1","quantity":1,"status":"active"})",
        R"({"id":"B","product_id":"p1","quantity":0,"status":"reserved","order_id":"o1"})"},
       {R"({"id":"r1","order_id":"o1","product_id":"p1","inventory_item_id":"A","quantity":2})",
        R"({"id":"r2","order_id":"o1","product_id":"p1","inventory_item_id":"B","quantity":5,"status":"reserved"})",
        R"({"id":"r3","order_id":"o9","product_id":"p1","inventory_item_id":"A","quantity":5})"},
       give_back(5),
       R"([{"id":"A","quantity":1},{"id":"B","quantity":5,"status":"active","order_id":null}])",
       R"([{"id":"r1","quantity":2},{"id":"r2","quantity":0,"status":"released","release_reason":"order_edited",
            "released_at":"2026-04-01T12:00:00.000000+00:00"},{"id":"r3","quantity":5}])",
       {{"B", 5}}},
      {"4 given back while 1 is held on A and 2 on a batch that is gone: 3 go back, 2 onto the first free batch",
       {R"({"id":"A","product_id":"p1","quantity":0,"status":"reserved","order_id":"o1","created_at":"2026-01-01"})",
        R"({"id":"B","product_id":"p1","quantity":0,"status":"sold","created_at":"2025-01-01"})"},
       {R"({"id":"r1","order_id":"o1","product_id":"p1","inventory_item_id":"A","quantity":1})",
        R"({"id":"r2","order_id":"o1","product_id":"p1","inventory_item_id":"gone","quantity":2})"},
       give_back(4),
       R"([{"id":"A","quantity":3,"status":"active","order_id":null},{"id":"B","quantity":0,"status":"sold"}])",
       R"([{"id":"r1","quantity":0,"status":"released"},{"id":"r2","quantity":0,"status":"released"}])",
       {{"A", 1}, {"A", 2}}},
      {"4 given back while 2 are held on a batch that is gone and no batch is free: 2 onto a new batch",
       {R"({"id":"A","product_id":"p1","quantity":0,"status":"sold"})"},
       {R"({"id":"r1","order_id":"o1","product_id":"p1","inventory_item_id":"gone","quantity":2})"},
       give_back(4),
       R"([{"id":"A","quantity":0,"status":"sold"},
           {"id":"new","product_id":"p1","quantity":2,"status":"active","location_id":"loc-main"}])",
       R"([{"id":"r1","quantity":0,"status":"released"}])",
       {}},
  };
  // The cases share one store, so each has to clear what the last one left before it seeds its own
  // rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outbox is emptied together with the stock, so the entries counted at the end of the
    // round come from this step alone. The locations are not in the list; they are simply written
    // again under the same ids.
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_product_inventory; DELETE FROM cloud_inventory_reservations; DELETE FROM outbox"));
    // The older location is not the default one. The last case expects its new batch at loc-main,
    // which shows that is_default decides and not the age.
    seed("cloud_inventory_locations", R"({"id":"loc-old","created_at":"2025-01-01"})");
    seed("cloud_inventory_locations", R"({"id":"loc-main","is_default":true,"created_at":"2025-06-01"})");
    // A reservation may name a batch that was never seeded ("gone"). That is how the last two
    // cases get stock that has nowhere to return to. With 4 asked and 1 + 2 held, 1 goes back to A
    // and the 2 homeless ones follow it, giving A 3 in two separate changes; the fourth was never
    // held and is not made up.
    for (const char* b : c.batches) seed("cloud_product_inventory", b);
    for (const char* r : c.reservations) seed("cloud_inventory_reservations", r);

    // One context serves the whole step, so each outbox entry it causes must carry the same group
    // and the user u1. The queries at the end of the round compare against this very object.
    const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
    auto changes = in_tx([&](Tx& conn) { return c.step(conn, ctx); });
    // This has to stop the test, because the next line dereferences the result, and that is
    // undefined for one that holds an error.
    ASSERT_TRUE(changes.has_value()) << changes.error().text;
    // The order counts here as well as the numbers: {A, 1}, {A, 2} would not match one change of
    // 3. Stock put onto a newly made batch is not in the list, so the last case expects it empty.
    EXPECT_EQ(*changes, c.changes);

    // Rows the step made have fresh ids: they are matched in the order of their batch.
    auto check = [&](std::string_view table, const char* expected_text) {
      // `check` compares a whole table with the expected rows, so it needs an entry for rows that
      // should be untouched too, such as C or r3.
      const Json expected = Json::parse(expected_text);
      auto got = rows(table);
      // Equal sizes make a surplus row fail even if every expected one is found. The assertion
      // leaves only the lambda, so the reservations are still checked after the batches have
      // failed.
      ASSERT_EQ(got.size(), expected.size()) << Json(got).dump();
      std::vector<Json> made;
      for (const auto& row : got) {
        // A row whose id the expectation names was seeded; what remains must have been made by the
        // step. The key is asked for before it is read because `e` is const.
        const bool seeded = std::any_of(expected.begin(), expected.end(), [&](const Json& e) { return e.contains("id") && e["id"] == row["id"]; });
        if (!seeded) made.push_back(row);
      }
      // Ids made by the step say nothing about order, so the row for B could well be read before
      // the row for A. Sorting by batch lines them up with the expectation, which lists A before
      // B. Rows without that key sort as empty text.
      std::sort(made.begin(), made.end(), [](const Json& a, const Json& b) {
        return a.value("inventory_item_id", "") < b.value("inventory_item_id", "");
      });
      std::size_t next_made = 0;
      for (const auto& want : expected) {
        Json row;
        // A const object's missing key is no value to read: the key is asked first.
        if (!want.contains("id") || want["id"] == "new") {
          // Stops before the index runs past the made rows, which would otherwise happen when the
          // step made fewer than the expectation has without an id.
          ASSERT_LT(next_made, made.size());
          row = made[next_made++];
        } else {
          for (const auto& r : got) {
            if (r["id"] == want["id"]) row = r;
          }
        }
        // A key that is not in the row reads as null here, so an expected "order_id": null is met
        // both by a stored null and by a row that has dropped the key.
        for (const auto& [key, value] : want.items()) {
          if (key == "id" && value == "new") continue;
          EXPECT_EQ(row.value(key, Json()), value) << table << " " << row.dump() << " " << key;
        }
        // Checked on every row, whether the expectation mentions it or not, so that a row the step
        // makes cannot lose its business unnoticed.
        EXPECT_EQ(row["business_id"], "b1");
      }
    };
    check("cloud_product_inventory", c.batches_after);
    check("cloud_inventory_reservations", c.reservations_after);
    // Every row written is queued for the cloud with the caller's context.
    EXPECT_GT(outbox(), 0);
    // IS NOT also counts entries where the column is NULL. With <> such a comparison gives NULL,
    // the row drops out of the count, and an entry without a user would pass.
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM outbox WHERE group_id IS NOT ?1 OR user_id IS NOT 'u1'",
                                      {ctx.group_id})),
              0);
  }
}

// r1 still says quantity 2 but is released, so the status has to decide and not the number. The
// outbox is never cleared between the calls, which is why its count is asked after each one: the
// call that wrote something is then the one just above.
TEST_F(OrderStockHolds, NothingHeldNothingWritten) {
  seed("cloud_products", R"({"id":"p1","name":"Tea","stock":3})");
  seed("cloud_product_inventory", R"({"id":"A","product_id":"p1","quantity":3,"status":"active"})");
  seed("cloud_inventory_reservations",
       R"({"id":"r1","order_id":"o1","product_id":"p1","inventory_item_id":"A","quantity":2,"status":"released"})");
  // No user this time: the context is also made for work that nobody on the till has started.
  const ChangeContext ctx = make_change_context(std::nullopt, std::string("b1"));
  UNWRAP(in_tx([&](Tx& c) { return release_order_reservations(c, ctx, "b1", "o1", "W-0001"); }));
  EXPECT_EQ(outbox(), 0);
  // An order that holds nothing gives nothing back: no stock is made from nothing.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& c) { return release_line_reservations(c, ctx, "b1", "o1", "p1", 4); })),
            std::vector<BatchChange>{});
  EXPECT_EQ(outbox(), 0);
  // Still one batch. Giving back may make a new batch when held stock has lost its own, and this
  // shows that it does not do so when nothing was held.
  EXPECT_EQ(rows("cloud_product_inventory").size(), 1u);
  // p2 has no batch at all. That is an empty list and not an error, in line with the case above
  // that asks for 10 and gets 6. The hold is asked for without an expiry.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& c) { return reserve_line_stock(c, ctx, "b1", "o1", "p2", 2, nullptr); })),
            std::vector<BatchChange>{});
  EXPECT_EQ(outbox(), 0);
}

// An edit of an order of 4 Cake (stock 10 before it was placed) moves only what the order holds:
// placed here, it holds nothing until the cloud's reservations arrive; pulled, it may hold part.
TEST_F(OrderStockHolds, AnEditMovesOnlyWhatTheOrderHolds) {
  // `held` can be less than the 4 on the order line. The gap between the two is what the test is
  // about, so both are given separately.
  struct Case {
    const char* name;
    double held;      // what the order's reservation holds of the 4
    double quantity;  // the line after the edit
    double batch_after;
    double held_after;
    std::vector<double> movements;  // quantity_change of each movement logged
  };
  // Lowering gives back the smaller of the drop and what is held: from 4 to 1 is a drop of 3, but
  // with 1 held only 1 returns, so 9 + 1 = 10. Raising from 4 to 6 with 1 held takes 2 more: 9 - 2
  // = 7 free and 1 + 2 = 3 held. With nothing held the same raise moves nothing. In every row
  // batch_after and held_after add up to 10, so no stock appears or is lost.
  const std::vector<Case> cases = {
      {"holding nothing, lowered", 0, 1, 10, 0, {}},
      {"holding nothing, removed", 0, 0, 10, 0, {}},
      {"holding nothing, raised", 0, 6, 10, 0, {}},
      {"holding 1 of 4, lowered to 1", 1, 1, 10, 0, {1}},
      {"holding 1 of 4, removed", 1, 0, 10, 0, {1}},
      {"holding 1 of 4, raised to 6", 1, 6, 7, 3, {-2}},
      {"holding 4 of 4, lowered to 1", 4, 1, 9, 1, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_product_inventory; DELETE FROM cloud_inventory_reservations; DELETE FROM outbox; "
        "DELETE FROM cloud_products; DELETE FROM cloud_webshop_orders; DELETE FROM cloud_stock_adjustments"));
    // What the order holds has already left the free stock, so holding 1 starts from 9 free. The
    // batch and the product's own stock figure begin with the same number.
    const double free = 10 - c.held;
    // std::to_string writes 9 as 9.000000, which is still a JSON number. The joined text is a
    // temporary that lives until the end of the statement, long enough for `seed` to parse it.
    seed("cloud_products", (R"({"id":"cake","name":"Cake","price":5,"track_stock":true,"stock":)" +
                            std::to_string(free) + "}").c_str());
    seed("cloud_product_inventory", (R"({"id":"A","product_id":"cake","status":"active","quantity":)" +
                                     std::to_string(free) + "}").c_str());
    // An order that holds nothing has no reservation row here, rather than one with quantity 0.
    if (c.held > 0) {
      seed("cloud_inventory_reservations",
           (R"({"id":"r1","order_id":"o1","product_id":"cake","inventory_item_id":"A","status":"reserved","quantity":)" +
            std::to_string(c.held) + "}").c_str());
    }
    // The line says 4 in every case, whatever is held, so the edit can only learn the held amount
    // from the reservation.
    seed("cloud_webshop_orders", R"({"id":"o1","order_number":"W-T1-0001","status":"confirmed",
         "items":[{"product_id":"cake","name":"Cake","unit_price":5,"quantity":4,"total":20}],"subtotal":20,"total":20})");

    ItemsEdit edit;
    edit.order_id = "o1";
    // The line is given with its new quantity, not with the difference; 0 takes it off the order.
    edit.lines = {EditLine{"cake", c.quantity}};
    const Json stored = UNWRAP(in_tx([&](Tx& tx) { return edit_webshop_order_items(tx, "b1", edit); }));
    // The money follows the quantity ordered, not the stock moved: raised to 6 with nothing held,
    // the subtotal is 30 although no batch changes.
    EXPECT_EQ(json_f64(stored, "subtotal"), 5 * c.quantity);
    EXPECT_EQ(json_f64(rows("cloud_product_inventory").at(0), "quantity"), c.batch_after);
    // Returned stock went onto the batch that is there, and no second one was made for it.
    EXPECT_EQ(rows("cloud_product_inventory").size(), 1u);
    // The product's stock figure must move in step with its batch, or the till would show a
    // different number from the one it can sell.
    EXPECT_EQ(json_f64(rows("cloud_products").at(0), "stock"), c.batch_after);
    EXPECT_EQ(UNWRAP(in_tx([&](Tx& tx) { return order_holds_of(tx, "b1", "o1", std::string_view("cake")); })),
              c.held_after);
    std::vector<double> moved;
    // A movement without a number would show up as 0 and fail the comparison, since no case
    // expects a 0. Where nothing moved, the list must be empty: a movement of zero is not logged.
    for (const auto& m : rows("cloud_stock_adjustments")) moved.push_back(json_f64(m, "quantity_change").value_or(0));
    EXPECT_EQ(moved, c.movements);
  }

  // What grows is still checked against the free stock, held or not.
  UNWRAP(conn().execute_batch("DELETE FROM cloud_inventory_reservations; DELETE FROM outbox"));
  // Taken after the outbox was emptied and before the refused edit, so the last line can show that
  // the refusal queued nothing.
  const std::int64_t entries = outbox();
  ItemsEdit too_many;
  too_many.order_id = "o1";
  too_many.lines = {EditLine{"cake", 20}};
  auto refused = in_tx([&](Tx& tx) { return edit_webshop_order_items(tx, "b1", too_many); });
  ASSERT_FALSE(refused.has_value());
  // The state is that of the last case: 9 free and a line of 1. Going to 20 needs 20 - 1 = 19
  // more. The order no longer holds anything, so a raise that would move no stock is refused all
  // the same when the stock does not cover it.
  EXPECT_EQ(refused.error().text, "Not enough Cake in stock: 9 left, 19 needed.");
  EXPECT_EQ(outbox(), entries);
}

// An order marked shipped has left, even with no delivery order to say so.
TEST_F(OrderStockHolds, AShippedOrderKeepsItsItems) {
  // The order has tea and the edit asks for cake instead, which would both give back and take.
  // Cake has stock 5, so the refusal cannot come from a shortage.
  seed("cloud_products", R"({"id":"tea","name":"Tea","price":5,"track_stock":true,"stock":5})");
  seed("cloud_product_inventory", R"({"id":"A","product_id":"tea","status":"active","quantity":5})");
  seed("cloud_products", R"({"id":"cake","name":"Cake","price":5,"track_stock":true,"stock":5})");
  seed("cloud_webshop_orders", R"({"id":"o1","order_number":"W-T1-0001","status":"shipped",
       "items":[{"product_id":"tea","name":"Tea","unit_price":5,"quantity":1,"total":5}]})");
  ItemsEdit swap;
  swap.order_id = "o1";
  swap.lines = {EditLine{"cake", 1}};
  auto refused = in_tx([&](Tx& tx) { return edit_webshop_order_items(tx, "b1", swap); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "The order is already on its way.");
  EXPECT_EQ(outbox(), 0);
  // Tea is the one batch seeded, so row 0 is the batch that a give-back would have raised to 6.
  EXPECT_EQ(json_f64(rows("cloud_product_inventory").at(0), "quantity"), 5);
}

// Repricing a line sets the quantity and works out the totals again from the unit price. The cases
// settle which price key counts, how tax is taken, and which members may be added or must be left
// out.
TEST(OrderLinePricing, Reprice) {
  struct Case {
    const char* line;
    double quantity;
    const char* expected;  // members compared; numbers within 1e-9
    std::vector<const char*> absent;
  };
  // Exclusive tax goes on top: 9.99 × 3 = 29.97, 10% of it is 2.997, and the total is rounded to
  // 32.97 while the tax is not. Otherwise the tax lies inside the price: 2 × 50 = 100 at 25%
  // contains 100 × 25 / 125 = 20. At rate 0 the old tax_amount stays. The first price key present
  // decides even if it is null or text, so the total is 0 and `price` is not tried.
  const std::vector<Case> cases = {
      {R"({"unit_price":9.99,"quantity":1,"tax_rate":10,"tax_exclusive":true})", 3,
       R"({"quantity":3,"total":32.97,"tax_amount":2.997})", {"base_quantity"}},
      {R"({"unitPrice":50,"quantity":1,"tax_rate":25})", 2, R"({"quantity":2,"total":100,"tax_amount":20})", {}},
      {R"({"price":8,"quantity":1,"tax_rate":0,"tax_amount":5,"lineTotal":8,"line_total":8})", 2,
       R"({"total":16,"tax_amount":5,"lineTotal":16,"line_total":16})", {}},
      {R"({"unitPrice":null,"price":10,"quantity":1})", 4, R"({"total":0})", {"tax_amount", "lineTotal"}},
      {R"({"unit_price":"10","price":10,"quantity":1})", 4, R"({"total":0})", {}},
      {R"({"unit_price":5,"quantity":2,"base_quantity":12})", 3, R"({"quantity":3,"base_quantity":18,"total":15})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Json line = Json::parse(c.line);
    // The ratio is worked out before the call changes the line, and it has to be: 12 / 2 = 6 gives
    // 3 × 6 = 18, while reading it with the new quantity in place would give 12 / 3 = 4.
    reprice_line(line, c.quantity, line_unit_ratio(line));
    const Json expected = Json::parse(c.expected);
    for (const auto& [key, value] : expected.items()) {
      ASSERT_TRUE(line.contains(key) && line[key].is_number()) << key << " " << line.dump();
      EXPECT_NEAR(line[key].get<double>(), value.get<double>(), 1e-9) << key;
    }
    // Repricing updates lineTotal and base_quantity where a line has them but must not add them to
    // a line that came without.
    for (const char* key : c.absent) EXPECT_FALSE(line.contains(key)) << key;
  }
}

// As with prices, the first key present decides: a productId of 7 gives no id although product_id
// is good, and a name of 5 gives "Item" although productName is there. A quantity of 0 gives ratio
// 1 instead of a division by zero.
TEST(OrderLinePricing, ReadingLines) {
  EXPECT_EQ(line_product_id(Json::parse(R"({"product_id":"p1"})")), "p1");
  EXPECT_EQ(line_product_id(Json::parse(R"({"productId":7,"product_id":"p1"})")), std::nullopt);
  EXPECT_EQ(line_product_id(Json::parse(R"({"productId":"a","product_id":"b"})")), "a");
  EXPECT_EQ(line_name(Json::parse(R"({"productName":"Milk"})")), "Milk");
  EXPECT_EQ(line_name(Json::parse(R"({"name":5,"productName":"Milk"})")), "Item");
  EXPECT_EQ(line_unit_ratio(Json::parse(R"({"quantity":0,"base_quantity":6})")), 1);
  EXPECT_EQ(line_unit_ratio(Json::parse(R"({"quantity":2,"base_quantity":12})")), 6);
}

// The expected numbers are the subtotal, the tax, the total and the total in the base currency, in
// that order.
TEST(OrderLinePricing, Totals) {
  struct Case {
    const char* name;
    const char* lines;
    const char* old_lines;
    const char* order;
    OrderTotals expected;
  };
  // An order-level tax scales with the gross: 20 × 150 / 200 = 15, and it is not added to the
  // total. Lines with their own tax win over the order's 99: 2 + 20 = 22, of which only the
  // exclusive 2 is added, so 120 + 2 + 5 = 127. Old lines without a price have gross 0, and the
  // tax is then 0 rather than a division by zero. The base total is the total divided by the rate,
  // 50 / 2 = 25; a rate that is 0, negative or missing counts as 1.
  const std::vector<Case> cases = {
      {"an order-level tax follows the subtotal", R"([{"unit_price":50,"quantity":3}])",
       R"([{"unit_price":50,"quantity":4}])", R"({"tax_amount":20})", {150, 15, 150, 150}},
      {"tax from the lines; only exclusive tax is added", R"([{"unit_price":10,"quantity":2,"tax_amount":2,
       "tax_exclusive":true},{"unit_price":50,"quantity":2,"tax_amount":20,"tax_rate":25}])",
       R"([])", R"({"tax_amount":99,"delivery_fee":5})", {120, 22, 127, 127}},
      {"a tax_rate key alone makes the lines carry the tax", R"([{"unit_price":10,"quantity":1,"tax_rate":null}])",
       R"([{"unit_price":10,"quantity":2}])", R"({"tax_amount":4})", {10, 0, 10, 10}},
      {"no old gross: no tax", R"([{"unit_price":10,"quantity":1}])", R"([{"quantity":3}])", R"({"tax_amount":4})",
       {10, 0, 10, 10}},
      {"a discount beyond everything gives 0", R"([{"unit_price":10,"quantity":1,"tax_amount":1,"tax_exclusive":true}])",
       R"([])", R"({"delivery_fee":5,"discount":100})", {10, 1, 0, 0}},
      {"exchange rate 2", R"([{"unit_price":25,"quantity":2}])", R"([])", R"({"exchange_rate":2})", {50, 0, 50, 25}},
      {"exchange rate 0", R"([{"unit_price":25,"quantity":2}])", R"([])", R"({"exchange_rate":0})", {50, 0, 50, 50}},
      {"exchange rate negative", R"([{"unit_price":25,"quantity":2}])", R"([])", R"({"exchange_rate":-3})",
       {50, 0, 50, 50}},
      {"exchange rate missing", R"([{"unit_price":25,"quantity":2}])", R"([])", R"({})", {50, 0, 50, 50}},
      {"cents, halves away from zero", R"([{"unit_price":0.125,"quantity":1}])", R"([])", R"({"exchange_rate":3})",
       {0.13, 0, 0.13, 0.04}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json lines = Json::parse(c.lines), old_lines = Json::parse(c.old_lines);
    // The old lines are passed beside the new ones because an order-level tax can only be scaled
    // against the gross it was worked out for.
    const auto t = order_totals(std::vector<Json>(lines.begin(), lines.end()),
                                std::vector<Json>(old_lines.begin(), old_lines.end()), Json::parse(c.order));
    EXPECT_DOUBLE_EQ(t.subtotal, c.expected.subtotal);
    EXPECT_DOUBLE_EQ(t.tax_amount, c.expected.tax_amount);
    EXPECT_DOUBLE_EQ(t.total, c.expected.total);
    EXPECT_DOUBLE_EQ(t.base_currency_total, c.expected.base_currency_total);
  }
}

}  // namespace
}  // namespace pos
