// Mobile wallets customers pay into, and cash on delivery per currency.
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "core/books/business_settings.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/rows.hpp"
#include "core/util/text_case.hpp"

namespace pos {

CommandResult cmd_mobile_wallets(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  return business_list_rows(*app, "cloud_mobile_wallets", "$.provider");
}

// Saves a new wallet or edits one, depending on the id. The provider and number must both hold
// more than whitespace.
CommandResult cmd_save_mobile_wallet(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = setup_record("save_mobile_wallet", args, 0, MobileWalletInput::json_reader());
  if (!input) return command_error(input.error());
  auto gate = permitted_business_id(*app, PermissionArea::Settings);
  if (!gate) return command_error(gate.error());
  const std::string_view provider = trim_ws(input->provider);
  const std::string_view number = trim_ws(input->mobile_number);
  if (provider.empty() || number.empty()) return command_error("The wallet and its number are both needed.");
  // The account name is written on every save: leaving it out sends null, so a caller editing only
  // the number must send the name again.
  Json doc = {{"provider", std::string(provider)},
              {"mobile_number", std::string(number)},
              {"account_name", input->account_name ? trimmed_or_null(*input->account_name) : Json(nullptr)}};
  // A saved wallet keeps its switch: only taking it off changes `is_active`.
  if (input->id && !input->id->empty()) {
    // Only a filled id edits an existing wallet; an empty one counts as absent and makes a new,
    // active wallet.
    doc["id"] = *input->id;
  } else {
    doc["is_active"] = true;
  }
  auto saved = save_row(*app, *gate, "cloud_mobile_wallets", "Mobile wallet " + std::string(provider), std::move(doc));
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

// Takes a wallet off by switching `is_active` to false through the same save as an edit; the row
// itself is not deleted.
CommandResult cmd_delete_mobile_wallet(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Settings);
  if (!gate) return command_error(gate.error());
  // Without an id the save would make a new wallet row holding only the switch.
  if (id.empty()) return command_error("That wallet is not here.");
  auto saved = save_row(*app, *gate, "cloud_mobile_wallets", "Mobile wallet taken off", Json{{"id", id},
                        {"is_active", false}});
  if (!saved) return command_error(saved.error());
  return command_ok(Json(nullptr));
}

// Switches cash on delivery on or off for one currency and leaves the working out of the new
// options to `set_cod_currencies`. The answer is the saved result, not the list of currencies.
CommandResult cmd_set_cash_on_delivery(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& given = text_arg_at(args, 0);
  const bool on = args.at(1).get<bool>();
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  // Trimmed and raised to capitals before the length is checked, so " usd " counts as "USD".
  const std::string currency = upper_text(trim_ws(given));
  if (currency.size() != 3) return command_error("A three-letter currency.");
  // Read and save under one hold of the lock, so another change of the delivery options between
  // them is not lost.
  auto saved = setup_change(*app, *business, [&](Tx& c, const ChangeContext& ctx) -> StoreResult<Json> {
    // Reads through the transaction's own `c`, so the options changed below are the ones current
    // in this transaction.
    auto row = get_row(c, "businesses", *business);
    if (!row) return std::unexpected(std::move(row.error()));
    // Two different failures: the read itself went wrong above, or it worked and found no such
    // business. Either error ends the change before anything is updated.
    if (!*row) return std::unexpected(store_error("The business is not here."));
    const auto stored_currency = json_str(**row, "currency");
    // An own copy of the stored currency, or the default when the row has none. It is made before
    // the row is moved away below.
    const std::string fallback = stored_currency ? std::string(*stored_currency) : default_currency();
    std::optional<Json> options;
    // `options` stays empty when the row lacks the key; a stored null is passed on as a JSON null.
    if (auto it = (*row)->find("delivery_options"); it != (*row)->end()) options = *it;
    Json next = set_cod_currencies(options, fallback, currency, on);
    // The row already read is handed over instead of being read again. It is moved from here, so
    // whatever is needed from it must be taken out earlier, as `options` and `fallback` are.
    return update_read_row(c, ctx, "businesses", std::move(**row), Json{{"delivery_options", std::move(next)}},
                           "Cash on delivery in " + currency);
  });
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

}  // namespace pos
