/*
 * Prices a quote or invoice as entered, turns it into a row of keys, and inserts that row or
 * merges it into a stored draft. A save runs in a fixed order: build the row, look up the stored
 * one when an id is given, check the issue dates, then write. Both write paths share the sent
 * stamp, applied before the row write, and the stock-hold job, queued after it because it reads
 * the stored row. Errors can come after a write, so the caller's transaction must roll back on
 * them.
 */
#include "core/documents/invoice_rows.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/business_zone.hpp"
#include "core/documents/document_rows.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/numbering/document_numbering.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/jobs.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// The document's currency: as sent (even empty), else the business's, else the country's.
std::string document_currency(const DocumentInput& input, const Json& business) {
  if (input.currency) return *input.currency;
  if (auto currency = json_string(business, "currency")) return *currency;
  return default_currency();
}

// Infinity would pass the comparison with 0, so finiteness is tested as well; a missing, zero or
// negative rate fails too.
bool usable_rate(const std::optional<double>& rate) { return rate && std::isfinite(*rate) && *rate > 0; }

// A quote does not recur, whatever was sent. Turning recurrence off writes nulls instead of
// leaving the keys out, so the patch of an edit also clears the day and next run held by the
// draft.
void write_recurrence(Json& row, const Recurring& recurring, bool quote, const std::string& today) {
  const bool enabled = recurring.enabled && !quote;
  row["recurring_enabled"] = enabled;
  if (!enabled) {
    row["recurring_day_of_month"] = nullptr;
    row["recurring_next_run_at"] = nullptr;
    return;
  }
  // Days stop at 28 because every month has that day: 31 becomes 28, and 0 becomes 1.
  const std::uint32_t day = std::clamp<std::uint32_t>(recurring.day, 1, 28);
  row["recurring_day_of_month"] = day;
  row["recurring_next_run_at"] = text_or_null(recurring_next_run_date(today, day));
}

// The option id and name stand only beside an address. When the address is absent or is not a JSON
// object, all three keys become null, even if an option was sent; an empty option text is null as
// well.
void write_delivery(Json& row, const DocDelivery& delivery) {
  const bool address = delivery.address && delivery.address->is_object();
  auto option_text = [&](const std::optional<std::string>& text) {
    return address && text && !text->empty() ? Json(*text) : Json(nullptr);
  };
  row["delivery_address"] = address ? *delivery.address : Json(nullptr);
  row["delivery_option_id"] = option_text(delivery.option_id);
  row["delivery_option_name"] = option_text(delivery.option_name);
}

// `stored` is empty for a new document and also for an id that was not found, so in both cases the
// new date gets the full check. The days are compared in the business's zone, not as raw text.
StoreResult<void> check_issue_dates(Connection& c, const DocumentInput& input, const Json& built,
                                    const std::optional<Json>& stored) {
  const std::string new_date = json_string(built, "issue_date").value_or("");
  std::optional<std::string> old_date;
  if (stored) old_date = json_string(*stored, "issue_date");
  const auto zone = business_timezone(c, input.business_id);
  const bool same_day = old_date && date_in_zone(*old_date, opt_view(zone)) == date_in_zone(new_date, opt_view(zone));
  // An unchanged day skips this check, so a draft can be saved again with the date it already has.
  if (!same_day) {
    if (auto ok = check_document_date(c, input.business_id, new_date, input.is_quote()); !ok) return ok;
  }
  if (input.is_quote()) return {};
  // An invoice is tested on both dates: moving it out of a closed period is refused just as moving
  // it into one is. Quotes have already returned above.
  if (old_date) {
    if (auto ok = check_books_lock(c, input.business_id, *old_date, kLockHintStoredDate); !ok) return ok;
  }
  return check_books_lock(c, input.business_id, new_date, kLockHintNewDate);
}

std::string label_of(const DocumentInput& input, std::string_view number) {
  return std::string(input.is_quote() ? "Quote " : "Invoice ") + std::string(number);
}

// Takes a patch from build_invoice_row and the row as read before the edit. That earlier row
// matters twice: it supplies the payments to carry over, and its `updated_at` is the version the
// push condition names.
StoreResult<Json> edit_draft(Tx& c, const DocumentInput& input, const ChangeContext& ctx, Json patch,
                             const Json& stored) {
  if (!is_draft_document(stored)) {
    return std::unexpected(store_error(input.is_quote()
                                           ? "A quote is edited only while it is a draft. Make a new quote instead."
                                           : "An invoice is edited only while it is a draft. Once sent, cancel it "
                                             "and make a new one."));
  }
  const double total = json_f64(patch, "total").value_or(0);
  // What was already paid survives the edit and only the balance is worked out again. With 30
  // paid, a new total of 100 leaves 70, and a new total of 20 leaves 0, not -10. A stored value
  // that is not a number counts as 0.
  const auto paid_value = stored.find("amount_paid");
  const bool paid_is_number = paid_value != stored.end() && paid_value->is_number();
  const double paid = paid_is_number ? paid_value->get<double>() : 0;
  patch["amount_paid"] = paid_is_number ? *paid_value : Json(0);
  patch["balance_due"] = finite_or_null(std::max(total - paid, 0.0));
  // Here only "email" and "sent" stamp the document; with anything else, or nothing, the patch has
  // no status and the draft stays a draft. Creation works the other way round: there everything
  // except "draft" is stamped.
  const bool stamped = input.save_as == "email" || input.save_as == "sent";
  if (stamped) stamp_document_sent(patch, input.is_quote(), *input.save_as, input.sent_method);
  // The fallback is evaluated even when the stored row has an id, so `input.id` must be set;
  // save_document_row comes here only when it is.
  const std::string id = json_string(stored, "id").value_or(*input.id);
  auto merged = update_row(c, ctx, kInvoicesTable, id, std::move(patch),
                           label_of(input, json_str(stored, "invoice_number").value_or("")));
  if (!merged) return merged;
  // The edit writes the whole document from this till's copy: it lands only on that copy.
  if (auto r = push_if_unchanged(c, kInvoicesTable, id, stored.value("updated_at", Json(nullptr)),
                                 kDocumentChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }
  // The merged row is passed, not the patch: `reserve_inventory` is missing from the patch when
  // the input did not give it, and then only the stored draft tells whether stock is wanted.
  if (stamped) {
    if (auto queued = queue_document_reservation(c, *merged); !queued) return std::unexpected(queued.error());
  }
  return merged;
}

StoreResult<Json> create_document(Tx& c, const DocumentInput& input, const ChangeContext& ctx, Json row) {
  std::string number;
  // An empty number counts as none given. The local series is asked only in that case, so a number
  // sent with the input does not draw from it.
  if (input.number && !input.number->empty()) {
    number = *input.number;
  } else {
    auto rule = document_numbering_rule(c, input.business_id, input.is_quote() ? "quote" : "invoice");
    if (!rule) return std::unexpected(std::move(rule.error()));
    auto next = next_local_number(c, input.business_id, rule->prefix);
    if (!next) return std::unexpected(std::move(next.error()));
    number = std::move(*next);
  }
  row["business_id"] = input.business_id;
  row["invoice_number"] = number;
  if (input.save_as == "draft") {
    row["status"] = "draft";
  } else {
    stamp_document_sent(row, input.is_quote(), input.save_as, input.sent_method);
  }
  row["amount_paid"] = 0;
  // Nothing is paid yet, so the balance is the total as written, including null when the total was
  // not finite.
  row["balance_due"] = row["total"];
  row["payments"] = Json::array();
  row["payment_status"] = "unpaid";
  auto stored = insert_row(c, ctx, kInvoicesTable, std::move(row), label_of(input, number));
  if (!stored) return stored;
  if (!is_draft_document(*stored)) {
    if (auto queued = queue_document_reservation(c, *stored); !queued) return std::unexpected(queued.error());
  }
  return stored;
}

}  // namespace

// A percentage of 10 on 200 takes 20, and 150 on 80 is cut to 100 and takes 80. An amount of 50 on
// 30 takes 30, and an amount of -5 takes 0.
double document_discount_amount(double subtotal, double discount, const std::optional<std::string>& discount_type) {
  const double wanted =
      is_percent_discount(discount_type) ? std::fmin(discount, 100.0) * subtotal / 100.0 : std::fmax(discount, 0.0);
  return std::fmin(wanted, subtotal);
}

DocumentTotals document_totals(std::span<const DocLine> lines, double discount,
                               const std::optional<std::string>& discount_type, double shipping_fee,
                               bool tax_exclusive) {
  DocumentTotals t;
  std::vector<double> nets;
  nets.reserve(lines.size());
  for (const auto& line : lines) {
    nets.push_back(line_money(line).net);
    t.subtotal += nets.back();
  }
  t.discount_amount = document_discount_amount(t.subtotal, discount, discount_type);
  // The part of each net left after the discount: nets of 100 and 50 with 15 off give 0.9. A
  // subtotal of 0 would mean dividing by zero, so the share is then 1.
  const double share = t.subtotal > 0 ? 1 - t.discount_amount / t.subtotal : 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double rate = lines[i].tax_rate;
    if (rate == 0) continue;
    const double n = nets[i] * share;
    // For a net of 100, a share of 0.9 and a rate of 20, `n` is 90. Tax on top is 18; tax
    // contained in the price is 90 - 90 / 1.2 = 15.
    t.tax += tax_exclusive ? rate * n / 100 : n - n / (rate / 100 + 1);
  }
  // Tax inside the prices is already part of the nets, so adding it again would count it twice.
  // The shipping fee is added as it is, neither discounted nor taxed here.
  t.total = shipping_fee + ((t.subtotal - t.discount_amount) + (tax_exclusive ? t.tax : 0));
  return t;
}

// Keys written unconditionally, such as the customer's name or the notes, become null when the
// input lacks them, so an edit clears them. Keys written under a condition are left out instead,
// and an edit then keeps the stored value.
StoreResult<BuiltInvoiceRow> build_invoice_row(Connection& c, const DocumentInput& input) {
  if (input.lines.empty()) return std::unexpected(store_error("Add at least one line."));
  auto business = get_row(c, "businesses", input.business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // A failed read was returned above; here the read worked but found no row.
  if (!*business) return std::unexpected(store_error("This business is not on this computer yet."));
  const Json& biz = **business;
  const bool quote = input.is_quote();

  bool tax_exclusive = false;
  if (input.tax_exclusive) {
    tax_exclusive = *input.tax_exclusive;
  } else {
    const auto inclusive = biz.find("prices_include_tax");
    // Without a choice in the input, tax goes on top only when the business holds a real boolean
    // false. A missing, null or non-boolean setting means prices include tax.
    tax_exclusive = inclusive != biz.end() && inclusive->is_boolean() && !inclusive->get<bool>();
  }
  BuiltInvoiceRow built;
  built.totals = document_totals(input.lines, input.discount, input.discount_type, input.shipping_fee, tax_exclusive);
  const DocumentTotals& t = built.totals;

  const std::string currency = document_currency(input, biz);
  const auto zone = json_string(biz, "timezone");
  const std::string today = today_in_zone(opt_view(zone));
  const std::string base = json_string(biz, "currency").value_or(default_currency());
  double rate = 1;
  // Case is ignored, so "usd" against "USD" needs no rate, and one sent anyway is ignored in
  // favour of 1.
  if (!ascii_iequal(currency, base)) {
    if (!usable_rate(input.exchange_rate)) {
      return std::unexpected(store_error("Give the rate: what 1 " + currency + " is in " + base + "."));
    }
    rate = *input.exchange_rate;
  }

  auto items = document_line_items(c, tax_exclusive, input.lines);
  if (!items) return std::unexpected(std::move(items.error()));
  // An explicit null is accepted and written to the row below, which differs from leaving the
  // setting out.
  if (input.payment_methods_config && !input.payment_methods_config->is_object() &&
      !input.payment_methods_config->is_null()) {
    return std::unexpected(store_error("The payment methods to print are not in a form this app knows."));
  }

  Json& row = built.row;
  row = Json::object();
  row["customer_id"] = input.customer_id && !input.customer_id->empty() ? Json(*input.customer_id) : Json(nullptr);
  row["customer_name"] = text_or_null(input.customer_name);
  row["customer_phone"] = text_or_null(input.customer_phone);
  row["customer_email"] = text_or_null(input.customer_email);
  row["customer_address"] = text_or_null(input.customer_address);
  row["customer_tin"] = trimmed_or_null(input.customer_tin);
  row["items"] = Json(std::move(*items));
  row["subtotal"] = finite_or_null(t.subtotal);
  row["discount"] = finite_or_null(input.discount);
  row["discount_type"] = is_percent_discount(input.discount_type) ? "percentage" : "fixed";
  row["tax_amount"] = finite_or_null(t.tax);
  row["shipping_fee"] = finite_or_null(input.shipping_fee);
  row["total"] = finite_or_null(t.total);
  // Only this figure is rounded; the total itself is stored as computed. A total of 153 at a rate
  // of 1.5 gives 229.5.
  row["base_currency_total"] = finite_or_null(round_money(t.total * rate));
  row["currency"] = currency;
  row["exchange_rate"] = finite_or_null(rate);
  // At a rate of 1 the second total would only repeat the first, so it is not shown even when
  // asked for.
  row["show_base_currency_total"] = input.show_base_currency_total.value_or(false) && rate != 1;
  row["issue_date"] = input.issue_date.value_or(today);
  row["due_date"] = text_or_null(input.due_date);
  row["notes"] = text_or_null(input.notes);
  row["footer"] = text_or_null(input.footer);
  row["terms"] = trimmed_or_null(input.terms);
  row["type"] = quote ? "quotation" : "invoice";
  row["header_reference"] = text_or_null(input.header_reference);
  // An edit always says which way its prices are meant: a draft saved with tax on top and edited
  // to prices with tax in would otherwise keep claiming tax on top over figures that include it.
  if (tax_exclusive || input.id) row["tax_exclusive"] = tax_exclusive;
  // The plan link is set only when an invoice is created; an edit leaves these keys out and so
  // does not change them.
  if (input.plan && !input.id && !quote) {
    row["installment_plan_id"] = input.plan->plan_id;
    row["installment_component"] = input.plan->component;
  }
  if (input.signatory_id) row["signatory_id"] = trimmed_or_null(input.signatory_id);
  if (input.shipping_note) row["shipping_note"] = trimmed_or_null(input.shipping_note);
  const bool create = !input.id.has_value();
  // A given flag is written as sent. Without one, creation writes the fallback, while an edit
  // leaves the key out so the draft's own choice stays.
  auto option = [&](std::string_view key, const std::optional<bool>& given, bool fallback) {
    if (given) {
      row[std::string(key)] = *given;
    } else if (create) {
      row[std::string(key)] = fallback;
    }
  };
  option("reserve_inventory", input.reserve_inventory, false);
  option("include_product_images", input.include_product_images, false);
  // Unless told otherwise, a new invoice sends payment notifications and a new quote does not.
  option("send_payment_notification", input.send_payment_notification, !quote);
  if (input.payment_methods_config) row["payment_methods_config"] = *input.payment_methods_config;
  if (input.recurring) write_recurrence(row, *input.recurring, quote, today);
  if (input.delivery) write_delivery(row, *input.delivery);
  return built;
}

StoreResult<Json> save_document_row(Tx& c, const DocumentInput& input) {
  auto built = build_invoice_row(c, input);
  if (!built) return std::unexpected(std::move(built.error()));
  const ChangeContext ctx = make_change_context(input.user_id, input.business_id);
  std::optional<Json> stored;
  if (input.id) {
    auto found = business_document(c, input.business_id, *input.id);
    if (!found) return std::unexpected(std::move(found.error()));
    stored = std::move(*found);
  }
  // The dates are checked before the missing-document test below, so an unknown id with a refused
  // date reports the date.
  if (auto dated = check_issue_dates(c, input, built->row, stored); !dated) return std::unexpected(dated.error());
  if (input.id) {
    if (!stored) return std::unexpected(missing_document_error());
    return edit_draft(c, input, ctx, std::move(built->row), *stored);
  }
  return create_document(c, input, ctx, std::move(built->row));
}

// Changes only the Json in hand. Both callers stamp before their row write, so the status lands
// together with the figures.
void stamp_document_sent(Json& row, bool is_quote, std::optional<std::string_view> route,
                         const std::optional<std::string>& sent_method) {
  row["status"] = is_quote ? "quoted" : "sent";
  row["sent_at"] = now_text();
  std::string method = "manual";
  if (route == "email") {
    method = "email";
  } else if (sent_method && !is_blank(*sent_method)) {
    method = std::string(trim_ws(*sent_method));
  }
  row["sent_method"] = method;
}

// Needs the row as stored, since the job is built from its `id` and `business_id`, and the row
// handed to an insert has no id yet.
StoreResult<void> queue_document_reservation(Connection& c, const Json& row) {
  if (!json_bool(row, "reserve_inventory")) return {};
  const auto held = json_str(row, "inventory_status");
  if (held == "reserved" || held == "committed") return {};
  const std::string id = json_string(row, "id").value_or("");
  // The closing "reserve:" key depends only on the document's id, so repeated calls for one
  // document carry the same key.
  auto queued = enqueue_job(c, json_string(row, "business_id").value_or(""), "reserve_invoice", Json{{"invoiceId", id}},
                            {{std::string(kInvoicesTable), id}},
                            "Hold the stock for " + json_string(row, "invoice_number").value_or(""), "reserve:" + id);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

bool is_draft_document(const Json& row) { return json_str(row, "status") == "draft"; }

// A status that is missing differs from all four closing ones, so such a quote counts as open. So
// does a draft, which is_convertible_quote then rules out.
bool is_open_quote(const Json& row) {
  if (!is_quotation(row)) return false;
  const auto status = json_str(row, "status");
  return status != "expired" && status != "rejected" && status != "converted" && status != "cancelled";
}

bool is_convertible_quote(const Json& row) { return is_open_quote(row) && !is_draft_document(row); }

StoreResult<std::optional<Json>> business_document(Connection& c, std::string_view business_id, std::string_view id) {
  auto row = get_row(c, kInvoicesTable, id);
  if (!row) return row;
  // Answering with none instead of an error lets save_document_row refuse another business's id
  // exactly as it refuses an unknown one.
  if (*row && json_str(**row, "business_id") != business_id) return std::nullopt;
  return row;
}

}  // namespace pos
