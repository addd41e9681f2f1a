#pragma once
// The record of a new business as the front end sends it, the checks it must pass before
// anything is written, and the rows it starts with (in the cloud or on this computer alone).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/client/cloud_error.hpp"
#include "core/books/local_business.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

struct NewBankAccount {
  std::string bank_name, account_name, account_number;
  static const RecordReader<NewBankAccount>& json_reader();
};

struct NewWallet {
  std::string provider, mobile_number;
  std::optional<std::string> account_name;
  static const RecordReader<NewWallet>& json_reader();
};

struct NewTaxRate {
  std::string name;
  double rate = 0;
  static const RecordReader<NewTaxRate>& json_reader();
};

struct DeliveryOption {
  std::string name;
  bool is_free = false;
  std::string estimated_time;
  std::int64_t max_delivery_hours = 0;
  double fee = 0;
  static const RecordReader<DeliveryOption>& json_reader();
};

struct DeliveryArea {
  std::string name;
  std::vector<DeliveryOption> delivery_options;
  double base_rate = 0;
  static const RecordReader<DeliveryArea>& json_reader();
};

struct NewProduct {
  std::string name, category, sku, description;
  double price = 0;
  bool track_stock = false;
  std::optional<double> cost;
  double stock = 0;
  std::string type = "product";
  static const RecordReader<NewProduct>& json_reader();
};

struct NewBusiness {
  std::string name, mode, currency, phone, email, store_slug;
  std::vector<std::string> accepted_policies;
  bool gst_registered = false, storefront_enabled = true, cod_enabled = false;
  std::optional<bool> prices_include_tax;  // yes, no, or not said
  std::optional<double> tax_rate;
  std::optional<std::string> tax_name, tin_number, language, country, industry, business_type, registration_number,
      parent_company_name, parent_company_registration_number, address, island, atoll, website, storefront_template,
      primary_color, accent_color, owner_name;
  std::optional<NewBankAccount> bank;
  std::optional<NewWallet> wallet;
  std::vector<NewWallet> wallets;
  std::vector<NewTaxRate> tax_rates;
  std::vector<DeliveryArea> delivery_areas;
  std::vector<NewProduct> products;
  static const RecordReader<NewBusiness>& json_reader();
};

// The `input` of the two creation commands, strictly: the eight required keys, every other field
// defaulted, nothing converted.
std::expected<NewBusiness, JsonError> read_new_business(const Json& value, const ReadContext& ctx = {});

// The kinds of trade a business may be created with.
bool known_business_mode(std::string_view mode);

struct Policy {
  std::string_view key;
  std::string_view path;
};
// Policies a cloud business accepts (four) and a business kept on this computer (the first three).
std::vector<Policy> business_policies();
std::vector<Policy> local_business_policies();

// The first problem of a new business as Api (the user's sentence), or nothing.
CloudResult<void> check_new_business(const NewBusiness& record, const std::vector<Policy>& policies);
// Why a store address cannot be used, or none.
std::optional<std::string> store_slug_problem(std::string_view slug);

// A new public business code: "VRR-" + 8 characters of 0-9a-z from a fresh UUID's bytes.
std::string new_business_code();

// The row of `businesses` for a new business owned by `owner_id`.
Json new_business_row(std::string_view owner_id, const NewBusiness& record);
std::vector<Json> new_wallet_rows(const NewBusiness& record);
std::vector<Json> new_tax_rate_rows(const NewBusiness& record);
// The default tax's name: `taxName` trimmed, else "Tax <rate>%".
std::string starter_tax_name(const NewBusiness& record, double rate);

// The rows of a business kept only on this computer: its business row and (table, row) pairs.
CloudResult<LocalBusinessRows> local_business_rows(const NewBusiness& record);

// A phone number in international form: "+" and its digits when typed with "+", else "+960" and
// the digits.
std::string international_phone_number(std::string_view phone);

}  // namespace pos
