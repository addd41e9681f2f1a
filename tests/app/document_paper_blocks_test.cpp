// The pieces papers are made of: phones as printed, the ways to pay a document, the due day of a
// sale on credit, and which paper a till sale's invoice is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/docprint/document_bundle.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/papers/sale_papers.hpp"

namespace pos::test {
namespace {

// A number is grouped when it is seven digits, alone or after +960, and blanks or hyphens between
// them do not matter: "+960 777-1234" prints as "+960 777 1234". Other texts keep their
// characters, with outer blanks cut and inner runs made one space. The bare country code counts as
// no phone.
TEST(PaperPhone, SavedNumbersAreGroupedOthersKeptAsTyped) {
  struct Case {
    std::string typed, printed;
  };
  const std::vector<Case> cases = {
      {"+9607771234", "+960 777 1234"},
      {"  +960 777-1234 ", "+960 777 1234"},
      {"7771234", "777 1234"},
      {"+960", ""},  // what saving an empty phone leaves
      {"   ", ""},
      {"", ""},
      {"+44 20  7946\t0958", "+44 20 7946 0958"},
      {"9607771234", "9607771234"},  // no plus: not known to carry the country code
      {"777-12", "777-12"},
      {"Ext. 7771234", "Ext. 7771234"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_phone(c.typed), c.printed) << "'" << c.typed << "'";

  EXPECT_EQ(business_block({{"name", "Reef Mart"}, {"phone", "+9607771234"}}).phone, "+960 777 1234");
  // The formatter's empty string becomes no phone at all in the business block, so the paper has
  // no empty phone line to print.
  EXPECT_EQ(business_block({{"name", "Reef Mart"}, {"phone", "+960"}}).phone, std::nullopt);
}

TEST(PaperPaymentMethods, TheDocumentPicksAndOverridesTheAccounts) {
  // The accounts differ in what they lack, to show how a method gets its name: the bank's name
  // first, then the account's name, and "Bank transfer" when there is neither. Currencies are
  // compared without regard to case, so "mvr" fits MVR, and an account with no currency, like a4,
  // fits whichever is asked for.
  const std::vector<Json> accounts = {
      {{"id", "a1"}, {"bank_name", "BML"}, {"account_name", "Reef Mart"}, {"account_number", "7730000111"},
       {"currency", "MVR"}, {"payment_instructions", "Quote the invoice number"}, {"show_payment_instructions", true}},
      {{"id", "a2"}, {"bank_name", "MIB"}, {"account_number", "9900000222"}, {"currency", "mvr"},
       {"payment_instructions", "Kept to ourselves"}, {"show_payment_instructions", false}},
      {{"id", "a3"}, {"account_name", "Reef Mart USD"}, {"account_number", "1"}, {"currency", "USD"}},
      {{"id", "a4"}, {"account_number", "2"}},
  };
  struct Case {
    std::string label;
    Json config;  // null: the document has none
    std::optional<std::string> currency;
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> notes;
  };
  // In the chosen order a4, a2, gone, a2, the unknown id is skipped and the repeated one is listed
  // once, leaving two. In the document's own instructions, the text for a2 prints although that
  // account hides its own note, while the 5 given for a1 is not text, so the account's note stays.
  // Hiding the accounts wins over a list of chosen ones, and an empty list is a choice of none,
  // unlike a missing list.
  const std::vector<Case> cases = {
      {"every account, instructions only where shown", nullptr, std::nullopt,
       {"BML", "MIB", "Reef Mart USD", "Bank transfer"},
       {"Quote the invoice number", std::nullopt, std::nullopt, std::nullopt}},
      {"another currency's account is left out", nullptr, "MVR", {"BML", "MIB", "Bank transfer"},
       {"Quote the invoice number", std::nullopt, std::nullopt}},
      {"the chosen accounts in the chosen order", {{"bankAccountIds", {"a4", "a2", "gone", "a2"}}}, std::nullopt,
       {"Bank transfer", "MIB"}, {std::nullopt, std::nullopt}},
      {"the document's own instructions", {{"instructions", {{"a2", "Pay within 7 days"}, {"a1", 5}}}}, "MVR",
       {"BML", "MIB", "Bank transfer"}, {"Quote the invoice number", "Pay within 7 days", std::nullopt}},
      {"no accounts at all", {{"hideBankAccounts", true}, {"bankAccountIds", {"a1"}}}, std::nullopt, {}, {}},
      {"an empty choice shows none", {{"bankAccountIds", Json::array()}}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    Json source = {{"invoice_number", "INV-1"}};
    // The key is set only when the case has a config, so the null cases test a document without
    // the key and not one holding a null.
    if (!c.config.is_null()) source["payment_methods_config"] = c.config;
    const auto currency = c.currency ? std::optional<std::string_view>(*c.currency) : std::nullopt;
    const auto block = payment_methods_block(accounts, source, currency);
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> notes;
    for (const auto& m : block.methods) {
      names.push_back(m.name);
      notes.push_back(m.note);
    }
    EXPECT_EQ(names, c.names) << c.label;
    EXPECT_EQ(notes, c.notes) << c.label;
  }
  // A config that is no object (the store refuses those; older rows may hold one) chooses nothing.
  EXPECT_EQ(payment_methods_block(accounts, {{"payment_methods_config", "bank"}}, std::nullopt).methods.size(), 4u);
}

// A party exists only if the address yields something to print; blank text, null and an empty
// object give none, even though a fallback name was passed in. The name comes from the address
// object's contact person when it has one, otherwise from the second argument. Without a ready
// "formatted" text the parts are joined with commas in the order house, road, island.
TEST(PaperDeliveryParty, TextsAndAddressObjects) {
  struct Case {
    std::string label;
    Json address;
    std::optional<std::string> name, printed, phone;
  };
  const std::vector<Case> cases = {
      {"a text", "  Majeedhee Magu  ", "Island Hardware", "Majeedhee Magu", std::nullopt},
      {"the front end's object", {{"formatted", "H. Blue, Male'"}, {"contactPerson", "Ali"}, {"phone", "+9607771234"}},
       "Ali", "H. Blue, Male'", "+960 777 1234"},
      {"parts only", {{"house", "H. Blue"}, {"road", "Orchid Magu"}, {"island", "Male'"}}, "Island Hardware",
       "H. Blue, Orchid Magu, Male'", std::nullopt},
      {"blank text", "   ", std::nullopt, std::nullopt, std::nullopt},
      {"null", nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"an empty object", Json::object(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto party = delivery_party({{"delivery_address", c.address}}, "Island Hardware");
    EXPECT_EQ(party ? std::optional<std::string>(party->name) : std::nullopt, c.name) << c.label;
    EXPECT_EQ(party ? party->address : std::nullopt, c.printed) << c.label;
    EXPECT_EQ(party ? party->phone : std::nullopt, c.phone) << c.label;
  }
  EXPECT_FALSE(delivery_party(Json::object(), "x").has_value());
}

// The count starts from the sale's day in the business's zone. 20:00 UTC on 5 March is 01:00 on 6
// March in Male', and 30 days on, with 31 days in March, is 5 April; counted from the UTC day it
// would be 4 April. Zero days is a valid term and gives the sale day itself.
TEST(PaperDueDate, TheSaleDayPlusTheCreditDays) {
  const Json business = {{"id", "b1"}, {"timezone", "Indian/Maldives"}};
  // 20:00 UTC is already the next day in Male'.
  const Json owing = {{"created_at", "2025-03-05T20:00:00Z"}, {"balance_due", 40}};
  struct Case {
    std::string label;
    Json sale, credit;
    std::optional<std::string> due;
  };
  // No due day is given when the count is missing, negative, fractional or written as text, when
  // the sale has no time, or when nothing is owed. A balance of 0.004 is less than half a cent and
  // counts as nothing owed.
  const std::vector<Case> cases = {
      {"thirty days", owing, {{"due_days", 30}}, "5 Apr 2025"},
      {"due the same day", owing, {{"due_days", 0}}, "6 Mar 2025"},
      {"no due days set", owing, {{"due_days", nullptr}, {"default_limit", 0}}, std::nullopt},
      {"settings unread", owing, nullptr, std::nullopt},
      {"part of a day", owing, {{"due_days", 2.5}}, std::nullopt},
      {"a negative count", owing, {{"due_days", -3}}, std::nullopt},
      {"days as text", owing, {{"due_days", "30"}}, std::nullopt},
      {"nothing owed", {{"created_at", "2025-03-05T20:00:00Z"}, {"balance_due", 0.004}}, {{"due_days", 30}},
       std::nullopt},
      {"no sale time", {{"balance_due", 40}}, {{"due_days", 30}}, std::nullopt},
  };
  // Despite its name, format_date_short takes the business, the sale and the credit settings and
  // works out the due day, answering with no value when there is none to print.
  for (const auto& c : cases) EXPECT_EQ(format_date_short(business, c.sale, c.credit), c.due) << c.label;
}

// Two things together make a paper a Delivery Invoice: the sale is of the delivery kind, and its
// order, if there is one, is neither cancelled nor marked as collected. A delivery sale whose
// order has not arrived still counts, with the sale's own address and the customer's name standing
// in and no reference.
TEST(FulfilmentPaper, InvoiceOrDeliveryInvoiceByTheDelivery) {
  const Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}};
  const Json customer = {{"id", "c1"}, {"name", "Island Hardware"}, {"address", "Orchid Magu"}};
  Json sale = {{"id", "s1"}, {"transaction_number", "P-T1-0009"}, {"created_at", "2025-03-05T09:00:00Z"},
               {"items", Json::array({{{"name", "Tuna"}, {"quantity", 2}, {"price", 25}}})},
               {"total", 50}, {"balance_due", 50}, {"fulfillment_type", "pickup"}};
  const Json order = {{"id", "d1"}, {"order_number", "DO-0004"}, {"delivery_method", "delivery"},
                      {"status", "out_for_delivery"}, {"recipient_name", "Ali at the store"},
                      {"delivery_address", "Hulhumale' Lot 10"}};
  // The settings start as null, which leaves no payment kind switched off. The 14 credit days give
  // the due date seen in every case below: sold on 5 March at 14:00 local time, due on 19 March.
  DocumentBundle bundle;
  bundle.settings_value = nullptr;
  bundle.payment_methods = nullptr;
  bundle.credit_settings = {{"due_days", 14}};
  bundle.bank_accounts = std::vector<Json>{Json{{"id", "a1"}, {"bank_name", "BML"}, {"account_number", "7730000111"}}};
  bundle.mobile_wallets = std::vector<Json>{Json{{"provider", "mFaisaa"}, {"account_number", "7771234"}}};

  struct Case {
    std::string label;
    std::string fulfilment;
    std::optional<Json> delivery;
    std::string title;
    std::optional<std::string> recipient, address, reference;
  };
  // Delivery orders keep their address as an object.
  Json boxed = order;
  // The recipient's name is removed from the order so that it can come only from the address
  // object, where it is "recipientName". The phone is read there too, from "contactNo", and
  // printed grouped.
  boxed.erase("recipient_name");
  boxed["delivery_address"] = {{"formatted", "Hulhumale' Lot 10"}, {"recipientName", "Mariyam"}, {"contactNo", "7779876"}};
  Json cancelled = order;
  cancelled["status"] = "cancelled";
  Json collected = order;
  collected["delivery_method"] = "pickup";
  const std::vector<Case> cases = {
      {"taken away", "pickup", std::nullopt, "Invoice", std::nullopt, std::nullopt, std::nullopt},
      {"out for delivery", "delivery", order, "Delivery Invoice", "Ali at the store", "Hulhumale' Lot 10", "DO-0004"},
      {"the order's address object", "delivery", boxed, "Delivery Invoice", "Mariyam", "Hulhumale' Lot 10",
       "DO-0004"},
      {"a delivery sale without its order yet", "delivery", std::nullopt, "Delivery Invoice", "Island Hardware",
       "Sanfaanu Magu", std::nullopt},
      {"the delivery was cancelled", "delivery", cancelled, "Invoice", std::nullopt, std::nullopt, std::nullopt},
      {"the order says it is collected", "delivery", collected, "Invoice", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Json s = sale;
    s["fulfillment_type"] = c.fulfilment;
    // Each case's sale has this address, even the one taken away, so an address alone must not
    // turn an invoice into a delivery one. It differs from the order's address, which shows which
    // of the two was used: the order's wins whenever there is an order to deliver.
    s["delivery_address"] = "Sanfaanu Magu";
    const auto paper = fulfilment_paper(business, s, customer, c.delivery, bundle);
    EXPECT_EQ(paper.title, c.title) << c.label;
    EXPECT_EQ(paper.delivery ? std::optional<std::string>(paper.delivery->name) : std::nullopt, c.recipient) << c.label;
    EXPECT_EQ(paper.delivery ? paper.delivery->address : std::nullopt, c.address) << c.label;
    EXPECT_EQ(paper.reference, c.reference) << c.label;
    if (c.label == "the order's address object") EXPECT_EQ(paper.delivery->phone, "777 9876");
    EXPECT_EQ(paper.due_date, "19 Mar 2025") << c.label;
    EXPECT_EQ(paper.customer->name, "Island Hardware");
  }

  // The business's payment methods setting takes whole kinds of payment off the paper.
  struct Offered {
    Json setting;
    std::vector<std::string> methods;
  };
  // A kind of payment disappears only when its key is false. A null setting or a missing key
  // leaves it on, and switching off "card" changes nothing here because no card method is listed
  // on the paper.
  const std::vector<Offered> offered = {
      {nullptr, {"BML", "mFaisaa"}},
      {{{"bank_transfer", true}, {"mobile_wallet", true}, {"card", false}}, {"BML", "mFaisaa"}},
      {{{"bank_transfer", false}}, {"mFaisaa"}},
      {{{"mobile_wallet", false}}, {"BML"}},
  };
  for (const auto& o : offered) {
    // The bundle is shared by the rounds and this one field is replaced each time, so the
    // difference in the listed methods comes from the setting alone.
    bundle.payment_methods = o.setting;
    std::vector<std::string> names;
    for (const auto& m : fulfilment_paper(business, sale, customer, std::nullopt, bundle).payment_methods.methods) {
      names.push_back(m.name);
    }
    EXPECT_EQ(names, o.methods) << o.setting.dump();
  }
}

}  // namespace
}  // namespace pos::test

namespace pos::test {
namespace {

// Sets the two tax fields and leaves the others at their defaults, which is enough because these
// cases vary nothing else about a line.
print::DocumentLine taxed_line(double rate, double tax) {
  print::DocumentLine line;
  line.tax_rate = rate;
  line.tax_amount = tax;
  return line;
}

// Lines are gathered by rate, named after the business's tax of that rate, and sorted by amount. A
// rate the business does not list, such as 6, takes the default tax's name, giving "GST (6%)". The
// document's total is then shared out by weight, so the printed lines add up to it exactly.
TEST(PaperTaxLines, LargestFirstSharingTheDocumentsTotal) {
  const Json business = {{"_taxes", Json::array({{{"name", "GST"}, {"rate", 8}, {"is_default", true}},
                                                 {{"name", "TGST"}, {"rate", 16}}})}};
  struct Case {
    std::string what;
    std::vector<print::DocumentLine> items;
    double total;
    std::vector<std::pair<std::string, double>> lines;
  };
  // Three thirds of 10 are 3.33 each after rounding, so the last line takes what is left: 10 -
  // 6.66 = 3.34. For the stored total, the 8% lines gather to 8.008 and the 16% line to 2.001,
  // together 10.009; shared over 10.01 the first rounds to 8.01 and the last gets 10.01 - 8.01 =
  // 2.00.
  const std::vector<Case> cases = {
      // Gathered 30, 10 and 60: listed 60, 30, 10 whatever the rates.
      {"by amount", {taxed_line(8, 30), taxed_line(16, 10), taxed_line(6, 60)}, 100,
       {{"GST (6%)", 60}, {"GST (8%)", 30}, {"TGST (16%)", 10}}},
      // Equal amounts keep first appearance; the rounding cent falls on the last line.
      {"three thirds", {taxed_line(16, 1), taxed_line(8, 1), taxed_line(6, 1)}, 10,
       {{"TGST (16%)", 3.33}, {"GST (8%)", 3.33}, {"GST (6%)", 3.34}}},
      // The stored total wins over what the lines add up to: the papers' lines sum to it.
      {"stored total", {taxed_line(8, 4.004), taxed_line(8, 4.004), taxed_line(16, 2.001)}, 10.01,
       {{"GST (8%)", 8.01}, {"TGST (16%)", 2.0}}},
      {"no total", {taxed_line(8, 5)}, 0, {}},
      {"untaxed lines left out", {taxed_line(8, 0), taxed_line(16, 3)}, 3, {{"TGST (16%)", 3}}},
  };
  for (const auto& c : cases) {
    const auto got = paper_tax_lines(business, c.items, c.total);
    std::vector<std::pair<std::string, double>> lines;
    for (const auto& l : got.breakdown) lines.emplace_back(l.label, l.amount);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].first, c.lines[i].first) << c.what;
      EXPECT_DOUBLE_EQ(lines[i].second, c.lines[i].second) << c.what << " " << i;
    }
    // A single tax name is given when exactly one line remains; with several lines, or none, there
    // is no one name that would fit the total.
    EXPECT_EQ(got.tax_name.has_value(), lines.size() == 1) << c.what;
  }
}

}  // namespace
}  // namespace pos::test
