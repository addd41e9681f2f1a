/*
 * Builds the two dashboard answers and a customer's statement, with today and the period's days
 * taken in the business's time zone. The money figures and the statement come from the local store
 * alone. The trading figures start from the store and, when a cloud token is at hand, gain
 * payment-link takings, visitor counts and recent activity. A cloud read that fails leaves its
 * piece out instead of failing the answer. Store guards live inside short lambdas, so none is held
 * while the network is waited for.
 */
#include "app/commands/dashboard_commands.hpp"

#include <array>
#include <future>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/books/business_zone.hpp"
#include "core/books/statement_records.hpp"
#include "core/customers/customer_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/money_dashboard.hpp"
#include "core/lists/trading_dashboard.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// The view points into the caller's string, so that string must outlive it; a temporary would
// leave it dangling.
std::optional<std::string_view> zone_view(const std::optional<std::string>& zone) {
  return zone ? std::optional<std::string_view>(*zone) : std::nullopt;
}

// The moment `day` begins in the business's zone; midnight UTC without a known zone.
std::string trading_day_start(std::string_view day, const std::optional<std::string>& zone) {
  if (!find_zone(zone_view(zone))) return std::string(day) + "T00:00:00Z";
  return day_start_in_zone(day, zone_view(zone));
}

// A link payment's amount: base_amount unless 0, else amount at its rate (numbers or numeric texts).
double link_payment_amount(const Json& payment) {
  const double base = json_str_field(payment, "base_amount");
  if (base != 0) return base;
  // With no base amount, an amount of 100 at rate 15 counts as 1500. A rate of zero or below is
  // taken as 1, so 100 stays 100.
  const double rate = json_str_field(payment, "exchange_rate");
  return json_str_field(payment, "amount") * (rate > 0 ? rate : 1.0);
}

// A key holding null counts as absent: a link with "invoice_id": null is not an invoice's link.
bool present_not_null(const Json& row, std::string_view key) {
  if (!row.is_object()) return false;
  const auto it = row.find(key);
  return it != row.end() && !it->is_null();
}

// Adds the period's payment-link takings: plan links under "plan", plain links under "link". A
// payment of an invoice's link or of a till sale is already counted from the local store.
void add_link_takings(const App& app, const std::string& token, const std::string& business_id,
                      const std::string& from, const std::string& to, const std::optional<std::string>& zone,
                      TradingFigures& figures) {
  // Both reads grow with the business's history: each is paged past the service's row cap.
  const auto every_row = [&](const CloudResult<std::string>& path) -> std::optional<std::vector<Json>> {
    // A path that could not be built and a failed page both give nothing, and the caller then
    // leaves before adding any amount. The figures so hold the takings of a full read or none.
    if (!path) return std::nullopt;
    auto rows = cloud_get_all_pages(*app.cloud, token, *path);
    if (!rows) return std::nullopt;
    return std::move(*rows);
  };
  // Ordering by id keeps the pages steady; without a fixed order a row could come twice or be
  // missed between pages.
  const auto links = every_row(RestQuery::table("cloud_payment_links")
                                   .eq("business_id", business_id)
                                   .select("id,invoice_id,installment_plan_id")
                                   .order("id")
                                   .build());
  if (!links) return;
  // Rows are picked by created_at but dated by paid_at, so the read starts a day early. For a
  // period from 2024-05-10 it starts with 2024-05-09, which catches a payment created late on the
  // 9th and paid on the 10th. dashboard_add is given the real period.
  const std::string since = trading_day_start(add_days_to_date(from, -1), zone);
  const auto payments = every_row(RestQuery::table("cloud_payment_link_payments")
                                      .eq("business_id", business_id)
                                      .eq("status", "paid")
                                      .gte("created_at", since)
                                      .select("id,link_id,amount,base_amount,exchange_rate,paid_at,created_at,"
                                              "transaction_id")
                                      .order("id")
                                      .build());
  if (!payments) return;
  // The map holds pointers into the link rows, which must stay in place and unchanged while the
  // payments are walked.
  std::unordered_map<std::string, const Json*> by_id;
  const std::vector<Json>& link_rows = *links;
  for (const Json& link : link_rows) {
    if (const auto id = json_str(link, "id")) by_id.emplace(std::string(*id), &link);
  }
  for (const Json& payment : *payments) {
    const auto link_id = json_str(payment, "link_id");
    if (!link_id) continue;
    const auto link = by_id.find(std::string(*link_id));
    // Without its link a payment's channel cannot be told, so it is left out.
    if (link == by_id.end()) continue;
    auto at = json_str(payment, "paid_at");
    if (!at) at = json_str(payment, "created_at");
    // created_at stands in only when paid_at is missing. A paid_at that does not parse drops the
    // payment.
    if (!at || !parse_rfc3339(*at)) continue;
    std::string_view channel = "link";
    // The plan test comes first on purpose of the result: a plan link's payment counts as "plan"
    // even when it also carries an invoice or a transaction id. Only other links are skipped for
    // those.
    if (present_not_null(*link->second, "installment_plan_id")) {
      channel = "plan";
    } else if (present_not_null(*link->second, "invoice_id") || present_not_null(payment, "transaction_id")) {
      continue;
    }
    dashboard_add(figures, *at, link_payment_amount(payment), channel, from, to, zone_view(zone));
  }
}

// The five visitor counts since the period start, asked together; none unless all five answer.
std::optional<StorefrontFunnel> storefront_funnel(const App& app, const std::string& token,
                                                  const std::string& business_id, const std::string& since) {
  // The order is binding: counts are stored by index and passed on to StorefrontFunnel by
  // position.
  static constexpr std::array<std::string_view, 5> kEvents = {"page_view", "product_view", "add_to_cart",
                                                              "begin_checkout", "order_placed"};
  std::array<std::future<CloudResult<std::int64_t>>, 5> counts;
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    // The event is captured by value because the loop moves on. The references stay valid since
    // the futures are waited for before this function returns.
    counts[i] = std::async(std::launch::async, [&app, &token, &business_id, &since, event = kEvents[i]] {
      return storefront_event_count(*app.cloud, token, business_id, event, since);
    });
  }
  std::array<std::int64_t, 5> got{};
  bool all = true;
  // Each future is collected even after one has failed.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto n = counts[i].get();
    if (n) got[i] = *n;
    all = all && n.has_value();
  }
  // A failed count is still 0 in the array and would look like a step nobody reached, so the whole
  // funnel is dropped.
  if (!all) return std::nullopt;
  return StorefrontFunnel{got[0], got[1], got[2], got[3], got[4]};
}

// The 8 newest entries on purpose: the dashboard's activity card shows no more.
std::vector<Json> latest_activity(const App& app, const std::string& token, const std::string& business_id) {
  auto rows = send_cloud_call(app, "GET",
                              RestQuery::table("cloud_activity_logs")
                                  .eq("business_id", business_id)
                                  .select("id,user_name,action,entity_type,created_at")
                                  .order("created_at", true)
                                  .limit(8)
                                  .build(),
                              token, Json(nullptr));
  // A failed read and an answer that is not an array both become an empty list, which the caller
  // cannot tell from a business without activity.
  if (!rows || !rows->is_array()) return {};
  return answer_rows(*rows);
}

}  // namespace

CommandResult cmd_dashboard_money(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  // The zone and the figures are read under one guard, and today follows from that zone.
  auto figures = [&]() -> StoreResult<MoneyDashboard> {
    auto guard = read_db(*app->store);
    auto zone = read_business_timezone(*guard, *business);
    if (!zone) return std::unexpected(std::move(zone.error()));
    const std::string today = today_in_zone(zone_view(*zone));
    return query_dashboard_money(*guard, *business, today, text_arg_at(args, 0), text_arg_at(args, 1));
  }();
  if (!figures) return command_error(figures.error().text);
  return command_ok(write_money_dashboard(*figures));
}

CommandResult cmd_dashboard_trading(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& from = text_arg_at(args, 0);
  const std::string& to = text_arg_at(args, 1);
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  auto zone = [&] {
    auto guard = read_db(*app->store);
    return read_business_timezone(*guard, *business);
  }();
  if (!zone) return command_error(zone.error().text);
  auto local = [&] {
    auto guard = read_db(*app->store);
    return query_dashboard_trading(*guard, *business, from, to, zone_view(*zone));
  }();
  if (!local) return command_error(local.error().text);
  TradingFigures figures = std::move(*local);

  // The cloud only adds to the answer: without it, or when a read fails, the local figures stand.
  std::optional<StorefrontFunnel> funnel;
  std::vector<Json> activity;
  // A missing token is no error here: its reason is dropped, the funnel stays unset and the
  // activity empty.
  if (auto token = cloud_access_token(*app)) {
    add_link_takings(*app, *token, *business, from, to, *zone, figures);
    funnel = storefront_funnel(*app, *token, *business, trading_day_start(from, *zone));
    activity = latest_activity(*app, *token, *business);
  }
  // Rounding comes last because the link takings are added unrounded; done earlier, it would miss
  // them.
  return command_ok(write_trading_dashboard(dashboard_round(std::move(figures)), funnel, activity));
}

CommandResult cmd_customer_statement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& customer_id = text_arg_at(args, 0);
  // Either end of the period may be left out and is then passed on as absent.
  const auto from = optional_text_arg(args, 1);
  const auto to = optional_text_arg(args, 2);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto zone = [&] {
    auto guard = read_db(*app->store);
    return read_business_timezone(*guard, *business);
  }();
  if (!zone) return command_error(zone.error().text);
  const std::string today = today_in_zone(zone_view(*zone));
  auto statement = [&] {
    auto guard = read_db(*app->store);
    return business_customer_ledger_rows(*guard, *business, customer_id, opt_view(from), opt_view(to), today);
  }();
  if (!statement) return command_error(statement.error().text);
  std::string answer;
  // The statement is written straight into the answer's text, with no Json value built in between.
  write_statement_data(answer, *statement);
  return answer;
}

}  // namespace pos
