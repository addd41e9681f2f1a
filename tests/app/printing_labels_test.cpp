// Price labels and shipping labels on the till's label printer, and the A4 sheet list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/labels.hpp"
#include "print/pdf/word_template.hpp"
#include "print/shipping_label.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

// Each test stores products or orders, picks a till label printer with label_printer, sends a
// command through the headless shell, and checks what the FakePrinter received or the sentence the
// command failed with. Expected bytes mostly come from calling the renderers directly with the
// same data, backed by searches for fixed text so that a mistake shared with the renderer still
// shows. The printer keeps its jobs for the whole test, so the count given to printed() is a
// running total. The sheet tests read the command's answer instead, since a sheet goes back to the
// caller as a base64 PDF. The shipping tests build on the same setup and add delivery orders.
class LabelPrinting : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    put_row("cloud_products", {{"id", "lp1"},
                               {"business_id", "b1"},
                               {"name", "Tuna can"},
                               {"price", 25},
                               {"sku", "TUNA-1"},
                               {"barcode", "4006381333931"}});
    // A product that exists but belongs to another business, so a look-up by id alone would find
    // it; the tests expect the same answer as for an id that is nowhere.
    put_row("cloud_products", {{"id", "lp-b2"}, {"business_id", "b2"}, {"name", "Not ours"}, {"price", 1}});
  }
  void label_printer(const std::string& language) {
    // set_till starts from the default settings, so each call replaces the whole till record, not
    // just the label printer. The tests repeat 203, 50, 30 and 2 when they render the expected
    // bytes; change them in both places.
    set_till(
        [&](Settings& s) { s.label_printer = LabelPrinterSetting{printer_print_target(), language, 203, 50, 30, 2}; });
  }
  // The tuna can's label as this business prints it.
  static print::LabelItem tuna(std::uint32_t copies) {
    // Written out by hand instead of read from the store, so a field the command loses or mixes up
    // shows as a difference. It has to match the "lp1" row of SetUp field for field.
    print::LabelItem l;
    l.name = "Tuna can";
    l.price = 25;
    l.currency = "MVR";
    l.sku = "TUNA-1";
    l.barcode = "4006381333931";
    l.business_name = "Reef Mart";
    l.copies = copies;
    return l;
  }
};

TEST_F(LabelPrinting, TheLanguageIsTsplOnlyForExactlyTspl) {
  // A request is either a pair of product id and copies or an object with those names. Both
  // requests for "lp1" stay separate: two copies, then one, not a single label with three.
  const Json items = Json::array({{"lp1", 2}, {{"productId", "missing"}, {"copies", 0}}, {"lp1", 1}});
  const std::vector<std::pair<std::string, print::LabelLanguage>> cases = {
      {"tspl", print::LabelLanguage::Tspl},
      {"TSPL", print::LabelLanguage::Zpl},
      {"zpl", print::LabelLanguage::Zpl},
      {"", print::LabelLanguage::Zpl},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    label_printer(cases[i].first);
    EXPECT_EQ(shell_value("print_labels", {{"items", items}}), Json()) << cases[i].first;
    // Jobs pile up over the rounds, so round i waits for i + 1 of them and its own is jobs[i].
    const auto jobs = printed(i + 1);
    ASSERT_EQ(jobs.size(), i + 1);
    // The request with no copies is never looked up; the other two are two labels in order.
    EXPECT_EQ(jobs[i], print::render_product_labels({tuna(2), tuna(1)}, 50, 30, 2, cases[i].second, 203))
        << cases[i].first;
    // Comparing two booleans checks both directions: the TSPL header must be there for "tspl" and
    // must be missing for the other three spellings.
    EXPECT_EQ(jobs[i].starts_with("SIZE 50 mm,30 mm\r\n"), cases[i].second == print::LabelLanguage::Tspl);
  }
}

TEST_F(LabelPrinting, ALabelThatCannotBeMadeStopsTheWholeJob) {
  label_printer("zpl");
  struct Case {
    Json items;
    std::string error;
  };
  // Json::array is spelled out because a bare list holding only pairs that begin with a string
  // would become a JSON object. A request for 0 copies is dropped before the look-up, so "missing"
  // with 0 gives the empty-list sentence, while with 1 copy it is a product not found.
  const std::vector<Case> cases = {
      {Json::array(), "Nothing to label."},
      {Json::array({{"missing", 0}}), "Nothing to label."},
      {Json::array({{"lp1", 1}, {"missing", 1}}), "A product to label is not here."},
      {Json::array({{"lp-b2", 1}}), "A product to label is not here."},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_error("print_labels", {{"items", c.items}}), c.error) << c.items.dump();
  // With nothing to label that is said first, printer or not.
  set_till([](Settings&) {});
  EXPECT_EQ(shell_error("print_labels", {{"items", Json::array()}}), "Nothing to label.");
  // The set_till call above changes nothing in the defaults it writes, which removes the printer
  // chosen at the start. The item is a good one, so only the missing printer can cause this
  // answer.
  EXPECT_EQ(shell_error("print_labels", {{"items", Json::array({{"lp1", 1}})}}),
            "No label printer is set up. Choose one in Settings, or print an A4 sheet.");
  // Covers all the calls of this test at once, including the case where a printable "lp1" came
  // before the missing product.
  EXPECT_TRUE(nothing_printed());
}

// A product name or SKU holding ESC, GS, DLE, "^" or "~" reaches the label printer as field text:
// the control characters are out, and ZPL's signs are written as escapes, so the label cannot end
// itself and start a job of the name's making.
TEST_F(LabelPrinting, ANameThatHoldsPrinterCommandsPrintsAsText) {
  // The barcode is a plain EAN-13 and is what gets encoded, so the odd SKU appears only as text. A
  // SKU that had to become the barcode itself would be refused for its ESC.
  put_row("cloud_products", {{"id", "odd"},
                             {"business_id", "b1"},
                             {"name", "Tea\x1bp0\x19 Box\x1dV\x01\x10\x14\x01^XZ^XA^FDx~JA"},
                             {"price", 5},
                             {"sku", "T\x1b~1"},
                             {"barcode", "5901234123457"}});
  for (const std::string language : {"zpl", "tspl"}) {
    label_printer(language);
    EXPECT_EQ(shell_value("print_labels", {{"items", Json::array({{"odd", 1}})}}), Json()) << language;
  }
  const auto jobs = printed(2);
  ASSERT_EQ(jobs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    for (const char c : jobs[i]) {
      // The jobs follow the loop above: 0 is ZPL, 1 is TSPL, and only TSPL lines may end in CR LF.
      // The cast below matters where char is signed, since a byte from 0x80 up would be negative
      // and count as below 0x20.
      if (c == '\n' || (c == '\r' && i == 1)) continue;
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << i << ": byte " << int(c);
    }
  }
  const std::string& zpl = jobs[0];
  EXPECT_EQ(zpl.find("^XA"), 0u);
  EXPECT_EQ(zpl.find("^XA", 1), std::string::npos) << "a second label began inside the name";
  // find gives the first match, so this one line shows both that the end command sits four bytes
  // from the end and that none comes earlier, from the name.
  EXPECT_EQ(zpl.find("^XZ"), zpl.size() - 4);
  EXPECT_EQ(zpl.find('~'), std::string::npos);
  // In a ZPL field "_5E" is "^" and "_7E" is "~", by their hex codes. The control bytes between
  // "Box", "V" and "^XZ" vanish, which leaves "BoxV_5EXZ". TSPL gives neither sign a meaning
  // inside a quoted text, so the second job keeps them as they are.
  EXPECT_NE(zpl.find("BoxV_5EXZ_5EXA_5EFDx_7EJA^FS"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("^FDT_7E1^FS"), std::string::npos) << zpl;
  EXPECT_NE(jobs[1].find("BoxV^XZ^XA^FDx~JA\"\r\n"), std::string::npos) << jobs[1];
}

// What a label's barcode carries scans back to what it labels: printed on the A4 sheet, read off
// the page by zbarimg and given to the till's scan look-up, it finds the product, or the selling
// unit for a unit's label (never the single item's barcode), whatever check digit or leading zero
// the EAN-13 symbol added to a 12-digit code.
TEST_F(LabelPrinting, EveryPrintedCodeScansBackToWhatItLabels) {
  // The skip leaves the whole test, including the thermal label check at its end, which needs
  // neither tool.
  if (!print::testing::pdf_readers_installed() || !print::testing::tool_installed("zbarimg"))
    GTEST_SKIP() << "poppler-utils and zbar-tools are needed";
  // As a UPC-A code these 12 digits would need to end in 4, not 1, so they are taken as an EAN-13
  // without its check digit: 7 + 3 x 16 = 55, so a 5 is added. The "upc" product's 036000291452
  // does end in its right check digit and gets a leading 0 instead.
  put_row("cloud_products", {{"id", "dated"}, {"business_id", "b1"}, {"name", "Dated"}, {"price", 3},
                             {"sku", "202612270001"}});
  put_row("cloud_products", {{"id", "upc"}, {"business_id", "b1"}, {"name", "Imported"}, {"price", 4},
                             {"barcode", "036000291452"}});
  // The SKU of "u6" is the first 12 digits of the bottle's own barcode. Drawn as EAN-13 it would
  // gain the check digit 7 and scan as the single bottle, so a unit's 12 digits must come out as
  // Code 128.
  put_row("cloud_products",
          {{"id", "cola"},
           {"business_id", "b1"},
           {"name", "Cola"},
           {"price", 1.5},
           {"barcode", "5901234123457"},
           {"selling_units", Json::parse(R"([
              {"id": "u12", "name": "Box of 12", "baseQty": 12, "price": 15, "sku": "BOX-12", "isDefault": false},
              {"id": "u6", "name": "Pack of 6", "baseQty": 6, "price": 8, "sku": "590123412345", "isDefault": false},
              {"id": "u2", "name": "Pair", "baseQty": 2, "price": 3, "sku": null, "isDefault": false}])")}});
  struct Case {
    const char* name;
    Json request;
    std::string scanned;  // as zbarimg reads it; empty: no barcode on the label
    std::string product;
    Json unit;  // the `scanned_unit` of the look-up
  };
  // A third element in a request names the selling unit. "u2" has no SKU, so its label carries no
  // barcode at all; falling back to the bottle's would sell one for the price of two.
  const std::vector<Case> cases = {
      {"an EAN-13 barcode", {"lp1", 1}, "EAN-13:4006381333931", "lp1", nullptr},
      {"a 12-digit SKU", {"dated", 1}, "EAN-13:2026122700015", "dated", nullptr},
      {"a UPC-A barcode", {"upc", 1}, "EAN-13:0036000291452", "upc", nullptr},
      {"the single bottle", {"cola", 1}, "EAN-13:5901234123457", "cola", nullptr},
      {"a box of the bottles", {"cola", 1, "u12"}, "CODE-128:BOX-12", "cola", "Box of 12"},
      {"a pack whose SKU is 12 digits", {"cola", 1, "u6"}, "CODE-128:590123412345", "cola", "Pack of 6"},
      {"a unit without a code of its own", {"cola", 1, "u2"}, "", "", nullptr},
  };
  for (const auto& c : cases) {
    const Json value = shell_value("label_sheet_pdf", {{"items", Json::array({c.request})}});
    ASSERT_TRUE(value.is_string()) << c.name;
    const std::string path = (dir_.path() / "sheet.pdf").string();
    print::testing::write_bytes(path, print::decode_base64(value.get<std::string>()).value_or(""));
    // Despite its name this helper also reads EAN-13 and Code 128, answering with the symbol type,
    // a colon and the content. The look-up below gets only what follows the colon.
    const std::string read = print::testing::pdf_qr_codes(path, (dir_.path() / "sheet").string());
    EXPECT_EQ(read, c.scanned) << c.name;
    if (c.scanned.empty()) continue;
    const Json found = shell_value("product_by_code", {{"code", read.substr(read.find(':') + 1)}});
    // Reading "id" from a const value that is not an object is not allowed, so a failed look-up is
    // reported here and the loop goes on to the next case.
    if (!found.is_object()) {
      ADD_FAILURE() << c.name << ": " << read << " finds " << found.dump();
      continue;
    }
    EXPECT_EQ(found["id"], c.product) << c.name;
    EXPECT_EQ(found.value("scanned_unit", Json()), c.unit) << c.name;
  }
  // The box's thermal label carries the box's price and the box's code.
  label_printer("zpl");
  EXPECT_EQ(shell_value("print_labels", {{"items", Json::array({{"cola", 1, "u12"}})}}), Json());
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  // 15.00 is the box's own price; twelve bottles at 1.50 would be 18.00.
  EXPECT_NE(jobs[0].find("MVR 15.00"), std::string::npos);
  EXPECT_NE(jobs[0].find("^BCN,"), std::string::npos);
  EXPECT_NE(jobs[0].find("N,N,A^FH^FDBOX-12^FS"), std::string::npos) << jobs[0];
  EXPECT_EQ(jobs[0].find("590123412345"), std::string::npos) << "the bottle's barcode";
}

// A Code 128 label carries printable ASCII only: a code with any other character is refused with
// the sentence that says so, and nothing is printed or drawn with "?" in its place.
TEST_F(LabelPrinting, ACodeABarcodeCannotCarryIsRefused) {
  const std::string sentence =
      "This code has characters a barcode cannot carry: use letters A to Z, digits and common signs.";
  put_row("cloud_products", {{"id", "umlaut"}, {"business_id", "b1"}, {"name", "Tee"}, {"price", 2},
                             {"barcode", "\u00c4\u00d6-12"}});
  // A tab is ASCII but not printable, so it is refused like the umlauts.
  put_row("cloud_products", {{"id", "tab"}, {"business_id", "b1"}, {"name", "Tab"}, {"price", 2}, {"sku", "AB\t12"}});
  put_row("cloud_products",
          {{"id", "unit"}, {"business_id", "b1"}, {"name", "Unit"}, {"price", 2},
           {"selling_units", Json::parse(R"([{"id": "u", "name": "Box", "baseQty": 6, "price": 9, "sku": "K\u00f8-6"}])")}});
  label_printer("zpl");
  for (const Json& request : {Json::array({"umlaut", 1}), Json::array({"tab", 1}), Json::array({"unit", 1, "u"})}) {
    // The good "lp1" label comes first, so one bad code must stop the labels before it too, on the
    // printer and on the sheet.
    const Json items = Json::array({{"lp1", 1}, request});
    EXPECT_EQ(shell_error("print_labels", {{"items", items}}), sentence) << request;
    EXPECT_EQ(shell_error("label_sheet_pdf", {{"items", items}}), sentence) << request;
  }
  EXPECT_TRUE(nothing_printed());
  // The same product's label without that code is fine: the base unit of "unit" has none.
  EXPECT_EQ(shell_value("print_labels", {{"items", Json::array({{"unit", 1}})}}), Json());
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].find('?'), std::string::npos) << jobs[0];
}

TEST_F(LabelPrinting, SheetPresetsInOrderWithTheirOwnMeasures) {
  auto answer = call("label_sheet_presets");
  ASSERT_TRUE(answer.has_value());
  // Compared as text, so the order of presets and keys and the "70.0" style of numbers all count.
  // The measures centre each grid on A4, 210 by 297 mm: for "5x13", 5 x 38.1 + 4 x 2.5 + 2 x 4.75
  // = 210 across and 13 x 21.2 + 2 x 10.7 = 297 down.
  EXPECT_EQ(*answer,
            R"([["3x8",{"columns":3,"rows":8,"label_width_mm":70.0,"label_height_mm":37.0,"margin_top_mm":0.5,)"
            R"("margin_left_mm":0.0,"gap_x_mm":0.0,"gap_y_mm":0.0}],)"
            R"(["3x7",{"columns":3,"rows":7,"label_width_mm":70.0,"label_height_mm":42.3,"margin_top_mm":0.45,)"
            R"("margin_left_mm":0.0,"gap_x_mm":0.0,"gap_y_mm":0.0}],)"
            R"(["4x10",{"columns":4,"rows":10,"label_width_mm":48.5,"label_height_mm":25.4,"margin_top_mm":21.5,)"
            R"("margin_left_mm":8.0,"gap_x_mm":0.0,"gap_y_mm":0.0}],)"
            R"(["2x7",{"columns":2,"rows":7,"label_width_mm":99.1,"label_height_mm":38.1,"margin_top_mm":15.15,)"
            R"("margin_left_mm":4.65,"gap_x_mm":2.5,"gap_y_mm":0.0}],)"
            R"(["5x13",{"columns":5,"rows":13,"label_width_mm":38.1,"label_height_mm":21.2,"margin_top_mm":10.7,)"
            R"("margin_left_mm":4.75,"gap_x_mm":2.5,"gap_y_mm":0.0}]])");
}

class ShippingLabelPrinting : public LabelPrinting {
 protected:
  void SetUp() override {
    LabelPrinting::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    // 20:30 UTC on 4 March is 01:30 on 5 March in the Maldives, five hours ahead, so the label
    // must say 05 Mar 2025. The order number inside the stored label differs from the order's own
    // on purpose, to show which one prints.
    put_row("cloud_delivery_orders",
            {{"id", "do1"},
             {"business_id", "b1"},
             {"order_number", "DO/2025/0007"},
             {"created_at", "2025-03-04T20:30:00+00:00"},
             {"tracking_number", "TRK-ORDER"},
             {"carrier", "Island Post"},
             {"shipping_label_data",
              {{"recipientName", "Stored Recipient"}, {"senderName", "Stored Sender"}, {"orderNumber", "FAKE-1"}}}});
    put_row("cloud_delivery_orders", {{"id", "do-b2"}, {"business_id", "b2"}, {"order_number", "X"}});
  }
  // The label the printer should get for this data, with the order's own facts.
  std::string label_bytes(const Json& data, print::LabelLanguage language) {
    // These repeat the "do1" row, with the date already in the shop's time zone; the last field is
    // the pickup code, which this order lacks. The renderer takes the language as an argument and
    // serves TSPL too, whatever its name says.
    print::DeliveryFacts facts{"DO/2025/0007", "05 Mar 2025", "TRK-ORDER", "Island Post", std::nullopt};
    return print::render_shipping_label_zpl(print::read_shipping_label(data, facts), 50, 30, 2, language, 203);
  }
};

TEST_F(ShippingLabelPrinting, AGivenLabelReplacesTheStoredOneAndTheOrderFillsIn) {
  label_printer("tspl");
  LogCapture log;
  // No sender is given, so a stored sender on the label would reveal a merge. The tracking number
  // given here wins over the order's TRK-ORDER.
  const Json given = {{"recipientName", "Given Recipient"}, {"trackingNumber", "TRK-GIVEN"}};
  EXPECT_EQ(shell_value("print_shipping_label_thermal", {{"id", "do1"}, {"label", given}}), Json());
  // Anything but an object is no label: the stored one prints.
  for (const Json& ignored : {Json(nullptr), Json("text"), Json::array({1})}) {
    EXPECT_EQ(shell_value("print_shipping_label_thermal", {{"id", "do1"}, {"label", ignored}}), Json()) << ignored;
  }
  const auto jobs = printed(4);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0], label_bytes(given, print::LabelLanguage::Tspl));
  EXPECT_NE(jobs[0].find("GIVEN RECIPIENT"), std::string::npos);
  EXPECT_EQ(jobs[0].find("Stored Sender"), std::string::npos) << "not merged with the stored label";
  EXPECT_NE(jobs[0].find("TRK-GIVEN"), std::string::npos);
  const Json stored = {
      {"recipientName", "Stored Recipient"}, {"senderName", "Stored Sender"}, {"orderNumber", "FAKE-1"}};
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(jobs[i], label_bytes(stored, print::LabelLanguage::Tspl)) << i;
  EXPECT_NE(jobs[1].find("DO/2025/0007"), std::string::npos);
  EXPECT_EQ(jobs[1].find("FAKE-1"), std::string::npos);
  // The stored label has no tracking number, so the order's fills the gap. The order number works
  // the other way: the order's own replaces the one in the label.
  EXPECT_NE(jobs[1].find("TRK-ORDER"), std::string::npos);

  int lines = 0;
  for (const auto& l : log.lines()) {
    if (l.find("printing a shipping label") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(l.find("radidev_pos::printing"), std::string::npos) << l;
    EXPECT_NE(l.find("number=DO/2025/0007"), std::string::npos) << l;
  }
  // One line for each of the four labels sent; other log lines are passed over.
  EXPECT_EQ(lines, 4);
}

TEST_F(ShippingLabelPrinting, AnOrderWithoutLabelDataPrintsItsOwnFactsInZpl) {
  put_row("cloud_delivery_orders",
          {{"id", "do2"}, {"business_id", "b1"}, {"order_number", "DO-2"}, {"pickup_code", "4711"}});
  label_printer("zpl");
  EXPECT_EQ(shell_value("print_shipping_label_thermal", {{"id", "do2"}}), Json());
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The row has no created_at, tracking number or carrier: the date becomes an empty text and the
  // other two stay unset.
  print::DeliveryFacts facts{"DO-2", "", std::nullopt, std::nullopt, "4711"};
  EXPECT_EQ(jobs[0], print::render_shipping_label_zpl(print::read_shipping_label(Json::object(), facts), 50, 30, 2,
                                                      print::LabelLanguage::Zpl, 203));
  EXPECT_TRUE(jobs[0].starts_with("^XA\n^CI28\n^PW"));
  EXPECT_NE(jobs[0].find("PICKUP 4711"), std::string::npos);
}

TEST_F(ShippingLabelPrinting, FailuresBeforeTheSendPrintAndLogNothing) {
  LogCapture log;
  set_till([](Settings&) {});
  // No label printer is set at this point, so these two answers also show that the delivery is
  // looked up before the printer. An order of another business reads the same as one that does not
  // exist.
  EXPECT_EQ(shell_error("print_shipping_label_thermal", {{"id", "nope"}}), "That delivery is not here.");
  EXPECT_EQ(shell_error("print_shipping_label_thermal", {{"id", "do-b2"}}), "That delivery is not here.");
  EXPECT_EQ(shell_error("print_shipping_label_thermal", {{"id", "do1"}}),
            "No label printer is set up. Choose one in Settings \u203a Labels.");
  EXPECT_TRUE(nothing_printed());
  // The log line belongs to a label that is about to be sent, so a call that stops at the look-up
  // or at the missing printer must not leave one.
  EXPECT_FALSE(log.contains("printing a shipping label"));
}

}  // namespace
}  // namespace pos::test
