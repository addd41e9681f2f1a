/*
 * Builds time-stamped object paths, posts files to the upload function as a multipart form, and
 * records the addresses of brand pictures. Both upload_stamped_image overloads take the time, let
 * the matching stamped_place check and build the path, and hand over to upload_public_file, which
 * returns the public address. upload_brand_image sits on top: it looks up the setting keys,
 * uploads, then writes the address into the settings. A failed step returns its error and stops
 * those after it.
 */
#include "cloud/uploads/public_uploads.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "cloud/account/account_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/text/cleaning.hpp"
#include "cloud/uploads/multipart.hpp"
#include "core/util/clock.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

struct BrandKind {
  std::string_view kind;
  std::vector<std::string> keys;
};

// Built on the first call and kept. A kind with several keys gets the same address under each of
// them when upload_brand_image saves.
const std::array<BrandKind, 4>& brand_kinds() {
  static const std::array<BrandKind, 4> kinds = {{{"logo", {"businessLogo", "site_logo_url"}},
                                                  {"stamp", {"business_stamp_url"}},
                                                  {"signature", {"business_signature_url"}},
                                                  {"registration", {"business_registration_url"}}}};
  return kinds;
}

}  // namespace

bool allowed_upload_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 7> kAllowed = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "pdf"};
  // The comparison is exact, so "PNG" is not found; stamped_place lower-cases the extension before
  // asking.
  for (auto e : kAllowed) {
    if (e == extension) return true;
  }
  return false;
}

CloudResult<StampedPlace> stamped_place(std::string_view business_id, std::string_view name,
                                        std::string_view extension, std::int64_t unix_ms) {
  // Cleaning drops characters instead of failing, so a name such as "../" comes out empty and is
  // caught by the test further down.
  const auto business = safe_path_segment(business_id);
  const auto safe_name = safe_path_segment(name);
  const auto ext = ascii_lower(extension);
  if (!allowed_upload_extension(ext)) return std::unexpected(CloudError::api("That kind of file cannot be uploaded."));
  if (business.empty() || safe_name.empty()) return std::unexpected(CloudError::api("That file name cannot be used."));
  // Business "b-1", name "logo", extension "PNG" and time 1700000000000 give
  // "business-assets/b-1/logo-1700000000000.png" and the file name "logo.png".
  return StampedPlace{"business-assets/" + business + "/" + safe_name + "-" + std::to_string(unix_ms) + "." + ext,
                      safe_name + "." + ext};
}

CloudResult<StampedPlace> stamped_place(std::string_view business_id, const UploadFolder& folder, std::string_view name,
                                        std::string_view extension, std::int64_t unix_ms) {
  const auto business = safe_path_segment(business_id);
  const auto safe_name = safe_path_segment(name);
  const auto ext = ascii_lower(extension);
  // `ext` is lower-cased but the caller's list is not, so an entry written "PNG" would match
  // nothing.
  const bool allowed = std::find(folder.extensions.begin(), folder.extensions.end(), ext) != folder.extensions.end();
  if (!allowed || ext.empty()) return std::unexpected(CloudError::api("That kind of file cannot be uploaded."));
  // The folder and extension must pass through the cleaner unchanged: "store/front" would become
  // "storefront" and is refused, and so is "tar.gz" even when listed. `safe_name` is left out of
  // the test on purpose of the contract in the header.
  if (business.empty() || folder.folder.empty() || safe_path_segment(folder.folder) != folder.folder ||
      safe_path_segment(ext) != ext) {
    return std::unexpected(CloudError::api("That file name cannot be used."));
  }
  // The folder is part of both results. With "storefront" and an empty cleaned name they end in
  // "storefront/-1700000000000.png" and "storefront/.png".
  const std::string named = std::string(folder.folder) + "/" + safe_name;
  return StampedPlace{"business-assets/" + business + "/" + named + "-" + std::to_string(unix_ms) + "." + ext,
                      named + "." + ext};
}

CloudResult<std::string> upload_public_file(const CloudClient& client, std::string_view token, std::string_view bytes,
                                            std::string_view object_path, std::string_view file_name,
                                            std::string_view content_type) {
  // Checked before anything is sent, because multipart_form writes the type into a part's header
  // as it stands.
  if (auto problem = mime_type_problem(content_type)) return std::unexpected(CloudError::api(*problem));
  auto path = RestQuery::function("zivavavede-upload-to-r2").build();
  if (!path) return std::unexpected(path.error());
  const auto form = multipart_form({
      FormPart{"file", std::string(bytes), std::string(file_name), std::string(content_type)},
      FormPart{"path", std::string(object_path), std::nullopt, std::nullopt},
      FormPart{"contentType", std::string(content_type), std::nullopt, std::nullopt},
  });
  auto req = cloud_request(client, "POST", *path, token);
  // The header names the boundary, so it has to come from the same multipart_form call as the
  // body.
  req.header("Content-Type", form.content_type).body(form.body);
  auto answer = send_cloud_json(req);
  if (!answer) return std::unexpected(strip_status_prefix(answer.error()));
  if (answer->is_object()) {
    // Callers store or show this address, so an answer without a text "publicUrl" is an error even
    // though the request itself succeeded.
    if (auto it = answer->find("publicUrl"); it != answer->end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(CloudError::api("The upload gave no address."));
}

CloudResult<std::string> upload_stamped_image(const CloudClient& client, std::string_view token,
                                              std::string_view bytes, std::string_view business_id,
                                              std::string_view name, std::string_view extension,
                                              std::string_view content_type) {
  using namespace std::chrono;
  // Milliseconds since the epoch. They give repeated uploads of one name different paths, unless
  // two fall in the same millisecond.
  const auto ms = duration_cast<milliseconds>(clock().now().time_since_epoch()).count();
  auto place = stamped_place(business_id, name, extension, ms);
  if (!place) return std::unexpected(place.error());
  return upload_public_file(client, token, bytes, place->object_path, place->file_name, content_type);
}

CloudResult<std::string> upload_stamped_image(const CloudClient& client, std::string_view token,
                                              std::string_view bytes, std::string_view business_id,
                                              const UploadFolder& folder, std::string_view name,
                                              std::string_view extension, std::string_view content_type) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(clock().now().time_since_epoch()).count();
  // The folder overload applies the caller's extension list in place of the built-in one.
  auto place = stamped_place(business_id, folder, name, extension, ms);
  if (!place) return std::unexpected(place.error());
  return upload_public_file(client, token, bytes, place->object_path, place->file_name, content_type);
}

std::optional<std::vector<std::string>> brand_setting_keys(std::string_view kind) {
  for (const auto& k : brand_kinds()) {
    // Kinds match exactly, case included: "Logo" gives none.
    if (k.kind == kind) return k.keys;
  }
  return std::nullopt;
}

CloudResult<BrandUpload> upload_brand_image(const CloudClient& client, std::string_view token,
                                            std::string_view bytes, std::string_view business_id,
                                            std::string_view kind, std::string_view extension,
                                            std::string_view content_type) {
  // Looked up before the upload, so an unknown kind sends nothing.
  const auto keys = brand_setting_keys(kind);
  if (!keys) return std::unexpected(CloudError::api("Not a picture this can set."));
  // `kind` doubles as the picture's name, giving paths such as ".../stamp-<ms>.png".
  auto address = upload_stamped_image(client, token, bytes, business_id, kind, extension, content_type);
  if (!address) return std::unexpected(address.error());
  // Needs the address, so it follows the upload. If it fails, the error is returned with the
  // picture already stored.
  auto saved = upsert_cloud_settings(client, token, business_id, *keys, *address);
  if (!saved) return std::unexpected(saved.error());
  if (kind == "logo") {
    // The id filter confines the PATCH to this business; in PostgREST an update without a filter
    // applies to every row it may reach.
    auto path = RestQuery::table("businesses").eq("id", business_id).build();
    if (!path) return std::unexpected(path.error());
    auto req = cloud_request(client, "PATCH", *path, token);
    // "return=minimal" asks PostgREST to send no rows back; success is all that is checked here.
    req.header("Prefer", "return=minimal").json(Json{{"store_banner_url", *address}});
    if (auto patched = send_cloud_json(req); !patched) return std::unexpected(strip_status_prefix(patched.error()));
  }
  // Moved out last, because the settings and the banner both read the address before this.
  return BrandUpload{std::move(*address), std::move(*saved)};
}

}  // namespace pos
