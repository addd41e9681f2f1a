#pragma once
// The fixed texts of the statements a row's write runs on the writer (core/store/rows.cpp,
// core/store/row_writes.cpp), for the background that prepares them before a first write needs
// them (core/kept/background_runs.hpp).
#include <string>
#include <string_view>

namespace pos {

// The upsert of a registered table's row from its text (`upsert_row_text`); empty for a table the
// app does not keep.
std::string row_upsert_sql(std::string_view table);
// The insert of an outbox entry (`outbox_insert_text`).
std::string_view outbox_insert_sql();

}  // namespace pos
