// The argument records of the business setup commands.
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"

namespace pos {

// The reader is a function-local static: it is built on the first call, C++ makes that safe across
// threads, and the returned reference stays valid for later calls. The keys are snake_case here,
// while the other readers below use camelCase.
const RecordReader<BusinessDetails>& BusinessDetails::json_reader() {
  using R = BusinessDetails;
  // Only the name must be sent. This reader does not ask for keep_last_repeat, unlike the others
  // here, so a key sent twice falls under the reader's default rule.
  static const auto reader = RecordReader<R>("BusinessDetails")
                                 .required("name", &R::name)
                                 .optional("phone", &R::phone)
                                 .optional("email", &R::email)
                                 .optional("address", &R::address)
                                 .optional("registration_number", &R::registration_number)
                                 .optional("tin_number", &R::tin_number)
                                 .optional("receipt_footer", &R::receipt_footer)
                                 .optional("timezone", &R::timezone)
                                 .optional("mode", &R::mode)
                                 .optional("parent_company_name", &R::parent_company_name)
                                 .optional("parent_company_registration_number", &R::parent_company_registration_number)
                                 .optional("name_dv", &R::name_dv)
                                 .optional("address_dv", &R::address_dv)
                                 .optional("currency_display_symbol", &R::currency_display_symbol)
                                 .optional("currency", &R::currency)
                                 .optional("country", &R::country);
  return reader;
}

// The texts are the keys the caller sends and the pointers are the members they fill, so renaming
// a member leaves the argument format alone, while changing a text breaks callers.
const RecordReader<BankAccountInput>& BankAccountInput::json_reader() {
  using R = BankAccountInput;
  // An account sent without "enabledForCheckout" reads as enabled. Switching it off takes an
  // explicit false.
  static const auto reader = RecordReader<R>("BankAccountInput")
                                 .optional("id", &R::id)
                                 .required("bankName", &R::bank_name)
                                 .required("accountName", &R::account_name)
                                 .required("accountNumber", &R::account_number)
                                 .optional("currency", &R::currency)
                                 .with_default("enabledForCheckout", &R::enabled_for_checkout, true)
                                 .optional("paymentInstructions", &R::payment_instructions)
                                 .optional("logoUrl", &R::logo_url)
                                 .optional("country", &R::country)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<MobileWalletInput>& MobileWalletInput::json_reader() {
  using R = MobileWalletInput;
  // Provider and number are the least a wallet can be sent with; the id and account name may be
  // left out.
  static const auto reader = RecordReader<R>("MobileWalletInput")
                                 .optional("id", &R::id)
                                 .required("provider", &R::provider)
                                 .required("mobileNumber", &R::mobile_number)
                                 .optional("accountName", &R::account_name)
                                 .keep_last_repeat();
  return reader;
}

// A free function, so callers hand it to setup_record themselves, as cmd_save_tax does.
const RecordReader<TaxInput>& tax_input_reader() {
  // "businessId" must be present for the read to succeed, even though cmd_save_tax then overwrites
  // it with the open business's id. A rate sent with just the three required keys comes out active
  // and not the default.
  static const auto reader = RecordReader<TaxInput>("TaxInput")
                                 .optional("id", &TaxInput::id)
                                 .required("businessId", &TaxInput::business_id)
                                 .required("name", &TaxInput::name)
                                 .required("rate", &TaxInput::rate)
                                 .with_default("isDefault", &TaxInput::is_default, false)
                                 .with_default("isActive", &TaxInput::is_active, true)
                                 .keep_last_repeat();
  return reader;
}

// cmd_change_owner reads its argument with this before any permission check, so a record that does
// not fit is answered first.
const RecordReader<OwnerChange>& owner_change_reader() {
  // Fields are read one by one and no rule between them is applied here. A record with only
  // "businessType", "gstEnabled": true and "effectiveFrom" is accepted, with a tax rate of 0.0 and
  // tax_products false.
  static const auto reader =
      RecordReader<OwnerChange>("OwnerChange")
          .required("businessType", &OwnerChange::business_type)
          .optional("registrationNumber", &OwnerChange::registration_number)
          .optional("parentCompanyName", &OwnerChange::parent_company_name)
          .optional("parentCompanyRegistrationNumber", &OwnerChange::parent_company_registration_number)
          .required("gstEnabled", &OwnerChange::gst_enabled)
          .optional("tinNumber", &OwnerChange::tin_number)
          .optional("taxName", &OwnerChange::tax_name)
          .with_default("taxRate", &OwnerChange::tax_rate, 0.0)
          .required("effectiveFrom", &OwnerChange::effective_from)
          .with_default("taxProducts", &OwnerChange::tax_products, false)
          .keep_last_repeat();
  return reader;
}

}  // namespace pos
