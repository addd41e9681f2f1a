// Every command that writes stock movements, through the dispatch, one after another on one shop:
// after each, the movements' search index holds every movement's entries exactly once (as an index
// made at once from the movements' documents holds them), none is left waiting to be folded in,
// and the movements list's search by each new movement's reference (or reason) finds it.
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_texts.hpp"
#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

// Every (trigram, movement) an index holds, sorted: a movement left out lacks its lines, one put in
// twice has each twice.
std::vector<std::string> index_entries(Connection& c, std::string_view schema, std::string_view table) {
  // The vocabulary table lives in temp because only there may fts5vocab name a table of another
  // schema, which lets one helper read both the kept index in main and the comparison index in
  // temp. Dropping first clears one left by a call that stopped early.
  EXPECT_TRUE(c.execute_batch(fmt::format("DROP TABLE IF EXISTS temp.entries_of; CREATE VIRTUAL TABLE temp.entries_of "
                                          "USING fts5vocab({}, {}, 'instance');",
                                          schema, table)));
  // A line is a trigram and the movement's rowid. A movement with rowid 12 and reference SHELF-7
  // gives five: "she 12", "hel 12", "elf 12", "lf- 12" and "f-7 12", as the trigram tokenizer
  // folds case by default.
  auto entries = c.query_texts("SELECT term || ' ' || doc FROM temp.entries_of");
  EXPECT_TRUE(entries.has_value());
  EXPECT_TRUE(c.execute_batch("DROP TABLE temp.entries_of;"));
  std::vector<std::string> out = entries.value_or(std::vector<std::string>{});
  // The order rows come back in is no part of the comparison, so both lists are sorted the same
  // way.
  std::sort(out.begin(), out.end());
  return out;
}

// The yardstick for the kept index, built afresh from the documents at each call. Its columns and
// tokenizer have to yield the same trigrams as the kept index, and it takes over the movements'
// own rowids, or the two lists could not be equal. The json_valid filter keeps a malformed
// document from failing the whole INSERT.
std::vector<std::string> index_from_documents(Connection& c) {
  EXPECT_TRUE(c.execute_batch(
      "DROP TABLE IF EXISTS temp.made_from_documents;"
      "CREATE VIRTUAL TABLE temp.made_from_documents USING fts5(reference, reason, tokenize = 'trigram', content = '', "
      "detail = none, columnsize = 0);"
      "INSERT INTO temp.made_from_documents(rowid, reference, reason) SELECT rowid, json_extract(data, '$.reference'), "
      "json_extract(data, '$.reason') FROM cloud_stock_adjustments WHERE json_valid(data);"));
  auto out = index_entries(c, "temp", "made_from_documents");
  EXPECT_TRUE(c.execute_batch("DROP TABLE temp.made_from_documents;"));
  return out;
}

// Adds to the sales shop what the later commands act on: a second location, a purchase order and
// two web orders with holds. The helpers then mark where the movements stand, list the newer ones
// and check the index against them.
class MovementSearchWriters : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    // The destination for transfer_stock, which moves one p1 from loc1 to here.
    put_row("cloud_inventory_locations", {{"id", "loc2"}, {"business_id", "b1"}, {"name", "Store"}});
    put_row("cloud_purchase_orders",
            {{"id", "po1"}, {"business_id", "b1"}, {"status", "sent"}, {"currency_code", "MVR"}, {"exchange_rate", 1},
             {"order_number", "PO-1"},
             {"items", Json::array({{{"id", "A"}, {"productId", "p2"}, {"orderedQuantity", 10}, {"costPerUnit", 5}}})}});
    // Two web orders holding stock on batches of their own: one to edit, one to cancel.
    for (const auto& [order, product, held] : {std::tuple{"o1", "p1", 2.0}, std::tuple{"o2", "p2", 1.0}}) {
      put_row("cloud_webshop_orders",
              {{"id", order}, {"business_id", "b1"}, {"order_number", std::string("W-") + order}, {"status", "confirmed"},
               {"items", Json::array({{{"product_id", product}, {"name", product}, {"unit_price", 10}, {"quantity", held}}})},
               {"customer_name", "Hawwa Ali"}, {"created_at", "2026-03-01T10:00:00.000000+00:00"},
               {"reservation_expires_at", nullptr}});
      const std::string batch = fmt::format("h-{}-{}", order, product);
      // The batch itself has quantity 0; the amount held stands in the reservation row that names
      // it, 2 of p1 for o1 and 1 of p2 for o2.
      put_row("cloud_product_inventory", {{"id", batch}, {"business_id", "b1"}, {"product_id", product},
                                          {"location_id", "loc1"}, {"quantity", 0}, {"status", "reserved"},
                                          {"order_id", order}, {"created_at", "2025-12-01T00:00:00.000000+00:00"}});
      put_row("cloud_inventory_reservations", {{"id", fmt::format("r-{}-{}", order, product)}, {"business_id", "b1"},
                                               {"order_id", order}, {"product_id", product}, {"inventory_item_id", batch},
                                               {"quantity", held}, {"status", "reserved"}});
    }
  }

  // The highest rowid serves as the mark: movements inserted later get larger ones. With no
  // movements it is 0, and movements_after(0) then takes them all.
  std::int64_t last_movement() { return count("SELECT coalesce(max(rowid), 0) FROM cloud_stock_adjustments"); }

  // The movements past `rowid`: each one's id and the text to search it by.
  std::vector<std::pair<std::string, std::string>> movements_after(std::int64_t rowid) {
    auto guard = lock_db(*app_->store);
    // A trigram index cannot match fewer than three characters, so a shorter reference gives way
    // to the reason. A missing reference does too: its length is NULL, which fails the comparison
    // and falls to ELSE.
    auto rows = guard->query_texts(
        "SELECT json_extract(data, '$.id') || char(9) || CASE WHEN length(json_extract(data, '$.reference')) >= 3 THEN "
        "json_extract(data, '$.reference') ELSE json_extract(data, '$.reason') END FROM cloud_stock_adjustments WHERE "
        "rowid > ?1 ORDER BY rowid",
        {rowid});
    EXPECT_TRUE(rows.has_value());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : rows.value_or(std::vector<std::string>{})) {
      // Splits at the first tab only, the one the query put after the id, so a tab inside the text
      // stays in it.
      const auto tab = row.find('\t');
      out.emplace_back(row.substr(0, tab), row.substr(tab + 1));
    }
    return out;
  }

  // The index against the documents, and nothing waiting.
  void expect_index_whole(const std::string& when) {
    // The lock is held across all three checks, so the index and the documents are read in the
    // same state.
    auto guard = lock_db(*app_->store);
    // A build still under way could lack movements without any command being at fault, so the
    // index must be whole for the comparison to mean anything.
    EXPECT_TRUE(UNWRAP(kept_build_state(*guard, kMovementSearchBuild)).whole) << when;
    EXPECT_EQ(*guard->query_int(fmt::format("SELECT count(*) FROM {}", kMovementSearchWaiting)), 0)
        << when << ": entries left waiting after the commit";
    EXPECT_EQ(index_entries(*guard, "main", "movement_search"), index_from_documents(*guard))
        << when << ": a movement left out of the index, or in it twice";
  }
};

// The arguments are a function because some exist only once earlier commands have run, such as the
// id of the sale to return.
struct Writer {
  std::string command;
  std::function<Json()> args;  // may write what the command needs first
};

// The order of the list matters: return_sale needs the sale made by commit_sale, and each command
// works on the stock the ones before it left.
TEST_F(MovementSearchWriters, EveryCommandsMovementsAreInTheIndexOnceAndFound) {
  const auto sale = [] {
    // Two at 25 and one at 18 come to 68, which the cash tender meets exactly.
    return Json{{"input",
                 {{"businessId", "b1"},
                  {"lines", Json::array({line("p1", 2, 25), line("p2", 1, 18)})},
                  {"tenders", Json::array({tender("cash", 68)})}}}};
  };
  // Set by the loop after commit_sale answers, and read by the return_sale entry, which captures
  // it by reference.
  std::string sold;
  const std::vector<Writer> writers = {
      {"commit_sale", sale},
      {"return_sale",
       [&] {
         // One of each line goes back, 25 + 18 = 43 refunded. With restock on, the goods return to
         // stock, which is what writes movements.
         return Json{{"input",
                      {{"transactionId", sold},
                       {"lines", Json::array({{{"index", 0}, {"quantity", 1}}, {{"index", 1}, {"quantity", 1}}})},
                       {"restock", true},
                       {"refunds", Json::array({tender("cash", 43)})}}}};
       }},
      {"void_sale",
       [this] {
         // Voids a sale of its own, as the first one already has a return against it. This sale is
         // committed while the arguments are made, before the mark is taken, so its movement is
         // not credited to void_sale.
         const Json again = ok_json("commit_sale", Json{{"input",
                                                            {{"businessId", "b1"},
                                                             {"lines", Json::array({line("p1", 1, 25)})},
                                                             {"tenders", Json::array({tender("cash", 25)})}}}});
         return Json{{"id", again["transaction"]["id"]}, {"reason", "Rung up twice"}};
       }},
      {"adjust_stock",
       [] {
         return Json{{"input", {{"businessId", "b1"}, {"productId", "p1"}, {"quantityChange", 3}, {"reason", "Found"},
                                {"reference", "SHELF-7"}}}};
       }},
      {"apply_stock_count",
       [] {
         return Json{{"input", {{"businessId", "b1"}, {"lines", Json::parse(R"([["p1",4],["p2",2]])")}, {"notes", "Friday"}}}};
       }},
      {"transfer_stock",
       [] {
         return Json{{"input", {{"businessId", "b1"}, {"fromLocationId", "loc1"}, {"toLocationId", "loc2"},
                                {"reference", "TR-1"}, {"lines", Json::parse(R"([["p1",1]])")}}}};
       }},
      {"fix_stock_to_batches",
       [this] {
         // The stored figure drifted from the batches.
         put_row("cloud_products", {{"id", "p2"}, {"business_id", "b1"}, {"name", "Rice 1kg"}, {"price", 18},
                                      {"stock", 40}, {"track_stock", true}});
         // The count above put p2 at 2, so a stored 40 leaves a difference for the command to
         // correct with a movement.
         return Json{{"productId", "p2"}};
       }},
      {"receive_stock",
       [] {
         return Json{{"input", {{"businessId", "b1"},
                                {"lines", Json::array({{{"productId", "p1"}, {"quantity", 4}, {"costPerUnit", 5}},
                                                       {{"productId", "p2"}, {"quantity", 2}, {"costPerUnit", 9}}})}}}};
       }},
      {"receive_purchase_order",
       [] {
         return Json{{"input", {{"poId", "po1"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 4}}})}}}};
       }},
      {"edit_order_items",
       [] {
         // o1 held 2 of p1; the edit brings it down to 1.
         return Json{{"input", {{"orderId", "o1"}, {"lines", Json::array({{{"productId", "p1"}, {"quantity", 1}}})}}}};
       }},
      {"order_action",
       [] { return Json{{"input", {{"orderId", "o2"}, {"action", "cancel"}}}}; }},
      {"save_product",
       [this] {
         // A product with 6 in stock, then saved with another inventory class; that change has to
         // write a movement.
         put_row("cloud_products", {{"id", "p3"}, {"business_id", "b1"}, {"name", "Shirt"}, {"stock", 6}});
         return Json{{"row", {{"id", "p3"}, {"name", "Shirt"}, {"inventory_class", "variable"}}}};
       }},
  };

  expect_index_whole("before any command");
  int checked = 0;
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.command);
    // Made before the mark is taken: the arguments may themselves write movements, which must not
    // count as the command's.
    const Json args = writer.args();
    const std::int64_t before = last_movement();
    const auto answer = call(writer.command, args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    if (writer.command == "commit_sale") sold = Json::parse(*answer)["transaction"]["id"];
    const auto written = movements_after(before);
    // Without this, a command that wrote nothing would pass, as the search loop below would have
    // nothing to look at.
    EXPECT_FALSE(written.empty()) << "no movement written";
    expect_index_whole(writer.command);
    for (const auto& [id, text] : written) {
      // Several movements can share a text, such as the same reason, so the limit is set high to
      // keep the wanted one on the page.
      const auto page = call("stock_movements_page", {{"q", {{"search", text}, {"limit", 500}}}});
      ASSERT_TRUE(page.has_value()) << page.error();
      // Counted in the raw answer by id, since the search may rightly list other movements too.
      // The closing quote keeps an id from matching a longer one that begins with it.
      const std::string named = fmt::format("\"id\":\"{}\"", id);
      int found = 0;
      for (auto at = page->find(named); at != std::string::npos; at = page->find(named, at + 1)) ++found;
      EXPECT_EQ(found, 1) << "the search for " << text << " finds movement " << id << " " << found << " times";
    }
    if (!written.empty()) ++checked;
  }
  std::cout << "commands writing movements checked: " << checked << " of " << writers.size() << "\n";
  // Every command in the list must have written at least one movement, so an entry that stops
  // doing so cannot go unnoticed.
  EXPECT_EQ(checked, static_cast<int>(writers.size()));
}

}  // namespace
}  // namespace pos::test
