#pragma once
// The fixed, ordered list of cloud tables this computer keeps a copy of.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pos {

enum class TableScope { Business, BusinessItself, Account, Shared, Child };

// A column of a table's rows that names a row of another table a command may delete. A write
// that sets it goes only while the cloud still has the named row, and moves that row's version
// as it lands (core/store/push_conditions.hpp, "there"), so a delete sent on the version its
// guard read ("nothing names it") is refused by the cloud once anything named the row since.
struct RowReference {
  std::string_view key;           // the child's column holding the named row's id
  std::string_view parent_table;  // the table of the named row
  // The named row's column set when it is deleted while its row stays (a document's
  // "deleted_at"); empty when a delete removes the row.
  std::string_view gone_column{};
  // What the till whose write named the row is told when it was deleted on another till first:
  // the write is undone, and the sentence says what to record again.
  std::string_view refusal{};
  // Set when the naming ids are members of a list of the child's row (a sale's "payments", each
  // naming its account in `key`); empty when `key` is a column of the row itself.
  std::string_view list{};
};

// Fields of a table whose change goes by last write wins: the later till's value stands, the
// earlier one's is lost, with the reason no money, stock or document's state is lost by that.
struct LastWriteWins {
  std::vector<std::string_view> fields;
  std::string_view reason;
};

struct MirrorTable {
  TableScope scope;
  std::string_view name;
  std::vector<std::string_view> json_keys;  // indexed JSON paths, "$.key"
  bool incremental = false;                 // pulled by updated_at; update_row always stamps it
  bool without_business = false;            // pulled while no business is open
  std::string_view parent_table{};          // Child tables only
  std::string_view parent_key{};            // the child's key holding the parent's id
  // Indexes over several JSON paths, "$.key" in index order. A list that filters and sorts only on
  // the paths of one of them is read in that index's order, its filter tested on the index entries,
  // and only the rows it returns are loaded.
  std::vector<std::vector<std::string_view>> key_lists{};
  // Rows a command deletes. The cloud keeps no record of a removal, so a whole business's pull
  // takes out here the rows the cloud no longer has, or the other till's delete would never
  // reach this one.
  bool rows_deleted = false;
  // The columns naming rows a command may delete (see RowReference).
  std::vector<RowReference> references{};
  // Whether its rows hold money, stock or a document's state: then no change of them goes by last
  // write wins (tests/core/shared_write_ways_check.cpp).
  bool holds_value = false;
  // Declared for a table whose plain changes go by last write wins; none: every change of it goes
  // on a condition the cloud checks.
  std::optional<LastWriteWins> last_write_wins{};
  // Whether the hosted service keeps an `updated_at` on its rows. Without it a row has no version:
  // its changes go on the fields as read, a state, or the version of the row it belongs to, never
  // on its own version (the push leaves the column out of its bodies).
  bool cloud_version = true;
  // Tables whose rows a command names with `name_row` (core/store/row_writes.hpp) before writing
  // rows of this one that rest on them with no column naming them (a receipt's batches carry the
  // order's landed costs in their cost): a pull stores those before this one, as it does a
  // RowReference's table, and `name_row` takes only a table some entry lists here.
  std::vector<std::string_view> rests_on{};
  // Rows only ever added (and, where `rows_deleted` or a payment's, removed), never changed once
  // written, on this till or the cloud. Without a version, a pull of such a table learns what it
  // lacks by counting; the rows of a table whose rows change could differ at equal counts.
  bool rows_only_added = false;
  // Read by `updated_at` from its cursor on a whole business's pull, as the incremental tables are,
  // though the changes pull leaves it out: years of it would be read after every sale otherwise.
  // Only for a table whose every write on the cloud, its procedures' too, stamps `updated_at`.
  bool business_cursor = false;
};

// Whether a pull (a whole business's when `whole_business`, else a changes pull) reads `table` from
// its cursor.
bool pulled_from_cursor(const MirrorTable& table, bool whole_business);

// Every mirror table in registry order.
std::span<const MirrorTable> mirror_tables();

// The stage of `table` in a pull of the business: every table its rows name (a RowReference's
// `parent_table`) is stored in an earlier stage, so a till holding a named row's version read the
// rows naming it only after that version was made, and never holds the version of a naming
// without the write that came before it. 0 for a table naming nothing.
std::size_t pull_stage(const MirrorTable& table);

// Whether some table's rows rest on rows of `table` (`MirrorTable::rests_on`).
bool rested_on(std::string_view table);

// The entry named exactly `name` (bytes compared, case and spaces matter), or nullptr.
const MirrorTable* find_mirror_table(std::string_view name);

// Whether the cloud keeps a version (`updated_at`) of the rows of `table`: false for a mirror table
// declared without one, true for any other.
bool cloud_keeps_version(std::string_view table);

}  // namespace pos
