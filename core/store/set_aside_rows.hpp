#pragma once
// Rows of the cloud that a pull could not read (nested past the reader's depth, a number beyond a
// double, text that is not JSON): kept out of the mirror, and noted here with their table and id
// so that needs attention tells a person which rows this till is without. A row is no longer set
// aside once a pull reads it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

struct SetAsideRow {
  std::string table;
  std::string id;
  std::optional<std::string> business;  // the business whose pull met it; none for a shared table
  std::string reason;                   // the reader's words
  std::string at;                       // when it was first met
};

// Notes rows of `table` met unreadable by a pull of `business`; a row already noted keeps the time
// it was first met.
StoreResult<void> set_aside_cloud_rows(Connection& c, std::string_view table, const std::optional<std::string>& business,
                                       const std::vector<std::pair<std::string, std::string>>& ids_and_reasons);

// The rows of `table` among `ids` (just read by a pull) are no longer set aside.
StoreResult<void> take_back_cloud_rows(Connection& c, std::string_view table, const std::vector<std::string>& ids);

// The rows set aside by the pulls of `business` and by those of no business (only these with
// none), by table and id: another business's rows are not told on this one.
StoreResult<std::vector<SetAsideRow>> cloud_rows_set_aside(Connection& c, const std::optional<std::string>& business);

// The sentence needs attention shows for a row set aside.
std::string set_aside_sentence(const SetAsideRow& row);

}  // namespace pos
