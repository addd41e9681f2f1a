/*
 * Collects groups from three sources in turn: sales with pending payments, today's marked sales
 * outside sessions, and open sessions. The later two add a group only where none exists yet. Each
 * group is then turned into JSON with its counts and session facts, and the finished list is
 * sorted for display. A query error checked along the way ends the call without a partial list.
 */
#include "core/till/verification_groups.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/store/rows.hpp"
#include "core/till/payment_verification.hpp"
#include "core/till/verification_rows.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

constexpr std::string_view kSalesTable = "cloud_transactions";
constexpr std::string_view kSessionsTable = "cloud_register_sessions";

// The first term is the waiting sales' kept keys' own condition (sale_till_keys.hpp), the second
// the exact test.
constexpr std::string_view kHasPending =
    "instr(json_extract(data, '$.payments'), '\"verification\":\"pending\"') > 0 AND "
    "EXISTS (SELECT 1 FROM json_each(json_extract(data, '$.payments')) "
    "WHERE json_extract(value, '$.verification') = 'pending')";
// The first term is the condition of the kept keys of the sales with any mark (a mark is a
// payment's "verification" key, which the document's text then holds); the second the exact test.
constexpr std::string_view kMayHaveMark = "instr(json_extract(data, '$.payments'), '\"verification\"') > 0";
// The text search alone is too wide: a payment holding `"verification":null` contains the key's
// text but has no mark, and only this test rules it out.
constexpr std::string_view kHasVerificationMark =
    "EXISTS (SELECT 1 FROM json_each(json_extract(data, '$.payments')) "
    "WHERE json_extract(value, '$.verification') IS NOT NULL)";
// A missing, null or empty session id all mean "outside". The grouping loop below sorts sales by
// the same rule, so the two must change together.
constexpr std::string_view kOutsideSessions =
    "(json_extract(data, '$.register_session_id') IS NULL OR json_extract(data, '$.register_session_id') = '')";

// Exactly one kind applies: with `session_id` set, `day` stays empty. The sales are borrowed
// pointers into the query result, which must outlive the groups and stay unchanged. A group may
// have no sales at all.
struct VerifyGroup {
  std::optional<std::string> session_id;  // a session group
  std::string day;                        // a day group
  std::vector<const Json*> sales;         // the group's sales with pending payments, newest first
};

Json session_text(const std::optional<Json>& session, std::string_view key) {
  return session ? text_or_null(json_string(*session, key)) : Json(nullptr);
}

}  // namespace

StoreResult<Json> verification_groups(Connection& c, std::string_view business_id) {
  const auto zone_name = business_timezone(c, business_id);
  // Views the text held by `zone_name`, so that variable has to stay alive as long as the zone is
  // used.
  const std::optional<std::string_view> zone =
      zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt;
  const std::string today = today_in_zone(zone);
  const std::string business(business_id);

  // The few waiting sales from their kept keys, each tested on its document; of equal times the
  // later row first.
  auto pending_sales = select_rows(c, kSalesTable,
                                   fmt::format("rowid IN ({}) AND +business_id = ?1 AND {}",
                                               marked_sale_docs_sql("?1", true), kHasPending),
                                   {business}, "json_extract(data, '$.created_at') DESC, rowid DESC", kEveryRow, 0);
  if (!pending_sales) return std::unexpected(std::move(pending_sales.error()));

  std::vector<VerifyGroup> groups;
  // A day group has no session id, and an empty optional never equals a text, so day groups cannot
  // match here.
  auto find_session = [&](std::string_view id) {
    return std::find_if(groups.begin(), groups.end(), [&](const VerifyGroup& g) { return g.session_id == id; });
  };
  auto find_day = [&](std::string_view day) {
    // The test for no session id is needed because session groups carry an empty day, which an
    // empty search text would otherwise match.
    return std::find_if(groups.begin(), groups.end(), [&](const VerifyGroup& g) { return !g.session_id && g.day == day; });
  };
  for (const Json& sale : *pending_sales) {
    const auto session = json_str(sale, "register_session_id");
    if (session && !session->empty()) {
      auto it = find_session(*session);
      if (it == groups.end()) it = groups.insert(groups.end(), VerifyGroup{std::string(*session), {}, {}});
      it->sales.push_back(&sale);
    } else {
      // The day is taken in the same zone as `today` and the day bounds further down, so the texts
      // can be compared directly.
      const std::string day = date_in_zone(json_str(sale, "created_at").value_or(""), zone);
      auto it = find_day(day);
      if (it == groups.end()) it = groups.insert(groups.end(), VerifyGroup{std::nullopt, day, {}});
      it->sales.push_back(&sale);
    }
  }

  // Read from the kept keys of the marked sales: today's every sale need not be opened to learn
  // that none of its payments carries a mark.
  auto today_marks = c.query_int(fmt::format("SELECT count(*) FROM {} WHERE rowid IN ({}) AND "
                                             "+business_id = ?1 AND {} AND {} AND json_extract(data, '$.created_at') >= "
                                             "?2 AND {}",
                                             kSalesTable, marked_sale_docs_sql("?1", false, "?2"), kMayHaveMark,
                                             kOutsideSessions, kHasVerificationMark),
                                 {business, day_start_in_zone(today, zone)});
  if (!today_marks) return std::unexpected(std::move(today_marks.error()));
  // The count only answers yes or no. The group added here has no sales, so it shows zero pending
  // and null first and last times.
  if (*today_marks > 0 && find_day(today) == groups.end()) groups.push_back(VerifyGroup{std::nullopt, today, {}});

  auto open_sessions = select_rows(c, kSessionsTable, "business_id = ?1 AND json_extract(data, '$.status') = 'open'",
                                   {business}, "json_extract(data, '$.opened_at') DESC", kEveryRow, 0);
  if (!open_sessions) return std::unexpected(std::move(open_sessions.error()));
  for (const Json& s : *open_sessions) {
    const auto id = json_string(s, "id");
    // An open session already listed through a pending sale is not added twice.
    if (id && find_session(*id) == groups.end()) groups.push_back(VerifyGroup{*id, {}, {}});
  }

  // Sessions first, then days, each in ascending order of its id or day: the order that equal
  // entries keep through the sort below.
  std::stable_sort(groups.begin(), groups.end(), [](const VerifyGroup& a, const VerifyGroup& b) {
    if (a.session_id.has_value() != b.session_id.has_value()) return a.session_id.has_value();
    // Both sides are of the same kind once the line above has passed, so reading `b.session_id` is
    // valid whenever `a` has one.
    return a.session_id ? *a.session_id < *b.session_id : a.day < b.day;
  });

  // Keeps the two sort keys beside the finished JSON, so the last sort need not look into it.
  struct Built {
    Json group;
    bool first_part = false;
    std::string opened_at;
  };
  std::vector<Built> built;
  for (const VerifyGroup& g : groups) {
    std::optional<Json> session;
    // A session without a usable row still gives a group: its session facts stay null while its
    // sales are counted as usual.
    if (g.session_id) {
      auto row = get_row(c, kSessionsTable, *g.session_id);
      if (!row) return std::unexpected(std::move(row.error()));
      // Another business's session row lends this list none of its facts.
      if (*row && json_str(**row, "business_id") == std::optional<std::string_view>(business_id)) {
        session = std::move(**row);
      }
    }

    std::int64_t pending = 0;
    double pending_sum = 0;
    std::optional<std::string> first_at, last_at;
    std::vector<std::string> cashiers;
    for (const Json* sale : g.sales) {
      const auto payments = sale->find("payments");
      if (payments != sale->end() && payments->is_array()) {
        for (const Json& p : *payments) {
          const auto mark = json_str(p, "verification");
          if (!p.is_object() || !mark || *mark != "pending") continue;
          // Counts payments, not sales: one sale with pending payments of 10 and 5 and a confirmed
          // one of 7 adds 2 to the count and 15 to the sum.
          ++pending;
          pending_sum += json_f64(p, "amount").value_or(0);
        }
      }
      if (const auto at = json_string(*sale, "created_at")) {
        // Times are compared as text, which follows time order as long as they share one format.
        // The span covers the sales with pending payments, not every sale of the session or day.
        if (!first_at || *at < *first_at) first_at = *at;
        if (!last_at || *at > *last_at) last_at = *at;
      }
      // Each name is kept once, in the order first met; as the sales run newest first, so do the
      // names.
      if (const auto cashier = json_string(*sale, "cashier_name");
          cashier && std::find(cashiers.begin(), cashiers.end(), *cashier) == cashiers.end()) {
        cashiers.push_back(*cashier);
      }
    }

    // Unlike `pending`, this figure is not limited to the waiting sales. A day runs from its own
    // start to the start of the next day, so no fixed length of 24 hours is assumed.
    StoreResult<std::int64_t> sales =
        g.session_id
            ? session_sale_count(c, business, *g.session_id)
            : day_sales_outside_sessions(c, business, day_start_in_zone(g.day, zone),
                                         day_start_in_zone(next_day(g.day), zone));
    if (!sales) return std::unexpected(std::move(sales.error()));

    const bool is_today = !g.session_id && g.day == today;
    Json opened_at = session_text(session, "opened_at");
    // Day groups, and sessions without a known opening, use their earliest pending sale instead.
    // If there is none either, the value stays null.
    if (opened_at.is_null()) opened_at = text_or_null(first_at);
    const auto register_id = session ? json_str(*session, "register_id") : std::nullopt;

    Json out = Json::object();
    out["sessionId"] = text_or_null(g.session_id);
    out["day"] = g.session_id ? Json(nullptr) : Json(g.day);
    out["today"] = is_today;
    out["registerName"] = text_or_null(register_id ? register_name(c, *register_id) : std::nullopt);
    out["status"] = session_text(session, "status");
    out["openedAt"] = opened_at;
    out["openedBy"] = session_text(session, "opened_by");
    out["closedAt"] = session_text(session, "closed_at");
    out["closedBy"] = session_text(session, "closed_by");
    out["cashiers"] = cashiers;
    out["sales"] = *sales;
    out["pending"] = pending;
    // Rounded once, after adding up, so that rounding errors of single payments do not pile up.
    out["pendingAmount"] = finite_or_null(round_money(pending_sum));
    out["firstAt"] = text_or_null(first_at);
    out["lastAt"] = text_or_null(last_at);

    // Has to be worked out before `out` is moved into the list on the next line.
    const bool first_part = out["status"] == "open" || is_today;
    built.push_back({std::move(out), first_part, opened_at.is_string() ? opened_at.get<std::string>() : std::string()});
  }

  // An open session from 08:00 comes before a closed one from 12:00, but within one part 12:00
  // comes before 08:00. An empty opening text sorts last in its part, and equal ones keep the
  // order of the first sort.
  std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
    if (a.first_part != b.first_part) return a.first_part;
    return a.opened_at > b.opened_at;
  });
  Json list = Json::array();
  for (auto& b : built) list.push_back(std::move(b.group));
  return list;
}

}  // namespace pos
