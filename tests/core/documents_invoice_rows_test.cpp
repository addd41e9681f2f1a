// Quotes and invoices priced and saved: the document's figures, currency and rate, the row keys
// of a create and of an edit, the local numbers, the issue-date and closed-books rules, and the
// stock hold a sent document asks for.
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/invoice_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono;

// With no discount type the discount is read as a fixed amount: 80 off a line of 50 leaves 0, not
// 20 percent of it.
DocLine doc_line(double qty, double price, double discount = 0, std::optional<std::string> type = {}, double tax = 0) {
  DocLine l;
  l.name = "Line";
  l.quantity = qty;
  l.unit_price = price;
  l.discount = discount;
  l.discount_type = std::move(type);
  l.tax_rate = tax;
  return l;
}

TEST(DocumentTotals, WorkedExamples) {
  struct Case {
    const char* what;
    std::vector<DocLine> lines;
    double discount;
    std::optional<std::string> type;
    double shipping;
    // True adds the tax to the total. False takes it as already inside the prices, so it is
    // reported but not added.
    bool tax_on_top;
    // The subtotal comes after the line discounts and before the document discount: a line of 40
    // fully discounted plus one of 60 gives 60.
    double subtotal, discount_amount, tax, total;
  };
  // Discounts are held between nothing and the amount they apply to. A document discount is spread
  // over the lines before tax: half off 100 and 200 leaves 50 of the taxed line, so the tax is 5
  // and the total 300 - 150 + 5 = 155. For included tax, 110 at 10 percent holds 110 - 110 / 1.1 =
  // 10. The last row has a subtotal of 0, where sharing out the discount must not divide by zero;
  // shipping of 3 is all that remains.
  const std::vector<Case> cases = {
      {"2 x 50 + 1 x 100, 30 off, 10 shipping", {doc_line(2, 50), doc_line(1, 100)}, 30, {}, 10, false, 200, 30, 0, 180},
      {"tax on top at 10 percent", {doc_line(1, 100, 0, {}, 10)}, 0, {}, 5, true, 100, 0, 10, 115},
      {"tax included at 10 percent", {doc_line(1, 110, 0, {}, 10)}, 0, {}, 0, false, 110, 0, 10, 110},
      {"half off before tax", {doc_line(1, 100, 0, {}, 10), doc_line(1, 200, 0, {}, 0)}, 50, "percentage", 0, true, 300, 150,
       5, 155},
      {"150 percent off a line is all of it", {doc_line(1, 40, 150, "percent"), doc_line(1, 60)}, 0, {}, 0, false, 60, 0, 0, 60},
      {"a fixed line discount below zero is none", {doc_line(1, 40, -5)}, 0, {}, 0, false, 40, 0, 0, 40},
      {"a fixed line discount above the line", {doc_line(1, 50, 80)}, 0, {}, 0, false, 0, 0, 0, 0},
      {"a document discount above the subtotal", {doc_line(1, 50)}, 80, "fixed", 0, false, 50, 50, 0, 0},
      {"nothing to discount", {doc_line(0, 50, 0, {}, 10)}, 20, {}, 3, true, 0, 0, 0, 3},
  };
  for (const auto& c : cases) {
    const DocumentTotals t = document_totals(c.lines, c.discount, c.type, c.shipping, c.tax_on_top);
    EXPECT_DOUBLE_EQ(t.subtotal, c.subtotal) << c.what;
    EXPECT_DOUBLE_EQ(t.discount_amount, c.discount_amount) << c.what;
    // Tax and total may carry floating-point error from the percentages, so they are compared
    // within a tolerance. A NaN would fail here too.
    EXPECT_NEAR(t.tax, c.tax, 1e-9) << c.what;
    EXPECT_NEAR(t.total, c.total, 1e-9) << c.what;
  }
}

using InvoiceRows = DocumentsStore;

TEST_F(InvoiceRows, CurrencyAndRate) {
  struct Case {
    // Merged with the shared line and passed through input() to make the document to build.
    Json extra;
    std::string error;  // empty: built
    double rate = 1;
    double base_total = 0;
    // Whether the row asks for the base currency total to be shown. It stays false for a document
    // in the business's own currency, even when it was requested.
    bool shown = false;
  };
  // Three decimals make the order of rounding visible. At rate 20 the base total is 12.345 x 20 =
  // 246.90, whereas rounding to 12.35 first would give 247.00.
  const Json lines = Json::array({{{"name", "Tea"}, {"quantity", 1}, {"unitPrice", 12.345}}});
  // "mvr" matches the business's MVR without regard to case, so the rate of 2 that was sent gives
  // way to 1. An empty currency is not the same as a missing one: it is compared as it stands,
  // differs from MVR and needs a rate, which explains the two spaces in its message.
  const std::vector<Case> cases = {
      {{{"currency", "mvr"}, {"exchangeRate", 2}, {"showBaseCurrencyTotal", true}}, "", 1, 12.35, false},
      {{{"currency", "EUR"}, {"exchangeRate", 20}, {"showBaseCurrencyTotal", true}}, "", 20, 246.9, true},
      {{{"currency", "EUR"}}, "Give the rate: what 1 EUR is in MVR."},
      {{{"currency", "EUR"}, {"exchangeRate", 0}}, "Give the rate: what 1 EUR is in MVR."},
      {{{"currency", "EUR"}, {"exchangeRate", -3}}, "Give the rate: what 1 EUR is in MVR."},
      {{{"currency", ""}}, "Give the rate: what 1  is in MVR."},
  };
  for (const auto& c : cases) {
    Json in = c.extra;
    in["lines"] = lines;
    auto built = build_invoice_row(conn(), input(in));
    if (!c.error.empty()) {
      ASSERT_FALSE(built.has_value()) << c.extra;
      EXPECT_EQ(built.error().text, c.error);
      // A refused document has no row to look at.
      continue;
    }
    ASSERT_TRUE(built.has_value()) << built.error().text;
    EXPECT_EQ(built->row["exchange_rate"], c.rate) << c.extra;
    EXPECT_DOUBLE_EQ(built->row["base_currency_total"].get<double>(), c.base_total) << c.extra;
    EXPECT_EQ(built->row["show_base_currency_total"], c.shown) << c.extra;
  }
  // Without a currency the business's applies.
  auto plain = UNWRAP(build_invoice_row(conn(), input(Json::object())));
  EXPECT_EQ(plain.row["currency"], "MVR");

  // "usd" against a business in "USD": the rate is 1 whatever was sent.
  seed("businesses", {{"id", kShop}, {"currency", "USD"}});
  auto usd = UNWRAP(build_invoice_row(conn(), input({{"currency", "usd"}, {"exchangeRate", 2}})));
  EXPECT_EQ(usd.row["exchange_rate"], 1);
  // Case is ignored when comparing, but the currency is stored as it was sent.
  EXPECT_EQ(usd.row["currency"], "usd");
}

TEST_F(InvoiceRows, RefusalsInTheirOrder) {
  struct Case {
    Json in;
    std::string error;
  };
  // Some inputs break two rules, to pin down which is reported. An empty line list comes before
  // the missing rate, and the missing rate before the form of the payment methods. That setting
  // must be an object, so a list or a plain text is refused.
  const std::vector<Case> cases = {
      {{{"lines", Json::array()}, {"currency", "EUR"}}, "Add at least one line."},
      {{{"businessId", "nowhere"}}, "This business is not on this computer yet."},
      {{{"currency", "EUR"}, {"paymentMethodsConfig", Json::array()}}, "Give the rate: what 1 EUR is in MVR."},
      {{{"paymentMethodsConfig", Json::array({"cash"})}}, "The payment methods to print are not in a form this app knows."},
      {{{"paymentMethodsConfig", "cash"}}, "The payment methods to print are not in a form this app knows."},
  };
  for (const auto& c : cases) {
    const auto before = footprint();
    // The whole save is run rather than just the build, so footprint() can show that a refusal
    // wrote nothing.
    auto saved = in_tx([&](Tx& cn) { return save_document_row(cn, input(c.in)); });
    ASSERT_FALSE(saved.has_value()) << c.in;
    EXPECT_EQ(saved.error().text, c.error) << c.in;
    EXPECT_EQ(footprint(), before) << c.in;
  }
}

TEST_F(InvoiceRows, LineEntriesAndSellingUnits) {
  // One Box holds 12 bottles and sells for 120. A line sold in boxes has to be turned into
  // bottles, the product's base unit.
  seed("cloud_products", {{"id", "p1"}, {"business_id", kShop}, {"name", "Water"}, {"base_unit", "bottle"},
                          {"selling_units", Json::array({{{"name", "Box"}, {"baseQty", 12}, {"price", 120}}})}});
  // " box " must find "Box" after trimming and without regard to case. The second line has no
  // product, which changes the key its tax id is stored under.
  auto built = UNWRAP(build_invoice_row(
      conn(), input({{"taxExclusive", true},
                     {"lines", Json::array({{{"productId", "p1"}, {"name", "Water"}, {"quantity", 2}, {"unitPrice", 120},
                                             {"unit", " box "}, {"taxRate", 8}, {"taxId", "t1"}},
                                            {{"name", "Fee"}, {"quantity", 1}, {"unitPrice", 10.005}, {"taxRate", 10},
                                             {"taxId", "t2"}, {"description", "  "}}})}})));
  const Json& water = built.row["items"][0];
  // 2 boxes x 12 = 24 bottles at 120 / 12 = 10 each. The quantity and price as entered survive in
  // displayQuantity and originalPrice.
  EXPECT_EQ(water["quantity"], 24);
  EXPECT_EQ(water["displayQuantity"], 2);
  EXPECT_EQ(water["unitPrice"], 10);
  EXPECT_EQ(water["originalPrice"], 120);
  EXPECT_EQ(water["baseUnit"], "bottle");
  EXPECT_EQ(water["unitName"], "bottle");
  // The unit keeps the text exactly as sent, spaces included, while sellingUnit holds the trimmed
  // name with the product's size and price.
  EXPECT_EQ(water["unit"], " box ");
  EXPECT_EQ(water["sellingUnit"], (Json{{"name", "box"}, {"baseQty", 12}, {"price", 120}}));
  EXPECT_EQ(water["total"], 259.2);  // 240 and 8 percent on top
  // A product line stores its tax id under tax_id and leaves taxId null. The fee line, without a
  // product, stores it under taxId.
  EXPECT_EQ(water["taxId"], nullptr);
  EXPECT_EQ(water["tax_id"], "t1");
  const Json& fee = built.row["items"][1];
  EXPECT_EQ(fee["taxId"], "t2");
  // A description of spaces alone is stored as null.
  EXPECT_EQ(fee["description"], nullptr);
  EXPECT_EQ(fee["total"], 11.01);  // 11.0055 rounded half away from zero
  EXPECT_EQ(built.row["tax_exclusive"], true);
}

TEST_F(InvoiceRows, CreateWritesItsKeysAndNumbers) {
  // The three saves in this test share one store, so the later checks on numbers and on the outbox
  // depend on their order.
  auto sent = UNWRAP(in_tx([&](Tx& c) {
    return save_document_row(c, input({{"customerId", ""}, {"customerName", ""}, {"customerTin", "  "},
                                       {"terms", ""}, {"sentMethod", " whatsapp "}, {"saveAs", "now"},
                                       {"plan", {{"planId", "plan-1"}, {"component", "advance"}}},
                                       {"recurring", {{"enabled", true}, {"day", 31}}},
                                       {"delivery", {{"address", "Male"}, {"optionId", "o1"}, {"optionName", "Boat"}}}}));
  }));
  EXPECT_EQ(sent["invoice_number"], "INV-T1-0001");
  EXPECT_EQ(sent["business_id"], kShop);
  EXPECT_EQ(sent["type"], "invoice");
  EXPECT_EQ(sent["status"], "sent");
  // The spaces around the method are trimmed off before it is stored.
  EXPECT_EQ(sent["sent_method"], "whatsapp");
  EXPECT_EQ(sent["issue_date"], "2025-03-10");
  EXPECT_EQ(sent["customer_id"], nullptr);
  // An empty customer name stays an empty string, while an empty customer id, tin or terms becomes
  // null.
  EXPECT_EQ(sent["customer_name"], "");
  EXPECT_EQ(sent["customer_tin"], nullptr);
  EXPECT_EQ(sent["terms"], nullptr);
  EXPECT_EQ(sent["amount_paid"], 0);
  // Nothing is paid on a new document, so the whole total is due.
  EXPECT_EQ(sent["balance_due"], 100);
  EXPECT_EQ(sent["payments"], Json::array());
  EXPECT_EQ(sent["payment_status"], "unpaid");
  EXPECT_EQ(sent["installment_plan_id"], "plan-1");
  // Day 31 is brought down to 28, a day that every month has. As the clock stands at 10 March, the
  // first run still falls in the same month.
  EXPECT_EQ(sent["recurring_day_of_month"], 28);
  EXPECT_EQ(sent["recurring_next_run_at"], "2025-03-28");
  // The delivery was sent with its address as plain text, and neither the address nor the option
  // reaches the row. OptionsOnCreateAndEdit stores one whose address is an object.
  EXPECT_EQ(sent["delivery_address"], nullptr);
  EXPECT_EQ(sent["delivery_option_id"], nullptr);
  EXPECT_EQ(sent["send_payment_notification"], true);
  EXPECT_EQ(sent["reserve_inventory"], false);
  // The key is left out altogether, not stored as false, when the input does not ask for prices
  // without tax.
  EXPECT_FALSE(sent.contains("tax_exclusive"));
  // The counter is kept by business, prefix and till, and holds the last number used.
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:biz-1:INV:T1")), "1");

  // A quote given its own number keeps it. Saving by e-mail decides the sent method, whatever
  // sentMethod says.
  auto quote = UNWRAP(in_tx([&](Tx& c) {
    return save_document_row(c, input({{"kind", "quote"}, {"saveAs", "email"}, {"sentMethod", "viber"},
                                       {"number", "Q-77"}, {"recurring", {{"enabled", true}, {"day", 0}}},
                                       {"plan", {{"planId", "plan-1"}, {"component", "advance"}}}}));
  }));
  EXPECT_EQ(quote["invoice_number"], "Q-77");
  EXPECT_EQ(quote["type"], "quotation");
  EXPECT_EQ(quote["status"], "quoted");
  EXPECT_EQ(quote["sent_method"], "email");
  // Recurrence and instalment plans belong to invoices. For a quote the first is switched off with
  // a null day, and the plan's key is not written at all.
  EXPECT_EQ(quote["recurring_enabled"], false);
  EXPECT_EQ(quote["recurring_day_of_month"], nullptr);
  EXPECT_EQ(quote["send_payment_notification"], false);
  EXPECT_FALSE(quote.contains("installment_plan_id"));

  auto draft = UNWRAP(in_tx([&](Tx& c) {
    return save_document_row(c, input({{"saveAs", "draft"}, {"recurring", {{"enabled", true}, {"day", 0}}}}));
  }));
  EXPECT_EQ(draft["status"], "draft");
  // A draft has not been issued, so it carries no sent time.
  EXPECT_FALSE(draft.contains("sent_at"));
  // The number follows 0001 directly: the quote saved in between brought its own and used none
  // from this counter.
  EXPECT_EQ(draft["invoice_number"], "INV-T1-0002");
  // Day 0 is raised to 1. The 1st of March has already passed on 10 March, so the next run is 1
  // April.
  EXPECT_EQ(draft["recurring_day_of_month"], 1);
  EXPECT_EQ(draft["recurring_next_run_at"], "2025-04-01");
  // One outbox row for each of the three saves.
  EXPECT_EQ(outbox_rows(), 3);
}

TEST_F(InvoiceRows, EditOfADraft) {
  // The hyphen in the prefix does not survive into the number, which starts with SINV.
  setting("document_numbering", {{"invoice", {{"prefix", "S-INV"}}}});
  auto made = UNWRAP(in_tx([&](Tx& c) {
    return save_document_row(c, input({{"saveAs", "draft"}, {"taxExclusive", true}, {"reserveInventory", true},
                                       {"lines", Json::array({{{"name", "Tea"}, {"quantity", 1}, {"unitPrice", 100},
                                                               {"taxRate", 10}}})}}));
  }));
  EXPECT_EQ(made["invoice_number"], "SINV-T1-0001");
  EXPECT_EQ(made["tax_exclusive"], true);
  const std::string id = made["id"];
  // The paid amount is put straight on the row without recording a payment, so the edit below has
  // a figure to carry over.
  UNWRAP(merge_row_local(conn(), "cloud_invoices", id, Json{{"amount_paid", 30}}));

  // Prices now include tax, 20 in all: the stored flag follows, the paid 30 leaves nothing due.
  auto edited = UNWRAP(in_tx([&](Tx& c) {
    // The number sent with an edit is ignored. The new price of 20 already includes its tax, so
    // the total is 20, and 20 - 30 gives a balance of 0 rather than -10.
    return save_document_row(c, input({{"id", id}, {"number", "X-1"}, {"taxExclusive", false},
                                       {"lines", Json::array({{{"name", "Tea"}, {"quantity", 1}, {"unitPrice", 20},
                                                               {"taxRate", 10}}})}}));
  }));
  EXPECT_EQ(edited["invoice_number"], "SINV-T1-0001");
  EXPECT_EQ(edited["status"], "draft");
  EXPECT_EQ(edited["tax_exclusive"], false);
  // The flag is stored on every line as well as on the document, and both must follow the edit.
  EXPECT_EQ(edited["items"][0]["tax_exclusive"], false);
  EXPECT_EQ(edited["amount_paid"], 30);
  EXPECT_EQ(edited["balance_due"], 0);
  EXPECT_EQ(edited["reserve_inventory"], true);  // kept: the edit left it out
  EXPECT_EQ(edited["payments"], Json::array());
  // The document asks for its stock to be held, but as a draft it queues no job yet.
  EXPECT_EQ(jobs("reserve_invoice"), 0);

  // Issued on the next edit: the stock hold is asked for once, however often it is asked.
  auto issued = UNWRAP(in_tx([&](Tx& c) { return save_document_row(c, input({{"id", id}, {"saveAs", "sent"}})); }));
  EXPECT_EQ(issued["status"], "sent");
  // No sent method was given, so an issued document falls back to "manual".
  EXPECT_EQ(issued["sent_method"], "manual");
  EXPECT_EQ(jobs("reserve_invoice"), 1);
  // Asking again for the same invoice must leave the one waiting job alone.
  UNWRAP(queue_document_reservation(conn(), issued));
  EXPECT_EQ(jobs("reserve_invoice"), 1);
  // The copy gets another id so that the job already waiting for the first invoice can't be what
  // stops it. Its status of "reserved" has to be the reason that no job is queued.
  Json held = issued;
  held["inventory_status"] = "reserved";
  held["id"] = "other";
  UNWRAP(queue_document_reservation(conn(), held));
  EXPECT_EQ(jobs("reserve_invoice"), 1);

  struct Case {
    Json in;
    std::string error;
  };
  document("foreign", "INV-9", {{"business_id", "biz-2"}, {"status", "draft"}});
  document("sent-quote", "QUO-1", {{"type", "quotation"}, {"status", "quoted"}});
  // The first case relies on the invoice having been issued above. A missing document and one of
  // another business get the same answer.
  const std::vector<Case> refused = {
      {{{"id", id}}, "An invoice is edited only while it is a draft. Once sent, cancel it and make a new one."},
      {{{"id", "sent-quote"}, {"kind", "quote"}}, "A quote is edited only while it is a draft. Make a new quote instead."},
      {{{"id", "missing"}}, "That document is not here."},
      {{{"id", "foreign"}}, "That document is not here."},
  };
  for (const auto& c : refused) {
    const auto before = footprint();
    auto saved = in_tx([&](Tx& cn) { return save_document_row(cn, input(c.in)); });
    ASSERT_FALSE(saved.has_value()) << c.in;
    EXPECT_EQ(saved.error().text, c.error);
    EXPECT_EQ(footprint(), before);
  }
}

// The shop's zone is far behind UTC and it is just past midnight in UTC: the shop's today is still
// the day before, so the furthest issue date it may take is a day earlier than UTC would allow.
TEST_F(InvoiceRows, IssueDatesInTheBusinessZone) {
  seed("businesses", {{"id", kShop}, {"currency", "MVR"}, {"timezone", "Pacific/Pago_Pago"}});
  // Pago Pago is 11 hours behind UTC, so the two calendars disagree about today for most of the
  // shop's day.
  clock_.set(sys_days(year{2025} / March / 10) + minutes{30});  // 2025-03-09 13:30 in Pago Pago
  // 10 March is today in UTC but tomorrow for the shop. It is accepted, so the limit is one day
  // past the shop's today.
  auto tomorrow = in_tx([&](Tx& c) { return save_document_row(c, input({{"issueDate", "2025-03-10"}})); });
  EXPECT_TRUE(tomorrow.has_value()) << tomorrow.error().text;
  // 11 March is two days ahead for the shop. Counted from UTC it would be one day ahead and would
  // pass, so this is the case that tells the two apart.
  auto later = in_tx([&](Tx& c) { return save_document_row(c, input({{"issueDate", "2025-03-11"}})); });
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().text, "An invoice is dated today or earlier. Save it as a draft and issue it on the day.");
  auto quote = in_tx([&](Tx& c) {
    // A date sent with a time is judged by its day. In Pago Pago this moment is 01:00 on 11 March,
    // so it is the 11th there as well.
    return save_document_row(c, input({{"kind", "quote"}, {"issueDate", "2025-03-11T12:00:00Z"}}));
  });
  ASSERT_FALSE(quote.has_value());
  EXPECT_EQ(quote.error().text, "A quote is dated today or earlier.");
  auto today = UNWRAP(in_tx([&](Tx& c) { return save_document_row(c, input({{"saveAs", "draft"}})); }));
  // The default issue date is the shop's day, not the 10th that UTC shows.
  EXPECT_EQ(today["issue_date"], "2025-03-09");

  // A draft stored with a date now too far ahead may still be edited while it keeps that day.
  document("ahead", "INV-50", {{"status", "draft"}, {"issue_date", "2025-03-20"}});
  auto kept = in_tx([&](Tx& c) { return save_document_row(c, input({{"id", "ahead"}, {"issueDate", "2025-03-20"}})); });
  EXPECT_TRUE(kept.has_value()) << kept.error().text;
  // Keeping a date that is too far ahead is allowed, but moving it to another such day is checked
  // again.
  auto moved = in_tx([&](Tx& c) {
    return save_document_row(c, input({{"id", "ahead"}, {"issueDate", "2025-03-21"}}));
  });
  EXPECT_FALSE(moved.has_value());
}

TEST_F(InvoiceRows, ClosedBooks) {
  // The lock date itself is closed: 5 February is refused and 6 February is taken.
  setting("books_lock", {{"lock_date", "2025-02-05"}});
  document("old-draft", "INV-3", {{"status", "draft"}, {"issue_date", "2025-02-01"}});
  document("old-quote", "QUO-3", {{"status", "draft"}, {"type", "quotation"}, {"issue_date", "2025-02-01"}});
  struct Case {
    Json in;
    std::string error;  // empty: saved
  };
  // An edit is checked on the stored date as well as the new one. The old draft is moved to 1
  // March, after the lock, yet is refused because it is dated 1 February in the closed period, and
  // with a message of its own. Quotes pass on both counts, whether new or edited.
  const std::vector<Case> cases = {
      {{{"issueDate", "2025-02-05"}}, "The books are closed up to 5 Feb 2025. Date it after that, or ask the owner to reopen."},
      {{{"issueDate", "2025-02-06"}}, ""},
      {{{"kind", "quote"}, {"issueDate", "2025-01-01"}}, ""},
      {{{"id", "old-draft"}, {"issueDate", "2025-03-01"}},
       "The books are closed up to 5 Feb 2025. What is dated in them can't be changed; ask the owner to reopen."},
      {{{"id", "old-quote"}, {"kind", "quote"}, {"issueDate", "2025-01-02"}}, ""},
  };
  for (const auto& c : cases) {
    auto saved = in_tx([&](Tx& cn) { return save_document_row(cn, input(c.in)); });
    // A saved document is turned into an empty string, so one comparison covers both outcomes and
    // a wrong refusal shows its text.
    EXPECT_EQ(saved ? std::string() : saved.error().text, c.error) << c.in;
  }
}

TEST_F(InvoiceRows, OptionsOnCreateAndEdit) {
  struct Case {
    Json in;
    Json expect;  // keys the stored row must hold (null: must not hold)
  };
  document("d1", "INV-1", {{"status", "draft"}, {"signatory_id", "s1"}, {"shipping_note", "Back door"},
                           {"include_product_images", true}, {"payment_methods_config", {{"cash", true}}}});
  // The second and third cases edit the same draft in turn. Sending the id alone must keep the
  // stored options. In the third, false has to be told apart from a missing value, and an empty
  // option id clears the option.
  const std::vector<Case> cases = {
      {{{"paymentMethodsConfig", {{"bank", true}}}, {"signatoryId", "  s2 "}, {"shippingNote", "  "}},
       {{"payment_methods_config", {{"bank", true}}}, {"signatory_id", "s2"}, {"shipping_note", nullptr}}},
      {{{"id", "d1"}}, {{"signatory_id", "s1"}, {"shipping_note", "Back door"}, {"include_product_images", true},
                        {"payment_methods_config", {{"cash", true}}}}},
      {{{"id", "d1"}, {"includeProductImages", false}, {"delivery", {{"address", {{"island", "Male"}}}, {"optionId", ""}}}},
       {{"include_product_images", false}, {"delivery_address", {{"island", "Male"}}}, {"delivery_option_id", nullptr}}},
  };
  for (const auto& c : cases) {
    auto saved = UNWRAP(in_tx([&](Tx& cn) { return save_document_row(cn, input(c.in)); }));
    // Reading a missing key with operator[] on a non-const Json object adds it as null, so a null
    // in expect is met by a stored null or by an absent key.
    for (auto& [k, v] : c.expect.items()) EXPECT_EQ(saved[k], v) << k << " after " << c.in;
  }
}

}  // namespace
}  // namespace pos::test
