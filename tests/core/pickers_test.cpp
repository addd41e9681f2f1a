// The pickers over JSON rows: one table of cases per picker, from JSON text so each case reads
// as the rows the picker is given. The store and file pickers run on a real store and real files.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/pickers/entry_pickers.hpp"
#include "core/pickers/picture_pickers.hpp"
#include "core/pickers/purchase_pickers.hpp"
#include "core/pickers/record_pickers.hpp"
#include "core/pickers/text_pickers.hpp"
#include "core/images/picture_paths.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Malformed text or a top level that is not an array makes the JSON library throw, which fails the
// test, so a typo in a case cannot pass as an empty list.
std::vector<Json> rows_of(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

// One table row: the picker's input as JSON text and the texts it must give. The comparison is
// between vectors, so order and repeats count too.
struct TextCase {
  const char* rows;
  Texts want;
};

TEST(TextPickers, EachPicksItsFieldFromObjectRowsOnly) {
  // The picker functions return different types, so the lambda takes the function as `auto` and
  // drains its picker with collect. A failure prints the name and rows, since every picker fails
  // on the same line.
  const auto run = [](auto make, const std::vector<TextCase>& cases, const char* name) {
    for (const auto& c : cases) {
      const auto rows = rows_of(c.rows);
      EXPECT_EQ(collect(make(rows)), c.want) << name << ": " << c.rows;
    }
  };
  // The last object of the list holds the key with a capital P, which does not match. An empty
  // text is still a text and stays in the result, while a number, a null, a missing key and the
  // bare "po2" give nothing.
  run(purchase_order_ids,
      {{R"([{"purchase_order_id":"po1"},{"purchase_order_id":5},{"purchase_order_id":null},{},"po2",
            {"purchase_order_id":""},{"Purchase_order_id":"x"}])",
        {"po1", ""}},
       {"[]", {}}},
      "purchase_order_ids");
  run(link_row_ids, {{R"([{"id":"l1"},["l2"],{"id":2},{"id":"l3","x":1}])", {"l1", "l3"}}}, "link_row_ids");
  // Both halves must fit: source_type is exactly "invoice" or "quote", and source_id is a text. Of
  // the seven rows two pass; i2 fails on its capital I, i3 for want of a type, and the last row
  // because 7 is a number.
  run(invoice_quote_source_ids,
      {{R"([{"source_type":"invoice","source_id":"i1"},{"source_type":"quote","source_id":"q1"},
            {"source_type":"Invoice","source_id":"i2"},{"source_type":"sale","source_id":"s1"},
            {"source_type":"quote"},{"source_id":"i3"},{"source_type":"invoice","source_id":7}])",
        {"i1", "q1"}}},
      "invoice_quote_source_ids");
  // Trimming covers the tab and the Unicode spaces U+00A0, U+3000 and U+2003 at the ends, and
  // leaves the space inside "x y" alone. A value with nothing left is dropped, unlike the empty id
  // that purchase_order_ids keeps.
  run(trimmed_values,
      {{"[{\"value\":\"  Panel 450W \\t\"},{\"value\":\"\\u00a0\\u3000\"},{\"value\":\"\"},{\"value\":3},"
        "{\"value\":\"\\u2003x y\\u00a0\"}]",
        {"Panel 450W", "x y"}}},
      "trimmed_values");
}

TEST(TextPickers, SuppliersThenProviders) {
  // Each list is read for its own key: p0 stands among the suppliers and s3 among the providers,
  // and neither comes out.
  const auto suppliers = rows_of(R"([{"supplier_id":"s1"},{"service_provider_id":"p0"},{"supplier_id":"s2"}])");
  const auto providers = rows_of(R"([{"supplier_id":"s3"},{"service_provider_id":"p1"}])");
  EXPECT_EQ(collect(supplier_and_provider_ids(suppliers, providers)), (Texts{"s1", "s2", "p1"}));
  // An empty first list must not end the picker; it has to move on to the providers.
  EXPECT_EQ(collect(supplier_and_provider_ids({}, providers)), (Texts{"p1"}));
}

TEST(TextPickers, ShortageTextsGiveOneTextPerRow) {
  // A missing name, or one that is not a text, reads "an item". Numbers keep their JSON form, so
  // 2.0 stays "2.0", and the text "2" keeps its quotes. The bare "text" row still gives a line,
  // which keeps one text per row.
  const std::vector<TextCase> cases = {
      {R"([{"available":2,"requested":5}])", {"an item (2 of 5)"}},
      {R"([{"productName":"Blue mug","available":1.5,"requested":2.0}])", {"Blue mug (1.5 of 2.0)"}},
      // Missing values are empty; a value of another kind is written as JSON writes it.
      {R"([{"productName":"Mug"},"text",{"productName":7,"available":"2","requested":null}])",
       {"Mug ( of )", "an item ( of )", "an item (\"2\" of null)"}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    const auto rows = rows_of(c.rows);
    EXPECT_EQ(collect(shortage_texts(rows)), c.want) << c.rows;
  }
}

TEST(TextPickers, PastedCodesKeepTheFirstOfEachNewLine) {
  struct Case {
    Texts pasted;
    // Codes already known, matched exactly: "KEY" in here holds back neither "Key" nor "key".
    CodeSet existing;
    Texts want;
  };
  // In the first case the line ends leave a carriage return that trimming removes. OLD-1 is
  // already known, the blank line gives nothing, and the indented NEW-1 equals the first one once
  // trimmed, so a single NEW-1 remains.
  const std::vector<Case> cases = {
      {{"NEW-1\r\nOLD-1\r\n\r\n  NEW-1  \r\n"}, {"OLD-1"}, {"NEW-1"}},
      // Across texts, in order; separators inside a line belong to the code; a no-break space trims.
      {{"b\na", "a,b\n\xC2\xA0" "c\t\n", "b"}, {}, {"b", "a", "a,b", "c"}},
      {{"", "   ", "\n\n"}, {}, {}},
      {{"Key", "key"}, {"KEY"}, {"Key", "key"}},
      {{"x\ny"}, {"x", "y"}, {}},
  };
  for (const auto& c : cases) {
    // The failure message reads front(), so each case needs at least one pasted text, even an
    // empty one.
    EXPECT_EQ(clean_pasted_codes(c.pasted, c.existing), c.want) << c.pasted.front();
  }
}

// Asking again after the end must give nullopt again, neither starting over nor reading past the
// rows. Both a plain field picker and the one that splits lines are checked.
TEST(TextPickers, AnEndedPickerStaysEnded) {
  const auto rows = rows_of(R"([{"id":"a"}])");
  auto ids = link_row_ids(rows);
  EXPECT_EQ(ids.next(), "a");
  EXPECT_EQ(ids.next(), std::nullopt);
  EXPECT_EQ(ids.next(), std::nullopt);
  // The picker is stepped over several statements, so its inputs are named locals that live as
  // long as it does; temporaries would be gone after the line that makes the picker.
  const CodeSet none;
  const Texts pasted = {"a"};
  auto codes = new_code_lines(pasted, none);
  EXPECT_EQ(codes.next(), "a");
  EXPECT_EQ(codes.next(), std::nullopt);
  EXPECT_EQ(codes.next(), std::nullopt);
}

TEST(PurchasePickers, NestedListsInElementOrderRowByRow) {
  // The picker gives the whole nested order, not its id, as po4 with its items shows. A null
  // order, an entry with just a purchase_order_id, and po3, whose outer value is an object instead
  // of a list, give nothing.
  const auto shipments = rows_of(R"([
      {"import_shipment_orders":[{"cloud_purchase_orders":{"id":"po1"}},{"cloud_purchase_orders":null},
                                 {"purchase_order_id":"po9"},{"cloud_purchase_orders":{"id":"po2"}}]},
      {"import_shipment_orders":{"cloud_purchase_orders":{"id":"po3"}}},
      {"other":1}, "x",
      {"import_shipment_orders":[{"cloud_purchase_orders":{"id":"po4","items":[]}}]}])");
  EXPECT_EQ(Json(collect(shipment_purchase_orders(shipments))),
            Json::parse(R"([{"id":"po1"},{"id":"po2"},{"id":"po4","items":[]}])"));

  // Only a text of a UUID's 36 bytes names a product, whatever its characters; repeats stay for
  // the caller to drop.
  const std::string p1 = "11111111-1111-4111-8111-111111111111";
  // 36 bytes without a single dash, so a check of the UUID's shape instead of its length would
  // fail here.
  const std::string p4 = "4444444444444444444444444444444444xy";
  const auto item = [](Json id) { return Json{{"productId", std::move(id)}}; };
  // Near misses around p1: under the key product_id, one byte longer (37), one byte shorter (35),
  // and as the value of "items" itself instead of a list. What remains is p1 and p4 from the first
  // row and p1 again from the last.
  const std::vector<Json> items = {
      Json{{"items", {item(p1), Json{{"product_id", p1}}, item(3), item(p4), item(p1 + "x"), item(p1.substr(1))}}},
      Json{{"items", Json::array()}}, Json{{"items", p1}},
      Json{{"items", {item(""), item(nullptr), item("short"), item(p1)}}}};
  EXPECT_EQ(collect(po_items_product_ids(items)), (Texts{p1, p4, p1}));
}

TEST(PurchasePickers, OrdersNotOnImportsLeaveOutOnlyExactIdsOnAnImport) {
  const auto orders = rows_of(R"([{"id":"po-a"},{"id":"PO-A"},{"id":"po-b"},"x",{"id":null},{"id":7},{"no":1}])");
  struct Case {
    IdSet on_imports;
    const char* want;
  };
  // Rows without a text id cannot be matched to an import, so they stay even when every text id is
  // taken out. "po-a" does not remove "PO-A", and "po-z", which no order has, changes nothing.
  const std::vector<Case> cases = {
      {{}, R"([{"id":"po-a"},{"id":"PO-A"},{"id":"po-b"},"x",{"id":null},{"id":7},{"no":1}])"},
      {{"po-a", "po-z"}, R"([{"id":"PO-A"},{"id":"po-b"},"x",{"id":null},{"id":7},{"no":1}])"},
      {{"po-a", "po-b", "PO-A"}, R"(["x",{"id":null},{"id":7},{"no":1}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(collect(orders_not_on_imports(orders, c.on_imports))), Json::parse(c.want)) << c.want;
  }
}

// Adds short helpers for filling the store and the data folder to the store fixture, which
// supplies conn() and dir_.
class StorePickers : public StoreTest {
 protected:
  // ASSERT_TRUE needs a function returning void and leaves just this helper: after a failed insert
  // the test is marked failed but its body runs on.
  void put(const char* table, const char* doc) { ASSERT_TRUE(upsert_row(conn(), table, Json::parse(doc))); }
  // The folders come first because ofstream does not create them. The stream is a temporary, so it
  // is closed by the end of the statement and the bytes are written out before a picker looks at
  // the file.
  void file(const fs::path& path, std::string_view bytes = "picture") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Resolves links and dots, so a temporary folder reached through a link still compares equal to
  // the picker's path. It throws when the path does not exist, so a wanted picture must have been
  // created first.
  fs::path canonical(const fs::path& p) { return fs::canonical(p); }
};

TEST_F(StorePickers, ImportOrderSummariesPreferTheStoredOrder) {
  put("cloud_purchase_orders",
      R"({"id":"po1","business_id":"b","order_number":"PO-1","status":"received","supplier_id":"s","items":[1]})");
  // po1 is in the store, so its stored number and status replace "stale" and "draft". po2 is not,
  // so the row's own values serve. The 7 and the numeric id name no order at all.
  const auto rows = rows_of(R"([{"id":"po1","order_number":"stale","status":"draft"},
                                {"id":"po2","order_number":"PO-2","status":"sent"}, 7, {"id":5}])");
  const auto briefs = collect(import_order_summaries(conn(), rows));
  ASSERT_EQ(briefs.size(), 4u);  // one for every row, object or not
  EXPECT_EQ(briefs[0].order_number, "PO-1");
  EXPECT_EQ(briefs[0].status, "received");
  // The row passed in has neither a supplier nor items; both flags can come from nowhere but the
  // stored order.
  EXPECT_TRUE(briefs[0].has_supplier && briefs[0].has_items);
  EXPECT_EQ(briefs[1].id, "po2");
  EXPECT_EQ(briefs[1].status, "sent");
  EXPECT_FALSE(briefs[1].has_supplier);
  // A row without a usable id still gets a summary, with an empty id and the status "draft", so
  // summaries and rows keep the same positions.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(briefs[i].id, "");
    EXPECT_EQ(briefs[i].status, "draft");
  }
}

TEST_F(StorePickers, LineImagesStayInStepWithTheLines) {
  const fs::path data = dir_.path();
  file(data / "uploads" / "pending.jpg");
  file(data / "uploads" / "shown.jpg");
  const std::string web = "https://cdn.example.com/p/mug.png";
  // Placed under the name the cache uses for this address, which is what makes p3's picture count
  // as cached. p4's address gets no such file.
  file(image_cache_path(data, web));
  put("cloud_products", R"({"id":"p1","business_id":"b","image":"local/shown.jpg","image_pending":"pending.jpg"})");
  put("cloud_products", R"({"id":"p2","business_id":"b","image":"local/shown.jpg"})");
  put("cloud_products", R"({"id":"p3","business_id":"b","image":"https://cdn.example.com/p/mug.png"})");
  put("cloud_products", R"({"id":"p4","business_id":"b","image":"https://cdn.example.com/p/not-cached.png"})");
  put("cloud_products", R"({"id":"p5","business_id":"b"})");
  put("cloud_products", R"({"id":"p6","business_id":"b","image_pending":"gone.jpg","image":"local/shown.jpg"})");
  // References that would lead out of the uploads folder or the picture cache.
  put("cloud_products", R"({"id":"x1","business_id":"b","image":"local/../pos.sqlite"})");
  put("cloud_products", R"({"id":"x2","business_id":"b","image":"local/a/b.jpg"})");
  put("cloud_products", R"({"id":"x3","business_id":"b","image_pending":"../pos.sqlite"})");
  put("cloud_products", R"({"id":"x4","business_id":"b","image":"/etc/passwd"})");
  put("cloud_products", R"({"id":"x5","business_id":"b","image":"http://127.0.0.1/pos.sqlite"})");
  // The file behind x2 really exists, so its empty result shows that the reference was refused,
  // not that a file was missing.
  file(data / "uploads" / "a" / "b.jpg");
  // The same for x1 and x3, whose paths lead to this database file: without it their cases would
  // pass for the wrong reason.
  ASSERT_TRUE(fs::exists(data / "pos.sqlite"));

  struct Case {
    const char* line;
    std::optional<fs::path> want;
  };
  // A productId key decides by its presence, not its value: with null or "" there, the line gets
  // no picture although its product_id names p2, which has one. With both set, p2 wins over p3.
  const std::vector<Case> cases = {
      {R"({"productId":"p1"})", data / "uploads" / "pending.jpg"},  // a pending photo wins
      {R"({"productId":"p2","product_id":"p3"})", data / "uploads" / "shown.jpg"},
      {R"({"product_id":"p3"})", image_cache_path(data, web)},
      {R"({"productId":"p4"})", std::nullopt},  // not cached yet: nothing is fetched here
      {R"({"productId":"p5"})", std::nullopt},
      {R"({"productId":"p6"})", std::nullopt},  // the pending photo is missing; no fallback
      {R"({"productId":"missing"})", std::nullopt},
      {R"({"productId":null,"product_id":"p2"})", std::nullopt},
      {R"({"productId":"","product_id":"p2"})", std::nullopt},
      {R"({"productId":7})", std::nullopt},
      {R"({"productId":"x1"})", std::nullopt},
      {R"({"productId":"x2"})", std::nullopt},
      {R"({"productId":"x3"})", std::nullopt},
      {R"({"productId":"x4"})", std::nullopt},
      {R"({"productId":"x5"})", std::nullopt},
  };
  // Lines that are not objects are no items: they give nothing, so the results pair with the
  // object lines in order.
  std::vector<Json> lines = {Json("p2")};
  for (const auto& c : cases) {
    lines.push_back(Json::parse(c.line));
    // The size is 4 after the third case (the leading text plus three lines), so the array goes in
    // once, in the middle. A picker that gave a result for it would shift every later pair.
    if (lines.size() == 4) lines.push_back(Json::array({"p1"}));
  }
  lines.push_back(nullptr);
  const auto images = collect(line_product_images(conn(), data, lines));
  // Must stop the test on a mismatch, because the loop below indexes images by the position of the
  // case.
  ASSERT_EQ(images.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto want = cases[i].want ? std::optional<fs::path>(canonical(*cases[i].want)) : std::nullopt;
    EXPECT_EQ(images[i].file, want) << cases[i].line;
  }
}

TEST_F(StorePickers, PhotosToCacheSkipCachedAndPrivateAddresses) {
  const fs::path data = dir_.path();
  file(image_cache_path(data, "https://cdn.example.com/kept.png"));
  // Left out are the cached picture, the 192.168 address, the one-word host "printer", the local
  // reference, the null, the missing image and the bare text. The new picture is listed twice and
  // comes out twice, so dropping repeats is left to the caller.
  const auto rows = rows_of(R"([
      {"image":"https://cdn.example.com/new.png"}, {"image":"https://cdn.example.com/kept.png"},
      {"image":"http://192.168.1.5/x.png"}, {"image":"https://printer/x.png"}, {"image":"local/a.jpg"},
      {"image":null}, {}, "https://cdn.example.com/row.png", {"image":"https://cdn.example.com/new.png"}])");
  EXPECT_EQ(collect(photos_to_cache(data, rows)),
            (Texts{"https://cdn.example.com/new.png", "https://cdn.example.com/new.png"}));
}

TEST(RecordPickers, ReceiptItemsAndPayments) {
  const auto items = rows_of(R"([
      {"name":"Cement","quantity":2,"price":95.5,"note":"to site"},
      {"name":"","quantity":"2","price":"10","note":""},
      {"quantity":-1.5,"price":-3},
      "not a line",
      {"name":null,"quantity":null,"note":5}])");
  // A quantity that is not a number becomes 1 and such a price 0, so the text "2" counts as 1, not
  // 2. A missing or null name reads "Item" while an empty one stays empty, and an empty or
  // non-text note becomes no note.
  const std::vector<ReceiptItem> want_items = {
      {"Cement", 2, 95.5, "to site"}, {"", 1, 0, std::nullopt}, {"Item", -1.5, -3, std::nullopt}, {"Item", 1, 0, std::nullopt}};
  EXPECT_EQ(collect(write_receipt_items(items)), want_items);

  const auto payments = rows_of(R"([{"method":"cash","amount":50},{"amount":"5"},{"method":"","amount":1.25},[]])");
  // A missing method becomes "other" but an empty one is kept. The amount "5" is a text and counts
  // as 0, and the array row gives no payment.
  const std::vector<ReceiptPayment> want_payments = {{"cash", 50}, {"other", 0}, {"", 1.25}};
  EXPECT_EQ(collect(write_receipt_payments(payments)), want_payments);
}

TEST(RecordPickers, PipelineStagesOfTheAskedPipelineOnly) {
  const auto stages = rows_of(R"([
      {"id":"s1","pipeline_id":"p1","name":"New","position":0,"kind":"open","probability":10},
      {"id":"s2","pipeline_id":"p2","name":"Other"},
      {"id":"s3","pipeline_id":"p1","name":"Won"},
      {"id":"s4","pipeline_id":5}, {"id":"s5","pipeline_id":"5"}, {"id":"s6"}, "p1"])");
  // Four members are carried over and the rest, such as probability, are dropped. s3 lacks two of
  // the four and gets them as null, so every stage has the same members.
  EXPECT_EQ(Json(collect(write_pipeline_stages(stages, Json("p1")))),
            Json::parse(R"([{"id":"s1","kind":"open","name":"New","position":0},
                            {"id":"s3","kind":null,"name":"Won","position":null}])"));
  // Compared as JSON values: the number 5 is not the text "5".
  EXPECT_EQ(Json(collect(write_pipeline_stages(stages, Json(5)))),
            Json::parse(R"([{"id":"s4","kind":null,"name":null,"position":null}])"));
  // Checks the written text itself, with the members in this order and no spaces, which comparing
  // JSON values does not cover.
  EXPECT_EQ(dump_json(*write_pipeline_stages(stages, Json("p1")).next()),
            R"({"id":"s1","kind":"open","name":"New","position":0})");
}

TEST(RecordPickers, DigitalCodesListedMaskedWhenAvailable) {
  struct Case {
    const char* code;
    const char* shown;
  };
  const std::vector<Case> masks = {
      {"", ""},
      {"ABCD1234", "ABCD1234"},
      {"ABCD12345", "ABCD\u20262345"},
      {"\u0780\u07a6\u0789\u07a6\u0782\u07b0\u078e\u07a6\u0791", "\u0780\u07a6\u0789\u07a6\u2026\u07b0\u078e\u07a6\u0791"},
      {"\u0780\u07a6\u0789\u07a6\u0782\u07b0\u078e\u07a6", "\u0780\u07a6\u0789\u07a6\u0782\u07b0\u078e\u07a6"},
  };
  for (const auto& m : masks) EXPECT_EQ(mask_digital_code(m.code), m.shown) << m.code;

  const auto rows = rows_of(R"([
      {"id":"c1","asset_value":"LICENSE-KEY-0001","status":"available"},
      {"id":"c2","asset_value":"SOLD-0002","status":"sold"},
      {"id":3,"asset_value":null,"status":"available"},
      {"id":"c4","asset_value":"x","status":"Available"},
      {"id":"c5","asset_value":"short"}])");
  // The status must be exactly "available", which drops c2, c4 and c5, the last having none. The
  // row with a numeric id and a null value is still listed, with both texts empty.
  const std::vector<DigitalCodeEntry> want = {{"c1", "LICE\u20260001", "available"}, {"", "", "available"}};
  EXPECT_EQ(collect(write_digital_assets(rows)), want);
}

TEST(RecordPickers, NoSaleOpeningsCounted) {
  const auto opening = [](std::string reason) {
    DrawerEvent e;
    e.reason = std::move(reason);
    return e;
  };
  // The reason must begin with "No sale", in that case and with no space before it. The first and
  // third openings do, which makes 2.
  const std::vector<DrawerEvent> openings = {opening("No sale: no reason given"), opening("Sale T1-0001"),
                                             opening("No sale"), opening("no sale: lower case"), opening(" No sale")};
  EXPECT_EQ(count_no_sale(openings), 2u);
  EXPECT_EQ(count_no_sale({}), 0u);
}

TEST(EntryPickers, KeptKeysInKeyOrder) {
  const auto keys = [](EntryPicker picker) {
    // Starts as an empty object because a default Json is null, which would not equal the {}
    // expected when nothing is kept.
    Json kept = Json::object();
    while (auto e = picker.next()) kept[e->key] = e->value;
    return kept;
  };
  // The null stock is a present key and must be kept, while "missing" must not turn up as a null.
  const Json row = Json::parse(R"({"name":"Mug","id":"p1","price":5,"slug":"mug","stock":null})");
  EXPECT_EQ(keys(keep_known_columns(row, {"id", "price", "stock", "missing"})),
            Json::parse(R"({"id":"p1","price":5,"stock":null})"));
  EXPECT_EQ(keys(keep_known_columns(row, {})), Json::object());
  // A row that is not an object has no keys, even if it holds the text "id" as an element.
  EXPECT_EQ(keys(keep_known_columns(Json::array({"id"}), {"id"})), Json::object());

  const ColumnSet columns = {"price", "id", "name"};
  auto order = keep_known_columns(row, columns);
  // Gathered in a list, which records the order the entries come in. The set and the row are each
  // written in another order than the one expected.
  Texts seen;
  while (auto e = order.next()) seen.push_back(e->key);
  EXPECT_EQ(seen, (Texts{"id", "name", "price"}));

  // Null and empty values are kept, so a cleared phone or note still comes through. Dropped are
  // status, id and "Name", which differs from the known key by its capital.
  EXPECT_EQ(keys(affiliate_fields(Json::parse(R"({"name":"Ali","email":"a@x.mv","phone":null,"notes":"",
      "payout_method":"bank","custom_commission_pct":5,"default_commission_pct":2,"status":"active","id":"a1",
      "Name":"x"})"))),
            Json::parse(R"({"name":"Ali","email":"a@x.mv","phone":null,"notes":"","payout_method":"bank",
                            "custom_commission_pct":5,"default_commission_pct":2})"));

  const Json coupon = Json::parse(R"({"code":"SAVE5","Code":"x","name":"n","currency":"MVR","channels":["pos"],
      "is_active":true,"stackable":false,"valid_from":"2025-01-01","applies_to":"all","description":"d",
      "usage_limit":10,"valid_until":null,"min_purchase":0,"max_discount":50,"discount_type":"percent",
      "free_shipping":false,"discount_value":5,"applies_to_ids":[],"first_order_only":false,
      "excluded_product_ids":[],"usage_limit_per_customer":1,"id":"c1","business_id":"b","times_used":3})");
  // Built by taking away instead of listing: the sample has 24 keys and four are erased, which
  // leaves the 20 counted below.
  Json want = coupon;
  for (const char* dropped : {"Code", "id", "business_id", "times_used"}) want.erase(dropped);
  EXPECT_EQ(keys(coupon_fields(coupon)), want);
  // Guards the sample itself. Erasing a key that is not there does nothing, so a misspelt name in
  // the loop, or a field lost from the sample, shows up as another count.
  EXPECT_EQ(want.size(), 20u);
}

}  // namespace
}  // namespace pos::test
