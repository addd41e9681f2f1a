#include "core/store/push_conditions.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/store/queued_writes.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// The entry just queued for the row.
StoreResult<std::optional<std::int64_t>> newest_entry(Connection& c, std::string_view table, std::string_view row_id) {
  auto id = c.query_int(
      "SELECT coalesce(max(id), 0) FROM outbox WHERE table_name = ?1 AND row_id = ?2 "
      "AND status IN ('pending', 'failed')",
      {std::string(table), std::string(row_id)});
  if (!id) return std::unexpected(id.error());
  if (*id == 0) return std::nullopt;
  return *id;
}

StoreResult<void> add_condition(Connection& c, std::int64_t entry, std::string_view kind, std::string_view column,
                                std::optional<std::string> value, std::string_view refusal) {
  if (queued_writes_watched()) {
    auto table = c.query_texts("SELECT table_name FROM outbox WHERE id = ?1", {entry});
    if (table && !table->empty()) note_queued_write(table->front(), "", kind);
  }
  auto r = c.execute(
      "INSERT OR REPLACE INTO outbox_conditions (entry_id, kind, column_name, value, refusal, refused) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
      {entry, std::string(kind), std::string(column), value ? SqlValue(*value) : SqlValue(), std::string(refusal)});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

StoreResult<void> push_if_unchanged(Connection& c, std::string_view table, std::string_view row_id,
                                    const Json& version, std::string_view refusal) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  // An earlier change of the row still waits: the cloud has not given the version this one is on.
  auto earlier = c.query_int(
      "SELECT count(*) FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status IN ('pending', 'failed') "
      "AND status = 'pending' AND id < ?3",
      {std::string(table), std::string(row_id), **entry});
  if (!earlier) return std::unexpected(earlier.error());
  std::optional<std::string> value;
  if (*earlier == 0 && version.is_string()) value = version.get<std::string>();
  // A row never pulled has no version of the cloud's; its change goes as it is.
  if (*earlier == 0 && !value) return {};
  return add_condition(c, **entry, "version", "updated_at", std::move(value), refusal);
}

StoreResult<void> push_if_unset(Connection& c, std::string_view table, std::string_view row_id,
                                std::string_view column, std::string_view refusal) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  return add_condition(c, **entry, "unset", column, std::nullopt, refusal);
}

// Whether a field holds the value a change was made on: a price the cloud gives back as 15.0 or
// "15.00" is the 15 this till read.
bool same_field_value(const Json& held, const Json& was) {
  auto number = [](const Json& v) -> std::optional<double> {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      if (!text.empty() && end == text.c_str() + text.size()) return d;
    }
    return std::nullopt;
  };
  const auto a = number(held), b = number(was);
  if (a && b) return *a == *b;
  return held == was;
}

StoreResult<void> push_if_still(Connection& c, std::string_view table, std::string_view row_id, std::string_view column,
                                const Json& was, std::string_view refusal) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  auto held = c.query_int("SELECT count(*) FROM outbox_conditions WHERE entry_id = ?1", {**entry});
  if (!held) return std::unexpected(held.error());
  if (*held > 0) return {};
  // An earlier change of the row still waits: the value this one was made on may be this till's own.
  auto earlier = c.query_int(
      "SELECT count(*) FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status = 'pending' AND id < ?3",
      {std::string(table), std::string(row_id), **entry});
  if (!earlier) return std::unexpected(earlier.error());
  if (*earlier > 0) return {};
  return add_condition(c, **entry, "was", column, dump_json(was), refusal);
}

StoreResult<void> push_unless(Connection& c, std::string_view table, std::string_view row_id, std::string_view column,
                              std::string_view value, std::string_view refusal) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  return add_condition(c, **entry, "not", column, std::string(value), refusal);
}

namespace {

// The newest conditioned entry of the row still waiting to be sent, if any.
StoreResult<std::optional<std::int64_t>> newest_conditioned_entry(Connection& c, std::string_view table,
                                                                  std::string_view row_id) {
  auto id = c.query_int(
      "SELECT coalesce(max(o.id), 0) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id "
      "WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status = 'pending'",
      {std::string(table), std::string(row_id)});
  if (!id) return std::unexpected(id.error());
  if (*id == 0) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(*id);
}

}  // namespace

StoreResult<bool> withhold_jobs_with_entry(Connection& c, std::string_view table, std::string_view row_id,
                                           const std::vector<std::int64_t>& job_ids) {
  auto entry = newest_conditioned_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return false;
  for (const auto id : job_ids) {
    auto r = c.execute("UPDATE jobs SET withheld_by = ?2 WHERE id = ?1", {id, **entry});
    if (!r) return std::unexpected(r.error());
  }
  return true;
}

StoreResult<void> drop_jobs_withheld_by(Connection& c, std::int64_t entry_id) {
  // Run for every entry that lands, so it reads only the waiting and failed jobs (the status
  // index), never the done ones of the shop's history. One the runner finished meanwhile stays
  // as it ended; the mark it keeps names an entry that is gone and holds nothing back.
  auto r = c.execute("DELETE FROM jobs WHERE status IN ('pending', 'failed') AND withheld_by = ?1", {entry_id});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> job_falls_with_entry(Connection& c, std::string_view table, std::string_view row_id,
                                       std::string_view dedupe) {
  auto r = c.execute(
      "UPDATE jobs SET falls_with = (SELECT max(o.id) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id "
      "WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed') AND o.status = 'pending') "
      "WHERE dedupe = ?3 AND status = 'pending' AND EXISTS (SELECT 1 FROM outbox o JOIN outbox_conditions k "
      "ON k.entry_id = o.id WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed') "
      "AND o.status = 'pending')",
      {std::string(table), std::string(row_id), std::string(dedupe)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<std::optional<std::string>> refused_entry_retry_text(Connection& c, std::int64_t entry_id,
                                                                 const std::optional<std::string>& business_id) {
  auto refusal = c.query_texts(
      "SELECT k.refusal FROM outbox_conditions k JOIN outbox o ON o.id = k.entry_id WHERE k.entry_id = ?1 "
      "AND k.refused = 1 AND o.status = 'failed' AND (o.business_id IS NULL OR o.business_id = ?2)",
      {entry_id, business_id ? SqlValue(*business_id) : SqlValue()});
  if (!refusal) return std::unexpected(refusal.error());
  if (refusal->empty()) return std::nullopt;
  return refusal->front() + " " + std::string(kRefusedNotSentAgain);
}

StoreResult<std::optional<PushCondition>> push_condition(Connection& c, std::int64_t entry_id) {
  auto st = c.prepare("SELECT kind, column_name, value, refusal, refused, sent_on FROM outbox_conditions WHERE entry_id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, entry_id); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  PushCondition out;
  out.entry_id = entry_id;
  if (auto e = take_column(st->text(0), out.kind)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st->text(1), out.column)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st->opt_text(2), out.value)) return std::unexpected(std::move(*e));
  if (auto e = take_column(st->text(3), out.refusal)) return std::unexpected(std::move(*e));
  std::int64_t refused = 0;
  if (auto e = take_column(st->int64(4), refused)) return std::unexpected(std::move(*e));
  out.refused = refused != 0;
  if (auto e = take_column(st->opt_text(5), out.sent_on)) return std::unexpected(std::move(*e));
  return out;
}

StoreResult<void> pass_version_on(Connection& c, std::string_view table, std::string_view row_id,
                                  std::int64_t entry_id, std::string_view version) {
  // Only up to the next entry that carries a version of its own making: it lands first and passes
  // its own on in turn.
  auto r = c.execute(
      "UPDATE outbox_conditions SET value = ?4 WHERE kind = 'version' AND refused = 0 AND entry_id = "
      "(SELECT min(o.id) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id AND k.kind = 'version' "
      "WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed') AND o.status = 'pending' "
      "AND o.id > ?3)",
      {std::string(table), std::string(row_id), entry_id, std::string(version)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<bool> later_versioned_entries(Connection& c, std::string_view table, std::string_view row_id,
                                          std::int64_t entry_id) {
  auto n = c.query_int(
      "SELECT count(*) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id AND k.kind = 'version' "
      "WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed') AND o.status = 'pending' "
      "AND o.id > ?3",
      {std::string(table), std::string(row_id), entry_id});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

StoreResult<void> record_push_sent(Connection& c, std::int64_t entry_id, std::string_view version) {
  auto r = c.execute("UPDATE outbox_conditions SET sent_on = ?2 WHERE entry_id = ?1", {entry_id, std::string(version)});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> forget_push_sent(Connection& c, std::int64_t entry_id) {
  auto r = c.execute("UPDATE outbox_conditions SET sent_on = NULL WHERE entry_id = ?1", {entry_id});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> mark_push_refused(Connection& c, const PushCondition& condition) {
  // What a refused delete held back runs as it was queued: the document stands again.
  if (auto w = c.execute("UPDATE jobs SET withheld_by = NULL WHERE withheld_by = ?1", {condition.entry_id}); !w) {
    return std::unexpected(w.error());
  }
  // The program's own working-out (paid figures made again from the payment rows) is nothing a
  // person made or can act on: it is made again on the cloud's row after the next pull, so it
  // never waits in needs attention, also when it falls with a person's refused change.
  if (condition.refusal.empty()) {
    auto j = c.execute("UPDATE jobs SET status = 'failed', error = ?2, dedupe = NULL WHERE falls_with = ?1 AND "
                       "status = 'pending'",
                       {condition.entry_id, std::string(kNotSentWithRefusal)});
    if (!j) return std::unexpected(j.error());
    auto o = c.execute("DELETE FROM outbox WHERE id = ?1", {condition.entry_id});
    if (!o) return std::unexpected(o.error());
    auto k = c.execute("DELETE FROM outbox_conditions WHERE entry_id = ?1", {condition.entry_id});
    if (!k) return std::unexpected(k.error());
    return {};
  }
  auto r = c.execute("UPDATE outbox_conditions SET refused = 1 WHERE entry_id = ?1", {condition.entry_id});
  if (!r) return std::unexpected(r.error());
  auto o = c.execute(
      "UPDATE outbox SET status = 'failed', attempts = attempts + 1, error = ?2, retry_since = NULL, retries = 0 "
      "WHERE id = ?1",
      {condition.entry_id, condition.refusal});
  if (!o) return std::unexpected(o.error());
  auto j = c.execute(
      "UPDATE jobs SET status = 'failed', error = ?2, dedupe = NULL WHERE falls_with = ?1 AND status = 'pending'",
      {condition.entry_id, std::string(kNotSentWithRefusal) + " " + condition.refusal});
  if (!j) return std::unexpected(j.error());
  return {};
}

StoreResult<bool> forget_unspoken_refusal(Connection& c, const PushCondition& condition) {
  if (!condition.refusal.empty()) return false;
  // Gone already when `mark_push_refused` took it; kept here for an entry refused before it did.
  auto o = c.execute("DELETE FROM outbox WHERE id = ?1 AND status = 'failed'", {condition.entry_id});
  if (!o) return std::unexpected(o.error());
  auto k = c.execute("DELETE FROM outbox_conditions WHERE entry_id = ?1", {condition.entry_id});
  if (!k) return std::unexpected(k.error());
  return true;
}

}  // namespace pos
