// Price requests to suppliers, made from a quote or invoice, answered and confirmed; and the keys
// and names that order lines get when they are read.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/purchasing/po_lines.hpp"
#include "core/purchasing/price_requests.hpp"
#include "core/store/rows.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// The number in a made key counts the object lines from one, including those that keep a key of
// their own. The bare 7 is passed over, so Nut, third in the array, becomes line-2, and the line
// whose id is the number 5 is the fifth object and becomes line-5. A numeric id is replaced
// because it is not text, but an id of a single space is kept as it stands.
TEST(PoLineItems, KeysAndNamesTheObjectLines) {
  const Json order = Json::parse(R"({"id":"po","items":[
      {"productName":"Bolt","name":"  "},
      7,
      {"id":"","productName":"Nut"},
      {"id":" ","name":"Washer","productName":"Other"},
      {"id":"kept"},
      {"id":5,"name":"x"}]})");
  const Json read = po_line_items(order);
  // A name made of blanks is filled from productName, a real name such as Washer wins over it, and
  // the line keyed "kept", which has neither, gets no name at all.
  EXPECT_EQ(read["items"], Json::parse(R"([
      {"id":"line-1","productName":"Bolt","name":"Bolt"},
      7,
      {"id":"line-2","productName":"Nut","name":"Nut"},
      {"id":" ","name":"Washer","productName":"Other"},
      {"id":"kept"},
      {"id":"line-5","name":"x"}])"));
  // Without an items array there is nothing to key, so an order lacking items, items given as
  // text, a bare array and null come back as they went in.
  for (const char* unchanged : {R"({"id":"po"})", R"({"items":"none"})", "[1,2]", "null"}) {
    EXPECT_EQ(po_line_items(Json::parse(unchanged)), Json::parse(unchanged)) << unchanged;
  }
}

// The helpers make, answer and confirm each run in a transaction of their own and commit only on
// success. A refusal leaves its transaction uncommitted, so a test can compare footprint_po()
// before and after it.
class PriceRequests : public DocumentsStore {
 protected:
  void SetUp() override {
    DocumentsStore::SetUp();
    seed("cloud_suppliers", {{"id", "s1"}, {"business_id", kShop}, {"name", "Atoll Traders"}, {"is_international", true}});
    // Here is_international is the text "true", while s1 has the boolean; the sourcing type of a
    // request depends on that difference.
    seed("cloud_suppliers", {{"id", "s2"}, {"business_id", kShop}, {"name", "Male Hardware"}, {"is_international", "true"}});
    seed("cloud_suppliers", {{"id", "s-other"}, {"business_id", "biz-2"}, {"name", "Elsewhere"}});
  }
  // A quote of the shop with these lines.
  void quote(const std::string& id, Json items, Json extra = Json::object()) {
    extra["items"] = std::move(items);
    // Type and status are filled in only when the test gave none, so a test can pass its own in
    // extra.
    if (!extra.contains("type")) extra["type"] = "quotation";
    if (!extra.contains("status")) extra["status"] = "quoted";
    document(id, "QUO-0001", std::move(extra));
  }
  StoreResult<Json> make(std::string_view supplier, std::string_view source) {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = price_request_from_document(tx, ctx_, kShop, supplier, source);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  StoreResult<Json> answer(std::string_view id, const std::string& answers_json) {
    auto answers = JsonRead<std::vector<PriceAnswer>>::read(Json::parse(answers_json), {});
    // Malformed answers throw before a transaction is opened, so a test that expects a refusal
    // cannot mistake a reader's error for one.
    if (!answers) throw std::runtime_error(answers.error().message);
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = answer_price_request_row(tx, ctx_, kShop, id, *answers);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  StoreResult<Json> confirm(std::string_view id) {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = confirm_price_request_row(tx, ctx_, kShop, id);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  std::int64_t footprint_po() {
    // Adds row counts to the total length of the stored orders, so a new row in these tables or an
    // order rewritten to another length moves the number. The sum means nothing by itself; it is
    // compared before and after a call.
    return count("SELECT (SELECT count(*) FROM cloud_purchase_orders) + (SELECT count(*) FROM outbox) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_purchase_orders) + (SELECT count(*) FROM meta)");
  }
  std::string status(std::string_view id) { return row("cloud_purchase_orders", id)["status"]; }

  ChangeContext ctx_ = make_change_context(std::string("u-1"), std::string(kShop));
};

// How a quantity is chosen: a displayQuantity key wins over quantity even when it is null, and a
// value that gives no number becomes 1. So p2 asks for 1 and not 5, the text "2.5" is read as 2.5,
// " 3" with its leading space becomes 1, and -2 is taken as it is although quantity says 9. Text
// fields are trimmed, and the bare string among the lines is dropped.
TEST_F(PriceRequests, MadeFromAQuote) {
  quote("q", Json::parse(R"([
      {"productId":" p1 ","name":"  ","productName":"Bolt","quantity":"2.5","unit":" box ","sku":" B-1 ","description":"  "},
      "skip me",
      {"product_id":"p2","quantity":5,"displayQuantity":null},
      {"quantity":" 3"},
      {"displayQuantity":-2,"quantity":9}])"));
  const Json made = UNWRAP(make("s1", "q"));
  // The returned request equals the stored row, so the checks on it below hold for the database
  // too.
  EXPECT_EQ(made, row("cloud_purchase_orders", made["id"].get<std::string>()));
  EXPECT_EQ(made["order_number"], "PO-T1-0001");
  EXPECT_EQ(made["status"], "enquiry");
  EXPECT_EQ(made["order_date"], "2025-03-10");
  // Two days after the order date, which follows the fixture's clock.
  EXPECT_EQ(made["reply_by"], "2025-03-12");
  EXPECT_EQ(made["sourcing_type"], "international");
  EXPECT_EQ(made["currency_code"], "MVR");
  EXPECT_EQ(made["source_type"], "quote");
  EXPECT_EQ(made["source_id"], "q");
  EXPECT_EQ(made["document_reference"], "QUO-0001");
  EXPECT_EQ(made["supplier_id"], "s1");
  EXPECT_EQ(made["business_id"], kShop);
  EXPECT_EQ(made["sent_via_email"], false);
  EXPECT_EQ(made["allocation_method"], "value");
  // Json compares 1 and 1.0 as equal, but their written forms differ, so dump() shows that whole
  // numbers are stored. The next line joins three zeros; a 0.0 among them would give a longer
  // text.
  EXPECT_EQ(made["exchange_rate"].dump(), "1");
  EXPECT_EQ(made["subtotal"].dump() + made["tax_amount"].dump() + made["total"].dump(), "000");
  // Builds an expected line around the values that a new request's lines share: cost, weight and
  // received quantity are 0, and the available quantity is null until the supplier answers.
  // Numbers compare by value, so the double 1.0 matches a stored 1.
  const auto line = [](Json id, std::string name, Json sku, std::string unit, double qty) {
    return Json{{"productId", id},       {"productName", name}, {"description", nullptr}, {"sku", sku},
                {"unit", unit},          {"orderedQuantity", qty}, {"receivedQuantity", 0}, {"unitQuantity", 1},
                {"costPerUnit", 0},      {"availableQuantity", nullptr}, {"weight", 0}};
  };
  EXPECT_EQ(made["items"], Json::array({line("p1", "Bolt", "B-1", "box", 2.5), line("p2", "Item", nullptr, "unit", 1),
                                        line(nullptr, "Item", nullptr, "unit", 1),
                                        line(nullptr, "Item", nullptr, "unit", -2)}));
  // Neither a key nor a name is stored on the lines; readers add them.
  EXPECT_FALSE(made["items"][0].contains("id"));
  EXPECT_FALSE(made["items"][0].contains("name"));

  document("inv", "INV-0004", {{"items", Json::array({{{"name", "Tea"}}})}});
  seed("businesses", {{"id", kShop}, {"timezone", "Indian/Maldives"}});  // no currency
  // Two days after 30 December 2024 is 2025-01-01, so the reply date has to cross the year. The
  // order number goes on from 0001 to 0002 although the clock now stands in an earlier year.
  clock_.set(std::chrono::sys_days(std::chrono::year{2024} / std::chrono::December / 30) + std::chrono::hours{12});
  const Json second = UNWRAP(make("s2", "inv"));
  EXPECT_EQ(second["order_number"], "PO-T1-0002");
  EXPECT_EQ(second["reply_by"], "2025-01-01");
  EXPECT_EQ(second["source_type"], "invoice");
  EXPECT_EQ(second["sourcing_type"], "local");  // "true" as text is not true
  EXPECT_EQ(second["currency_code"], "MVR");
}

// A document or supplier of another business gets the same sentence as a missing one. Items that
// hold no objects count as nothing to ask for, and the sentence names the document by its number,
// or says "This document" when it has none.
TEST_F(PriceRequests, MakingRefusalsWriteNothing) {
  quote("q", Json::array({{{"name", "Tea"}}}));
  document("empty", "INV-0009", {{"items", Json::array({1, "two"})}});
  document("unnamed", "", {{"invoice_number", nullptr}});
  document("theirs", "INV-0010", {{"business_id", "biz-2"}, {"items", Json::array({{{"name", "Tea"}}})}});
  struct Case {
    std::string supplier, source, refusal;
  };
  const std::vector<Case> cases = {
      {"s1", "missing", "That document is not here."},
      {"s1", "theirs", "That document is not here."},
      {"nobody", "q", "That supplier is not here."},
      {"s-other", "q", "That supplier is not here."},
      {"s1", "empty", "INV-0009 has nothing on it to ask a supplier for."},
      {"s1", "unnamed", "This document has nothing on it to ask a supplier for."},
  };
  // Read after the documents are seeded, so that just the refused calls lie between the two
  // readings.
  const auto before = footprint_po();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto r = make(c.supplier, c.source);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(footprint_po(), before);
  // A refused request used up no number.
  EXPECT_EQ(UNWRAP(make("s1", "q"))["order_number"], "PO-T1-0001");
}

TEST_F(PriceRequests, AnswersSetPricesAndTotals) {
  quote("q", Json::parse(R"([{"name":"A","quantity":3},{"name":"B","quantity":2},{"name":"C","quantity":0}])"));
  const std::string id = UNWRAP(make("s1", "q"))["id"];
  // A new request has a tax of 0, so one is written straight to the row to show that an answer
  // keeps it and adds it to the total.
  UNWRAP(in_tx([&](Tx& wtx) { return update_row(wtx, ctx_, "cloud_purchase_orders", id, Json{{"tax_amount", 0.5}}); }));

  // An answer is an object or an array of index, price and an optional available quantity. Index 7
  // is past the last line and is passed over without a refusal. The subtotal is 3 × 1.25 + 2 × 2.5
  // = 8.75, and with the tax of 0.5 the total is 9.25; C was not answered and adds nothing.
  Json done = UNWRAP(answer(id, R"([{"index":0,"costPerUnit":1.25,"availableQuantity":10},[1,2.5],{"index":7,"costPerUnit":9}])"));
  EXPECT_EQ(done["subtotal"], 8.75);
  EXPECT_EQ(done["total"], 9.25);
  EXPECT_EQ(done["items"][0]["availableQuantity"], 10.0);
  EXPECT_TRUE(done["items"][1]["availableQuantity"].is_null());
  EXPECT_EQ(done["supplier_replied_at"], "2025-03-10T12:00:00.000000+00:00");
  EXPECT_EQ(done["status"], "enquiry");

  // Answered again: the named line changes, a missing quantity clears the earlier one, the rest stays.
  done = UNWRAP(answer(id, R"([{"index":0,"costPerUnit":0.3333},{"index":0,"costPerUnit":0.3333}])"));
  EXPECT_EQ(done["subtotal"], 6.0);  // 0.9999 + 5 rounds once to 6.00
  EXPECT_TRUE(done["items"][0]["availableQuantity"].is_null());
  EXPECT_EQ(done["items"][1]["costPerUnit"], 2.5);

  const auto before = footprint_po();
  const auto refused = answer(id, R"([{"index":1,"costPerUnit":4},{"index":0,"costPerUnit":-1}])");
  EXPECT_EQ(refused.error().text, "A price or a quantity cannot be below zero.");
  EXPECT_EQ(answer(id, R"([[0,1,-3]])").error().text, "A price or a quantity cannot be below zero.");
  EXPECT_EQ(answer("nobody", "[]").error().text, "That request is not here.");
  EXPECT_EQ(footprint_po(), before);

  quote("q3", Json::parse(R"([{"name":"A","quantity":3}])"));
  const std::string one = UNWRAP(make("s1", "q3"))["id"];
  // The unit price is not rounded before it is multiplied: 3 × 0.3333 = 0.9999 gives 1.00, where
  // 0.33 would give 0.99. The empty answer after it is accepted and leaves the price in place.
  EXPECT_EQ(UNWRAP(answer(one, R"([[0,0.3333]])"))["subtotal"], 1.0);
  EXPECT_EQ(UNWRAP(answer(one, "[]"))["subtotal"], 1.0);
}

TEST_F(PriceRequests, AnswerRecordRefusesBadForms) {
  // An index must be written as a whole number from zero up: 1.0 and 1e0 parse as floating-point
  // values and are refused though they equal 1. The price must be a number, not text, and the
  // array form takes two or three values.
  for (const char* bad : {R"([{"index":-1,"costPerUnit":1}])", R"([{"index":1.0,"costPerUnit":1}])",
                          R"([{"index":1e0,"costPerUnit":1}])", R"([{"costPerUnit":1}])", R"([{"index":0}])",
                          R"([{"index":0,"costPerUnit":"1"}])", R"([[0]])", R"([[0,1,2,3]])"}) {
    EXPECT_FALSE((JsonRead<std::vector<PriceAnswer>>::read(Json::parse(bad), {})).has_value()) << bad;
  }
  // Handed the text's repeated keys, the reader refuses a key given twice (the command reads the
  // parsed value alone, where the last is kept).
  auto doc = parse_json_doc(R"({"index":0,"costPerUnit":1,"costPerUnit":2})");
  ASSERT_TRUE(doc.has_value());
  ReadContext ctx{&doc->repeated};
  EXPECT_FALSE(PriceAnswer::json_reader().read(doc->value, ctx).has_value());
  // A key the record does not know is ignored, not refused.
  EXPECT_TRUE(PriceAnswer::json_reader().read(Json::parse(R"({"index":0,"costPerUnit":1,"extra":2})")).has_value());
}

// A request competes with the chosen one when it came from the same source document and shares a
// product id with it. The rival keeps just R of the two products, and that one overlap is enough
// to cancel it.
TEST_F(PriceRequests, ConfirmingClosesOnlyCompetingRequests) {
  quote("q", Json::parse(R"([{"productId":"P","name":"A","quantity":1},{"productId":"R","name":"B","quantity":1}])"));
  quote("q-other", Json::parse(R"([{"productId":"P","name":"A","quantity":1}])"));
  const std::string chosen = UNWRAP(make("s1", "q"))["id"];
  const std::string rival = UNWRAP(make("s2", "q"))["id"];
  UNWRAP(in_tx([&](Tx& wtx) {
    return update_row(wtx, ctx_, "cloud_purchase_orders", rival,
                      Json{{"items", Json::parse(R"([{"productId":"R"}])")}});
  }));
  const std::string unrelated = UNWRAP(make("s2", "q"))["id"];
  UNWRAP(in_tx([&](Tx& wtx) {
    // Q is not on the chosen request and the free-text line has no product id, so nothing
    // overlaps.
    return update_row(wtx, ctx_, "cloud_purchase_orders", unrelated,
                      Json{{"items", Json::parse(R"([{"productId":"Q"},{"productName":"free text"}])")}});
  }));
  const std::string productless = UNWRAP(make("s2", "q"))["id"];
  UNWRAP(in_tx([&](Tx& wtx) {
    // The product name here is the same text as the product id P, and must not count as a shared
    // product.
    return update_row(wtx, ctx_, "cloud_purchase_orders", productless,
                      Json{{"items", Json::parse(R"([{"productName":"P"}])")}});
  }));
  // Shares product P with the chosen request but was made from another quote, so it stays open.
  const std::string elsewhere = UNWRAP(make("s2", "q-other"))["id"];

  EXPECT_EQ(confirm(chosen).error().text, "Enter the supplier's prices first.");
  UNWRAP(answer(chosen, R"([[1,0.01]])"));
  // Clears what making, editing and answering queued, so the counts below show the confirmation's
  // own changes: one for the chosen order and one for the rival.
  UNWRAP(conn().execute("DELETE FROM outbox"));
  const Json done = UNWRAP(confirm(chosen));
  EXPECT_EQ(done["status"], "draft");
  EXPECT_EQ(status(rival), "cancelled");
  EXPECT_EQ(status(unrelated), "enquiry");
  EXPECT_EQ(status(productless), "enquiry");
  EXPECT_EQ(status(elsewhere), "enquiry");
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Price request PO-T1-0002 not chosen'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Purchase order PO-T1-0001'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 2);
  // The request is a draft order now, so neither a second confirmation nor another answer is
  // taken.
  EXPECT_EQ(confirm(chosen).error().text, "That is not a price request.");
  EXPECT_EQ(answer(chosen, "[]").error().text, "Only a price request takes a supplier's answer.");

  const auto listed = UNWRAP(open_price_requests(conn(), kShop));
  // Five requests were made; the chosen one is a draft and the rival is cancelled, which leaves
  // the three made to s2.
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& r : listed) EXPECT_EQ(r["supplier_name"], "Male Hardware");
}

TEST_F(PriceRequests, ListedWithSupplierNamesWhenKnown) {
  quote("q", Json::array({{{"name", "Tea"}}}));
  const std::string a = UNWRAP(make("s1", "q"))["id"];
  // The list is expected newest first, so the two requests need different creation times.
  clock_.set(clock_.now() + std::chrono::minutes(1));
  const std::string b = UNWRAP(make("s2", "q"))["id"];
  UNWRAP(delete_row_tx(conn(), "cloud_suppliers", "s2"));
  const auto listed = UNWRAP(open_price_requests(conn(), kShop));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], b);
  // With the supplier's row gone the request is still listed, and the name key is left out instead
  // of being null.
  EXPECT_FALSE(listed[0].contains("supplier_name"));
  EXPECT_EQ(listed[1]["id"], a);
  EXPECT_EQ(listed[1]["supplier_name"], "Atoll Traders");
  EXPECT_TRUE(UNWRAP(open_price_requests(conn(), "biz-2")).empty());
}

}  // namespace
}  // namespace pos
