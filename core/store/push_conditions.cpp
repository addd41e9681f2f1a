#include "core/store/push_conditions.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/registry.hpp"
#include "core/util/error.hpp"
#include "core/store/queued_writes.hpp"
#include "core/util/float_text.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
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

StoreError no_cloud_version_error(std::string_view table) {
  return store_error(fmt::format(
      "The cloud keeps no version of the rows of {}: a change of one goes on its fields as read, a state, or the "
      "version of the row it belongs to.",
      table));
}

StoreResult<void> push_if_unchanged(Connection& c, std::string_view table, std::string_view row_id,
                                    const Json& version, std::string_view refusal) {
  // Checked against the real service such a condition is refused always or by nothing at all.
  if (!cloud_keeps_version(table)) return std::unexpected(no_cloud_version_error(table));
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  // An earlier change of the row still waits: the cloud has not given the version this one is on.
  // A naming entry of the row is none: it changes nothing but the version, and passes the one it
  // lands with on to the entries made on the version it found.
  // Whether there is one, not how many: a row's waiting changes can be thousands.
  auto earlier = c.query_int(
      "SELECT EXISTS (SELECT 1 FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status IN ('pending', 'failed') "
      "AND status = 'pending' AND id < ?3 AND NOT EXISTS (SELECT 1 FROM outbox_conditions k WHERE "
      "k.entry_id = outbox.id AND k.kind IN ('there', 'again')))",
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

StoreResult<void> push_as_new(Connection& c, std::string_view table, std::string_view row_id,
                              std::string_view living_column, std::string_view key) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  return add_condition(c, **entry, "new", living_column, std::string(key), "");
}

// Whether a field holds the value a change was made on: a price the cloud gives back as 15.0 or
// "15.00" is the 15 this till read. Two texts are compared as texts: "0123" is no barcode "123".
bool same_field_value(const Json& held, const Json& was) {
  auto number = [](const Json& v) -> std::optional<double> {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
      const auto& text = v.get_ref<const std::string&>();
      char* end = nullptr;
      const double d = locale_free_strtod(text.c_str(), &end);
      if (!text.empty() && end == text.c_str() + text.size()) return d;
    }
    return std::nullopt;
  };
  if (held.is_number() || was.is_number()) {
    const auto a = number(held), b = number(was);
    if (a && b) return *a == *b;
  }
  return held == was;
}

Json fields_as_read(const Json& row, const Json& patch) {
  Json out = Json::object();
  if (!patch.is_object()) return out;
  for (const auto& [field, value] : patch.items()) {
    const auto it = row.is_object() ? row.find(field) : row.end();
    out[field] = row.is_object() && it != row.end() ? *it : Json(nullptr);
  }
  return out;
}

Json fields_was(const PushCondition& condition) {
  Json fields = Json::object();
  if (condition.kind != "was") return fields;
  Json parsed(nullptr);
  if (condition.value) {
    if (auto read = parse_json(*condition.value)) parsed = std::move(*read);
  }
  if (parsed.is_object()) return parsed;
  // Queued before a condition held more than one field: the column and its value alone.
  fields[condition.column] = std::move(parsed);
  return fields;
}

StoreResult<void> push_if_still(Connection& c, std::string_view table, std::string_view row_id, const Json& was,
                                std::string_view refusal) {
  if (!was.is_object() || was.empty()) return {};
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  auto held = push_condition(c, **entry);
  if (!held) return std::unexpected(held.error());
  Json fields = Json::object();
  std::string held_refusal(refusal);
  if (*held) {
    if ((*held)->kind != "was") return {};
    fields = fields_was(**held);
    held_refusal = (*held)->refusal;
  }
  // The value a field was first read at stands: a second condition of the same entry on it was
  // made on this till's own change of it.
  for (const auto& [field, value] : was.items()) {
    if (!fields.contains(field)) fields[field] = value;
  }
  std::string columns;
  for (const auto& [field, value] : fields.items()) columns += (columns.empty() ? "" : ",") + field;
  return add_condition(c, **entry, "was", columns, dump_json(fields), held_refusal);
}

namespace {

// How a product's field is named to a person, with "the" before it.
std::string product_field_name(std::string_view field) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"name", "the name"},           {"sku", "the SKU"},
      {"barcode", "the barcode"},     {"cost", "the cost"},
      {"cost_price", "the cost"},     {"price", "the price"},
      {"tax_id", "the tax"},          {"category_id", "the category"},
      {"low_stock_threshold", "the stock alert level"},
      {"is_active", "whether it is shown"},
      {"is_deleted", "whether it is deleted"},
      {"image", "the photo"},         {"description", "the description"},
      {"base_unit", "the unit"},      {"track_stock", "whether its stock is counted"},
  };
  if (auto it = names.find(field); it != names.end()) return it->second;
  std::string plain(field);
  std::ranges::replace(plain, '_', ' ');
  return "the " + plain;
}

// A field's value as a person reads it; a category or a tax by its name here.
StoreResult<std::string> shown_value(Connection& c, std::string_view field, const Json& value) {
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return std::string("none");
  if (value.is_boolean()) return std::string(value.get<bool>() ? "yes" : "no");
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const std::string_view named = field == "category_id" ? "cloud_categories" : field == "tax_id" ? "cloud_taxes" : "";
    if (!named.empty()) {
      auto name = c.query_texts(fmt::format("SELECT coalesce(json_extract(data, '$.name'), '') FROM \"{}\" WHERE id = ?1",
                                            named),
                                {text});
      if (!name) return std::unexpected(name.error());
      if (!name->empty() && !name->front().empty()) return "\"" + name->front() + "\"";
    }
    return "\"" + text + "\"";
  }
  return dump_json(value);
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

StoreResult<std::string> fields_changed_elsewhere(Connection& c, const Json& clashes,
                                                  const std::vector<std::string>& undone_too) {
  std::string text;
  for (const auto& [field, value] : clashes.items()) {
    auto shown = shown_value(c, field, value);
    if (!shown) return std::unexpected(shown.error());
    const std::string named = product_field_name(field);
    if (!text.empty()) text += ' ';
    if (field == "is_active" || field == "is_deleted") {
      const bool on = value.is_boolean() && value.get<bool>();
      const std::string_view state = field == "is_active" ? (on ? "shown" : "hidden") : (on ? "deleted" : "not deleted");
      text += fmt::format("{} was changed on another till first: the product stays {} as set there, so the change of it "
                          "made here was undone.",
                          capitalised(named), state);
    } else {
      text += fmt::format("{} was changed on another till first: the product keeps {} set there ({}), so {} set here "
                          "was undone.",
                          capitalised(named), named, *shown, named);
    }
  }
  if (text.empty()) text = std::string(kProductChangedElsewhere);
  if (!undone_too.empty()) {
    std::string list;
    for (std::size_t i = 0; i < undone_too.size(); ++i) {
      if (i > 0) list += i + 1 == undone_too.size() ? " and " : ", ";
      list += product_field_name(undone_too[i]);
    }
    const bool one = undone_too.size() == 1;
    text += fmt::format(" {} saved with it here {} undone too: set {} again if {} still wanted.", capitalised(list),
                        one ? "was" : "were", one ? "it" : "them", one ? "it is" : "they are");
  }
  return text;
}

StoreResult<void> push_while_there(Connection& c, std::string_view table, std::string_view row_id,
                                   std::string_view gone_column, std::string_view refusal) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  return add_condition(c, **entry, "there", gone_column, std::nullopt, refusal);
}

StoreResult<void> push_entry_while_there(Connection& c, std::int64_t entry_id, std::string_view gone_column,
                                         std::string_view refusal) {
  return add_condition(c, entry_id, "there", gone_column, std::nullopt, refusal);
}

StoreResult<void> push_entry_named_again(Connection& c, std::int64_t entry_id, std::string_view gone_column,
                                         std::string_view sentence) {
  return add_condition(c, entry_id, "again", gone_column, std::nullopt, sentence);
}

StoreResult<void> put_namings_first(Connection& c, std::vector<OutboxRow>& batch) {
  if (batch.empty()) return {};
  std::set<std::string> groups;
  for (const auto& row : batch) groups.insert(row.group_id);
  std::string list;
  SqlParams params;
  for (const auto& group : groups) {
    list += list.empty() ? "?" : ", ?";
    params.emplace_back(group);
  }
  auto st = c.prepare(fmt::format(
      "SELECT {} FROM outbox WHERE status = 'pending' AND group_id IN ({}) AND id IN (SELECT entry_id FROM "
      "outbox_conditions WHERE kind = 'there' AND refused = 0) ORDER BY id",
      kOutboxColumns, list));
  if (!st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (auto b = st->bind(static_cast<int>(i + 1), params[i]); !b) return std::unexpected(b.error());
  }
  auto namings = collect_rows<OutboxRow>(*st, read_outbox_row);
  if (!namings) return std::unexpected(namings.error());
  if (namings->empty()) return {};
  std::set<std::int64_t> naming_ids;
  for (const auto& n : *namings) naming_ids.insert(n.id);
  std::vector<OutboxRow> ordered;
  ordered.reserve(batch.size() + namings->size());
  std::set<std::string> opened;
  for (auto& row : batch) {
    if (naming_ids.contains(row.id)) continue;
    if (opened.insert(row.group_id).second) {
      for (const auto& n : *namings) {
        if (n.group_id == row.group_id) ordered.push_back(n);
      }
    }
    ordered.push_back(std::move(row));
  }
  // A group whose only entries in the batch are its namings.
  for (const auto& n : *namings) {
    if (!opened.contains(n.group_id)) {
      bool in_batch = false;
      for (const auto& row : batch) in_batch = in_batch || row.id == n.id;
      if (in_batch) ordered.push_back(n);
    }
  }
  batch = std::move(ordered);
  return {};
}

StoreResult<void> pass_naming_version_on(Connection& c, std::string_view table, std::string_view row_id,
                                         std::string_view sent_on, std::string_view landed) {
  auto r = c.execute(
      "UPDATE outbox_conditions SET value = ?4 WHERE kind = 'version' AND refused = 0 AND value = ?3 AND entry_id IN "
      "(SELECT id FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status IN ('pending', 'failed') "
      "AND status = 'pending')",
      {std::string(table), std::string(row_id), std::string(sent_on), std::string(landed)});
  if (!r) return std::unexpected(r.error());
  auto here = get_row(c, table, row_id);
  if (!here) return std::unexpected(here.error());
  if (!*here || (**here).value("updated_at", Json(nullptr)) != Json(std::string(sent_on))) return {};
  return merge_read_row_local(c, table, **here, Json{{"updated_at", std::string(landed)}});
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
      "WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed') AND o.status = 'pending'",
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

StoreResult<void> hang_later_entries_on(Connection& c, std::string_view table, std::string_view row_id) {
  auto entry = newest_entry(c, table, row_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return {};
  // Only the entries after it: those queued by this change, as nothing else writes in between.
  auto r = c.execute(
      "UPDATE outbox SET hangs_on = ?1 WHERE id > ?1 AND status = 'pending' AND hangs_on IS NULL "
      "AND group_id = (SELECT group_id FROM outbox WHERE id = ?1)",
      {**entry});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<bool> discard_failed_entry(Connection& c, std::int64_t entry_id) {
  auto failed = c.query_int("SELECT count(*) FROM outbox WHERE id = ?1 AND status = 'failed'", {entry_id});
  if (!failed) return std::unexpected(failed.error());
  if (*failed == 0) return false;
  // Hanging entries come after the one they hang on: the status index's range, not the whole history.
  auto hanging = c.query_texts(
      "SELECT CAST(id AS TEXT) FROM outbox WHERE status = 'pending' AND id > ?1 AND hangs_on = ?1 ORDER BY id",
      {entry_id});
  if (!hanging) return std::unexpected(hanging.error());
  std::vector<std::int64_t> ended = {entry_id};
  for (const auto& id : *hanging) ended.push_back(std::stoll(id));
  for (const auto id : ended) {
    // A delete that never reached the cloud took the row away here alone: its table is read whole
    // on the next pull, so the row the cloud still holds comes back although it did not change.
    auto deleted = c.query_texts(
        "SELECT table_name || char(31) || coalesce(business_id, '') FROM outbox WHERE id = ?1 AND op = 'DELETE'", {id});
    if (!deleted) return std::unexpected(deleted.error());
    for (const auto& text : *deleted) {
      const auto cut = text.find('\x1f');
      const std::string business = text.substr(cut + 1);
      auto gone = meta_delete(c, cursor_key(text.substr(0, cut), business.empty() ? std::nullopt
                                                                                  : std::optional<std::string>(business)));
      if (!gone) return std::unexpected(gone.error());
    }
    // A movement that never reached the cloud moved this till's copies of its product's stock and
    // of the batches it drew on here alone; the cloud's rows, unchanged, are past no cursor, so both
    // tables are read whole on the next pull.
    auto moved = c.query_texts(
        "SELECT coalesce(business_id, '') FROM outbox WHERE id = ?1 AND op = 'INSERT' AND "
        "table_name = 'cloud_stock_adjustments'",
        {id});
    if (!moved) return std::unexpected(moved.error());
    for (const auto& business : *moved) {
      const auto of = business.empty() ? std::nullopt : std::optional<std::string>(business);
      for (const char* figures : {"cloud_products", "cloud_product_inventory"}) {
        if (auto gone = meta_delete(c, cursor_key(figures, of)); !gone) return std::unexpected(gone.error());
      }
    }
    if (auto w = c.execute("UPDATE jobs SET withheld_by = NULL WHERE withheld_by = ?1", {id}); !w) {
      return std::unexpected(w.error());
    }
    if (auto f = c.execute("UPDATE jobs SET status = 'failed', error = ?2, dedupe = NULL WHERE falls_with = ?1 AND "
                           "status = 'pending'",
                           {id, std::string(kNotSentWithDiscard)});
        !f) {
      return std::unexpected(f.error());
    }
    if (auto k = c.execute("DELETE FROM outbox_conditions WHERE entry_id = ?1", {id}); !k) {
      return std::unexpected(k.error());
    }
    if (auto o = c.execute("DELETE FROM outbox WHERE id = ?1", {id}); !o) return std::unexpected(o.error());
  }
  return true;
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

namespace {
constexpr std::string_view kReadAfterLostSend = "row_read_after_lost_send:";
std::string read_after_key(std::int64_t entry_id) { return std::string(kReadAfterLostSend) + std::to_string(entry_id); }
}  // namespace

StoreResult<void> forget_push_sent(Connection& c, std::int64_t entry_id) {
  auto r = c.execute("UPDATE outbox_conditions SET sent_on = NULL WHERE entry_id = ?1", {entry_id});
  if (!r) return std::unexpected(r.error());
  return forget_row_read_after_lost_send(c, entry_id);
}

StoreResult<void> note_row_read_after_lost_send(Connection& c, std::string_view table, std::string_view row_id,
                                                const Json& row) {
  auto entries = c.query_texts(
      "SELECT CAST(o.id AS TEXT) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id WHERE o.table_name = ?1 AND "
      "o.row_id = ?2 AND o.status IN ('pending', 'failed') AND k.sent_on IS NOT NULL AND k.refused = 0",
      {std::string(table), std::string(row_id)});
  if (!entries) return std::unexpected(entries.error());
  for (const auto& id : *entries) {
    const std::string key = std::string(kReadAfterLostSend) + id;
    auto held = meta_get(c, key);
    if (!held) return std::unexpected(held.error());
    if (*held) continue;
    if (auto r = meta_set(c, key, dump_json(row)); !r) return std::unexpected(r.error());
  }
  return {};
}

StoreResult<void> forget_row_read_after_lost_send(Connection& c, std::int64_t entry_id) {
  return meta_delete(c, read_after_key(entry_id));
}

StoreResult<std::optional<Json>> row_read_after_lost_send(Connection& c, std::int64_t entry_id) {
  auto held = meta_get(c, read_after_key(entry_id));
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::nullopt;
  auto row = parse_json(**held);
  if (!row || !row->is_object()) return std::nullopt;
  return std::move(*row);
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
  // The sentence said on refusal may name what the cloud's row held then; a retry says it again.
  auto r = c.execute("UPDATE outbox_conditions SET refused = 1, refusal = ?2 WHERE entry_id = ?1",
                     {condition.entry_id, condition.refusal});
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
