// The bank accounts customers pay into: listed, saved, counted, removed while no payment names
// them, and given uploaded logos.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "app/img/brand_pictures.hpp"
#include "app/support/cloud_access.hpp"
#include "core/books/bank_account_removal.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/registry.hpp"
#include "core/store/rows.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Tests for ASCII capitals only, so callers trim and uppercase first: "MY" passes, "my" and "MYS"
// do not.
bool two_upper_letters(std::string_view text) {
  return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

}  // namespace

CommandResult cmd_bank_accounts(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  return business_list_rows(*app, "cloud_bank_accounts", "$.bank_name");
}

// Checks the whole input before `save_row` is called, so a refused field leaves nothing half
// saved. The currency and the payment instructions are worked out anew on each save, even when the
// caller leaves them out.
CommandResult cmd_save_bank_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = setup_record("save_bank_account", args, 0, BankAccountInput::json_reader());
  if (!input) return command_error(input.error());
  // The business the role was checked in is the one the account is saved under.
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  // These are views into the strings of `input`, which must stay alive and unchanged until the doc
  // and the change's title have been built from them.
  const std::string_view bank = trim_ws(input->bank_name);
  const std::string_view holder = trim_ws(input->account_name);
  const std::string_view number = trim_ws(input->account_number);
  if (bank.empty() || holder.empty() || number.empty()) {
    return command_error("The bank, the account's name and its number are all needed.");
  }
  // The guard lives inside the lambda, so the database lock is released once the row is read and
  // is not still held when `save_row` runs.
  StoreResult<std::optional<Json>> row = [&] {
    auto guard = lock_db(*app->store);
    return get_row(*guard, "businesses", *business);
  }();
  if (!row) return command_error(row.error().text);
  // The given currency wins, then the business's stored one, then the default. With "MVR" stored,
  // a given " usd " saves "USD", while a blank text keeps "MVR".
  std::string currency = *row && json_str(**row, "currency") ? std::string(*json_str(**row, "currency"))
                                                             : default_currency();
  if (input->currency) {
    if (std::string given = upper_text(trim_ws(*input->currency)); !given.empty()) currency = std::move(given);
  }
  // Blank instructions count as none: the text is stored as null and the flag that shows it turns
  // false, so the two can't disagree.
  const auto instructions = input->payment_instructions && !is_blank(*input->payment_instructions)
                                ? std::optional<std::string>(trim_ws(*input->payment_instructions))
                                : std::nullopt;
  Json doc = {{"bank_name", std::string(bank)},
              {"account_name", std::string(holder)},
              {"account_number", std::string(number)},
              {"currency", currency},
              {"enabled_for_checkout", input->enabled_for_checkout},
              {"show_payment_instructions", instructions.has_value()},
              {"payment_instructions", text_or_null(instructions)}};
  // Without a given logo the key stays out of the doc, unlike the instructions, which are written
  // as null.
  if (input->logo_url) doc["logo_url"] = trimmed_or_null(*input->logo_url);
  if (input->country) {
    // " my " is saved as "MY" and "MYS" is refused, while a blank country is treated as not given
    // and leaves the key out.
    const std::string country = upper_text(trim_ws(*input->country));
    if (!country.empty()) {
      if (!two_upper_letters(country)) return command_error("A country, as its two-letter code.");
      doc["country"] = country;
    }
  }
  // An absent id and an empty one both mean a new account, which starts active. For an existing
  // account the doc carries no `is_active`, so an edit here doesn't set that switch.
  if (input->id && !input->id->empty()) {
    doc["id"] = *input->id;
  } else {
    doc["is_active"] = true;
  }
  auto saved = save_row(*app, *business, "cloud_bank_accounts", fmt::format("Bank account {}", bank), std::move(doc));
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

CommandResult cmd_delete_bank_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  // Only an account of the open business that no payment names is removed; an id the page made
  // up removes nothing here and nothing in the cloud.
  const ChangeContext ctx = business_and_user(*app, *business);
  // The result has two levels: an error when the transaction failed, and inside it whether a row
  // was removed. Only a removal asks for a sync, but an id that matched nothing is still answered
  // with null, not an error.
  auto removed = in_store_transaction(*app, [&](Tx& c) { return delete_bank_account_row(c, ctx, *business, id); });
  if (!removed) return command_error(removed.error().text);
  if (*removed) app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_bank_account_payments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto guard = lock_db(*app->store);
  auto payments = bank_account_payment_count(*guard, *business, id);
  if (!payments) return command_error(payments.error().text);
  return command_ok(Json(*payments));
}

CommandResult cmd_upload_bank_logo(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  // The picture is read and re-encoded before a token is asked for, so an unusable file is refused
  // first.
  auto picked = picture_type(path);
  if (!picked) return command_error(picked.error());
  const Picture logo = reencode_picture(*picked, 256, 256);
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The extension and content type are taken from the re-encoded logo, not the picked file,
  // because its bytes are the ones uploaded.
  auto place = stamped_place_now(*business, "bank-logo", logo.extension);
  if (!place) return command_error(place.error());
  auto address =
      upload_public_file_once(*app, *token, logo.bytes, "upload_bank_logo " + *business, *place, logo.content_type);
  if (!address) return command_error(address.error());
  // No account row is changed here: the caller gets the address and has to save it as an account's
  // `logo_url`.
  return command_ok(Json(*address));
}

}  // namespace pos
