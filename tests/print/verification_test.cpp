// The verification code as printed and its QR codes, decoded back by an independent reader.
#include <gtest/gtest.h>

#include "core/util/log.hpp"
#include "print/verification.hpp"
#include "print/print_text.hpp"
#include "tests/print/zbar_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

TEST(PrintVerification, DigitsGroupingAndAddress) {
  EXPECT_EQ(verification_digits("12345-67890"), "1234567890");
  // The first two bytes are the UTF-8 form of an Arabic-Indic digit one. The literal is split
  // because the hex escape would otherwise swallow the "2a3" that follows.
  EXPECT_EQ(verification_digits("\xd9\xa1" "2a3"), "23");  // other Unicode digits are dropped
  // Only a code of exactly ten digits is shown in two groups of five; the nine and eleven digits
  // below stay in one piece.
  EXPECT_EQ(verification_code_text("INV-12345-67890"), "12345 67890");
  EXPECT_EQ(verification_code_text("123456789"), "123456789");
  EXPECT_EQ(verification_code_text("12345678901"), "12345678901");
  EXPECT_EQ(verification_code_text("none"), "");
  EXPECT_EQ(verification_code_or_none(std::string("12345-67890")), std::optional<std::string>("12345-67890"));
  // A code without a single digit is treated like a missing one, while a usable code comes back as
  // written, with its dash.
  EXPECT_EQ(verification_code_or_none(std::string("abc")), std::nullopt);
  EXPECT_EQ(verification_code_or_none(std::nullopt), std::nullopt);
  // The whole address is in upper case, which lets a QR code use its compact alphanumeric mode;
  // lower-case letters would need byte mode and more modules.
  EXPECT_EQ(verification_url("12345-67890"), "HTTPS://VERIFY.RADIDEV.APP/VERIFY/1234567890");
}

TEST(PrintVerification, BaseMustBeAHostAndPathEndingInVerify) {
  struct Case {
    const char* value;
    bool sane;
  };
  // The ending is compared with case and must belong to the path itself, so a query or fragment
  // that ends in /verify does not count. A port must be a usable number: 0 and 99999 are both
  // refused.
  const Case cases[] = {
      {"verify.radidev.app/verify", true},
      {"docs.example.com/mv/verify", true},
      {"localhost:8443/verify", true},
      {"my-shop.example.com/a_b/c~d/v.1/verify", true},
      {"https://verify.radidev.app/verify", false},  // a scheme
      {"//verify.radidev.app/verify", false},
      {"verify.radidev.app", false},                 // no path
      {"verify.radidev.app/", false},
      {"verify.radidev.app/check", false},            // path not ending in /verify
      {"verify.radidev.app/verify/", false},
      {"verify.radidev.app/verifyx", false},
      {"verify.radidev.app/Verify", false},
      {"verify.radidev.app//verify", false},
      {"verify.radidev.app/../verify", false},
      {"verify.radidev.app/verify?x=1&y=/verify", false},
      {"verify.radidev.app/a b/verify", false},
      {"verify.radidev.app/verify#/verify", false},
      {"user@verify.radidev.app/verify", false},
      {"-bad.example.com/verify", false},
      {"a..b/verify", false},
      {"host:/verify", false},
      {"host:99999/verify", false},
      {"host:0/verify", false},
      {"/verify", false},
      {" verify.radidev.app/verify", false},
      {"verify.radidev.app/verify\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sane_verification_base(c.value), c.sane) << '"' << c.value << '"';
  // The built-in base is the fallback for refused values, so it has to pass the same check.
  EXPECT_TRUE(is_sane_verification_base(built_in_verification_base()));
}

TEST(PrintVerification, BaseFollowsTheEnvironmentWhenSaneElseTheBuiltInOneWithAWarning) {
  std::vector<std::string> warnings;
  // The callback writes into the local vector by reference, so the destination has to be removed
  // before that vector goes out of scope.
  const int handle = add_log_destination(LogFilter::parse("pos_print::verify=warn"),
                                         [&](LogLevel, std::string_view line) { warnings.emplace_back(line); });
  const std::string built_in(built_in_verification_base());
  {
    test::ScopedEnv unset("RADIDEV_VERIFICATION_BASE", nullptr);
    EXPECT_EQ(verification_base(), built_in);
  }
  {
    test::ScopedEnv set("RADIDEV_VERIFICATION_BASE", "docs.example.com/mv/verify");
    EXPECT_EQ(verification_base(), "docs.example.com/mv/verify");
    EXPECT_EQ(verification_url("12345-67890"), "HTTPS://DOCS.EXAMPLE.COM/MV/VERIFY/1234567890");
  }
  {
    test::ScopedEnv empty("RADIDEV_VERIFICATION_BASE", "");
    EXPECT_EQ(verification_base(), built_in);
  }
  // Neither an unset nor an empty variable is a mistake worth a warning, and a good value is not
  // one either.
  EXPECT_TRUE(warnings.empty());
  {
    test::ScopedEnv bad("RADIDEV_VERIFICATION_BASE", "https://evil.example.com/verify");
    EXPECT_EQ(verification_base(), built_in);
    EXPECT_EQ(verification_base(), built_in);  // the same bad value is warned about once
    // The address is built from the same checked base, so a refused value cannot reach a printed
    // code. This is the third use of the bad value, and still just one warning is expected.
    EXPECT_EQ(verification_url("1"), "HTTPS://" + unicode_upper(built_in) + "/1");
  }
  remove_log_destination(handle);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("RADIDEV_VERIFICATION_BASE is not a host and path ending in /verify; using " + built_in),
            std::string::npos);
  // The warning names the variable and the base used instead, but does not repeat the refused
  // value.
  EXPECT_EQ(warnings[0].find("evil"), std::string::npos);
}

TEST(PrintVerification, DarkRunsCoverEveryDarkModuleOnce) {
  QrMatrix m{4, {true, true, true, true,  //
                 false, false, false, false,  //
                 true, false, true, true,  //
                 false, true, false, false}};
  // Each run is row, first column and length, and the matrix is stored row by row. Row 2 is dark
  // at columns 0, 2 and 3, which gives {2, 0, 1} and {2, 2, 2}; row 1 has no dark module and gives
  // no run. A run ends at the edge of its row.
  EXPECT_EQ(qr_dark_runs(m), (std::vector<DarkRun>{{0, 0, 4}, {2, 0, 1}, {2, 2, 2}, {3, 1, 1}}));
}

TEST(PrintVerification, SvgHasQuietZoneAndOnePathStepPerDarkModule) {
  auto svg = verification_qr_svg("hi");
  ASSERT_TRUE(svg.has_value());
  // The short text fits the smallest symbol, 21 modules wide. A quiet zone of 4 on each side makes
  // 21 + 8 = 29, and the first dark module is therefore drawn at 4,4.
  EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" "
                               "shape-rendering=\"crispEdges\"><rect width=\"29\" height=\"29\" fill=\"#fff\"/>"
                               "<path d=\"M4 4h1v1h-1zM5 4h1v1h-1z"));
  EXPECT_TRUE(svg->ends_with("\" fill=\"#000\"/></svg>"));
  // 8000 characters are more than the largest QR symbol can hold, so there is no picture rather
  // than a cut-off one.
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
  // The same file is written again, so the first symbol must have been decoded before this point.
  // The mixed-case address has to come back exactly, since this path does not change it to upper
  // case.
  testing::write_qr(path, *link);
  EXPECT_EQ(testing::zbar_decode(path), "QR-Code:https://pay.example.test/l/AbC?x=1");
}

}  // namespace
}  // namespace pos::print
