#include "app/commands/sync_commands.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/client/unconfirmed_writes.hpp"
#include "core/books/role_permissions.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/set_aside_rows.hpp"
#include "core/util/secret_text.hpp"
#include "core/numbering/local_series.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// An entry or job is changed by id only when it belongs to the open business, or to none: ids
// of another business's queue on this computer are not reachable from here.
constexpr std::string_view kOurs = "(business_id IS NULL OR business_id = ?2)";

// The queues hold other businesses' rows too (entries carry the row's data): whoever uses the
// till reaches those of no business and those of the open business only when they may use it.
// `business` is the open business as the command read it once (a gated command's, its gate's).
CommandResult run_by_id(const App& app, const std::optional<std::string>& business, std::string_view sql,
                        std::int64_t id, bool request_round) {
  {
    auto guard = lock_db(*app.store);
    const SqlValue ours = business ? SqlValue(*business) : SqlValue(std::monostate{});
    if (auto r = guard->execute(sql, {id, ours}); !r) return command_error(r.error().text);
  }
  if (request_round) app_request_full_sync(app);
  return command_ok(Json(nullptr));
}

std::string with_ours(std::string_view head) { return std::string(head) + " AND " + std::string(kOurs); }

// A member row's PIN fields as the list shows them: hidden whenever they hold one. The entry
// itself keeps them, for its retry.
OrderedJson shown_row_data(const OutboxRow& r) {
  if (!r.data) return OrderedJson(nullptr);
  OrderedJson data = OrderedJson::parse(dump_json(*r.data));
  if (r.table_name != "business_members" || !data.is_object()) return data;
  for (const char* key : {"pos_pin_hash", "pos_pin"}) {
    auto it = data.find(key);
    if (it != data.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) *it = kHiddenText;
  }
  return data;
}

}  // namespace

OrderedJson outbox_row_json(const OutboxRow& r) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.id;
  o["created_at"] = r.created_at;
  o["group_id"] = r.group_id;
  o["user_id"] = ordered_text_or_null(r.user_id);
  o["business_id"] = ordered_text_or_null(r.business_id);
  o["table_name"] = r.table_name;
  o["op"] = std::string(outbox_op_text(r.op));
  o["row_id"] = r.row_id;
  o["data"] = shown_row_data(r);
  if (r.changed) {
    o["changed"] = *r.changed;
  } else {
    o["changed"] = nullptr;
  }
  o["status"] = r.status;
  o["attempts"] = r.attempts;
  o["error"] = r.error ? OrderedJson(hide_pin_hashes(*r.error)) : OrderedJson(nullptr);
  o["pushed_at"] = ordered_text_or_null(r.pushed_at);
  o["label"] = ordered_text_or_null(r.label);
  return o;
}

OrderedJson job_row_json(const JobRow& r) {
  OrderedJson o = OrderedJson::object();
  o["id"] = r.id;
  o["createdAt"] = r.created_at;
  o["businessId"] = ordered_text_or_null(r.business_id);
  o["kind"] = r.kind;
  o["payload"] = OrderedJson::parse(dump_json(r.payload));
  OrderedJson deps = OrderedJson::array();
  for (const auto& d : r.depends_on) deps.push_back(OrderedJson::array({d.table, d.row_id}));
  o["dependsOn"] = std::move(deps);
  o["status"] = r.status;
  o["attempts"] = r.attempts;
  o["error"] = ordered_text_or_null(r.error);
  o["doneAt"] = ordered_text_or_null(r.done_at);
  o["label"] = ordered_text_or_null(r.label);
  return o;
}

CommandResult cmd_sync_status(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  const SyncStatus s = app->sync_link ? app->sync_link->current_sync_status() : SyncStatus{};
  return command_ok(write_sync_status(s));
}

CommandResult cmd_sync_now(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

namespace {

// Something a person is told in the form of an entry of the list: nothing to retry or discard by
// id (id 0), its sentence as its error and label.
OrderedJson listed_entry_json(std::string created_at, std::optional<std::string> business, std::string table,
                              OutboxOp op, std::string row_id, std::string status, std::string sentence) {
  OutboxRow entry;
  entry.created_at = std::move(created_at);
  entry.business_id = std::move(business);
  entry.table_name = std::move(table);
  entry.op = op;
  entry.row_id = std::move(row_id);
  entry.status = std::move(status);
  entry.error = sentence;
  entry.label = std::move(sentence);
  return outbox_row_json(entry);
}

// What a person is told of a cloud write whose outcome is still unknown: the sentence the page
// answered then, with what sent it.
std::string waiting_write_sentence(const WaitingWrite& w) {
  std::string what = w.command.empty() ? std::string("A cloud write") : w.command;
  std::ranges::replace(what, '_', ' ');
  what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  return what + ": " + std::string(kCloudNotConfirmed);
}

// The other-till notice, first (status "notice"); it goes once the till has a code of its own.
OrderedJson till_code_notice_json(const TillCodeNotice& notice) {
  return listed_entry_json(notice.noticed_at, std::nullopt, "settings", OutboxOp::Update, "till_code", "notice",
                           notice.text);
}

// A row of the cloud a pull could not read: a notice under its table and id, gone once a pull reads it.
OrderedJson set_aside_notice_json(const SetAsideRow& row) {
  return listed_entry_json(row.at, row.business, row.table, OutboxOp::Update, row.id, "notice",
                           set_aside_sentence(row));
}

// A write left unconfirmed (status "unconfirmed"); it goes once the retry of what sent it finds its
// outcome.
OrderedJson waiting_write_json(const WaitingWrite& w) {
  return listed_entry_json(utc_text(w.at), w.business, "cloud", OutboxOp::Insert, w.command, "unconfirmed",
                           waiting_write_sentence(w));
}

}  // namespace

CommandResult cmd_needs_attention(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = readable_business_id(*app);
  if (!business) return command_error(business.error());
  auto waiting = UnconfirmedWrites::waiting_in(*app->store, *business);
  if (!waiting) return command_error(waiting.error().text);
  StoreResult<std::optional<TillCodeNotice>> notice = std::optional<TillCodeNotice>();
  StoreResult<std::vector<SetAsideRow>> set_aside = std::vector<SetAsideRow>();
  StoreResult<std::vector<OutboxRow>> rows = [&] {
    auto guard = lock_db(*app->store);
    notice = till_code_notice(*guard);
    set_aside = cloud_rows_set_aside(*guard, *business);
    return business_failed_outbox_rows(*guard, *business);
  }();
  if (!rows) return command_error(rows.error().text);
  if (!notice) return command_error(notice.error().text);
  if (!set_aside) return command_error(set_aside.error().text);
  OrderedJson out = OrderedJson::array();
  if (*notice) out.push_back(till_code_notice_json(**notice));
  for (const auto& r : *set_aside) out.push_back(set_aside_notice_json(r));
  for (const auto& w : *waiting) out.push_back(waiting_write_json(w));
  for (const auto& r : *rows) out.push_back(outbox_row_json(r));
  return command_ok(out);
}

CommandResult cmd_retry_entry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A change the cloud refused on its condition would go over what the cloud took since: it stays.
  auto business = readable_business_id(*app);
  if (!business) return command_error(business.error());
  {
    auto guard = lock_db(*app->store);
    auto refused = refused_entry_retry_text(*guard, args.at(0).get<std::int64_t>(), *business);
    if (!refused) return command_error(refused.error().text);
    if (*refused) return command_error(**refused);
  }
  return run_by_id(*app, *business,
                   with_ours("UPDATE outbox SET status = 'pending', error = NULL WHERE id = ?1 AND status = 'failed'"),
                   args.at(0).get<std::int64_t>(), true);
}

CommandResult cmd_discard_entry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  const std::int64_t id = args.at(0).get<std::int64_t>();
  {
    auto guard = lock_db(*app->store);
    const SqlValue ours = SqlValue(*business);
    auto tx = Tx::begin(*guard);
    if (!tx) return command_error(tx.error().text);
    auto mine = guard->query_int(with_ours("SELECT count(*) FROM outbox WHERE id = ?1"), {id, ours});
    if (!mine) return command_error(mine.error().text);
    if (*mine > 0) {
      if (auto r = discard_failed_entry(*guard, id); !r) return command_error(r.error().text);
    }
    if (auto r = tx->commit(); !r) return command_error(r.error().text);
  }
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_jobs_list(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& status = args.at(0).get_ref<const std::string&>();
  auto business = readable_business_id(*app);
  if (!business) return command_error(business.error());
  StoreResult<std::vector<JobRow>> rows = [&] {
    auto guard = read_db(*app->store);
    return business_jobs_by_status(*guard, status, *business);
  }();
  if (!rows) return command_error(rows.error().text);
  OrderedJson out = OrderedJson::array();
  for (const auto& r : *rows) out.push_back(job_row_json(r));
  return command_ok(out);
}

CommandResult cmd_retry_job(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = readable_business_id(*app);
  if (!business) return command_error(business.error());
  return run_by_id(*app, *business,
                   with_ours("UPDATE jobs SET status = 'pending', error = NULL WHERE id = ?1 AND status = 'failed'"),
                   args.at(0).get<std::int64_t>(), true);
}

CommandResult cmd_discard_job(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Settings);
  if (!business) return command_error(business.error());
  return run_by_id(*app, std::optional<std::string>(*business),
                   with_ours("DELETE FROM jobs WHERE id = ?1 AND status IN ('failed', 'pending')"),
                   args.at(0).get<std::int64_t>(), false);
}

CommandResult cmd_role_permissions(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  StoreResult<std::vector<RolePermission>> rows = [&] {
    auto guard = lock_db(*app->store);
    return load_role_permissions(*guard, *business);
  }();
  if (!rows) return command_error(rows.error().text);
  return write_role_permissions(*rows);
}

}  // namespace pos
