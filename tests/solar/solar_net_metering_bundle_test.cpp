// The net-metering package: the application followed by the uploads in slot order, photographs
// on pages of their own, and the uploads that cannot be used named on its last page. The forms
// are made here as in the application's tests; the package is read back with qpdf and poppler.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/util/base64.hpp"
#include "solar/pdf/net_metering_bundle.hpp"
#include "solar/pdf/pictures.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/print/pdf_readers.hpp"
#include "tests/print/tool_run.hpp"
#include "tests/solar/solar_pdf_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::solar {
namespace {

// A grey JPEG file, as a phone photo upload comes; in CMYK as print shops send them.
std::string bundle_test_jpeg(unsigned width, unsigned height, bool cmyk = false) {
  print::magick_ready();
  Magick::Image image(Magick::Geometry(width, height), Magick::Color("gray60"));
  if (cmyk) image.colorSpace(Magick::CMYKColorspace);
  image.magick("JPEG");
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// A one-page PDF `width` points wide.
std::string page_pdf(const std::filesystem::path& dir, int width) {
  return test::qpdf_fixture(dir, "page" + std::to_string(width),
                            "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                            "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                                " 400] >> endobj\n");
}

class SolarNetMeteringBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!print::testing::pdf_checkers_installed()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
    // A one-page A5 STELCO form is all the package's first part needs here.
    form = page_pdf(dir.path(), 420);
    io.form = [this](ElectricUtility) -> std::optional<std::string_view> { return form; };
  }
  BundleAttachment pdf_upload(std::string slot, int width, std::optional<std::string> name = std::nullopt) {
    return {std::move(slot), base64_encode(page_pdf(dir.path(), width)), "application/pdf", std::move(name)};
  }
  // The widths of the package's pages, in order.
  std::vector<int> widths(const std::string& bytes) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("bundle", bytes.data(), bytes.size());
    std::vector<int> out;
    for (auto page : pdf.getAllPages())
      out.push_back(static_cast<int>(page.getKey("/MediaBox").getArrayItem(2).getNumericValue() + 0.5));
    return out;
  }
  std::string saved(const std::string& bytes) {
    const auto path = (dir / "bundle.pdf").string();
    print::testing::write_bytes(path, bytes);
    EXPECT_EQ(print::testing::run_tool({"qpdf", "--check", path}).status, 0);
    return path;
  }
  pos::test::TempDir dir;
  std::string form;
  NetMeteringIo io;
};

TEST_F(SolarNetMeteringBundleTest, UploadsFollowTheSlotOrder) {
  NetMeteringBundleRequest request;
  request.attachments = {pdf_upload("panelDatasheet", 311), pdf_upload("sld", 312), pdf_upload("ownerId", 313),
                         pdf_upload("ownerId", 314), pdf_upload("engineerLicence", 315),
                         pdf_upload("buildingRegistration", 316), pdf_upload("ownerID", 317)};
  const auto with = build_net_metering_bundle(request, io);
  ASSERT_TRUE(with.has_value()) << with.error();
  EXPECT_EQ(widths(with->bytes), (std::vector<int>{420, 313, 314, 312, 316, 315, 311}));
  EXPECT_TRUE(with->left_out.empty());  // the slot typed wrong is not packed nor listed

  request.without_engineer = true;
  request.attachments.push_back({"engineerLicence", "", std::nullopt, "licence.pdf"});
  const auto without = build_net_metering_bundle(request, io);
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ(widths(without->bytes), (std::vector<int>{420, 313, 314, 312, 316, 311}));
  EXPECT_TRUE(without->left_out.empty());  // not even the empty licence is mentioned
  saved(without->bytes);
}

TEST_F(SolarNetMeteringBundleTest, UploadsThatCannotBeUsedAreListedLast) {
  const std::string heic = std::string("\0\0\0\x18" "ftypheic", 12) + std::string(64, '\0');
  const auto heic_reason = picture_for_pdf(heic, kBundlePictureSide);
  ASSERT_FALSE(heic_reason.has_value());
  NetMeteringBundleRequest request;
  request.attachments = {
      {"ownerId", "  \n ", std::nullopt, "owner card.jpg"},
      {"applicantId", "", "image/jpeg", "  "},
      {"sld", base64_encode("%PDF-1.4 nothing else"), "application/pdf", "diagram.pdf"},
      {"landPlan", base64_encode(heic), "image/heic", "plan.heic"},
      {"roofStructure", "@@@not base64@@@", std::nullopt, "roof.png"},
  };
  const auto bundle = build_net_metering_bundle(request, io);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  // The merge's refusal first, then this package's own, in slot order.
  EXPECT_EQ(bundle->left_out, (std::vector<LeftOutFile>{{"diagram.pdf", "damaged or incomplete"},
                                                        {"owner card.jpg", "empty or not downloaded"},
                                                        {"applicantId", "empty or not downloaded"},
                                                        {"plan.heic", heic_reason.error()},
                                                        {"roof.png", "empty or not downloaded"}}));
  const auto path = saved(bundle->bytes);
  EXPECT_EQ(print::testing::pdf_page_size(path).pages, 2);
  const std::string last = std::regex_replace(print::testing::pdf_text(path, 2), std::regex(R"(\s+)"), " ");
  for (const auto& file : bundle->left_out) {
    EXPECT_NE(last.find(file.label), std::string::npos) << last;
    EXPECT_NE(last.find(file.reason), std::string::npos) << last;
  }
  EXPECT_LT(last.find("diagram.pdf"), last.find("owner card.jpg")) << last;
}

TEST_F(SolarNetMeteringBundleTest, PhotographsAndPdfsByTheirMarks) {
  NetMeteringBundleRequest request;
  request.attachments = {
      {"ownerId", base64_encode(page_pdf(dir.path(), 333).substr(0)), "application/octet-stream", "CARD.PDF"},
      {"sld", base64_encode(print::testing::ppm_picture(400, 300)), "image/jpeg", "photo.jpg"},
      {"landPlan", base64_encode(bundle_test_jpeg(320, 240)), "image/jpeg", "plan.jpg"},
      {"roofStructure", base64_encode(bundle_test_jpeg(4000, 3000)), "image/jpeg", "roof.jpg"},
      {"buildingRegistration", base64_encode(bundle_test_jpeg(3000, 4000, true)), "image/jpeg", "registration.jpg"},
  };
  const auto bundle = build_net_metering_bundle(request, io);
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  EXPECT_TRUE(bundle->left_out.empty());
  const auto path = saved(bundle->bytes);
  EXPECT_EQ(widths(bundle->bytes), (std::vector<int>{420, 333, 595, 595, 595, 595}));
  const auto images = print::testing::run_tool({"pdfimages", "-list", "-f", "3", "-l", "3", path});
  EXPECT_NE(images.out.find(" 400   300 "), std::string::npos) << images.out;
  EXPECT_EQ(images.out.find(" jpeg "), std::string::npos) << images.out;
  // A JPEG photo is embedded as a JPEG file, not as its pixels compressed again.
  const auto photo = print::testing::run_tool({"pdfimages", "-list", "-f", "4", "-l", "4", path});
  EXPECT_NE(photo.out.find(" 320   240 "), std::string::npos) << photo.out;
  EXPECT_NE(photo.out.find(" jpeg "), std::string::npos) << photo.out;
  // Phone photos come down to the package's largest side, still JPEG files and in colour, a CMYK
  // one among them.
  const std::regex colour_jpeg(R"(image\s+(\d+)\s+(\d+)\s+rgb\s+3\s+8\s+jpeg)");
  for (const auto& [page, width, height] : {std::tuple{"5", "2400", "1800"}, std::tuple{"6", "1800", "2400"}}) {
    const auto listed = print::testing::run_tool({"pdfimages", "-list", "-f", page, "-l", page, path});
    std::smatch found;
    ASSERT_TRUE(std::regex_search(listed.out, found, colour_jpeg)) << listed.out;
    EXPECT_EQ(found[1], width) << listed.out;
    EXPECT_EQ(found[2], height) << listed.out;
  }

  // A 4,000 x 3,000 photograph fills the width inside the margins, centred up the page.
  const auto place = bundle_picture_place(4000, 3000);
  EXPECT_NEAR(place.width, 190.24, 0.01);
  EXPECT_NEAR(place.height, 142.68, 0.01);
  EXPECT_NEAR(place.y, 77.16, 0.01);
  EXPECT_NEAR(place.x, 9.877778, 0.001);
  const auto tall = bundle_picture_place(10, 4000);  // a sliver keeps at least a millimetre
  EXPECT_EQ(tall.width, 1.0f);
  EXPECT_NEAR(tall.height, kBundleBoxHeight, 0.01);
}

TEST_F(SolarNetMeteringBundleTest, NothingAttachedGivesTheApplicationAlone) {
  const auto pdf = net_metering_bundle_pdf(NetMeteringBundleRequest{}, io);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(widths(*pdf), (std::vector<int>{420}));
  const NetMeteringIo none{.form = [](ElectricUtility) -> std::optional<std::string_view> { return std::nullopt; }};
  EXPECT_EQ(net_metering_bundle_pdf(NetMeteringBundleRequest{}, none),
            std::unexpected(std::string("The STELCO application form is not part of this build.")));
}

}  // namespace
}  // namespace pos::solar
