// The proposal's pages drawn one at a time on a canvas and read back from its display list:
// where the figures stand, which texts they read and which blocks are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/util/base64.hpp"
#include "solar/pdf/proposal_pages.hpp"
#include "tests/solar/solar_proposal_fixture.hpp"

namespace pos::solar {
namespace {

using print::PdfFillOp;
using print::testing::drawn_fills;
using print::testing::DrawnText;
using print::testing::find_drawn;
using test::ProposalPageTest;
using test::read_proposal_request;

// The extent of a fill on the page. The page's y grows downward, so top is the smaller y and
// height() is positive for a fill with area.
struct Box {
  float left, top, right, bottom;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};
Box box_of(const PdfFillOp& fill) {
  // The box starts inside out, so the first point sets all four edges whatever its coordinates. A
  // fill without points would keep these values and show a large negative width.
  Box b{1e9f, 1e9f, -1e9f, -1e9f};
  for (const auto& p : fill.points) {
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
  }
  return b;
}
// The fills of one colour on a page, in drawing order.
std::vector<Box> boxes_in(const print::PdfDocument& document, std::size_t page, print::Rgb colour) {
  // Drawing order matters to the callers: they index the result, for example the first box as the
  // first card's or the second panel as the tariff bands. A new fill of the same colour drawn
  // earlier would shift those indexes.
  std::vector<Box> out;
  for (const auto& fill : drawn_fills(document, page))
    if (fill.colour == colour) out.push_back(box_of(fill));
  return out;
}
// Serves texts whose end a test leaves open, such as long sentences checked by their opening
// words.
bool has_text_starting(const std::vector<DrawnText>& texts, const std::string& start) {
  return std::any_of(texts.begin(), texts.end(), [&](const DrawnText& t) { return t.text.starts_with(start); });
}

// A proposal request of the given members of "proposal" and of the request itself.
ProposalPdfRequest proposal_with(const std::string& proposal, const std::string& request = "") {
  // Both arguments are bare JSON members without outer braces; the comma is added only when there
  // are request members. With proposal `"a": 1` and request `"b": 2` the text is `{"b": 2,
  // "proposal": {"a": 1}}`, and two empty arguments give `{"proposal": {}}`.
  return read_proposal_request("{" + request + (request.empty() ? "" : ", ") + R"("proposal": {)" + proposal + "}}");
}

class SolarProposalPages : public ProposalPageTest {
 protected:
  // gtest runs SetUp once per test, but the tests here draw several cases. Each case needs a new
  // document, or the pages of the last one would still count and fixed indexes such as texts(1)
  // would read old drawings. Afterwards the document holds one page, so a section drawn next lands
  // on page index 1.
  void fresh() {
    document = std::make_shared<print::PdfDocument>("Pages");
    SetUp();
  }
};

// The cover is drawn on the builder's own page, so the count stays at 1 and its texts are read at
// index 0. The other sections add their pages after that one.
TEST_F(SolarProposalPages, TheCoverTitleLogoSiteAndCard) {
  struct Case {
    std::string proposal;
    std::optional<std::string> logo;
    const char* title;       // the first title line
    // The name stands at 18 without a logo and moves to 46 when logo bytes are given, even when
    // they are no picture. In that case the space is kept but stays empty.
    float name_x;            // of the business name
    const char* site;
    const char* payback;
    // 145 unless a long title needs more room, which pushes the card down to 146.93.
    float card_top;
  };
  const std::string three_lines = "Abdulla Mohamed Ibrahim Hassan Rasheed Waheed Shareef";
  // The first case shows the fallbacks: a blank customer name gives the general title, a missing
  // site gives "Maldives" and a missing payback year gives "Custom". The second trims the
  // customer's name and passes over the blank island to the atoll. The third wraps the title after
  // "Abdulla" and joins address and island with the address's trailing space kept, hence "Ma.
  // Orchid , Male".
  const Case cases[] = {
      {R"("customerName": "   ", "businessName": "Sun Isles", "system": {"label": "10 kW"})", std::nullopt,
       "Clean solar power for your", 18, "Maldives", "Custom", 145},
      {R"("customerName": " Ali ", "businessName": "Sun Isles", "site": {"island": " ", "atoll": "Kaafu"},
          "savings": {"paybackYear": 5})",
       std::string("not a picture"), "Solar system designed for Ali", 46, "Kaafu", "Year 5", 145},
      {R"("customerName": ")" + three_lines + R"(", "businessName": "Sun Isles", "site": {"address": "Ma. Orchid ",
          "island": "Male"})",
       std::nullopt, "Solar system designed for Abdulla", 18, "Ma. Orchid , Male", "Custom", 146.93f},
  };
  for (const auto& c : cases) {
    fresh();
    const auto req = proposal_with(c.proposal);
    auto& page = state_for(req, c.logo);
    draw_proposal_cover(page);
    ASSERT_EQ(page_count(), 1u);
    const auto t = texts(0);
    EXPECT_NE(find_drawn(t, c.title), nullptr) << c.title;
    const auto* name = find_drawn(t, "Sun Isles");
    // An ASSERT and not an EXPECT, because the pointer is dereferenced on the next line and a
    // missing text must end the test instead of crashing it.
    ASSERT_NE(name, nullptr);
    EXPECT_FLOAT_EQ(name->x, c.name_x);
    EXPECT_NE(find_drawn(t, c.site), nullptr) << c.site;
    EXPECT_NE(find_drawn(t, c.payback), nullptr) << c.payback;
    const auto cards = boxes_in(*document, 0, kProposalInk);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_NEAR(cards[0].top, c.card_top, 0.01) << c.title;
    // Bytes that are no picture draw no plate.
    EXPECT_TRUE(boxes_in(*document, 0, kProposalPlate).empty());
  }
  // A picture as logo: a plate and the picture fitted in 20 x 11 mm, centred in it.
  fresh();
  const auto req = proposal_with(R"("businessName": "Sun Isles")");
  // At 400 x 100 the width is the tighter limit: 20 mm wide makes it 5 mm high, while filling the
  // 11 mm height would need 44 mm of width. The 6 mm of height left over is split evenly, so the
  // top at 30.5 lies 3 mm below that of the 11 mm area.
  auto& page = state_for(req, print::testing::ppm_picture(400, 100));
  draw_proposal_cover(page);
  ASSERT_EQ(boxes_in(*document, 0, kProposalPlate).size(), 1u);
  const auto& ops = document->pages()[0].ops;
  const auto image = std::find_if(ops.begin(), ops.end(), [](const auto& op) { return std::holds_alternative<print::PdfImageOp>(op); });
  ASSERT_NE(image, ops.end());
  const auto& placed = std::get<print::PdfImageOp>(*image);
  EXPECT_FLOAT_EQ(placed.w, 20);
  EXPECT_FLOAT_EQ(placed.h, 5);
  EXPECT_FLOAT_EQ(placed.x, 20);
  EXPECT_FLOAT_EQ(placed.y, 30.5f);
}

// After the first band, each lower limit is the previous upper limit plus one, and the last band
// is open with a "+". The fuel adjustment comes last with its minus sign before the currency.
// Whole tables are compared, so row order, dashes and spacing are fixed too.
TEST(SolarProposalTariffs, BandsMergeSlabsOfOneRate) {
  const std::vector<TariffBandRow> domestic{{"0 – 100 kWh", "MVR 1.25 / kWh"},   {"101 – 400 kWh", "MVR 1.50 / kWh"},
                                            {"401 – 500 kWh", "MVR 2.66 / kWh"}, {"501 – 600 kWh", "MVR 3.20 / kWh"},
                                            {"601+ kWh", "MVR 3.83 / kWh"},      {"Fuel adjustment, every kWh", "-MVR 0.12 / kWh"}};
  const std::vector<TariffBandRow> business{{"0 – 100 kWh", "MVR 3.25 / kWh"}, {"101 – 200 kWh", "MVR 3.75 / kWh"},
                                            {"201 – 300 kWh", "MVR 4.75 / kWh"}, {"301+ kWh", "MVR 6.00 / kWh"},
                                            {"Fuel adjustment, every kWh", "-MVR 0.12 / kWh"}};
  EXPECT_EQ(tariff_band_rows(TariffCategory::domestic), domestic);
  EXPECT_EQ(tariff_band_rows(TariffCategory::business), business);
}

// The bar is limited at both ends while its text is not. A coverage of 0.005 would be 0.87 mm of
// the 174 mm track but is drawn 4 mm wide and reads 1%; 1.3 stops at the full 174 mm but still
// reads 130%. A negative bill after solar reads MVR 0, and 812.5 rounds up to 813.
TEST_F(SolarProposalPages, TheBillPageBarAndBandBox) {
  struct Case {
    const char* proposal;
    float bar;
    const char* share;
    // The two heights differ by 9 mm, which matches the one row that the domestic table (six rows)
    // has more than the business table (five).
    float band_box;
    const char* after;
  };
  const Case cases[] = {
      {R"("currency": "MVR", "bill": {"category": "B", "coverage": 0.005, "billAfter": -20})", 4,
       "1% covered by solar generation", 65, "MVR 0"},
      {R"("currency": "MVR", "bill": {"category": "D", "coverage": 1.3, "billAfter": 812.5})", 174,
       "130% covered by solar generation", 74, "MVR 813"},
  };
  for (const auto& c : cases) {
    fresh();
    const auto req = proposal_with(c.proposal);
    auto& page = state_for(req);
    draw_proposal_bill_page(page);
    ASSERT_EQ(page_count(), 2u);
    const auto t = texts(1);
    EXPECT_NE(find_drawn(t, c.share), nullptr) << c.share;
    EXPECT_NE(find_drawn(t, c.after), nullptr) << c.after;
    const auto green = boxes_in(*document, 1, kProposalGreen);
    ASSERT_EQ(green.size(), 1u);
    EXPECT_NEAR(green[0].width(), c.bar, 1e-3);
    const auto panels = boxes_in(*document, 1, kProposalPanel);
    ASSERT_EQ(panels.size(), 2u);  // the current bill and the tariff bands
    EXPECT_NEAR(panels[1].height(), c.band_box, 1e-3);
  }
}

// "THREE phase" counts as three-phase in spite of its capitals, while "3ph" and an empty phase are
// worded as single-phase. The card's value still prints the phase exactly as given, so an empty
// one leaves "(5.0 kW, )". A battery of 0 or less counts as none.
TEST_F(SolarProposalPages, TheSystemPagesBatteryAndPhase) {
  struct Case {
    const char* system;
    bool battery;
    const char* phase_text;  // the start of the inverter card's text
    const char* value;
  };
  const Case cases[] = {
      {R"("phase": "THREE phase", "batteryKwh": 13.5, "inverterLabel": "Inv", "inverterKw": 10)", true,
       "Converts the array's DC to three-phase AC", "Inv (10.0 kW, THREE phase)"},
      {R"("phase": "3ph", "batteryKwh": 0, "inverterLabel": "Inv", "inverterKw": 5)", false,
       "Converts the array's DC to single-phase AC", "Inv (5.0 kW, 3ph)"},
      {R"("phase": "", "batteryKwh": -1, "inverterLabel": "Inv", "inverterKw": 5)", false,
       "Converts the array's DC to single-phase AC", "Inv (5.0 kW, )"},
  };
  for (const auto& c : cases) {
    fresh();
    const auto req = proposal_with(std::string(R"("system": {)") + c.system + R"(, "panelWatts": 545.6, "kwp": 10.9,
        "panelCount": 20, "systemType": "grid-backup"})");
    auto& page = state_for(req);
    draw_proposal_system_page(page);
    const auto t = texts(1);
    EXPECT_TRUE(has_text_starting(t, c.phase_text)) << c.system;
    EXPECT_NE(find_drawn(t, c.value), nullptr) << c.value;
    // The panel's watts are rounded to a whole number, 545.6 to 546, while the array's size keeps
    // two decimals, 10.9 to 10.90.
    EXPECT_TRUE(has_text_starting(t, "20 modules of 546 W each, 10.90 kWp in all."));
    EXPECT_NE(find_drawn(t, "Grid backup, zero export system"), nullptr);
    // Comparing the two booleans checks both directions: the battery text must be there in the
    // first case and absent in the others.
    EXPECT_EQ(find_drawn(t, "13.5 kWh battery bank included") != nullptr, c.battery) << c.system;
  }
  // The discs of "How it works" stand on the four box centres below a 56 mm heading.
  fresh();
  const auto req = proposal_with("");
  auto& page = state_for(req);
  draw_proposal_how_it_works(page);
  std::vector<float> centres;
  // The discs are recognised by their outline of 24 points, so a change in how circles are
  // approximated breaks this count. The expected centres are 38.25, 82.75, 127.25 and 171.75,
  // which lie evenly around x 105.
  for (const auto& fill : drawn_fills(*document, 1))
    if (fill.points.size() == 24) centres.push_back((box_of(fill).left + box_of(fill).right) / 2);
  EXPECT_EQ(centres.size(), 4u);
  for (std::size_t i = 0; i < centres.size(); ++i) EXPECT_NEAR(centres[i], 38.25f + 44.5f * float(i), 1e-3);
}

// A check of `inverters` inverters with `trackers` trackers each.
std::string electrical_with(int inverters, int trackers) {
  std::string list;
  for (int i = 0; i < inverters; ++i) {
    std::string t;
    for (int k = 0; k < trackers; ++k)
      t += std::string(k ? "," : "") + R"({"mppt": )" + std::to_string(k + 1) +
           R"(, "status": "fail", "portsUsed": 3, "portsMax": 2, "vmpMin": 120, "vocMax": 600, "vmpHot": 300,
               "vocCold": 480, "isc": 13.94, "iscMax": 25})";
    list += std::string(i ? "," : "") + R"({"name": "Inv)" + std::to_string(i + 1) + R"(", "kw": 5, "kwp": 6.2,
        "trackers": [)" + t + "]}";
  }
  return R"("electrical": {"status": "warn", "strings": 4, "inverters": [)" + list + "]}";
}

TEST_F(SolarProposalPages, ElectricalItemsArePlacedBeforeDrawing) {
  const auto req = proposal_with("");
  state_for(req);
  using K = ElectricalItemPlace;
  struct Case {
    int inverters, trackers;
    std::vector<std::pair<std::uint32_t, float>> places;  // page and y of each item in order
  };
  // 100.38, where the first inverter header or, without inverters, the closing box starts.
  const float first = 66.38f + 25 + 9;  // the cards' top, their height, the gap
  // A row holds two tracker cards and takes 69 mm, so six trackers make three rows. The header
  // takes 10 mm with one inverter and 14 mm with two. In the first case a third row would start at
  // 248.38 and run to 317.38, past the page's end, so it opens the next page at 34. The closing
  // box counts as an item, which makes five places for one header and three rows.
  const Case cases[] = {
      // One inverter of six trackers: header and two rows fit, the third row goes on at 34.
      {1, 6, {{0, first}, {0, first + 10}, {0, first + 79}, {1, 34}, {1, 103}}},
      // Two inverters of four trackers: the second header moves with its first row.
      {2, 4, {{0, first}, {0, first + 14}, {0, first + 83}, {1, 34}, {1, 48}, {1, 117}, {1, 186}}},
      // No inverters: the closing box alone, 9 mm below the cards.
      {0, 0, {{0, first}}},
  };
  for (const auto& c : cases) {
    // `auto` takes the check out by value, so it outlives the temporary request that it was read
    // from.
    auto check = proposal_with(electrical_with(c.inverters, c.trackers)).proposal.electrical;
    ASSERT_TRUE(check.has_value());
    const auto items = place_electrical_items(*canvas, *check);
    ASSERT_EQ(items.size(), c.places.size()) << c.inverters << " x " << c.trackers;
    for (std::size_t k = 0; k < items.size(); ++k) {
      EXPECT_EQ(items[k].page, c.places[k].first) << c.inverters << " x " << c.trackers << " item " << k;
      EXPECT_NEAR(items[k].y, c.places[k].second, 0.01) << c.inverters << " x " << c.trackers << " item " << k;
    }
    // The closing box comes last in every case, including the one without inverters.
    EXPECT_EQ(items.back().kind, K::closing_box);
  }
  // A continuation page holds three rows (34, 103, 172, ending at 241): a fourth row would end at
  // 310 and the closing box at 291, so both move on to the next page.
  const auto check = proposal_with(electrical_with(1, 10)).proposal.electrical;
  const auto items = place_electrical_items(*canvas, *check);
  ASSERT_EQ(items.size(), 7u);
  // Item 0 is the header, items 1 to 5 are the rows and item 6 is the closing box. Page 0 takes
  // two rows, so item 4 is the second of the three on page 1.
  EXPECT_EQ(items[4].page, 1u);
  EXPECT_NEAR(items[5].y, 172, 0.01);
  EXPECT_EQ(items[6].page, 2u);
  EXPECT_NEAR(items[6].y, 34, 0.01);
}

TEST_F(SolarProposalPages, TheElectricalCardsBarsAndContinuation) {
  const auto req = proposal_with(electrical_with(1, 6));
  auto& page = state_for(req);
  electrical_design_page(page);
  ASSERT_EQ(page_count(), 3u);  // the builder's page, the section and its continuation
  const auto t = texts(1);
  const auto* strings = find_drawn(t, "STRINGS");
  ASSERT_NE(strings, nullptr);
  // The label's baseline lies 8 mm below the cards' top at 66.38.
  EXPECT_NEAR(strings->y, 66.38 + 8, 0.01);
  EXPECT_NE(find_drawn(t, "Inv1 · 5 kW"), nullptr);
  // The ratio of array to inverter, 6.2 / 5 = 1.24. The check's "warn" reads "Review" and the
  // trackers' "fail" reads "Over limit".
  EXPECT_NE(find_drawn(t, "1.24×"), nullptr);
  EXPECT_NE(find_drawn(t, "6.20 kWp on 5 kW"), nullptr);
  EXPECT_NE(find_drawn(t, "Review"), nullptr);
  EXPECT_NE(find_drawn(t, "Over limit"), nullptr);
  EXPECT_NE(find_drawn(t, "3 of 2 inputs"), nullptr);
  EXPECT_NE(find_drawn(t, "13.9 A of 25 A"), nullptr);
  EXPECT_NE(find_drawn(texts(2), "ELECTRICAL DESIGN, CONTINUED"), nullptr);
  // The first card: x0 = 24, the bar's top at 100.38 + 10 + 34. Window 13.18 to 65.91, band
  // 32.95 to 52.73, current 40.43 of 72.5 mm, all in fail red.
  const print::Rgb red{0.776f, 0.157f, 0.157f}, window{0.76028f, 0.8765f, 0.8154f};
  const auto windows = boxes_in(*document, 1, window);
  ASSERT_FALSE(windows.empty());
  EXPECT_NEAR(windows[0].left - 24, 13.18, 0.01);
  EXPECT_NEAR(windows[0].right - 24, 65.91, 0.01);
  std::vector<Box> reds;
  for (const auto& b : boxes_in(*document, 1, red))
    if (b.height() > 2.5f) reds.push_back(b);  // the band and the current fill; not the pill's dot
  ASSERT_GE(reds.size(), 2u);
  EXPECT_NEAR(reds[0].left - 24, 32.95, 0.01);
  EXPECT_NEAR(reds[0].right - 24, 52.73, 0.01);
  EXPECT_NEAR(reds[1].width(), 40.43, 0.01);
  // Three amber input dots, all filled.
  const print::Rgb amber{0.761f, 0.471f, 0.012f};
  // The dots follow the inputs in use, so three strings on a two-input tracker still show three.
  // The limit of 130 keeps the count to the first row of cards, since the second row starts at
  // 179.38.
  std::size_t dots = 0;
  for (const auto& fill : drawn_fills(*document, 1))
    if (fill.colour == amber && fill.points.size() == 24 && box_of(fill).top < 130) ++dots;
  EXPECT_EQ(dots, 6u);  // three on each of the row's two cards

  // Without a check there is no section.
  fresh();
  const auto none = proposal_with("");
  auto& bare = state_for(none);
  electrical_design_page(bare);
  EXPECT_EQ(page_count(), 1u);
}

TEST_F(SolarProposalPages, TheEnergyChartAndSavingsCurve) {
  // Twelve equal months of 500 kWh make every bar the same height, so one measured bar speaks for
  // the rest. The fourth figure of a year's point grows by 20,000 a year.
  std::string months, years12, years25;
  for (int i = 0; i < 12; ++i) months += std::string(i ? "," : "") + R"(["M)" + std::to_string(i) + R"(", 500])";
  for (int i = 1; i <= 25; ++i) {
    const std::string point = "[" + std::to_string(i) + ", 0, 0, " + std::to_string(20000 * i) + "]";
    years25 += std::string(i > 1 ? "," : "") + point;
    if (i <= 12) years12 += std::string(i > 1 ? "," : "") + point;
  }
  struct Case {
    std::string years;
    std::vector<std::string> labels, absent;
  };
  // Labels stand at year 1 and at each fifth year within the data, so twelve years stop at "Yr
  // 10". A single year gives no curve and hence no labels.
  const Case cases[] = {
      {years25, {"Yr 1", "Yr 5", "Yr 10", "Yr 15", "Yr 20", "Yr 25"}, {}},
      {years12, {"Yr 1", "Yr 5", "Yr 10"}, {"Yr 15"}},
      {"[1, 0, 0, 5]", {}, {"Yr 1"}},
  };
  for (const auto& c : cases) {
    fresh();
    const auto req = proposal_with(R"("currency": "MVR", "bill": {"unitsPerMonth": 600},
        "site": {"sunHours": 5.6, "sunBasis": "atoll", "atoll": "Kaafu"},
        "system": {"price": 300000}, "savings": {"paybackYear": 1},
        "impact": {"co2TonnesYear": 3.25, "dieselLitresYear": 1234.5},
        "generation": {"performanceRatio": 0.805, "monthly": [)" + months + "]}, \"years\": [" + c.years + "]");
    auto& page = state_for(req);
    energy_savings_page(page);
    const auto t = texts(1);
    for (const auto& label : c.labels) EXPECT_NE(find_drawn(t, label), nullptr) << label;
    for (const auto& label : c.absent) EXPECT_EQ(find_drawn(t, label), nullptr) << label;
    // The two ties round differently: 3.25 with one decimal goes to the even digit, 3.2, while
    // 1234.5 goes up to 1,235. The performance ratio 0.805 likewise goes up to 81%.
    EXPECT_NE(find_drawn(t, "3.2"), nullptr);
    EXPECT_NE(find_drawn(t, "1,235"), nullptr);
    EXPECT_NE(find_drawn(t, "81%"), nullptr);
    EXPECT_TRUE(has_text_starting(t, "Modelled at 5.60 peak sun hours a day — the figure for Kaafu, after heat"));
    // Twelve bars 35.49 mm tall and 8.41 mm wide, the first from x 21.045, the third amber.
    const print::Rgb light_amber{0.9653f, 0.7627f, 0.352f};
    // Each month has a slot of 174 / 12 = 14.5 mm. The 8.41 mm bar is centred in it, which leaves
    // 3.045 mm on each side and puts the first bar at 18 + 3.045 = 21.045.
    auto bars = boxes_in(*document, 1, light_amber);
    const auto third = boxes_in(*document, 1, kProposalAmber);
    ASSERT_EQ(bars.size(), 11u);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_NEAR(bars[0].left, 21.045, 0.001);
    EXPECT_NEAR(bars[0].width(), 8.41, 0.001);
    EXPECT_NEAR(bars[0].height(), 35.49, 0.01);
    EXPECT_NEAR(third[0].left, 21.045 + 2 * 14.5, 0.001);
    const auto* use = find_drawn(t, "Your use, 600 kWh a month");
    ASSERT_NE(use, nullptr);
    // The line of use lies 2 mm below its label's baseline and shares the bars' scale: 35.49 mm
    // for 500 kWh gives 42.59 mm for 600.
    EXPECT_NEAR(bars[0].bottom - (use->y + 2), 42.59, 0.01);
  }
}

TEST_F(SolarProposalPages, TheUpgradeAndCapacityPagesOnlyWhenThereIsOne) {
  // The figures are chosen to show rounding: 9.84 reads 9.8, 7.9 reads 8, a coverage of 0.625
  // reads 63%, and the lifetime gain 120500.6 - 61000 = 59500.6 reads 59,501. The full system has
  // no coverage, for which a dash is expected.
  const auto req = proposal_with(R"("currency": "MVR", "upgrade": {"requiredKw": 9.84, "extraMonthly": 350.4,
      "today": {"kw": 7.9, "coverage": 0.625, "lifetime": 61000}, "full": {"kw": 12.4, "lifetime": 120500.6}},
      "capacity": {"dailyKwh": 0.4, "atOnce": 0, "rooms": 1, "scenarios": [
        {"title": "A", "share": 0.01, "items": [{"name": "Fan, ceiling", "count": 2}]},
        {"title": "B", "share": 1.5}, {"title": "C", "share": 1.00005}, {"title": "D", "share": 0.3}]})");
  auto& page = state_for(req);
  room_to_grow_page(page);
  capacity_page(page);
  ASSERT_EQ(page_count(), 3u);
  const auto up = texts(1);
  EXPECT_TRUE(has_text_starting(up, "Three-phase would let you install"));
  EXPECT_TRUE(has_text_starting(up, "Your bill calls for about 9.8 kWp. Single-phase is capped at 8 kW"));
  EXPECT_NE(find_drawn(up, "MVR 350 more saved every month"), nullptr);
  EXPECT_NE(find_drawn(up, "About MVR 59,501 more over 25 years, at today's tariff."), nullptr);
  EXPECT_NE(find_drawn(up, "63%"), nullptr);
  EXPECT_TRUE(has_text_starting(up, "Ask the utility for"));
  EXPECT_TRUE(has_text_starting(up, "the utility upgrades"));
  EXPECT_NE(find_drawn(up, "-"), nullptr);

  const auto cap = texts(2);
  // 0.4 kWh rounds to 0 in the text, yet the page is drawn because the value itself is above zero.
  // The bare case at the end, with a true 0, draws no page.
  EXPECT_NE(find_drawn(cap, "On an average day your system makes about 0 kWh."), nullptr);
  EXPECT_NE(find_drawn(cap, "1 room"), nullptr);
  EXPECT_NE(find_drawn(cap, "EVERY DAY"), nullptr);
  // The item's name is cut at its comma, so "Fan, ceiling" is listed as "Fan".
  EXPECT_NE(find_drawn(cap, "2× Fan"), nullptr);
  EXPECT_EQ(find_drawn(cap, "D"), nullptr);  // only the first three scenarios
  EXPECT_NE(find_drawn(cap, "0.8 kWh · 30 minutes"), nullptr);
  EXPECT_NE(find_drawn(cap, "Aircon"), nullptr);
  const auto* over = find_drawn(cap, "150%");
  ASSERT_NE(over, nullptr);
  // A share over 1 is printed in the accent colour. 1.00005 is close enough to 1 to count as
  // exactly full, so its "100%" stays in ink.
  EXPECT_EQ(over->colour, page.accent);
  EXPECT_EQ(find_drawn(cap, "100%")->colour, kProposalInk);
  // The first share bar: 0.05 of the 45.33 mm track, in the accent.
  std::vector<Box> bars;
  for (const auto& b : boxes_in(*document, 2, page.accent))
    if (std::fabs(b.height() - 2.5f) < 1e-3) bars.push_back(b);
  ASSERT_EQ(bars.size(), 2u);  // the first and third scenarios; the second's bar is ink
  // The share of 0.01 would be a bar of 0.45 mm, so it is raised to 0.05 of the track, 2.27 mm.
  // The third scenario fills its track.
  EXPECT_NEAR(bars[0].width(), 136.0 / 3.0 * 0.05, 1e-3);
  EXPECT_NEAR(bars[1].width(), 136.0 / 3.0, 1e-3);

  // Neither page without its content.
  fresh();
  const auto bare = proposal_with(R"("capacity": {"dailyKwh": 0})");
  auto& none = state_for(bare);
  room_to_grow_page(none);
  capacity_page(none);
  EXPECT_EQ(page_count(), 1u);
}

// Whole quantities print without decimals or thousands commas, others with two decimals and
// commas. 1.004 is not whole, so it reads "1.00", but it still takes the singular "pc". One job
// reads "Included", while two print as a count. A value too large for a 64-bit integer stops at
// the largest one.
TEST(SolarProposalIncluded, QuantitiesRead) {
  struct Case {
    double qty;
    const char* unit;
    const char* text;
  };
  const Case cases[] = {{3, "pcs", "3 pcs"},     {1, "pcs", "1 pc"},       {1.004, "pcs", "1.00 pc"},
                        {1, "job", "Included"},  {2, "job", "2 job"},      {1500, "m", "1500 m"},
                        {12.5, "m", "12.50 m"},  {1234.5, "m", "1,234.50 m"}, {1e30, "m", "9223372036854775807 m"}};
  for (const auto& c : cases) EXPECT_EQ(included_quantity_text(c.qty, c.unit), c.text) << c.qty << " " << c.unit;
}

TEST_F(SolarProposalPages, IncludedSectionsContinueAndTheFeeMovesOn) {
  // 21 one-line items of 10 mm: 12 + 21 x 10 from the heading's 66.38 passes 275 on the 20th item.
  std::string items;
  for (int i = 0; i < 21; ++i) items += std::string(i ? "," : "") + R"({"name": "Part )" + std::to_string(i) + R"(", "qty": 1, "unit": "pcs"})";
  // The list of parts belongs to the request itself and not to "proposal", so the whole JSON is
  // written out here instead of using proposal_with().
  const auto req = read_proposal_request(R"({"quotationNumber": "", "included": {"sections": [{"title": "Mounting",
      "items": [)" + items + R"(]}], "installation": {"kw": 10.8, "amount": 16200}}, "proposal": {"currency": "MVR"}})");
  auto& page = state_for(req);
  const auto plan = plan_included_pages(*canvas, *req.included, included_subtitle(page));
  ASSERT_EQ(plan.size(), 2u);
  ASSERT_EQ(plan[1].size(), 1u);
  EXPECT_TRUE(plan[1][0].continued);
  // Rows are neither lost nor repeated at the break. The first page's rows start at 78.38; 19 of
  // them end at 268.38 and a 20th would end at 278.38, so 19 and 2 are expected.
  EXPECT_EQ(plan[0][0].rows.size() + plan[1][0].rows.size(), 21u);
  included_pages(page);
  ASSERT_EQ(page_count(), 3u);
  const auto first = texts(1);
  EXPECT_TRUE(has_text_starting(first, "Every part on your system's bill of materials"));
  EXPECT_NE(find_drawn(first, "21 items"), nullptr);
  const auto second = texts(2);
  const auto* continued = find_drawn(second, "MOUNTING — CONTINUED");
  ASSERT_NE(continued, nullptr);
  EXPECT_FLOAT_EQ(continued->y, 40);
  // The continuation repeats the count of the whole section, not that of the two rows left on this
  // page.
  EXPECT_NE(find_drawn(second, "21 items"), nullptr);
  EXPECT_NE(find_drawn(second, "Charged separately"), nullptr);

  // A section that ends low leaves the installation block a page of its own, at y 40.
  fresh();
  std::string nineteen;
  // Nineteen rows are the most that fit, ending at 268.38. Nothing moves on from the list itself,
  // so the third page is there for the installation block alone.
  for (int i = 0; i < 19; ++i) nineteen += std::string(i ? "," : "") + R"({"name": "P", "qty": 2, "unit": "pcs"})";
  const auto low = read_proposal_request(R"({"included": {"sections": [{"title": "S", "items": [)" + nineteen +
                                         R"(]}], "installation": {"ratePerKw": 1500, "kw": 10, "amount": 15000}},
      "proposal": {"currency": "MVR"}})");
  auto& low_page = state_for(low);
  included_pages(low_page);
  ASSERT_EQ(page_count(), 3u);
  const auto alone = texts(2);
  const auto* label = find_drawn(alone, "INSTALLATION · NOT INCLUDED IN THE SYSTEM PRICE");
  ASSERT_NE(label, nullptr);
  // The label's baseline is 8 mm below the block's top at 40.
  EXPECT_FLOAT_EQ(label->y, 48);
  EXPECT_NE(find_drawn(alone, "MVR 1,500 per kW"), nullptr);

  // No list, no page; the subtitle ends after "protects it." without either quotation number.
  fresh();
  const auto none = proposal_with("");
  auto& bare = state_for(none);
  included_pages(bare);
  EXPECT_EQ(page_count(), 1u);
  EXPECT_TRUE(included_subtitle(bare).ends_with("protects it."));
}

// The first two plans differ by 0.004 a month and count as equal, so both carry the badge. The
// covered share uses the lowest payment: 800 / 1000 = 80%.
TEST_F(SolarProposalPages, InvestmentPlansAndTheQuotationPanel) {
  const auto priced = proposal_with(R"("currency": "MVR", "system": {"price": 145000}, "savings": {"monthly": 800},
      "plans": [[12, 1000.004, 0, 0], [24, 1000.0, 0, 0], [36, 1200, 0, 0]])");
  auto& page = state_for(priced);
  investment_page(page);
  const auto t = texts(1);
  std::size_t badges = 0;
  for (const auto& text : t) badges += text.text == "LOWEST MONTHLY";
  EXPECT_EQ(badges, 2u);
  EXPECT_NE(find_drawn(t, "Your saving covers 80% of the lowest monthly payment."), nullptr);
  EXPECT_NE(find_drawn(t, "MVR 145,000"), nullptr);

  fresh();
  // Without a system price the plan is not listed even though the request has one; the panel that
  // points to the quotation takes its place.
  const auto unpriced = proposal_with(R"("plans": [[12, 1000, 0, 0]])");
  auto& quote = state_for(unpriced);
  investment_page(quote);
  const auto q = texts(1);
  EXPECT_NE(find_drawn(q, "Your price is on the accompanying quotation"), nullptr);
  EXPECT_EQ(find_drawn(q, "12 months"), nullptr);
}

TEST_F(SolarProposalPages, ClosingContactLinesAndDrawings) {
  struct Case {
    const char* contact;
    const char* line;
  };
  const Case cases[] = {
      {R"({"phone": "7771234"})", "Call 7771234"},
      {R"({"email": "a@b.mv"})", "a@b.mv"},
      {R"({"phone": "7771234", "email": "a@b.mv"})", "Call 7771234   ·   a@b.mv"},
      {R"({"email": ""})", "Reply to confirm and we'll schedule site survey."},
      {"{}", "Reply to confirm and we'll schedule site survey."},
  };
  for (const auto& c : cases) {
    fresh();
    const auto req = proposal_with(std::string(R"("contact": )") + c.contact +
                                   R"(, "timeline": [{"title": "Survey", "needs": ["ID card", "Bill"]}])");
    auto& page = state_for(req);
    // The calls run from the inside out, and each part hands its result to the next: the steps,
    // then the application pack, then the closing banner. With one step in the timeline they share
    // a single page.
    closing_block(page, application_pack_page(page, next_steps_page(page)));
    const auto t = texts(1);
    const auto* line = find_drawn(t, c.line);
    ASSERT_NE(line, nullptr) << c.line;
    // The banner's top is 194 and the contact line's baseline lies 20.5 mm below it.
    EXPECT_NEAR(line->y, 194 + 20.5, 1e-3);  // a short timeline: the banner at its highest
    EXPECT_NE(find_drawn(t, "BRING: ID card  ·  Bill"), nullptr);
  }

  // The drawing's own size, its picture's pixel size and the box expected from them.
  struct Drawing {
    float width, height;
    std::uint32_t px, py;
    DrawingBox box;
  };
  // The boxes fit an area of 164 x 234 mm centred on (105, 155). At 200 x 100 the width rules: 164
  // wide, 82 high, and the square pixel size plays no part. With no size given the pixels set the
  // shape: 1000 x 3000 is 234 high and 78 wide.
  const Drawing drawings[] = {{200, 100, 10, 10, {23, 114, 164, 82}}, {0, 0, 1000, 3000, {66, 38, 78, 234}}};
  for (const auto& d : drawings) {
    const auto box = drawing_box(d.width, d.height, d.px, d.py);
    EXPECT_NEAR(box.x, d.box.x, 1e-3);
    EXPECT_NEAR(box.y, d.box.y, 1e-3);
    EXPECT_NEAR(box.w, d.box.w, 1e-3);
    EXPECT_NEAR(box.h, d.box.h, 1e-3);
  }
  fresh();
  const std::string good = base64_encode(print::testing::ppm_picture(30, 10));
  // Five drawings, two pages: text that is not base64, a blank string and bytes that decode but
  // form no usable picture are skipped without a page. The last one has no width or height and is
  // still drawn. With the builder's page that makes three.
  const auto req = read_proposal_request(R"({"drawings": [{"imageBase64": ")" + good + R"(", "width": 200, "height": 100},
      {"imageBase64": "@@not base64"}, {"imageBase64": "   "}, {"imageBase64": ")" + base64_encode("GIF89a") +
                                         R"("}, {"imageBase64": ")" + good + R"("}]})");
  auto& page = state_for(req);
  drawing_pages(page);
  EXPECT_EQ(page_count(), 3u);
}

}  // namespace
}  // namespace pos::solar
