/*
 * Reads a new-business record from JSON, checks it, and builds the rows it is stored as. Reading
 * settles shape and defaults; check_new_business then applies the content rules, which the row
 * builders do not repeat. create_cloud_business uses the builders one by one and adds the cloud's
 * id, while local_business_rows runs the check itself and gathers the whole set for a business
 * made offline. The builders change nothing in the record; apart from the fresh code and the time
 * stamp, equal records give equal rows.
 */
#include "cloud/business/new_business.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "core/books/tax_settings.hpp"
#include "core/json/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Compared whole and in lower case, which works because store_slug_problem has turned away
// capitals before it looks here. The size is part of the type: one more entry needs 52, or the
// list does not compile.
constexpr std::array<std::string_view, 51> kReservedSlugs = {
    "www",     "api",      "admin",    "app",      "storefront", "retail",  "dashboard", "support", "help",
    "docs",    "status",   "blog",     "news",     "mail",       "webmail", "ftp",       "smtp",    "imap",
    "pop",     "cdn",      "assets",   "static",   "files",      "media",   "images",    "img",     "test",
    "dev",     "staging",  "preview",  "qa",       "beta",       "login",   "signup",    "register", "logout",
    "auth",    "account",  "settings", "billing",  "checkout",   "cart",    "pay",       "pricing", "landing",
    "home",    "about",    "contact",  "radidev",  "vrim",       "radidev-admin"};

// The order matters: local_business_policies takes the first three, so refunds has to stay last
// unless that function changes with it. The keys are matched exactly against the record's
// acceptedPolicies.
constexpr std::array<Policy, 4> kPolicies = {{{"terms", "/terms"},
                                              {"privacy", "/privacy-policy"},
                                              {"acceptable-use", "/acceptable-use"},
                                              {"refunds", "/refund-policy"}}};

std::string trimmed_text(std::string_view text) { return std::string(trim_ws(text)); }

// The trimmed text, or none when absent or blank.
std::optional<std::string> filled(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return trimmed_text(*text);
}

Json filled_or_null(const std::optional<std::string>& text) {
  auto f = filled(text);
  return f ? Json(*f) : Json(nullptr);
}

// Changes a to z alone, so the bytes of UTF-8 text outside ASCII pass through and the result does
// not depend on the locale.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string_view currency_symbol(std::string_view currency) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSymbols = {
      {{"MVR", "MVR"}, {"USD", "$"}, {"EUR", "€"}, {"GBP", "£"}, {"INR", "₹"}, {"LKR", "Rs"}}};
  for (const auto& [code, symbol] : kSymbols) {
    if (code == currency) return symbol;
  }
  return "$";
}

// Two ASCII letters are taken without checking that such a country exists: " lk " becomes "LK".
// Absent, longer or otherwise unfit text, such as "Maldives", becomes "MV".
std::string country_code(const std::optional<std::string>& country) {
  if (!country) return "MV";
  auto code = ascii_upper(trimmed_text(*country));
  const bool two_letters =
      code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return two_letters ? code : "MV";
}

bool accepted(const NewBusiness& record, std::string_view key) {
  return std::find(record.accepted_policies.begin(), record.accepted_policies.end(), key) !=
         record.accepted_policies.end();
}

// The same theme object that store_settings builds in create_business.cpp; the defaults have to
// change in both places together.
Json store_theme(const NewBusiness& record) {
  return Json{{"primaryColor", filled(record.primary_color).value_or("#3B82F6")},
              {"accentColor", filled(record.accent_color).value_or("#10B981")},
              {"businessHours", {{"always_open", true}}}};
}

}  // namespace

// The six list records: every field of the Parts' tables, required ones without defaults, in
// declaration order (the order of their array forms).
const RecordReader<NewBankAccount>& NewBankAccount::json_reader() {
  // Built on the first call and then shared: a function-local static is initialised once, even
  // with several threads, and lives to the end of the program, so the returned reference stays
  // valid. The other readers below work the same way.
  static const auto reader = RecordReader<NewBankAccount>("NewBankAccount")
                                 .required("bankName", &NewBankAccount::bank_name)
                                 .required("accountName", &NewBankAccount::account_name)
                                 .required("accountNumber", &NewBankAccount::account_number);
  return reader;
}

const RecordReader<NewWallet>& NewWallet::json_reader() {
  static const auto reader = RecordReader<NewWallet>("NewWallet")
                                 .required("provider", &NewWallet::provider)
                                 .required("mobileNumber", &NewWallet::mobile_number)
                                 .optional("accountName", &NewWallet::account_name);
  return reader;
}

const RecordReader<NewTaxRate>& NewTaxRate::json_reader() {
  static const auto reader = RecordReader<NewTaxRate>("NewTaxRate")
                                 .required("name", &NewTaxRate::name)
                                 .required("rate", &NewTaxRate::rate);
  return reader;
}

const RecordReader<DeliveryOption>& DeliveryOption::json_reader() {
  // isFree and fee are separate values: a missing fee reads as 0.0 and does not by itself mark the
  // option free.
  static const auto reader = RecordReader<DeliveryOption>("DeliveryOption")
                                 .required("name", &DeliveryOption::name)
                                 .required("estimatedTime", &DeliveryOption::estimated_time)
                                 .required("maxDeliveryHours", &DeliveryOption::max_delivery_hours)
                                 .required("isFree", &DeliveryOption::is_free)
                                 .with_default("fee", &DeliveryOption::fee, 0.0);
  return reader;
}

const RecordReader<DeliveryArea>& DeliveryArea::json_reader() {
  static const auto reader = RecordReader<DeliveryArea>("DeliveryArea")
                                 .required("name", &DeliveryArea::name)
                                 .with_default("baseRate", &DeliveryArea::base_rate, 0.0)
                                 .required_in_array()
                                 .required("deliveryOptions", &DeliveryArea::delivery_options);
  return reader;
}

const RecordReader<NewProduct>& NewProduct::json_reader() {
  // A record with just a name reads as a product at price 0 with no stock kept. cost stays absent
  // instead of 0, so that an unknown cost can be stored as null.
  static const auto reader = RecordReader<NewProduct>("NewProduct")
                                 .required("name", &NewProduct::name)
                                 .with_default("category", &NewProduct::category, std::string())
                                 .with_default("sku", &NewProduct::sku, std::string())
                                 .with_default("description", &NewProduct::description, std::string())
                                 .with_default("price", &NewProduct::price, 0.0)
                                 .optional("cost", &NewProduct::cost)
                                 .with_default("trackStock", &NewProduct::track_stock, false)
                                 .with_default("stock", &NewProduct::stock, 0.0)
                                 .with_default("type", &NewProduct::type, std::string("product"));
  return reader;
}

// The 35 fields in declared order, which is also the positional form's. In that form an array
// must reach `acceptedPolicies`; only country, ownerName, taxRates, pricesIncludeTax, language,
// parentCompanyName and parentCompanyRegistrationNumber may be missing from a short one.
const RecordReader<NewBusiness>& NewBusiness::json_reader() {
  using B = NewBusiness;
  static const auto reader = RecordReader<B>("NewBusiness")
                                 .required("name", &B::name)
                                 .required("mode", &B::mode)
                                 .optional("industry", &B::industry)
                                 .required_in_array()
                                 .optional("country", &B::country)
                                 .optional("ownerName", &B::owner_name)
                                 .required("currency", &B::currency)
                                 .required("gstRegistered", &B::gst_registered)
                                 .optional("taxName", &B::tax_name)
                                 .required_in_array()
                                 .optional("taxRate", &B::tax_rate)
                                 .required_in_array()
                                 .with_default("taxRates", &B::tax_rates, {})
                                 .optional("pricesIncludeTax", &B::prices_include_tax)
                                 .optional("language", &B::language)
                                 .optional("tinNumber", &B::tin_number)
                                 .required_in_array()
                                 .optional("businessType", &B::business_type)
                                 .required_in_array()
                                 .optional("registrationNumber", &B::registration_number)
                                 .required_in_array()
                                 .optional("parentCompanyName", &B::parent_company_name)
                                 .optional("parentCompanyRegistrationNumber", &B::parent_company_registration_number)
                                 .optional("address", &B::address)
                                 .required_in_array()
                                 .optional("island", &B::island)
                                 .required_in_array()
                                 .optional("atoll", &B::atoll)
                                 .required_in_array()
                                 .required("phone", &B::phone)
                                 .required("email", &B::email)
                                 .required("storeSlug", &B::store_slug)
                                 .required("acceptedPolicies", &B::accepted_policies)
                                 .optional("website", &B::website)
                                 .with_default("storefrontEnabled", &B::storefront_enabled, true)
                                 .optional("storefrontTemplate", &B::storefront_template)
                                 .optional("primaryColor", &B::primary_color)
                                 .optional("accentColor", &B::accent_color)
                                 .optional("bank", &B::bank)
                                 .with_default("codEnabled", &B::cod_enabled, false)
                                 .optional("wallet", &B::wallet)
                                 .with_default("wallets", &B::wallets, {})
                                 .with_default("deliveryAreas", &B::delivery_areas, {})
                                 .with_default("products", &B::products, {});
  return reader;
}

// Settles shape alone: a record that reads well may still have a blank name or a bad slug, which
// check_new_business catches.
std::expected<NewBusiness, JsonError> read_new_business(const Json& value, const ReadContext& ctx) {
  return NewBusiness::json_reader().read(value, ctx);
}

bool known_business_mode(std::string_view mode) {
  return mode == "both" || mode == "retail" || mode == "service" || mode == "wholesale" || mode == "restaurant";
}

std::vector<Policy> business_policies() { return {kPolicies.begin(), kPolicies.end()}; }
// A local business is held to terms, privacy and acceptable use; the fixed 3 leaves out the last
// entry.
std::vector<Policy> local_business_policies() { return {kPolicies.begin(), kPolicies.begin() + 3}; }

std::optional<std::string> store_slug_problem(std::string_view slug) {
  const bool plain_chars = std::all_of(slug.begin(), slug.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
  // The order decides which message the user sees, and the length test also makes front() and
  // back() valid below. "my-shop" passes, "-shop" fails on its hyphen, "admin" is reserved.
  if (slug.size() < 3) return "At least 3 characters.";
  if (slug.size() > 40) return "At most 40 characters.";
  if (!plain_chars) return "Lowercase letters, numbers and hyphens only.";
  if (slug.front() == '-' || slug.back() == '-') return "It can't start or end with a hyphen.";
  if (std::find(kReservedSlugs.begin(), kReservedSlugs.end(), slug) != kReservedSlugs.end()) {
    return "That address is reserved. Pick another.";
  }
  return std::nullopt;
}

// Stops at the first broken rule, in the order name, policies, TIN, store address. The policy list
// is a parameter because cloud and local businesses have to accept different sets; keys in the
// record that are not on the list are ignored.
CloudResult<void> check_new_business(const NewBusiness& record, const std::vector<Policy>& policies) {
  if (is_blank(record.name)) return std::unexpected(CloudError::api("Give the business a name."));
  for (const auto& p : policies) {
    if (!accepted(record, p.key)) {
      return std::unexpected(CloudError::api(fmt::format("Accept every policy first ({} is not ticked).", p.key)));
    }
  }
  if (record.gst_registered && !filled(record.tin_number)) {
    return std::unexpected(CloudError::api("A GST-registered business needs its TIN."));
  }
  if (auto problem = store_slug_problem(record.store_slug)) {
    return std::unexpected(CloudError::api("Store address: " + *problem));
  }
  return {};
}

std::string new_business_code() {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Takes the UUID's hex digits two at a time: "3f" is 63, and 63 % 36 = 27 picks "r". Eight such
  // characters after "VRR-" make 12. new_id has to give hex digits and hyphens, because stoul
  // throws on a pair that does not start as a number.
  const std::string uuid = new_id();
  std::string out = "VRR-";
  std::size_t i = 0;
  while (out.size() < 12 && i + 1 < uuid.size()) {
    if (uuid[i] == '-') {
      ++i;
      continue;
    }
    const auto byte = static_cast<unsigned>(std::stoul(uuid.substr(i, 2), nullptr, 16));
    out.push_back(kAlphabet[byte % 36]);
    i += 2;
  }
  return out;
}

Json new_business_row(std::string_view owner_id, const NewBusiness& r) {
  Json row = Json::object();
  row["name"] = trimmed_text(r.name);
  // A fresh code on each call, so build the row once per attempt: create_business_row searches the
  // cloud for this code after a lost answer. It is not the cloud's own id.
  row["business_id"] = new_business_code();
  row["owner_id"] = std::string(owner_id);
  row["country"] = country_code(r.country);
  row["currency"] = r.currency;
  row["currency_symbol"] = std::string(currency_symbol(r.currency));
  row["mode"] = r.mode;
  auto website = filled(r.website);
  row["store_social_links"] = website ? Json{{"website", *website}} : Json(nullptr);
  row["store_banner_url"] = nullptr;
  row["industry"] = filled_or_null(r.industry);
  row["source_app"] = "zivavavede";
  // Without GST registration the rate, name and TIN are stored as null even when the record has
  // them; with it, a missing rate becomes 0.
  row["tax_rate"] = r.gst_registered ? finite_or_null(r.tax_rate.value_or(0.0)) : Json(nullptr);
  row["tax_name"] = r.gst_registered ? filled_or_null(r.tax_name) : Json(nullptr);
  row["tin_number"] = r.gst_registered ? filled_or_null(r.tin_number) : Json(nullptr);
  row["gst_registered"] = r.gst_registered;
  row["gst_enabled"] = r.gst_registered;
  row["business_type"] = filled_or_null(r.business_type);
  row["registration_number"] = filled_or_null(r.registration_number);
  row["parent_company_name"] = filled_or_null(r.parent_company_name);
  row["parent_company_registration_number"] = filled_or_null(r.parent_company_registration_number);
  std::string address;
  // Parts that are absent or blank leave no stray comma: "Shop 4", none and "Kaafu" give "Shop 4,
  // Kaafu".
  for (const auto* part : {&r.address, &r.island, &r.atoll}) {
    if (auto f = filled(*part)) address += (address.empty() ? "" : ", ") + *f;
  }
  row["address"] = address.empty() ? Json(nullptr) : Json(address);
  row["phone"] = r.phone;
  row["email"] = trimmed_text(r.email);
  row["return_policy"] = nullptr;
  // The column is left out when cod_enabled is false. The inner map's key is the trimmed code in
  // capitals, so " usd " gives {"USD": true}, and a blank currency falls back to MVR.
  if (r.cod_enabled) {
    const std::string code = is_blank(r.currency) ? "MVR" : ascii_upper(trimmed_text(r.currency));
    row["delivery_options"] = Json{{"cod_enabled", true}, {"cod_enabled_currencies", {{code, true}}}};
  }
  // English is the unwritten case: a row without language covers both "en" and no choice.
  if (r.language && !r.language->empty() && *r.language != "en") row["language"] = *r.language;
  // The optional is compared with false, which holds just when false was given. Writing
  // !r.prices_include_tax would catch the absent case instead and store a choice the user did not
  // make.
  if (r.prices_include_tax == false) row["prices_include_tax"] = false;
  return row;
}

std::vector<Json> new_wallet_rows(const NewBusiness& record) {
  // Pointers into the record, so no wallet is copied; they hold as long as the record does, and
  // the single wallet comes before the list.
  std::vector<const NewWallet*> all;
  if (record.wallet) all.push_back(&*record.wallet);
  for (const auto& w : record.wallets) all.push_back(&w);
  std::vector<Json> rows;
  for (const auto* w : all) {
    // A half-filled wallet is skipped silently. The rows carry no business id;
    // create_cloud_business adds it through with_business.
    if (is_blank(w->provider) || is_blank(w->mobile_number)) continue;
    rows.push_back(Json{{"provider", trimmed_text(w->provider)},
                        {"mobile_number", trimmed_text(w->mobile_number)},
                        {"account_name", filled_or_null(w->account_name)},
                        {"is_active", true}});
  }
  return rows;
}

std::vector<Json> new_tax_rate_rows(const NewBusiness& record) {
  std::vector<Json> rows;
  if (!record.gst_registered) return rows;
  for (const auto& t : record.tax_rates) {
    // NaN < 0 is false, so the sign test alone would let NaN through; isfinite stops it. A rate of
    // 0 is kept here, unlike for the default tax.
    if (is_blank(t.name) || !std::isfinite(t.rate) || t.rate < 0) continue;
    rows.push_back(Json{{"name", trimmed_text(t.name)}, {"rate", t.rate}, {"is_active", true}, {"is_default", false}});
  }
  return rows;
}

std::string starter_tax_name(const NewBusiness& record, double rate) {
  if (auto name = filled(record.tax_name)) return *name;
  return tax_rate_name(rate);
}

CloudResult<LocalBusinessRows> local_business_rows(const NewBusiness& record) {
  const auto policies = local_business_policies();
  // The check comes first, so no rows are built for a refused record; it uses the same three
  // policies that are listed further down.
  if (auto checked = check_new_business(record, policies); !checked) return std::unexpected(checked.error());
  LocalBusinessRows out;
  // new_business_row wants an owner and a local business has none, so an empty one is passed and
  // its key erased.
  out.business = new_business_row("", record);
  out.business.erase("owner_id");
  // The cloud path sets these four columns in a later PATCH (store_settings); here they go
  // straight into the one row, so a column added there is needed here too.
  out.business["store_enabled"] = record.storefront_enabled;
  out.business["store_slug"] = record.store_slug;
  out.business["storefront_template"] = filled(record.storefront_template).value_or("quessin");
  out.business["store_theme"] = store_theme(record);

  Json listed = Json::array();
  for (const auto& p : policies) {
    listed.push_back(Json{{"key", std::string(p.key)}, {"path", std::string(p.path)}, {"accepted", accepted(record, p.key)}});
  }
  // The offline flag sets this apart from the value that policy_acceptance writes in the cloud,
  // which has none.
  out.rows.push_back(
      settings_row("policy_acceptance", Json{{"acceptedAt", now_text()}, {"policies", listed}, {"offline", true}}));
  if (!is_blank(record.atoll.value_or("")) || !is_blank(record.island.value_or(""))) {
    out.rows.push_back(settings_row("business_atoll", filled_or_null(record.atoll)));
    out.rows.push_back(settings_row("business_island", filled_or_null(record.island)));
  }
  if (record.bank && !is_blank(record.bank->bank_name) && !is_blank(record.bank->account_name) &&
      !is_blank(record.bank->account_number)) {
    out.rows.emplace_back("cloud_bank_accounts",
                          Json{{"bank_name", trimmed_text(record.bank->bank_name)},
                               {"account_name", trimmed_text(record.bank->account_name)},
                               {"account_number", trimmed_text(record.bank->account_number)},
                               {"currency", record.currency.empty() ? std::string("MVR") : record.currency},
                               {"is_active", true},
                               {"enabled_for_checkout", true}});
  }
  for (auto& w : new_wallet_rows(record)) out.rows.emplace_back("cloud_mobile_wallets", std::move(w));
  // Default rate first, then the list's rates, which are marked as not default. A rate of 0 or
  // none makes no default tax row.
  if (record.gst_registered && record.tax_rate && *record.tax_rate > 0) {
    const double rate = *record.tax_rate;
    out.rows.emplace_back("cloud_taxes", Json{{"name", starter_tax_name(record, rate)},
                                              {"rate", finite_or_null(rate)},
                                              {"is_active", true},
                                              {"is_default", true}});
  }
  for (auto& t : new_tax_rate_rows(record)) out.rows.emplace_back("cloud_taxes", std::move(t));
  return out;
}

std::string international_phone_number(std::string_view phone) {
  // Keeps the digits and drops spaces, hyphens and brackets. A leading "+" means the country code
  // is already there; without it the Maldives code goes in front: "700-0000" gives "+9607000000",
  // and empty text gives "+960" alone.
  std::string digits;
  for (char c : phone) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const auto rest = trim_ws(phone);
  return (!rest.empty() && rest.front() == '+' ? "+" : "+960") + digits;
}

}  // namespace pos
