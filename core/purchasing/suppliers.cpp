/*
 * Deletes a supplier only while nothing refers to it, and turns stored orders, bills and payments
 * into the figures and statement shown for one supplier. Order figures have two entrances, whole
 * documents in memory or a few extracted columns from the store; both are reduced to the same
 * plain facts and share one calculation, so they give the same results by the same rules. The
 * statement goes through the bills first, because the payments need the bills' exchange rates to
 * tell how much of each payment is already used. Sums are kept unrounded in the business currency
 * and rounded at the end. A failed store read ends the operation with that error, never with
 * partial figures.
 */
#include "core/purchasing/suppliers.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/documents/invoice_payments.hpp"
#include "core/store/push_conditions.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

using Day = std::chrono::year_month_day;

constexpr std::string_view kSupplierMissing = "That supplier is not here.";
// Takes the business as ?1 and the supplier as ?2, so every parameter list used with it must be in
// that order. A table queried with it needs a `business_id` column and a `supplier_id` key in its
// JSON.
constexpr std::string_view kOfSupplier = "business_id = ?1 AND json_extract(data, '$.supplier_id') = ?2";

// A missing key and a text that is no day both come back as no day, so callers have a single case
// to handle.
std::optional<Day> supplier_row_day(const Json& row, std::string_view key) {
  const auto text = json_str(row, key);
  if (!text) return std::nullopt;
  return row_day(*text);
}

// The given day, else today in UTC: a caller's unreadable date never fails a read-only view.
Day supplier_today(std::string_view today) {
  if (auto day = row_day(today)) return *day;
  return *row_day(today_in_zone(std::nullopt));
}

// Signed: negative when `to` lies before `from`. It counts calendar days, so 2023-01-31 to
// 2023-03-01 gives 29.
std::int64_t days_between(Day from, Day to) {
  return (std::chrono::sys_days(to) - std::chrono::sys_days(from)).count();
}

// A missing, zero or negative rate counts as 1, which takes the amount as already being in the
// business currency instead of wiping it out or turning its sign.
double supplier_rate(const Json& row) {
  const auto rate = json_f64(row, "exchange_rate");
  return rate && *rate > 0 ? *rate : 1.0;
}

// Keeps a failed read apart from an id that finds nothing: the first passes the store's error on,
// the second gives the "not here" refusal. It does not compare businesses; its callers take the
// business from the row it returns.
StoreResult<Json> read_supplier(Connection& c, std::string_view supplier_id) {
  auto row = get_row(c, "cloud_suppliers", supplier_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(store_error(kSupplierMissing));
  return std::move(**row);
}

bool status_in(std::string_view status, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), status) != set.end();
}

// The open statuses plus "received". An open status must be in this list too, because the figures
// test for open only after an order has passed as placed. A draft or an unknown status is in
// neither.
constexpr std::array<std::string_view, 6> kPlacedStatuses{"pending_approval", "approved", "sent",
                                                         "in_transit",       "partial",  "received"};
constexpr std::array<std::string_view, 5> kOpenStatuses{"pending_approval", "approved", "sent", "in_transit",
                                                       "partial"};

// `age` is the number of days past the reference day. Due today is 0 and still current, 30 falls
// in the first bucket and 31 in the second. The amounts are added unrounded; the statement rounds
// the buckets once all bills are in.
void add_to_bucket(StatementAgeing& ageing, std::int64_t age, double owed) {
  if (age <= 0) {
    ageing.current += owed;
  } else if (age <= 30) {
    ageing.d1_30 += owed;
  } else if (age <= 60) {
    ageing.d31_60 += owed;
  } else if (age <= 90) {
    ageing.d61_90 += owed;
  } else {
    ageing.d90_plus += owed;
  }
}

// Missing, empty and unreadable text all mean no limit on that side, so a statement whose two
// bounds are both unreadable falls back to its default view.
std::optional<Day> statement_bound(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return row_day(*text);
}

std::optional<std::string> optional_day_text(std::optional<Day> day) {
  if (!day) return std::nullopt;
  return day_text(*day);
}

// What still stands of each of the supplier's payments against bills and expenses, in the business
// currency, and of how many parts: its bill payments at the rate each was paid at (else its bill's),
// its expense payments as they are.
struct PaymentStanding {
  double base = 0;
  // How many separately rounded amounts went into `base`; the statement widens its rounding
  // tolerance by this number.
  std::size_t parts = 0;
};
StoreResult<std::map<std::string, PaymentStanding, std::less<>>> payments_standing(Connection& c,
                                                                                    std::string_view business,
                                                                                    std::string_view supplier_id,
                                                                                    const std::vector<Json>& bills) {
  // Bill and expense payments are found through the supplier payment they name, not through a
  // supplier of their own, so one condition serves both tables.
  static constexpr std::string_view kOfSupplierPayments =
      "business_id = ?1 AND json_extract(data, '$.supplier_payment_id') IN (SELECT id FROM cloud_supplier_payments "
      "WHERE business_id = ?1 AND json_extract(data, '$.supplier_id') = ?2)";
  const std::vector<std::string> params{std::string(business), std::string(supplier_id)};
  // Built from all the bills handed in, cancelled ones included, so a part paid against a
  // cancelled bill still finds its rate.
  std::map<std::string, double, std::less<>> bill_rates;
  for (const auto& bill : bills) {
    if (auto id = json_string(bill, "id")) bill_rates.emplace(std::move(*id), supplier_rate(bill));
  }
  std::map<std::string, PaymentStanding, std::less<>> out;
  auto bill_parts = select_rows(c, "cloud_supplier_bill_payments", kOfSupplierPayments, params, "id", kEveryRow, 0);
  if (!bill_parts) return std::unexpected(std::move(bill_parts.error()));
  for (const auto& part : *bill_parts) {
    double rate = 1;
    // The part's own rate wins, then its bill's, then 1. A part of 100 without a usable rate,
    // against a bill at 1.1, stands for 110.
    if (const auto own = json_f64(part, "exchange_rate"); own && *own > 0) {
      rate = *own;
    } else if (const auto bill = bill_rates.find(json_str(part, "bill_id").value_or("")); bill != bill_rates.end()) {
      rate = bill->second;
    }
    auto& standing = out[json_string(part, "supplier_payment_id").value_or("")];
    standing.base += json_f64(part, "amount").value_or(0) * rate;
    ++standing.parts;
  }
  // Added into the same map, so a payment split over bills and expenses ends with one total and
  // one count of parts.
  auto expense_parts = select_rows(c, "cloud_expense_payments", kOfSupplierPayments, params, "id", kEveryRow, 0);
  if (!expense_parts) return std::unexpected(std::move(expense_parts.error()));
  for (const auto& part : *expense_parts) {
    auto& standing = out[json_string(part, "supplier_payment_id").value_or("")];
    standing.base += json_f64(part, "amount").value_or(0);
    ++standing.parts;
  }
  return out;
}

}  // namespace

StoreResult<void> delete_supplier_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      std::string_view supplier_id) {
  auto row = get_row(c, "cloud_suppliers", supplier_id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto supplier = own_business_row(std::move(*row), business_id);
  // Nothing left after the business check gives the same refusal as an unknown id.
  if (!supplier) return std::unexpected(store_error(kSupplierMissing));
  // Copied out before the delete, as both the refusal and the text of the recorded change use it.
  const std::string name(json_str(*supplier, "name").value_or("Supplier"));
  struct Holder {
    std::string_view table, word;
  };
  // The order decides which word the refusal uses: a supplier with both orders and bills is
  // refused for its orders.
  static constexpr std::array<Holder, 4> kHolders{{{"cloud_purchase_orders", "orders"},
                                                   {"cloud_supplier_bills", "bills"},
                                                   {"cloud_supplier_payments", "payments"},
                                                   {"cloud_expenses", "expenses"}}};
  const std::vector<std::string> params{std::string(business_id), std::string(supplier_id)};
  // The counts run in the same transaction as the delete below, so the answer still holds when the
  // row goes. A count that fails refuses the delete as well.
  for (const auto& holder : kHolders) {
    auto n = count_rows(c, holder.table, kOfSupplier, params);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n > 0) {
      return std::unexpected(store_error(fmt::format(
          "{} has {} on record. A supplier with history stays; their records still point at them.", name, holder.word)));
    }
  }
  return delete_row(c, ctx, "cloud_suppliers", supplier_id, DeleteWay::on_version(kSupplierDeletedElsewhere),
                    fmt::format("Supplier {} deleted", name));
}

namespace {

// What the figures read of one order.
struct OrderFacts {
  // Empty when the order has none, which counts it as neither draft nor placed.
  std::string status;
  double value = 0;                      // in the business currency
  std::optional<std::string> order_text;  // `order_date` as stored, for the month it falls in
  std::optional<Day> ordered;
  std::optional<Day> expected;
  std::optional<Day> received;
};

// The values are given by position, so this list must follow the order of the fields in
// `OrderFacts`.
OrderFacts facts_of_order(const Json& order) {
  return OrderFacts{std::string(json_str(order, "status").value_or("")),
                    po_base_total(order),
                    json_string(order, "order_date"),
                    po_order_date(order),
                    po_expected_date(order),
                    supplier_row_day(order, "received_date")};
}

std::optional<Day> fact_day(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return row_day(value.get_ref<const std::string&>());
}

// The same facts from [status, total, exchange_rate, order_date, expected_arrival_date,
// expected_date, received_date] as the store extracts them, read as the document readers read them.
OrderFacts facts_of_columns(const Json& v) {
  // Reads positions 0 to 6 without checking that they exist; the caller makes sure there are
  // exactly seven. The positions must match the order of the paths in the query of
  // `supplier_order_figures`.
  OrderFacts f;
  if (v[0].is_string()) f.status = v[0].get<std::string>();
  const double total = v[1].is_number() ? v[1].get<double>() : 0.0;
  // The same rule as `supplier_rate`: a total of 200 at 0.9 is worth 180, and at a missing or zero
  // rate it stays 200.
  const double rate = v[2].is_number() && v[2].get<double>() > 0 ? v[2].get<double>() : 1.0;
  f.value = total * rate;
  if (v[3].is_string()) f.order_text = v[3].get<std::string>();
  f.ordered = fact_day(v[3]);
  // Only a missing or empty arrival date gives way to `expected_date`. One that has text but is no
  // readable day leaves the order without an expected day.
  f.expected = v[4].is_string() && !v[4].get_ref<const std::string&>().empty() ? fact_day(v[4]) : fact_day(v[5]);
  f.received = fact_day(v[6]);
  return f;
}

// Goes through the orders once and gathers all figures together. The order of the input does not
// matter to the counts or to the latest date. With no placed orders the sums are 0, while the last
// date, lead time and on-time rate stay unset, so "unknown" is not mistaken for zero.
SupplierOrderFigures figures_of_facts(std::span<const OrderFacts> orders, std::string_view today_text) {
  const Day today = supplier_today(today_text);
  SupplierOrderFigures f;
  std::optional<Day> last_order;
  std::int64_t lead_sum = 0;
  std::int64_t lead_count = 0;
  std::int64_t on_time = 0;
  std::int64_t timed = 0;

  const std::chrono::year_month this_month{today.year(), today.month()};
  std::vector<std::string> labels;
  // Month arithmetic carries over the year: with today in 2024-03 the labels run from 2023-04 to
  // 2024-03. Each label shares its index with its sum in `month_sums`.
  for (int back = 11; back >= 0; --back) {
    const auto ym = this_month - std::chrono::months{back};
    labels.push_back(fmt::format("{:04}-{:02}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month())));
  }
  std::vector<double> month_sums(labels.size(), 0.0);

  for (const auto& order : orders) {
    // Drafts are counted here because the next line leaves them out of everything else.
    if (order.status == "draft") ++f.draft_orders;
    if (!status_in(order.status, kPlacedStatuses)) continue;
    ++f.order_count;
    f.total_spend += order.value;
    if (order.ordered && (!last_order || *order.ordered > *last_order)) last_order = order.ordered;
    if (order.order_text) {
      for (std::size_t i = 0; i < labels.size(); ++i) {
        // Matches the start of the stored text, so "2024-03-15" and a longer text with a time both
        // fall in "2024-03". An order outside the twelve months still counts in the total spend.
        if (order.order_text->starts_with(labels[i])) month_sums[i] += order.value;
      }
    }
    if (status_in(order.status, kOpenStatuses)) {
      ++f.open_orders;
      f.open_value += order.value;
      // An order expected today is not overdue yet, and one without an expected day never is.
      if (order.expected && *order.expected < today) ++f.overdue_orders;
    }
    if (order.status == "received") {
      ++f.received_orders;
      f.received_spend += order.value;
      if (order.ordered && order.received) {
        // A receipt dated before its order is a typing slip, not a negative delivery time.
        if (const auto lead = days_between(*order.ordered, *order.received); lead >= 0) {
          lead_sum += lead;
          ++lead_count;
        }
      }
      // Orders lacking either date stay out of the rate altogether instead of counting as late.
      // Arriving on the expected day is on time.
      if (order.received && order.expected) {
        ++timed;
        if (*order.expected >= *order.received) ++on_time;
      }
    }
  }
  f.total_spend = round_money(f.total_spend);
  f.received_spend = round_money(f.received_spend);
  f.open_value = round_money(f.open_value);
  // Divides the total after rounding, so the average agrees with the total shown beside it: 100.00
  // over 3 orders gives 33.33. The check keeps an empty list from dividing by zero.
  f.average_order_value = f.order_count > 0 ? round_money(f.total_spend / static_cast<double>(f.order_count)) : 0.0;
  f.last_order_date = optional_day_text(last_order);
  if (lead_count > 0) {
    // Halves round up: lead times of 3 and 4 days average 3.5 and are given as 4.
    f.average_lead_days = static_cast<std::int64_t>(std::round(static_cast<double>(lead_sum) / static_cast<double>(lead_count)));
  }
  if (timed > 0) f.on_time_rate = static_cast<double>(on_time) / static_cast<double>(timed);
  for (std::size_t i = 0; i < labels.size(); ++i) f.months.push_back({labels[i], round_money(month_sums[i])});
  return f;
}

}  // namespace

SupplierOrderFigures compute_order_figures(std::span<const Json> orders, std::string_view today) {
  std::vector<OrderFacts> facts;
  facts.reserve(orders.size());
  for (const auto& order : orders) facts.push_back(facts_of_order(order));
  return figures_of_facts(facts, today);
}

StoreResult<SupplierOrderFigures> supplier_order_figures(Connection& c, std::string_view supplier_id,
                                                         std::string_view today) {
  auto supplier = read_supplier(c, supplier_id);
  if (!supplier) return std::unexpected(std::move(supplier.error()));
  // Taken from the supplier's row, so the orders counted are those of the business that owns the
  // supplier.
  const std::string business(json_str(*supplier, "business_id").value_or(""));
  // Only the keys the figures read, in one pass over each document (missing keys read as null):
  // an order's lines can make its whole document a hundred times larger than these.
  auto st = c.prepare(
      "SELECT json_extract(data, '$.status', '$.total', '$.exchange_rate', '$.order_date', "
      "'$.expected_arrival_date', '$.expected_date', '$.received_date') FROM \"cloud_purchase_orders\" "
      "WHERE business_id = ?1 AND json_extract(data, '$.supplier_id') = ?2 ORDER BY id");
  if (!st) return std::unexpected(std::move(st.error()));
  // Bound in the order of ?1 and ?2: the business, then the supplier.
  if (auto bound = st->bind_all({business, std::string(supplier_id)}); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  std::vector<OrderFacts> orders;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto text = st->text(0);
    if (!text) return std::unexpected(std::move(text.error()));
    auto columns = parse_json(*text);
    if (!columns) return std::unexpected(json_error(columns.error().message));
    // One row of another shape fails the whole call, since `facts_of_columns` would otherwise read
    // past the end of the array.
    if (!columns->is_array() || columns->size() != 7) return std::unexpected(json_error("an order's figures did not read"));
    orders.push_back(facts_of_columns(*columns));
  }
  return figures_of_facts(orders, today);
}

// Written by hand so that the keys keep a fixed order. A figure that is not known is written as
// null, not left out, so the answer has the same keys for every supplier.
std::string write_order_figures(const SupplierOrderFigures& f) {
  std::string out = "{";
  const auto whole = [&](std::string_view key, std::int64_t n) {
    open_answer_key(out, key);
    out += std::to_string(n);
  };
  whole("orderCount", f.order_count);
  whole("draftOrders", f.draft_orders);
  whole("openOrders", f.open_orders);
  whole("receivedOrders", f.received_orders);
  whole("overdueOrders", f.overdue_orders);
  write_answer_number(out, "totalSpend", f.total_spend);
  write_answer_number(out, "receivedSpend", f.received_spend);
  write_answer_number(out, "openValue", f.open_value);
  write_answer_number(out, "averageOrderValue", f.average_order_value);
  open_answer_key(out, "lastOrderDate");
  // Goes through the JSON writer so the text is quoted and escaped.
  out += f.last_order_date ? Json(*f.last_order_date).dump() : "null";
  open_answer_key(out, "averageLeadDays");
  out += f.average_lead_days ? std::to_string(*f.average_lead_days) : "null";
  if (f.on_time_rate) {
    write_answer_number(out, "onTimeRate", *f.on_time_rate);
  } else {
    open_answer_key(out, "onTimeRate");
    out += "null";
  }
  write_month_totals(out, f.months);
  out += "}";
  return out;
}

StoreResult<SupplierStatementData> build_supplier_statement(Connection& c, std::string_view supplier_id,
                                                            std::string_view today_text,
                                                            std::optional<std::string_view> from_text,
                                                            std::optional<std::string_view> to_text) {
  auto supplier = read_supplier(c, supplier_id);
  if (!supplier) return std::unexpected(std::move(supplier.error()));
  const std::string business(json_str(*supplier, "business_id").value_or(""));

  SupplierStatementData data;
  data.supplier = supplier->is_object() ? *supplier : Json::object();
  data.date = std::string(today_text);
  auto business_row = get_row(c, "businesses", business);
  if (!business_row) return std::unexpected(std::move(business_row.error()));
  const auto business_currency = *business_row ? json_str(**business_row, "currency") : std::nullopt;
  // A missing business row does not fail the statement: the currency then comes from
  // `country_currency()`, and the zone lookup gets no name.
  data.currency = business_currency ? std::string(*business_currency) : country_currency();
  // A payment is stored as an instant: it belongs to the business's own day, as in the cash book.
  const date::time_zone* const zone =
      find_zone(*business_row ? json_str(**business_row, "timezone") : std::nullopt);

  const Day today = supplier_today(today_text);
  // The cut-off day itself still counts: with today at 2024-03-31 it is 2024-03-01.
  const Day cut_off{std::chrono::sys_days(today) - std::chrono::days{30}};
  const auto from = statement_bound(from_text);
  const auto to = statement_bound(to_text);
  // One readable bound is enough to switch from the default view to a period, which is then open
  // on its other side.
  const bool period = from || to;
  data.from = optional_day_text(from);
  data.to = optional_day_text(to);
  // Both bounds are part of the period. With `from` after `to` no day fits and the statement has
  // no lines, but its totals are still filled.
  const auto in_period = [&](Day day) { return (!from || day >= *from) && (!to || day <= *to); };

  const std::vector<std::string> params{business, std::string(supplier_id)};
  auto bills = select_rows(c, "cloud_supplier_bills", kOfSupplier, params, "json_extract(data, '$.bill_date')",
                           kEveryRow, 0);
  if (!bills) return std::unexpected(std::move(bills.error()));
  double amount_due = 0;
  for (const auto& bill : *bills) {
    // A cancelled bill adds nothing to the amount due, the ageing or the lines.
    if (json_str(bill, "status") == "cancelled") continue;
    const double rate = supplier_rate(bill);
    const double total = json_f64(bill, "total").value_or(0);
    const double paid = json_f64(bill, "amount_paid").value_or(0);
    // An overpaid bill owes nothing rather than a negative amount, so it cannot lower what is due
    // on the other bills.
    const double owed = std::max(0.0, (total - paid) * rate);
    // Half a cent or less is leftover from calculation, not a debt.
    const bool open = owed > 0.005;
    const auto bill_day = supplier_row_day(bill, "bill_date");
    const auto due_day = supplier_row_day(bill, "due_date");
    // Done before the bill is tested for listing, so the amount due and the ageing cover open
    // bills that fall outside the period shown.
    if (open) {
      amount_due += owed;
      // Ages from the due day, else from the bill's own day. With neither, the age is 0 and the
      // amount lands in current. Due 2024-03-01 and today 2024-03-31 gives 30 days, the first
      // bucket past due.
      const Day reference = due_day ? *due_day : bill_day ? *bill_day : today;
      add_to_bucket(data.ageing, days_between(reference, today), owed);
    }
    // In a period only the bill's day decides, so an undated bill is left out even when open. In
    // the default view an open bill is listed whatever its date, and a settled one only if dated
    // on or after the cut-off.
    const bool listed = period ? bill_day && in_period(*bill_day) : open || (bill_day && *bill_day >= cut_off);
    if (!listed) continue;
    data.lines.push_back(StatementDataLine{
        .date = bill_day ? day_text(*bill_day) : std::string(),
        .reference = std::string(json_str(bill, "bill_number").value_or("")),
        .kind = "Bill",
        .due_date = optional_day_text(due_day),
        .amount = round_money(total * rate),
        .paid = round_money(paid * rate),
        .balance = round_money(owed),
        .id = json_string(bill, "id"),
        .sale = false,
    });
  }

  // Gets all the bills read above, not just the listed ones, because a payment in the period may
  // belong to an older bill.
  auto standing = payments_standing(c, business, supplier_id, *bills);
  if (!standing) return std::unexpected(std::move(standing.error()));
  auto payments = select_rows(c, "cloud_supplier_payments", kOfSupplier, params, "json_extract(data, '$.paid_at')",
                              kEveryRow, 0);
  if (!payments) return std::unexpected(std::move(payments.error()));
  double credit = 0;
  for (const auto& payment : *payments) {
    const double whole = base_currency_amount(payment, nullptr, data.currency);
    const auto id = json_string(payment, "id");
    // A payment without an id or without any parts has nothing standing against it, so its whole
    // amount is left over.
    const auto kept = id ? standing->find(*id) : standing->end();
    const double stands = kept == standing->end() ? 0.0 : kept->second.base;
    const std::size_t parts = kept == standing->end() ? 0 : kept->second.parts;
    // Each part was rounded to cents on its own: only more than that is money no bill holds.
    const double left = whole - stands;
    // Allows half a cent for each part and one more for the payment itself. With three parts the
    // limit is 0.02, so a difference of 0.01 is ignored and 0.03 is credit.
    const bool held = left > 0.005 * static_cast<double>(parts + 1);
    // Added before the date tests below, so the credit covers all the supplier's payments,
    // including undated ones and those outside the period. It is reported beside the amount due
    // and not subtracted from it.
    if (held) credit += left;
    const auto paid_at = json_str(payment, "paid_at");
    const auto day = paid_at ? row_day(date_in_zone(*paid_at, zone)) : std::nullopt;
    if (!day) continue;
    if (period ? !in_period(*day) : *day < cut_off) continue;
    const auto line = [&](std::string kind, double paid, double balance) {
      data.lines.push_back(StatementDataLine{
          .date = day_text(*day),
          .reference = std::string(json_str(payment, "reference").value_or("")),
          .kind = std::move(kind),
          .due_date = std::nullopt,
          .amount = 0,
          .paid = round_money(paid),
          .balance = round_money(balance),
          .id = id,
          .sale = false,
      });
    };
    // A payment of 100 with 80 standing gives a Payment line of 80 and a Credit line with a
    // balance of -20. When nothing is held the full amount is shown, so small rounding differences
    // do not appear.
    line("Payment", held ? stands : whole, 0);
    // Held for the shop, not paid against a bill: it lowers what the shop owes this supplier.
    if (held) line("Credit", 0, -left);
  }
  data.credit = round_money(credit);
  // The day texts sort in date order as plain text, and undated bills, whose text is empty, come
  // first. The sort must be stable: on the same day bills stay ahead of payments, and a Payment
  // line stays ahead of its own Credit line.
  std::stable_sort(data.lines.begin(), data.lines.end(),
                   [](const StatementDataLine& a, const StatementDataLine& b) { return a.date < b.date; });
  data.amount_due = round_money(amount_due);
  // Money is summed unrounded and shown rounded to cents once, as the other statements are.
  for (double* bucket : {&data.ageing.current, &data.ageing.d1_30, &data.ageing.d31_60, &data.ageing.d61_90,
                         &data.ageing.d90_plus}) {
    *bucket = round_money(*bucket);
  }
  return data;
}

}  // namespace pos
