// Kitchen tickets, slips and the calibration page.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pos::print
