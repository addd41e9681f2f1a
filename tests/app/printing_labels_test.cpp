// Price labels and shipping labels on the till's label printer, and the A4 sheet list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/labels.hpp"
#include "print/shipping_label.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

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
    put_row("cloud_products", {{"id", "lp-b2"}, {"business_id", "b2"}, {"name", "Not ours"}, {"price", 1}});
  }
  void label_printer(const std::string& language) {
    set_till(
        [&](Settings& s) { s.label_printer = LabelPrinterSetting{printer_print_target(), language, 203, 50, 30, 2}; });
  }
  // The tuna can's label as this business prints it.
  static print::LabelItem tuna(std::uint32_t copies) {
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
    const auto jobs = printed(i + 1);
    ASSERT_EQ(jobs.size(), i + 1);
    // The request with no copies is never looked up; the other two are two labels in order.
    EXPECT_EQ(jobs[i], print::render_product_labels({tuna(2), tuna(1)}, 50, 30, 2, cases[i].second, 203))
        << cases[i].first;
    EXPECT_EQ(jobs[i].starts_with("SIZE 50 mm,30 mm\r\n"), cases[i].second == print::LabelLanguage::Tspl);
  }
}

TEST_F(LabelPrinting, ALabelThatCannotBeMadeStopsTheWholeJob) {
  label_printer("zpl");
  struct Case {
    Json items;
    std::string error;
  };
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
  EXPECT_EQ(shell_error("print_labels", {{"items", Json::array({{"lp1", 1}})}}),
            "No label printer is set up. Choose one in Settings, or print an A4 sheet.");
  EXPECT_TRUE(nothing_printed());
}

// A product name or SKU holding ESC, GS, DLE, "^" or "~" reaches the label printer as field text:
// the control characters are out, and ZPL's signs are written as escapes, so the label cannot end
// itself and start a job of the name's making.
TEST_F(LabelPrinting, ANameThatHoldsPrinterCommandsPrintsAsText) {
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
      if (c == '\n' || (c == '\r' && i == 1)) continue;
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << i << ": byte " << int(c);
    }
  }
  const std::string& zpl = jobs[0];
  EXPECT_EQ(zpl.find("^XA"), 0u);
  EXPECT_EQ(zpl.find("^XA", 1), std::string::npos) << "a second label began inside the name";
  EXPECT_EQ(zpl.find("^XZ"), zpl.size() - 4);
  EXPECT_EQ(zpl.find('~'), std::string::npos);
  EXPECT_NE(zpl.find("BoxV_5EXZ_5EXA_5EFDx_7EJA^FS"), std::string::npos) << zpl;
  EXPECT_NE(zpl.find("^FDT_7E1^FS"), std::string::npos) << zpl;
  EXPECT_NE(jobs[1].find("BoxV^XZ^XA^FDx~JA\"\r\n"), std::string::npos) << jobs[1];
}

TEST_F(LabelPrinting, SheetPresetsInOrderWithTheirOwnMeasures) {
  auto answer = call("label_sheet_presets");
  ASSERT_TRUE(answer.has_value());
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
    print::DeliveryFacts facts{"DO/2025/0007", "05 Mar 2025", "TRK-ORDER", "Island Post", std::nullopt};
    return print::render_shipping_label_zpl(print::read_shipping_label(data, facts), 50, 30, 2, language, 203);
  }
};

TEST_F(ShippingLabelPrinting, AGivenLabelReplacesTheStoredOneAndTheOrderFillsIn) {
  label_printer("tspl");
  LogCapture log;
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
  EXPECT_NE(jobs[1].find("TRK-ORDER"), std::string::npos);

  int lines = 0;
  for (const auto& l : log.lines()) {
    if (l.find("printing a shipping label") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(l.find("radidev_pos::printing"), std::string::npos) << l;
    EXPECT_NE(l.find("number=DO/2025/0007"), std::string::npos) << l;
  }
  EXPECT_EQ(lines, 4);
}

TEST_F(ShippingLabelPrinting, AnOrderWithoutLabelDataPrintsItsOwnFactsInZpl) {
  put_row("cloud_delivery_orders",
          {{"id", "do2"}, {"business_id", "b1"}, {"order_number", "DO-2"}, {"pickup_code", "4711"}});
  label_printer("zpl");
  EXPECT_EQ(shell_value("print_shipping_label_thermal", {{"id", "do2"}}), Json());
  const auto jobs = printed(1);
  ASSERT_EQ(jobs.size(), 1u);
  print::DeliveryFacts facts{"DO-2", "", std::nullopt, std::nullopt, "4711"};
  EXPECT_EQ(jobs[0], print::render_shipping_label_zpl(print::read_shipping_label(Json::object(), facts), 50, 30, 2,
                                                      print::LabelLanguage::Zpl, 203));
  EXPECT_TRUE(jobs[0].starts_with("^XA\n^CI28\n^PW"));
  EXPECT_NE(jobs[0].find("PICKUP 4711"), std::string::npos);
}

TEST_F(ShippingLabelPrinting, FailuresBeforeTheSendPrintAndLogNothing) {
  LogCapture log;
  set_till([](Settings&) {});
  EXPECT_EQ(shell_error("print_shipping_label_thermal", {{"id", "nope"}}), "That delivery is not here.");
  EXPECT_EQ(shell_error("print_shipping_label_thermal", {{"id", "do-b2"}}), "That delivery is not here.");
  EXPECT_EQ(shell_error("print_shipping_label_thermal", {{"id", "do1"}}),
            "No label printer is set up. Choose one in Settings \u203a Labels.");
  EXPECT_TRUE(nothing_printed());
  EXPECT_FALSE(log.contains("printing a shipping label"));
}

}  // namespace
}  // namespace pos::test
