#pragma once
// The versions a pull in progress stored over, for a row a command may delete (a row another
// table names, see RowReference in core/store/registry.hpp). A write on another till that names
// the row moves its version first and lands after, and a pull stores its tables one after another:
// until the pull has stored them all, this till may hold the named row's new version without the
// row that named it, and a delete made on that version would land over it. Such a delete goes on
// the version held before the pull, which the cloud no longer has, and is refused and undone.
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// Before a pulled page of `table` is stored: notes, for each of its rows whose version here
// differs, the version held here, unless one is noted already. Nothing for a table no other names.
StoreResult<void> note_versions_pulled_over(Connection& c, std::string_view table, const std::vector<Json>& rows);

// The version a delete of the row goes on: the one a pull in progress stored over, else `read`.
StoreResult<Json> version_to_delete_on(Connection& c, std::string_view table, std::string_view id, Json read);

// The pull has stored every table it read (or ended): the versions here are trusted again.
StoreResult<void> forget_versions_pulled_over(Connection& c);

}  // namespace pos
