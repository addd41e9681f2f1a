// The order pages' commands through the program's headless shell, on a prepared data directory
// with products, batches, held stock, orders and deliveries, offline and signed in as the owner:
// edit_order_items (lines, held stock, movements, totals, deliveries, refusals), change_order
// (pickup or delivery with the delivery orders following), orders (status groups, search, limit)
// and order; a role without the orders area changes nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Stored in the owner's profile and expected on movements and delivery log rows, which shows that
// the name comes from the signed-in user and not from the page.
constexpr const char* kOwnerName = "Aisha Owner";

// The owner's business, signed in: products with one batch each, and the test's own orders,
// deliveries and held stock, copied to this computer by `ready`.
class OrdersShop : public CloudShop {
 public:
  // With the role owner the signed-in user also owns the business row. With another role the
  // business belongs to someone else, so what the user may do rests on the membership row alone.
  explicit OrdersShop(FakeCloud& cloud, const std::string& role = "owner") : CloudShop(cloud, "owner@lagoon.test") {
    add("businesses", {{"id", "b1"}, {"name", "Lagoon Store"}, {"currency", "MVR"},
                       {"owner_id", role == "owner" ? owner() : std::string("someone-else")}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    add("profiles", {{"id", owner()}, {"full_name", kOwnerName}});
    add("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
  }

  // A product of b1 at `price`; `free` is what its one batch "b-{id}" holds, none for a product
  // that keeps no stock.
  void product(const std::string& id, const std::string& name, double price, std::optional<double> free,
               Json extra = Json::object()) {
    // Whether stock is tracked follows from `free` being given, not from its size. `extra` is
    // applied last and can replace any of these keys, or add some such as tax_id or bundle_items.
    Json doc = {{"id", id}, {"business_id", "b1"}, {"name", name}, {"price", price},
                {"track_stock", free.has_value()}, {"stock", free.value_or(0)}};
    doc.update(extra);
    add("cloud_products", doc);
    // Tests that a figure was given, not that it is above zero: a product with 0 free still gets
    // its batch, standing at 0.
    if (free) {
      add("cloud_product_inventory", {{"id", "b-" + id}, {"business_id", "b1"}, {"product_id", id},
                                      {"location_id", "loc1"}, {"quantity", *free}, {"status", "active"},
                                      {"created_at", "2026-01-01T00:00:00.000000+00:00"}});
    }
  }
  // Order `id` ("W-{id}") of b1, confirmed, for Hawwa Ali; `extra` replaces keys (null removes).
  void order(const std::string& id, Json items, Json extra = Json::object()) {
    Json doc = {{"id", id}, {"business_id", "b1"}, {"order_number", "W-" + id}, {"status", "confirmed"},
                {"items", std::move(items)}, {"customer_name", "Hawwa Ali"}, {"customer_phone", "7771234"},
                {"created_at", "2026-03-01T10:00:00.000000+00:00"}, {"reservation_expires_at", nullptr}};
    // A plain update would store the null, so removal is done by hand here. The default
    // reservation_expires_at stays in the document as a null unless `extra` names it.
    for (auto& [k, v] : extra.items()) {
      if (v.is_null()) doc.erase(k);
      else doc[k] = v;
    }
    add("cloud_webshop_orders", doc);
  }
  // `quantity` of the product held for the order on a batch of its own, emptied by the hold.
  void held(const std::string& order_id, const std::string& product_id, double quantity) {
    // The ids are built from order and product, so tests can name the batch and reservation
    // directly, as in h-o-out-tea and r-o-out-tea. The product's own stock figure is not lowered
    // by this; a test gives `product` the figure that is left after the hold.
    const std::string batch = "h-" + order_id + "-" + product_id;
    add("cloud_product_inventory", {{"id", batch}, {"business_id", "b1"}, {"product_id", product_id},
                                    {"location_id", "loc1"}, {"quantity", 0}, {"status", "reserved"},
                                    {"order_id", order_id}, {"created_at", "2025-12-01T00:00:00.000000+00:00"}});
    add("cloud_inventory_reservations", {{"id", "r-" + order_id + "-" + product_id}, {"business_id", "b1"},
                                         {"order_id", order_id}, {"product_id", product_id},
                                         {"inventory_item_id", batch}, {"quantity", quantity}, {"status", "reserved"}});
  }
  // Unlike `order`, a null in `extra` is stored as a null and does not remove the key. The item
  // list starts empty, so items found on a delivery later were put there by a command.
  void delivery(const std::string& id, const std::string& order_id, Json extra = Json::object()) {
    Json doc = {{"id", id}, {"business_id", "b1"}, {"webshop_order_id", order_id}, {"status", "pending"},
                {"order_number", "DO-" + id}, {"delivery_method", "delivery"}, {"items", Json::array()},
                {"updated_at", "2026-03-01T11:00:00.000000+00:00"}};
    doc.update(extra);
    add("cloud_delivery_orders", doc);
  }
  // Takes the document as it is, for rows of another business, rows with keys missing and tables
  // without a helper of their own.
  void row(const std::string& table, Json doc) { add(table, std::move(doc)); }
  // Comes after the last row is added and before a HeadlessRun is started on the same data
  // directory.
  void ready() { copy_to_store("b1"); }
};

// The price is per unit sold. A line sold in packs also needs base_quantity, the single pieces in
// the whole line: 2 packs of 6 give quantity 2 and base_quantity 12.
Json shop_line(const std::string& product, const std::string& name, double price, double quantity,
          Json extra = Json::object()) {
  Json l = {{"product_id", product}, {"name", name}, {"unit_price", price}, {"quantity", quantity}};
  l.update(extra);
  return l;
}

// The lines are a list of pairs and not a map, so one product can be named twice and the order of
// the entries is kept. `extra` adds or replaces fields beside orderId and lines.
Json items_edit(const std::string& order_id, std::vector<std::pair<std::string, double>> lines,
          Json extra = Json::object()) {
  Json in = {{"orderId", order_id}, {"lines", Json::array()}};
  for (const auto& [product, quantity] : lines) in["lines"].push_back({{"productId", product}, {"quantity", quantity}});
  in.update(extra);
  return Json{{"input", in}};
}

// A failed read is reported as a test failure and then read as no rows, so the caller goes on to
// its own checks. Rows come in the order of their ids, at most 1000.
std::vector<Json> store_rows_where(HeadlessRun& run, const std::string& table, const std::string& condition,
                             const std::vector<std::string>& params) {
  auto g = lock_db(*run.app().store);
  auto r = select_rows(*g, table, condition, params, "id", 1000, 0);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<Json>{};
}
// Counts the movements of a product over all orders, so a test that expects exactly one must not
// move the same product through a second order first.
std::vector<Json> stock_moves_of(HeadlessRun& run, const std::string& product) {
  return store_rows_where(run, "cloud_stock_adjustments", "json_extract(data, '$.product_id') = ?1", {product});
}
std::int64_t outbox_total(HeadlessRun& run) { return run.count("SELECT count(*) FROM outbox"); }

// GoogleTest builds a new fixture for each test, so no test sees another's cloud or environment.
// The environment is declared first and so outlives the cloud.
class OrderCommands : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  FakeCloud cloud_;
};

// Every order is seeded before the program starts, and one run then makes the edits in turn. Stock
// figures carry over between steps, so adding or moving an edit can change the numbers expected
// further down.
TEST_F(OrderCommands, EditMovesLinesStockTotalsAndDeliveries) {
  OrdersShop shop(cloud_);
  // Left out: the tea line goes, its held 2 come back.
  shop.product("tea", "Tea", 10, 20);
  // Milk is 2.5 a piece and the order's line is one pack of 6, hence its price of 15 and its base
  // quantity of 6.
  shop.product("milk", "Milk", 2.5, 100);
  shop.order("o-out", {shop_line("tea", "Tea", 10, 2, {{"base_quantity", 2}}),
                       shop_line("milk", "Milk", 15, 1, {{"base_quantity", 6}})});
  shop.held("o-out", "tea", 2);
  // Entries of one product counted together, and a line sold in packs of 6 raised from 2 to 3.
  shop.product("rice", "Rice", 4, 10);
  shop.product("juice", "Juice", 3, 30);
  shop.order("o-grow", {shop_line("rice", "Rice", 4, 1), shop_line("juice", "Juice Pack", 18, 2, {{"base_quantity", 12}})},
             {{"reservation_expires_at", "2026-03-02T10:00:00+00:00"}});
  // Its stock held by the cloud: an order that holds nothing moves no stock when edited.
  shop.held("o-grow", "rice", 1);
  // A product that keeps no stock, and a delivery still pending.
  shop.product("card", "Gift card", 50, std::nullopt);
  // The fee is not part of the lines; it shows later as the difference between subtotal and total.
  shop.order("o-card", {shop_line("card", "Gift card", 50, 1)}, {{"delivery_fee", 5}});
  shop.delivery("d-card", "o-card");
  shop.delivery("d-card-gone", "o-card", {{"status", "cancelled"}});
  // Lines an edit keeps, and one of their products asked for as a product of its own.
  shop.row("cloud_taxes", {{"id", "gst"}, {"business_id", "b1"}, {"rate", 8}});
  // The tax, sku and image are here to be copied onto the line that the edit adds for this
  // product.
  shop.product("cake", "Cake", 12, 9, {{"tax_id", "gst"}, {"sku", "CK-1"}, {"image", "uploads/cake.png"}});
  shop.product("soap", "Soap", 6, 9);
  // Four kinds of line that an edit does not touch: a bundle, a bundle's discount, a pre-order and
  // a line with no product id. None of them is named in the edit, yet none may be dropped.
  const Json kept = Json::array({shop_line("set", "Tea set", 40, 1, {{"is_bundle", true}}),
                                 shop_line("promo", "Set discount", -5, 1, {{"is_bundle_discount", true}}),
                                 shop_line("cake", "Cake (pre-order)", 12, 1, {{"is_preorder", true}}),
                                 Json{{"name", "Wrapping"}, {"unit_price", 2}, {"quantity", 1}}});
  Json kept_and_soap = kept;
  kept_and_soap.push_back(shop_line("soap", "Soap", 6, 1));
  // Prices without tax are a setting of the order here, not of the product; the added cake line
  // takes it from the order.
  shop.order("o-kept", kept_and_soap, {{"tax_exclusive", true}});
  shop.held("o-kept", "soap", 1);
  // One product on two lines: the lines held 2 + 3; the edit wants 2 on the first.
  shop.product("salt", "Salt", 1, 0);
  // Two lines of 2 and 3 share the one hold of 5 made below.
  shop.order("o-twice", {shop_line("salt", "Salt", 1, 2), shop_line("salt", "Salt", 1, 3)});
  shop.held("o-twice", "salt", 5);
  // An order placed in dollars in a rufiyaa shop: 0.065 dollars to the rufiyaa.
  shop.order("o-usd", {shop_line("tea", "Tea", 0.65, 1)}, {{"currency", "USD"}, {"exchange_rate", 0.065}});
  shop.ready();
  // The closed port stands for being offline: the edits have to work from the copied rows alone.
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());

  // Left out.
  Json after = run.value("edit_order_items", items_edit("o-out", {{"milk", 1}}));
  // The edit sends the whole wanted list, so a product line that it does not name is removed.
  ASSERT_EQ(after["items"].size(), 1u);
  EXPECT_EQ(after["items"][0]["product_id"], "milk");
  EXPECT_EQ(after, run.row("cloud_webshop_orders", "o-out"));
  // The 2 go back to the batch they were held from, which stood at 0, and not to the product's
  // other batch.
  EXPECT_EQ(run.row("cloud_product_inventory", "h-o-out-tea")["quantity"], 2);
  EXPECT_EQ(run.row("cloud_product_inventory", "h-o-out-tea")["status"], "active");
  EXPECT_EQ(run.row("cloud_inventory_reservations", "r-o-out-tea")["status"], "released");
  // 20 free and the 2 released make 22; the movement below records the same step as previous and
  // new stock.
  EXPECT_EQ(run.row("cloud_products", "tea")["stock"], 22);
  auto moved = stock_moves_of(run, "tea");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["adjustment_type"], "order_cancelled");
  EXPECT_EQ(moved[0]["quantity_change"], 2);
  EXPECT_EQ(moved[0]["previous_stock"], 20);
  EXPECT_EQ(moved[0]["new_stock"], 22);
  EXPECT_EQ(moved[0]["reason"], "Order edited (W-o-out)");
  EXPECT_EQ(moved[0]["reference_id"], "o-out");
  EXPECT_EQ(moved[0]["batch_changes"], Json::parse(R"([{"inventory_item_id":"h-o-out-tea","quantity_change":2}])"));
  EXPECT_TRUE(stock_moves_of(run, "milk").empty());  // unchanged: no movement
  // Only the milk pack is left, 1 at 15. The old total of 35 would mean the sums were not made
  // again.
  EXPECT_EQ(after["subtotal"], 15);
  EXPECT_EQ(after["total"], 15);

  // 2 + 3 rice and the packs from 2 to 3, signed in while the page names someone else: one change
  // group of the signed-in owner.
  const std::int64_t before_grow = run.count("SELECT coalesce(max(id), 0) FROM outbox");
  after = run.value("edit_order_items", items_edit("o-grow", {{"rice", 2}, {"juice", 3}, {"rice", 3}},
                                             {{"by", "Somebody Else"}, {"byUserId", "spoof"}}));
  // The two rice entries are added up, 2 + 3 = 5, and 5 at 4 make 20.
  EXPECT_EQ(after["items"][0]["quantity"], 5);
  EXPECT_EQ(after["items"][0]["total"], 20);
  EXPECT_EQ(after["items"][1]["quantity"], 3);
  // The pack size comes from the line's old figures: 12 pieces in 2 packs is 6 each, so 3 packs
  // are 18 pieces.
  EXPECT_EQ(after["items"][1]["base_quantity"], 18);
  EXPECT_EQ(after["items"][1]["total"], 54);
  EXPECT_EQ(after["subtotal"], 74);
  // Only the difference is taken. Rice goes from 1 to 5, so 4 leave the batch of 10; juice goes
  // from 12 to 18 pieces, so 6 leave the batch of 30.
  EXPECT_EQ(run.row("cloud_product_inventory", "b-rice")["quantity"], 6);
  EXPECT_EQ(run.row("cloud_product_inventory", "b-juice")["quantity"], 24);
  EXPECT_EQ(run.row("cloud_products", "juice")["stock"], 24);
  auto juice_moves = stock_moves_of(run, "juice");
  ASSERT_EQ(juice_moves.size(), 1u);
  // Taking more is recorded as a sale with a negative change, in pieces and not in packs.
  EXPECT_EQ(juice_moves[0]["adjustment_type"], "sale");
  EXPECT_EQ(juice_moves[0]["quantity_change"], -6);
  EXPECT_EQ(juice_moves[0]["adjusted_by"], kOwnerName);
  // The page sent another name and user id with this edit, and neither may reach the movement.
  EXPECT_EQ(juice_moves[0]["adjusted_by_user_id"], shop.owner());
  auto holds = store_rows_where(run, "cloud_inventory_reservations",
                                "json_extract(data, '$.order_id') = 'o-grow' AND id != 'r-o-grow-rice'", {});
  // One new reservation for rice and one for juice. The seeded rice hold is left out by the query,
  // as the extra rice gets a reservation of its own.
  ASSERT_EQ(holds.size(), 2u);
  for (const auto& h : holds) {
    EXPECT_EQ(h["status"], "reserved");
    // New holds run out together with the order's own reservation, so one order does not lose its
    // stock in parts.
    EXPECT_EQ(h["expires_at"], "2026-03-02T10:00:00+00:00");
  }
  // Counting from the id noted before the edit leaves out the rows of the first edit, which form a
  // group of their own.
  EXPECT_EQ(run.count("SELECT count(DISTINCT group_id) FROM outbox WHERE id > ?1", {before_grow}), 1);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE id > ?1 AND user_id IS NOT ?2", {before_grow, shop.owner()}),
            0);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE id > ?1 AND label = 'Order W-o-grow'", {before_grow}), 1);

  // No stock kept: line and totals change, nothing is held or moved; the pending delivery follows.
  after = run.value("edit_order_items", items_edit("o-card", {{"card", 3}}));
  // 3 cards at 50 make 150, and the delivery fee of 5 brings the total to 155.
  EXPECT_EQ(after["subtotal"], 150);
  EXPECT_EQ(after["total"], 155);
  EXPECT_TRUE(stock_moves_of(run, "card").empty());
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_inventory_reservations WHERE json_extract(data, '$.order_id') = "
                      "'o-card'"),
            0);
  const Json delivery = run.row("cloud_delivery_orders", "d-card");
  // The delivery was seeded with no items, so this line was written by the edit. Delivery items
  // name the product as productId.
  ASSERT_EQ(delivery["items"].size(), 1u);
  EXPECT_EQ(delivery["items"][0]["productId"], "card");
  EXPECT_EQ(delivery["items"][0]["quantity"], 3);
  // A cancelled delivery of the same order keeps its old items.
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-card-gone")["items"], Json::array());
  auto updates = store_rows_where(run, "cloud_delivery_updates", "json_extract(data, '$.delivery_order_id') = 'd-card'", {});
  ASSERT_EQ(updates.size(), 1u);
  // The log row repeats the delivery's present status: the items changed, the progress did not.
  EXPECT_EQ(updates[0]["status"], "pending");
  EXPECT_EQ(updates[0]["message"], "Items changed with order W-o-card");
  EXPECT_EQ(updates[0]["user_name"], kOwnerName);

  // Kept lines stay exactly; the pre-order's product asked for again is a line of its own.
  after = run.value("edit_order_items", items_edit("o-kept", {{"soap", 2}, {"cake", 1}}));
  // The four kept lines, the raised soap and the new cake make six, in that order.
  ASSERT_EQ(after["items"].size(), 6u);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(after["items"][i], kept[i]) << i;
  EXPECT_EQ(after["items"][4]["quantity"], 2);
  const Json added = after["items"][5];
  // The tax goes on top of the price: 8 percent of 12 is 0.96, so the total is 12.96. Comparing
  // the whole document also catches a field that is missing or not expected.
  EXPECT_EQ(added, Json::parse(R"({"product_id":"cake","productId":"cake","name":"Cake","unit_price":12,
      "quantity":1,"base_quantity":1,"sku":"CK-1","image":"uploads/cake.png","variant":null,"selling_unit":null,
      "is_bundle":false,"tax_id":"gst","tax_rate":8,"tax_exclusive":true,"total":12.96,"tax_amount":0.96})"));
  // Only the new line takes stock, 9 down to 8; the kept pre-order line of the same product takes
  // none.
  EXPECT_EQ(run.row("cloud_product_inventory", "b-cake")["quantity"], 8);
  EXPECT_EQ(stock_moves_of(run, "cake").size(), 1u);

  // The lines of one product count together: what both held goes back, not only the first's.
  after = run.value("edit_order_items", items_edit("o-twice", {{"salt", 2}}));
  ASSERT_EQ(after["items"].size(), 1u);
  EXPECT_EQ(after["items"][0]["quantity"], 2);
  // 5 were held and 2 are still wanted, so 3 go back to the batch. Counting only the first line,
  // which already had 2, would have found nothing to return.
  EXPECT_EQ(run.row("cloud_product_inventory", "h-o-twice-salt")["quantity"], 3);
  // The reservation shrinks to what is still held instead of being released, since part of it is
  // in use.
  EXPECT_EQ(run.row("cloud_inventory_reservations", "r-o-twice-salt")["quantity"], 2);
  auto salt = stock_moves_of(run, "salt");
  ASSERT_EQ(salt.size(), 1u);
  EXPECT_EQ(salt[0]["quantity_change"], 3);

  // An added product is priced in the order's currency, and the business-currency total follows.
  after = run.value("edit_order_items", items_edit("o-usd", {{"tea", 2}, {"soap", 1}}));
  ASSERT_EQ(after["items"].size(), 2u);
  EXPECT_EQ(after["items"][0]["total"], 1.3);
  // Soap costs 6 rufiyaa, and 6 x 0.065 is 0.39 dollars. The tea line keeps the price it was
  // ordered at, 2 x 0.65 = 1.30.
  EXPECT_EQ(after["items"][1]["unit_price"], 0.39);
  EXPECT_EQ(after["subtotal"], 1.69);
  EXPECT_EQ(after["total"], 1.69);
  // The way back divides by the rate: 1.69 / 0.065 = 26 rufiyaa.
  EXPECT_EQ(after["base_currency_total"], 26);
}

TEST_F(OrderCommands, RefusedEditsWriteNothing) {
  OrdersShop shop(cloud_);
  shop.product("tea", "Tea", 10, 20);
  shop.product("cocoa", "Cocoa", 5, 4);
  // A list with parts in it makes the product a bundle; the mug below has an empty list and counts
  // as a plain product.
  shop.product("set", "Tea set", 40, 10, {{"bundle_items", Json::array({{{"product_id", "tea"}, {"quantity", 2}}})}});
  shop.product("mug", "Mug", 7, 3, {{"bundle_items", Json::array()}});
  // The shirt becomes a product with variants only because shirt-s names it as parent.
  shop.product("shirt", "Shirt", 20, std::nullopt);
  shop.product("shirt-s", "Shirt S", 20, 5, {{"parent_product_id", "shirt"}});
  shop.row("cloud_products", {{"id", "theirs"}, {"business_id", "b2"}, {"name", "Their tea"}, {"price", 1}});
  shop.order("o1", {shop_line("tea", "Tea", 10, 2), shop_line("cocoa", "Cocoa", 5, 1)});
  shop.held("o1", "tea", 2);  // held by the cloud, so its edits move stock
  shop.order("done", {shop_line("tea", "Tea", 10, 1)}, {{"status", "delivered"}});
  shop.order("odd", {shop_line("tea", "Tea", 10, 1)}, {{"status", 5}});  // a status that is no text counts as pending
  shop.order("sent", {shop_line("tea", "Tea", 10, 1)});
  shop.delivery("d-sent", "sent", {{"status", "shipped"}});
  // Stored on this computer but owned by b2, so the refusal has to come from a check of the
  // business and not from a missing row.
  shop.row("cloud_webshop_orders", {{"id", "other"}, {"business_id", "b2"}, {"order_number", "X-1"},
                                    {"items", Json::array({shop_line("tea", "Tea", 10, 1)})}});
  shop.ready();
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  // Taken before the first edit, to compare the whole document once all the refusals are through.
  const Json o1 = run.row("cloud_webshop_orders", "o1");

  struct Case {
    Json args;
    std::string refusal;
  };
  // Most edits of o1 repeat tea 2 and cocoa 1, because leaving a line out would itself be a
  // change. The order of entries does not count, and 0 of a product that the order lacks is no
  // change either. For cocoa 6 the order already has 1, so 5 more are needed while 4 are free.
  const std::vector<Case> cases = {
      {items_edit("o1", {{"tea", 2}, {"cocoa", 1}}), "Nothing on the order changed."},
      {items_edit("o1", {{"cocoa", 1}, {"tea", 2}, {"milk", 0}}), "Nothing on the order changed."},
      {items_edit("o1", {{"tea", 3}, {"cocoa", -1}}), "A quantity cannot be below nothing."},
      {items_edit("o1", {{"tea", 2}, {"cocoa", 6}}), "Not enough Cocoa in stock: 4 left, 5 needed."},
      {items_edit("o1", {{"tea", 2}, {"cocoa", 1}, {"set", 1}}), "Tea set is a bundle; bundles are added at checkout."},
      {items_edit("o1", {{"tea", 2}, {"cocoa", 1}, {"shirt", 1}}), "Pick one of Shirt's variants."},
      {items_edit("o1", {{"tea", 2}, {"cocoa", 1}, {"theirs", 1}}), "That product is not on this till."},
      {items_edit("o1", {{"tea", 2}, {"cocoa", 1}, {"nowhere", 1}}), "That product is not on this till."},
      {items_edit("done", {{"tea", 2}}), "A finished or cancelled order keeps its items."},
      {items_edit("sent", {{"tea", 2}}), "The order is already on its way."},
      {items_edit("other", {{"tea", 2}}), "That order is not here."},
      {items_edit("missing", {{"tea", 2}}), "That order is not here."},
      {Json{{"input", {{"orderId", "o1"}}}},
       "invalid args `input` for command `edit_order_items`: missing field `lines`"},
      {Json{{"input", {{"orderId", "o1"}, {"lines", Json::array({{{"productId", "tea"}}})}}}},
       "invalid args `input` for command `edit_order_items`: missing field `quantity`"},
      {Json{{"input", Json::array({"o1"})}},
       "invalid args `input` for command `edit_order_items`: invalid length 1, expected struct ItemsEdit with 4 "
       "elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(run.error("edit_order_items", c.args), c.refusal);
  }
  // Checked after the loop, so one write by any refused edit is enough to fail here.
  EXPECT_EQ(outbox_total(run), 0);
  EXPECT_EQ(run.row("cloud_webshop_orders", "o1"), o1);
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_stock_adjustments"), 0);
  // The one reservation is the tea hold seeded above.
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_inventory_reservations"), 1);

  // All of what is free may go: cocoa's 4 more are held, an empty bundle list is no bundle, and a
  // status that is no text is open to edits.
  Json after = run.value("edit_order_items", items_edit("o1", {{"tea", 2}, {"cocoa", 5}, {"mug", 1}}));
  // From 1 to 5 takes exactly the 4 that are free, the highest quantity that is not refused.
  EXPECT_EQ(after["items"][1]["quantity"], 5);
  EXPECT_EQ(after["items"][2]["name"], "Mug");
  // A batch emptied by a hold changes from active to reserved, and the product's figure goes to 0
  // with it.
  EXPECT_EQ(run.row("cloud_product_inventory", "b-cocoa")["status"], "reserved");
  EXPECT_EQ(run.row("cloud_products", "cocoa")["stock"], 0);
  run.value("edit_order_items", items_edit("odd", {{"tea", 2}}));
}

// Each situation has an order of its own, named after it, so the steps do not depend on what an
// earlier step left on another order.
TEST_F(OrderCommands, ChangeOrderKeepsItsDeliveriesInStep) {
  OrdersShop shop(cloud_);
  const Json items = Json::array({shop_line("tea", "Tea", 10, 1)});
  shop.order("profit", items);
  shop.delivery("d-profit", "profit");
  shop.order("nothing", items);
  shop.order("to-pickup", items);
  shop.delivery("d-to-pickup", "to-pickup");
  // A second, finished delivery on the same order shows whether the change picks deliveries by
  // their status or takes all that belong to the order.
  shop.delivery("d-to-pickup-done", "to-pickup", {{"status", "delivered"}});
  // Seeded as a delivery, so that the step to pickup has something to change even without a
  // delivery row.
  shop.order("pickup-bare", items, {{"delivery_method", "delivery"}});
  shop.order("blank-contact", items);
  shop.delivery("d-blank-contact", "blank-contact", {{"delivery_method", "pickup"}});
  shop.order("no-name", items, {{"customer_name", nullptr}, {"customer_phone", nullptr}});
  shop.delivery("d-no-name", "no-name");
  shop.order("waiting", items, {{"status", "pending"}});
  shop.order("beside", items);
  shop.delivery("d-beside-cancelled", "beside", {{"status", "cancelled"}});
  shop.delivery("d-beside-open", "beside", {{"status", "ready_to_dispatch"}});
  shop.order("revive", items, {{"status", "processing"}, {"confirmed_at", "2026-03-01T10:05:00+00:00"}});
  // Both deliveries are cancelled and differ in time, 10:00 here and 12:00 below. The later
  // updated_at decides which one is brought back.
  shop.delivery("d-revive-old", "revive", {{"status", "cancelled"}, {"updated_at", "2026-03-01T10:00:00+00:00"}});
  shop.delivery("d-revive", "revive",
                {{"status", "cancelled"}, {"delivery_notes", "Changed to pickup"}, {"updated_at", "2026-03-01T12:00:00+00:00"}});
  shop.order("failed", items);
  shop.delivery("d-failed", "failed", {{"status", "failed"}, {"delivery_notes", "Nobody home"}});
  shop.order("fresh", items);
  shop.order("finished", items, {{"status", "completed"}});
  shop.row("cloud_webshop_orders", {{"id", "other"}, {"business_id", "b2"}, {"order_number", "X-1"}});
  shop.ready();
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  // Wraps the asked changes with the order id; a field that is not given is absent, which leaves
  // that side of the order alone.
  const auto change = [](const std::string& id, Json extra) {
    Json in = {{"orderId", id}};
    in.update(extra);
    return Json{{"input", in}};
  };
  // The contact name is only white space, so it has to count as blank, while the contact number is
  // a real one. The two are therefore filled from different places.
  const Json address = {{"formatted", "Lot 5, Hulhumale"}, {"contactPerson", " \t"}, {"contactNo", "7779999"},
                        {"island", "Hulhumale"}};

  // Refusals first: nothing is written by any.
  struct Refusal {
    Json args;
    std::string text;
  };
  // Fulfilment is matched exactly, so Pickup with a capital is refused. Line costs must be a list
  // and the address an object; a plain text address counts as none given. The last case sends a
  // valid empty list, so only the order's business can refuse it.
  const std::vector<Refusal> refusals = {
      {change("profit", {{"fulfilment", "Pickup"}}), "An order is picked up or delivered."},
      {change("profit", {{"profitData", {{"cost", 3}}}}), "The line costs are not in a form this app knows."},
      {change("profit", {{"fulfilment", "delivery"}}), "Give the address it goes to."},
      {change("profit", {{"fulfilment", "delivery"}, {"address", "Lot 5"}}), "Give the address it goes to."},
      {change("finished", {{"fulfilment", "pickup"}}), "A finished or cancelled order keeps how it went."},
      {change("other", {{"profitData", Json::array()}}), "That order is not here."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args.dump());
    EXPECT_EQ(run.error("change_order", r.args), r.text);
  }
  // The zero here also serves the next step, which must not write anything either.
  EXPECT_EQ(outbox_total(run), 0);

  // Nothing asked: nothing written, the order as stored.
  EXPECT_EQ(run.value("change_order", change("nothing", {{"profitData", nullptr}})), run.row("cloud_webshop_orders", "nothing"));
  // A null for the line costs means not given; it does not clear the stored costs.
  EXPECT_EQ(outbox_total(run), 0);

  // Line costs alone; a finished order takes them too, and no delivery is looked at.
  const Json costs = Json::parse(R"([{"productId":"tea","cost":6}])");
  const Json profit_delivery = run.row("cloud_delivery_orders", "d-profit");
  Json after = run.value("change_order", change("profit", {{"profitData", costs}}));
  EXPECT_EQ(after["profit_data"], costs);
  // The order had no delivery method before and must not get one from a change of costs.
  EXPECT_EQ(after["delivery_method"], Json());
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-profit"), profit_delivery);
  EXPECT_EQ(run.value("change_order", change("finished", {{"profitData", costs}}))["profit_data"], costs);

  // To pickup: the open delivery is cancelled with its log row, the delivered one left.
  after = run.value("change_order", change("to-pickup", {{"fulfilment", "pickup"}, {"address", address}}));
  // The address sent along is ignored when the order is picked up: delivery_address is stored as
  // null and no customer_address is added.
  EXPECT_EQ(after["delivery_method"], "pickup");
  EXPECT_TRUE(after["delivery_address"].is_null());
  EXPECT_FALSE(after.contains("customer_address"));
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-to-pickup")["status"], "cancelled");
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-to-pickup")["delivery_notes"], "Changed to pickup");
  // Only the open delivery is cancelled; what has been delivered stays on record as it was.
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-to-pickup-done")["status"], "delivered");
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_delivery_updates WHERE json_extract(data, '$.message') = "
                      "'Changed to pickup'"),
            1);
  // With no open delivery only the order changes.
  const std::int64_t deliveries_before = run.count("SELECT count(*) FROM outbox WHERE table_name LIKE 'cloud_delivery%'");
  // The step before has already written delivery rows, so the check is that the count stays the
  // same, not that it is zero.
  after = run.value("change_order", change("pickup-bare", {{"fulfilment", "pickup"}}));
  EXPECT_EQ(after["delivery_method"], "pickup");
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE table_name LIKE 'cloud_delivery%'"), deliveries_before);

  // To delivery: the order keeps the address as sent; the open delivery gets it with who takes
  // the parcel, from the customer when the contact is blank.
  after = run.value("change_order", change("blank-contact", {{"fulfilment", "delivery"}, {"address", address}}));
  EXPECT_EQ(after["delivery_method"], "delivery");
  // The order's copy still has the blank contact name. The filling in happens only on the
  // delivery's copy, below.
  EXPECT_EQ(after["delivery_address"], address);
  EXPECT_EQ(after["customer_address"], "Lot 5, Hulhumale");
  Json moved = run.row("cloud_delivery_orders", "d-blank-contact");
  EXPECT_EQ(moved["delivery_method"], "delivery");
  // The name comes from the customer, since the contact was blank, and the phone from the address,
  // since it was given. The remaining address fields, such as the island, are carried over.
  EXPECT_EQ(moved["delivery_address"]["recipientName"], "Hawwa Ali");
  EXPECT_EQ(moved["delivery_address"]["phone"], "7779999");
  EXPECT_EQ(moved["delivery_address"]["island"], "Hulhumale");
  run.value("change_order", change("no-name", {{"fulfilment", "delivery"},
                                               {"address", {{"formatted", "Male"}, {"contactNo", ""}}}}));
  moved = run.row("cloud_delivery_orders", "d-no-name");
  // Neither the address nor the order has a usable name or phone. Both end as null, and the empty
  // contact number is not passed on as empty text.
  EXPECT_TRUE(moved["delivery_address"]["recipientName"].is_null());
  EXPECT_TRUE(moved["delivery_address"]["phone"].is_null());

  // A pending order gets the address but no delivery yet.
  run.value("change_order", change("waiting", {{"fulfilment", "delivery"}, {"address", address}}));
  // The method and address wait on the order until it is confirmed.
  EXPECT_EQ(run.row("cloud_webshop_orders", "waiting")["delivery_method"], "delivery");
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_delivery_orders WHERE json_extract(data, '$.webshop_order_id') = "
                      "'waiting'"),
            0);

  // The open one is updated; the cancelled one beside it is left.
  const Json cancelled_beside = run.row("cloud_delivery_orders", "d-beside-cancelled");
  // The order has both an open and a cancelled delivery. As long as one is open, the change goes
  // there and nothing is brought back.
  run.value("change_order", change("beside", {{"fulfilment", "delivery"}, {"address", address}}));
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-beside-open")["delivery_address"]["formatted"], "Lot 5, Hulhumale");
  // A new address does not set the delivery back; it stays as far along as it was.
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-beside-open")["status"], "ready_to_dispatch");
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-beside-cancelled"), cancelled_beside);

  // Only cancelled ones: the last cancelled comes back, its note cleared (confirmed by its time).
  run.value("change_order", change("revive", {{"fulfilment", "delivery"}, {"address", address}}));
  const Json revived = run.row("cloud_delivery_orders", "d-revive");
  EXPECT_EQ(revived["status"], "pending");
  // The old note said that the order was changed to pickup, which no longer holds once the
  // delivery is pending again.
  EXPECT_TRUE(revived["delivery_notes"].is_null());
  EXPECT_EQ(revived["delivery_address"]["recipientName"], "Hawwa Ali");
  // Only one delivery comes back; reviving both would send the same order out twice.
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-revive-old")["status"], "cancelled");
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = 'd-revive' AND label = 'Delivery again'"), 1);

  // A failed one is neither updated nor revived; the order's delivery is asked for, and the
  // delivery store answers with the one the order already has.
  const Json failed = run.row("cloud_delivery_orders", "d-failed");
  run.value("change_order", change("failed", {{"fulfilment", "delivery"}, {"address", address}}));
  // Compared as a whole document, so the new address and the note about the failed attempt are
  // covered too.
  EXPECT_EQ(run.row("cloud_delivery_orders", "d-failed"), failed);
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_delivery_orders WHERE json_extract(data, '$.webshop_order_id') = "
                      "'failed'"),
            1);

  // A confirmed order without any delivery has one made, with the address.
  run.value("change_order", change("fresh", {{"fulfilment", "delivery"}, {"address", address}}));
  auto made = store_rows_where(run, "cloud_delivery_orders", "json_extract(data, '$.webshop_order_id') = 'fresh'", {});
  // Exactly one, found through the order it belongs to, because its id is given only when it is
  // made.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["status"], "pending");
  EXPECT_EQ(made[0]["delivery_address"]["formatted"], "Lot 5, Hulhumale");
}

TEST_F(OrderCommands, OrdersByStatusGroupAndSearch) {
  OrdersShop shop(cloud_);
  struct Seeded {
    const char* id;
    Json status;
    const char* name;
  };
  // The first two names differ only in the sign after Ali, so a search in which an underscore
  // matches any character would find both. The status NEW in capitals stands apart from the group
  // called new.
  const std::vector<Seeded> seeded = {
      {"pending", "pending", "Ali_Rasheed"}, {"awaiting", "awaiting_payment", "AliXRasheed"},
      {"paid", "paid", "Mariyam"},           {"confirmed", "confirmed", "Hussain"},
      {"processing", "processing", "Aisha"}, {"capital", "NEW", "Fathimath"},
      {"shipped", "shipped", "Ibrahim"},     {"delivered", "delivered", "Mohamed"},
      {"cancelled", "cancelled", "Zahir"},   {"rejected", "rejected", "Shiuna"},
  };
  for (std::size_t i = 0; i < seeded.size(); ++i) {
    // The day is padded to two digits, so the dates sort as text in the same order as in time. The
    // list above therefore runs from oldest to newest.
    const std::string created = (i + 1 < 10 ? "2026-03-0" : "2026-03-") + std::to_string(i + 1) + "T09:00:00.000000+00:00";
    shop.order(seeded[i].id, Json::array(), {{"status", seeded[i].status}, {"customer_name", seeded[i].name},
                                             {"customer_phone", "77700" + std::to_string(10 + i)},
                                             {"created_at", created}});
  }
  // No number, name or phone at all.
  shop.row("cloud_webshop_orders", {{"id", "bare"}, {"business_id", "b1"}, {"status", "pending"},
                                    {"created_at", "2026-02-01T00:00:00.000000+00:00"}});
  shop.row("cloud_webshop_orders", {{"id", "other"}, {"business_id", "b2"}, {"status", "pending"},
                                    {"order_number", "W-other"}, {"created_at", "2026-04-01T00:00:00.000000+00:00"}});
  shop.ready();
  {
    // Enough orders for the default limit to show: 495 more, all older.
    auto store = open_store(shop.data());
    ASSERT_TRUE(store.has_value());
    // The lock and then the store are let go at the end of this block, before the HeadlessRun
    // below opens the same data directory.
    auto g = lock_db(**store);
    // The orders are a minute apart, old1 the oldest and old495 the newest, and all lie years
    // before the seeded ones. They go straight into the table, as only their number and dates
    // matter here.
    ASSERT_TRUE(g->execute(
        "INSERT INTO cloud_webshop_orders (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM n WHERE i < 495) SELECT 'old' || i, 'b1', NULL, json_object('id', 'old' || i, "
        "'business_id', 'b1', 'status', 'completed', 'order_number', 'W-OLD-' || i, 'created_at', "
        "strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 60, 'unixepoch')) FROM n"));
  }
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  // Leaves out the 495 filler orders, so that the expected lists stay short. The limit is applied
  // before this, inside the command.
  const auto ids = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& o : run.value("orders", args)) {
      const std::string id = o.value("id", "");
      if (!id.starts_with("old")) out.push_back(id);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // The seeded list backwards, then the February order without number, name or phone. The newest
  // order of all belongs to b2 and must not appear.
  const V newest_first = {"rejected", "cancelled", "delivered", "shipped", "capital", "processing",
                          "confirmed", "paid",      "awaiting",  "pending", "bare"};
  struct Case {
    Json args;
    V expected;
  };
  // A group name takes in several statuses: new covers pending, awaiting payment, paid and the
  // like, confirmed takes in processing, ready finds shipped, and cancelled takes in rejected.
  // Other values match the status exactly. Search text is trimmed and its percent signs are
  // ignored, so " % " is no search at all; case does not count and an underscore is an ordinary
  // character. Status and search must both match, and a limit of 0 gives an empty list.
  const std::vector<Case> cases = {
      {Json::object(), newest_first},
      {{{"status", ""}}, newest_first},
      {{{"status", "all"}}, newest_first},
      {{{"status", "new"}}, {"paid", "awaiting", "pending", "bare"}},
      {{{"status", "NEW"}}, {"capital"}},
      {{{"status", "awaiting_payment"}}, {"awaiting"}},
      {{{"status", "confirmed"}}, {"processing", "confirmed"}},
      {{{"status", "ready"}}, {"shipped"}},
      {{{"status", "cancelled"}}, {"rejected", "cancelled"}},
      {{{"status", "new"}, {"search", "  "}}, {"paid", "awaiting", "pending", "bare"}},
      {{{"status", "new"}, {"search", " % "}}, {"paid", "awaiting", "pending", "bare"}},
      {{{"search", "i_r"}}, {"pending"}},
      {{{"search", "AliX"}}, {"awaiting"}},
      {{{"search", "7770013"}}, {"confirmed"}},
      {{{"search", "W-capital"}}, {"capital"}},
      {{{"search", "%W-cap%"}}, {"capital"}},
      {{{"status", "new"}, {"search", "Hussain"}}, {}},
      {{{"limit", 2}}, {"rejected", "cancelled"}},
      {{{"limit", 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(ids(c.args), c.expected);
  }
  // Without a limit, the newest 500 of the 506.
  const Json all = run.value("orders");
  ASSERT_EQ(all.size(), 500u);
  // Ten seeded orders fill places 0 to 9, so the February order comes at 10 and the filler begins
  // at 11.
  EXPECT_EQ(all[10]["id"], "bare");
  // Place 11 is old495 and each further place goes one down, so place 499 is old(495 - 488) =
  // old7. The six left out are old1 to old6.
  EXPECT_EQ(all[499]["id"], "old7");
  // A negative limit is refused as an unreadable argument, unlike 0, which is a valid one.
  EXPECT_EQ(run.error("orders", {{"limit", -1}}).starts_with("invalid args `limit` for command `orders`"), true);

  // One order: the document; unknown or another business's: null.
  EXPECT_EQ(run.value("order", {{"id", "paid"}}), run.row("cloud_webshop_orders", "paid"));
  // An unknown id and an order of another business give the same null, so the answer does not tell
  // that the other order exists.
  EXPECT_EQ(run.value("order", {{"id", "nope"}}), nullptr);
  EXPECT_EQ(run.value("order", {{"id", "other"}}), nullptr);
}

TEST_F(OrderCommands, ARoleWithoutOrdersChangesNothing) {
  // With this role the business belongs to someone else, so no ownership can lift the refusal.
  OrdersShop shop(cloud_, "godown_staff");
  shop.product("tea", "Tea", 10, 20);
  shop.order("o1", {shop_line("tea", "Tea", 10, 2)});
  shop.ready();
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  const std::string refusal =
      "Your role does not have access to orders. Ask the business owner to allow it on the web app (Settings \u2192 "
      "Team).";
  // The edit itself is in order, tea from 2 to 5 with 20 free, so nothing but the role can refuse
  // it.
  EXPECT_EQ(run.error("edit_order_items", items_edit("o1", {{"tea", 5}})), refusal);
  EXPECT_EQ(run.error("change_order", Json{{"input", {{"orderId", "o1"}, {"fulfilment", "pickup"}}}}), refusal);
  EXPECT_EQ(outbox_total(run), 0);
  EXPECT_EQ(run.row("cloud_webshop_orders", "o1")["items"][0]["quantity"], 2);
  EXPECT_EQ(run.row("cloud_product_inventory", "b-tea")["quantity"], 20);
  // Reading needs only the open business.
  EXPECT_EQ(run.value("orders").size(), 1u);
}

// The sync loop hears of a change only when one was committed.
class OrderChangeSignals : public AppTest {};

TEST_F(OrderChangeSignals, OnlyACommittedChangeAsksForASync) {
  as_role("owner");
  // The product keeps no stock, so the edits below are about the order alone.
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"price", 10}, {"track_stock", false}});
  put_row("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"order_number", "W-1"}, {"status", "pending"},
                                   {"items", Json::array({shop_line("tea", "Tea", 10, 1)})}});
  // Takes the store's lock for the one query and drops it on return, so it can be called between
  // commands. A failed query gives -1 and passes neither check below.
  const auto outbox = [&] {
    auto g = lock_db(*app_->store);
    return g->query_int("SELECT count(*) FROM outbox").value_or(-1);
  };
  // The same quantity as stored: the arguments are fine and the order is found, yet there is
  // nothing to commit.
  EXPECT_EQ(error_of("edit_order_items", items_edit("o1", {{"tea", 1}})), "Nothing on the order changed.");
  EXPECT_EQ(error_of("change_order", Json{{"input", {{"orderId", "o1"}, {"fulfilment", "post"}}}}),
            "An order is picked up or delivered.");
  EXPECT_EQ(outbox(), 0);
  EXPECT_EQ(sync_->full_rounds, 0);
  EXPECT_EQ(ok_json("edit_order_items", items_edit("o1", {{"tea", 2}}))["total"], 20);
  // The edit writes its changes in one commit, and one round is asked for.
  EXPECT_EQ(sync_->full_rounds, 1);
  EXPECT_EQ(ok_json("change_order", Json{{"input", {{"orderId", "o1"}, {"fulfilment", "pickup"}}}})["delivery_method"],
            "pickup");
  // Now two in all, the second from the change to pickup.
  EXPECT_EQ(sync_->full_rounds, 2);
  EXPECT_GT(outbox(), 0);
}

// `order` answers only the open business's order: with none open, every order reads as unknown.
TEST_F(OrderChangeSignals, OrderWithNoBusinessOpenIsNull) {
  as_role("owner");
  put_row("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"order_number", "W-1"}});
  // Found while b1 is open, so the null further down comes from closing the business and not from
  // a missing row.
  EXPECT_EQ(ok_json("order", {{"id", "o1"}})["order_number"], "W-1");
  app_->set_business_id(std::nullopt);
  EXPECT_TRUE(ok_json("order", {{"id", "o1"}}).is_null());
  // The list reports an error where the single order answers null.
  EXPECT_EQ(error_of("orders"), "No business is open.");
}

// A write refused after the first ones have been made leaves the store as it was: the held stock,
// the batches, the product's figure, the movements, the order and its delivery.
TEST_F(OrderChangeSignals, AFailureAfterTheFirstWritesLeavesNothing) {
  as_role("owner");
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"price", 10}, {"stock", 8}});
  put_row("cloud_product_inventory", {{"id", "batch"}, {"business_id", "b1"}, {"product_id", "tea"}, {"quantity", 8},
                                      {"status", "active"}});
  put_row("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"order_number", "W-1"}, {"status", "confirmed"},
                                   {"items", Json::array({shop_line("tea", "Tea", 10, 1)})}});
  put_row("cloud_delivery_orders", {{"id", "d1"}, {"business_id", "b1"}, {"webshop_order_id", "o1"},
                                    {"status", "pending"}, {"items", Json::array()}});
  // An empty condition reads the whole table, up to 100 rows. A failed read gives an empty list,
  // which would differ from a snapshot that had rows.
  const auto rows_of = [&](std::string_view table) {
    auto g = lock_db(*app_->store);
    return select_rows(*g, table, "", {}, "id", 100, 0).value_or(std::vector<Json>{});
  };
  // Covers the seven tables an order change can touch, with whole rows, and the outbox by its
  // count. Each rows_of call takes and drops the lock by itself, and the snapshot takes its own
  // only after the loop, so the two are never held together.
  const auto snapshot = [&] {
    Json all = Json::object();
    for (const char* table : {"cloud_products", "cloud_product_inventory", "cloud_inventory_reservations",
                              "cloud_stock_adjustments", "cloud_webshop_orders", "cloud_delivery_orders",
                              "cloud_delivery_updates"}) {
      all[table] = rows_of(table);
    }
    auto g = lock_db(*app_->store);
    all["outbox"] = g->query_int("SELECT count(*) FROM outbox").value_or(-1);
    return all;
  };
  const auto sql = [&](const char* text) {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(g->execute_batch(text).has_value());
  };
  // Taken before any trigger exists and used for both failures, so the second check also shows
  // that the first left nothing behind.
  const Json before = snapshot();

  // The edit holds stock, moves the product and stores the order before its delivery's log row.
  sql("CREATE TRIGGER refuse_updates BEFORE INSERT ON cloud_delivery_updates BEGIN SELECT RAISE(ABORT, 'log refused'); "
      "END");
  // The delivery is pending, so the edit updates its items and then logs that, which is where the
  // trigger stops it. The trigger's own text comes back as the command's error.
  EXPECT_EQ(error_of("edit_order_items", items_edit("o1", {{"tea", 3}})), "log refused");
  EXPECT_EQ(snapshot(), before);
  // Changing to pickup writes a log row as well, so with this trigger still there the second part
  // could fail for the wrong reason.
  sql("DROP TRIGGER refuse_updates");

  // The change stores the order before its delivery is cancelled.
  sql("CREATE TRIGGER refuse_deliveries BEFORE UPDATE ON cloud_delivery_orders BEGIN SELECT RAISE(ABORT, "
      "'delivery refused'); END");
  // The open delivery has to be cancelled for a pickup, and that update is what the trigger
  // refuses.
  EXPECT_EQ(error_of("change_order", Json{{"input", {{"orderId", "o1"}, {"fulfilment", "pickup"}}}}),
            "delivery refused");
  EXPECT_EQ(snapshot(), before);
  // Neither command committed, so no round was asked for even though both had begun to write.
  EXPECT_EQ(sync_->full_rounds, 0);
}

}  // namespace
}  // namespace pos::test
