/*
 * Checks what the user typed about a new business, has it made in the cloud or in this device's
 * store, and answers with the sign-in state plus warnings. Both ways take the record from the
 * command's payload, put the phone in international form and refuse an unknown mode before a
 * business is made. Then they part: the cloud way needs a session and ends in `finish_sign_in`,
 * while the local way refuses one and opens the business and loads the profile itself. Product
 * suggestions stand apart: they need an access token and touch no business.
 */
#include "app/account/new_business_commands.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/account/businesses_here.hpp"
#include "app/account/password_sign_in.hpp"
#include "app/img/picked_files.hpp"
#include "app/local_shop_hook.hpp"
#include "app/records/command_arguments.hpp"
#include "app/records/result_records.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/business/create_business.hpp"
#include "cloud/business/web_app.hpp"
#include "cloud/jobs/staged_files.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kChooseMode = "Choose what the business sells.";
// 5 * 1024 * 1024 bytes. The check below uses `>`, so a file of exactly this size is still
// accepted.
constexpr std::size_t kLogoLimit = 5242880;

// The logo picked for a cloud business, checked by its extension and size.
Gate<Picture> business_logo(const std::string& path) {
  if (auto picked = ensure_picked_file(path); !picked) return std::unexpected(picked.error());
  const std::filesystem::path file(path);
  // `extension()` keeps the dot, which `substr(1)` drops; on an empty string that call would
  // throw, hence the test first. "shop.PNG" gives "PNG", lowered below to "png"; a name without an
  // extension ends in the refusal.
  std::string ext = file.has_extension() ? file.extension().string().substr(1) : std::string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Picture logo;
  if (ext == "png") {
    logo.extension = "png";
    logo.content_type = "image/png";
  } else if (ext == "jpg" || ext == "jpeg") {
    // Both spellings leave here under one extension, so "a.jpeg" becomes jpg.
    logo.extension = "jpg";
    logo.content_type = "image/jpeg";
  } else if (ext == "webp") {
    logo.extension = "webp";
    logo.content_type = "image/webp";
  } else {
    return std::unexpected("The logo has to be a PNG, JPEG or WebP picture.");
  }
  auto bytes = read_whole_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kLogoLimit) return std::unexpected("That logo is over 5 MB. Use a smaller one.");
  logo.bytes = std::move(*bytes);
  return logo;
}

CommandResult setup_answer(AuthState auth, std::vector<std::string> warnings) {
  return std::string(write_setup_result(SetupResult{std::move(auth), std::move(warnings)}));
}

}  // namespace

CommandResult cmd_create_business(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto record = new_business_arg("create_business", args.payload ? *args.payload : Json(nullptr));
  if (!record) return command_error(record.error().message);
  const auto logo_path = optional_text_arg(args, 1);
  record->phone = international_phone_number(record->phone);
  if (!known_business_mode(record->mode)) return command_error(std::string(kChooseMode));
  std::optional<Picture> logo;
  // A missing or empty path means no logo. A path that fails the check ends the command before a
  // business is made.
  if (logo_path && !logo_path->empty()) {
    auto checked = business_logo(*logo_path);
    if (!checked) return command_error(checked.error());
    logo = std::move(*checked);
  }
  // Asked for after the checks above, so a wrong mode or logo is reported first, signed in or not.
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in first.");
  auto made = create_cloud_business(*app->cloud, *token, session_user_id(*session), session_user_email(*session),
                                    *record, logo);
  if (!made) return command_error(cloud_write_failure_sentence(made.error()));
  log_info(kAccountLog, "business created business={}", made->business_id);
  if (record->storefront_enabled) enable_local_shop_for_business(*app, made->business_id);
  // The new id goes in as the preferred one: a user who already had two businesses lands in this
  // third one, where passing none would open nothing. An error here does not mean the business was
  // not made; it has existed since the call above.
  auto auth = finish_sign_in(*app, made->business_id);
  if (!auth) return command_error(auth.error());
  return setup_answer(std::move(*auth), std::move(made->warnings));
}

CommandResult cmd_create_local_business(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto record = new_business_arg("create_local_business", args.payload ? *args.payload : Json(nullptr));
  if (!record) return command_error(record.error().message);
  if (current_session(*app)) {
    return command_error("You are signed in, so the business is made online. Sign out to make one only on this device.");
  }
  record->phone = international_phone_number(record->phone);
  if (!known_business_mode(record->mode)) return command_error(std::string(kChooseMode));
  // The name is optional in the record, so its presence is tested before it is read; a name of
  // only blanks counts as missing.
  if (!record->owner_name || is_blank(*record->owner_name)) {
    return command_error("Type your own name: you are the business's owner.");
  }
  auto seed = local_business_rows(*record);
  if (!seed) return command_error(cloud_error_message(seed.error()));
  // Blank text is passed on as no value, not as an empty one: an email of two spaces is trimmed to
  // "" and becomes nullopt.
  const auto text_if_filled = [](const std::string& text) {
    return is_blank(text) ? std::optional<std::string>() : std::optional<std::string>(text);
  };
  std::string business_id;
  {
    // The rows were built before the lock is taken, and the store is let go again before the
    // business is opened. `seed->business` is moved out here, so it must not be read afterwards.
    auto guard = lock_db(*app->store);
    auto made = create_local_business_rows(*guard, record->owner_name, text_if_filled(std::string(trim_ws(record->email))),
                                           text_if_filled(record->phone), std::move(seed->business), seed->rows);
    if (!made) return command_error(made.error().text);
    business_id = std::move(*made);
  }
  log_info(kAccountLog, "business made on this device, no account business={}", business_id);
  if (record->storefront_enabled) enable_local_shop_for_business(*app, business_id);
  if (auto opened = open_business_here(*app, business_id); !opened) return command_error(opened.error());
  // Loaded directly, not through `finish_sign_in`, which would first pull the business list from
  // the cloud.
  auto auth = load_profile(*app);
  if (!auth) return command_error(auth.error());
  return setup_answer(std::move(*auth), {"Your logo, products and delivery areas are added once you connect an "
                                         "RADIDEV account; add products now under Products."});
}

CommandResult cmd_suggest_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  Json body = {{"mode", "suggest"},
               {"businessName", text_arg_at(args, 0)},
               {"industry", text_arg_at(args, 1)},
               {"currency", text_arg_at(args, 2)},
               {"businessMode", text_arg_at(args, 3)},
               {"count", 4}};
  // A missing token is answered with an error, unlike a failed request further down, which is
  // logged and answered with an empty list so that setup can go on without suggestions.
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The web app takes the user's token as its proof of who asks: only to the web app's own https
  // address, with no key of the cloud, and redirects are not followed.
  auto req = plain_request(*app->cloud, "POST", web_app_base() + "/api/parse-products");
  req.header("Authorization", "Bearer " + *token);
  req.json(body);
  auto answer = send_cloud_json(req);
  if (!answer) {
    log_warn("pos_cloud::account", "onboarding: product guess failed: {}", cloud_error_message(answer.error()));
    return command_ok(Json::array());
  }
  if (answer->is_object()) {
    // Passed on only when it is an array: {"products": [...]} gives that array, while {"products":
    // null} or a bare array falls through to the empty list.
    if (auto products = answer->find("products"); products != answer->end() && products->is_array()) {
      return command_ok(*products);
    }
  }
  return command_ok(Json::array());
}

}  // namespace pos
