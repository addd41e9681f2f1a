#include "cloud/sync/push.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/json/row_read.hpp"
#include "core/pickers/entry_pickers.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/stock_quantity.hpp"
#include "core/store/named_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kTarget = "pos_cloud::push";
constexpr std::string_view kExpensePrefix = "EXP-PENDING-";
// The tables whose edits are pushed on the version they were made on (docs/second_till.md), and
// those whose rows a command deletes on the version its guard read: a row of either keeps the
// version the cloud gave this till's own change, so the next step here goes on it.
bool versioned_table(std::string_view table) {
  if (table == "cloud_webshop_orders" || table == "cloud_invoices" || table == "cloud_supplier_bills" ||
      table == "cloud_purchase_orders" || table == "cloud_transactions" || table == "cloud_expenses" ||
      table == "cloud_bill_inbox") {
    return true;
  }
  const MirrorTable* entry = find_mirror_table(table);
  return entry && entry->rows_deleted;
}

// Columns a till keeps that the hosted service has no column for: the `updated_at` of every table
// the registry names as kept without a version, and a few of this till's own working.
const std::map<std::string_view, std::vector<std::string_view>>& local_only_columns() {
  static const std::map<std::string_view, std::vector<std::string_view>> m = [] {
    std::map<std::string_view, std::vector<std::string_view>> out = {
        {"cloud_products", {"slug"}},
        {"cloud_categories", {"created_at"}},
        {"cloud_register_sessions", {"created_at"}},
        {"cloud_supplier_bills", {"balance_due"}},
    };
    for (const auto& table : mirror_tables()) {
      if (!table.cloud_version) out[table.name].push_back("updated_at");
    }
    return out;
  }();
  return m;
}

// How one row ended.
// Rekeyed: the row took another id here (`take_next_named_id`) and goes again with the batch read anew.
enum class RowEnd { Done, RetryLater, Failed, Unchanged, Refused, Rekeyed };

struct RowResult {
  RowEnd end = RowEnd::Done;
  std::string message;
  bool offline = false;
  bool session_ended = false;
  // Done, but the cloud's row was changed again since: the version this change gave is not known.
  bool version_unknown = false;
};

Json build_body(const OutboxRow& row) {
  Json body = Json::object();
  if (row.op == OutboxOp::Insert) {
    if (row.data && row.data->is_object()) body = *row.data;
  } else if (row.op == OutboxOp::Update) {
    if (row.data && row.changed) {
      const ColumnSet columns(row.changed->begin(), row.changed->end());
      auto entries = keep_known_columns(*row.data, columns);
      while (auto entry = entries.next()) body[entry->key] = std::move(entry->value);
    }
  }
  drop_local_columns(row.table_name, body);
  return body;
}

std::string row_path(const OutboxRow& row) {
  auto q = RestQuery::table(row.table_name);
  if (row.op == OutboxOp::Insert) {
    q.param("on_conflict", "id");
  } else {
    q.eq("id", row.row_id);
  }
  auto built = q.build();
  // A table name the builder refuses still goes out as plain text; the cloud refuses it in turn.
  return built ? *built : "/rest/v1/" + row.table_name;
}

bool has_phrase(std::string_view message) {
  return message.find("invalid input syntax for type integer") != std::string_view::npos ||
         message.find("invalid input syntax for type bigint") != std::string_view::npos ||
         message.find("invalid input syntax for type smallint") != std::string_view::npos;
}

// An UPDATE, and a DELETE sent on a condition, ask for the rows they touched back, so one that
// matched nothing is seen, not counted as pushed while the cloud never took it.
bool patch_matched_nothing(const OutboxRow& row, const HttpResponse& res, bool conditioned) {
  if (row.op != OutboxOp::Update && !(row.op == OutboxOp::Delete && conditioned)) return false;
  auto parsed = parse_json(lossy_utf8(res.body));
  return parsed && parsed->is_array() && parsed->empty();
}

RowResult send_row(const CloudClient& client, const OutboxRow& row, std::string_view token, Json body,
                   const PushLimits& limits, const std::optional<std::string>& conditioned_path = std::nullopt,
                   Json* answer = nullptr, bool merge = true) {
  const std::string path = conditioned_path ? *conditioned_path : row_path(row);
  for (int sends = 0;;) {
    std::string method = row.op == OutboxOp::Insert ? "POST" : row.op == OutboxOp::Update ? "PATCH" : "DELETE";
    auto req = cloud_request(client, method, path, token);
    req.request.timeout = limits.row_timeout;
    if (row.op == OutboxOp::Insert) {
      // A versioned row comes back with the version the cloud gave it.
      // A new row only: the cloud refuses it where it holds the id.
      if (!merge) {
        req.header("Prefer", "return=minimal").json(body);
      } else {
        req.header("Prefer", versioned_table(row.table_name) ? "resolution=merge-duplicates,return=representation"
                                                             : "resolution=merge-duplicates,return=minimal")
            .json(body);
      }
    } else if (row.op == OutboxOp::Update) {
      req.header("Prefer", "return=representation").json(body);
    } else {
      req.header("Prefer", conditioned_path ? "return=representation" : "return=minimal");
    }
    ++sends;
    auto res = req.send();
    if (!res) {
      if (res.error().kind == CloudError::Kind::Unreachable) return {RowEnd::Unchanged, {}, true, false};
      return {RowEnd::RetryLater, cloud_error_message(res.error())};
    }
    if (res->status >= 200 && res->status <= 299) {
      if (patch_matched_nothing(row, *res, conditioned_path.has_value())) return {RowEnd::Failed, std::string(kNoCloudRowMessage)};
      if (answer) {
        if (auto parsed = parse_json(lossy_utf8(res->body))) *answer = std::move(*parsed);
      }
      return {RowEnd::Done, {}};
    }
    if (res->status == 401) return {RowEnd::Unchanged, {}, false, true};
    const std::string message = cloud_error_body(res->status, lossy_utf8(res->body));
    if (res->status == 429 || (res->status >= 500 && res->status <= 599)) return {RowEnd::RetryLater, message};
    if (has_phrase(message) && whole_number_fix(body)) {
      log_warn(kTarget, "the cloud wanted whole numbers; sending them as such table={}", row.table_name);
      if (sends < limits.sends_per_row) continue;
      return {RowEnd::Failed, std::string(kKeptRefusingColumns)};
    }
    if (auto column = missing_column_name(message);
        column && row.op != OutboxOp::Delete && body.is_object() && body.contains(*column)) {
      body.erase(*column);
      log_warn(kTarget, "the cloud has no such column; sending without it table={} column={}", row.table_name, *column);
      if (row.op == OutboxOp::Update && body.empty()) return {RowEnd::Done, {}};
      if (sends < limits.sends_per_row) continue;
      return {RowEnd::Failed, std::string(kKeptRefusingColumns)};
    }
    return {RowEnd::Failed, message};
  }
}

// Gets the real number of an expense saved offline and writes it wherever the provisional one
// stands. None when the row may be sent; otherwise how the row ended.
CloudResult<std::optional<RowResult>> fix_expense_number(CloudClient& client, Store& store, OutboxRow& row,
                                                         std::string_view token, const PushLimits& limits) {
  const auto provisional = pending_expense_number(row);
  if (!provisional) return std::nullopt;
  Json args = Json::object();
  args["p_business_id"] = row.business_id ? Json(*row.business_id) : Json(nullptr);
  auto answer = cloud_rpc_json(client, "next_expense_number", args, token, limits.rpc_timeout);
  if (!answer) {
    if (answer.error().kind == CloudError::Kind::Unreachable) return RowResult{RowEnd::Unchanged, {}, true, false};
    return RowResult{RowEnd::RetryLater, cloud_error_message(answer.error())};
  }
  if (!answer->is_string() || answer->get<std::string>().empty()) {
    return RowResult{RowEnd::RetryLater, "no expense number came back"};
  }
  const std::string number = answer->get<std::string>();
  auto g = lock_db(store);
  // The mirror row and its queued entries take the number together: a row renumbered while its
  // entries kept the provisional one would ask the cloud for another number on the next push.
  auto tx = Tx::begin(*g);
  if (!tx) return std::unexpected(CloudError::store(tx.error()));
  if (auto r = merge_row_local(*g, "cloud_expenses", row.row_id, Json{{"expense_number", number}}); !r) {
    return std::unexpected(CloudError::store(r.error()));
  }
  auto r = g->execute(
      "UPDATE outbox SET data = replace(data, ?1, ?2) WHERE table_name = 'cloud_expenses' AND row_id = ?3 "
      "AND status IN ('pending', 'failed')",
      {*provisional, number, row.row_id});
  if (!r) return std::unexpected(CloudError::store(r.error()));
  if (auto c = tx->commit(); !c) return std::unexpected(CloudError::store(c.error()));
  (*row.data)["expense_number"] = number;
  return std::nullopt;
}

// Whether the run of "retry later" answers that this answer joins has gone on past both bounds:
// the count and the time since its first answer. A run starts with its first answer, so changes
// queued long ago (a morning offline) get the full allowance once the cloud is reached.
bool retry_run_exhausted(const OutboxRow& row, const PushLimits& limits) {
  if (row.retries + 1 < limits.retry_limit || !row.retry_since) return false;
  const auto since = parse_rfc3339(*row.retry_since);
  if (!since) return true;  // never written so by us; the count alone decides
  return clock().now() - *since >= limits.retry_min_age;
}

// Records a "retry later". An entry that keeps getting it past the bounds is given up, and the
// later entries of the same row go with it, so they never reach the cloud ahead of it.
StoreResult<std::int64_t> record_retry(Connection& c, const OutboxRow& row, const std::string& message,
                                       const PushLimits& limits) {
  if (!retry_run_exhausted(row, limits)) {
    if (auto r = outbox_attempt_failed(c, row.id, message); !r) return std::unexpected(r.error());
    return 0;
  }
  const std::string text = message + " (given up after " + std::to_string(row.retries + 1) + " tries)";
  log_warn(kTarget, "the cloud kept asking to retry a change: {} table={} op={}", message, row.table_name,
           outbox_op_text(row.op));
  if (auto r = mark_outbox_failed(c, row.id, text); !r) return std::unexpected(r.error());
  auto held = c.execute(
      "UPDATE outbox SET status = 'failed', error = ?4, retry_since = NULL, retries = 0 WHERE status = 'pending' "
      "AND table_name = ?1 AND row_id = ?2 AND id > ?3 AND status IN ('pending', 'failed')",
      {row.table_name, row.row_id, row.id, std::string("Waits for an earlier change of this row that the cloud did not take.")});
  if (!held) return std::unexpected(held.error());
  return 1 + *held;
}

// The cloud's copies of rows by id, in runs the service's address takes (one row an id, so a run's
// answer is never cut); none when the cloud cannot be asked.
std::optional<std::vector<Json>> cloud_rows_by_id(const CloudClient& client, std::string_view token,
                                                  const std::string& table, const std::vector<std::string>& ids,
                                                  const PushLimits& limits) {
  std::vector<Json> rows;
  for (const auto& some : in_chunks(ids, kIdsPerRead)) {
    auto path = RestQuery::table(table).select("*").in("id", some).build();
    if (!path) return std::nullopt;
    auto req = cloud_request(client, "GET", *path, token);
    req.request.timeout = limits.row_timeout;
    auto res = req.send();
    if (!res || res->status < 200 || res->status > 299) return std::nullopt;
    auto parsed = parse_json(lossy_utf8(res->body));
    if (!parsed || !parsed->is_array()) return std::nullopt;
    for (auto& r : *parsed) {
      if (r.is_object()) rows.push_back(std::move(r));
    }
  }
  return rows;
}

// Whether the cloud's row already holds every value the change sends: its own earlier send landed
// and only the answer was lost.
bool holds_the_change(const Json& cloud_row, const Json& body) {
  if (!body.is_object()) return false;
  for (const auto& [key, value] : body.items()) {
    if (key == "updated_at") continue;
    const auto it = cloud_row.find(key);
    if (it == cloud_row.end() ? !value.is_null() : *it != value) return false;
  }
  return true;
}

// Whether two cells hold the same time: the same text, or texts of one instant, however the cloud
// writes it back.
bool same_instant(const Json& a, const Json& b) {
  if (a == b) return true;
  if (!a.is_string() || !b.is_string()) return false;
  const auto at_a = parse_rfc3339(a.get<std::string>());
  const auto at_b = parse_rfc3339(b.get<std::string>());
  return at_a && at_b && *at_a == *at_b;
}

// Whether the cloud's row holds the collection this change makes: the same amount, time, person
// and method. Whatever else the row shows since (another till's status step) does not make it
// another collection.
bool holds_the_collection(const Json& cloud_row, const Json& body) {
  if (!body.is_object() || !body.contains(kCashCollectionFields[0])) return false;
  for (const auto field : kCashCollectionFields) {
    const std::string key(field);
    const auto sent = body.find(key);
    const Json value = sent == body.end() ? Json(nullptr) : *sent;
    const auto it = cloud_row.find(key);
    const Json held = it == cloud_row.end() ? Json(nullptr) : *it;
    if (!same_instant(held, value)) return false;
  }
  return true;
}

// The cloud's copy of the entry's row as it stands (none: the cloud has no such row), or how the
// entry ends for now when the cloud cannot be asked.
struct CloudCopy {
  std::optional<Json> row;
  std::optional<RowResult> unread;
};

CloudCopy cloud_copy_of(const CloudClient& client, std::string_view token, const OutboxRow& row,
                        const PushLimits& limits) {
  auto path = RestQuery::table(row.table_name).select("*").eq("id", row.row_id).build();
  if (!path) return {std::nullopt, RowResult{RowEnd::Failed, cloud_error_message(path.error())}};
  auto req = cloud_request(client, "GET", *path, token);
  req.request.timeout = limits.row_timeout;
  auto res = req.send();
  if (!res) {
    if (res.error().kind == CloudError::Kind::Unreachable) return {std::nullopt, RowResult{RowEnd::Unchanged, {}, true}};
    return {std::nullopt, RowResult{RowEnd::RetryLater, cloud_error_message(res.error())}};
  }
  if (res->status == 401) return {std::nullopt, RowResult{RowEnd::Unchanged, {}, false, true}};
  auto parsed = parse_json(lossy_utf8(res->body));
  if (res->status < 200 || res->status > 299 || !parsed || !parsed->is_array()) {
    return {std::nullopt, RowResult{RowEnd::RetryLater, "the cloud's copy of the row could not be read"}};
  }
  for (auto& r : *parsed) {
    if (r.is_object()) return {std::move(r), std::nullopt};
  }
  return {};
}

// The cloud's version of a row: its `updated_at`, empty when it has none.
std::string version_of(const Json& cloud_row) {
  const auto it = cloud_row.find("updated_at");
  return it != cloud_row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// How a "was" condition finds each field it holds of the cloud's row: at the value this till's
// change was made on, already at what the change sets (the other till set it the same way), or
// changed to something else first. Only the fields the send carries count: a column kept here
// alone is never on the cloud's row.
struct FieldsFound {
  std::vector<std::string> at_read;
  std::vector<std::string> at_sent;
  Json elsewhere = Json::object();  // field -> the cloud's value
};

FieldsFound find_fields(const Json& cloud_row, const PushCondition& condition, const Json& sent) {
  FieldsFound out;
  const Json read = fields_was(condition);
  for (const auto& [field, was] : read.items()) {
    const auto in_send = sent.find(field);
    if (in_send == sent.end()) continue;
    const auto it = cloud_row.find(field);
    const Json held = it == cloud_row.end() ? Json(nullptr) : *it;
    if (same_field_value(held, was)) {
      out.at_read.push_back(field);
    } else if (same_field_value(held, *in_send)) {
      out.at_sent.push_back(field);
    } else {
      out.elsewhere[field] = held;
    }
  }
  return out;
}

// Whether the cloud's row is still as the change needs it: at the version the change was made on,
// with the column unset (null or 0), with the column not holding a value, or with its fields at
// what this till read or already at what it sends, as the request's own filter asks.
bool condition_holds(const Json& cloud_row, const PushCondition& condition, const Json& sent) {
  if (condition.kind == "was") return find_fields(cloud_row, condition, sent).elsewhere.empty();
  const auto it = cloud_row.find(condition.column);
  const Json held = it == cloud_row.end() ? Json(nullptr) : *it;
  if (condition.kind == "version") return condition.value && same_instant(held, Json(*condition.value));
  if (condition.kind == "not") return !condition.value || held != Json(*condition.value);
  if (names_while_there(condition.kind)) return condition.column.empty() || held.is_null();
  return held.is_null() || (held.is_number() && held.get<double>() == 0);
}

// The refusal of a change the cloud's row no longer allows. Fields changed on another till first
// are named with what they hold there, and the fields saved with them here, undone too.
CloudResult<RowResult> refused_on(Store& store, const OutboxRow& row, const Json& cloud_row,
                                  const PushCondition& condition, const Json& sent) {
  // Only a product's fields are named one by one; another row's own sentence says what was undone.
  if (condition.kind != "was" || row.table_name != "cloud_products") {
    return RowResult{RowEnd::Refused, condition.refusal};
  }
  const FieldsFound found = find_fields(cloud_row, condition, sent);
  if (found.elsewhere.empty()) return RowResult{RowEnd::Refused, condition.refusal};
  std::vector<std::string> undone_too;
  for (const auto& field : found.at_read) undone_too.push_back(field);
  auto g = lock_db(store);
  auto text = fields_changed_elsewhere(*g, found.elsewhere, undone_too);
  if (!text) return std::unexpected(CloudError::store(text.error()));
  return RowResult{RowEnd::Refused, std::move(*text)};
}

// What a send whose answer never came did, told by the cloud's row first read after it (right after
// the send, or by the pull that followed when that read failed): the row the change was sent on was
// at version `sent_on`, so a row past it that holds what was sent took the change (done), and any
// other did not (none: a row past the version holding other values took another till's change
// between this till's read and its send, and the change is then refused as made on a row another
// till changed first).
std::optional<RowResult> settle_lost_send(const Json& cloud_row, const std::string& sent_on, const Json& sent,
                                          const PushCondition& condition, Json& answer) {
  const bool collection = condition.kind == "unset" && condition.column == kCashCollectionFields[0];
  const bool holds = collection ? holds_the_collection(cloud_row, sent) : holds_the_change(cloud_row, sent);
  // A row without versions shows only its values; at one version still, an unset column that is
  // set now was set by this send within the cloud's one stamp.
  const bool moved = !sent_on.empty() && !same_instant(Json(version_of(cloud_row)), Json(sent_on));
  // Past the version alone is not enough: another till's change landing between this till's read
  // and its send moves the row too, and this send then found nothing to change. Only a row holding
  // what it wrote in the fields it changed took it.
  const bool taken = holds && (moved || sent_on.empty() || condition.kind == "unset");
  if (!taken) return std::nullopt;
  answer = Json::array({cloud_row});
  return RowResult{RowEnd::Done, {}};
}

// Sends a change whose cloud row must still be as the till read it. The row is read just before
// the first send and the version it is sent on recorded: a row that no longer matches then, or a
// send the cloud answers without taking it, is another till's doing (refused), whatever values
// the row holds, as this till never sent the change before. A send whose answer is lost is settled
// by the row read again at once, or on the next push when the cloud could not be read then.
CloudResult<RowResult> send_conditioned(const CloudClient& client, Store& store, const OutboxRow& row,
                                        std::string_view token, Json body, const PushLimits& limits,
                                        const PushCondition& condition, Json& answer) {
  if (condition.kind == "version" && !condition.value) return RowResult{RowEnd::Refused, condition.refusal};
  auto store_failed = [](const StoreError& e) { return std::unexpected(CloudError::store(e)); };
  const Json sent = body;
  const bool removal = row.op == OutboxOp::Delete;
  auto copy = cloud_copy_of(client, token, row, limits);
  if (copy.unread) return *copy.unread;
  // A row gone is what a delete wants, whichever till's send removed it; a change of a row gone was
  // made on a document the other till deleted first.
  // A product's row gone is no field changed first: told as any change of a row the cloud lacks.
  if (!copy.row && condition.kind == "was") return RowResult{RowEnd::Failed, std::string(kNoCloudRowMessage)};
  if (!copy.row) return removal ? RowResult{RowEnd::Done, {}} : RowResult{RowEnd::Refused, condition.refusal};
  // An earlier send whose answer was lost, the cloud unread right after it: settled now, on the
  // first copy of the row a pull read after it when there is one (the other till may have changed
  // the row again since), else on the row as it is now. A delete's row still there was not deleted
  // by it.
  if (condition.sent_on && !removal) {
    std::optional<Json> first_read;
    {
      auto g = lock_db(store);
      auto seen = row_read_after_lost_send(*g, condition.entry_id);
      if (!seen) return store_failed(seen.error());
      first_read = std::move(*seen);
      // It settles the send now, or the send goes again and a later read tells of that one.
      if (first_read) {
        if (auto r = forget_row_read_after_lost_send(*g, condition.entry_id); !r) return store_failed(r.error());
      }
    }
    const Json& read_after = first_read ? *first_read : *copy.row;
    if (auto settled = settle_lost_send(read_after, *condition.sent_on, sent, condition, answer)) {
      // Taken, and changed again since that read: the version it gave is gone, and a later change
      // made here on top of it is not sent over the cloud's newer row.
      if (first_read && !same_instant(Json(version_of(*first_read)), Json(version_of(*copy.row)))) {
        settled->version_unknown = true;
        answer = Json();
      }
      return *settled;
    }
    // Not taken: the row as it is now decides, as for a change never sent (on the version, a row
    // past it is refused).
  }
  if (!condition_holds(*copy.row, condition, sent)) return refused_on(store, row, *copy.row, condition, sent);
  const std::string sent_on = version_of(*copy.row);

  auto q = RestQuery::table(row.table_name);
  q.eq("id", row.row_id);
  if (condition.kind == "version") {
    q.eq(condition.column, *condition.value);
  } else if (condition.kind == "was") {
    // Each field still at what this till read must be so when the change lands; one already at
    // what it sends is left unfiltered, and a list or an object is checked on the read alone.
    const Json was = fields_was(condition);
    for (const auto& field : find_fields(*copy.row, condition, sent).at_read) {
      const Json& value = was.at(field);
      if (value.is_null()) {
        q.is_null(field);
      } else if (value.is_string()) {
        q.eq(field, value.get<std::string>());
      } else if (!value.is_structured()) {
        q.eq(field, dump_json(value));
      }
    }
  } else if (names_while_there(condition.kind)) {
    // The row still there (not deleted, for a document that stays as a deleted one): the change
    // of nothing but its version lands only then.
    if (!condition.column.empty()) q.is_null(condition.column);
  } else if (condition.kind == "not") {
    q.any_of({RestCondition{condition.column, "is", "null"}, RestCondition{condition.column, "neq", condition.value.value_or("")}});
  } else {
    q.any_of({RestCondition{condition.column, "is", "null"}, RestCondition{condition.column, "eq", "0"}});
  }
  auto path = q.build();
  if (!path) return RowResult{RowEnd::Failed, cloud_error_message(path.error())};
  {
    auto g = lock_db(store);
    if (auto r = record_push_sent(*g, condition.entry_id, sent_on); !r) return store_failed(r.error());
  }
  RowResult result = send_row(client, row, token, std::move(body), limits, *path, &answer);
  if (result.end == RowEnd::Done) return result;
  if (result.end == RowEnd::Failed || result.session_ended) {
    // Answered: the cloud took nothing.
    {
      auto g = lock_db(store);
      if (auto r = forget_push_sent(*g, condition.entry_id); !r) return store_failed(r.error());
    }
    if (result.end == RowEnd::Failed && result.message == kNoCloudRowMessage) {
      // Changed between the read and the send: said from the row as it is now, when it reads.
      auto now = cloud_copy_of(client, token, row, limits);
      if (now.row) return refused_on(store, row, *now.row, condition, sent);
      return RowResult{RowEnd::Refused, condition.refusal};
    }
    return result;
  }
  auto again = cloud_copy_of(client, token, row, limits);
  if (again.unread) return result;
  if (!again.row) return removal ? RowResult{RowEnd::Done, {}} : RowResult{RowEnd::Failed, std::string(kNoCloudRowMessage)};
  if (auto settled = removal ? std::nullopt : settle_lost_send(*again.row, sent_on, sent, condition, answer)) {
    return *settled;
  }
  {
    auto g = lock_db(store);
    if (auto r = forget_push_sent(*g, condition.entry_id); !r) return store_failed(r.error());
  }
  return result;
}

// Sends a row made with an id of its key as a new row only (`push_as_new`). The cloud holding no
// row of the id, it is inserted, never merged: a row another till made meanwhile is read again. A
// living row of the id is the same row the other till made offline, and takes this one's fields
// while it still lives. A row of the id switched off is one of another life (an old area with its
// methods): this row takes the next id of its key here and goes again, the old row left as it is.
CloudResult<RowResult> send_new_row(const CloudClient& client, Store& store, const OutboxRow& row,
                                    std::string_view token, const Json& body, const PushLimits& limits,
                                    const PushCondition& condition, Json& answer) {
  for (int reads = 0; reads < limits.sends_per_row + 1; ++reads) {
    auto copy = cloud_copy_of(client, token, row, limits);
    if (copy.unread) return *copy.unread;
    if (!copy.row) {
      RowResult sent = send_row(client, row, token, body, limits, std::nullopt, &answer, /*merge=*/false);
      if (sent.end == RowEnd::Failed && sent.message.starts_with("409:")) continue;
      return sent;
    }
    const auto held = copy.row->find(condition.column);
    const bool lives = held == copy.row->end() || !(held->is_boolean() && !held->get<bool>());
    if (lives) {
      auto q = RestQuery::table(row.table_name);
      q.eq("id", row.row_id);
      q.any_of({RestCondition{condition.column, "is", "null"}, RestCondition{condition.column, "eq", "true"}});
      auto path = q.build();
      if (!path) return RowResult{RowEnd::Failed, cloud_error_message(path.error())};
      OutboxRow over = row;
      over.op = OutboxOp::Update;
      Json fields = body;
      fields.erase("id");
      RowResult sent = send_row(client, over, token, std::move(fields), limits, *path, &answer);
      // Switched off since it was read: read again.
      if (sent.end == RowEnd::Failed && sent.message == kNoCloudRowMessage) continue;
      return sent;
    }
    if (!condition.value) return RowResult{RowEnd::Failed, "a new row's key is not known"};
    auto g = lock_db(store);
    auto tx = Tx::begin(*g);
    if (!tx) return std::unexpected(CloudError::store(tx.error()));
    auto fresh = take_next_named_id(*g, row.table_name, row.row_id, *condition.value);
    if (!fresh) return std::unexpected(CloudError::store(fresh.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(CloudError::store(r.error()));
    log_info(kTarget, "a new row's id was a freed row's in the cloud; it goes as a new id table={}", row.table_name);
    return RowResult{RowEnd::Rekeyed, {}};
  }
  return RowResult{RowEnd::RetryLater, "the cloud's row of this id kept changing"};
}

struct RowKey {
  std::string table, id;
  auto operator<=>(const RowKey&) const = default;
};

constexpr std::string_view kInvoicePaymentsTable = "cloud_invoice_payments";

// A job of a row the undo removed (a receipt of an undone payment) tells of a step that did not
// happen: it ends as the jobs that fall with the refused change do.
StoreResult<void> end_jobs_of_undone_row(Connection& c, const std::string& table, const std::string& id,
                                         const PushCondition& condition) {
  auto r = c.execute(
      "UPDATE jobs SET status = 'failed', error = ?3, dedupe = NULL WHERE status = 'pending' AND EXISTS ("
      "SELECT 1 FROM json_each(CASE WHEN json_valid(depends_on) AND json_type(depends_on) = 'array' "
      "THEN depends_on ELSE '[]' END) d WHERE json_extract(d.value, '$[0]') = ?1 "
      "AND json_extract(d.value, '$[1]') = ?2)",
      {table, id, std::string(kNotSentWithRefusal) + " " + condition.refusal});
  if (!r) return std::unexpected(r.error());
  return {};
}

// An invoice whose write of an undone payment landed before the refusal: its paid figures and
// list are worked out again from the payment rows that stand and sent on the version that write
// gave it, so neither this till nor the cloud keeps the undone payment on it. Refused (another
// till changed it meanwhile), it waits in needs attention to be checked.
StoreResult<void> take_undone_payments_off(Tx& c, const std::string& invoice_id,
                                           const std::set<std::string, std::less<>>& undone) {
  auto row = get_row(c, kInvoicesTable, invoice_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  auto patch = invoice_figures_without(c, **row, undone);
  if (!patch) return std::unexpected(patch.error());
  bool differs = false;
  for (const auto& [key, value] : patch->items()) differs = differs || (**row).value(key, Json(nullptr)) != value;
  if (!differs) return {};
  const ChangeContext ctx = make_change_context(std::nullopt, json_string(**row, "business_id"));
  const Json version = (**row).value("updated_at", Json(nullptr));
  const std::string label = "Paid figures of " + json_string(**row, "invoice_number").value_or("invoice");
  auto written = update_read_row(c, ctx, kInvoicesTable, std::move(**row), std::move(*patch), label);
  if (!written) return std::unexpected(written.error());
  return push_if_unchanged(c, kInvoicesTable, invoice_id, version, kUndonePaymentLeftOnInvoice);
}

// A change the cloud refused on its condition: it waits in needs attention, later changes of the
// same row made on top of it are refused with it, the rest of their change groups (the stock an
// order's edit moved, the log row of a delivery's step) never goes out, and every row they touched
// is taken again as the cloud holds it, a row the cloud lacks (made by the undone change) removed
// with the jobs that wait on it. An invoice of the group whose write already landed is not taken
// back so: the payment rows it counted are gone, and its figures are worked out again without them.
CloudResult<void> undo_refused_change(const CloudClient& client, Store& store, std::string_view token,
                                      const OutboxRow& row, const PushCondition& condition, const PushLimits& limits) {
  std::set<RowKey> touched = {RowKey{row.table_name, row.row_id}};
  // Invoices whose write in the undone groups already landed: one of a customer's payment over
  // several invoices, another of them cancelled on another till first.
  std::set<std::string> landed_invoices;
  {
    auto g = lock_db(store);
    auto tx = Tx::begin(*g);
    if (!tx) return std::unexpected(CloudError::store(tx.error()));
    if (auto r = mark_push_refused(*g, condition); !r) return std::unexpected(CloudError::store(r.error()));
    std::set<std::string> groups = {row.group_id};
    auto built_on = g->query_texts(
        "SELECT o.id || ' ' || o.group_id FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id "
        "AND k.kind = 'version' WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed') "
        "AND o.status = 'pending' AND o.id > ?3",
        {row.table_name, row.row_id, row.id});
    if (!built_on) return std::unexpected(CloudError::store(built_on.error()));
    for (const auto& text : *built_on) {
      const auto space = text.find(' ');
      auto later = push_condition(*g, std::stoll(text.substr(0, space)));
      if (!later) return std::unexpected(CloudError::store(later.error()));
      if (!*later) continue;
      if (auto r = mark_push_refused(*g, **later); !r) return std::unexpected(CloudError::store(r.error()));
      groups.insert(text.substr(space + 1));
    }
    for (const auto& group : groups) {
      // The products the undone movements moved: their figures here counted the movements, and the
      // cloud's row, unchanged, comes down on no pull.
      auto moved = g->query_texts(
          "SELECT DISTINCT json_extract(data, '$.product_id') FROM outbox WHERE group_id = ?1 AND status = 'pending' "
          "AND table_name = 'cloud_stock_adjustments' AND op = 'INSERT' AND json_valid(data) "
          "AND json_type(data, '$.product_id') = 'text'",
          {group});
      if (!moved) return std::unexpected(CloudError::store(moved.error()));
      for (const auto& product : *moved) touched.insert(RowKey{"cloud_products", product});
      // So for the batches they drew on or gave back to, moved here alone; a pull reads a batch only
      // once the cloud stamps it again.
      auto drawn = g->query_texts(
          "SELECT DISTINCT json_extract(b.value, '$.inventory_item_id') FROM outbox, json_each(outbox.data, "
          "'$.batch_changes') AS b WHERE outbox.group_id = ?1 AND outbox.status = 'pending' AND outbox.table_name = "
          "'cloud_stock_adjustments' AND outbox.op = 'INSERT' AND json_valid(outbox.data) AND "
          "json_type(b.value, '$.inventory_item_id') = 'text'",
          {group});
      if (!drawn) return std::unexpected(CloudError::store(drawn.error()));
      for (const auto& batch : *drawn) touched.insert(RowKey{"cloud_product_inventory", batch});
      auto rows = g->query_texts(
          "SELECT table_name || char(31) || row_id FROM outbox WHERE group_id = ?1 AND status = 'pending'", {group});
      if (!rows) return std::unexpected(CloudError::store(rows.error()));
      for (const auto& text : *rows) {
        const auto cut = text.find('\x1f');
        touched.insert(RowKey{text.substr(0, cut), text.substr(cut + 1)});
      }
      auto landed = g->query_texts(
          "SELECT DISTINCT row_id FROM outbox WHERE group_id = ?1 AND status = 'done' AND table_name = ?2",
          {group, std::string(kInvoicesTable)});
      if (!landed) return std::unexpected(CloudError::store(landed.error()));
      landed_invoices.insert(landed->begin(), landed->end());
      // A job that goes or falls with an entry of the group (the notice of a delivery's collection)
      // falls with the group's refusal: the step it tells of never reached the cloud.
      if (auto r = g->execute(
              "UPDATE jobs SET status = 'failed', error = ?2, dedupe = NULL WHERE status = 'pending' AND falls_with IN "
              "(SELECT id FROM outbox WHERE group_id = ?1 AND status = 'pending')",
              {group, std::string(kNotSentWithRefusal) + " " + condition.refusal});
          !r) {
        return std::unexpected(CloudError::store(r.error()));
      }
      if (auto r = g->execute("DELETE FROM outbox WHERE group_id = ?1 AND status = 'pending'", {group}); !r) {
        return std::unexpected(CloudError::store(r.error()));
      }
    }
    if (auto r = tx->commit(); !r) return std::unexpected(CloudError::store(r.error()));
  }
  log_warn(kTarget, "the cloud refused a change made on a row another till changed first table={} rows={}",
           row.table_name, touched.size());

  std::map<std::string, std::vector<std::string>> by_table;
  for (const auto& key : touched) by_table[key.table].push_back(key.id);
  std::map<std::string, std::vector<Json>> cloud_copies;
  for (const auto& [table, ids] : by_table) {
    auto found = cloud_rows_by_id(client, token, table, ids, limits);
    // Left as they are; the pulls bring the cloud's rows again in time.
    if (!found) return {};
    cloud_copies[table] = std::move(*found);
  }
  auto g = lock_db(store);
  auto tx = Tx::begin(*g);
  if (!tx) return std::unexpected(CloudError::store(tx.error()));
  // The undone invoice payments, and the invoices they were taken on.
  std::set<std::string, std::less<>> undone_payments;
  std::set<std::string> paid_on;
  for (const auto& [table, ids] : by_table) {
    const auto& copies = cloud_copies[table];
    if (auto r = apply_cloud_rows(*g, table, copies); !r) return std::unexpected(CloudError::store(r.error()));
    if (table == "cloud_stock_adjustments") {
      if (auto r = finish_stock_movements(*g); !r) return std::unexpected(CloudError::store(r.error()));
    }
    std::set<std::string> in_cloud;
    for (const auto& copy : copies) in_cloud.insert(copy.value("id", std::string()));
    for (const auto& id : ids) {
      if (in_cloud.contains(id)) continue;
      // A refused change kept in needs attention does not keep the row: the document it was made
      // on was deleted on the other till first.
      auto pending = g->query_int(
          "SELECT count(*) FROM outbox o WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', "
          "'failed') AND NOT EXISTS (SELECT 1 FROM outbox_conditions k WHERE k.entry_id = o.id AND k.refused = 1)",
          {table, id});
      if (!pending) return std::unexpected(CloudError::store(pending.error()));
      if (*pending > 0) continue;
      // A movement the undo takes out had moved this till's own copy of its product's stock (the
      // cloud's figure moves only with the movements it takes): put back, unless the product was
      // itself taken again from the cloud with the group.
      if (table == "cloud_stock_adjustments") {
        auto movement = get_row(*g, table, id);
        if (!movement) return std::unexpected(CloudError::store(movement.error()));
        const auto product = *movement ? json_string(**movement, "product_id") : std::nullopt;
        if (product && !touched.contains(RowKey{"cloud_products", *product})) {
          auto held = get_row(*g, "cloud_products", *product);
          if (!held) return std::unexpected(CloudError::store(held.error()));
          const double change = json_f64(**movement, "quantity_change").value_or(0);
          if (*held && change != 0) {
            const double stock = json_f64(**held, "stock").value_or(0) - change;
            if (auto r = merge_row_local(*g, "cloud_products", *product, Json{{"stock", snap_stock_quantity(stock)}});
                !r) {
              return std::unexpected(CloudError::store(r.error()));
            }
          }
        }
      }
      if (table == kInvoicePaymentsTable) {
        auto payment = get_row(*g, table, id);
        if (!payment) return std::unexpected(CloudError::store(payment.error()));
        if (*payment) {
          undone_payments.insert(id);
          if (auto invoice = json_string(**payment, "invoice_id")) paid_on.insert(std::move(*invoice));
        }
      }
      if (auto r = delete_row_tx(*g, table, id); !r) return std::unexpected(CloudError::store(r.error()));
      if (auto r = end_jobs_of_undone_row(*g, table, id, condition); !r) {
        return std::unexpected(CloudError::store(r.error()));
      }
    }
  }
  for (const auto& id : landed_invoices) {
    if (!paid_on.contains(id)) continue;
    if (auto r = take_undone_payments_off(*tx, id, undone_payments); !r) {
      return std::unexpected(CloudError::store(r.error()));
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(CloudError::store(r.error()));
  return {};
}

// The value of a refused confirm's condition once its row is being brought back.
constexpr std::string_view kBringingBack = "bringing back";

// A row named again after the write naming it landed (kind "again") is gone from the cloud, or
// deleted there by its gone column: another till deleted it between this till's naming and that
// write. The write is in the cloud and is not undone; the row is brought back from this till's
// copy (a row removed inserted again as held here, its rows hanging on it with it; a document
// deleted by its column given that column back alone, the other till's edits standing), and the
// sentence left in needs attention. Sent again after a lost answer it finds the row back: an
// insert that clashes is the row already there.
CloudResult<RowResult> bring_back_named_row(const CloudClient& client, Store& store, std::string_view token,
                                            const OutboxRow& row, const PushCondition& condition,
                                            const PushLimits& limits) {
  {
    // Marked first: a send again after a lost answer finds the row back and would land as a plain
    // confirm, the sentence never said.
    auto g = lock_db(store);
    if (auto r = g->execute("UPDATE outbox_conditions SET value = ?2 WHERE entry_id = ?1",
                            {condition.entry_id, std::string(kBringingBack)});
        !r) {
      return std::unexpected(CloudError::store(r.error()));
    }
  }
  auto copy = cloud_copy_of(client, token, row, limits);
  if (copy.unread) return *copy.unread;
  auto insert_held = [&](const std::string& table, const Json& held) -> RowResult {
    OutboxRow back;
    back.table_name = table;
    back.op = OutboxOp::Insert;
    back.row_id = held.value("id", std::string());
    Json body = held;
    drop_local_columns(table, body);
    if (versioned_table(table)) body["updated_at"] = now_text();
    RowResult sent = send_row(client, back, token, std::move(body), limits, std::nullopt, nullptr, /*merge=*/false);
    if (sent.end == RowEnd::Failed && sent.message.starts_with("409:")) return RowResult{RowEnd::Done, {}};
    return sent;
  };
  std::size_t lines = 0;
  bool inserted = false;
  if (!copy.row) {
    std::optional<Json> held;
    {
      auto g = lock_db(store);
      auto here = get_row(*g, row.table_name, row.row_id);
      if (!here) return std::unexpected(CloudError::store(here.error()));
      held = std::move(*here);
    }
    if (held) {
      if (RowResult sent = insert_held(row.table_name, *held); sent.end != RowEnd::Done) return sent;
      inserted = true;
    }
    // What a delete took with its row (a delivery area's methods) comes back with it as held here.
    for (const auto& table : mirror_tables()) {
      if (!table.rows_deleted) continue;
      for (const auto& ref : table.references) {
        if (ref.parent_table != row.table_name || !ref.list.empty()) continue;
        std::vector<Json> hanging;
        {
          auto g = lock_db(store);
          auto found = select_rows(*g, table.name, fmt::format("json_extract(data, '$.{}') = ?1", ref.key),
                                   {row.row_id}, "id", kEveryRow, 0);
          if (!found) return std::unexpected(CloudError::store(found.error()));
          hanging = std::move(*found);
        }
        if (hanging.empty()) continue;
        std::vector<std::string> ids;
        for (const auto& h : hanging) ids.push_back(h.value("id", std::string()));
        auto there = cloud_rows_by_id(client, token, std::string(table.name), ids, limits);
        if (!there) return RowResult{RowEnd::RetryLater, "the cloud's rows could not be read"};
        std::set<std::string> in_cloud;
        for (const auto& t : *there) in_cloud.insert(t.value("id", std::string()));
        for (const auto& h : hanging) {
          if (in_cloud.contains(h.value("id", std::string()))) continue;
          if (RowResult sent = insert_held(std::string(table.name), h); sent.end != RowEnd::Done) return sent;
          ++lines;
        }
      }
    }
  } else if (!condition.column.empty()) {
    auto q = RestQuery::table(row.table_name);
    q.eq("id", row.row_id);
    auto path = q.build();
    if (!path) return RowResult{RowEnd::Failed, cloud_error_message(path.error())};
    OutboxRow undelete = row;
    undelete.op = OutboxOp::Update;
    Json body = Json{{condition.column, nullptr}};
    if (versioned_table(row.table_name)) body["updated_at"] = now_text();
    if (RowResult sent = send_row(client, undelete, token, std::move(body), limits, *path); sent.end != RowEnd::Done) {
      return sent;
    }
  }
  auto now = cloud_rows_by_id(client, token, row.table_name, {row.row_id}, limits);
  auto g = lock_db(store);
  auto tx = Tx::begin(*g);
  if (!tx) return std::unexpected(CloudError::store(tx.error()));
  PushCondition said = condition;
  if (lines > 0) {
    said.refusal += fmt::format(" {} {} held here that went with it came back too.", lines,
                                lines == 1 ? "row" : "rows");
  }
  if (auto r = mark_push_refused(*g, said); !r) return std::unexpected(CloudError::store(r.error()));
  // The row went back as held here (now, or by a send whose answer was lost), with the changes of
  // it that found it gone meanwhile (a sale's balance on the customer): those are in the cloud now,
  // not waiting.
  if (inserted || condition.column.empty()) {
    if (auto r = g->execute(
            "UPDATE outbox SET status = 'done', error = NULL WHERE table_name = ?1 AND row_id = ?2 AND status = "
            "'failed' AND error = ?3 AND NOT EXISTS (SELECT 1 FROM outbox_conditions k WHERE k.entry_id = outbox.id "
            "AND k.refused = 1)",
            {row.table_name, row.row_id, std::string(kNoCloudRowMessage)});
        !r) {
      return std::unexpected(CloudError::store(r.error()));
    }
  }
  if (now) {
    if (auto r = apply_cloud_rows(*g, row.table_name, *now); !r) return std::unexpected(CloudError::store(r.error()));
  }
  if (auto r = tx->commit(); !r) return std::unexpected(CloudError::store(r.error()));
  log_warn(kTarget, "a named row deleted on another till after its write landed was brought back table={}",
           row.table_name);
  return RowResult{RowEnd::Done, {}};
}

// The version the cloud gave a row that just took a change, from its answer or, for an insert
// that answers nothing, read back.
std::optional<std::string> landed_version_in(const Json& answer) {
  if (answer.is_array() && !answer.empty() && answer[0].is_object()) {
    if (auto v = answer[0].find("updated_at"); v != answer[0].end() && v->is_string()) return v->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> landed_version(const CloudClient& client, std::string_view token, const OutboxRow& row,
                                          const Json& answer, const PushLimits& limits) {
  if (auto v = landed_version_in(answer)) return v;
  auto found = cloud_rows_by_id(client, token, row.table_name, {row.row_id}, limits);
  if (!found || found->empty()) return std::nullopt;
  if (auto v = found->front().find("updated_at"); v != found->front().end() && v->is_string()) {
    return v->get<std::string>();
  }
  return std::nullopt;
}

// A change whose namings landed in an earlier push while the write queued after them did not
// (refused for a while, or its answer lost) names those rows again before the write goes: a delete on another till may
// have landed since on the version the first naming gave, and the write must not land after it.
// Namings that landed in this push (`landed_now`) came just before their write and are not sent
// again.
StoreResult<void> name_again_before_waiting_writes(Connection& c, const std::vector<OutboxRow>& batch,
                                                   const std::set<std::int64_t>& landed_now) {
  std::set<std::string> groups;
  for (const auto& row : batch) groups.insert(row.group_id);
  for (const auto& group : groups) {
    auto landed = c.query_texts(
        "SELECT CAST(o.id AS TEXT) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id WHERE o.group_id = ?1 "
        "AND o.status = 'done' AND o.op = 'UPDATE' AND o.changed = '[\"updated_at\"]' AND k.kind = 'there' AND "
        "k.refused = 0 AND (SELECT w.status FROM outbox w WHERE w.id = (SELECT min(x.id) FROM outbox x WHERE "
        "x.group_id = o.group_id AND x.id > o.id AND NOT EXISTS (SELECT 1 FROM outbox_conditions xk WHERE "
        "xk.entry_id = x.id AND xk.kind = 'there' AND x.op = 'UPDATE' AND x.changed = '[\"updated_at\"]'))) "
        "IN ('pending', 'failed') ORDER BY o.id",
        {group});
    if (!landed) return std::unexpected(landed.error());
    for (const auto& text : *landed) {
      const std::int64_t id = std::stoll(text);
      if (landed_now.contains(id)) continue;
      if (auto r = c.execute("UPDATE outbox SET status = 'pending', pushed_at = NULL WHERE id = ?1", {id}); !r) {
        return std::unexpected(r.error());
      }
      if (auto r = c.execute("UPDATE outbox_conditions SET sent_on = NULL WHERE entry_id = ?1", {id}); !r) {
        return std::unexpected(r.error());
      }
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> pending_expense_number(const OutboxRow& row) {
  if (row.table_name != "cloud_expenses" || row.op != OutboxOp::Insert || !row.data || !row.data->is_object()) {
    return std::nullopt;
  }
  auto it = row.data->find("expense_number");
  if (it == row.data->end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (!text.starts_with(kExpensePrefix)) return std::nullopt;
  return text;
}

std::optional<std::string> missing_column_name(std::string_view message) {
  constexpr std::string_view marker = "Could not find the '";
  const auto at = message.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = message.substr(at + marker.size());
  auto end = rest.find('\'');
  const auto again = rest.find(marker);
  if (again != std::string_view::npos && (end == std::string_view::npos || again < end)) end = again;
  const auto name = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
  // The stretch from the name on must read "' column of '".
  const auto stretch_end = again == std::string_view::npos ? rest.size() : again;
  if (name.empty() || rest.substr(0, stretch_end).find("' column of '") == std::string_view::npos) return std::nullopt;
  return std::string(name);
}

bool whole_number_fix(Json& value) {
  bool changed = false;
  if (value.is_object() || value.is_array()) {
    for (auto& v : value) changed = whole_number_fix(v) || changed;
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9e15) {
      value = static_cast<std::int64_t>(d);
      changed = true;
    }
  }
  return changed;
}

void drop_local_columns(std::string_view table, Json& body) {
  const auto& m = local_only_columns();
  auto it = m.find(table);
  if (it == m.end() || !body.is_object()) return;
  for (auto column : it->second) body.erase(std::string(column));
}

CloudResult<Json> cloud_rpc_json(const CloudClient& client, std::string_view name, const Json& args,
                                 std::string_view access_token, std::chrono::milliseconds timeout) {
  auto path = RestQuery::rpc(name).build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "POST", *path, access_token);
  req.request.timeout = timeout;
  req.json(args);
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(CloudError::api(cloud_error_body(res->status, lossy_utf8(res->body))));
  }
  return json_or_null(lossy_utf8(res->body));
}

CloudResult<PushSummary> push_outbox(CloudClient& client, Store& store, std::string_view access_token,
                                     const PushLimits& limits) {
  PushSummary sum;
  {
    auto g = lock_db(store);
    auto r = g->execute(
        "UPDATE outbox SET status = 'pending', error = NULL WHERE status = 'failed' AND error LIKE "
        "'%Could not find the %column of %'");
    if (!r) return std::unexpected(CloudError::store(r.error()));
  }
  {
    auto g = lock_db(store);
    if (auto r = repair_outbox(*g); !r) return std::unexpected(CloudError::store(r.error()));
  }
  std::set<std::int64_t> namings_landed;
  for (bool stop = false; !stop;) {
    std::vector<OutboxRow> batch;
    {
      auto g = lock_db(store);
      auto b = pending_outbox_batch(*g, limits.batch);
      if (!b) return std::unexpected(CloudError::store(b.error()));
      batch = std::move(*b);
      if (auto r = name_again_before_waiting_writes(*g, batch, namings_landed); !r) {
        return std::unexpected(CloudError::store(r.error()));
      }
      if (auto r = put_namings_first(*g, batch); !r) return std::unexpected(CloudError::store(r.error()));
    }
    if (batch.empty()) break;
    std::map<std::int64_t, PushCondition> conditions;
    {
      auto g = lock_db(store);
      for (const auto& row : batch) {
        auto condition = push_condition(*g, row.id);
        if (!condition) return std::unexpected(CloudError::store(condition.error()));
        // An insert goes on no condition but that it is a new row.
        if (*condition && (row.op != OutboxOp::Insert || (*condition)->kind == "new")) {
          conditions.emplace(row.id, std::move(**condition));
        }
      }
    }
    bool read_again = false;
    for (auto& row : batch) {
      RowResult result;
      Json answer;
      const auto condition = conditions.find(row.id);
      auto fixed = fix_expense_number(client, store, row, access_token, limits);
      if (!fixed) return std::unexpected(fixed.error());
      if (*fixed) {
        result = **fixed;
      } else {
        Json body = build_body(row);
        // A naming of a row whose table keeps no version in the cloud (a landed cost) moves
        // nothing: it lands only while the row is there, setting its id to itself.
        if (row.op == OutboxOp::Update && body.empty() && condition != conditions.end() &&
            names_while_there(condition->second.kind)) {
          body = Json{{"id", row.row_id}};
        }
        if (row.op == OutboxOp::Update && body.empty()) {
          result = {RowEnd::Done, {}};
        } else if (condition != conditions.end() && condition->second.kind == "again" &&
                   condition->second.value == std::optional<std::string>(kBringingBack)) {
          // Refused before and its bringing back cut short (an answer lost): finished below as a
          // refused confirm is, the row already back standing as it is.
          result = {RowEnd::Refused, {}};
        } else if (condition != conditions.end() && condition->second.kind == "new") {
          auto sent = send_new_row(client, store, row, access_token, body, limits, condition->second, answer);
          if (!sent) return std::unexpected(sent.error());
          result = *sent;
        } else if (condition != conditions.end()) {
          {
            // An earlier change of the row in this batch may have passed its version on.
            auto g = lock_db(store);
            auto fresh = push_condition(*g, row.id);
            if (!fresh) return std::unexpected(CloudError::store(fresh.error()));
            if (*fresh) condition->second = std::move(**fresh);
          }
          auto sent = send_conditioned(client, store, row, access_token, std::move(body), limits, condition->second,
                                       answer);
          if (!sent) return std::unexpected(sent.error());
          result = *sent;
        } else {
          result = send_row(client, row, access_token, std::move(body), limits, std::nullopt, &answer);
        }
      }
      if (result.end == RowEnd::Rekeyed) {
        // Its entries and the rows naming it took the new id: the batch read before is stale.
        read_again = true;
        break;
      }
      if (result.end == RowEnd::Refused && condition->second.kind == "again") {
        // The write that named the row stands in the cloud: the row comes back instead.
        auto back = bring_back_named_row(client, store, access_token, row, condition->second, limits);
        if (!back) return std::unexpected(back.error());
        result = *back;
        if (result.end == RowEnd::Done) {
          ++sum.failed;
          continue;
        }
      }
      if (result.end == RowEnd::Refused) {
        // The sentence may have been made from the cloud's row, naming what it held.
        if (!result.message.empty()) condition->second.refusal = result.message;
        if (auto r = undo_refused_change(client, store, access_token, row, condition->second, limits); !r) {
          return std::unexpected(r.error());
        }
        bool unspoken = false;
        {
          auto g = lock_db(store);
          auto forgot = forget_unspoken_refusal(*g, condition->second);
          if (!forgot) return std::unexpected(CloudError::store(forgot.error()));
          unspoken = *forgot;
        }
        if (!unspoken) ++sum.failed;
        ++sum.refused;
        // The entries undone with it are gone from the batch read.
        read_again = true;
        break;
      }
      if (result.end == RowEnd::Done) {
        if (limits.answer_read) limits.answer_read(row);
        // The version the row landed with: the answer's, or read back from the cloud only when a
        // later change made here waits for it.
        std::optional<std::string> landed;
        if (!result.version_unknown) landed = landed_version_in(answer);
        bool read_back = false;
        for (;;) {
          bool read_it_back = false;
          {
            auto g = lock_db(store);
            // Done, the version kept and passed on, together: a till stopped between them would make
            // its next step on the row on a version the cloud no longer has, and have it refused as
            // another till's. The later changes are looked for inside it too, so one queued on
            // another thread while the answer was read goes on this version as well.
            auto done_tx = Tx::begin(*g);
            if (!done_tx) return std::unexpected(CloudError::store(done_tx.error()));
            auto later = later_versioned_entries(*g, row.table_name, row.row_id, row.id);
            if (!later) return std::unexpected(CloudError::store(later.error()));
            // Not written down yet (the transaction ends unmade): read back first, outside the lock.
            read_it_back = *later && !landed && !result.version_unknown && !read_back;
            if (!read_it_back) {
              if (auto r = mark_outbox_done(*g, row.id); !r) return std::unexpected(CloudError::store(r.error()));
              // The group's last write landed: the rows it named are named again after it, in this
              // transaction, so a till stopped now still sends the confirm.
              if (auto r = name_again_after_group(*done_tx, row.id); !r) {
                return std::unexpected(CloudError::store(r.error()));
              }
              // A versioned row keeps the version the cloud gave it, so an edit made before the next
              // pull is made on the cloud's row and not refused as another till's; a version changed
              // again since it landed is not known, and later edits here are then refused, not sent
              // over it.
              // Only a change of nothing but the version; a change of the named row's fields that
              // names it lands as any change of the row does.
              const bool naming = condition != conditions.end() && names_while_there(condition->second.kind) &&
                                  row.changed == std::optional<std::vector<std::string>>(std::vector<std::string>{"updated_at"});
              if (naming) namings_landed.insert(row.id);
              if (naming && landed) {
                // Made on this till's own change of nothing: passed on only to what was made on
                // the version it found.
                auto sent = push_condition(*g, row.id);
                if (!sent) return std::unexpected(CloudError::store(sent.error()));
                if (*sent && (*sent)->sent_on) {
                  if (auto r = pass_naming_version_on(*g, row.table_name, row.row_id, *(*sent)->sent_on, *landed); !r) {
                    return std::unexpected(CloudError::store(r.error()));
                  }
                }
              } else if (!*later && landed && versioned_table(row.table_name) && row.op != OutboxOp::Delete) {
                auto pending = row_has_pending_change(*g, row.table_name, row.row_id);
                if (!pending) return std::unexpected(CloudError::store(pending.error()));
                if (!*pending) {
                  if (auto r = merge_row_local(*g, row.table_name, row.row_id, Json{{"updated_at", *landed}}); !r) {
                    return std::unexpected(CloudError::store(r.error()));
                  }
                }
              }
              // Later changes of the row made here were made on this one: they go on the version it got.
              if (*later && landed && !naming) {
                if (auto r = pass_version_on(*g, row.table_name, row.row_id, row.id, *landed); !r) {
                  return std::unexpected(CloudError::store(r.error()));
                }
              }
              if (auto r = done_tx->commit(); !r) return std::unexpected(CloudError::store(r.error()));
            }
          }
          if (!read_it_back) break;
          landed = landed_version(client, access_token, row, answer, limits);
          read_back = true;
        }
        ++sum.pushed;
        if (row.business_id) sum.business_ids.insert(*row.business_id);
        continue;
      }
      auto g = lock_db(store);
      stop = true;
      if (result.end == RowEnd::RetryLater) {
        auto given_up = record_retry(*g, row, result.message, limits);
        if (!given_up) return std::unexpected(CloudError::store(given_up.error()));
        sum.failed += *given_up;
        sum.retry_later = *given_up == 0;
      } else if (result.end == RowEnd::Failed) {
        log_warn(kTarget, "the cloud refused a change: {} table={} op={}", result.message, row.table_name,
                 outbox_op_text(row.op));
        if (auto r = mark_outbox_failed(*g, row.id, result.message); !r) {
          return std::unexpected(CloudError::store(r.error()));
        }
        ++sum.failed;
      } else {
        sum.offline = sum.offline || result.offline;
        sum.session_ended = sum.session_ended || result.session_ended;
      }
      break;
    }
    if (read_again) continue;
  }
  if (sum.pushed + sum.failed > 0 || sum.offline) {
    log_info(kTarget, "push done pushed={} failed={} offline={}", sum.pushed, sum.failed, sum.offline);
  }
  return sum;
}

}  // namespace pos
