#pragma once
// The business's own description kept from this computer: its details and language, taxes, the
// named setting groups, bank accounts, mobile wallets and cash on delivery, the change of owner,
// and the brand pictures. Everything but the pictures is written locally with its outbox entries
// and pushed by the sync loop; the pictures go to the cloud first and are then mirrored.
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "core/books/legal_identity.hpp"
#include "core/books/tax_settings.hpp"
#include "core/json/record.hpp"

namespace pos {

// The editable identity and defaults of the business; keys as stored (snake_case).
struct BusinessDetails {
  std::string name;
  std::optional<std::string> phone, email, address, registration_number, tin_number, receipt_footer, timezone, mode,
      parent_company_name, parent_company_registration_number, name_dv, address_dv, currency_display_symbol,
      currency, country;

  static const RecordReader<BusinessDetails>& json_reader();
};

struct BankAccountInput {
  std::optional<std::string> id;
  std::string bank_name;
  std::string account_name;
  std::string account_number;
  std::optional<std::string> currency;
  bool enabled_for_checkout = true;
  std::optional<std::string> payment_instructions;
  std::optional<std::string> logo_url;
  std::optional<std::string> country;

  static const RecordReader<BankAccountInput>& json_reader();
};

struct MobileWalletInput {
  std::optional<std::string> id;
  std::string provider;
  std::string mobile_number;
  std::optional<std::string> account_name;

  static const RecordReader<MobileWalletInput>& json_reader();
};

// The readers of the records whose types the business store owns.
const RecordReader<TaxInput>& tax_input_reader();
const RecordReader<OwnerChange>& owner_change_reader();

CommandResult cmd_save_business_details(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_business_language(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_taxes(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_tax(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_business_tax(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_business_setting(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_business_setting(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_bank_accounts(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_bank_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_bank_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_bank_account_payments(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_upload_bank_logo(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_mobile_wallets(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_mobile_wallet(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_mobile_wallet(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_cash_on_delivery(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_ownership(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_change_owner(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_brand_images(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_brand_image(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_clear_brand_image(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_upload_signature(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
