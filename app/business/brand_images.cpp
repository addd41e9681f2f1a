// The brand pictures the documents print (logo, stamp, signature, registration certificate) and
// the signatories' signatures. These go to the cloud first; the cloud's rows are then mirrored
// here and the printing copies refreshed.
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "app/img/brand_pictures.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/account/account_calls.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/images.hpp"
#include "core/store/row_writes.hpp"

namespace pos {
namespace {

constexpr std::string_view kNotABrandPicture = "Not a picture this can set.";

// The picked file of a kind, ready to go up: pictures shrunk to the box they print in, the
// certificate as it is.
std::expected<Picture, std::string> brand_upload_file(std::string_view kind, std::string_view path) {
  if (kind == "registration") return brand_file_type(path);
  auto picked = picture_type(path);
  if (!picked) return picked;
  if (kind == "logo") return reencode_picture(*picked, 800, 800);
  if (kind == "stamp") return reencode_picture(*picked, 600, 600);
  if (kind == "signature") return reencode_picture(*picked, 800, 300);
  return picked;
}

// The local half of a change the cloud has taken: its rows into the mirror (an unpushed local
// change of a row wins), then the printing copies, then a sync round.
Gate<void> mirror_brand_rows(const App& app, std::string_view business_id, const Json& rows) {
  {
    auto guard = lock_db(*app.store);
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      if (auto applied = apply_cloud_row(*guard, "cloud_settings", row); !applied) {
        return std::unexpected(std::move(applied.error().text));
      }
    }
  }
  cache_logo_image(*app.cloud, *app.store, app.data_dir, business_id);
  cache_signature_images(*app.cloud, *app.store, app.data_dir, business_id);
  app_request_full_sync(app);
  return {};
}

Json address_or_null(const std::optional<std::string>& address) { return address ? Json(*address) : Json(nullptr); }

// The kind's settings set to `value` in the cloud, and for the logo the store banner to `banner`
// (the same address, or null when cleared): the rows the upsert stored.
Gate<Json> point_brand_settings(const App& app, std::string_view token, const std::string& business_id,
                                std::string_view kind, const std::vector<std::string>& keys, std::string_view value,
                                const Json& banner) {
  auto rows = upsert_cloud_settings(*app.cloud, token, business_id, keys, value);
  if (!rows) return std::unexpected(cloud_write_failure_sentence(rows.error()));
  if (kind == "logo") {
    auto patched = send_cloud_call(app, "PATCH", RestQuery::table("businesses").eq("id", business_id).build(), token,
                                   Json{{"store_banner_url", banner}}, "return=minimal");
    if (!patched) return std::unexpected(std::move(patched.error()));
  }
  return Json(std::move(*rows));
}

}  // namespace

CommandResult cmd_brand_images(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  Store& store = *app->store;
  return command_ok(Json{{"logo", address_or_null(business_logo_url(store, *business))},
                         {"stamp", address_or_null(cloud_setting_value(store, *business, "business_stamp_url"))},
                         {"signature", address_or_null(cloud_setting_value(store, *business, "business_signature_url"))},
                         {"registration",
                          address_or_null(cloud_setting_value(store, *business, "business_registration_url"))}});
}

CommandResult cmd_set_brand_image(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& kind = text_arg_at(args, 0);
  const std::string& path = text_arg_at(args, 1);
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  auto file = brand_upload_file(kind, path);
  if (!file) return command_error(file.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto keys = brand_setting_keys(kind);
  if (!keys) return command_error(std::string(kNotABrandPicture));
  auto place = stamped_place_now(*business, kind, file->extension);
  if (!place) return command_error(place.error());
  // A new picture gets a new place; the retry of one whose answer was lost stores it at the
  // first attempt's, so the settings point to the one file stored.
  std::string address;
  auto rows = upload_then_record_once(*app, *token, file->bytes, "set_brand_image " + *business + " " + kind, *place,
                                      file->content_type, [&](const std::string& stored) {
                                        address = stored;
                                        return point_brand_settings(*app, *token, *business, kind, *keys, stored,
                                                                    Json(stored));
                                      });
  if (!rows) return command_error(rows.error());
  if (auto mirrored = mirror_brand_rows(*app, *business, *rows); !mirrored) return command_error(mirrored.error());
  return command_ok(Json{{"url", address}});
}

CommandResult cmd_clear_brand_image(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& kind = text_arg_at(args, 0);
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto keys = brand_setting_keys(kind);
  if (!keys) return command_error(std::string(kNotABrandPicture));
  // The rows stay, emptied: the file itself is left in the storage.
  auto rows = point_brand_settings(*app, *token, *business, kind, *keys, "", Json(nullptr));
  if (!rows) return command_error(rows.error());
  if (auto mirrored = mirror_brand_rows(*app, *business, *rows); !mirrored) return command_error(mirrored.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_upload_signature(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  auto picked = picture_type(path);
  if (!picked) return command_error(picked.error());
  if (picked->extension != "png") {
    return command_error("A signature is a PNG, ideally with a transparent background. Save it as PNG and try again.");
  }
  const Picture signature = reencode_picture(*picked, 800, 300);
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto place = stamped_place_now(*business, "signatory", signature.extension);
  if (!place) return command_error(place.error());
  auto address = upload_public_file_once(*app, *token, signature.bytes, "upload_signature " + *business, *place,
                                         signature.content_type);
  if (!address) return command_error(address.error());
  return command_ok(Json(*address));
}

}  // namespace pos
