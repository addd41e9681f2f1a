// The cloud's rows as a pull takes them: the first byte names a table of the mirror (its place in
// the registry, round), the rest is the body of one page of it as the cloud answers. The page is
// read row by row, the rows it cannot read set aside by their ids, the others noted for their
// numbers and written into the small shop's store, as a pull's page is (rolled back after each
// input, so every input meets the same store). What must hold: nothing throws; every element of
// a page that reads as an array is read or set aside with the reader's words; a row set aside is
// on the list needs attention shows; every write ends in a value, never a broken store.
#include <string>
#include <string_view>

#include "core/json/json_rows.hpp"
#include "core/numbering/local_series.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/set_aside_rows.hpp"
#include "fuzz/fuzz_shop.hpp"

void fuzz_prepare() { pos::fuzz::prepare_fuzz_shop(); }

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto tables = pos::mirror_tables();
  const std::string table(tables[data[0] % tables.size()].name);
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto page = pos::parse_json_rows(body);
  if (!page) {
    fuzz_require(!page.error().message.empty());
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> unread;
  for (const auto& u : page->unread) {
    fuzz_require(!u.reason.empty());
    const auto id = u.members.is_object() ? u.members.find("id") : u.members.end();
    // The pull fails a page with a row it cannot tell from another: nothing of it is written.
    if (!u.members.is_object() || id == u.members.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      return 0;
    }
    unread.emplace_back(id->get<std::string>(), u.reason);
  }
  std::vector<pos::Json> rows;
  for (auto& el : page->rows) {
    if (!el.is_object()) continue;
    el.erase("p");
    rows.push_back(std::move(el));
  }

  pos::fuzz::Shop& shop = pos::fuzz::shop();
  auto g = pos::lock_db(*shop.app->store);
  auto tx = pos::Tx::begin(*g);
  fuzz_require(tx.has_value());
  if (!pos::note_pulled_numbers(tx->conn(), table, rows)) return 0;
  if (!pos::apply_cloud_rows(tx->conn(), table, rows)) return 0;
  std::vector<std::string> read_ids;
  for (const auto& row : rows) {
    if (auto id = row.find("id"); id != row.end() && id->is_string()) read_ids.push_back(id->get<std::string>());
  }
  fuzz_require(pos::take_back_cloud_rows(tx->conn(), table, read_ids).has_value());
  fuzz_require(pos::set_aside_cloud_rows(tx->conn(), table, std::string("b1"), unread).has_value());
  const auto aside = pos::cloud_rows_set_aside(tx->conn(), std::string("b1"));
  fuzz_require(aside.has_value());
  for (const auto& [id, reason] : unread) {
    bool listed = false;
    for (const auto& row : *aside) listed = listed || (row.table == table && row.id == id);
    fuzz_require(listed);
  }
  return 0;  // the transaction rolls back here
}
