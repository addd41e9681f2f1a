// The product and stock path from end to end, as JSON lines through the program's headless shell
// on its own setup, offline: a product saved with only a name, found by its code, stocked, edited
// while a picked photo waits; every write lands with its outbox entry.
#include <Magick++.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/shell_run.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class InventoryShop : public CloudShop {
 public:
  explicit InventoryShop(FakeCloud& cloud) : CloudShop(cloud, "owner@stock.test") {
    add("businesses", {{"id", "b1"}, {"name", "Stock Shop"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop floor"},
                                      {"is_default", true}, {"created_at", "2026-01-01T00:00:00Z"}});
    copy_to_store("b1");
  }
};

TEST(InventoryEndToEnd, TheProductPathThroughTheHeadlessShell) {
  RunEnvironment environment;
  FakeCloud cloud;
  InventoryShop shop(cloud);
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());

  // Only a name: the defaults; the answer-only keys are never stored.
  const Json made = run.value("save_product", {{"row", {{"name", "Green tea"}, {"sku", "GT-1"},
                                                        {"image_pending", "x.jpg"}, {"variant_label", "L"}}}});
  const std::string id = made.value("id", "");
  ASSERT_FALSE(id.empty());
  Json stored = run.row("cloud_products", id);
  EXPECT_EQ(stored["business_id"], "b1");
  EXPECT_EQ(stored["track_stock"], false);
  EXPECT_EQ(stored["is_active"], true);
  EXPECT_EQ(stored["is_deleted"], false);
  EXPECT_EQ(stored["stock"], 0);
  EXPECT_EQ(stored["prices"], Json::object());
  EXPECT_FALSE(stored.contains("image_pending"));
  EXPECT_FALSE(stored.contains("variant_label"));
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = ?1", {id}), 1);

  // Found by its SKU; a blank code answers null.
  EXPECT_EQ(run.value("product_by_code", {{"code", " GT-1 "}})["id"], id);
  EXPECT_EQ(run.value("product_by_code", {{"code", "  "}}), nullptr);
  EXPECT_EQ(run.value("products", {{"search", "een t"}}).size(), 1u);

  // Stock added by hand: the product, a batch at the default location and the movement agree.
  const Json moved = run.value("adjust_stock", {{"input", {{"businessId", ""}, {"productId", id}, {"quantityChange", 12},
                                                           {"reason", "Found in store room"}}}});
  EXPECT_EQ(moved["quantity_change"], 12);
  EXPECT_EQ(moved["to_location_id"], "loc1");
  EXPECT_EQ(run.row("cloud_products", id)["stock"], 12);
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_product_inventory WHERE json_extract(data, '$.product_id') = ?1 "
                      "AND json_extract(data, '$.quantity') = 12 AND json_extract(data, '$.location_id') = 'loc1'",
                      {id}),
            1);
  // The movement travels once, written whole with its batch and place.
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = ?1", {moved["id"].get<std::string>()}), 1);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = ?1 AND json_extract(data, '$.to_location_id') = "
                      "'loc1' AND json_extract(data, '$.inventory_item_id') IS NOT NULL",
                      {moved["id"].get<std::string>()}),
            1);

  // An edit never carries the stock figure it was sent.
  run.value("save_product", {{"row", {{"id", id}, {"name", "Green tea"}, {"stock", 500}, {"price", 25}}}});
  stored = run.row("cloud_products", id);
  EXPECT_EQ(stored["stock"], 12);
  EXPECT_EQ(stored["price"], 25);

  // A picked photo waits for its upload (offline): an edit keeps the stored image.
  Magick::InitializeMagick(nullptr);
  Magick::Image picture(Magick::Geometry(40, 30), Magick::Color("green"));
  picture.magick("PNG");
  const auto photo = shop.data() / "leaf.png";
  picture.write(photo.string());
  run.send_line(Json{{"dialog", {photo.string()}}});
  EXPECT_EQ(run.value("pick_photo"), photo.string());
  const Json shown = run.value("set_product_photo", {{"productId", id}, {"path", photo.string()}});
  ASSERT_TRUE(shown.contains("image_pending"));
  run.value("save_product", {{"row", {{"id", id}, {"name", "Green tea"}, {"image", "https://page.test/old.jpg"}}}});
  EXPECT_FALSE(run.row("cloud_products", id).contains("image"));
  EXPECT_EQ(run.value("product", {{"id", id}})["image_pending"], shown["image_pending"]);
  EXPECT_EQ(run.pending_jobs(), 1);

  // Refusals: a name that is no text or blank, a row that is no object, a typed path.
  EXPECT_EQ(run.error("save_product", {{"row", {{"name", 7}}}}), "The product needs a name.");
  EXPECT_EQ(run.error("save_product", {{"row", {{"name", " \t"}}}}), "The product needs a name.");
  EXPECT_EQ(run.error("save_product", {{"row", "Tea"}}),
            "invalid args `row` for command `save_product`: invalid type: string \"Tea\", expected a map");
  EXPECT_EQ(run.error("set_product_photo", {{"productId", id}, {"path", (shop.data() / "typed.png").string()}}),
            "Choose the file again: only a file picked or dropped here can be used.");
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_products"), 1);
}

}  // namespace
}  // namespace pos::test
