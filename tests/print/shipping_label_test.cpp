// The shipping label read from a delivery's label data and drawn for thermal printers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "print/shipping_label.hpp"

namespace pos::print {
namespace {

// With no tracking number here or in the label data, the tracking line falls back to the pickup
// code. The spaces around 4821 are there to be trimmed: the line must read "Pickup 4821".
DeliveryFacts facts() { return DeliveryFacts{"DO-1001", "17 Dec 2026", std::nullopt, std::nullopt, " 4821 "}; }

TEST(LabelShipping, VesselLabelLines) {
  Json data = Json::parse(R"({"deliveryType":"vessel","recipientAtoll":"Kaafu","recipientIsland":"Maafushi",
    "recipientName":"Ali","vesselName":"Blue Dhoni","vesselLabel":"Deck 2","recipientPhone":"7771234",
    "jettyHarbour":"Jetty 5","vesselContactName":"Hassan","vesselContactPhone":"7000001",
    "vesselContactPhone2":"7000002","senderName":"Island Mart","senderAddress":"Male","senderPhone":"3301234",
    "packageCount":"+7","isFragile":"true","vesselInstructions":"keep on deck","islandCode":"k"})");
  ShippingLabel l = read_shipping_label(data, facts());
  // On a vessel delivery the vessel's name takes the title, and the recipient moves down to the
  // first detail line.
  EXPECT_EQ(l.title, "Blue Dhoni");
  // The last line shortens the atoll to its letter and puts the island in capitals: Kaafu and
  // Maafushi give "K. MAAFUSHI". The bytes c2 b7 are the middle dot in UTF-8.
  EXPECT_EQ(l.detail_lines, (std::vector<std::string>{"To Ali \xc2\xb7 Deck 2", "Tel 7771234", "From Jetty 5",
                                                      "Crew Hassan", "K. MAAFUSHI"}));
  EXPECT_EQ(l.phone, std::optional<std::string>("7000001 / 7000002"));
  EXPECT_EQ(l.from_line, "Island Mart \xc2\xb7 Male \xc2\xb7 3301234");
  EXPECT_EQ(l.tracking_line, std::optional<std::string>("Pickup 4821"));
  // The count came as the text "+7"; a leading plus sign is accepted.
  EXPECT_EQ(l.package_count, 7u);
  EXPECT_EQ(l.instructions, std::optional<std::string>("keep on deck"));
  EXPECT_EQ(l.island_code, std::optional<std::string>("K"));
  EXPECT_EQ(handling_marks(l), std::vector<std::string>{"Handle with care"});  // "true" as text is not true
}

TEST(LabelShipping, IslandLinesAndTracking) {
  struct Case {
    const char* json;
    std::optional<std::string> island, tracking;
  };
  DeliveryFacts f = facts();
  f.tracking_number = "TN9";
  // An atoll without an island stands alone in capitals. Without the vessel type the line is
  // "island, atoll" as written, and an atoll with no known letter keeps its full name before the
  // dot. A carrier replaces the word "Tracking", and a number in the data wins over the delivery's
  // TN9, even when it is a JSON number. An array has no fields to read, so only the delivery's
  // facts remain.
  const Case cases[] = {
      {R"({"deliveryType":"vessel","recipientAtoll":"Kaafu"})", "KAAFU", "Tracking TN9"},
      {R"({"recipientAtoll":"Kaafu","recipientIsland":"Maafushi","carrier":"Sea"})", "Maafushi, Kaafu", "Sea TN9"},
      {R"({"deliveryType":"vessel","recipientAtoll":"Nowhere","recipientIsland":"X","trackingNumber":7})",
       "Nowhere. X", "Tracking 7"},
      {R"([1,2])", std::nullopt, "Tracking TN9"},
  };
  for (const auto& c : cases) {
    ShippingLabel l = read_shipping_label(Json::parse(c.json), f);
    EXPECT_EQ(l.island_line, c.island) << c.json;
    EXPECT_EQ(l.tracking_line, c.tracking) << c.json;
  }
}

TEST(LabelShipping, PackageCountIsClampedAndBadValuesCountOne) {
  // Counts stay within 1 to 999, and 3.9 loses its fraction instead of rounding up. The long run
  // of nines doesn't fit an integer, so it counts as unreadable and gives 1, not the upper limit
  // of 999.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {R"({"packageCount":0})", 1},   {R"({"packageCount":"abc"})", 1}, {R"({})", 1},
      {R"({"packageCount":1500})", 999}, {R"({"packageCount":3.9})", 3}, {R"({"packageCount":-4})", 1},
      {R"({"packageCount":"99999999999999999999999"})", 1}};
  for (const auto& [json, count] : cases) EXPECT_EQ(read_shipping_label(Json::parse(json), facts()).package_count, count) << json;
}

// 100 x 75 mm at 203 dpi in ZPL: 799 x 599 dots, margin 16, gap 4, QR magnification 2; the
// island code "K" sits in a 63 x 88 box at x 720.
TEST(LabelShipping, ThermalZplLayout) {
  Json data = Json::parse(R"({"recipientName":"Aisha","recipientAddress":"Majeedhee Magu","islandCode":"K",
    "senderName":"Island Mart","packageCount":3,"packageWeight":"2kg","recipientPhone":"7771234"})");
  ShippingLabel l = read_shipping_label(data, facts());
  std::string out = render_shipping_label_zpl(l, 100, 75, 3, LabelLanguage::Zpl, 203);
  // The rules are 799 - 2 x 16 = 767 dots wide, and the island box ends at the right margin: 799 -
  // 16 - 63 = 720. Its border is as thick as the box is tall, which fills it solid, so the letter,
  // 12 dots in from the corner, needs ^FR to show white on black. The box has to come before the
  // letter, as ^FR inverts against what is already drawn.
  const std::string want_head = "^XA\n^CI28\n^PW799\n^LL599\n^LH0,0\n"
                                "^FO16,16^A0N,21,21^FH^FDFROM Island Mart^FS\n"
                                "^FO16,45^GB767,4,4^FS\n"
                                "^FO16,53^A0N,21,21^FH^FDDELIVER TO^FS\n"
                                "^FO16,78^A0N,48,48^FH^FDAISHA^FS\n"
                                "^FO16,135^A0N,29,29^FH^FDMAJEEDHEE MAGU^FS\n"
                                "^FO16,169^A0N,29,29^FH^FDTEL 7771234^FS\n"
                                "^FO16,207^GB767,4,4^FS\n"
                                "^FO16,215^A0N,21,21^FH^FDPKGS 03 WT 2kg 17 Dec 2026^FS\n"  // fitting packs words with single spaces
                                "^FO16,240^A0N,21,21^FH^FDHANDLE WITH CARE^FS\n"
                                "^FO720,53^GB63,88,88^FS\n"
                                "^FO732,65^A0N,64,64^FR^FH^FDK^FS\n";
  EXPECT_EQ(out.substr(0, want_head.size()), want_head);
  // Footer: 90 dots tall, its top at 599 - 106 = 493.
  EXPECT_NE(out.find("^FO16,485^GB767,8,8^FS\n^FO16,497^BQN,2,2^FH^FDMA,DO-1001^FS\n"), std::string::npos);
  // The footer's text starts level with the QR code at 497, one 4-dot gap below the footer's top.
  // The last line ends at 570 + 21 = 591, inside the 599 dots.
  EXPECT_NE(out.find("^FO82,497^A0N,21,21^FH^FDDELIVERY NOTE^FS\n^FO82,522^A0N,40,40^FH^FDDO-1001^FS\n"
                     "^FO82,570^A0N,21,21^FH^FDPICKUP 4821^FS\n"),
            std::string::npos);
  // One copy is printed for each of the three packages.
  EXPECT_TRUE(out.ends_with("^PQ3\n^XZ\n"));
}

TEST(LabelShipping, ThermalTsplAndOverflowDropsTheHeadingFirst) {
  Json data = Json::parse(R"({"recipientName":"Aisha","islandCode":"K","packageCount":1500})");
  ShippingLabel l = read_shipping_label(data, facts());
  std::string out = render_shipping_label_zpl(l, 100, 75, 3, LabelLanguage::Tspl, 203);
  EXPECT_TRUE(out.starts_with("SIZE 100 mm,75 mm\r\nGAP 3 mm,0\r\nDIRECTION 1\r\nREFERENCE 0,0\r\nCLS\r\n"));
  // With no sender line above it, the heading starts right at the margin.
  EXPECT_NE(out.find("TEXT 16,16,\"2\",0,1,1,\"DELIVER TO\"\r\n"), std::string::npos);
  EXPECT_NE(out.find("\"4\",0,2,2,\"AISHA\""), std::string::npos);
  // REVERSE inverts dots already drawn, so it must follow the letter, the opposite order to the
  // ZPL box.
  EXPECT_NE(out.find("\"4\",0,3,3,\"K\"\r\nREVERSE "), std::string::npos);
  EXPECT_NE(out.find("PKGS 999"), std::string::npos);
  // Copies stop at 50 although the label's text says 999 packages: the printed count and the
  // number of copies have separate limits.
  EXPECT_TRUE(out.ends_with("PRINT 1,50\r\n"));

  // A small label: the heading goes first and the island box then aligns with the title.
  Json many = Json::parse(R"({"recipientName":"Aisha","islandCode":"K","recipientAddress":"A","recipientCity":"B",
    "specialInstructions":"leave at the door","senderName":"Shop"})");
  // 60 x 30 mm: 158 dots of entries for 144; dropping the heading alone makes them fit.
  std::string small = render_shipping_label_zpl(read_shipping_label(many, facts()), 60, 30, 3, LabelLanguage::Zpl, 203);
  EXPECT_EQ(small.find("DELIVER TO"), std::string::npos);
  EXPECT_NE(small.find("FROM Shop"), std::string::npos);
  EXPECT_NE(small.find("LEAVE AT THE DOOR"), std::string::npos);
  EXPECT_NE(small.find("^FO16,44^A0N,19,19^FH^FDAISHA^FS\n"), std::string::npos);
  // The box shares the title's top, 44, now that the heading is gone. Its left edge is 480 - 16 -
  // 26 = 438, where 480 is 60 mm at 203 dpi, rounded to whole dots.
  EXPECT_NE(small.find("^FO438,44^GB26,36,36^FS\n"), std::string::npos);
}

}  // namespace
}  // namespace pos::print
