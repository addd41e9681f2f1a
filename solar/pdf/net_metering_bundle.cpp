/*
 * Builds the package in two stages: each upload is first turned into a PDF of its own, then all of
 * them are merged behind the application form. An upload that fails either stage is recorded with
 * a reason and the work goes on, while a failure of the form, the merge or the closing page ends
 * it. Reasons from both stages must end up on a single closing page, which decides how merge_pdfs
 * is called.
 */
#include "solar/pdf/net_metering_bundle.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/util/text.hpp"
#include "print/pdf/word_template.hpp"
#include "solar/pdf/pack_contents.hpp"
#include "solar/pdf/pictures.hpp"

namespace pos::solar {

namespace {

constexpr std::string_view kBundleTitle = "Net metering application";

// The upload as a part of the package, or why it is left out.
std::expected<NamedPdf, std::string> bundle_part(const BundleAttachment& upload, const print::PdfBuilderIo& io) {
  std::string name = attachment_label(upload);
  const std::string_view content = trim_ws(upload.content_base64);
  // Missing content, undecodable base64 and a decoded length of zero all end in the one reason
  // below.
  auto bytes = content.empty() ? std::nullopt : print::decode_base64(content);
  if (!bytes || bytes->empty()) return std::unexpected(std::string("empty or not downloaded"));
  if (is_pdf_file(*bytes, upload.mime_type, upload.file_name)) return NamedPdf{std::move(name), std::move(*bytes)};
  // A phone photo goes in as a JPEG file again: compressing its pixels instead made the package
  // several times slower and larger.
  auto photo = photo_for_pdf(*bytes, kBundlePictureSide);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const auto place = bundle_picture_place(photo->picture.width, photo->picture.height);
  auto image = std::make_shared<const print::RgbImage>(std::move(photo->picture));
  auto jpeg = photo->jpeg ? std::make_shared<const std::string>(std::move(*photo->jpeg)) : nullptr;
  // The place is measured from the lower edge and the canvas from the top, hence the subtraction.
  // As the picture is centred, both distances agree: a 2400 x 1800 px photo is about 190.2 x 142.7
  // mm and stands 77.2 mm from either edge.
  auto page = print::build_pdf(upload.slot, 210, 297, std::nullopt, [&](print::PdfCanvas& canvas) {
    canvas.draw_image(image, place.x, 297 - place.y - place.height, place.width, place.height, jpeg);
  }, io);
  if (!page) return std::unexpected(std::move(page.error()));
  return NamedPdf{std::move(name), std::move(*page)};
}

}  // namespace

BundlePicturePlace bundle_picture_place(std::uint32_t width, std::uint32_t height) {
  // A side of 0 px counts as 1, so the divisions below stay finite.
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float scale = std::min(kBundleBoxWidth / w, kBundleBoxHeight / h);
  BundlePicturePlace place;
  place.width = std::max(w * scale, 1.0f);
  // A very flat picture would shrink to a hairline: 2400 x 10 px scales to 0.8 mm high and is
  // drawn 1 mm high instead.
  place.height = std::max(h * scale, 1.0f);
  place.x = kBundleMargin + (kBundleBoxWidth - place.width) / 2;
  place.y = kBundleMargin + (kBundleBoxHeight - place.height) / 2;
  return place;
}

std::expected<MergedPdf, std::string> build_net_metering_bundle(const NetMeteringBundleRequest& request,
                                                                const NetMeteringIo& io) {
  auto form = net_metering_application_pdf(request.utility, request.values, request.without_engineer, io);
  if (!form) return std::unexpected(std::move(form.error()));
  // The form has to stay first: merge_pdfs takes the first file as the base, and a base that
  // cannot be loaded fails the whole merge instead of being left out.
  std::vector<NamedPdf> parts{{"Application form", std::move(*form)}};
  std::vector<LeftOutFile> left_out;
  for (const std::string_view slot : kNetMeteringSlots) {
    // Filed without an engineer, a licence would only confuse the utility: it is not mentioned.
    if (request.without_engineer && slot == "engineerLicence") continue;
    for (const auto& upload : request.attachments) {
      if (upload.slot != slot) continue;
      auto part = bundle_part(upload, io.overlay);
      if (part)
        parts.push_back(std::move(*part));
      else
        left_out.push_back({attachment_label(upload), std::move(part.error())});
    }
  }
  // With a title, merge_pdfs adds its own closing page for files it has to leave out, so nothing
  // more is needed here.
  if (left_out.empty()) return merge_pdfs(parts, std::string(kBundleTitle));

  // Without a title the merge only reports what it left out. Passing one here could give the
  // package two closing pages, each with half of the list.
  auto bundle = merge_pdfs(parts, std::nullopt);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  std::vector<LeftOutFile> all = std::move(bundle->left_out);
  all.insert(all.end(), std::make_move_iterator(left_out.begin()), std::make_move_iterator(left_out.end()));
  auto page = pack_contents_page(kBundleTitle, all, io.overlay);
  if (!page) return std::unexpected(std::move(page.error()));
  // The bundle goes in as the base, which is not held to the size limit set for added files.
  auto joined = merge_pdfs({{"bundle", std::move(bundle->bytes)}, {"left out", std::move(*page)}}, std::nullopt);
  if (!joined) return std::unexpected(std::move(joined.error()));
  return MergedPdf{std::move(joined->bytes), std::move(all)};
}

std::expected<std::string, std::string> net_metering_bundle_pdf(const NetMeteringBundleRequest& request,
                                                                const NetMeteringIo& io) {
  auto bundle = build_net_metering_bundle(request, io);
  if (!bundle) return std::unexpected(std::move(bundle.error()));
  return std::move(bundle->bytes);
}

}  // namespace pos::solar
