/*
 * Handles payments that wait for a person's confirmation, from mark to approval.
 * payment_verification_state puts "pending" on a payment when the business's setting asks for it.
 * session_to_verify_list later picks the sales holding such marks, for one session or one day, and
 * builds the review record with its totals. approve_sale_payments turns the chosen marks into
 * "verified" and queues each changed sale for pushing. The mark lives inside the sale's own
 * `payments` array, so listing and approving both work on whole sale documents, and a payment is
 * known only by its sale's id and its position.
 */
#include "core/till/payment_verification.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"
#include "core/books/business_zone.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/verification_rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"

namespace pos {

namespace {

constexpr std::string_view kSales = "cloud_transactions";

// True for a sale with at least one payment whose `verification` is not null. It does not look at
// the mark's value, so a sale stays in the list after its payments are approved.
constexpr std::string_view kHasMark =
    "EXISTS (SELECT 1 FROM json_each(json_extract(data, '$.payments')) "
    "WHERE json_extract(value, '$.verification') IS NOT NULL)";

// A missing and an empty session id both count as outside a session. The start ?2 is included and
// the end ?3 is not, so a sale made exactly at the next day's start belongs to that next day
// alone.
constexpr std::string_view kDayOutsideSessions =
    "(json_extract(data, '$.register_session_id') IS NULL OR json_extract(data, '$.register_session_id') = '') "
    "AND json_extract(data, '$.created_at') >= ?2 AND json_extract(data, '$.created_at') < ?3";

OrderedJson row_text_or_null(const Json* row, std::string_view key) {
  const std::string* t = row ? json_text_ptr(*row, key) : nullptr;
  return t ? OrderedJson(*t) : OrderedJson(nullptr);
}

// round(total × 100) / 100, halves away from zero; null when not finite.
OrderedJson cents_or_null(double total) {
  const double rounded = round_money(total);
  return std::isfinite(rounded) ? OrderedJson(rounded) : OrderedJson(nullptr);
}

// Accounts only name the paying account; a failed read leaves the names null.
std::vector<Json> accounts(Connection& c, std::string_view table, std::string_view business_id,
                           std::string_view order) {
  auto rows = select_rows(c, table, "business_id = ?1", {std::string(business_id)}, order, kEveryRow, 0);
  return rows ? std::move(*rows) : std::vector<Json>{};
}

}  // namespace

const RecordReader<PaymentRef>& PaymentRef::json_reader() {
  static const auto reader = RecordReader<PaymentRef>("PaymentRef")
                                 .required("transactionId", &PaymentRef::transaction_id)
                                 .required("index", &PaymentRef::index, read_usize);
  return reader;
}

bool verify_payment_methods(Connection& c, std::string_view business_id, std::string_view method) {
  std::string_view flag;
  // The method is matched before the store is read, so a cash payment, for example, costs no read
  // of the setting.
  if (method == "bank_transfer") flag = "verify_bank_transfer";
  else if (method == "mobile_wallet") flag = "verify_mobile_wallet";
  else return false;
  auto setting = load_business_setting(c, business_id, "payment_methods");
  if (!setting || !setting->is_object()) return false;
  const auto it = setting->find(flag);
  // Only a JSON true turns the check on; the text "true" or the number 1 leaves it off.
  return it != setting->end() && it->is_boolean() && it->get<bool>();
}

Json payment_verification_state(Connection& c, std::string_view business_id, Json payment) {
  const std::string* method = json_text_ptr(payment, "method");
  // The object test comes first because setting a member on a JSON array or text would throw. A
  // payment that needs no confirmation keeps whatever `verification` it came with.
  if (payment.is_object() && verify_payment_methods(c, business_id, method ? *method : std::string_view{})) {
    payment["verification"] = "pending";
  }
  return payment;
}

std::optional<std::string> register_name(Connection& c, std::optional<std::string_view> register_id) {
  if (!register_id) return std::nullopt;
  auto row = get_row(c, "cloud_registers", *register_id);
  if (!row || !*row) return std::nullopt;
  const std::string* name = json_text_ptr(**row, "name");
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

StoreResult<OrderedJson> session_to_verify_list(Connection& c, std::string_view business_id,
                                         std::optional<std::string_view> session_id,
                                         std::optional<std::string_view> day) {
  // The business's zone decides both what "today" is and where the day begins and ends. When there
  // is none, the time functions are given an empty optional.
  const auto zone = business_timezone(c, business_id);
  const std::optional<std::string_view> zone_view = zone ? std::optional<std::string_view>(*zone) : std::nullopt;
  const std::string the_day = day ? std::string(*day) : today_in_zone(zone_view);

  // The session's sales or the day's from their kept keys, each tested on its document; of equal
  // times the earlier row first.
  std::vector<std::string> params{std::string(business_id)};
  std::string where;
  // The two branches share ?1 but not ?2: it is the session id here and the day's start in the
  // other branch, which also uses ?3. The subquery finds candidate rows by rowid, and the
  // conditions after it test each document again. The unary plus in +business_id keeps SQLite from
  // using an index on that column for the test.
  if (session_id) {
    params.emplace_back(*session_id);
    where = "rowid IN (" + session_sale_docs_sql("?1", "?2") +
            ") AND +business_id = ?1 AND json_extract(data, '$.register_session_id') = ?2 AND " + std::string(kHasMark);
  } else {
    // The end is worked out as the start of the following day, not as the start plus 24 hours, so
    // a day on which the clocks change keeps its true length of 23 or 25 hours.
    params.push_back(day_start_in_zone(the_day, zone_view));
    params.push_back(day_start_in_zone(next_day(the_day), zone_view));
    where = "rowid IN (" + day_sale_docs_sql("?1", "?2", "?3") + ") AND +business_id = ?1 AND " +
            std::string(kDayOutsideSessions) + " AND " + std::string(kHasMark);
  }

  auto sales = select_rows(c, kSales, where, params, "json_extract(data, '$.created_at'), rowid", kEveryRow, 0);
  if (!sales) return std::unexpected(std::move(sales.error()));

  std::optional<Json> session;
  if (session_id) {
    auto row = get_row(c, "cloud_register_sessions", *session_id);
    if (!row) return std::unexpected(std::move(row.error()));
    // Another business's session is as good as missing: its facts are not this business's to show.
    const std::string* owner = *row ? json_text_ptr(**row, "business_id") : nullptr;
    if (owner && *owner == business_id) session = std::move(**row);
  }
  // This is a separate count, not the length of the list, which holds only sales with marks.
  // params[1] and params[2] are the day's bounds; params[2] exists only when no session was given,
  // and the conditional evaluates only the chosen call.
  auto sale_count = session_id ? session_sale_count(c, business_id, *session_id)
                                : day_sales_outside_sessions(c, business_id, params[1], params[2]);
  if (!sale_count) return std::unexpected(std::move(sale_count.error()));

  const auto banks = accounts(c, "cloud_bank_accounts", business_id, "json_extract(data, '$.bank_name')");
  const auto wallets = accounts(c, "cloud_mobile_wallets", business_id, "1");

  // One set of totals runs through all the sales: verification_payment_rows adds to it for each
  // one, so it is complete only after the loop.
  VerificationTotals totals;
  OrderedJson transactions = OrderedJson::array();
  for (const auto& sale : *sales) {
    const auto payments = sale.find("payments");
    // `payments` that are not an array are passed on as a null list, and the sale still gets its
    // entry.
    const Json* list = payments != sale.end() && payments->is_array() ? &*payments : nullptr;
    OrderedJson item = OrderedJson::object();
    item["id"] = copy_or_null(sale, "id");
    item["number"] = copy_or_null(sale, "transaction_number");
    item["createdAt"] = copy_or_null(sale, "created_at");
    item["customerName"] = copy_or_null(sale, "customer_name");
    item["cashierName"] = copy_or_null(sale, "cashier_name");
    item["total"] = copy_or_null(sale, "total");
    item["status"] = copy_or_null(sale, "status");
    item["payments"] = verification_payment_rows(list, banks, wallets, totals);
    transactions.push_back(std::move(item));
  }

  // Null when a day was asked for, or when the session is missing or another business's; the facts
  // read from the session row below then come out as null.
  const Json* s = session ? &*session : nullptr;
  OrderedJson facts = OrderedJson::object();
  // The id asked for is given back even when no session row was accepted, and `day` is filled only
  // when no session was asked for.
  facts["sessionId"] = session_id ? OrderedJson(std::string(*session_id)) : OrderedJson(nullptr);
  facts["day"] = session_id ? OrderedJson(nullptr) : OrderedJson(the_day);
  const std::string* register_id = s ? json_text_ptr(*s, "register_id") : nullptr;
  const auto name = register_id ? register_name(c, *register_id) : std::nullopt;
  facts["registerName"] = name ? OrderedJson(*name) : OrderedJson(nullptr);
  for (auto [out, in] : {std::pair{"status", "status"}, {"openedAt", "opened_at"}, {"openedBy", "opened_by"},
                         {"closedAt", "closed_at"}, {"closedBy", "closed_by"}}) {
    facts[out] = row_text_or_null(s, in);
  }
  if (s) {
    const auto cash = s->find("opening_cash");
    // A session without a numeric opening cash shows 0, while null is kept for having no session
    // at all. A missing cash difference stays null and is not turned into 0.
    facts["openingCash"] = cash != s->end() && cash->is_number() ? OrderedJson(*cash) : OrderedJson(0);
    facts["cashDifference"] = copy_or_null(*s, "cash_difference");
  } else {
    facts["openingCash"] = nullptr;
    facts["cashDifference"] = nullptr;
  }
  facts["notes"] = row_text_or_null(s, "notes");
  facts["sales"] = *sale_count;

  OrderedJson result = OrderedJson::object();
  result["session"] = std::move(facts);
  result["transactions"] = std::move(transactions);
  result["pending"] = totals.pending;
  result["pendingAmount"] = cents_or_null(totals.pending_amount);
  result["verified"] = totals.other;
  result["verifiedAmount"] = cents_or_null(totals.other_amount);
  return result;
}

StoreResult<std::int64_t> approve_sale_payments(Tx& c, std::string_view business_id,
                                                std::span<const PaymentRef> items,
                                                std::optional<std::string> user_id,
                                                std::optional<std::string> user_name) {
  if (items.empty()) return std::unexpected(store_error("Pick the payments to approve."));
  // The change context and the time are made once, before the loop, so every sale approved in this
  // call shares one change context and every payment gets the same `verified_at`.
  const ChangeContext ctx = make_change_context(user_id, std::string(business_id));
  const std::string now = now_text();

  std::set<std::string> ids;  // byte order, each sale once
  for (const auto& item : items) ids.insert(item.transaction_id);

  std::int64_t changed = 0;
  for (const auto& id : ids) {
    auto row = get_row(c, kSales, id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(store_error("That sale is not here."));
    const Json& sale = **row;
    const std::string* owner = json_text_ptr(sale, "business_id");
    // A sale whose business_id is missing or not a text is refused as well, before anything on it
    // is changed.
    if (!owner || *owner != business_id) return std::unexpected(store_error("That sale is not this business's."));

    const auto stored = sale.find("payments");
    // This is a copy, so `sale` keeps its stored values while the marks are changed. Without a
    // payments array the copy is empty, every index is out of range, and the sale is skipped.
    Json payments = stored != sale.end() && stored->is_array() ? *stored : Json::array();
    std::int64_t changed_here = 0;
    // Goes through the whole choice again for each sale and takes the items that name it. With
    // (A,0), (A,0) and (B,1), sale A is written once and counts one payment, because the second
    // (A,0) finds the mark already "verified".
    for (const auto& item : items) {
      if (item.transaction_id != id || item.index >= payments.size()) continue;
      Json& p = payments[item.index];
      const std::string* mark = json_text_ptr(p, "verification");
      // A payment approved earlier is passed over, so it keeps the name and time of its first
      // approver.
      if (!mark || *mark != "pending") continue;
      p["verification"] = "verified";
      p["verified_at"] = now;
      p["verified_by"] = user_id ? Json(*user_id) : Json(nullptr);
      p["verified_by_name"] = user_name ? Json(*user_name) : Json(nullptr);
      ++changed_here;
    }
    // With nothing changed there is no write and no push, so approving the same payments again
    // leaves the sale untouched.
    if (changed_here == 0) continue;
    const std::string* number = json_text_ptr(sale, "transaction_number");
    const std::string label = "Payments verified on " + (number ? *number : std::string());
    // The version comes from the row as it was read, before update_row runs, since it is what the
    // push condition compares against. A sale without `updated_at` gives null.
    const Json version = sale.value("updated_at", Json(nullptr));
    // The row is written before the push condition is queued, so a failure in the next step leaves
    // this write behind for the caller's transaction to roll back.
    auto written = update_row(c, ctx, kSales, id, Json{{"payments", std::move(payments)}}, label);
    if (!written) return std::unexpected(std::move(written.error()));
    // The payments are written whole from this copy: a payment the other till took first refuses it.
    if (auto r = push_if_unchanged(c, kSales, id, version, kSaleChangedElsewhere); !r) return std::unexpected(r.error());
    // Added only after both the write and the push have succeeded.
    changed += changed_here;
  }
  return changed;
}

}  // namespace pos
