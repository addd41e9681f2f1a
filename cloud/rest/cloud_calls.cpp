/*
 * Talks to the cloud's REST service: remote procedures, edge functions, paged table reads, counts,
 * and inserts that can be tried again without doubling their rows. A paged read widens the
 * caller's path with the columns it sorts by, walks the table by id, sorts the rows at the end and
 * takes the extra columns off. An insert whose answer is lost leaves its ids in
 * client.unconfirmed, where the next attempt with the same key finds them. Failures travel as
 * CloudError inside the result. Two lookups of settings read the local store instead, under its
 * lock.
 */
#include "cloud/rest/cloud_calls.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "cloud/client/running_command.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace {

// The most rows asked for in one page; the service may answer with fewer.
constexpr std::size_t kPage = 1000;

// The member "value" as a web address: a text, surrounding double quotes removed, not empty,
// beginning with "http".
std::optional<std::string> web_address(const Json& row) {
  auto it = row.find("value");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  while (!v.empty() && v.front() == '"') v.erase(0, 1);
  while (!v.empty() && v.back() == '"') v.pop_back();
  if (v.empty() || !v.starts_with("http")) return std::nullopt;
  return v;
}

// One term of a read's `order` ("created_at.desc.nullslast").
struct PageOrderTerm {
  std::string column;
  bool desc = false;
  bool nulls_last = true;
};

// `path` without its `order` parameter, and that parameter's terms.
void split_page_order(std::string_view path, std::string& base, std::vector<PageOrderTerm>& order) {
  // The base handed back holds a "?" in every case, so the pager can append "&order=..." without
  // looking. "/t?a=1&order=x.desc&b=2" gives the base "/t?a=1&b=2" and one term: x, descending,
  // nulls first.
  const auto query_at = path.find('?');
  base = std::string(path.substr(0, query_at));
  if (query_at == std::string_view::npos) {
    base += "?";
    return;
  }
  bool first = true;
  std::string_view query = path.substr(query_at + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    if (!part.starts_with("order=")) {
      // The first parameter kept takes the "?", even when an `order` stood before it.
      base += first ? "?" : "&";
      base += part;
      first = false;
      continue;
    }
    std::string_view terms = part.substr(6);
    while (!terms.empty()) {
      const auto comma = terms.find(',');
      std::string_view bits = terms.substr(0, comma);
      terms = comma == std::string_view::npos ? std::string_view() : terms.substr(comma + 1);
      PageOrderTerm t;
      // Stays empty unless the term names a place for nulls, so that the direction can decide it
      // below.
      std::optional<bool> nulls_last;
      // The nulls suffix stands last in a term and has to come off first; otherwise ".desc" would
      // not be at the end and would stay in the column's name.
      if (bits.ends_with(".nullslast")) {
        nulls_last = true;
        bits.remove_suffix(10);
      } else if (bits.ends_with(".nullsfirst")) {
        nulls_last = false;
        bits.remove_suffix(11);
      }
      if (bits.ends_with(".desc")) {
        t.desc = true;
        bits.remove_suffix(5);
      } else if (bits.ends_with(".asc")) {
        bits.remove_suffix(4);
      }
      // As the database sorts: nulls after every value going up, before them going down.
      t.nulls_last = nulls_last.value_or(!t.desc);
      t.column = std::string(bits);
      if (!t.column.empty()) order.push_back(std::move(t));
    }
  }
  if (first) base += "?";
}

// `path` with each plain column of its `order` that its `select` leaves out added to it, and the
// columns added: the pager puts the caller's order back by them once every row is in, so a row
// without them would keep the order of its id. The caller takes them off again.
std::pair<std::string, std::vector<std::string>> with_order_columns(std::string_view path) {
  // "/t?select=id,name&order=due.desc" comes back as "/t?select=id,name,due&order=due.desc" with
  // "due" as the added column. A path without a `select`, or one that selects "*", comes back
  // unchanged.
  std::string base;
  std::vector<PageOrderTerm> order;
  split_page_order(path, base, order);
  std::string out(path);
  const auto select_at = out.find("select=", 0);
  // The match must start a parameter: directly after "?" or "&", not at the tail of a longer name.
  if (select_at == std::string::npos || (select_at > 0 && out[select_at - 1] != '?' && out[select_at - 1] != '&')) {
    return {out, {}};
  }
  const std::size_t from = select_at + 7;
  // With no further parameter find gives npos, and the smaller of the two is then the end of the
  // path.
  const std::size_t to = std::min(out.find('&', from), out.size());
  const std::string written = out.substr(from, to - from);
  // The list as the service reads it: encoded commas, brackets and colons as they are meant.
  std::string plain;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Both digits of the code must be there. Codes outside the table are copied as written.
    if (written[i] == '%' && i + 2 < written.size()) {
      const std::string code = written.substr(i + 1, 2);
      const char meant = code == "2C"   ? ','
                         : code == "28" ? '('
                         : code == "29" ? ')'
                         : code == "3A" ? ':'
                         : code == "2A" ? '*'
                                        : 0;
      if (meant) {
        plain += meant;
        i += 2;
        continue;
      }
    }
    plain += written[i];
  }
  std::set<std::string, std::less<>> keys;
  int depth = 0;
  std::string item;
  // The key a row will carry is what stands before the colon: "owner:people(name)" arrives as
  // "owner", so that is the name to compare with the order's columns.
  const auto keep = [&] {
    const auto colon = item.find(':');
    keys.insert(colon == std::string::npos ? item : item.substr(0, colon));
    item.clear();
  };
  // Commas inside brackets separate the columns of an embedded table, not of this one:
  // "id,items(sku,qty),name" yields the keys id, items and name.
  for (char ch : plain) {
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (ch == ',' && depth == 0) {
      keep();
    } else if (depth == 0 && ch != ')') {
      item += ch;
    }
  }
  // The last item has no comma after it to trigger this.
  keep();
  if (keys.contains("*")) return {out, {}};
  std::vector<std::string> added;
  std::string more;
  // The added columns are joined with the same spelling of the comma that the list already uses.
  const std::string comma = written.find("%2C") != std::string::npos ? "%2C" : ",";
  for (const auto& t : order) {
    // An order term such as "data->>x" or one with brackets is no plain member of the row, so it
    // is not added. The lambda takes unsigned char because isalnum is undefined for negative
    // values.
    const bool plain_column = !t.column.empty() && std::all_of(t.column.begin(), t.column.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '_';
    });
    if (!plain_column || keys.contains(t.column)) continue;
    // Remembered as present, so a column named twice in the order is added once.
    keys.insert(t.column);
    added.push_back(t.column);
    more += comma + t.column;
  }
  // `to` is where the select's value ends, so the new columns land before the next "&".
  out.insert(to, more);
  return {out, added};
}

// Runs after the last sort: page_row_before takes a missing column for null, and rows stripped too
// early would all compare equal in it.
void drop_added_columns(std::vector<Json>& rows, const std::vector<std::string>& added) {
  if (added.empty()) return;
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    for (const auto& column : added) row.erase(column);
  }
}

// The row's id as the key filter carries it; none without one.
std::optional<std::string> row_key_text(const Json& row) {
  // A whole number becomes its digits, so 42 gives "42". Fractions, nulls and other kinds count as
  // no id.
  if (!row.is_object()) return std::nullopt;
  const auto id = row.find("id");
  if (id == row.end()) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_integer()) return id->dump();
  return std::nullopt;
}

// -1, 0 or 1 for two present values of one column: numbers by value, texts by their bytes, others
// by their JSON text.
int compare_page_cells(const Json& x, const Json& y) {
  if (x.is_number() && y.is_number()) {
    const double a = x.get<double>(), b = y.get<double>();
    return a < b ? -1 : a > b ? 1 : 0;
  }
  const std::string a = x.is_string() ? x.get<std::string>() : x.dump();
  const std::string b = y.is_string() ? y.get<std::string>() : y.dump();
  return a < b ? -1 : a > b ? 1 : 0;
}

// The ordering for std::stable_sort: the first term that differs decides, and rows equal in all
// terms give false both ways, as the sort requires. A row that is no object, or lacks the column,
// is treated as null there.
bool page_row_before(const std::vector<PageOrderTerm>& order, const Json& a, const Json& b) {
  for (const auto& t : order) {
    const auto x = a.is_object() ? a.find(t.column) : a.end();
    const auto y = b.is_object() ? b.find(t.column) : b.end();
    const bool x_null = !a.is_object() || x == a.end() || x->is_null();
    const bool y_null = !b.is_object() || y == b.end() || y->is_null();
    if (x_null && y_null) continue;
    // Exactly one of the two is null. With nulls last, the row with a value goes first; with nulls
    // first, the null one does. The direction plays no further part, since nulls_last already took
    // it into account.
    if (x_null || y_null) return t.nulls_last ? !x_null : x_null;
    const int c = compare_page_cells(*x, *y);
    if (c != 0) return t.desc ? c > 0 : c < 0;
  }
  return false;
}

}  // namespace

namespace {

// `reads_only` marks the request as a reading one before it is sent. `keep_status` picks the
// sender that leaves the status in front of an error's text, the form insert_keyed_rows tests with
// "409: ".
CloudResult<Json> send_rpc(const CloudClient& client, std::string_view token, std::string_view name, const Json& args,
                           bool reads_only, bool keep_status = false) {
  auto path = RestQuery::rpc(name).build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "POST", *path, token);
  if (reads_only) req.reading();
  req.json(args);
  return keep_status ? send_cloud_json(req) : cloud_send_json(req);
}

CloudResult<Json> send_edge_function(const CloudClient& client, std::string_view token, std::string_view name,
                                     Json body, std::string_view business_id, bool reads_only) {
  auto path = RestQuery::function(name).build();
  if (!path) return std::unexpected(path.error());
  // A null body counts as an empty object. Any other kind is refused before anything is sent,
  // because the business id has to be set as a member.
  if (body.is_null()) body = Json::object();
  if (!body.is_object()) return std::unexpected(CloudError::other("the request body must be an object"));
  // Overwrites a "businessId" the caller may have put in the body.
  body["businessId"] = std::string(business_id);
  auto req = cloud_request(client, "POST", *path, token);
  if (reads_only) req.reading();
  req.json(body);
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  const bool answered = res->status >= 200 && res->status <= 299;
  if (answered && reads_only) {
    // A read's answer that does not read is refused in words, not taken for an empty one.
    if (auto read = read_answer_json(lossy_utf8(res->body)); !read) return read;
  }
  Json answer = json_or_null(lossy_utf8(res->body));
  // Looked at before the status: a function can answer 200 and still carry an "error" text, and on
  // a failed status its own words are preferred to the general error. An empty "error" does not
  // count as one.
  if (answer.is_object()) {
    if (auto it = answer.find("error"); it != answer.end() && it->is_string() && !it->get<std::string>().empty()) {
      return std::unexpected(CloudError::api(it->get<std::string>()));
    }
  }
  if (answered) return answer;
  return std::unexpected(req.error_of(*res));
}

}  // namespace

CloudResult<Json> cloud_rpc(const CloudClient& client, std::string_view token, std::string_view name, const Json& args) {
  return send_rpc(client, token, name, args, false);
}

CloudResult<Json> cloud_rpc_keeping_status(const CloudClient& client, std::string_view token, std::string_view name,
                                           const Json& args) {
  return send_rpc(client, token, name, args, false, true);
}

CloudResult<Json> cloud_read_rpc(const CloudClient& client, std::string_view token, std::string_view name,
                                 const Json& args) {
  return send_rpc(client, token, name, args, true);
}

CloudResult<Json> call_edge_function(const CloudClient& client, std::string_view token, std::string_view name,
                                     Json body, std::string_view business_id) {
  return send_edge_function(client, token, name, std::move(body), business_id, false);
}

CloudResult<Json> read_edge_function(const CloudClient& client, std::string_view token, std::string_view name,
                                     Json body, std::string_view business_id) {
  return send_edge_function(client, token, name, std::move(body), business_id, true);
}

// Anything but a list, such as null or a single object, gives no rows rather than an error.
std::vector<Json> answer_rows(const Json& answer) {
  if (!answer.is_array()) return {};
  return std::vector<Json>(answer.begin(), answer.end());
}

CloudResult<std::vector<Json>> cloud_get_all_pages(const CloudClient& client, std::string_view token,
                                                   std::string_view path, std::size_t most) {
  return read_all_pages(cloud_page_reader(client, std::string(token), false), path, most);
}

// The reader holds the client by reference and owns its copy of the token, so it must not outlive
// the client.
CloudPageRead cloud_page_reader(const CloudClient& client, std::optional<std::string> token, bool keep_status) {
  return [&client, token = std::move(token), keep_status](const std::string& page, bool count) -> CloudResult<CloudPage> {
    auto req = cloud_request(client, "GET", page, token);
    // Asks the service to put the exact total in Content-Range, which content_range_ends uses to
    // stop without one more request.
    if (count) req.header("Prefer", "count=exact");
    auto res = req.send();
    if (!res) return std::unexpected(res.error());
    const std::string body = lossy_utf8(res->body);
    if (res->status < 200 || res->status > 299) {
      auto e = req.error_of(*res);
      return std::unexpected(keep_status ? std::move(e) : strip_status_prefix(std::move(e)));
    }
    // Row by row: a row that cannot be read is kept apart, so the read can name it.
    auto parsed = parse_json_rows(body);
    // An answer that is no list of values holds no rows, as before.
    if (!parsed) return CloudPage{{}, res->header("Content-Range")};
    return CloudPage{std::move(parsed->rows), res->header("Content-Range"), std::move(parsed->unread),
                     parsed->last_unread};
  };
}

CloudResult<std::vector<Json>> read_all_pages(const CloudPageRead& read_page, std::string_view path, std::size_t most,
                                              bool count) {
  // Pages go by key, never by offset: a row arriving between two pages would shift an offset and
  // be read twice. The caller's order is put back once every row is in.
  const PagedRead paging;
  // Rows must carry the columns they are sorted by; `added` notes which ones the caller did not
  // ask for.
  const auto [full_path, added] = with_order_columns(path);
  std::string base;
  std::vector<PageOrderTerm> order;
  split_page_order(full_path, base, order);
  // True when the caller's order is the one the pages come in anyway, ascending id. The rows then
  // need no sort at the end.
  const bool by_id = order.empty() || (order.size() == 1 && order[0].column == "id" && !order[0].desc);
  // Only when the rows come in the caller's order can the read stop at `most`.
  const std::size_t wanted = by_id ? most : std::numeric_limits<std::size_t>::max();
  std::vector<Json> rows;
  std::optional<std::string> last_id;
  // With `most` at 1500 and the order by id, the pages ask for 1000 and then 500. In any other
  // order all rows are read, since the first 1500 of that order may lie anywhere in the table.
  while (rows.size() < wanted) {
    // A page shorter than asked for says nothing: the service may cap its answers lower.
    const std::size_t asked = std::min<std::size_t>(kPage, wanted - rows.size());
    std::string page = base + "&order=id.asc&limit=" + std::to_string(asked);
    // Continues after the last id seen. The id is encoded because it becomes part of an address.
    if (last_id) page += "&id=gt." + percent_encode(*last_id);
    auto answer = read_page(page, count);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto& got = answer->rows;
    // An empty page ends the read, but only if no row was set aside as unreadable.
    if (got.empty() && answer->unread.empty()) break;
    if (!answer->unread.empty()) {
      // Named, not left out: whoever reads the list would take it for whole.
      const UnreadJsonRow& first = answer->unread.front();
      const auto id = row_key_text(first.members);
      const std::string table = base.substr(0, base.find('?'));
      return std::unexpected(CloudError::api(
          "A row of " + std::string(table.substr(table.rfind('/') + 1)) + " from the cloud" +
          (id ? " (id " + *id + ")" : std::string()) + " could not be read here (" + first.reason + ")."));
    }
    const std::size_t received = got.size();
    // Taken before the rows are moved out below, since a moved-from row no longer has its id.
    // Without an id the next page would have no starting point, so the read fails instead of
    // repeating the same page.
    const auto key = row_key_text(got.back());
    if (!key) return std::unexpected(CloudError::api("A row came back without its id."));
    last_id = *key;
    for (auto& r : got) {
      // Guards against an answer that holds more rows than were asked for.
      if (rows.size() == wanted) break;
      rows.push_back(std::move(r));
    }
    // The total counts only rows past the key filter, so it shrinks from page to page: 2500 rows
    // give totals of 2500, 1500 and 500, and the third page with its 500 rows ends the read.
    // Without a total, the loop goes on to an empty page or to `wanted`.
    if (content_range_ends(answer->content_range, received)) break;
  }
  if (!by_id) {
    // Stable, so rows that tie in the caller's order stay in ascending id.
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) { return page_row_before(order, a, b); });
    // Cut only after sorting; cutting earlier would keep the lowest ids instead of the first rows
    // of the caller's order.
    if (rows.size() > most) rows.resize(most);
  }
  drop_added_columns(rows, added);
  return rows;
}

// Five ids in runs of 2 give runs of 2, 2 and 1; no ids give no runs.
std::vector<std::vector<std::string>> in_chunks(const std::vector<std::string>& ids, std::size_t size) {
  std::vector<std::vector<std::string>> out;
  // A size of 0 would never move the loop forward.
  size = std::max<std::size_t>(size, 1);
  for (std::size_t at = 0; at < ids.size(); at += size) {
    out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(at),
                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + size)));
  }
  return out;
}

// Reads in runs so that the ids fit into an address, then joins the runs. The ids should be
// distinct: runs are not compared with each other, so an id standing in two of them can bring its
// row twice. The first run that fails ends the whole read with its error.
CloudResult<std::vector<Json>> read_rows_of_ids(
    const CloudPageRead& read_page, const std::vector<std::string>& ids,
    const std::function<CloudResult<std::string>(const std::vector<std::string>&)>& path_of, bool one_row_each) {
  std::vector<Json> rows;
  std::vector<PageOrderTerm> order;
  std::vector<std::string> added;
  for (const auto& some : in_chunks(ids, kIdsPerRead)) {
    const auto asked = path_of(some);
    if (!asked) return std::unexpected(asked.error());
    // The order's columns stay on the rows until the runs are put together in it.
    const auto [path, more] = with_order_columns(*asked);
    // Order and added columns are noted from the first run that has them and applied to the rows
    // of all runs, so `path_of` must give the same select and order for each run.
    if (added.empty()) added = more;
    if (order.empty()) {
      std::string base;
      split_page_order(path, base, order);
    }
    // With one row per id at most, the run's length is the limit and the total is asked for, which
    // spares the closing empty page. The path is already widened, so read_all_pages finds nothing
    // to add and leaves the sort columns on.
    auto got = one_row_each ? read_all_pages(read_page, path, some.size(), true) : read_all_pages(read_page, path);
    if (!got) return got;
    for (auto& row : *got) rows.push_back(std::move(row));
  }
  // Each run comes in the path's order; the runs together are put in it once more.
  if (!order.empty()) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) { return page_row_before(order, a, b); });
  }
  drop_added_columns(rows, added);
  return rows;
}

// "0-24/25" with 25 received gives true, "0-24/80" with 25 gives false. A header without a
// readable total gives false as well, which only costs the pager another request.
bool content_range_ends(std::string_view range, std::uint64_t received) {
  const auto slash = range.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view total = range.substr(slash + 1);
  // Nineteen digits always fit in 64 unsigned bits, so the sum below cannot wrap.
  if (total.empty() || total.size() > 19) return false;
  std::uint64_t n = 0;
  for (char c : total) {
    if (c < '0' || c > '9') return false;  // "*": the total is not known
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // "At least", not "equal": a total below the received count ends the read too.
  return received >= n;
}

CloudResult<std::int64_t> cloud_count(const CloudClient& client, std::string_view token, std::string_view path) {
  auto req = cloud_request(client, "GET", path, token);
  req.header("Prefer", "count=exact");
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  // The header alone decides, whatever the status: a refusal carries none and so counts 0.
  return content_range_total(res->header("Content-Range"));
}

// Reads the number after the last slash, or the whole text when there is none: "0-24/3573" gives
// 3573. Whatever is not a whole number within 64 signed bits gives 0, so 0 can mean "none" as well
// as "not known".
std::int64_t content_range_total(std::string_view range) {
  for (unsigned char c : range) {
    // A control character other than tab, or a byte beyond printable ASCII, voids the whole
    // header, not just the part before the slash.
    if ((c < 0x20 && c != '\t') || c > 0x7E) return 0;
  }
  const auto slash = range.rfind('/');
  std::string_view total = slash == std::string_view::npos ? range : range.substr(slash + 1);
  bool negative = false;
  if (!total.empty() && (total.front() == '+' || total.front() == '-')) {
    negative = total.front() == '-';
    total.remove_prefix(1);
  }
  if (total.empty()) return 0;
  for (char c : total) {
    if (c < '0' || c > '9') return 0;
  }
  // Leading zeros add no value: only the digits after them must fit in 64 bits.
  const auto first = total.find_first_not_of('0');
  // "000" leaves nothing here, and the loop below then yields 0.
  total = first == std::string_view::npos ? std::string_view{} : total.substr(first);
  // Up to 19 digits cannot wrap the unsigned sum; the exact signed limit is checked after it.
  if (total.size() > 19) return 0;
  std::uint64_t n = 0;
  for (char c : total) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  const auto most = static_cast<std::uint64_t>(INT64_MAX);
  // The negative range reaches one further than the positive: 9223372036854775808 is accepted only
  // with a minus.
  if (n > most + (negative ? 1 : 0)) return 0;
  // INT64_MIN is returned by name because its positive counterpart does not exist in the signed
  // type and could not be negated.
  if (negative) return n == most + 1 ? INT64_MIN : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

CloudResult<std::int64_t> storefront_event_count(const CloudClient& client, std::string_view token,
                                                 std::string_view business_id, std::string_view event_type,
                                                 std::string_view since) {
  // One row with just its id is enough for the body, since the count comes from the header and the
  // limit does not lower that total.
  auto path = RestQuery::table("cloud_storefront_events")
                  .eq("business_id", business_id)
                  .eq("event_type", event_type)
                  .gte("created_at", since)
                  .select("id")
                  .limit(1)
                  .build();
  if (!path) return std::unexpected(path.error());
  return cloud_count(client, token, *path);
}

CloudResult<std::string> google_maps_key(const CloudClient& client, std::string_view token) {
  auto req = cloud_request(client, "POST", "/functions/v1/retail-get-google-maps-key", token);
  // A POST that changes nothing, so it is marked as a reading request.
  req.reading().json(Json::object());
  auto answer = cloud_send_json(req);
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_object()) {
    // An answer without a text under "key" ends in the refusal below, even though the request
    // itself succeeded.
    if (auto it = answer->find("key"); it != answer->end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(CloudError::api("Maps are not set up."));
}

CloudResult<Json> fetch_ai_assistant_status(const CloudClient& client, std::string_view token,
                                            std::string_view business_id) {
  auto answer = cloud_read_rpc(client, token, "ai_assistant_status", Json{{"p_business_id", std::string(business_id)}});
  if (!answer) return answer;
  // The procedure answers with a list of which the first row is the status. An empty list, or an
  // answer that is no list, becomes null and not an error.
  if (answer->is_array() && !answer->empty()) return (*answer)[0];
  return Json(nullptr);
}

CloudResult<Json> save_cloud_setting(const CloudClient& client, std::string_view token, std::string_view business_id,
                                     std::string_view key, std::string_view value) {
  // Together with the merge header this makes the POST an upsert: a second save of the same
  // business and key replaces the value instead of failing as a duplicate.
  auto path = RestQuery::table("cloud_settings").param("on_conflict", "business_id,key").build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "POST", *path, token);
  req.header("Prefer", "resolution=merge-duplicates");
  req.json(Json{{"business_id", std::string(business_id)}, {"key", std::string(key)}, {"value", std::string(value)}});
  return cloud_send_json(req);
}

// A single request without paging, so it returns no more rows than the service puts in one answer.
CloudResult<std::vector<Json>> setup_cloud_get(const CloudClient& client, std::string_view token,
                                               std::string_view path) {
  auto answer = cloud_send_json(cloud_request(client, "GET", path, token));
  if (!answer) return std::unexpected(answer.error());
  return answer_rows(*answer);
}

// True only for a POST to a table that leaves conflicts to fail. A procedure call is none, and
// neither is an upsert, which shows by "on_conflict=" in the path or "resolution=" in the Prefer
// header.
bool plain_table_insert(std::string_view method, std::string_view path, std::string_view prefer) {
  if (method != "POST" || !path.starts_with("/rest/v1/") || path.starts_with("/rest/v1/rpc/")) return false;
  return path.find("on_conflict=") == std::string_view::npos && prefer.find("resolution=") == std::string_view::npos;
}

namespace {

// What makes two attempts the same insert: the table and the rows as asked, without the ids and
// stamps that each attempt makes anew.
std::string insert_key(std::string_view table_path, const Json& rows) {
  // `rows` must be a list here: looping over a single object would visit its members instead of a
  // row. Callers wrap a lone row, so that it gets the same key whichever way it was passed.
  Json asked = rows;
  for (auto& row : asked) {
    if (!row.is_object()) continue;
    for (const char* stamp : {"id", "updated_at", "created_at"}) row.erase(stamp);
  }
  return "insert " + std::string(table_path) + " " + dump_json(asked);
}

// The rows of the table of `table_path` with these ids (distinct): in runs of ids the service's
// address takes, each run paged, so a look-back of more rows than one answer holds finds them all.
CloudResult<std::vector<Json>> rows_by_id(const CloudClient& client, std::string_view token, std::string_view table_path,
                                          const std::vector<std::string>& ids) {
  // Skips the nine characters of "/rest/v1/", which `table_path` must begin with.
  std::string_view table = table_path.substr(9);
  table = table.substr(0, table.find('?'));
  const WriteReadBack own_rows;
  return read_rows_of_ids(cloud_page_reader(client, std::string(token), false), ids,
                          [&](const std::vector<std::string>& some) {
                            return RestQuery::table(table).select("*").in("id", some).build();
                          });
}

// The ids an earlier attempt sent, one per row, when it is remembered for this many rows.
std::vector<std::string> earlier_ids(const CloudClient& client, const std::string& key, std::size_t count) {
  // The ids are kept as one text joined by commas: "a,b" is cut into "a" and "b", in the order of
  // the rows.
  std::vector<std::string> ids;
  if (auto kept = client.unconfirmed.id_for(key)) {
    for (std::size_t at = 0; at <= kept->size();) {
      const auto comma = std::min(kept->find(',', at), kept->size());
      ids.push_back(kept->substr(at, comma - at));
      at = comma + 1;
    }
  }
  // Ids are matched to rows by position. If the number differs, no position can be relied on, and
  // all ids are made new.
  if (ids.size() != count) ids.clear();
  while (ids.size() < count) ids.push_back(new_id());
  return ids;
}

// The insert of `rows` as one attempt of `key`.
CloudResult<Json> insert_keyed_rows(const CloudClient& client, std::string_view token, std::string_view table_path,
                                    Json rows, const std::string& key, std::string_view prefer) {
  // A lone object is wrapped so the steps below see a list, and is sent as an object again.
  const bool single = rows.is_object();
  if (single) rows = Json::array({std::move(rows)});
  // A row keeps an id the caller gave it; the others get this attempt's, or the ids of the
  // earlier attempt of the same rows whose answer was lost.
  const std::vector<std::string> made = earlier_ids(client, key, rows.size());
  std::vector<std::string> ids;
  std::set<std::string> distinct;
  std::string sent;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Json& row = rows[i];
    if (!row.is_object()) continue;
    auto id = row.find("id");
    if (id == row.end() || !id->is_string()) {
      // Set on the row itself before sending: the ids have to be known here for the look-back
      // after a lost answer.
      row["id"] = made[i];
      id = row.find("id");
    }
    // Each id once, because the look-back compares the number of rows found with ids.size(); an id
    // listed twice could never be matched.
    if (distinct.insert(id->get<std::string>()).second) ids.push_back(id->get<std::string>());
  }
  // Keeps the made ids of all rows, also of those that had their own, so that count and positions
  // fit when a retry reads them back.
  for (const auto& id : made) sent += (sent.empty() ? "" : ",") + id;
  auto req = cloud_request(client, "POST", table_path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  req.json(single ? rows[0] : rows);
  // Announced under its key before the request goes out, and held until this function returns.
  const auto ahead = client.unconfirmed.sending(key, sent);
  // The sender that keeps the status in the error's text; the "409: " test below depends on it.
  auto answer = send_cloud_json(req);
  if (answer) {
    client.unconfirmed.landed(key, sent);
    return answer;
  }
  const CloudError& failed = answer.error();
  const bool duplicate = failed.kind == CloudError::Kind::Api && failed.text.starts_with("409: ");
  // Either there are no ids to look for, or the failure rules out that the rows arrived. The key
  // is dropped, so the next attempt starts with new ids.
  if (ids.empty() || (!duplicate && !may_have_landed(failed))) {
    client.unconfirmed.forget(key);
    return answer;
  }
  // The rows may be in the cloud already: an earlier attempt, or this one before its answer
  // broke off. All of them there settle it; none leaves the failure standing.
  auto found = rows_by_id(client, token, table_path, ids);
  if (found && found->size() == ids.size()) {
    client.unconfirmed.landed(key, sent);
    // Answers in the shape the Prefer header asked for: null, or the rows as found. These come as
    // a list even if a single object was sent.
    if (prefer.find("return=representation") == std::string_view::npos) return Json(nullptr);
    return Json(std::move(*found));
  }
  // A conflict without all the rows being found is not settled as this insert's own success, so
  // the refusal stands and the ids are not used again.
  if (duplicate) {
    client.unconfirmed.forget(key);
    return answer;
  }
  // Still open: the rows may arrive yet. A retry then sends the same ids, so rows that landed
  // meanwhile come back as a conflict and are found, not doubled.
  client.unconfirmed.remember(key, sent);
  return answer;
}

}  // namespace

CloudResult<Json> insert_rows_once(const CloudClient& client, std::string_view token, std::string_view table_path,
                                   Json rows, std::string_view prefer) {
  // The key is built before `rows` is moved away in the next statement.
  const std::string key = insert_key(table_path, rows.is_object() ? Json::array({rows}) : rows);
  return insert_keyed_rows(client, token, table_path, std::move(rows), key, prefer);
}

// The key is the caller's `asked` text instead of the rows' content, so two attempts count as the
// same insert even if their rows came out differently. Different inserts into one table need
// different texts.
CloudResult<Json> insert_asked_rows_once(const CloudClient& client, std::string_view token, std::string_view table_path,
                                         Json rows, std::string_view asked, std::string_view prefer) {
  return insert_keyed_rows(client, token, table_path, std::move(rows),
                           "insert " + std::string(table_path) + " asked " + std::string(asked), prefer);
}

std::optional<std::string> earlier_insert_id(const CloudClient& client, std::string_view table_path, const Json& row) {
  auto kept = client.unconfirmed.id_for(insert_key(table_path, Json::array({row})));
  // A comma means that several ids were kept, which is not the one row asked about.
  if (!kept || kept->empty() || kept->find(',') != std::string::npos) return std::nullopt;
  return kept;
}

std::vector<std::string> earlier_insert_ids(const CloudClient& client, std::string_view table_path, const Json& rows) {
  // The memory is asked first because earlier_ids would otherwise make up new ids and pass them
  // off as earlier ones.
  if (!rows.is_array() || rows.empty() || !client.unconfirmed.id_for(insert_key(table_path, rows))) return {};
  return earlier_ids(client, insert_key(table_path, rows), rows.size());
}

// For a call that makes a row whose id the cloud chooses, so the ids cannot be sent along. The
// list of ids before and after shows whether it landed: [a, b] before and [a, b, c] after means c
// was made. Success gives the call's own answer, or the new id as a text when only the comparison
// proved it.
CloudResult<Json> call_making_one_row(const CloudClient& client, const std::string& key,
                                      const std::function<CloudResult<std::vector<std::string>>()>& ids_now,
                                      const std::function<CloudResult<Json>()>& call) {
  const auto made_since = [&](const std::vector<std::string>& before) -> CloudResult<std::optional<std::string>> {
    auto now = ids_now();
    if (!now) return std::unexpected(std::move(now.error()));
    std::vector<std::string> added;
    for (auto& id : *now) {
      if (std::find(before.begin(), before.end(), id) == before.end()) added.push_back(std::move(id));
    }
    // With two or more new ids it cannot be told which one belongs to this call, so none is
    // picked.
    if (added.size() > 1) return std::unexpected(CloudError::other("several rows were made"));
    if (added.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(added.front()));
  };
  // The retry of an attempt whose answer never came: the ids it saw before it went are kept.
  if (auto earlier = client.unconfirmed.id_for(key)) {
    std::vector<std::string> seen;
    // An empty text means the list was empty before, and gives no ids; hence "<" here, unlike the
    // loop in earlier_ids.
    for (std::size_t at = 0; at < earlier->size();) {
      const auto comma = std::min(earlier->find(',', at), earlier->size());
      seen.push_back(earlier->substr(at, comma - at));
      at = comma + 1;
    }
    auto found = made_since(seen);
    // The earlier attempt did land, so the call is not made a second time.
    if (found && *found) {
      client.unconfirmed.landed(key, *earlier);
      return Json(std::move(**found));
    }
  }
  // Without the list before, a lost answer cannot be settled and stays unconfirmed.
  auto before = ids_now();
  std::string seen;
  if (before) {
    for (const auto& id : *before) seen += (seen.empty() ? "" : ",") + id;
  }
  // Without a list from before there is nothing to compare a retry with, so no key is handed over.
  const auto ahead = client.unconfirmed.sending(before ? key : std::string(), seen);
  auto answer = call();
  if (answer && before) {
    client.unconfirmed.landed(key, seen);
    return answer;
  }
  // The outcome is certain, a success or a failure that cannot have landed, so nothing is left to
  // look back for.
  if (answer || !may_have_landed(answer.error())) {
    client.unconfirmed.forget(key);
    return answer;
  }
  if (!before) return answer;
  auto found = made_since(*before);
  if (found && *found) {
    client.unconfirmed.landed(key, seen);
    return Json(std::move(**found));
  }
  // The list from before this attempt is kept, so a row that turns up later still shows as new on
  // the retry.
  client.unconfirmed.remember(key, seen);
  // The answer broke off and the cloud holds nothing of it: nothing was made.
  if (found && !may_land_later(answer.error())) return std::unexpected(CloudError::unreachable());
  return answer;
}

std::pair<std::string, Json> settings_row(std::string_view key, Json value) {
  return {"cloud_settings", Json{{"key", std::string(key)}, {"value", std::move(value)}}};
}

// A missing member, a null one and a value that is no object all give null; callers cannot tell
// them apart.
Json json_member(const Json& value, std::string_view name) {
  if (value.is_object()) {
    if (auto it = value.find(std::string(name)); it != value.end()) return *it;
  }
  return Json(nullptr);
}

std::optional<std::string> business_logo_url(Store& store, std::string_view business_id) {
  // Held until the function returns, so the rows are read under the store's lock.
  auto g = lock_db(store);
  // Descending by key puts "site_logo_url" before "businessLogo". The second is used only when the
  // first is absent or holds no web address.
  auto rows = select_rows(*g, "cloud_settings",
                          "business_id = ?1 AND json_extract(data, '$.key') IN ('site_logo_url', 'businessLogo')",
                          {std::string(business_id)}, "json_extract(data, '$.key') DESC", kEveryRow, 0);
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (auto v = web_address(row)) return v;
  }
  return std::nullopt;
}

// Gives web addresses only: a setting whose value is a plain word such as "blue" comes back as
// none, just like a missing one or a failed read.
std::optional<std::string> cloud_setting_value(Store& store, std::string_view business_id, std::string_view key) {
  auto g = lock_db(store);
  auto rows = select_rows(*g, "cloud_settings", "business_id = ?1 AND json_extract(data, '$.key') = ?2",
                          {std::string(business_id), std::string(key)}, "id", 1, 0);
  if (!rows || rows->empty()) return std::nullopt;
  return web_address(rows->front());
}

}  // namespace pos
