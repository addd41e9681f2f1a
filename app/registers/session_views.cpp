/*
 * Answers lookups of register sessions from the local store, either one session with its figures
 * or a list of plain rows. The by-id and history lookups check for an open business first and then
 * read under `read_db`, while the current session comes from `open_session_summary`, which makes
 * that check itself. A store error is answered with its text; a session that is not found is a
 * normal, empty answer.
 */
#include "app/registers/session_views.hpp"

#include <nlohmann/json.hpp>

#include "app/registers/open_close.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

CommandResult cmd_register_session(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto current = open_session_summary(*app);
  if (!current) return command_error(current.error());
  return write_register_session(*current);
}

CommandResult cmd_register_session_by_id(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const auto& id = args.at(0).get_ref<const std::string&>();
  // The lambda keeps one guard over both the row and its summary, and drops it before the answer
  // is written.
  StoreResult<std::optional<SessionWithSummary>> found = [&]() -> StoreResult<std::optional<SessionWithSummary>> {
    auto guard = read_db(*app->store);
    auto row = get_row(*guard, "cloud_register_sessions", id);
    if (!row) return std::unexpected(std::move(row.error()));
    // Another business's session reads as unknown: the caller cannot tell the two apart.
    if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(*business)) {
      return std::optional<SessionWithSummary>{};
    }
    auto summary = register_session_summary(*guard, **row);
    if (!summary) return std::unexpected(std::move(summary.error()));
    // The row is moved out last because the summary is worked out from it.
    return std::optional<SessionWithSummary>(SessionWithSummary{std::move(**row), std::move(*summary)});
  }();
  if (!found) return command_error(found.error().text);
  return write_register_session(*found);
}

CommandResult cmd_register_history(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // An absent or null limit gives 50; a sent 0 reaches the query as 0.
  const std::uint64_t limit = args.has(0) && !args.at(0).is_null() ? args.at(0).get<std::uint64_t>() : 50;
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return select_rows(*guard, "cloud_register_sessions", "business_id = ?1", {*business},
                       "json_extract(data, '$.opened_at') DESC", limit, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  // Starting from an array makes a business without sessions answer [] and not null.
  Json list = Json::array();
  for (auto& row : *rows) list.push_back(std::move(row));
  return command_ok(list);
}

}  // namespace pos
