// The verification code as printed and its QR codes, decoded back by an independent reader.
#include <gtest/gtest.h>

#include "print/verification.hpp"
#include "tests/print/zbar_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

TEST(PrintVerification, DigitsGroupingAndAddress) {
  EXPECT_EQ(verification_digits("12345-67890"), "1234567890");
  EXPECT_EQ(verification_digits("\xd9\xa1" "2a3"), "23");  // other Unicode digits are dropped
  EXPECT_EQ(verification_code_text("INV-12345-67890"), "12345 67890");
  EXPECT_EQ(verification_code_text("123456789"), "123456789");
  EXPECT_EQ(verification_code_text("12345678901"), "12345678901");
  EXPECT_EQ(verification_code_text("none"), "");
  EXPECT_EQ(verification_code_or_none(std::string("12345-67890")), std::optional<std::string>("12345-67890"));
  EXPECT_EQ(verification_code_or_none(std::string("abc")), std::nullopt);
  EXPECT_EQ(verification_code_or_none(std::nullopt), std::nullopt);
  EXPECT_EQ(verification_url("12345-67890"), "HTTPS://VERIFY.RADIDEV.APP/VERIFY/1234567890");
}

TEST(PrintVerification, DarkRunsCoverEveryDarkModuleOnce) {
  QrMatrix m{4, {true, true, true, true,  //
                 false, false, false, false,  //
                 true, false, true, true,  //
                 false, true, false, false}};
  EXPECT_EQ(qr_dark_runs(m), (std::vector<DarkRun>{{0, 0, 4}, {2, 0, 1}, {2, 2, 2}, {3, 1, 1}}));
}

TEST(PrintVerification, SvgHasQuietZoneAndOnePathStepPerDarkModule) {
  auto svg = verification_qr_svg("hi");
  ASSERT_TRUE(svg.has_value());
  EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" "
                               "shape-rendering=\"crispEdges\"><rect width=\"29\" height=\"29\" fill=\"#fff\"/>"
                               "<path d=\"M4 4h1v1h-1zM5 4h1v1h-1z"));
  EXPECT_TRUE(svg->ends_with("\" fill=\"#000\"/></svg>"));
  EXPECT_FALSE(verification_qr_svg(std::string(8000, 'x')).has_value());
}

TEST(PrintVerification, QrDecodesBackToItsAddress) {
  if (!testing::zbarimg_installed()) GTEST_SKIP() << "zbarimg is not installed (zbar-tools); decoding not checked";
  test::TempDir dir;
  auto m = draw_verification_qr("INV-12345-67890");
  ASSERT_TRUE(m.has_value());
  const std::string path = (dir / "qr.pgm").string();
  testing::write_qr(path, *m);
  EXPECT_EQ(testing::zbar_decode(path), "QR-Code:HTTPS://VERIFY.RADIDEV.APP/VERIFY/1234567890");

  // The SVG maker's symbol (level M) of an ordinary address decodes too.
  auto link = make_qr("https://pay.example.test/l/AbC?x=1", 'M');
  ASSERT_TRUE(link.has_value());
  testing::write_qr(path, *link);
  EXPECT_EQ(testing::zbar_decode(path), "QR-Code:https://pay.example.test/l/AbC?x=1");
}

}  // namespace
}  // namespace pos::print
