#pragma once
// Row helpers of the customer pages: a customer's whole account for the statement, what an
// invoice still owes in the base currency, foreign-amount notes, sort dates of open bills, and
// the ordered groups of the till's verification list.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/books/customer_statement.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// Reads the customer's invoices (not deleted), their payments, the payments on account and the
// till sales, with the business's zone and currency, and builds the customer statement.
// Refuses a customer that is not kept: "That customer is not here.".
StoreResult<StatementData> customer_ledger_rows(Connection& c, std::string_view customer_id,
                                                std::optional<std::string_view> from,
                                                std::optional<std::string_view> to, std::string_view today);

// The statement of a customer of `business_id` only: a customer of another business is refused
// as not kept, before any of its rows are read.
StoreResult<StatementData> business_customer_ledger_rows(Connection& c, std::string_view business_id,
                                                         std::string_view customer_id,
                                                         std::optional<std::string_view> from,
                                                         std::optional<std::string_view> to, std::string_view today);

// What an issued invoice still owes, in the base currency (`balance_due`, else total less paid,
// times a positive `exchange_rate`); 0 for quotes, drafts, cancelled and overpaid invoices.
double issued_invoice_balance_base(const Json& invoice);

// " (USD 100.00 at 15.42)" for a row whose `currency` differs from the business currency (ASCII
// case ignored); empty for a row in the business currency or with no currency.
std::string foreign_amount_note(std::string_view business_currency, const Json& row, double amount, double rate);

// `date` when given, else the row's `created_at` text.
std::optional<std::string> date_or_created_at(std::optional<std::string> date, const Json& row);

// The first text of `due_date`, `issue_date`, `created_at` (an empty text counts), else "9999" so
// bills without a date come last. An absent invoice may be passed as null.
std::string bill_sort_date(const Json& invoice);

// The key of a group: a kind (register session, day, ...) and a text.
struct GroupKey {
  int kind = 0;
  std::string text;
  bool operator==(const GroupKey&) const = default;
};

template <class Item>
struct Group {
  GroupKey key;
  std::vector<Item> items;
};

// Appends `item` to the first group of `key`, or adds that group at the end (empty when no item
// is given). Groups keep the order their keys were first seen in.
template <class Item>
void add_to_group(std::vector<Group<Item>>& groups, GroupKey key, std::optional<Item> item) {
  for (auto& group : groups) {
    if (group.key == key) {
      if (item) group.items.push_back(std::move(*item));
      return;
    }
  }
  Group<Item> group{std::move(key), {}};
  if (item) group.items.push_back(std::move(*item));
  groups.push_back(std::move(group));
}

}  // namespace pos
