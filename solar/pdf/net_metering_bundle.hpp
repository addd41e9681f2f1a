#pragma once
// The net-metering package: the filled application followed by the customer's uploads in the
// utility's slot order, photographs set one to an A4 page; every upload that cannot be used is
// named with its reason on a closing page instead of failing the package.
#include <expected>
#include <string>

#include "solar/paper_arms.hpp"
#include "solar/pdf/net_metering.hpp"
#include "solar/pdf/pdf_merge.hpp"

namespace pos::solar {

// The largest side a photograph is decoded to for its page.
inline constexpr std::uint32_t kBundlePictureSide = 2'400;
// A4 portrait with 28 pt margins: the box a photograph is fitted into, in mm.
inline constexpr float kBundleMargin = 28 * 25.4f / 72;
inline constexpr float kBundleBoxWidth = 210 - 2 * kBundleMargin, kBundleBoxHeight = 297 - 2 * kBundleMargin;

// Where a w x h px photograph is drawn on its page: mm from the page's lower-left corner.
struct BundlePicturePlace {
  float x = 0, y = 0, width = 0, height = 0;
};
BundlePicturePlace bundle_picture_place(std::uint32_t width, std::uint32_t height);

// The package and the files left out of it. Errors: the application's, the merge's and the
// left-out page's, unchanged.
std::expected<MergedPdf, std::string> build_net_metering_bundle(const NetMeteringBundleRequest& request,
                                                                const NetMeteringIo& io = {});
std::expected<std::string, std::string> net_metering_bundle_pdf(const NetMeteringBundleRequest& request,
                                                                const NetMeteringIo& io = {});

}  // namespace pos::solar
