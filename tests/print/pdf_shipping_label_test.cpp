// The shipping label as a PDF of the label stock: page sizes, the destination heading and icon,
// the package facts, the handling marks, the scale search and the QR of the order number.
#include <gtest/gtest.h>

#include "print/pdf/shipping_label_pdf.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print::shipping_label_tests {
namespace {

using namespace pos::print::testing;

ShippingLabel house_label() {
  ShippingLabel label;
  label.order_number = "DO-2025-0007";
  label.date_text = "05 Mar 2025";
  label.from_line = "Reef Mart \u00b7 Male'";
  label.title = "Mariyam Ali";
  label.detail_lines = {"Blue House, Hulhumale"};
  label.phone = "7654321";
  label.island_code = "K";
  label.island_line = "Kaafu Atoll";
  label.package_count = 3;
  return label;
}

class ShippingLabelPdf : public ::testing::Test {
 protected:
  std::string rendered(const ShippingLabel& label, const std::string& name) {
    auto pdf = render_shipping_label(label);
    EXPECT_TRUE(pdf.has_value()) << (pdf ? "" : pdf.error());
    const std::string path = (dir.path() / name).string();
    write_bytes(path, pdf.value_or(""));
    return path;
  }
  pos::test::TempDir dir;
};

TEST_F(ShippingLabelPdf, PagesOfTheLabelStock) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  struct Case {
    std::string size;
    double width_pt, height_pt;
  };
  for (const Case& c : {Case{"100x75", 283.46, 212.6}, Case{"4x6", 288, 432}, Case{"a5", 419.53, 595.28},
                        Case{"tiny-ish", 283.46, 212.6}}) {
    ShippingLabel label = house_label();
    std::tie(label.page_width_mm, label.page_height_mm) = label_page_size(c.size);
    const std::string path = rendered(label, c.size + ".pdf");
    expect_sound_pdf(path, "Shipping label DO-2025-0007");
    const PageSize size = pdf_page_size(path);
    EXPECT_NEAR(size.width_pt, c.width_pt, 0.5) << c.size;
    EXPECT_NEAR(size.height_pt, c.height_pt, 0.5) << c.size;
    EXPECT_EQ(size.pages, 1);
  }
  ShippingLabel thin = house_label();
  thin.page_width_mm = 10;
  EXPECT_EQ(render_shipping_label(thin).error(), "the label needs a real paper size");
}

TEST_F(ShippingLabelPdf, HouseAndVesselAndTheFacts) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  const std::string house = pdf_text(rendered(house_label(), "house.pdf"));
  for (const char* piece : {"FROM", "DELIVER TO", "MARIYAM ALI", "BLUE HOUSE, HULHUMALE", "TEL 7654321", "PKGS", "03",
                            "DATE", "05 Mar 2025", "DELIVERY NOTE", "DO-2025-0007"})
    EXPECT_NE(house.find(piece), std::string::npos) << piece << " in\n" << house;
  EXPECT_EQ(house.find("VESSEL"), std::string::npos);

  ShippingLabel boat = house_label();
  boat.vessel = true;
  boat.title = "Dhoni Blue";
  boat.package_count = 120;
  boat.package_weight = "12 kg";
  boat.tracking_line = "Pickup 4411";
  const std::string vessel = pdf_text(rendered(boat, "boat.pdf"));
  for (const char* piece : {"DELIVER TO VESSEL", "DHONI BLUE", "120", "WEIGHT", "12 kg", "PICKUP 4411"})
    EXPECT_NE(vessel.find(piece), std::string::npos) << piece << " in\n" << vessel;
  EXPECT_EQ(vessel.find(" 0120"), std::string::npos);
}

class ShippingLabelLayout : public CanvasTest {
 protected:
  // The filled shapes of the code column below the code box: the house or the boat.
  std::size_t icon_fills(const ShippingLabel& label) {
    const auto before = drawn_fills(*document, 0).size();
    ShippingLabelExtras extras;
    EXPECT_TRUE(draw_shipping_label(canvas.get(), *fonts, label, extras, 100, 150, 1));
    return drawn_fills(*document, 0).size() - before;
  }
};

TEST_F(ShippingLabelLayout, IconsMarksAndTheScaleSearch) {
  ShippingLabel vessel = house_label();
  vessel.vessel = true;
  // Bars, the code box, and then one house polygon or the boat's three.
  EXPECT_EQ(icon_fills(vessel) - icon_fills(house_label()), 2u);

  ShippingLabel all = house_label();
  all.is_fragile = all.handle_with_care = all.this_side_up = all.keep_dry = true;
  EXPECT_EQ(shipping_label_marks(all), (std::vector<HandlingMark>{HandlingMark::Fragile, HandlingMark::HandleWithCare,
                                                                  HandlingMark::ThisSideUp, HandlingMark::KeepDry}));
  all.handle_with_care = false;
  all.is_fragile = false;
  EXPECT_EQ(shipping_label_marks(all), (std::vector<HandlingMark>{HandlingMark::ThisSideUp, HandlingMark::KeepDry}));

  // A label that fits at no scale is still drawn, at 0.6, after every measuring pass.
  ShippingLabel crowded = house_label();
  crowded.order_number = std::string(60, 'W');
  int passes = 0;
  EXPECT_EQ(shipping_label_scale(*fonts, crowded, {}, &passes), 0.6f);
  EXPECT_EQ(passes, 47);
  // An ordinary label fits at the first scale that works, below the start.
  ShippingLabel tall = house_label();
  tall.page_width_mm = 101.6f;
  tall.page_height_mm = 152.4f;
  const float scale = shipping_label_scale(*fonts, tall, {}, &passes);
  EXPECT_GT(scale, 0.6f);
  EXPECT_TRUE(draw_shipping_label(nullptr, *fonts, tall, {}, 101.6f, 152.4f, scale));
  if (scale < 1.75f) EXPECT_FALSE(draw_shipping_label(nullptr, *fonts, tall, {}, 101.6f, 152.4f, scale + 0.025f));

  // A long island code that squeezes the destination under 40 % of the width does not fit.
  ShippingLabel wide_code = tall;
  wide_code.island_code = "KAAFUKAAFU";
  EXPECT_FALSE(draw_shipping_label(nullptr, *fonts, wide_code, {}, 101.6f, 152.4f, 1.75f));
}

// The marks are the built-in packaging pictures, with this side up drawn as an icon between them,
// left to right in the order of the flags and right-aligned in the band; a picture that does not
// decode is left off.
TEST_F(ShippingLabelLayout, HandlingMarksArePicturesInTheirOrder) {
  const std::vector<HandlingMark> all = {HandlingMark::Fragile, HandlingMark::HandleWithCare, HandlingMark::ThisSideUp,
                                         HandlingMark::KeepDry};
  const auto marks = prepare_handling_marks(all);
  ASSERT_EQ(marks.size(), 4u);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].mark, all[i]);
    EXPECT_EQ(marks[i].picture.has_value(), all[i] != HandlingMark::ThisSideUp) << i;
    if (!marks[i].picture) continue;
    EXPECT_EQ(marks[i].picture->width, 200u);
    EXPECT_EQ(marks[i].picture->height, 200u);
    // A black frame on white: the corner pixel is ink, the middle of the frame's inside is paper.
    const auto& rgb = marks[i].picture->rgb;
    EXPECT_LT(rgb[(6 * 200 + 6) * 3], 40) << i;
    EXPECT_GT(rgb[(20 * 200 + 20) * 3], 215) << i;
  }
  // The three pictures are three different drawings.
  EXPECT_NE(marks[0].picture->rgb, marks[1].picture->rgb);
  EXPECT_NE(marks[1].picture->rgb, marks[3].picture->rgb);

  const auto broken_glass = prepare_handling_marks(all, [](HandlingMark m) -> std::optional<std::string_view> {
    if (m == HandlingMark::Fragile) return std::string_view("not a picture");
    return handling_mark_picture(m);
  });
  ASSERT_EQ(broken_glass.size(), 3u);
  EXPECT_EQ(broken_glass[0].mark, HandlingMark::HandleWithCare);
  EXPECT_EQ(broken_glass[1].mark, HandlingMark::ThisSideUp);

  ShippingLabel label = house_label();
  ShippingLabelExtras extras;
  extras.marks = marks;
  ASSERT_TRUE(draw_shipping_label(canvas.get(), *fonts, label, extras, 100, 150, 1));
  std::vector<PdfImageOp> images;
  for (const auto& op : document->pages()[0].ops)
    if (const auto* im = std::get_if<PdfImageOp>(&op)) images.push_back(*im);
  ASSERT_EQ(images.size(), 3u);
  const float k = 1.0f, m = 3.4f * k, side = 7 * k, between = 1.4f * k;
  const float right = 100 - m;
  // Fragile first, handle with care next, then a gap where the icon stands, keep dry at the right end.
  EXPECT_NEAR(images[0].x, right - 4 * side - 3 * between, 1e-3);
  EXPECT_NEAR(images[1].x, right - 3 * side - 2 * between, 1e-3);
  EXPECT_NEAR(images[2].x, right - side, 1e-3);
  for (const auto& im : images) {
    EXPECT_NEAR(im.w, side, 1e-3);
    EXPECT_NEAR(im.h, side, 1e-3);
    EXPECT_NEAR(im.y, images[0].y, 1e-3);
  }
  EXPECT_EQ(images[0].image->rgb, marks[0].picture->rgb);
  EXPECT_EQ(images[2].image->rgb, marks[3].picture->rgb);
  // The this-way-up icon fills the gap: two arrows and two bars.
  std::size_t in_gap = 0;
  for (const auto& f : drawn_fills(*document, 0)) {
    const float x = f.points[0].x;
    in_gap += x > images[1].x + side && x < images[2].x && f.points[0].y >= images[0].y - 1e-3 &&
              f.points[0].y <= images[0].y + side;
  }
  EXPECT_EQ(in_gap, 4u);
}

TEST_F(ShippingLabelLayout, NamesEndInAnEllipsisPastTheirLines) {
  const auto lines = wrap_with_ellipsis(*fonts, kBold, "ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE TEN", 6, 30, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].ends_with("\u2026")) << lines[2];
  EXPECT_LE(canvas->text_width(kBold, lines[2], 6 * 72 / 25.4f), 30.01f);
  EXPECT_EQ(wrap_with_ellipsis(*fonts, kBold, "  ", 6, 30, 3).size(), 0u);
}

TEST_F(ShippingLabelPdf, TheMarksPicturesAreInTheFile) {
  if (!pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  ShippingLabel label = house_label();
  std::tie(label.page_width_mm, label.page_height_mm) = label_page_size("4x6");
  label.is_fragile = label.handle_with_care = label.this_side_up = label.keep_dry = true;
  const std::string path = rendered(label, "marks.pdf");
  expect_sound_pdf(path, "Shipping label DO-2025-0007");
  const std::string list = run_tool({"pdfimages", "-list", path}).out;
  std::size_t pictures = 0;
  for (std::size_t at = list.find("  200   200 "); at != std::string::npos; at = list.find("  200   200 ", at + 1)) ++pictures;
  EXPECT_EQ(pictures, 3u) << list;
  label.is_fragile = label.handle_with_care = label.keep_dry = false;
  const std::string icon_only = run_tool({"pdfimages", "-list", rendered(label, "icon.pdf")}).out;
  EXPECT_EQ(icon_only.find("  200   200 "), std::string::npos) << icon_only;
}

TEST_F(ShippingLabelPdf, TheQrCarriesTheOrderNumber) {
  if (!pdf_readers_installed() || !tool_installed("zbarimg")) GTEST_SKIP() << "poppler-utils and zbar-tools are needed";
  ShippingLabel label = house_label();
  std::tie(label.page_width_mm, label.page_height_mm) = label_page_size("4x6");
  const std::string path = rendered(label, "qr.pdf");
  EXPECT_NE(pdf_qr_codes_at(path, (dir.path() / "qr").string(), 300, 1).find("QR-Code:DO-2025-0007"), std::string::npos);
}

}  // namespace
}  // namespace pos::print::shipping_label_tests
