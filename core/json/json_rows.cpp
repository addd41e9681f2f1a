#include "core/json/json_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/json/call_line.hpp"
#include "core/json/json_scan.hpp"

namespace pos {
namespace {

// Finds the elements of a top-level array by their brackets alone: no depth is too deep here, and
// nothing is read but where each element begins and ends.
class RowSpans : JsonBracketScan {
 public:
  explicit RowSpans(std::string_view s) : JsonBracketScan(s) {}

  // The elements' texts, or none when the text is not one array of values.
  std::optional<std::vector<std::string_view>> elements() {
    std::vector<std::string_view> out;
    skip_ws();
    if (!take('[')) return std::nullopt;
    skip_ws();
    if (take(']')) return finish(out);
    for (;;) {
      skip_ws();
      const std::size_t from = i_;
      if (!skip_value()) return std::nullopt;
      out.push_back(s_.substr(from, i_ - from));
      skip_ws();
      if (take(']')) return finish(out);
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  std::optional<std::vector<std::string_view>> finish(std::vector<std::string_view>& out) {
    skip_ws();
    if (i_ != s_.size()) return std::nullopt;
    return std::move(out);
  }
};

}  // namespace

std::expected<JsonRowsPage, JsonError> parse_json_rows(std::string_view text) {
  auto spans = RowSpans(text).elements();
  if (!spans) {
    // Not an array of values: the whole reader's own failure (or its value, when it reads).
    auto whole = parse_json(text);
    if (!whole) return std::unexpected(std::move(whole.error()));
    if (!whole->is_array()) return std::unexpected(JsonError{"the answer is not a list of rows"});
    JsonRowsPage page;
    for (auto& row : *whole) page.rows.push_back(std::move(row));
    return page;
  }
  JsonRowsPage page;
  page.rows.reserve(spans->size());
  for (const std::string_view element : *spans) {
    auto row = parse_json(element);
    page.last_unread = !row;
    if (row) {
      page.rows.push_back(std::move(*row));
    } else {
      page.unread.push_back(UnreadJsonRow{call_line_members(element), std::move(row.error().message)});
    }
  }
  return page;
}

}  // namespace pos
