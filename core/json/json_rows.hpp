#pragma once
// A page of rows from the cloud: a JSON array read row by row, so that one row the reader refuses
// (nesting past its depth, a number beyond a double) does not take the page's other rows with it.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

struct UnreadJsonRow {
  Json members;        // the row's members readable on their own (its id among them, mostly)
  std::string reason;  // the reader's words
};

struct JsonRowsPage {
  std::vector<Json> rows;  // the rows read, in their order
  std::vector<UnreadJsonRow> unread;
  bool last_unread = false;  // the page's last element is the last of `unread`
  bool empty() const { return rows.empty() && unread.empty(); }
  std::size_t size() const { return rows.size() + unread.size(); }
};

// Reads `text` as an array of rows. The array itself must be well-formed (its elements found by
// their brackets, however deep); an element the reader refuses is kept in `unread`. Anything else
// (not an array, cut short) fails as parse_json fails on it.
std::expected<JsonRowsPage, JsonError> parse_json_rows(std::string_view text);

}  // namespace pos
