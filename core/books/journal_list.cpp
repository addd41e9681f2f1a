/*
 * Builds the journal listing in three steps: it selects the entries that meet the filter, reads
 * the business's chart of accounts once into a map, then reads the lines of each entry and adds
 * the account's code and name to them. The filter chooses entries only, so a chosen entry keeps
 * its lines on other accounts too.
 */
#include "core/books/journal_list.hpp"

#include <limits>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::uint64_t kJournalDefaultLimit = 300;

// The view points into the filter's own string, so it holds only as long as the filter does.
std::optional<std::string_view> given_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// The first read that fails ends the call with its error; entries already gathered are not
// returned.
StoreResult<std::vector<JournalEntryWithLines>> journal_entries_rows(Connection& c, std::string_view business_id,
                                                                     const JournalFilter& filter) {
  WhereClause where = where_business(business_id);
  const auto from = given_text(filter.from), to = given_text(filter.to);
  if (from && to) {
    // A bound of "2024-03-31T18:30:00" is bound as "2024-03-31"; BETWEEN includes both ends.
    const std::string low = add_param(where, std::string(leading_chars(*from, 10)));
    const std::string high = add_param(where, std::string(leading_chars(*to, 10)));
    where_and(where, fmt::format("json_extract(data, '$.entry_date') BETWEEN {} AND {}", low, high));
  }
  if (auto source = given_text(filter.source_type)) {
    where_and(where, fmt::format("json_extract(data, '$.source_type') = {}", add_param(where, std::string(*source))));
  }
  if (auto id = given_text(filter.entry_id)) {
    where_and(where, fmt::format("id = {}", add_param(where, std::string(*id))));
  }
  if (auto account = given_text(filter.account_id)) {
    const std::string param = add_param(where, std::string(*account));
    // IN keeps an entry with two lines on the account from being listed twice.
    where_and(where, fmt::format("id IN (SELECT json_extract(data, '$.journal_entry_id') FROM cloud_journal_lines WHERE {})",
                                 indexed_json_equals("cloud_journal_lines", "$.account_id", param)));
  }
  // SQLite takes no LIMIT above its largest integer; such a limit means every entry anyway.
  const std::uint64_t limit =
      std::min<std::uint64_t>(filter.limit.value_or(kJournalDefaultLimit), std::numeric_limits<std::int64_t>::max());
  // The limit cuts after the sort, so the oldest entries drop out. On one date, an entry without
  // `created_at` comes last, as SQLite puts NULL last in descending order.
  auto entries = select_rows(c, "cloud_journal_entries", where.sql, where.params,
                             "json_extract(data, '$.entry_date') DESC, json_extract(data, '$.created_at') DESC", limit, 0);
  if (!entries) return std::unexpected(entries.error());

  // Inactive accounts are read too, so old lines on them still get their names.
  auto chart = select_rows(c, "cloud_chart_of_accounts", "business_id = ?1", {std::string(business_id)}, "id",
                           kEveryRow, 0);
  if (!chart) return std::unexpected(chart.error());
  std::unordered_map<std::string, std::pair<std::string, std::string>, TextHash, std::equal_to<>> accounts;
  for (const auto& a : *chart) {
    accounts[std::string(json_str(a, "id").value_or(""))] = {std::string(json_str(a, "account_code").value_or("")),
                                                              std::string(json_str(a, "name").value_or(""))};
  }

  // One read per entry, each through the index of the lines' entry id.
  static const std::string lines_of_entry = indexed_json_equals("cloud_journal_lines", "$.journal_entry_id", "?1");
  std::vector<JournalEntryWithLines> out;
  out.reserve(entries->size());
  for (auto& entry : *entries) {
    // A line without `line_order` sorts as 0, ahead of one with 1.
    auto lines = select_rows(c, "cloud_journal_lines", lines_of_entry,
                             {std::string(json_str(entry, "id").value_or(""))},
                             "coalesce(json_extract(data, '$.line_order'), 0)", kEveryRow, 0);
    if (!lines) return std::unexpected(lines.error());
    for (auto& line : *lines) {
      const auto account = json_str(line, "account_id");
      if (!account) continue;
      // A line whose account is not in the chart stays in the list, without the two added members.
      if (auto it = accounts.find(*account); it != accounts.end()) {
        line["account_code"] = it->second.first;
        line["account_name"] = it->second.second;
      }
    }
    out.push_back({std::move(entry), std::move(*lines)});
  }
  return out;
}

}  // namespace pos
