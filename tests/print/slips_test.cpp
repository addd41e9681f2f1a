// Kitchen tickets, slips and the calibration page, and the stored texts every ESC/POS job carries.
#include <gtest/gtest.h>

#include <functional>

#include "print/escpos.hpp"
#include "print/slips.hpp"

namespace pos::print {
namespace {

using namespace std::literals;

// A run of one character ending in a line feed.
std::string line_of(char c, std::size_t n) {
  std::string s(n, c);
  s.push_back('\n');
  return s;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

TEST(PrintKitchenTicket, FullTicketBytes) {
  Kot kot;
  kot.station = "grill";
  kot.label = "Table 12";
  kot.time = "14:05";
  kot.order_number = "A7";
  kot.order_type = "dine in";
  kot.guests = 2;
  kot.guest_name = "Ali";
  kot.server = "Sam";
  kot.notes = "  allergy: nuts  ";
  kot.items = {{2, "Tuna steak", "s1", "  well done "}, {-1.5, "Fries", std::nullopt, "   "}};
  const std::string eq = line_of('=', 42);
  const std::string dashes = line_of('-', 42);
  const std::string want = cat({"\x1b\x40\x1b\x42\x03\x02\x1b\x61\x01", "\x1b\x45\x01", "GRILL\n", "\x1d\x21\x11",
                                "Table 12\n", "#A7\n", "\x1d\x21\x00\x1b\x45\x00"sv, "DINE IN \xc2\xb7 2 guests\n",
                                "\x1b\x61\x00"sv, "14:05 \xc2\xb7 Ali \xc2\xb7 Sam\n", eq, "\x1b\x45\x01\x1d\x21\x01",
                                "2 x [S1] Tuna steak\n", "\x1d\x21\x00\x1b\x45\x00"sv, "    > well done\n",
                                "\x1b\x45\x01\x1d\x21\x01", "1.5 x Fries\n", "\x1d\x21\x00\x1b\x45\x00"sv, dashes,
                                "\x1b\x45\x01", "allergy: nuts\n", "\x1b\x45\x00"sv, eq, "\n\n\n\n", "\x1d\x56\x41\x03"});
  EXPECT_EQ(kot_layout(kot, "80mm"), want);
}

TEST(PrintKitchenTicket, VoidBannerAndSparseInfo) {
  Kot kot;
  kot.is_void = true;
  kot.station = "bar";
  kot.guest_name = "Ali";
  kot.guests = 0;
  std::string out = kot_layout(kot, "58mm");
  EXPECT_TRUE(out.starts_with("\x1b\x40\x1b\x42\x03\x02\x1b\x61\x01\x1d\x42\x01\x1d\x21\x11 VOID \n"
                              "\x1d\x21\x00\x1d\x42\x00" "Do not make\n"s));
  // No order type and no guests: no order line; empty time: the info line starts with the separator.
  EXPECT_NE(out.find("\x1b\x45\x00\x1b\x61\x00 \xc2\xb7 Ali\n"s), std::string::npos);
}

TEST(PrintKitchenTicket, QuantitiesAndWrapping) {
  struct Case {
    double quantity;
    const char* prefix;
  };
  for (const Case& c : {Case{-2, "2 x "}, Case{0.999999999999, "1 x "}, Case{2.999999, "3 x "}, Case{2.25, "2.25 x "},
                        Case{0.001, "0 x "}}) {
    Kot kot;
    kot.items = {{c.quantity, "Tea", std::nullopt, std::nullopt}};
    EXPECT_NE(kot_layout(kot, "80mm").find("\x1d\x21\x01"s + c.prefix + "Tea\n"), std::string::npos) << c.quantity;
  }
  // 58mm, prefix "12 x " (5): the name wraps at 27 and the next line is indented by 5.
  Kot kot;
  kot.items = {{12, "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbb", std::nullopt, std::nullopt}};
  EXPECT_NE(kot_layout(kot, "58mm").find("12 x aaaaaaaaaaaaaaaaaaaa\n     bbbbbbbbbb\n"), std::string::npos);
  // A label of 14 + 15 characters takes two lines of 21 on 80mm.
  kot.label = "Rooftop-Table1 Window-Seat-Two";
  EXPECT_NE(kot_layout(kot, "80mm").find("Rooftop-Table1\nWindow-Seat-Two\n"), std::string::npos);
}

TEST(PrintSlip, RowsSeparatorsAndBold) {
  std::vector<SlipRow> rows{{"Opening float", "100.00", false}, {"-", "ignored", true}, {"Counted", std::nullopt, true}};
  const std::string value_row = "Opening float" + std::string(32 - 13 - 6, ' ') + "100.00\n";
  const std::string dashes = line_of('-', 32);
  const std::string want = cat({"\x1b\x40\x1b\x61\x01\x1b\x45\x01", "Z report\n", "\x1b\x45\x00"sv, "Till 1\n", "\n",
                                "\x1b\x61\x00"sv, value_row, dashes, "\x1b\x45\x01", "Counted\n", "\x1b\x45\x00"sv,
                                "\n\n\n\n\n", "\x1d\x56\x41\x03"});
  EXPECT_EQ(slip_escpos("Z report", "Till 1", rows, "58mm"), want);
}

TEST(PrintCalibration, RulerMatchesTheColumns) {
  std::string out = printer_width_test("58mm");
  EXPECT_TRUE(out.starts_with("\x1b\x40\x1b\x61\x01=== RADIDEV BT CALIBRATION ===\n\n\x1b\x61\x00"s));
  EXPECT_NE(out.find("Paper Size: 58mm\nColumn width: 32 chars\n"), std::string::npos);
  EXPECT_NE(out.find("\n01234567890123456789012345678901\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("adjust your paper size.\n\n\n\n\n\x1d\x56\x41\x03"));
  EXPECT_NE(printer_width_test("Custom").find("Paper Size: Custom\nColumn width: 42 chars\n"), std::string::npos);
}

// A name, note or footer comes from the products page, a pull or the web shop. Whatever bytes it
// holds, the printer gets it as text: its control characters are taken out (a tab or a line feed
// the layout does not place becomes a space), so a product name cannot kick the drawer, cut the
// paper or change the print mode. Each encoder's job for the dirty texts is its job for the clean
// ones, byte for byte.
TEST(PrinterTextInJobs, ControlCharactersOfStoredTextsNeverReachThePrinter) {
  // ESC p 0 25 25 (the drawer kick), GS V 1 (a cut), DLE DC4 1 (a real-time drawer pulse), BEL,
  // DEL, a carriage return, and ZPL's and TSPL's signs, which are plain text on a receipt.
  const std::string dirty = "Tea\x1bp0\x19\x19 Box\x1dV\x01\x10\x14\x01\x05\x07\x7f\r ^XA~JA";
  const std::string clean = "Teap0 BoxV ^XA~JA";
  const auto tabbed = [](const std::string& text) { return "Mug\t" + text + "\t2"; };
  const auto spaced = [](const std::string& text) { return "Mug " + text + " 2"; };

  const auto receipt = [](const std::function<std::string(const char*)>& t) {
    ReceiptData r;
    r.name = t("Island Mart");
    r.address = t("Majeedhee Magu");
    r.phone = t("3301234");
    r.transaction_number = t("S-0042");
    r.date_text = t("17/12/2026");
    r.cashier_name = t("Aisha");
    r.customer_name = t("Ali");
    r.items = {{t("Coconut milk"), 2, 6, t("no bag")}};
    r.subtotal = 12;
    r.coupon_code = t("SAVE2");
    r.coupon_discount = 2;
    r.fee_lines = {{t("Service"), 1.25}};
    r.total = 11.25;
    r.currency = "MVR";
    r.payments = {{t("cash"), 20}};
    r.receipt_footer = t("Thank you");
    return r;
  };
  const auto kot = [](const std::function<std::string(const char*)>& t) {
    Kot k;
    k.station = t("grill");
    k.label = t("Table 12");
    k.time = t("14:05");
    k.order_number = t("A7");
    k.order_type = t("dine in");
    k.guest_name = t("Ali");
    k.server = t("Sam");
    k.notes = t("allergy: nuts");
    k.items = {{2, t("Tuna steak"), t("s1"), t("well done")}};
    return k;
  };
  const auto slip_rows = [](const std::function<std::string(const char*)>& t) {
    return std::vector<SlipRow>{{t("Out Ice"), t("-30.00"), false}, {t("CASH"), std::nullopt, true}};
  };

  struct Case {
    const char* name;
    std::function<std::string(const std::function<std::string(const char*)>&)> job;
  };
  const std::vector<Case> cases = {
      {"receipt", [&](const auto& t) { return render_receipt_escpos(receipt(t), "80mm"); }},
      {"kitchen ticket", [&](const auto& t) { return kot_layout(kot(t), "58mm"); }},
      {"slip", [&](const auto& t) { return slip_escpos(t("Reef Mart"), t("Till 1"), slip_rows(t), "80mm"); }},
      {"calibration page", [&](const auto& t) { return printer_width_test(t("Custom")); }},
  };
  for (const auto& c : cases) {
    const std::string got = c.job([&](const char* text) { return text + dirty; });
    EXPECT_EQ(got, c.job([&](const char* text) { return text + clean; })) << c.name;
    EXPECT_EQ(got.find("\x1bp"), std::string::npos) << c.name << ": the drawer kick went through";
    EXPECT_EQ(got.find("\x10\x14"), std::string::npos) << c.name;
    EXPECT_EQ(c.job([&](const char* text) { return tabbed(text); }), c.job([&](const char* text) { return spaced(text); }))
        << c.name << ": a tab inside a text is a space";
  }
}

// The address and the footer are printed line by line: their own line feeds stay line feeds, and
// nothing else of them reaches the printer as a command. Any other text is one line.
TEST(PrinterTextInJobs, AddressAndFooterKeepTheirLines) {
  ReceiptData r;
  r.items = {{"Coconut\r\nmilk", 1, 6, std::nullopt}};
  r.address = "Majeedhee Magu\r\nMale\x1bp0\x19";
  r.receipt_footer = "Thank you!\nCome again\x1dV\x01";
  const std::string out = render_receipt_escpos(r, "58mm");
  EXPECT_NE(out.find("\x1b\x61\x01\x1b\x45\x01RADIDEV STORE\n\x1b\x45\x00Majeedhee Magu\nMalep0\n\n"s),
            std::string::npos);
  EXPECT_NE(out.find("\x1b\x61\x01Thank you!\nCome againV\nPowered by RADIDEV\n"s), std::string::npos);
  EXPECT_EQ(out.find("\x1bp"), std::string::npos);
  EXPECT_EQ(out.find("again\x1d"), std::string::npos);
  EXPECT_NE(out.find("\nCoconut milk\n"), std::string::npos);
}

}  // namespace
}  // namespace pos::print
