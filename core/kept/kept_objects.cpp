#include "core/kept/kept_objects.hpp"
#include "core/kept/kept_tables.hpp"

#include <elf.h>
#include <link.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/store/registry.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/log.hpp"
#include "core/util/sha256.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The type a record's row of an object put away takes.
constexpr std::string_view kPutAway = "put away";

constexpr std::string_view kKeptObjectsTable =
    "CREATE TABLE IF NOT EXISTS kept_objects (name TEXT PRIMARY KEY, type TEXT NOT NULL, form TEXT NOT NULL, keys "
    "TEXT NOT NULL) WITHOUT ROWID;";

struct LiveSchemaObject {
  std::string type, table, sql;
};
using LiveSchemaObjects = std::map<std::string, LiveSchemaObject, std::less<>>;
using KeptVersionValues = std::map<std::string, std::string, std::less<>>;

// With `sql` false, the objects' names, types and tables alone.
StoreResult<LiveSchemaObjects> live_schema_objects(Connection& c, bool sql = true) {
  auto st = c.prepare(sql ? "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL"
                          : "SELECT type, name, tbl_name, '' FROM sqlite_master WHERE sql IS NOT NULL");
  if (!st) return std::unexpected(st.error());
  LiveSchemaObjects out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out[std::string(st->bytes(1))] = {std::string(st->bytes(0)), std::string(st->bytes(2)), std::string(st->bytes(3))};
  }
}

StoreResult<bool> object_table_exists(Connection& c, std::string_view name) {
  auto n = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// The kept figures' version keys in meta (none before meta is made).
StoreResult<KeptVersionValues> kept_version_keys(Connection& c) {
  KeptVersionValues out;
  auto has_meta = object_table_exists(c, "meta");
  if (!has_meta) return std::unexpected(has_meta.error());
  if (!*has_meta) return out;
  auto st = c.prepare(fmt::format("SELECT key, value FROM meta WHERE {}", kKeptMetaKeys));
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out[std::string(st->bytes(0))] = std::string(st->bytes(1));
  }
}

std::vector<std::pair<std::string, std::string>> kept_key_values(const std::vector<std::string>& keys,
                                                            const KeptVersionValues& meta) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& key : keys) {
    const auto it = meta.find(key);
    out.emplace_back(key, it == meta.end() ? std::string() : it->second);
  }
  return out;
}

std::string joined_version_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : " ") + key;
  return out;
}

bool is_kept_table_name(std::string_view name) {
  // The builds' marks are the kept figures' own bookkeeping, read by every build alike.
  if (name == "kept_builds") return false;
  const auto& names = kept_table_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

StoreResult<KeptObjectForms> learn_kept_object_forms(Connection& c) {
  struct MadeInPart {
    std::string step;
    std::vector<std::string> keys;
  };
  std::map<std::string, MadeInPart, std::less<>> made;
  LiveSchemaObjects before_objects;
  KeptVersionValues before_keys;
  const KeptStepWatch watch = [&](std::string_view step, bool after) -> StoreResult<void> {
    auto objects = live_schema_objects(c, false);
    if (!objects) return std::unexpected(objects.error());
    auto keys = kept_version_keys(c);
    if (!keys) return std::unexpected(keys.error());
    if (after) {
      MadeInPart part{std::string(step), {}};
      for (const auto& [key, value] : *keys) {
        const auto was = before_keys.find(key);
        if (was == before_keys.end() || was->second != value) part.keys.push_back(key);
      }
      for (const auto& [name, object] : *objects) {
        if (before_objects.contains(name) || made.contains(name)) continue;
        if (object.type == "table" && !is_kept_table_name(name)) continue;
        made[name] = part;
      }
    }
    before_objects = std::move(*objects);
    before_keys = std::move(*keys);
    return {};
  };
  if (auto r = make_store_schema(c, watch); !r) return std::unexpected(r.error());
  auto objects = live_schema_objects(c);
  if (!objects) return std::unexpected(objects.error());
  auto keys = kept_version_keys(c);
  if (!keys) return std::unexpected(keys.error());
  KeptObjectForms out;
  for (const auto& [name, object] : *objects) {
    const auto part = made.find(name);
    if (part == made.end()) {
      out.own_names.insert(name);
      continue;
    }
    out.objects[name] = {object.type, object.table,
                         kept_object_form(object.type, object.sql, kept_key_values(part->second.keys, *keys)),
                         part->second.step, part->second.keys, object.sql};
  }
  return out;
}

namespace {

// This build's kept objects once worked out, behind their lock; worked out again once the table of
// figures changed.
struct KeptFormsCache {
  std::mutex m;
  std::optional<KeptObjectForms> forms;
  kept::KeptFiguresWatch table;
  // Under the lock.
  std::optional<KeptObjectForms>& current() {
    if (table.changed()) forms.reset();
    return forms;
  }
};
KeptFormsCache& kept_forms_cache() {
  static KeptFormsCache cache;
  return cache;
}

// A table with a document's columns (a mirror table of a build that knows more of them) holds rows
// that cannot be made again: never dropped, whatever a record names.
StoreResult<bool> has_document_shape(Connection& c, std::string_view table) {
  auto columns = c.query_texts("SELECT name FROM pragma_table_info(?1) ORDER BY cid", {std::string(table)});
  if (!columns) return std::unexpected(columns.error());
  return *columns == std::vector<std::string>{"id", "business_id", "updated_at", "data"};
}

bool names_mirror_table(std::string_view name) {
  const auto tables = mirror_tables();
  return std::any_of(tables.begin(), tables.end(), [&](const MirrorTable& t) { return t.name == name; });
}

struct RecordedKeptObject {
  std::string type, form, keys;
};

StoreResult<std::map<std::string, RecordedKeptObject, std::less<>>> recorded_objects(Connection& c) {
  auto st = c.prepare("SELECT name, type, form, keys FROM kept_objects WHERE name <> ''");
  if (!st) return std::unexpected(st.error());
  std::map<std::string, RecordedKeptObject, std::less<>> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    out[std::string(st->bytes(0))] = {std::string(st->bytes(1)), std::string(st->bytes(2)),
                                      std::string(st->bytes(3))};
  }
}

StoreResult<void> write_kept_object_record(Connection& c, std::string_view name, const RecordedKeptObject& r) {
  return without_count(c.execute("INSERT OR REPLACE INTO kept_objects (name, type, form, keys) VALUES (?1, ?2, ?3, ?4)",
                                 {std::string(name), r.type, r.form, r.keys}));
}

// An index a figure's part keeps on a table of the store's own (the documents) that the store holds
// as this build makes it: it stands on those rows alone, whatever the figure's version, and making
// it again would walk every row before the first answer.
bool is_own_index_as_made(const KeptObjectForms& forms, const KeptObjectForm& object, std::string_view name,
                          const LiveSchemaObjects& live) {
  if (object.type != "index" || !forms.own_names.contains(object.table)) return false;
  const auto it = live.find(name);
  return it != live.end() && it->second.type == "index" && it->second.table == object.table &&
         it->second.sql == object.sql;
}

// What goes with the objects `seeds`: for one this build makes, the rest of its figure's part (but
// its indexes on the documents as this build makes them); for a table, what this build keeps on it.
// By name, with the version keys to forget.
std::pair<std::set<std::string>, std::set<std::string>> put_away_closure(
    const KeptObjectForms& forms, const std::set<std::string>& seeds,
    const std::map<std::string, RecordedKeptObject, std::less<>>& recorded, const LiveSchemaObjects& live) {
  std::set<std::string> names, keys;
  std::deque<std::string> queue(seeds.begin(), seeds.end());
  while (!queue.empty()) {
    const std::string name = std::move(queue.front());
    queue.pop_front();
    if (!names.insert(name).second) continue;
    if (const auto r = recorded.find(name); r != recorded.end()) {
      for (const auto key : split_white_space(r->second.keys)) keys.insert(std::string(key));
    }
    const auto known = forms.objects.find(name);
    if (known == forms.objects.end()) continue;
    for (const auto& key : known->second.keys) keys.insert(key);
    for (const auto& [other, object] : forms.objects) {
      if (object.step != known->second.step && (known->second.type != "table" || object.table != name)) continue;
      if (is_own_index_as_made(forms, object, other, live)) continue;
      queue.push_back(other);
    }
  }
  return {std::move(names), std::move(keys)};
}

// Drops those of `names` the store holds, triggers first; gives how many it dropped.
StoreResult<std::size_t> drop_put_away(Connection& c, const KeptObjectForms& forms, const std::set<std::string>& names,
                                       const LiveSchemaObjects& live) {
  std::size_t dropped = 0;
  for (const auto& [type, word] : {std::pair<std::string_view, std::string_view>{"trigger", "TRIGGER"},
                                   {"view", "VIEW"}, {"index", "INDEX"}, {"table", "TABLE"}}) {
    for (const auto& name : names) {
      const auto it = live.find(name);
      if (it == live.end() || it->second.type != type || forms.own_names.contains(name)) continue;
      if (type == "table") {
        auto document = has_document_shape(c, name);
        if (!document) return std::unexpected(document.error());
        if (*document || names_mirror_table(name)) {
          log_warn("store", "store open: kept table {} left alone: it is a document table", name);
          continue;
        }
      }
      // A table goes as an older form does at an upgrade: a big one renamed aside and emptied in
      // the background (kept_put_away.hpp), not dropped here with a walk of every page under the
      // store's lock before the first answer.
      const auto gone = type == "table" ? put_away_kept_tables(c, {std::string_view(name)})
                                        : c.execute_batch(fmt::format("DROP {} IF EXISTS {};", word, quoted_identifier(name)));
      if (!gone) {
        // A search table whose tokenizer this build lacks cannot be dropped by it; with its
        // triggers gone it stops no write.
        log_warn("store", "store open: kept {} {} could not be put away ({})", type, name, gone.error().text);
      } else {
        ++dropped;
      }
    }
  }
  return dropped;
}

// The running program's build id (its GNU build-id note) in hexadecimal, empty where it has none:
// the same id, the same code, so the same kept objects.
std::string program_build_id() {
  static const std::string own_id = [] {
    std::string out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
          auto& found = *static_cast<std::string*>(data);
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_NOTE) continue;
            const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
            const char* end = at + ph.p_memsz;
            while (at + sizeof(ElfW(Nhdr)) <= end) {
              const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
              const char* name = at + sizeof(ElfW(Nhdr));
              const char* desc = name + ((note->n_namesz + 3) & ~3u);
              if (desc + note->n_descsz > end) break;
              if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                for (std::size_t k = 0; k < note->n_descsz; ++k) {
                  found += fmt::format("{:02x}", static_cast<unsigned char>(desc[k]));
                }
                return 1;
              }
              at = desc + ((note->n_descsz + 3) & ~3u);
            }
          }
          return 1;  // the first object listed is the program itself
        },
        &out);
    return out;
  }();
  // Its table of kept figures changed (a test's figure declared or gone): another program's objects.
  const int changes = kept::kept_figures_changes();
  return own_id.empty() || changes == 0 ? own_id : fmt::format("{}+{}", own_id, changes);
}

// The version keys whose figures the store holds in an older form their parts bring to this
// build's form in place (kept_in_place.hpp).
StoreResult<std::set<std::string, std::less<>>> keys_made_in_place(Connection& c) {
  std::set<std::string, std::less<>> out;
  auto values = kept_version_keys(c);
  if (!values) return std::unexpected(values.error());
  for (const KeptOlderForms& figure :
       {sale_fact_products_older_forms(), sale_fact_figures_older_forms(), sale_product_months_older_forms(),
        sales_list_older_forms(), movement_search_older_forms(), channel_product_months_older_forms()}) {
    const auto value = values->find(figure.key);
    if (value == values->end()) continue;
    if (std::find(figure.older.begin(), figure.older.end(), value->second) != figure.older.end()) {
      out.insert(std::string(figure.key));
    }
  }
  return out;
}

// The record's row of the program that wrote it last (named by no object).
StoreResult<std::optional<std::string>> recording_build(Connection& c) {
  auto ids = c.query_texts("SELECT form FROM kept_objects WHERE name = '' AND type = 'build'");
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::optional<std::string>();
  return std::optional<std::string>(ids->front());
}

}  // namespace

std::string kept_object_form(std::string_view type, std::string_view sql,
                             const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text = fmt::format("{}\n{}\n", type, sql);
  for (const auto& [key, value] : keys) text += fmt::format("{}={}\n", key, value);
  return sha256_hex(text).substr(0, 32);
}

StoreResult<const KeptObjectForms*> kept_object_forms() {
  auto& cache = kept_forms_cache();
  std::lock_guard lock(cache.m);
  if (!cache.current()) {
    // Made on an empty store in memory.
    auto db = open_database(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!db) return std::unexpected(db.error());
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(*db, sqlite3_close_v2);
    StoreResult<KeptObjectForms> made;
    {
      Connection c(*db);
      made = learn_kept_object_forms(c);
    }
    if (!made) return std::unexpected(made.error());
    cache.forms = std::move(*made);
  }
  return &*cache.forms;
}

StoreResult<bool> make_new_store_learning_kept_objects(Connection& c) {
  auto& cache = kept_forms_cache();
  std::lock_guard lock(cache.m);
  if (cache.current()) return false;
  auto any = c.query_int("SELECT count(*) FROM sqlite_master");
  if (!any) return std::unexpected(any.error());
  if (*any > 0) return false;
  auto made = learn_kept_object_forms(c);
  if (!made) return std::unexpected(made.error());
  cache.forms = std::move(*made);
  return true;
}

StoreResult<void> put_away_unknown_kept_objects(Connection& c) {
  // Read before any write: a store this program recorded last has nothing to put away or record,
  // and then what it makes need not be worked out (a start saves making the schema in memory).
  auto has_record = object_table_exists(c, "kept_objects");
  if (!has_record) return std::unexpected(has_record.error());
  std::optional<std::string> recorded_by;
  if (*has_record) {
    auto by = recording_build(c);
    if (!by) return std::unexpected(by.error());
    recorded_by = std::move(*by);
  }
  if (!program_build_id().empty() && recorded_by == program_build_id()) return {};
  auto forms = kept_object_forms();
  if (!forms) return std::unexpected(forms.error());
  std::map<std::string, RecordedKeptObject, std::less<>> recorded;
  if (*has_record) {
    auto read = recorded_objects(c);
    if (!read) return std::unexpected(read.error());
    recorded = std::move(*read);
  }
  auto in_place = keys_made_in_place(c);
  if (!in_place) return std::unexpected(in_place.error());
  // An object of a figure whose part brings the store's older version to this form itself, as
  // recorded by the build of that version (its keys the same).
  const auto left_to_its_part = [&](const KeptObjectForm& known, const RecordedKeptObject& r) {
    return !known.keys.empty() && known.type == r.type && r.keys == joined_version_keys(known.keys) &&
           std::all_of(known.keys.begin(), known.keys.end(), [&](const std::string& key) { return in_place->contains(key); });
  };
  auto live = live_schema_objects(c);
  if (!live) return std::unexpected(live.error());
  std::set<std::string> seeds;
  for (const auto& [name, r] : recorded) {
    const auto known = (*forms)->objects.find(name);
    if (known != (*forms)->objects.end() && r.type != kPutAway && is_own_index_as_made(**forms, known->second, name, *live)) {
      continue;
    }
    // One put away that this build makes: what the build that put it away wrote meanwhile its
    // figure lacks, version key or not. One of another build's stays marked for that build.
    if (r.type == kPutAway) {
      if (known != (*forms)->objects.end()) seeds.insert(name);
    } else if (known == (*forms)->objects.end() || known->second.type != r.type ||
               (known->second.form != r.form && !left_to_its_part(known->second, r))) {
      seeds.insert(name);
    }
  }
  const auto recorded_as_mine = [&](const std::string& name, const RecordedKeptObject& mine) {
    const auto r = recorded.find(name);
    return r != recorded.end() && r->second.type == mine.type && r->second.form == mine.form &&
           r->second.keys == mine.keys;
  };
  const auto mine = [](const KeptObjectForm& object) {
    return RecordedKeptObject{object.type, object.form, joined_version_keys(object.keys)};
  };
  if (seeds.empty() && recorded_by == program_build_id() &&
      std::all_of((*forms)->objects.begin(), (*forms)->objects.end(),
                  [&](const auto& entry) { return recorded_as_mine(entry.first, mine(entry.second)); })) {
    return {};
  }
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(kKeptObjectsTable); !r) return r;
  if (!seeds.empty()) {
    const auto [names, keys] = put_away_closure(**forms, seeds, recorded, *live);
    // The freed pages are not written over: what they held is made again from the documents.
    auto secure = c.query_int("PRAGMA secure_delete");
    if (!secure) return std::unexpected(secure.error());
    if (auto r = c.execute_batch("PRAGMA secure_delete = FAST;"); !r) return r;
    auto dropped = drop_put_away(c, **forms, names, *live);
    const std::string before = *secure == 2 ? "FAST" : std::to_string(*secure);
    if (auto r = c.execute_batch(fmt::format("PRAGMA secure_delete = {};", before)); !r) return r;
    if (!dropped) return std::unexpected(dropped.error());
    // Marked put away, with the keys of the figure they stood for: this build's are recorded again
    // below as it makes them again.
    for (const auto& name : names) {
      const auto r = recorded.find(name);
      const auto known = (*forms)->objects.find(name);
      const RecordedKeptObject gone{
          std::string(kPutAway), "",
          r != recorded.end() ? r->second.keys
                              : known != (*forms)->objects.end() ? joined_version_keys(known->second.keys) : ""};
      if (auto w = write_kept_object_record(c, name, gone); !w) return w;
      recorded[name] = gone;
    }
    auto has_meta = object_table_exists(c, "meta");
    if (!has_meta) return std::unexpected(has_meta.error());
    for (const auto& key : keys) {
      if (!*has_meta) break;
      if (auto r = c.execute("DELETE FROM meta WHERE key = ?1", {key}); !r) return std::unexpected(r.error());
    }
    std::string list;
    for (const auto& name : seeds) list += (list.empty() ? "" : ", ") + name;
    log_info("store", "store open: {} kept objects put away, of figures another build made, changed or put away ({})",
             *dropped, list);
  }
  // Recorded before they are made, so no object of this build is ever in the store unrecorded.
  for (const auto& [name, object] : (*forms)->objects) {
    if (recorded_as_mine(name, mine(object))) continue;
    if (auto w = write_kept_object_record(c, name, mine(object)); !w) return w;
  }
  if (auto w = write_kept_object_record(c, "", {"build", program_build_id(), ""}); !w) return w;
  return tx->commit();
}

}  // namespace pos
