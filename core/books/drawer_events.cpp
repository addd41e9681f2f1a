/*
 * Writes and lists drawer openings in a local SQL table. The writer looks up the current register
 * session and stores its id with the event, and the reader later selects by that id.
 */
#include "core/books/drawer_events.hpp"

#include "core/json/row_read.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// A missing text is bound as SQL NULL and not as an empty string.
SqlValue sql_text_or_null(const std::optional<std::string>& v) { return v ? SqlValue(*v) : SqlValue(std::monostate{}); }

}  // namespace

StoreResult<DrawerEvent> record_drawer_event(Connection& c, std::string_view business_id, std::string_view reason,
                                             std::optional<std::string> transaction_id,
                                             std::optional<std::string> by_name) {
  auto session = current_register_session(c, business_id);
  // Two layers: a failed lookup ends the call, while a lookup that finds no session goes on and
  // leaves session_id unset.
  if (!session) return std::unexpected(std::move(session.error()));
  DrawerEvent e;
  e.id = new_id_text();
  e.business_id = std::string(business_id);
  if (*session) e.session_id = json_string(**session, "id");
  e.created_at = now_text();
  e.reason = std::string(reason);
  e.transaction_id = std::move(transaction_id);
  e.by_name = std::move(by_name);
  auto wrote = c.execute(
      "INSERT INTO drawer_events (id, business_id, session_id, created_at, reason, transaction_id, by_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {e.id, e.business_id, sql_text_or_null(e.session_id), e.created_at, e.reason, sql_text_or_null(e.transaction_id),
       sql_text_or_null(e.by_name)});
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  // The caller gets the values just written, without a second read.
  return e;
}

StoreResult<std::vector<DrawerEvent>> drawer_events_of(Connection& c, std::string_view session_id) {
  auto st = c.prepare(
      "SELECT id, business_id, session_id, created_at, reason, transaction_id, by_name FROM drawer_events "
      "WHERE session_id = ?1 ORDER BY created_at");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind(1, std::string(session_id)); !b) return std::unexpected(std::move(b.error()));
  std::vector<DrawerEvent> out;
  for (;;) {
    auto e = read_drawer_event(*st);
    if (!e) return std::unexpected(std::move(e.error()));
    // An empty result marks the end of the rows. A read failure before that returns the error and
    // drops the events gathered so far.
    if (!*e) return out;
    out.push_back(std::move(**e));
  }
}

}  // namespace pos
