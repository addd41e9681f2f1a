/*
 * Turns a customer's stored rows into dated charges and credits, and those into lines with a
 * running balance. build_customer_statement gathers entries from invoices, their payment rows and
 * payments on account, then hands the same entry list and ageing buckets to till_credit_entries.
 * That step must come last among the collectors, because its opening line is dated from the
 * entries gathered so far and needs the sum of payments on account. Sorting and the period follow.
 * Amounts are added up unrounded and rounded as the lines and totals are written out.
 */
#include "core/books/customer_statement.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/documents/customer_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/time/days.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

using Zone = std::optional<std::string_view>;

// The text of `key` exactly as stored, when it is a string that is not blank.
std::optional<std::string> stored_text(const Json& row, std::string_view key) {
  // Blank counts as missing, so callers can fall back with value_or. The outer spaces of a
  // non-blank text are kept, which is why payment_kind_text trims what it gets.
  const auto text = json_str(row, key);
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(*text);
}

double number(const Json& row, std::string_view key) { return json_str_field(row, key); }

// A JSON number above 0, else 1.
double rate_of(const Json& row, std::string_view key) {
  // 1 leaves an amount as it is, whether the rate multiplies or divides. A missing, zero or
  // negative rate therefore cannot wipe out an amount, flip its sign or cause a division by zero.
  const auto rate = json_f64(row, key);
  return rate && *rate > 0 ? *rate : 1.0;
}

// A key holding JSON null counts as absent, so a row with a null "deleted_at" is still live. An
// empty string counts as present.
bool present_and_not_null(const Json& row, std::string_view key) {
  if (!row.is_object()) return false;
  const auto it = row.find(key);
  return it != row.end() && !it->is_null();
}

// The statement's day of a trimmed date or time text.
std::string statement_day_text(std::string_view trimmed, Zone zone) {
  // A text with a 'T' carries a time, and the day it falls on depends on the zone. A plain date is
  // not shifted, just cut to 10 characters, and so is a 'T' text that report_local_date cannot
  // read.
  if (trimmed.find('T') != std::string_view::npos) {
    if (auto day = report_local_date(trimmed, zone)) return std::move(*day);
  }
  return std::string(leading_chars(trimmed, 10));
}

// The day of the first of `keys` that holds a non-blank text.
std::optional<std::string> first_date(const Json& row, std::initializer_list<std::string_view> keys, Zone zone) {
  // The order of the keys is the order of preference. A non-blank text ends the search even when
  // it is not a date, so later keys stand in for missing or blank ones and not for unreadable
  // ones.
  for (const auto key : keys) {
    if (const auto text = trimmed_text_field(row, key)) return statement_day_text(*text, zone);
  }
  return std::nullopt;
}

// Adds `amount` to its bucket by the days from `date` to `today`.
void age(StatementAgeing& ageing, double amount, std::string_view date, std::string_view today) {
  // If either day cannot be read, the count stays 0 and the amount goes to current instead of
  // being dropped. A date still to come gives a negative count and lands there too. 30 days is
  // still d1_30, 31 is d31_60 and 91 is d90_plus.
  const auto due = parse_day(date);
  const auto now = parse_day(today);
  long days = 0;
  if (due && now) days = (std::chrono::sys_days(*now) - std::chrono::sys_days(*due)).count();
  if (days <= 0) ageing.current += amount;
  else if (days <= 30) ageing.d1_30 += amount;
  else if (days <= 60) ageing.d31_60 += amount;
  else if (days <= 90) ageing.d61_90 += amount;
  else ageing.d90_plus += amount;
}

// One line of the statement; `amount` goes to the credit or the debit column by `entry_class`.
StatementEntry statement_entry(EntryClass entry_class, std::string date, std::string reference, std::string kind,
                               std::optional<std::string> id, double amount, bool sale) {
  // due_date stays unset here; the invoice loop sets it on the charge it gets back.
  StatementEntry e;
  e.date = std::move(date);
  e.entry_class = entry_class;
  e.reference = std::move(reference);
  e.kind = std::move(kind);
  e.id = std::move(id);
  (entry_class == EntryClass::Credit ? e.credit : e.debit) = amount;
  e.sale = sale;
  return e;
}

StatementEntry credit_entry(std::string date, std::string reference, std::string kind, std::optional<std::string> id,
                            double credit, bool sale) {
  return statement_entry(EntryClass::Credit, std::move(date), std::move(reference), std::move(kind), std::move(id),
                         credit, sale);
}

StatementEntry charge_entry(std::string date, std::string reference, std::string kind, std::optional<std::string> id,
                            double debit, bool sale) {
  return statement_entry(EntryClass::Charge, std::move(date), std::move(reference), std::move(kind), std::move(id),
                         debit, sale);
}

}  // namespace

std::string payment_kind_text(std::string_view word, const Json& payment) {
  // Blank texts are skipped, so a blank label does not hide a usable method further down.
  auto method = stored_text(payment, "label");
  if (!method) method = stored_text(payment, "payment_method");
  if (!method) method = stored_text(payment, "method");
  if (!method) return std::string(word);
  std::string shown(trim_ws(*method));
  // Underscores go before the first character is raised, so a stored "bank_transfer" reads "Bank
  // transfer".
  std::ranges::replace(shown, '_', ' ');
  shown = upper_first_char(shown);
  const auto is_other = [](std::string_view text) {
    return text.size() == 5 && std::ranges::equal(text, std::string_view("other"), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  if (shown.empty() || is_other(shown)) return std::string(word);
  return std::string(word) + " \u00B7 " + shown;
}

std::optional<TillCredit> next_till_credit(std::span<const Json>& unread) {
  while (!unread.empty()) {
    // The reference points into the storage behind the span, so it outlives the shortening below.
    // The rows must in turn outlive the TillCredit that points at one of them.
    const Json& row = unread.front();
    // The span moves on before any test, so skipped rows are consumed as well and the caller's
    // loop always advances.
    unread = unread.subspan(1);
    if (stored_text(row, "status") == "cancelled") continue;
    if (present_and_not_null(row, "deleted_at")) continue;
    double credit = 0;
    if (const auto it = row.is_object() ? row.find("payments") : row.end(); it != row.end() && it->is_array()) {
      for (const auto& payment : *it) {
        // Amounts keep their sign: credit payments of 50 and -50 in one sale cancel out, and the
        // sale is passed over.
        if (payment.is_object() && stored_text(payment, "method") == "credit") credit += number(payment, "amount");
      }
    }
    if (std::fabs(credit) > 0.005) return TillCredit{&row, credit};
  }
  return std::nullopt;
}

void till_credit_entries(std::span<const TillCredit> credits, bool foreign_currency, double outstanding,
                         double payments_on_account, std::string_view today, Zone zone,
                         std::vector<StatementEntry>& entries, StatementAgeing& ageing) {
  // What the till's own sales and returns leave open, in the base currency. Sales raise it,
  // returns and settlements lower it, and the end of the function compares it with the stored
  // balance.
  double till_sum = 0;
  // The part of the sales that payments on account settled: those payments have their own
  // lines, so the sales show no second payment for it.
  double settled_on_account = 0;
  std::optional<std::string> earliest_till_date;
  for (const auto& [transaction, amount] : credits) {
    const Json& t = *transaction;
    const double total = number(t, "total");
    const double base_total = number(t, "base_currency_total");
    double rate = 1;
    // The rate implied by the two totals wins over the stored one: a total of 100 with a base
    // total of 1500 gives 15. Totals within half a cent of zero are not divided; then a positive
    // exchange_rate is used, else 1.
    if (std::fabs(total) > 0.005 && std::fabs(base_total) > 0.005) {
      rate = base_total / total;
    } else if (const double stored = number(t, "exchange_rate"); stored > 0) {
      rate = stored;
    }
    const std::string sale_date = first_date(t, {"created_at"}, zone).value_or("");
    if (!earliest_till_date || sale_date < *earliest_till_date) earliest_till_date = sale_date;
    const std::string reference = stored_text(t, "transaction_number").value_or("");
    const std::optional<std::string> id = stored_text(t, "id");

    // A return becomes a positive credit: -40 at rate 1 is a credit of 40 and lowers till_sum by
    // 40. The settlement steps below apply to sales, so it skips them.
    if (amount < 0) {
      entries.push_back(credit_entry(sale_date, reference, "Return", id, rate * -amount, true));
      till_sum -= rate * -amount;
      continue;
    }
    entries.push_back(charge_entry(sale_date, reference, "Sale on account", id, amount * rate, true));
    till_sum += amount * rate;

    // Capping at the amount keeps `settled` at 0 or more, which the clamps below need as their
    // upper bound. Example at rate 1: 100 on credit, 30 still due, 50 paid on account and 5
    // returned gives settled 70, then 20, then 15 left for the payments to explain.
    const double owed = std::min(amount, sale_credit_due(t));
    double settled = amount - owed;
    const double by_account = std::clamp(number(t, "paid_on_account"), 0.0, settled);
    settled -= by_account;
    // What a return refunded onto the account settled has its line already: the return's own.
    settled -= std::clamp(number(t, "returned_on_account"), 0.0, settled);
    // till_sum drops although no entry is added, because the payment on account has its own line
    // elsewhere. The returned part is not taken off here, since the return's own row lowers
    // till_sum in the branch above; taking it off twice would inflate the opening balance.
    till_sum -= by_account * rate;
    settled_on_account += by_account * rate;
    // What was paid back later is explained by the sale's newest counted payments.
    std::vector<const Json*> counted;
    // The counted payments are gathered first because they are needed from the back. The pointers
    // look into the sale's own row.
    if (const auto it = t.is_object() ? t.find("payments") : t.end(); it != t.end() && it->is_array()) {
      std::span<const Json> unread(it->get_ref<const Json::array_t&>());
      while (const Json* payment = next_counted_payment(unread)) counted.push_back(payment);
    }
    for (auto it = counted.rbegin(); it != counted.rend() && settled > 0.005; ++it) {
      const Json& payment = **it;
      // With 15 to explain, a last payment of 10 is used whole and the one before it, of 20, gives
      // 5.
      const double applied = std::min(number(payment, "amount"), settled);
      settled -= applied;
      till_sum -= applied * rate;
      entries.push_back(credit_entry(first_date(payment, {"paid_at"}, zone).value_or(sale_date), reference,
                                     payment_kind_text("Payment", payment), id, applied * rate, true));
    }
    // What no payment explains still gets a credit line; without it the lines would show more owed
    // than the sale's open amount.
    if (settled > 0.005) {
      entries.push_back(credit_entry(first_date(t, {"updated_at"}, zone).value_or(sale_date), reference, "Payment", id,
                                     settled * rate, true));
      till_sum -= settled * rate;
    }
    // The part still owed is aged from the day of the sale, as no due date is read for till sales.
    if (const double unpaid = rate * owed; unpaid > 0.005) age(ageing, unpaid, sale_date, today);
  }

  // What the stored balance holds beyond the till's open amounts is still owed from before; the
  // opening line also carries what payments on account paid off besides the till's sales, so
  // that the lines add up to the balance.
  if (foreign_currency) return;
  // Example: 500 outstanding with a till_sum of 300 leaves 200 unexplained. If 80 was paid on
  // account and 50 of it settled till sales, the opening line is 200 + 80 - 50 = 230. The till's
  // lines then come to 350, and 230 + 350 - 80 gives the 500 again.
  const double unexplained = outstanding - till_sum;
  const double opening = unexplained + payments_on_account - settled_on_account;
  // Written as a negation so that a value that is not a number stops here too, along with negative
  // amounts and those up to a cent.
  if (!(opening > 0.01)) return;
  std::optional<std::string> date;
  for (const auto& e : entries) {
    if (!e.date.empty() && (!date || e.date < *date)) date = e.date;
  }
  if (!date) date = earliest_till_date ? *earliest_till_date : std::string(today);
  // Dated like the earliest entry and put at the front, so the caller's stable sort keeps it ahead
  // of other charges of that day.
  entries.insert(entries.begin(), charge_entry(*date, "", "Opening balance", std::nullopt, opening, true));
  // The unexplained part has no date of its own to age from, so it counts as current.
  if (unexplained > 0.01) ageing.current += unexplained;
}

StatementData build_customer_statement(const CustomerLedgerRows& rows, std::optional<std::string_view> from,
                                       std::optional<std::string_view> to, std::string_view today) {
  const Zone zone = rows.timezone ? Zone(*rows.timezone) : std::nullopt;
  std::string base_currency(trim_ws(rows.currency));
  if (base_currency.empty()) base_currency = "MVR";

  std::vector<const Json*> invoices;
  for (const auto& invoice : rows.invoices) {
    if (!present_and_not_null(invoice, "deleted_at") && counts_on_statement(invoice)) invoices.push_back(&invoice);
  }
  // Sort keys once; a stable sort keeps invoices of one day in their stored (id) order.
  {
    std::vector<std::pair<std::string, const Json*>> keyed;
    keyed.reserve(invoices.size());
    for (const Json* invoice : invoices) keyed.emplace_back(row_date_key(*invoice, zone), invoice);
    // Sorting looks at the day key alone; the pointers are carried along and not compared.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, const Json*>::first);
    for (std::size_t i = 0; i < keyed.size(); ++i) invoices[i] = keyed[i].second;
  }
  // Its exchange rate becomes the rate of a foreign statement and converts payments on account
  // made in another currency.
  const Json* latest_invoice = invoices.empty() ? nullptr : invoices.back();

  std::vector<TillCredit> till_credits;
  {
    std::span<const Json> unread(rows.transactions);
    while (auto credit = next_till_credit(unread)) till_credits.push_back(*credit);
  }

  double outstanding = number(rows.customer, "outstanding_balance");
  // The negated test turns a value that is not a number into 0, as well as a negative balance.
  if (!(outstanding >= 0)) outstanding = 0;

  const auto invoice_currency = [&](const Json& invoice) {
    return trimmed_text_field(invoice, "currency").value_or(base_currency);
  };
  std::set<std::string> currencies;
  for (const Json* invoice : invoices) currencies.insert(invoice_currency(*invoice));
  // A foreign statement needs one shared invoice currency other than the base, and nothing from
  // the till, since till amounts and the stored balance are in the base currency and could not be
  // added to it. One invoice in a second currency puts the whole statement in the base currency.
  const bool foreign = currencies.size() == 1 && *currencies.begin() != base_currency && outstanding < 0.005 &&
                       till_credits.empty();
  const std::string currency = foreign ? *currencies.begin() : base_currency;
  // Brings an invoice's amounts into the statement's currency: 100 at a rate of 15 becomes 1500 in
  // a base statement and stays 100 in a foreign one.
  const auto factor = [&](const Json& invoice) { return foreign ? 1.0 : rate_of(invoice, "exchange_rate"); };

  const bool from_used = from && !from->empty();
  const std::string period_end(to && !to->empty() ? *to : today);

  StatementData out;
  out.customer = rows.customer;
  out.date = std::string(today);
  out.currency = currency;
  out.base_currency = base_currency;
  if (foreign && latest_invoice) out.rate = rate_of(*latest_invoice, "exchange_rate");
  if (from_used) out.from = std::string(*from);
  out.to = period_end;

  std::vector<StatementEntry> entries;

  // Payments recorded against the statement's invoices.
  std::unordered_map<std::string, const Json*> by_id;
  // Payment rows find their invoice through this map, so payments of an invoice filtered out above
  // add no line.
  for (const Json* invoice : invoices) {
    if (auto id = stored_text(*invoice, "id")) by_id[*id] = invoice;
  }
  // Sums by invoice id in the invoice's own currency, before `factor`, so that they compare
  // directly with its amount_paid below.
  std::unordered_map<std::string, double> paid;
  for (const auto& payment : rows.invoice_payments) {
    const auto invoice_id = stored_text(payment, "invoice_id");
    if (!invoice_id) continue;
    const auto found = by_id.find(*invoice_id);
    if (found == by_id.end()) continue;
    if (present_and_not_null(payment, "reversed_at")) continue;
    const Json& invoice = *found->second;
    const double amount =
        amount_in_currency(payment, invoice_currency(invoice), base_currency, rate_of(invoice, "exchange_rate"));
    paid[found->first] += amount;
    entries.push_back(credit_entry(first_date(payment, {"paid_at", "created_at"}, zone).value_or(""),
                                   stored_text(invoice, "invoice_number").value_or(""),
                                   payment_kind_text("Payment", payment), found->first, amount * factor(invoice),
                                   false));
  }

  // The invoices, with whatever part of their paid amount the payment rows do not explain.
  double invoices_due = 0;
  for (const Json* invoice_ptr : invoices) {
    const Json& invoice = *invoice_ptr;
    const std::string id = stored_text(invoice, "id").value_or("");
    const std::string date = first_date(invoice, {"issue_date", "created_at"}, zone).value_or("");
    const std::optional<std::string> due_date = first_date(invoice, {"due_date"}, zone);
    const double f = factor(invoice);
    const std::string reference = stored_text(invoice, "invoice_number").value_or("");

    StatementEntry charge = charge_entry(date, reference, "Invoice", id, number(invoice, "total") * f, false);
    charge.due_date = due_date;
    entries.push_back(std::move(charge));

    // Example: amount_paid 100 with payment rows of 60 leaves 40. A payment of 30 inside the
    // invoice takes 30 of it, and the last 10 becomes a plain "Payment" line dated by the
    // invoice's last update.
    double unexplained = number(invoice, "amount_paid");
    if (const auto it = paid.find(id); it != paid.end()) unexplained -= it->second;
    if (const auto it = invoice.find("payments"); unexplained > 0.01 && it != invoice.end() && it->is_array()) {
      for (const auto& element : *it) {
        if (!element.is_object()) continue;
        const double amount = number(element, "amount");
        if (amount <= 0 || unexplained <= 0.01) continue;
        const double applied = std::min(amount, unexplained);
        entries.push_back(credit_entry(first_date(element, {"paid_at", "date", "created_at"}, zone).value_or(date),
                                       reference, payment_kind_text("Payment", element), id, applied * f, false));
        unexplained -= applied;
      }
    }
    if (unexplained > 0.01) {
      entries.push_back(credit_entry(first_date(invoice, {"updated_at"}, zone).value_or(date), reference, "Payment", id,
                                     unexplained * f, false));
    }

    // A stored balance_due wins over total less paid. An overpaid invoice gives a negative figure
    // and is left out, so it does not lower what the other invoices owe.
    const auto balance_due = json_f64(invoice, "balance_due");
    const double open = (balance_due ? *balance_due : number(invoice, "total") - number(invoice, "amount_paid")) * f;
    if (open > 0) {
      invoices_due += open;
      age(out.ageing, open, due_date.value_or(date), today);
    }
  }

  // Payments on account that were not spread over invoices.
  double on_account_total = 0;
  // A payment on account already spread over invoices shows as their payment lines; listing it
  // here as well would credit it twice.
  const auto allocated = customer_payment_ids(rows.invoice_payments);
  for (const auto& payment : rows.customer_payments) {
    if (const auto id = stored_text(payment, "id"); id && allocated.contains(*id)) continue;
    const std::string payment_currency = trimmed_text_field(payment, "currency").value_or(base_currency);
    const double amount = number(payment, "amount");
    double value = payment_currency == base_currency ? amount : amount * rate_of(payment, "exchange_rate");
    if (foreign) {
      // A payment in another currency is first valued in the base currency, then divided by the
      // latest invoice's rate: 1500 at 15 becomes 100.
      value = payment_currency == currency ? amount : value / (latest_invoice ? rate_of(*latest_invoice, "exchange_rate") : 1.0);
    }
    entries.push_back(credit_entry(first_date(payment, {"received_at", "created_at"}, zone).value_or(""),
                                   stored_text(payment, "reference").value_or(""),
                                   payment_kind_text("Payment on account", payment), std::nullopt, value, false));
    on_account_total += value;
  }

  till_credit_entries(till_credits, foreign, outstanding, on_account_total, today, zone, entries, out.ageing);

  // Dates compare as text, which is in calendar order for year-month-day. Putting charges first
  // keeps an invoice paid on its own day from pushing the balance below zero in between.
  std::ranges::stable_sort(entries, [](const StatementEntry& a, const StatementEntry& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.entry_class == EntryClass::Charge && b.entry_class == EntryClass::Credit;
  });

  double balance = 0;
  for (const auto& e : entries) {
    // The running balance stays unrounded and its printed copies are rounded, so rounding errors
    // do not add up from line to line.
    const double next = balance + e.debit - e.credit;
    // Earlier entries fold into the opening balance, and an entry with no date sorts before any
    // `from` and goes there too. Entries after the period's end change neither the lines nor the
    // closing balance.
    if (from_used && e.date < *from) {
      balance = next;
      out.opening_balance = round_money(next);
    } else if (e.date <= period_end) {
      balance = next;
      out.lines.push_back(StatementDataLine{e.date, e.reference, e.kind, e.due_date, round_money(e.debit),
                                            round_money(e.credit), round_money(balance), e.id, e.sale});
    }
  }

  // The closing balance stops at the period's end. The ageing, invoices_due and amount_due ignore
  // the period: they come from all the rows gathered and are aged against `today`.
  out.closing_balance = round_money(balance);
  out.ageing = StatementAgeing{round_money(out.ageing.current), round_money(out.ageing.d1_30),
                               round_money(out.ageing.d31_60), round_money(out.ageing.d61_90),
                               round_money(out.ageing.d90_plus)};
  out.invoices_due = round_money(invoices_due);
  out.till_balance = outstanding;
  // The outstanding balance is in the base currency and under half a cent in a foreign statement,
  // so it is left out there.
  out.amount_due = foreign ? out.invoices_due : round_money(out.invoices_due + outstanding);
  return out;
}

}  // namespace pos
