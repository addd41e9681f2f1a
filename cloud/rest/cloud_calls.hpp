#pragma once
// The shared cloud calls over REST tables, stored procedures and server functions: procedure and
// server-function callers, the paged read, the row count, and the small calls several areas use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "core/json/json_rows.hpp"

namespace pos {

class Store;

// POST "/rest/v1/rpc/<name>" with the named arguments; the procedure's answer.
CloudResult<Json> cloud_rpc(const CloudClient& client, std::string_view token, std::string_view name, const Json& args);
// The same, the error's text keeping "<status>: " in front (send_cloud_json), for a caller that
// tells a refusal from a lost answer by it.
CloudResult<Json> cloud_rpc_keeping_status(const CloudClient& client, std::string_view token, std::string_view name,
                                           const Json& args);
// The same for a procedure that only reads (a report, a count, a lookup): sent marked `reading`, so
// a call that gets no answer is a read that failed, never a write that may have landed.
CloudResult<Json> cloud_read_rpc(const CloudClient& client, std::string_view token, std::string_view name,
                                 const Json& args);
inline CloudResult<Json> call_resto_rpc(const CloudClient& c, std::string_view t, std::string_view n, const Json& a) {
  return cloud_rpc(c, t, n, a);
}
inline CloudResult<Json> call_driver_rpc(const CloudClient& c, std::string_view t, std::string_view n, const Json& a) {
  return cloud_rpc(c, t, n, a);
}

// POST "/functions/v1/<name>" with "businessId" set to the open business. An "error" text in the
// answer fails with it whatever the status; another refusal keeps "<status>: " in front.
CloudResult<Json> call_edge_function(const CloudClient& client, std::string_view token, std::string_view name,
                                     Json body, std::string_view business_id);
// The same for a call that only reads (a summary, a search), sent marked `reading`.
CloudResult<Json> read_edge_function(const CloudClient& client, std::string_view token, std::string_view name,
                                     Json body, std::string_view business_id);

// Every row of `path` (which carries a query; its rows must carry their `id`), read in pages of
// up to 1000 by key: ordered by `id`, each page asking for the ids after the last one received,
// until a page comes back empty or Content-Range says no row is left. A row arriving meanwhile is
// read once or not at all. The rows are answered in the path's own `order` when it has one.
// With `most`, no more than that many rows are kept: the first in that order.
CloudResult<std::vector<Json>> cloud_get_all_pages(const CloudClient& client, std::string_view token,
                                                   std::string_view path,
                                                   std::size_t most = std::numeric_limits<std::size_t>::max());
// One page of a list read: its rows, and the answer's Content-Range ("" when there is none); the
// rows this program could not read (nested past the reader's depth, ...) kept apart with their
// readable members, `last_unread` when the page's last row is the last of them.
struct CloudPage {
  std::vector<Json> rows;
  std::string content_range;
  std::vector<UnreadJsonRow> unread = {};
  bool last_unread = false;
};
// One page of `path`; with `count` the answer's Content-Range carries the total of matching rows.
using CloudPageRead = std::function<CloudResult<CloudPage>(const std::string& path, bool count)>;
// The reader of one page that `cloud_get_all_pages` uses: a GET with the token (none: no bearer),
// a refusal's text with its "<status>: " in front when `keep_status`. `client` must outlive it.
CloudPageRead cloud_page_reader(const CloudClient& client, std::optional<std::string> token, bool keep_status);
// The paging of `cloud_get_all_pages` over any reader of one page (a reader that keeps its own
// error texts, or answers prepared in memory): every list read of the program pages through here.
// With `count`, each page asks for the total left, so a read whose rows fit one page (those of a
// few known ids) ends with it, without asking for an empty page. A row the program could not read
// fails the read with a sentence naming it: a list short of a row is never answered as whole.
CloudResult<std::vector<Json>> read_all_pages(const CloudPageRead& read_page, std::string_view path,
                                              std::size_t most = std::numeric_limits<std::size_t>::max(),
                                              bool count = false);
// `ids` in runs of at most `size` (one or more), in their order: the members of one `in.(...)`
// filter each, so that no request's address grows past what the service takes.
std::vector<std::vector<std::string>> in_chunks(const std::vector<std::string>& ids, std::size_t size);
// The most ids one `in.(...)` filter carries.
inline constexpr std::size_t kIdsPerRead = 100;
// The rows of `ids` (distinct), `path_of` a run of them giving the read's path (an `in.(...)`
// filter, and an `order` if wanted): `kIdsPerRead` ids a read, each read paged through
// `read_all_pages`, the runs' rows answered in that order together. With `one_row_each` (the
// filter is on `id`) a read ends once the cloud's count says its rows are in; otherwise (a filter
// on another column, many rows an id) each read goes on until an empty page.
CloudResult<std::vector<Json>> read_rows_of_ids(
    const CloudPageRead& read_page, const std::vector<std::string>& ids,
    const std::function<CloudResult<std::string>(const std::vector<std::string>&)>& path_of, bool one_row_each = true);
// Whether a Content-Range value says the `received` rows (counted from the first) are all there
// are: only a known total does ("0-999/1000"); "0-999/*" leaves it open.
bool content_range_ends(std::string_view range, std::uint64_t received);
// The total after the last "/" of Content-Range with Prefer count=exact, whatever the status; an
// answer without a readable total counts 0. Only a request that gets no answer fails.
CloudResult<std::int64_t> cloud_count(const CloudClient& client, std::string_view token, std::string_view path);
// A Content-Range value's total: the text after the last "/" (the whole value without one) as a
// signed 64-bit whole number; 0 for anything else or a value holding a byte outside printable
// ASCII other than a tab.
std::int64_t content_range_total(std::string_view range);
// How many web-shop visitor events of `event_type` the business has had since the instant `since`.
CloudResult<std::int64_t> storefront_event_count(const CloudClient& client, std::string_view token,
                                                 std::string_view business_id, std::string_view event_type,
                                                 std::string_view since);

// Inserts `rows` (one object, or an array of objects) at `table_path` ("/rest/v1/<table>", with
// at most a `select`) so that no retry makes a second row: every row carries an id made here, the
// id of the earlier attempt of the same rows when that one's answer was lost, and a refusal for a
// duplicate key or a lost answer is settled by reading the rows back by id. Found, they are the
// answer (the stored rows as an array when `prefer` asks for the representation, else null).
CloudResult<Json> insert_rows_once(const CloudClient& client, std::string_view token, std::string_view table_path,
                                   Json rows, std::string_view prefer = "return=representation");
// The same for rows that carry what is worked out at the time of sending (a moment, the next
// place in a list), so that no two attempts hold the same rows: `asked` (what the page asked for)
// makes two attempts the same insert.
CloudResult<Json> insert_asked_rows_once(const CloudClient& client, std::string_view token, std::string_view table_path,
                                         Json rows, std::string_view asked,
                                         std::string_view prefer = "return=representation");
// The id this computer gave the row of an earlier attempt of the same insert (`insert_rows_once`
// of `row` at `table_path`) while that attempt is kept for its retry: its answer was lost, or it
// is a step of a command not yet answered done. A row found with this id is this computer's own,
// never another's clash (a code or an e-mail already used).
std::optional<std::string> earlier_insert_id(const CloudClient& client, std::string_view table_path, const Json& row);
// The same for the insert of several `rows` at once: the ids of that attempt, one a row; none
// when no such attempt is kept.
std::vector<std::string> earlier_insert_ids(const CloudClient& client, std::string_view table_path, const Json& rows);
// A call that makes one row of a list the caller can read (`ids_now`, the ids that list holds
// now), such as a procedure that starts a run: after a lost answer the one id there now and not
// before is the row this call made, and stands for the answer. An attempt left unconfirmed is
// kept under `key` (what was asked) with the ids seen before it, so its retry looks first.
CloudResult<Json> call_making_one_row(const CloudClient& client, const std::string& key,
                                      const std::function<CloudResult<std::vector<std::string>>()>& ids_now,
                                      const std::function<CloudResult<Json>()>& call);
// Whether `method` and `path` are such an insert: a POST to a table with no upsert key asked for.
bool plain_table_insert(std::string_view method, std::string_view path, std::string_view prefer);

// The elements of an array answer; nothing for any other answer.
std::vector<Json> answer_rows(const Json& answer);

CloudResult<std::string> google_maps_key(const CloudClient& client, std::string_view token);
CloudResult<Json> fetch_ai_assistant_status(const CloudClient& client, std::string_view token,
                                            std::string_view business_id);
// Upserts one (business_id, key) row of cloud_settings with `value` as text.
CloudResult<Json> save_cloud_setting(const CloudClient& client, std::string_view token, std::string_view business_id,
                                     std::string_view key, std::string_view value);
CloudResult<std::vector<Json>> setup_cloud_get(const CloudClient& client, std::string_view token,
                                               std::string_view path);
std::pair<std::string, Json> settings_row(std::string_view key, Json value);
// A copy of `value[name]` when `value` is an object holding it, else null.
Json json_member(const Json& value, std::string_view name);

// From the local copy of cloud_settings: "site_logo_url" before "businessLogo", a web address only.
std::optional<std::string> business_logo_url(Store& store, std::string_view business_id);
// One setting's web address from the local copy.
std::optional<std::string> cloud_setting_value(Store& store, std::string_view business_id, std::string_view key);

}  // namespace pos
