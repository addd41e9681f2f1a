/*
 * Creates, changes, lists and refreshes instalment plans, and keeps their settings. Lists and
 * details are answered from the local store, while changes are written to the cloud, after which
 * the local copy of the plan is refreshed. Creating a plan is a chain of separate cloud writes
 * (plan, lines, then an advance pay link or activation), so each step carries a read-back that can
 * tell whether a write with a lost answer went in. A change goes through one cloud procedure, and
 * then the plan's advance links are brought in line with the new amount. Each command checks the
 * user's permission for the open business before it reads or writes plan data.
 */
#include "app/installments/plan_commands.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "app/installments/plan_mirror.hpp"
#include "app/lists/list_frame.hpp"
#include "app/records/command_helpers.hpp"
#include "app/records/result_records.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/paylinks/paylinks_cloud.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/documents/plan_figures.hpp"
#include "core/documents/plan_input.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kOnlyPendingChanges = "Only a plan still pending, with nothing paid, can be changed.";

// The business's own row and the plan's customer, both as the local store holds them.
struct PlanParties {
  Json business;
  Json customer;
};

// Both rows are read under one guard, so they come from the same state of the store. The guard
// ends with the function, before the callers go to the cloud with the copies.
Gate<PlanParties> plan_parties(const App& app, std::string_view business_id, const NewPlan& input) {
  auto reader = read_db(*app.store);
  auto business = get_row(*reader, "businesses", business_id);
  if (!business) return std::unexpected(business.error().text);
  // The read worked but the business row has not arrived in the local store, which gets its own
  // sentence.
  if (!*business) return std::unexpected(std::string("This business is not on this computer yet."));
  // The check hands back the customer it looked up, so the customer needs no second read.
  auto customer = check_new_plan(*reader, business_id, input);
  if (!customer) return std::unexpected(customer.error().text);
  return PlanParties{std::move(**business), std::move(*customer)};
}

// The plan's first answered row's text `id`, or none.
std::optional<std::string> answered_id(const Json& answer) {
  // An answer that is not an array, is empty or does not start with an object gives none instead
  // of throwing. A read-back's answer has this same shape, so callers need not know which of the
  // two they hold.
  if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
  return json_string(answer[0], "id");
}

// The query of the plans list: its own keys beside the page window.
struct PlanListQuery {
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> status;
  std::optional<std::string> search;
  // The paging and sorting keys live here, apart from the plan filters; the reader below names
  // only the filters.
  PageWindow window;
};

const RecordReader<PlanListQuery>& plan_list_query_reader() {
  // The reader is built on the first call and shared afterwards. C++ makes the initialisation of a
  // function's static safe across threads.
  static const auto reader = RecordReader<PlanListQuery>("PlanQuery")
                                 .optional("ids", &PlanListQuery::ids)
                                 .optional("status", &PlanListQuery::status)
                                 .optional("search", &PlanListQuery::search);
  return reader;
}

// A missing count stays missing, so no offset is told apart from an offset of 0. A negative one
// becomes 0: cast directly, -5 would turn into 18446744073709551611.
std::optional<std::uint64_t> plan_count_of(const std::optional<std::int64_t>& n) {
  if (!n) return std::nullopt;
  return static_cast<std::uint64_t>(*n < 0 ? 0 : *n);
}

// Whether the cloud holds rows of `table` matching `filters` (column, value): the read-back of a
// write whose answer may have been lost.
CloudResult<RecordingReadBack> plan_rows_held(const App& app, std::string_view token, std::string_view table,
                                              std::vector<std::pair<std::string, std::string>> filters,
                                              std::string_view columns) {
  auto q = RestQuery::table(table);
  q.select(columns);
  // The filters are joined by "and", so a row must match every pair to count as held.
  for (const auto& [column, value] : filters) q.eq(column, value);
  // One row is enough to prove the write went in. Building the path can itself fail, and that
  // error is returned before any request is sent.
  auto path = q.limit(1).build();
  if (!path) return std::unexpected(path.error());
  auto rows = setup_cloud_get(*app.cloud, token, *path);
  if (!rows) return std::unexpected(rows.error());
  // The first part says whether a matching row exists. The second imitates the array an insert
  // would have returned, with that one row or empty, so the caller can read the id from either.
  return RecordingReadBack{!rows->empty(), Json(rows->empty() ? Json::array() : Json::array({rows->front()}))};
}

// Points the plan at its advance link (none: at no link).
Gate<void> point_plan_at_advance_link(const App& app, std::string_view token, std::string_view plan_id,
                                      const std::optional<std::string>& link_id) {
  const Json value = link_id ? Json(*link_id) : Json(nullptr);
  // Setting the column to a given value can be repeated without harm, and the read-back asks
  // whether the column already holds that value.
  auto pointed = send_recording_call(
      app, "PATCH", RestQuery::table("cloud_installment_plans").eq("id", plan_id).build(), token,
      Json{{"advance_payment_link_id", value}}, "return=minimal", [&]() -> CloudResult<RecordingReadBack> {
        // With a link id, the plan row must carry both the plan's id and this link's id, so a plan
        // still naming an older link counts as not written.
        if (link_id) return plan_rows_held(app, token, "cloud_installment_plans", {{"id", std::string(plan_id)},
                                                                                 {"advance_payment_link_id", *link_id}},
                                           "id");
        // Clearing the link cannot be looked for with an equals filter, since null equals nothing
        // in SQL. The column is read instead and tested for null here.
        auto held = plan_rows_held(app, token, "cloud_installment_plans", {{"id", std::string(plan_id)}},
                                   "advance_payment_link_id");
        if (!held) return held;
        // When no row comes back the value is null, not an object, and the step counts as not
        // done. A plan that was not found is therefore never taken for one whose link was cleared.
        const Json row = held->answer.empty() ? Json(nullptr) : held->answer[0];
        return RecordingReadBack{row.is_object() && json_member(row, "advance_payment_link_id").is_null(), Json(nullptr)};
      });
  if (!pointed) return std::unexpected(pointed.error());
  return {};
}

// Makes the plan's advance pay link asking `advance` and points the plan at it. The link carries a
// token made here, so after a lost answer the read-back finds the row that went in.
Gate<void> open_advance_link(const App& app, std::string_view token, const Json& business_row,
                             std::string_view business_id, std::string_view plan_id, double advance) {
  // The token is made before the request because the read-back searches by it. It serves as both
  // the token and the slug of the link.
  const std::string link_token = plan_link_token(new_id_text());
  const auto currency = json_str(business_row, "currency");
  Json link = Json::object();
  link["business_id"] = std::string(business_id);
  link["token"] = link_token;
  link["slug"] = link_token;
  link["link_type"] = "installment_advance";
  // Only the first 8 characters of the plan's id go into the title; a shorter id is used whole.
  link["title"] = "Advance Payment - Plan #" + std::string(plan_id.substr(0, 8));
  // JSON has no infinity or NaN, so an amount that is not finite is written as null.
  link["amount"] = finite_or_null(advance);
  // A business row without a currency gives a link in MVR.
  link["currency"] = currency ? std::string(*currency) : std::string("MVR");
  link["pricing_mode"] = "fixed";
  link["is_active"] = true;
  link["installment_plan_id"] = std::string(plan_id);
  // The row is asked for in return because its id, given by the cloud, is needed to point the plan
  // at the link.
  auto made = send_recording_call(app, "POST", RestQuery::table("cloud_payment_links").build(), token, link,
                                  "return=representation", [&] {
                                    return plan_rows_held(app, token, "cloud_payment_links",
                                                          {{"token", link_token}, {"installment_plan_id", std::string(plan_id)}},
                                                          "id");
                                  });
  if (!made) return std::unexpected(made.error());
  // A link the cloud did not name is no failure: the plan simply points to none.
  if (const auto link_id = answered_id(*made)) return point_plan_at_advance_link(app, token, plan_id, *link_id);
  return {};
}

// The advance link the plan's cloud row names, or none.
Gate<std::optional<std::string>> named_advance_link(const App& app, std::string_view token, std::string_view plan_id) {
  auto rows = send_cloud_call(
      app, "GET",
      RestQuery::table("cloud_installment_plans").select("advance_payment_link_id").eq("id", plan_id).limit(1).build(),
      token, Json(nullptr));
  if (!rows) return std::unexpected(rows.error());
  // A plan without a row and a row whose link is null both end as none; only a failed request is
  // an error.
  const Json first = rows->is_array() && !rows->empty() ? (*rows)[0] : Json(nullptr);
  return first.is_object() ? json_string(first, "advance_payment_link_id") : std::nullopt;
}

// After a change of the plan's figures, its live advance links are read back and the plan left
// naming one live link asking the new advance (none when the advance is gone), every other live
// link switched off. The one kept is the live link of that amount the plan names, else the oldest
// live one of that amount, else one made here. The plan is pointed at it before any other is
// switched off, so a change whose step failed, sent again, ends as the first send would have.
// A plan without a live advance link gets none here.
Gate<void> align_advance_link(const App& app, std::string_view token, const Json& business_row,
                              std::string_view business_id, std::string_view plan_id, double advance) {
  // Every live link, past the cloud's row cap: one left unread would still ask the old amount.
  auto live = cloud_all_rows(app, token,
                             RestQuery::table("cloud_payment_links")
                                 .select("id,amount")
                                 .eq("business_id", business_id)
                                 .eq("installment_plan_id", plan_id)
                                 .eq("link_type", "installment_advance")
                                 .eq("is_active", "true")
                                 .is_null("deleted_at")
                                 .order("created_at")
                                 .build());
  if (!live) return std::unexpected(live.error());
  std::vector<std::string> ids;
  std::vector<std::string> asking;  // of them, those asking the new advance
  // Half a hundredth is the line between an advance and none, so rounding leftovers such as 0.004
  // count as no advance.
  const bool asks_advance = advance > 0.005;
  for (const Json& l : *live) {
    const auto id = json_string(l, "id");
    // A row without a text id can be neither kept nor switched off, so it is passed over.
    if (!id) continue;
    ids.push_back(*id);
    const Json amount = json_member(l, "amount");
    // Amounts are compared with the same tolerance, because doubles seldom match exactly. For an
    // advance of 150 a link asking 150.004 fits, and one asking 150.01 does not.
    if (asks_advance && amount.is_number() && std::fabs(amount.get<double>() - advance) <= 0.005) asking.push_back(*id);
  }
  // Nothing is live, so there is no old amount to withdraw and the plan's pointer stays untouched.
  if (ids.empty()) return {};
  auto named = named_advance_link(app, token, plan_id);
  if (!named) return std::unexpected(named.error());
  std::optional<std::string> kept;
  // Take live links A (100), B (150) and C (150), oldest first, and a new advance of 150. If the
  // plan names C, C is kept; if it names A or nothing, B is kept as the oldest that fits. A named
  // link that is none never matches an id, so that case needs no test of its own.
  if (!asking.empty()) kept = std::ranges::find(asking, *named) != asking.end() ? *named : asking.front();
  // The link made here is not in `ids`, which were read earlier, and `kept` stays empty. The loop
  // below therefore switches off all the old links and leaves the new one alone.
  if (asks_advance && !kept) {
    if (auto opened = open_advance_link(app, token, business_row, business_id, plan_id, advance); !opened) return opened;
  } else if (kept != *named) {
    if (auto pointed = point_plan_at_advance_link(app, token, plan_id, kept); !pointed) return pointed;
  }
  for (const auto& id : ids) {
    // An empty `kept` equals no id, so then every link read above is switched off.
    if (id == kept) continue;
    auto off = payment_links_action(*app.cloud, token, "set-active",
                                    Json{{"business_id", std::string(business_id)}, {"link_id", id}, {"is_active", false}});
    // The loop stops at the first failure. Links already switched off are no longer live, so the
    // next attempt reads back just those that remain.
    if (!off) return std::unexpected(cloud_error_message(off.error()));
  }
  return {};
}

}  // namespace

// Letters and digits are kept in order and lowered until there are ten: "3F2A-9b7c-11d0" gives
// "3f2a9b7c11". An id with fewer gives a shorter token, and an empty one an empty token.
std::string plan_link_token(std::string_view id) {
  std::string token;
  for (const char ch : id) {
    if (token.size() == 10) break;
    if (ascii_alnum(ch)) token += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  }
  return token;
}

// The order of the steps matters: the lines, the pay link and the activation all refer to the plan
// row, so that goes in first. An error at a later step leaves the earlier rows in the cloud, and
// sending the same input again carries on with them.
CommandResult cmd_create_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_new_plan("create_installment_plan", *args.payload);
  if (!input) return command_error(input.error().message);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto parties = plan_parties(*app, *business, *input);
  if (!parties) return command_error(parties.error());

  // Settings that cannot be read leave the plan without a terms snapshot; the plan still goes.
  auto settings = fetch_installment_settings(*app, *token, *business);
  // This refers into `parties`, which must outlive the steps below.
  const Json& business_row = parties->business;
  // The plan's id is drawn here, so after a lost answer each step can look for what it made, and
  // the cloud's key refuses a second row of the same plan. The retry of an attempt left unconfirmed
  // at any step carries that attempt's id: it goes on with the plan made, never a second one.
  const RecordingRetry retry = recording_retry(*app, "create installment plan " + dump_json(*args.payload));
  const std::string plan_id = retry.id;
  Json plan = new_plan_row(*input, parties->customer,
                           {json_string(business_row, "id").value_or(""), settings ? *settings : Json(nullptr), plan_id});
  // The advance is worked out from the same input as the row; it decides between a pay link and
  // immediate activation at the end.
  const Financing figures = new_plan_figures(*input);
  // Fixes the app and the token for the read-backs, leaving each step to name its table and
  // filters.
  const auto holds = [&](std::string_view table, std::vector<std::pair<std::string, std::string>> filters,
                         std::string_view columns) {
    return plan_rows_held(*app, *token, table, std::move(filters), columns);
  };

  // The retry is passed along, so this step is tied to the attempt whose id the plan carries. The
  // read-back matches the business as well as the id.
  auto inserted = send_recording_call(*app, "POST", RestQuery::table("cloud_installment_plans").build(), *token, plan,
                                      "return=representation", [&] {
                                        return holds("cloud_installment_plans",
                                                     {{"id", plan_id}, {"business_id", *business}}, "id");
                                      }, &retry);
  if (!inserted) return command_error(inserted.error());
  // The answer must name the very id sent, whether it came from the insert or from the read-back.
  // Without that proof the lines would be written against a plan that may not be there.
  if (answered_id(*inserted) != std::optional<std::string>(plan_id)) {
    return command_error("The cloud did not hand back the new plan.");
  }

  Json lines = Json::array();
  for (auto& line : new_plan_lines(*input, plan_id)) lines.push_back(std::move(line));
  // The lines have a retry of their own, keyed by the plan's id. A resumed creation has the same
  // plan id and so finds the state of its own lines.
  const RecordingRetry items_retry = recording_retry(*app, "installment plan items " + plan_id);
  // The lines go in as one request, which the cloud's table interface stores as a whole or not at
  // all. One line found for the plan is therefore enough to show that all went in.
  auto items = send_recording_call(*app, "POST", RestQuery::table("cloud_installment_plan_items").build(), *token, lines,
                                   "return=minimal",
                                   [&] { return holds("cloud_installment_plan_items", {{"plan_id", plan_id}}, "id"); },
                                   &items_retry);
  if (!items) return command_error(items.error());

  // A plan with an advance is left pending here and gets a pay link for it. A plan without one has
  // nothing to wait for and is activated at once.
  if (figures.advance > 0) {
    if (auto opened = open_advance_link(*app, *token, business_row, *business, plan_id, figures.advance); !opened) {
      return command_error(opened.error());
    }
  } else {
    auto activated = send_recording_call(
        *app, "POST", RestQuery::rpc("activate_installment_plan").build(), *token,
        Json{{"p_plan_id", plan_id}, {"p_force", true}}, {}, [&]() -> CloudResult<RecordingReadBack> {
          // Activation leaves no row of its own, so the read-back looks for the plan still being
          // pending and turns the result round: found means not activated. A failed read is
          // returned before that, or it could pass for success.
          auto found = holds("cloud_installment_plans", {{"id", plan_id}, {"status", "pending"}}, "id");
          if (!found) return found;
          // Still pending: the activation did not happen.
          return RecordingReadBack{!found->recorded, Json(nullptr)};
        });
    if (!activated) return command_error(activated.error());
  }
  // The cloud writes are done by now, so the new id is answered without looking at how the refresh
  // went.
  refresh_after_recorded(*app, *token, *business, plan_id, "a new plan");
  return command_ok(Json(plan_id));
}

// The local checks come first, then the token, then the withdrawal of the signing link, and only
// then the change itself. A plan that may not be changed is thus refused before its agreement is
// touched.
CommandResult cmd_update_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto input = read_new_plan("update_installment_plan", *args.payload);
  if (!input) return command_error(input.error().message);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  auto local = local_installment_plan(*app, *business, plan_id);
  if (!local) return command_error(local.error());
  // Both conditions are needed: a plan can still be pending while a payment is already recorded. A
  // row without a status is refused as well, since none does not equal "pending".
  if (json_str(local->plan, "status") != std::optional<std::string_view>("pending") || !local->payments.empty()) {
    return command_error(std::string(kOnlyPendingChanges));
  }
  auto parties = plan_parties(*app, *business, *input);
  if (!parties) return command_error(parties.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // An agreement still open for signing shows the old figures, so it is withdrawn before they
  // change. With OnceSigned::refuse, one that has been signed stops the change instead.
  if (auto open = withdraw_unsigned_plan_agreement(*app, *token, *business, plan_id, OnceSigned::refuse); !open) {
    return command_error(open.error());
  }

  // No settings: a changed plan keeps no new terms snapshot, and its guarantors are not touched.
  const Json plan = new_plan_row(*input, parties->customer,
                                 {json_string(parties->business, "id").value_or(""), Json(nullptr), std::nullopt});
  Json lines = Json::array();
  for (auto& line : new_plan_lines(*input, plan_id)) lines.push_back(std::move(line));
  // The plan row and its lines travel in one procedure call, so there is no separate write of the
  // lines that could fail after the plan had changed.
  auto updated = send_cloud_call(
      *app, "POST", RestQuery::rpc("update_installment_plan").build(), *token,
      Json{{"p_plan_id", plan_id}, {"p_plan", plan}, {"p_items", std::move(lines)}, {"p_guarantors", nullptr}});
  if (!updated) return command_error(updated.error());
  const Financing figures = new_plan_figures(*input);
  // The links are aligned after the change is accepted; a refused change leaves the old links
  // asking the amount that still holds.
  if (auto aligned = align_advance_link(*app, *token, parties->business, *business, plan_id, figures.advance);
      !aligned) {
    return command_error(aligned.error());
  }
  refresh_after_recorded(*app, *token, *business, plan_id, "a plan change");
  return command_ok(Json(nullptr));
}

// Translates the caller's query into the store's form: the window's sort, offset and limit plus
// the three filters. A filter left out stays unset.
CommandResult cmd_installment_plans(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto q = read_paged_query("installment_plans", *args.payload, plan_list_query_reader());
  if (!q) return command_error(q.error());
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  PlanQuery query;
  query.sort = q->window.sort;
  query.offset = plan_count_of(q->window.offset);
  query.limit = plan_count_of(q->window.limit);
  query.status = q->status;
  query.search = q->search;
  query.ids = q->ids;
  // The rows and today's date in the business's zone are read on the same connection, so the date
  // follows the zone that store holds.
  auto page = with_list_store(*app, [&](Connection& c) { return plan_rows(c, *business, query, today_in_business_zone(c, *business)); });
  if (!page) return command_error(page.error().text);
  ListPage out;
  // The rows and counts are moved out of the store's page, which is not read again after this.
  out.rows = std::move(page->rows);
  out.total = static_cast<std::int64_t>(page->total);
  out.counts = std::move(page->counts);
  out.sum = page->sum;
  return write_list_page(out);
}

CommandResult cmd_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  auto detail = local_plan_of(*app, *business, id);
  if (!detail) return command_error(detail.error());
  // An unknown plan is answered with null and success; only a failed read is an error.
  if (!*detail) return command_ok(Json(nullptr));
  return command_ok(write_plan_detail(**detail));
}

// The list is not paged and is read from the local store only, so it works without a connection.
CommandResult cmd_customer_installment_plans(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& customer_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  auto plans = with_list_store(
      *app, [&](Connection& c) { return customer_plans(c, *business, customer_id, today_in_business_zone(c, *business)); });
  if (!plans) return command_error(plans.error().text);
  Json out = Json::array();
  for (auto& plan : *plans) out.push_back(std::move(plan));
  return command_ok(out);
}

CommandResult cmd_installment_figures(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  // The totals depend on the day, so today is taken in the business's zone, as for the lists.
  auto totals = with_list_store(*app, [&](Connection& c) { return plan_summary(c, *business, today_in_business_zone(c, *business)); });
  if (!totals) return command_error(totals.error().text);
  return command_ok(plan_totals_value(*totals));
}

CommandResult cmd_plan_advance_invoice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  // At most one invoice is read: the newest by created_at among those not deleted. A row without
  // that date sorts as empty text and so comes last in the descending order.
  auto rows = with_list_store(*app, [&](Connection& c) {
    return select_rows(c, "cloud_invoices",
                       "business_id = ?1 AND json_extract(data, '$.installment_plan_id') = ?2 AND "
                       "json_extract(data, '$.installment_component') = 'advance' AND "
                       "json_extract(data, '$.deleted_at') IS NULL",
                       {*business, plan_id}, "coalesce(json_extract(data, '$.created_at'), '') DESC", 1, 0);
  });
  if (!rows) return command_error(rows.error().text);
  // No advance invoice is an ordinary outcome and is answered with null.
  if (rows->empty()) return command_ok(Json(nullptr));
  const Json& invoice = rows->front();
  // An ordered object keeps the keys as they are put in, id before invoice_number. A value missing
  // from the invoice is written as null and its key kept.
  OrderedJson out = OrderedJson::object();
  out["id"] = ordered_text_or_null(json_string(invoice, "id"));
  out["invoice_number"] = ordered_text_or_null(json_string(invoice, "invoice_number"));
  return command_ok(out);
}

CommandResult cmd_refresh_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  // The plan must already be held here for the permitted business. That is settled before the
  // token is asked for, so an id that is not here costs no cloud call.
  if (auto local = local_installment_plan(*app, *business, plan_id); !local) return command_error(local.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (auto refreshed = refresh_local_installment_plan(*app, *token, *business, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

// The settings are read from the cloud each time. A failed read is an error here, whereas creating
// a plan carries on without them.
CommandResult cmd_installment_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto settings = fetch_installment_settings(*app, *token, *business);
  if (!settings) return command_error(settings.error());
  return command_ok(*settings);
}

// Saving needs the Settings permission, while reading the same settings needs only the one for
// instalments.
CommandResult cmd_save_installment_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& settings = args.at(0);
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Only a JSON object is accepted, since it replaces the stored settings whole; null or a list
  // would wipe out what was there.
  if (!settings.is_object()) return command_error("The settings are not in a shape that can be kept.");
  // One row per business: the whole object replaces the one kept before.
  auto saved = send_cloud_call(*app, "POST",
                               RestQuery::table("cloud_installment_settings").param("on_conflict", "business_id").build(),
                               *token, Json{{"business_id", *business}, {"settings", settings}, {"updated_at", now_text()}},
                               "resolution=merge-duplicates,return=minimal");
  if (!saved) return command_error(saved.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
