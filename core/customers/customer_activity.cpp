/*
 * Gathers one customer's sales, invoices, invoice payments and payments on account into a single
 * list of entries, then turns that list into a statement with a running figure. While the sources
 * are read, an entry holds its unrounded change in what is owed, and zero as the figure after it.
 * Once all are in, the list is sorted oldest first, an opening entry goes in front if the changes
 * do not explain what is owed now, and the running figure is filled in going forward. Reversing
 * and cutting to the limit come last, because the running figure needs the full history.
 */
#include "core/customers/customer_activity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/customers/customer_rows.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/json_pick.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The queries that use this bind the business first and the customer second, the order in which
// `params` is built.
constexpr std::string_view kOfTheCustomer = "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2";
// In time order, the customer's rows found through the customer index: ordered on the plain key,
// the planner walks the business's whole index by time instead (a million sales), so the key is
// written as an expression no index serves.
constexpr std::string_view kByCreation = "+json_extract(data, '$.created_at')";

template <class Value>
using ById = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The members of a till sale the history reads, picked from its text without building a tree (a
// customer may have thousands of sales).
enum SaleKey : std::size_t {
  kSaleStatus, kSaleType, kSalePayments, kSaleItems, kSaleCreatedAt, kSaleNumber, kSaleTotal, kSaleId,
  kSaleEarned, kSaleRedeemed, kSaleWallet, kSaleKeyCount
};
// Positions must follow SaleKey, since a picked field is read back by its enum value: kSaleType is
// 1, so "transaction_type" stands second.
constexpr std::array<std::string_view, kSaleKeyCount> kSaleKeys = {
    "status", "transaction_type", "payments", "items", "created_at", "transaction_number", "total", "id",
    "loyalty_points_earned", "loyalty_points_redeemed", "wallet_payment"};

std::string field_text(const JsonField& f) { return f.is_string() ? std::string(f.text) : std::string(); }
std::optional<std::string> field_opt_text(const JsonField& f) {
  return f.is_string() ? std::optional<std::string>(std::string(f.text)) : std::nullopt;
}
// A missing member or a number written as a string counts as 0.
double field_number(const JsonField& f) { return f.is_number() ? f.number : 0; }

// What the customer paid on credit: the numeric amounts of the payments whose method is "credit".
double credit_paid(const JsonField& payments, JsonScratch& scratch) {
  // `pay` is filled in the order of these keys, so pay[0] is the method and pay[1] the amount.
  // Payments of 30 by "credit" and 20 by "cash" give 30.
  static constexpr std::array<std::string_view, 2> kKeys = {"method", "amount"};
  std::array<JsonField, 2> pay;
  double credit = 0;
  bool is_object = false;
  JsonElements elements(payments);
  while (elements.next_members(kKeys, pay, scratch, is_object)) {
    if (is_object && pay[0].is_string() && pay[0].text == "credit" && pay[1].is_number()) credit += pay[1].number;
  }
  return credit;
}

// Counts array entries, not quantities: one line selling five of a product is one item.
std::size_t element_count(const JsonField& array) {
  std::size_t n = 0;
  JsonElements elements(array);
  while (elements.next()) ++n;
  return n;
}

// Appends up to three entries for one sale, sharing its time, number and id. Only the first can
// change what is owed; the points and wallet entries carry a change of 0.
void add_sale_entries(std::string_view text, std::vector<ActivityItem>& out) {
  std::array<JsonField, kSaleKeyCount> f;
  JsonScratch scratch;
  pick_json_members(JsonSource::of_text(text), kSaleKeys, f, scratch);
  // A cancelled sale is left out whole, its points and wallet use too.
  if (f[kSaleStatus].is_string() && f[kSaleStatus].text == "cancelled") return;
  const bool is_return = f[kSaleType].is_string() && f[kSaleType].text == "return";
  const double credit = credit_paid(f[kSalePayments], scratch);
  const std::size_t count = element_count(f[kSaleItems]);
  const std::string at = field_text(f[kSaleCreatedAt]);
  const std::string number = field_text(f[kSaleNumber]);
  const auto id = field_opt_text(f[kSaleId]);
  std::string description = std::to_string(count) + (count == 1 ? " item" : " items");
  if (credit != 0) description += is_return ? " \u00b7 refunded to account" : " \u00b7 on account";
  // A return lowers what is owed whichever sign its credit is stored with: 40 and -40 both become
  // -40.
  out.push_back({at, is_return ? "return" : "sale", number, std::move(description), field_number(f[kSaleTotal]),
                 is_return ? -std::abs(credit) : credit, 0, std::nullopt, id});

  const double earned = field_number(f[kSaleEarned]);
  const double redeemed = field_number(f[kSaleRedeemed]);
  if (earned != 0 || redeemed != 0) {
    std::string words;
    if (earned > 0 && redeemed > 0) {
      words = "Earned " + plain_decimal(earned) + " points, redeemed " + plain_decimal(redeemed) + " points";
    } else if (earned > 0) {
      words = "Earned " + plain_decimal(earned) + " points";
    } else {
      words = "Redeemed " + plain_decimal(redeemed) + " points";
    }
    // The points are the net movement: 5 earned and 20 redeemed give -15, while the words name
    // both figures.
    out.push_back({at, "loyalty", number, std::move(words), 0, 0, 0, earned - redeemed, id});
  }
  if (const double wallet = field_number(f[kSaleWallet]); wallet != 0) {
    out.push_back({at, "wallet", number, "Paid from the wallet", wallet, 0, 0, std::nullopt, id});
  }
}

// "bank_transfer" as "bank transfer"; "other" when the row names no method.
std::string method_words(const Json& row) {
  std::string method(json_str(row, "payment_method").value_or("other"));
  std::ranges::replace(method, '_', ' ');
  return method;
}

// The ids travel as one JSON text that json_each unpacks in SQL, so the statement stays the same
// for any number of ids.
std::string json_id_array(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id);
  return dump_json(list);
}

// Of the customer payments `ids`, those that invoice payments of the business spread over
// invoices (reversed ones too): they show through those invoice payments instead. Asked for the
// customer's own payments only, over the index of the invoice payments' customer_payment_id.
StoreResult<std::unordered_set<std::string, TextHash, std::equal_to<>>> spread_payment_ids(
    Connection& c, std::string_view business_id, const std::vector<std::string>& ids) {
  std::unordered_set<std::string, TextHash, std::equal_to<>> out;
  if (ids.empty()) return out;
  auto texts = c.query_texts(
      "SELECT DISTINCT json_extract(data, '$.customer_payment_id') FROM cloud_invoice_payments WHERE business_id = ?1 "
      "AND json_extract(data, '$.customer_payment_id') IN (SELECT value FROM json_each(?2))",
      {std::string(business_id), json_id_array(ids)});
  if (!texts) return std::unexpected(std::move(texts.error()));
  out.insert(texts->begin(), texts->end());
  return out;
}

// A "deleted_at" that is present but null still means the invoice is not deleted.
bool is_deleted(const Json& invoice) {
  const auto it = invoice.find("deleted_at");
  return it != invoice.end() && !it->is_null();
}

}  // namespace

StoreResult<std::vector<ActivityItem>> query_customer_activity(Connection& c, std::string_view business_id,
                                                               std::string_view customer_id, std::uint64_t limit) {
  auto customer = get_row(c, "cloud_customers", customer_id);
  if (!customer) return std::unexpected(std::move(customer.error()));
  // Another business's customer kept on this computer is not this business's to show.
  if (!*customer || json_str(**customer, "business_id") != business_id) {
    return std::unexpected(store_error("That customer is not here."));
  }
  const std::vector<std::string> params{std::string(business_id), std::string(customer_id)};
  std::vector<ActivityItem> items;

  // Every row is read whatever `limit` is: leaving out older sales here would make their credit
  // look unexplained and distort the opening entry.
  auto sales = select_row_texts(c, "cloud_transactions", kOfTheCustomer, params, kByCreation, kEveryRow, 0);
  if (!sales) return std::unexpected(std::move(sales.error()));
  for (const auto& text : *sales) add_sale_entries(text, items);

  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // The currency that foreign amounts are compared with: the business's own, or the default when
  // its row or that member is missing.
  const std::string base = [&] {
    if (*business) {
      if (auto currency = json_str(**business, "currency")) return std::string(*currency);
    }
    return default_currency();
  }();

  auto invoices = select_rows(c, "cloud_invoices", kOfTheCustomer, params, kByCreation, kEveryRow, 0);
  if (!invoices) return std::unexpected(std::move(invoices.error()));
  // The pointers lead into `*invoices`, so that vector must stay unchanged while this map is in
  // use.
  ById<const Json*> issued;
  std::vector<std::string> issued_ids;
  // What the open invoices still owe, summed in id order.
  std::vector<std::pair<std::string, double>> open_by_id;
  for (const Json& invoice : *invoices) {
    const std::string id(json_str(invoice, "id").value_or(""));
    // Taken before the issued test below, so an invoice that gets no entry still passes through
    // the balance function.
    if (!is_deleted(invoice)) open_by_id.emplace_back(id, issued_invoice_balance_base(invoice));
    if (!is_issued_invoice(invoice)) continue;
    // If an id comes twice, the first invoice keeps the map slot and the id is listed once, though
    // both invoices get an entry.
    if (issued.try_emplace(id, &invoice).second) issued_ids.push_back(id);
    const double stated_rate = json_f64(invoice, "exchange_rate").value_or(0);
    // A missing, zero or negative rate counts as 1. A total of 100 at a rate of 15 gives an amount
    // of 1500.
    const double rate = stated_rate > 0 ? stated_rate : 1.0;
    const double total = json_f64(invoice, "total").value_or(0);
    const std::string at = json_string(invoice, "issue_date").value_or(json_string(invoice, "created_at").value_or(""));
    const double amount = total * rate;
    // The invoice raises what is owed by its whole total; payments on it follow as entries of
    // their own that lower it again.
    items.push_back({at, "invoice", std::string(json_str(invoice, "invoice_number").value_or("")),
                     "Invoice issued" + foreign_amount_note(base, invoice, total, rate), amount, amount, 0, std::nullopt,
                     json_string(invoice, "id")});
  }

  if (!issued.empty()) {
    // Only the payments on this customer's issued invoices, over the invoice id index.
    auto payments = select_rows(
        c, "cloud_invoice_payments",
        "business_id = ?1 AND json_extract(data, '$.invoice_id') IN (SELECT value FROM json_each(?2))",
        {std::string(business_id), json_id_array(issued_ids)}, "json_extract(data, '$.paid_at')", kEveryRow, 0);
    if (!payments) return std::unexpected(std::move(payments.error()));
    for (const Json& payment : *payments) {
      const auto invoice_id = json_str(payment, "invoice_id");
      if (!invoice_id) continue;
      const auto invoice = issued.find(*invoice_id);
      // A payment with a text in "reversed_at" no longer lowers what is owed, so it gets no entry.
      if (invoice == issued.end() || json_str(payment, "reversed_at")) continue;
      const double amount = base_currency_amount(payment, invoice->second, base);
      const double paid = json_f64(payment, "amount").value_or(0);
      // The rate is worked back from the two amounts for the note: 300 in the base currency for 20
      // paid gives 15. A payment of 0 takes 1, which avoids dividing by zero.
      const double rate = paid == 0 ? 1.0 : amount / paid;
      // The entry carries the invoice's number and id, not the payment's own.
      items.push_back({std::string(json_str(payment, "paid_at").value_or("")), "invoice_payment",
                       std::string(json_str(*invoice->second, "invoice_number").value_or("")),
                       "Payment by " + method_words(payment) + foreign_amount_note(base, payment, paid, rate), amount,
                       -amount, 0, std::nullopt, std::string(*invoice_id)});
    }
  }

  auto on_account = select_rows(c, "cloud_customer_payments", kOfTheCustomer, params,
                                "json_extract(data, '$.received_at')", kEveryRow, 0);
  if (!on_account) return std::unexpected(std::move(on_account.error()));
  auto spread = spread_payment_ids(c, business_id, row_ids(*on_account));
  if (!spread) return std::unexpected(std::move(spread.error()));
  for (const Json& payment : *on_account) {
    const auto id = json_string(payment, "id");
    // Showing these as well would lower what is owed twice. A payment of 100 spread as 60 and 40
    // already appears as two invoice payments.
    if (id && spread->contains(*id)) continue;
    const double amount = base_currency_amount(payment, nullptr, base);
    items.push_back({date_or_created_at(json_string(payment, "received_at"), payment).value_or(""), "payment",
                     std::string(json_str(payment, "reference").value_or("")),
                     "Paid on account by " + method_words(payment), amount, -amount, 0, std::nullopt, id});
  }

  // Oldest first by the stored texts, byte by byte; the sources keep their order on a tie.
  std::ranges::stable_sort(items, {}, &ActivityItem::at);

  // Floating-point sums can depend on the order of adding; sorting by id makes the sum independent
  // of the order in which the invoices were read.
  std::ranges::sort(open_by_id, {}, &std::pair<std::string, double>::first);
  double open = 0;
  for (const auto& [id, owed] : open_by_id) open += owed;
  // A negative recorded balance counts as 0, so it does not reduce what the open invoices owe.
  const double recorded = std::max(0.0, json_f64(**customer, "outstanding_balance").value_or(0));
  double explained = 0;
  for (const auto& item : items) explained += item.owed_change;
  // With 150 open on invoices, 40 recorded and entries explaining 120, 70 is left for the opening
  // entry. The running figure then ends at 190, which is 150 plus 40, apart from rounding along
  // the way.
  const double unexplained = round_money(open + recorded - explained);
  if (std::abs(unexplained) >= 0.01) {
    const std::string at = items.empty() ? std::string() : items.front().at;
    // Put in front after the sort and dated like the oldest entry, so the list stays in order. The
    // figure may be negative, when the entries explain more than is owed.
    items.insert(items.begin(), {at, "opening", "", "Owed before the history on this computer", unexplained,
                                 unexplained, 0, std::nullopt, std::nullopt});
  }

  // Each step adds the unrounded change to the rounded running figure, as the statement reads.
  double running = 0;
  for (auto& item : items) {
    // The unrounded change is kept before its field is overwritten. Three changes of 0.004 each
    // round away and leave the running figure at 0, although their sum would round to 0.01.
    const double change = item.owed_change;
    item.owed_change = round_money(change);
    running = round_money(running + change);
    item.owed_after = running;
  }
  std::ranges::reverse(items);
  // The newest entries are now in front, so the cut drops the oldest, the opening entry first.
  // Those that stay keep figures worked out over the whole history.
  if (items.size() > limit) items.resize(static_cast<std::size_t>(limit));
  return items;
}

OrderedJson write_activity_items(const std::vector<ActivityItem>& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) {
    OrderedJson o = OrderedJson::object();
    o["at"] = item.at;
    o["kind"] = item.kind;
    o["reference"] = item.reference;
    o["description"] = item.description;
    o["amount"] = item.amount;
    o["owedChange"] = item.owed_change;
    o["owedAfter"] = item.owed_after;
    // JSON has no form for infinity or NaN, so such points are written as null.
    o["points"] = item.points && std::isfinite(*item.points) ? OrderedJson(*item.points) : OrderedJson(nullptr);
    o["id"] = ordered_text_or_null(item.id);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace pos
