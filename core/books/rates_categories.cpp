/*
 * Checks a currency rate or an expense category and hands it to one shared writer, save_list_row.
 * Both savers normalise the text, refuse bad values, look for a duplicate among the business's
 * rows, build the document, and leave the writer to insert or change depending on the id. The
 * duplicate search passes over the row being saved, so a row can be saved again under its own code
 * or name. Rates name their owner in `tenant_id` and categories in `business_id`, so the writer is
 * told which key to use.
 */
#include "core/books/rates_categories.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {

// An absent isActive reads as true, so a caller that leaves it out when changing a rate makes that
// rate active.
const RecordReader<CurrencyRateInput>& CurrencyRateInput::json_reader() {
  using R = CurrencyRateInput;
  static const auto reader = RecordReader<R>("CurrencyRateInput")
                                 .required("businessId", &R::business_id)
                                 .optional("id", &R::id)
                                 .with_default("isActive", &R::is_active, true)
                                 .required("currencyCode", &R::currency_code)
                                 .optional("currencyName", &R::currency_name)
                                 .required("exchangeRate", &R::exchange_rate);
  return reader;
}

const RecordReader<ExpenseCategoryInput>& ExpenseCategoryInput::json_reader() {
  using E = ExpenseCategoryInput;
  static const auto reader = RecordReader<E>("ExpenseCategoryInput")
                                 .required("businessId", &E::business_id)
                                 .with_default("isActive", &E::is_active, true)
                                 .required("name", &E::name)
                                 .optional("id", &E::id)
                                 .optional("description", &E::description)
                                 .optional("accountCode", &E::account_code);
  return reader;
}

namespace {

// A row that is not the one being saved: with an id, every row of another id; for a new entry,
// every row that has a text id.
bool another_list_row(const Json& row, const std::optional<std::string>& own_id) {
  const auto id = json_str(row, "id");
  if (!own_id) return id.has_value();
  // The comparison is between optionals, so a row without a text id differs from the own id and
  // counts as another row.
  return id != std::optional<std::string_view>(*own_id);
}

// The optional text trimmed; blank or absent gives `fallback`.
Json trimmed_or(const std::optional<std::string>& text, Json fallback) {
  if (!text) return fallback;
  const std::string_view t = trim_ws(*text);
  // Text of blanks only ends up like absent text: a name of "  " is stored as null.
  return t.empty() ? fallback : Json(std::string(t));
}

// Stores the document: an insert stamped with the owner key, or a change of the row `id`, which
// must be the business's ("{table} {id} is not here" as for a missing one).
StoreResult<Json> save_list_row(Tx& c, const ChangeContext& group, std::string_view table,
                                std::string_view owner_key, std::string_view business_id,
                                const std::optional<std::string>& id, Json doc, std::string_view added,
                                std::string_view changed) {
  if (!id) {
    // The owner key is set on an insert only. The document of a change does not carry it; there
    // the stored row's owner is matched instead.
    doc[std::string(owner_key)] = std::string(business_id);
    return insert_row(c, group, table, std::move(doc), added);
  }
  auto stored = get_row(c, table, *id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The test for a missing row must come first, because the owner is read out of that row.
  if (!*stored || json_str(**stored, owner_key) != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error(std::string(table) + " " + *id + " is not here"));
  }
  return update_read_row(c, group, table, std::move(**stored), std::move(doc), changed);
}

}  // namespace

// Inactive rates count as well: unlike the category search, this one does not look at `is_active`.
// A stored "usd" clashes with "USD".
bool currency_rate_taken(const std::vector<Json>& rates, const CurrencyRateInput& input, std::string_view code) {
  for (const auto& r : rates) {
    if (!another_list_row(r, input.id)) continue;
    if (auto other = json_str(r, "currency_code"); other && ascii_iequal(*other, code)) return true;
  }
  return false;
}

StoreResult<Json> save_currency_rate_row(Tx& c, const ChangeContext& group, const CurrencyRateInput& input) {
  // Trimmed and upper-cased before any test, so " eur " is checked, compared and stored as "EUR".
  const std::string code = ascii_upper(trim_ws(input.currency_code));
  // size() counts bytes, so the length alone is not enough: the euro sign is three bytes in UTF-8
  // but fails the A to Z test, as does "US1".
  const bool three_letters =
      code.size() == 3 && std::all_of(code.begin(), code.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
  if (!three_letters) return std::unexpected(store_error("A currency is its three-letter code: USD, EUR, INR."));
  // Written so that a rate that is not a number is refused too.
  if (!(input.exchange_rate > 0)) {
    return std::unexpected(store_error("Enter what one of it is worth, more than zero."));
  }
  auto business = get_row(c, "businesses", input.business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // Without a business row, or without a text currency in it, there is nothing to compare and the
  // save goes on.
  if (*business) {
    if (auto own = json_str(**business, "currency"); own && ascii_upper(*own) == code) {
      return std::unexpected(store_error(code + " is the business's own currency."));
    }
  }
  // The rows are read whole and compared here, since the match ignores case.
  auto rates = select_rows(c, "cloud_currency_rates", "json_extract(data, '$.tenant_id') = ?1", {input.business_id},
                           "id", kEveryRow, 0);
  if (!rates) return std::unexpected(std::move(rates.error()));
  if (currency_rate_taken(*rates, input, code)) {
    return std::unexpected(store_error("There is already a rate for " + code + ". Change that one."));
  }
  Json doc = Json::object();
  doc["currency_code"] = code;
  doc["currency_name"] = trimmed_or(input.currency_name, nullptr);
  doc["exchange_rate"] = input.exchange_rate;
  doc["is_active"] = input.is_active;
  doc["last_updated_at"] = now_text();
  return save_list_row(c, group, "cloud_currency_rates", "tenant_id", input.business_id, input.id, std::move(doc),
                       "Exchange rate added", "Exchange rate changed");
}

StoreResult<Json> save_expense_category_row(Tx& c, const ChangeContext& group,
                                            const ExpenseCategoryInput& input) {
  const std::string name(trim_ws(input.name));
  if (name.empty()) return std::unexpected(store_error("It needs a name."));
  // An inactive category skips the search and may share its name. Making it active again is
  // another save through here, and the name is tested then.
  if (input.is_active) {
    auto categories = select_rows(c, "cloud_expense_categories", "business_id = ?1", {input.business_id}, "id",
                                  kEveryRow, 0);
    if (!categories) return std::unexpected(std::move(categories.error()));
    for (const auto& row : *categories) {
      if (!another_list_row(row, input.id)) continue;
      const auto active = row.find("is_active");
      // Only a JSON false frees the name: a row without the key, or with a value that is not a
      // boolean, still blocks it.
      if (active != row.end() && active->is_boolean() && !active->get<bool>()) continue;
      // The stored name is trimmed too, so " Travel " clashes with "travel".
      if (auto other = json_str(row, "name"); other && ascii_iequal(trim_ws(*other), name)) {
        return std::unexpected(store_error("There is already a category called " + name + "."));
      }
    }
  }
  Json doc = Json::object();
  doc["name"] = name;
  doc["description"] = trimmed_or(input.description, nullptr);
  // A blank or absent code is stored as "5900", also when an existing category is changed, so a
  // caller must send the code it wants to keep.
  doc["account_code"] = trimmed_or(input.account_code, "5900");
  doc["is_active"] = input.is_active;
  return save_list_row(c, group, "cloud_expense_categories", "business_id", input.business_id, input.id,
                       std::move(doc), "Expense category added", "Expense category changed");
}

}  // namespace pos
