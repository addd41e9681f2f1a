#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// A kept figure as it is declared: what it is made from, how its keys and sums are worked out, its
// version, what makes it again and how it is built in the background. The table of every figure is
// `kept_figures()` (kept_tables.hpp); the engine (kept_engine.hpp) opens them from it and makes the
// background builds' list from it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/kept/kept_builds.hpp"

struct sqlite3;

namespace pos::kept {

// How a key column is made from the source row named {row} (SQL text over it).
enum class Make : std::uint8_t {
  column,           // {row}.<expr> as it is
  business_number,  // the business's number in `numbers` (sale_list_shops, till_product_shops, ...)
  packed_ids,       // pos_packed_ids(<expr>) (packed_ids.hpp), read back by pos_unpacked_ids
  order_key,        // an order key of <expr> (order_keys.hpp), BLOB declared
  local_day,        // the local day of <expr>, an instant, in the zone of {row}.business_id (kept_local_time.hpp)
  local_hour,       // its local hour
  local_periods,    // one row a kept period of the local day (its month "YYYY-MM", its year "Y" and "YYYY")
  constant,         // a side's own number (the tax days' side)
  each,             // one row an element of the JSON array <expr> over {row} (a document's products)
};

struct Key {
  // `expr`: a column of the source row, or SQL over {row} (a document's text instant, a JSON field).
  std::string_view column, decl, expr;
  Make make = Make::column;
  std::string_view numbers = {};  // Make::business_number: the numbers' table
  std::string_view alias = {};    // its name in a side's `rows`; by default its column's first letter
  // A key of one row an element (Make::local_periods, Make::each; a blob's sums): the name its
  // elements go by ("p": p.value), and the column's value over the element "{value}" (empty: the
  // element itself).
  std::string_view each = {};
  std::string_view value = {};
};

// One table the figure is kept from. Several sides may feed one kept table (the tax days' three).
struct Side {
  std::string_view table;      // the source: a document table or another kept table
  std::string_view walks;      // the document table whose rowids its build walks
  std::string_view doc;        // the source's column holding that rowid: "doc" on a kept table, "rowid"
  std::string_view update_of;  // the UPDATE OF list, empty for any column
  std::string_view filed;      // when a row counts at all, over {row}; may be empty (rows: the insert's and delete's WHEN)
  std::string_view part;       // the part one row adds, over {row}
  std::span<const std::string_view> parts = {};  // with `Sums::columns`: each column's part, over {row}
  std::string_view build;      // its build's name
  // The trigger stem: "{table}_{stem}_{insert|update|delete}"; empty, the kept table's own
  // "{name}_{insert|update|delete}" (or `Sums::trigger_stem`'s).
  std::string_view triggers;
  KeptPass pass = KeptPass::shared;
  std::string_view from_figure = {};  // the kept figure the source is (its reach bounds this one's)
  std::string_view constant = {};       // the value of the figure's `Make::constant` key for this side
  std::string_view day_otherwise = {};  // a `Make::local_day` key's value, over {row}, for a row without an instant
  // The rows a build's run reads, named f, over the rowids (?1, ?2]: by default the source's by
  // `doc`; another table's index by document where the source has none.
  std::string_view run_rows = {};
  // With column sums, where one source row gives several rows (a product's tags): the SELECT of
  // them, grouped, naming each key by its alias and each column's part by `parts`; over {row},
  // with {passed} where the row is checked as the triggers or the run pass it, and {from} before
  // the rows' own FROM where a run names the source row. Its parts are added in the counted form's
  // pass; what a take leaves at zero goes.
  std::string_view rows = {};
  // In a build's run, {from} of `rows`: the source named {row}, and a comma.
  std::string_view rows_from = {};
  // Where a key is of one row an element: the part taken away from a kept row, over {row} and the
  // kept row's columns (the document's part of that row's product); empty, `part` as it is.
  std::string_view taken = {};
  // Its insert trigger runs only for a row that counts and the build has passed (WHEN), so a row
  // left to the build costs the sale nothing.
  bool when_reached = false;
};

enum class Kind : std::uint8_t {
  rows_of_document,  // a row (or rows) per source row, deleted by its rowid and made again
  sums,              // rows by `keys` of sums added with a sign, gone at zero; past the build's reach left alone
  counts,            // rows by `keys` (each may be none) of how many rows of a kept table hold them, at open
  own,               // its own code, through `Own`
};

struct Sums {                             // Kind::sums
  std::string_view fn;                    // "till_hour": till_hour_add, _sum and _kept
  // Plain integer column sums in place of a blob, each side's `parts` added to them; the first
  // counts the documents in the row, which goes when none is left.
  std::span<const std::string_view> columns = {};
  // A row's local day may be none (an instant that cannot be turned, an invoice without its issue
  // day): such a row files under no day, its part left out.
  bool day_may_be_none = false;
  // Column sums of the movement figures' form, as their stores hold its texts: a row counts once
  // no unfinished build's mark lies below its document, a conflict on any key adds to the row, the
  // first column adds its part as it is, and a take names the row's keys before the build's pass.
  bool counted_form = false;
  // In that form, a take checks the row counts (`Side::filed`) as an add does.
  bool take_filed = false;
  // The function telling of a blob how many documents' lines it holds, the row going at none;
  // empty: <fn>_kept.
  std::string_view left = {};
  // The update trigger's WHEN, over old and new (a row's parts taken and given again only when it
  // says so); empty for every update. A store whose update trigger lacks it holds the form before:
  // the figure is made again.
  std::string_view update_when = {};
  // Its sides' triggers named "{trigger_stem}_{insert|update|delete}", as the stores of the form
  // before hold them (neither the source's nor the kept table's name).
  std::string_view trigger_stem = {};
};

struct Rows {  // Kind::rows_of_document
  // The kept table's columns as its insert names them; each side's `part` gives their values, over
  // {row} (each column read as `{row}.column`).
  std::string_view columns;
  std::string_view doc = "doc";  // the kept column holding the source row's rowid
  // The update trigger's WHEN, over old and new (the kept row written again only when it says so);
  // empty for every update.
  std::string_view update_when = {};
  // Made with the table (its indexes; drops of an older form's), run at every open: an index of it
  // not in the store in the form it makes makes the table again, in the background.
  std::string_view objects = {};
  bool quoted_source = false;  // the source named in double quotes in its triggers' text
  // Without `columns`, each side's `part` is the statement (ended by ";") that makes the rows of
  // the source row out of its document. `take`, a statement of its own in place of the delete by
  // `doc` (rows found again by their key, or of the side's `constant` named "{constant}").
  std::string_view take = {};
  // Whether the insert trigger takes away what is kept of the rowid before it makes the rows
  // again; not where the side's statement replaces them itself by the rows' key.
  bool take_on_insert = true;
  // The text between a trigger's statements, as the figure has always written them; and whether
  // the update trigger takes away what is kept of the new rowid too.
  std::string_view between = " ";
  bool update_takes_new = false;
  // A trigger missing makes the table again (a write may have gone by without it), rather than
  // the trigger alone.
  bool remade_without_a_trigger = false;
  // The insert's verb: "INSERT OR IGNORE" where a trigger and a build's run may both write the same
  // rows (keys worked out of the document alone).
  std::string_view insert = "INSERT";
  // The update trigger, without the side's `filed` as its WHEN, takes away the old row's rows only
  // where it was filed (the take's WHERE led by it) and makes the new row's only where it is (the
  // insert a SELECT under it).
  bool update_filed = false;
};

struct Counts {  // Kind::counts
  // Triggers of a form before on the source, dropped at open: left, they would count a row twice.
  std::span<const std::string_view> older_triggers = {};
};

// A key several entries share (the three fact tables') is checked and set once and remakes them
// together.
struct Version {
  std::string_view key, value;
  std::span<const std::string_view> in_place = {};  // the older values kept in place (kept_in_place.hpp)
};

enum Remake : std::uint8_t { version = 1, zone = 2, currency = 4, shape = 8 };  // shape: the CREATE text compared

struct Own {  // Kind::own, or a hook on another kind
  // In place of the engine's open: the figure's tables and triggers made where missing or of another
  // version, its builds started, in its own transaction.
  StoreResult<void> (*open)(Connection&) = nullptr;
  std::string (*triggers)(const struct Figure&) = nullptr;  // triggers beside the engine's
  std::span<const std::string_view> trigger_names = {};       // their names, looked for and dropped with the rest
  // In place of the engine's: what a source row of the side named `row` adds (`sign` 1) or takes
  // away (-1), its own SQL (a figure whose rows are not a sum of the documents' parts alone).
  std::string (*move)(const struct Figure&, const struct Side&, std::string_view row, int sign) = nullptr;
  std::span<const std::string_view> indexes = {};  // the indexes its triggers make, looked for with the rest
};

struct Figure {
  std::string_view step;      // its part of the open, as the open's watch and log name it
  std::string_view name = {};  // its kept table; empty for an entry of its own code (its open names its tables)
  std::string_view table_sql = {};
  Kind kind = Kind::own;
  std::span<const Side> sides = {};
  std::span<const Key> keys = {};  // the primary key, in order
  Sums sums = {};
  Rows rows = {};
  Counts counts = {};
  Own own = {};
  std::span<const std::string_view> also = {};  // tables made with it
  Version version = {};                         // none: presence (and `shape`) alone
  std::uint8_t remake = Remake::version;
  std::string_view zone_triggers = {};  // stem "sale_days": businesses_sale_days_{insert,update,delete}
  // The tables made with it that a zone change empties at once, its rows being made again.
  std::span<const std::string_view> zone_empties = {};
  // The builds its open starts, each made in the background (kept_builds.hpp); their order among
  // all the figures' builds is `kept_build_turns()`.
  std::span<const KeptBuild> builds = {};
  // A figure of the same source kept by this one's triggers too, its statements after this one's
  // in each body (the movements' products beside their days); its builds are this one's.
  const Figure* with = nullptr;
  // Registers on a connection the SQL functions its triggers and reads call (SQLITE_OK or the
  // failure's code): every connection the store opens carries every entry's (core/store/kept_seam.hpp),
  // so a new figure's functions need nothing of the store. Entries may share one.
  int (*functions)(sqlite3*) = nullptr;
};

// The order the builds are made in, by their names: `first` before the documents' indexes a sale
// does not read (`kept_builds_made_first`), `after` once those are made.
struct BuildTurns {
  std::span<const std::string_view> first, after;
};

}  // namespace pos::kept
