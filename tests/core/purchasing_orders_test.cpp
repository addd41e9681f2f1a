// Purchase orders in the store: saving with figures and links, the link view, status moves, copies
// and deletion. Every refusal must leave the store exactly as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/purchasing/purchase_orders.hpp"
#include "core/store/rows.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// Shared steps for the order tests: order() seeds a row directly in whatever state a test needs,
// while save() and move() run the code under test inside a transaction. Refusal tests take
// po_footprint() before the call and compare it afterwards.
class PurchaseOrders : public DocumentsStore {
 protected:
  // `json` with the shop's id and one line unless it names its own, read as the command reads it.
  static PoInput form(Json json) {
    // Defaults go in when the key is absent, not when it is empty, so a case can still send an
    // empty "lines" array and be refused for it.
    if (!json.contains("businessId")) json["businessId"] = kShop;
    if (!json.contains("lines")) {
      json["lines"] = Json::array({{{"name", "Rice"}, {"orderedQuantity", 2}, {"costPerUnit", 10}}});
    }
    auto read = PoInput::json_reader().read(json);
    if (!read) {
      // ADD_FAILURE records the failure but does not leave the function, and the fatal assertions
      // cannot be used where a value is returned. The throw ends the test instead.
      ADD_FAILURE() << read.error().message;
      throw std::runtime_error("form");
    }
    return std::move(*read);
  }
  StoreResult<Json> save(Json json) {
    // The form is read before the transaction opens, so a form that cannot be read throws without
    // one being started.
    const PoInput input = form(std::move(json));
    return in_tx([&](Tx& c) { return save_po_row(c, input); });
  }
  // Writes the row without going through saving, which lets a test start from states a form does
  // not produce, such as received goods or another business's order.
  void order(const std::string& id, Json extra = Json::object()) {
    Json doc = {{"id", id},
                {"business_id", kShop},
                {"order_number", "PO-" + id},
                {"status", "draft"},
                {"currency_code", "MVR"},
                {"exchange_rate", 1},
                {"items", Json::array({{{"id", "l1"}, {"productName", "Rice"}, {"orderedQuantity", 1}}})}};
    // update() replaces whole top-level keys: an "items" in extra takes the place of the default
    // line rather than joining it, and a null status is stored as null instead of falling back to
    // draft.
    doc.update(extra);
    seed("cloud_purchase_orders", doc);
  }
  // Passing std::nullopt as the user makes the move without a known person; leaving the argument
  // out means u1.
  StoreResult<Json> move(std::string_view id, std::string_view status, std::optional<std::string> user = "u1") {
    return in_tx([&](Tx& c) { return set_po_status(c, kShop, id, status, user); });
  }
  std::int64_t po_footprint() {
    // One number made of row counts plus the total length of the stored orders. The length is
    // there for an edit in place, which adds no row. coalesce covers an empty table, where sum()
    // gives NULL and would turn the whole sum into NULL.
    return count("SELECT (SELECT count(*) FROM cloud_purchase_orders) + (SELECT count(*) FROM outbox) + "
                 "(SELECT count(*) FROM cloud_purchase_order_links) + (SELECT count(*) FROM po_landed_costs) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_purchase_orders) + (SELECT count(*) FROM meta)");
  }
  std::vector<Json> links_of(const std::string& order_id) {
    // Sorted by the linked document's id, so that tests can index the rows without depending on
    // the order they were written in.
    return UNWRAP(select_rows(conn(), "cloud_purchase_order_links", "json_extract(data, '$.purchase_order_id') = ?1",
                              {order_id}, "json_extract(data, '$.doc_id')", 100, 0));
  }
  // Needed by duplicating and deleting, which take the user and business from a context; saving
  // and status moves are given them directly.
  ChangeContext ctx_ = make_change_context(std::string("u1"), std::string(kShop));
};

TEST_F(PurchaseOrders, NewOrderFiguresAndDefaults) {
  Json saved = UNWRAP(save({{"lines", Json::array({{{"name", "A"}, {"orderedQuantity", 1}, {"costPerUnit", 0.125}},
                                                   {{"productName", "B"}, {"orderedQuantity", 1}, {"costPerUnit", 0.125},
                                                    {"description", "  grey "}}})},
                            {"taxAmount", 0.005},
                            {"userId", "u1"}}));
  // 1 x 0.125 is 0.125, which rounds up to 0.13 on the line.
  EXPECT_EQ(saved["items"][0]["total"], 0.13);
  EXPECT_EQ(saved["items"][1]["total"], 0.13);
  // The second line came with productName alone and the first with name alone; a saved line
  // carries the text under both keys.
  EXPECT_EQ(saved["items"][1]["name"], "B");
  EXPECT_EQ(saved["items"][1]["productName"], "B");
  EXPECT_EQ(saved["items"][1]["description"], "grey");
  EXPECT_EQ(saved["items"][0]["receivedQuantity"], 0);
  EXPECT_EQ(saved["items"][0]["unitQuantity"], 1);
  // The form gave the line no id, so saving made one; 36 characters is the length of a UUID
  // written with its hyphens.
  EXPECT_EQ(saved["items"][0]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(saved["subtotal"], 0.25);  // the unrounded products, not the line totals
  EXPECT_EQ(saved["tax_amount"], 0.005);
  // 0.25 + 0.005 = 0.255, rounded once at the end to 0.26. Adding up the rounded lines instead
  // would give 0.13 + 0.13 + 0.005 = 0.265 and a total of 0.27.
  EXPECT_EQ(saved["total"], 0.26);
  EXPECT_EQ(saved["exchange_rate"], 1);
  EXPECT_EQ(saved["currency_code"], "MVR");
  EXPECT_EQ(saved["order_date"], "2025-03-10");
  EXPECT_EQ(saved["status"], "draft");
  EXPECT_EQ(saved["allocation_method"], "value");
  EXPECT_EQ(saved["sent_via_email"], false);
  EXPECT_EQ(saved["created_by"], "u1");
  // An order saved without a sourcing type does not get the key at all, not even as null.
  EXPECT_FALSE(saved.contains("sourcing_type"));
  EXPECT_FALSE(saved.contains("source_type"));

  // An edit without a rate keeps the stored one; the business's currency replaces the order's.
  const std::string id = saved["id"];
  // Puts a foreign rate and currency on the stored row directly, so the next save can show which
  // of the two survives an edit that mentions neither.
  UNWRAP(merge_row_local(conn(), "cloud_purchase_orders", id, {{"exchange_rate", 15.42}, {"currency_code", "USD"}}));
  Json edited = UNWRAP(save({{"id", id}, {"orderDate", "2025-01-02"}}));
  EXPECT_EQ(edited["exchange_rate"], 15.42);
  EXPECT_EQ(edited["currency_code"], "MVR");
  EXPECT_EQ(edited["order_number"], saved["order_number"]);
  EXPECT_EQ(edited["created_by"], "u1");
  // A rate that is sent does replace the stored one.
  EXPECT_EQ(UNWRAP(save({{"id", id}, {"exchangeRate", 2}}))["exchange_rate"], 2);
}

TEST_F(PurchaseOrders, SourcingAndNumbers) {
  // The typed orderNumber is trimmed and wins over number. In the second order it is blank, so
  // number is used and the order becomes CLOUD-1.
  Json local = UNWRAP(save({{"sourcingType", "local"}, {"incoterms", "  fob "}, {"orderNumber", " PO-7 "},
                            {"number", "CLOUD-1"}}));
  EXPECT_EQ(local["sourcing_type"], "local");
  // A local order stores null for both the Incoterm and the dollar rate, even though the form sent
  // a term.
  EXPECT_EQ(local["incoterms"], nullptr);
  EXPECT_EQ(local["usd_rate"], nullptr);
  EXPECT_EQ(local["order_number"], "PO-7");
  Json abroad = UNWRAP(save({{"sourcingType", "international"}, {"incoterms", "cif"}, {"usdRate", 0.065},
                             {"orderNumber", "   "}, {"number", "CLOUD-1"}}));
  // On an international order the term is kept and put in capitals.
  EXPECT_EQ(abroad["incoterms"], "CIF");
  EXPECT_EQ(abroad["usd_rate"], 0.065);
  EXPECT_EQ(abroad["order_number"], "CLOUD-1");
  // Without a sourcing type the rate is not looked at.
  EXPECT_TRUE(save({{"usdRate", 0}}).has_value());
  // The same number on the same order passes; the local series numbers the rest.
  EXPECT_TRUE(save({{"id", local["id"]}, {"orderNumber", "po-7"}}).has_value());
  // Neither number field is sent, so the order is numbered by the store. The test checks the
  // prefix alone and leaves the counter free.
  const std::string next = UNWRAP(save(Json::object()))["order_number"];
  EXPECT_TRUE(next.starts_with("PO-")) << next;
}

TEST_F(PurchaseOrders, SaveRefusalsComeInOrderAndWriteNothing) {
  // These rows each set up one reason to refuse: a number in use, a price request, an import's
  // goods, an order already sent, and another business's order.
  order("taken", {{"order_number", "PO-0007"}});
  order("request", {{"status", "enquiry"}});
  order("import", {{"import_goods_of", "imp-1"}});
  order("gone", {{"status", "sent"}});
  order("elsewhere", {{"business_id", "biz-2"}, {"status", "sent"}});
  struct Case {
    Json form;
    std::string sentence;
  };
  // Most rows break two rules at once, and the sentence shows which is judged first. Empty lines
  // on a price request give the sentence about lines; a taken number beats a bad allocation
  // method; a bad link type beats the order being already sent. When adding a check, place its row
  // by the same idea. The number " po-0007 " clashes with PO-0007, so numbers are compared trimmed
  // and without regard to case.
  const std::vector<Case> cases = {
      {{{"lines", Json::array()}, {"id", "request"}}, "Add at least one line."},
      {{{"id", "request"}, {"allocationMethod", "volume"}},
       "A price request is edited on the web app, where the supplier's reply is."},
      {{{"id", "import"}, {"orderNumber", "PO-0007"}}, "An import's goods are edited on the import, in the web app."},
      {{{"orderNumber", " po-0007 "}, {"allocationMethod", "volume"}}, "Another order is already numbered po-0007."},
      {{{"allocationMethod", "volume"}, {"sourcingType", "abroad"}}, "Landed costs cannot be spread by volume."},
      {{{"sourcingType", "abroad"}, {"incoterms", "XYZ"}}, "An order is local or international, not abroad."},
      {{{"sourcingType", "local"}, {"incoterms", " xyz "}, {"usdRate", 0}}, "XYZ is not one of the Incoterms."},
      {{{"sourcingType", "international"}, {"usdRate", 0},
        {"links", Json::array({{{"type", "Quote"}, {"id", "q"}}})}},
       "The rate to US dollars is more than nothing."},
      {{{"id", "gone"}, {"links", Json::array({{{"type", "order"}, {"id", "s"}}, {{"type", "Quote"}, {"id", "q"}}})}},
       "An order cannot be linked to a Quote."},
      {{{"id", "gone"}, {"links", Json::array()}},
       "An order is edited only while it is a draft or waiting for approval. Send it back to draft first, if it has "
       "not gone to the supplier."},
      {{{"id", "elsewhere"}, {"orderNumber", "PO-elsewhere"}, {"links", Json::array()}}, "That order is not here."},
  };
  // Taken after the seeding, so it covers the orders above, and compared after each case so that a
  // stray write is reported against the form that caused it.
  const auto before = po_footprint();
  for (const auto& c : cases) {
    auto r = save(c.form);
    ASSERT_FALSE(r.has_value()) << c.form.dump();
    EXPECT_EQ(r.error().text, c.sentence) << c.form.dump();
    EXPECT_EQ(po_footprint(), before) << c.form.dump();
  }
}

TEST_F(PurchaseOrders, LinksAndLineKeysSurviveEdits) {
  seed("cloud_invoices", {{"id", "Q"}, {"business_id", kShop}, {"invoice_number", "QUO-9"}});
  Json saved = UNWRAP(save({{"links", Json::array({{{"type", "quote"}, {"id", "Q"}},
                                                   {{"type", "order"}, {"id", "S"}, {"label", "  rush "}},
                                                   {{"type", "order"}, {"id", "S"}}})},
                            {"lines", Json::array({{{"id", "keep"}, {"name", "Rice"}, {"orderedQuantity", 2},
                                                    {"costPerUnit", 10}}})}}));
  const std::string id = saved["id"];
  EXPECT_EQ(saved["source_type"], "quote");
  EXPECT_EQ(saved["source_id"], "Q");
  auto rows = links_of(id);
  // Three links were sent but one row is stored: the quote went onto the order as its source, and
  // the second S repeats the first, whose trimmed label is the one kept.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["doc_type"], "order");
  EXPECT_EQ(rows[0]["label"], "rush");
  EXPECT_EQ(rows[0]["created_by"], nullptr);  // the form names no user here

  // Receiving wrote a key onto the line; an edit keeps it and keeps the links when none are sent.
  Json items = saved["items"];
  // The form never sends batchKey, so an edit that rebuilt the lines from the form alone would
  // lose it.
  items[0]["batchKey"] = "b-1";
  UNWRAP(merge_row_local(conn(), "cloud_purchase_orders", id, {{"items", items}}));
  // The line is matched to the stored one by its id "keep": form values such as the name replace
  // the old ones, while keys the form does not know are carried over. There is no links key here,
  // which means leave the links alone.
  Json edited = UNWRAP(save({{"id", id},
                             {"lines", Json::array({{{"id", "keep"}, {"name", "Rice 5kg"}, {"orderedQuantity", 3},
                                                     {"costPerUnit", 10}}})}}));
  EXPECT_EQ(edited["items"][0]["batchKey"], "b-1");
  EXPECT_EQ(edited["items"][0]["name"], "Rice 5kg");
  EXPECT_EQ(edited["source_id"], "Q");
  EXPECT_EQ(links_of(id).size(), 1u);

  // [order S, invoice I] then [invoice I, payment_link P]: S goes, P comes, the source is I.
  UNWRAP(save({{"id", id}, {"links", Json::array({{{"type", "order"}, {"id", "S"}}, {{"type", "payment_link"}, {"id", "P"}}})}}));
  Json changed = UNWRAP(save({{"id", id}, {"links", Json::array({{{"type", "invoice"}, {"id", "I"}},
                                                                  {{"type", "payment_link"}, {"id", "P"}, {"label", "x"}}})}}));
  EXPECT_EQ(changed["source_type"], "invoice");
  rows = links_of(id);
  // S is missing from the new list, so its row is removed, and the invoice is held on the order
  // itself as the source. That leaves P as the single row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["doc_id"], "P");
  EXPECT_EQ(rows[0]["label"], nullptr);  // a stored link keeps its own label

  // An empty list is different from no list: it removes the link rows and clears the source as
  // well.
  Json cleared = UNWRAP(save({{"id", id}, {"links", Json::array()}}));
  EXPECT_EQ(cleared["source_type"], nullptr);
  EXPECT_EQ(cleared["source_id"], nullptr);
  EXPECT_TRUE(links_of(id).empty());
}

TEST_F(PurchaseOrders, LinkViewListsTheSourceFirstWithFiguresOfTheShopsDocumentsOnly) {
  // Q is the order's source and is linked again by row r6 below, yet the view must show it once,
  // at the top.
  order("po", {{"source_type", "quote"}, {"source_id", "Q"}});
  seed("cloud_invoices", {{"id", "Q"}, {"business_id", kShop}, {"invoice_number", "QUO-9"}, {"customer_name", "Ali"},
                          {"total", 250}, {"currency", "MVR"}});
  // This document belongs to another business. The link to it stays in the view, but its number,
  // customer and total must not appear there.
  seed("cloud_invoices", {{"id", "foreign"}, {"business_id", "biz-2"}, {"invoice_number", "THEIRS"},
                          {"customer_name", "Secret"}, {"total", 9}});
  seed("cloud_installment_plans", {{"id", "plan"}, {"business_id", kShop}, {"plan_code", "IP-3"},
                                   {"borrower_full_name", "Hawwa"}, {"total_amount", 1200}});
  const auto link_row = [&](const std::string& id, const std::string& type, const std::string& doc,
                            const std::string& created, Json label = nullptr) {
    // The ids r1 to r6 deliberately do not follow the creation dates, so a view sorted by id would
    // fail.
    Json row = {{"id", id}, {"business_id", kShop}, {"purchase_order_id", "po"}, {"doc_id", doc},
                {"label", label}, {"created_at", created}};
    // With an empty type the key is left out altogether, to test a stored link that does not say
    // what it points to.
    if (!type.empty()) row["doc_type"] = type;
    seed("cloud_purchase_order_links", row);
  };
  link_row("r1", "invoice", "foreign", "2025-03-05");
  link_row("r2", "order", "S", "2025-03-01");
  link_row("r3", "installment_plan", "plan", "2025-03-02");
  link_row("r4", "order", "S", "2025-03-03");
  link_row("r5", "", "X", "2025-03-04");
  link_row("r6", "quote", "Q", "2025-03-06");
  const auto view = UNWRAP(po_links_view(conn(), kShop, "po"));
  // After the source, links come by creation date: S, plan, X, foreign. The second S and the
  // second Q are dropped. Where no document of this shop is found, the label falls back to a
  // general word for the type and the figures are null. Comparing the dumped text also pins the
  // order of the keys and that a total is written as 250.0.
  EXPECT_EQ(write_po_links(view).dump(),
            R"([{"type":"quote","id":"Q","label":"QUO-9","customer":"Ali","total":250.0,"currency":"MVR"},)"
            R"({"type":"order","id":"S","label":"Sales order","customer":null,"total":null,"currency":null},)"
            R"({"type":"installment_plan","id":"plan","label":"IP-3","customer":"Hawwa","total":1200.0,"currency":null},)"
            R"({"type":"","id":"X","label":"Document","customer":null,"total":null,"currency":null},)"
            R"({"type":"invoice","id":"foreign","label":"Invoice","customer":null,"total":null,"currency":null}])");
  // Another business's order is not here, and neither is a missing one.
  order("theirs", {{"business_id", "biz-2"}});
  // Both get the same sentence, so the answer does not reveal that an order with that id exists in
  // another business.
  for (const char* id : {"theirs", "nothing"}) {
    auto r = po_links_view(conn(), kShop, id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "That order is not here.");
  }
}

TEST(PoLinkPlan, SourceAndDistinctLinks) {
  const auto l = [](std::string type, std::string id) { return PoLink{.type = std::move(type), .id = std::move(id)}; };
  // The first quote or invoice in the list becomes the source, whichever of the two it is: here
  // invoice A, so quote B stays an ordinary link. The repeated A and C are dropped, and the rest
  // keep their order.
  auto [source, rest] = po_link_plan({l("invoice", "A"), l("quote", "B"), l("invoice", "A"), l("order", "C"), l("order", "C")});
  ASSERT_TRUE(source);
  EXPECT_EQ(*source, l("invoice", "A"));
  EXPECT_EQ(rest, (std::vector<PoLink>{l("quote", "B"), l("order", "C")}));
  auto [none, only] = po_link_plan({l("order", "C")});
  // A sales order cannot be the source, so a list with nothing else has none.
  EXPECT_FALSE(none);
  EXPECT_EQ(only, std::vector<PoLink>{l("order", "C")});
  // Type names are matched with their case, which makes "Quote" a bad one. "nope" is bad too, but
  // the first in the list is returned.
  EXPECT_EQ(first_bad_po_link({l("order", "C"), l("Quote", "Q"), l("nope", "N")}), l("Quote", "Q"));
  EXPECT_FALSE(first_bad_po_link({l("solar_project", "1"), l("installment_plan", "2"), l("payment_link", "3")}));
}

// The hand moves of an ordinary order, as the state table gives them: "y" allowed.
TEST_F(PurchaseOrders, StatusMovesFollowTheTable) {
  // The position in this list is the column for both the refusals and the strings of y and dots
  // below; a new target has to be added to all three.
  const std::vector<std::string> targets = {"pending_approval", "draft", "approved", "sent", "in_transit", "cancelled"};
  const std::vector<std::string> refusals = {
      "Only a draft is submitted for approval.",           "Only an order waiting for approval is sent back to draft.",
      "The order has moved on from there.",                "The order has moved on from there.",
      "Only an approved or sent order is in transit.",     "The order has moved on from there."};
  // Read "y.yy.y" for draft as: pending_approval yes, draft no, approved yes, sent yes, in_transit
  // no, cancelled yes. The last row, seeded with a null status, has the same moves as a draft.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"draft", "y.yy.y"},     {"pending_approval", ".yyy.y"}, {"approved", "...yyy"}, {"sent", "..y.yy"},
      {"in_transit", ".....y"}, {"cancelled", "......"},       {"", "y.yy.y"}};
  int n = 0;
  for (const auto& [from, allowed] : rows) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      // Each cell gets its own order, because an allowed move changes the row and would spoil the
      // starting state for the next target.
      const std::string id = "o" + std::to_string(++n);
      order(id, from.empty() ? Json{{"status", nullptr}} : Json{{"status", from}});
      // Must be read after order() has added its row; otherwise the seeding itself would count as
      // a change.
      const auto before = po_footprint();
      auto r = move(id, targets[t]);
      if (allowed[t] == 'y') {
        ASSERT_TRUE(r.has_value()) << from << " -> " << targets[t] << ": " << r.error().text;
        EXPECT_EQ((*r)["status"], targets[t]);
      } else {
        ASSERT_FALSE(r.has_value()) << from << " -> " << targets[t];
        EXPECT_EQ(r.error().text, refusals[t]) << from << " -> " << targets[t];
        EXPECT_EQ(po_footprint(), before);
      }
    }
  }
  // Received goods, price requests, import goods and words that are no status.
  order("part", {{"status", "partial"}});
  order("done", {{"status", "received"}});
  order("req", {{"status", "enquiry"}});
  order("imp", {{"status", "sent"}, {"import_goods_of", "i1"}});
  order("imp-in", {{"status", "received"}, {"import_goods_of", "i1"}});
  order("plain", {{"status", "draft"}});
  const std::string kept = "Stock has been received against this order; it cannot be cancelled.";
  // These rows also fix which rule speaks first. Setting a price request to received gives the
  // sentence about confirming it, not the one about receiving. Cancelling an import's received
  // goods is refused for the stock, not for the import.
  const std::vector<std::tuple<std::string, std::string, std::string>> special = {
      {"part", "cancelled", kept},
      {"done", "cancelled", kept},
      {"part", "received", "received is set by receiving, not by hand."},
      {"plain", "partial", "partial is set by receiving, not by hand."},
      {"plain", "Approved", "An order cannot be set to Approved."},
      {"plain", "enquiry", "An order cannot be set to enquiry."},
      {"req", "received", "Confirm the price request as an order first."},
      {"req", "approved", "Confirm the price request as an order first."},
      {"imp", "in_transit", "These goods move with their import, on the web app."},
      {"imp-in", "cancelled", kept},
      {"missing", "sent", "That order is not here."},
  };
  for (const auto& [id, status, sentence] : special) {
    auto r = move(id, status);
    ASSERT_FALSE(r.has_value()) << id << " -> " << status;
    EXPECT_EQ(r.error().text, sentence) << id << " -> " << status;
  }
  // Cancelling is allowed for a price request and for import goods that have not arrived. It comes
  // after the refusals above, which need both orders in their first status.
  EXPECT_EQ(UNWRAP(move("req", "cancelled"))["status"], "cancelled");
  EXPECT_EQ(UNWRAP(move("imp", "cancelled"))["status"], "cancelled");
}

TEST_F(PurchaseOrders, StatusStampsAndTheBusinessGate) {
  order("p");
  Json sent = UNWRAP(move("p", "sent"));
  // The order went straight from draft to sent, so nothing may claim that it was approved.
  EXPECT_FALSE(sent.contains("approved_at"));
  const std::string sent_at = sent["sent_at"];
  // Approving after sending is allowed by the table. With no user the approver is stored as null,
  // while the time is still stamped and the earlier sent_at is kept.
  Json approved = UNWRAP(move("p", "approved", std::nullopt));
  EXPECT_EQ(approved["approved_by"], nullptr);
  EXPECT_EQ(approved["sent_at"], sent_at);
  EXPECT_EQ(approved["approved_at"].get<std::string>().size(), 32u);
  // A later move carries the approval time along unchanged.
  EXPECT_EQ(UNWRAP(move("p", "in_transit"))["approved_at"], approved["approved_at"]);
  // Three accepted moves, three outbox entries: the moves are not merged, and seeding the order
  // queued nothing under this label.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Purchase order PO-p'"), 3);
  order("theirs", {{"business_id", "biz-2"}});
  auto r = move("theirs", "sent");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "That order is not here.");
  // Checks the row itself, since a refusal alone would not show that the other business's order
  // was left untouched.
  EXPECT_EQ(row("cloud_purchase_orders", "theirs")["status"], "draft");
}

TEST_F(PurchaseOrders, DuplicateMakesAFreshDraft) {
  // The source mixes what a copy keeps (supplier, figures, terms) with what it must leave behind
  // (dates, the link to a quote, received quantities). Its items include a bare 7, which is no
  // line, and a line whose name is blank.
  order("src", {{"order_number", "PO-T1-0003"},
                {"status", "received"},
                {"supplier_id", "s1"},
                {"subtotal", 50},
                {"total", 55},
                {"notes", nullptr},
                {"expected_date", "2025-04-01"},
                {"sent_at", "x"},
                {"source_type", "quote"},
                {"incoterms", "FOB"},
                {"items", Json::array({{{"id", "A"}, {"productName", "Rice"}, {"receivedQuantity", 5}, {"weight", 2}},
                                       7,
                                       {{"productName", "Oil"}, {"name", " "}}})}});
  Json copy = UNWRAP(in_tx([&](Tx& c) { return duplicate_po(c, ctx_, kShop, "src", "PO-T1-0009"); }));
  EXPECT_EQ(copy["order_number"], "PO-T1-0009");
  EXPECT_EQ(copy["status"], "draft");
  EXPECT_EQ(copy["order_date"], "2025-03-10");
  EXPECT_EQ(copy["created_by"], "u1");
  EXPECT_EQ(copy["supplier_id"], "s1");
  // The total is copied, not worked out again: the seeded lines have no costs that could add up to
  // 55.
  EXPECT_EQ(copy["total"], 55);
  EXPECT_EQ(copy["incoterms"], "FOB");
  // notes is null on the source and is left out of the copy instead of being written as null.
  for (const char* left : {"notes", "expected_date", "sent_at", "source_type", "received_date"}) {
    EXPECT_FALSE(copy.contains(left)) << left;
  }
  // The 7 among the items is skipped, so two of the three entries are copied.
  ASSERT_EQ(copy["items"].size(), 2u);
  // A copied line needs its own id; sharing "A" would make lines of two orders look like the same
  // one.
  EXPECT_NE(copy["items"][0]["id"], "A");
  EXPECT_EQ(copy["items"][0]["receivedQuantity"], 0);
  // Keys the copy has no rule for, such as weight, stay on the line.
  EXPECT_EQ(copy["items"][0]["weight"], 2);
  // The name was a single space, which counts as missing, so productName fills it.
  EXPECT_EQ(copy["items"][1]["name"], "Oil");
  EXPECT_EQ(copy["items"][1]["receivedQuantity"], 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Purchase order PO-T1-0009, a copy of PO-T1-0003'"), 1);
  // The source keeps its 5 received, which shows the reset was made on the copy and not on the
  // shared data.
  EXPECT_EQ(row("cloud_purchase_orders", "src")["items"][0]["receivedQuantity"], 5);

  const std::string local =
      UNWRAP(in_tx([&](Tx& c) { return duplicate_po(c, ctx_, kShop, "src", ""); }))["order_number"];
  EXPECT_TRUE(local.starts_with("PO-")) << local;
  order("theirs", {{"business_id", "biz-2"}});
  auto r = in_tx([&](Tx& c) { return duplicate_po(c, ctx_, kShop, "theirs", std::nullopt); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "That order is not here.");
}

TEST_F(PurchaseOrders, DeleteChecksGoodsThenBillsAndTakesItsCostsLocally) {
  // Half a unit counts as goods; the test is for more than nothing, not for a whole unit.
  order("half", {{"items", Json::array({{{"id", "a"}, {"receivedQuantity", 0.5}}})}});
  // Its default line says nothing about received goods, so the partial status alone has to stop
  // the deletion.
  order("billed", {{"status", "partial"}});
  // The quantity here is the text "2", not a number, and it does not count as goods: this order
  // gets past the goods check and is refused for its bill.
  order("billed-only", {{"status", "sent"}, {"items", Json::array({{{"id", "a"}, {"receivedQuantity", "2"}}, {{"receivedQuantity", 0}}})}});
  order("clean", {{"status", "sent"}});
  order("theirs", {{"business_id", "biz-2"}});
  for (const char* po : {"billed", "billed-only"}) {
    // The bills are void, and a void bill still blocks the deletion.
    seed("cloud_supplier_bills", {{"id", std::string("bill-") + po}, {"business_id", kShop},
                                  {"linked_purchase_order_id", po}, {"status", "void"}});
  }
  seed("po_landed_costs", {{"id", "c1"}, {"purchase_order_id", "clean"}, {"amount", 5}});
  seed("po_landed_costs", {{"id", "c2"}, {"purchase_order_id", "clean"}, {"amount", 6}});
  const std::string goods = "Goods have arrived against this order. Cancel it instead; what came in stays on record.";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"half", goods},
      {"billed", goods},  // goods are judged before bills
      {"billed-only", "A bill is made against this order. Delete the bill first, or cancel the order."},
      {"theirs", "That order is not here."},
  };
  // Taken once for the four refusals together, after the bills and costs are seeded; the landed
  // costs are part of the footprint.
  const auto before = po_footprint();
  for (const auto& [id, sentence] : refused) {
    auto r = in_tx([&](Tx& c) { return delete_po_row(c, ctx_, kShop, id); });
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().text, sentence) << id;
  }
  EXPECT_EQ(po_footprint(), before);
  UNWRAP(in_tx([&](Tx& c) { return delete_po_row(c, ctx_, kShop, "clean"); }));
  // Reading a deleted row back gives null.
  EXPECT_TRUE(row("cloud_purchase_orders", "clean").is_null());
  EXPECT_EQ(count("SELECT count(*) FROM po_landed_costs"), 0);
  // The order and its two landed costs are gone, but a single entry was queued, for the order. The
  // costs are removed from this store without entries of their own.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'DELETE' AND label = 'Order PO-clean deleted'"), 1);
}

}  // namespace
}  // namespace pos
