#include "cloud/sync/pull.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/counted_reads.hpp"
#include "core/json/json_rows.hpp"
#include "core/numbering/local_series.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/answered_rows.hpp"
#include "core/store/meta.hpp"
#include "core/store/paid_figures.hpp"
#include "core/store/registry.hpp"
#include "core/store/pulled_versions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/set_aside_rows.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

bool is_installment_table(std::string_view t) {
  return t == "cloud_installment_plans" || t == "cloud_installment_bills" || t == "cloud_installment_plan_items" ||
         t == "cloud_installment_guarantors" || t == "cloud_installment_schedules" ||
         t == "cloud_installment_reminders" || t == "cloud_installment_allocations";
}

// Ids reach the filter percent-encoded: a program-made id is unchanged, anything else cannot add
// a condition.
std::string enc(std::string_view id) { return percent_encode(id); }

int month_index(std::string_view m) {
  static constexpr std::array<std::string_view, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (names[static_cast<std::size_t>(i)] == m) return i;
  }
  return -1;
}

std::optional<std::chrono::sys_seconds> make_time(int year, int mon, int day, int h, int m, int s) {
  if (mon < 0 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  const std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(t));
}

// Newest first, as counted rows are read. A journal line carries no time of its own: its entry's,
// which the cloud stamps as it posts the entry, orders it.
std::string newest_first_order(const MirrorTable& t) {
  if (t.name == "cloud_journal_lines") return "p(created_at).desc,id.desc";
  return "created_at.desc,id.desc";
}

struct PageError {
  CloudError error;
};

TablePullOutcome pull_movements_behind(const PullTarget& products, const PullScope& scope,
                                       const std::optional<std::string>& since, const std::set<std::string>& ids,
                                       std::atomic<bool>& network_lost, Store& store, const CloudClient& client,
                                       std::string_view access_token, const PullOptions& options);

}  // namespace

std::string scope_text(const PullScope& scope) {
  switch (scope.kind) {
    case PullScope::Kind::First:
      return "First { user_id: \"" + scope.id + "\" }";
    case PullScope::Kind::Business:
      return "Business { id: \"" + scope.id + "\" }";
    case PullScope::Kind::Changes:
      return "Changes { id: \"" + scope.id + "\" }";
  }
  return {};
}

std::optional<PullTarget> pull_target(const MirrorTable& t, const PullScope& scope) {
  using S = TableScope;
  PullTarget out{&t, std::nullopt, std::nullopt};
  switch (scope.kind) {
    case PullScope::Kind::First:
      if (t.name == "cloud_settings") {
        out.filter = "key=in.(businessLogo,site_logo_url)";
        return out;
      }
      if (!t.without_business) return std::nullopt;
      if (t.name == "profiles") out.filter = "id=eq." + enc(scope.id);
      if (t.name == "business_members") out.filter = "user_id=eq." + enc(scope.id);
      return out;
    case PullScope::Kind::Business:
      out.business = scope.id;
      switch (t.scope) {
        case S::Business:
          out.filter = "business_id=eq." + enc(scope.id);
          // A reservation the cloud gave back and deleted would go on holding stock here.
          if (t.name == "cloud_inventory_reservations") out.prune = PullPrune{"business_id = ?1", {scope.id}};
          return out;
        case S::BusinessItself:
          out.filter = "id=eq." + enc(scope.id);
          return out;
        case S::Account:
          if (t.name != "profiles") return std::nullopt;
          return out;
        case S::Shared:
          return out;
        case S::Child:
          out.filter = "select=*,p:" + std::string(t.parent_table) + "!" + std::string(t.parent_key) +
                       "!inner(business_id)&p.business_id=eq." + enc(scope.id);
          return out;
      }
      return std::nullopt;
    case PullScope::Kind::Changes:
      if (!t.incremental) return std::nullopt;
      out.business = scope.id;
      if (t.scope == S::Business) {
        out.filter = "business_id=eq." + enc(scope.id);
      } else if (t.scope == S::BusinessItself) {
        out.filter = "id=eq." + enc(scope.id);
      } else {
        return std::nullopt;
      }
      return out;
  }
  return std::nullopt;
}

std::string cursor_from_server_time(std::chrono::sys_seconds server_time) {
  const std::time_t t = (server_time - std::chrono::seconds(300)).time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  const std::string s(text);
  char wd[16] = {}, mon[8] = {}, zone[8] = {};
  int day = 0, year = 0, h = 0, m = 0, sec = 0, used = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &m, &sec,
                  zone, &used) == 8 &&
      used == static_cast<int>(s.size()) && std::string_view(zone) == "GMT") {
    return make_time(year, month_index(mon), day, h, m, sec);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &m, &sec,
                  zone, &used) == 8 &&
      used == static_cast<int>(s.size()) && std::string_view(zone) == "GMT") {
    return make_time(year < 70 ? 2000 + year : 1900 + year, month_index(mon), day, h, m, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wd, mon, &day, &h, &m, &sec, &year,
                  &used) == 7 &&
      used == static_cast<int>(s.size())) {
    return make_time(year, month_index(mon), day, h, m, sec);
  }
  return std::nullopt;
}

TablePullOutcome pull_table(const PullTarget& target, const PullScope& scope, std::atomic<bool>& network_lost,
                            Store& store, const CloudClient& client, std::string_view access_token,
                            const PullOptions& options) {
  using K = TablePullOutcome::Kind;
  if (network_lost.load()) return {K::Offline};
  const MirrorTable& t = *target.table;
  const std::string table(t.name);

  auto fail = [&](const CloudError& e) -> TablePullOutcome {
    if (e.kind == CloudError::Kind::Unreachable) {
      network_lost.store(true);
      return {K::Offline};
    }
    if (e.kind == CloudError::Kind::SessionEnded) return {K::SignedOut};
    TablePullOutcome f{K::Failed};
    f.error = cloud_error_message(e);
    return f;
  };

  // The table's cursor, and the latest mark of the rows commands stored from the cloud's answers
  // as this table's pull begins (core/store/answered_rows.hpp).
  std::optional<std::string> cursor;
  std::int64_t first_mark = 0;
  {
    auto g = lock_db(store);
    if (pulled_from_cursor(t, scope.kind == PullScope::Kind::Business) &&
        !(t.name == "businesses" && scope.kind == PullScope::Kind::First)) {
      if (auto v = meta_get(*g, cursor_key(table, target.business)); v && *v) cursor = **v;
    }
    auto mark = answered_rows_mark(*g);
    if (!mark) return fail(CloudError::store(mark.error()));
    first_mark = *mark;
  }

  // Payment rows are pulled whole: one gone from the cloud (taken back on another till) goes here
  // too, or this till would go on counting it in the paid figures it works out. So are the rows a
  // command deletes, on a whole business's pull: another till's delete reaches this one only so.
  const bool deleted_rows = scope.kind == PullScope::Kind::Business && target.business && t.rows_deleted;
  const bool business_prune = !cursor && target.business &&
                              (is_installment_table(table) || paid_figures_paid_by(table) != nullptr || deleted_rows);
  // A table read by its cursor brings only the rows changed since: which rows the cloud still has
  // is read after it, by their ids alone.
  const bool ids_prune =
      cursor.has_value() && deleted_rows && target.filter && !target.filter->starts_with("select=");
  std::optional<std::string> member_user;
  if (!cursor && t.name == "business_members" && target.filter && target.filter->starts_with("user_id=eq.")) {
    // The filter holds the id encoded; the stored rows hold the user id itself.
    member_user = scope.kind == PullScope::Kind::First ? scope.id : target.filter->substr(11);
  }
  const bool target_prune = !cursor && target.prune.has_value();
  // A changes pull brings a product's new stock figure; the movements behind it are not among the
  // tables such a pull reads, so they come now, for the products it brought. Without them a count
  // here would measure from a figure that holds a movement this till has not seen, and the settle
  // would put that movement right once more when it came.
  const bool figures_pulled = scope.kind == PullScope::Kind::Changes && t.name == "cloud_products" &&
                              target.business.has_value();
  const bool collect = business_prune || member_user.has_value() || target_prune || target.report_ids;
  // `ids_prune` fills `seen` from its own read.
  std::set<std::string> seen;

  // Counted rows come newest first: those this till lacks are mostly the latest, and a late one
  // (pushed after a day offline) is found by going on down until the counts agree.
  const bool counted = target.counted && target.business.has_value() && target.filter.has_value();
  // A child table's filter begins with its embedded parent ("select=*,p:..."): its count and its
  // ids ask for the id beside that parent.
  const bool embedded = target.filter && target.filter->size() > 9 && target.filter->starts_with("select=*,");
  const auto selecting = [&](std::string_view columns) {
    return embedded ? "select=" + std::string(columns) + target.filter->substr(8)
                    : "select=" + std::string(columns) + "&" + *target.filter;
  };
  const std::string newest_first_path =
      counted ? "/rest/v1/" + table + "?" + selecting("*") + "&order=" + newest_first_order(t) : "";
  std::string path = "/rest/v1/" + table;
  if (!target.filter) {
    path += "?select=*&order=id.asc";
  } else if (target.filter->size() > 6 && target.filter->starts_with("select=")) {
    path += "?order=id.asc&" + *target.filter;
  } else {
    path += "?select=*&order=id.asc&" + *target.filter;
  }
  if (cursor) {
    std::string c = *cursor;
    for (std::size_t at = c.find('+'); at != std::string::npos; at = c.find('+', at + 3)) c.replace(at, 1, "%2B");
    path += "&updated_at=gte." + c;
  }

  TablePullOutcome out{K::Pulled};

  // Pages go by key, never by offset: a row arriving or leaving between two pages would shift an
  // offset, and a row would be read twice or not at all. One page of `base` after `after` into
  // `page`, `after` moved to its last id; `last_page` when it is known to end the read. The
  // outcome when it did not come. Counted movements alone go by `offset`: the counts, not the
  // pages, say when the read is whole, and the cloud never removes a movement, so a row arriving
  // only makes one read twice.
  auto get_page = [&](const std::string& base, std::optional<std::string>& after, JsonRowsPage& page,
                      bool& last_page, std::int64_t limit = 0,
                      std::optional<std::int64_t> offset = std::nullopt) -> std::optional<TablePullOutcome> {
    std::string page_path = base + "&limit=" + std::to_string(limit > 0 ? limit : options.page);
    if (offset) {
      page_path += "&offset=" + std::to_string(*offset);
    } else if (after) {
      page_path += "&id=gt." + enc(*after);
    }
    auto req = cloud_request(client, "GET", page_path, access_token);
    req.request.timeout = options.timeout;
    auto res = req.send();
    if (!res) return fail(res.error());
    if (res->status == 401) return fail(CloudError::session_ended());
    if (res->status == 403 || res->status == 404) return TablePullOutcome{K::Refused};
    if (!out.server_time) out.server_time = parse_http_date(res->header("date"));
    if (res->status < 200 || res->status > 299) {
      return fail(CloudError::api(cloud_error_body(res->status, lossy_utf8(res->body))));
    }
    // Row by row: one row the reader refuses is set aside by the caller, the others are taken.
    auto parsed = parse_json_rows(res->body);
    if (!parsed) return fail(CloudError::other(parsed.error().message));
    page = std::move(*parsed);
    if (page.empty()) return std::nullopt;
    // The next page asks for the ids after the last one received, read or not.
    const Json& last = page.last_unread ? page.unread.back().members : page.rows.back();
    const Json* last_key = last.is_object() && last.contains("id") ? &last["id"] : nullptr;
    if (!last_key || !last_key->is_string() || last_key->get_ref<const std::string&>().empty()) {
      return fail(CloudError::other("a row came back without its id"));
    }
    after = last_key->get<std::string>();
    // Only an empty page, or a known total the page holds, ends the read: a service whose row cap
    // is below the page asked for answers shorter pages that are not the last.
    last_page = content_range_ends(res->header("content-range"), static_cast<std::uint64_t>(offset.value_or(0)) + page.size());
    return std::nullopt;
  };
  // How many movements of the counted products the cloud holds that this till lacks, taken as the
  // cloud's count less the movements held here that the cloud has too; none when the cloud gave
  // no total. Held first: a movement that lands meanwhile is in the cloud's count, never only in
  // this till's.
  const std::string count_path = counted ? "/rest/v1/" + table + "?" + selecting("id") + "&limit=1" : "";
  // The movements the read's pages brought: one of this till whose answer was lost, or one set
  // aside, is the cloud's too without being held as the cloud's, and counts as found.
  std::set<std::string> found;
  std::int64_t held_when_counted = 0;
  auto count_missing = [&](std::optional<std::int64_t>& missing) -> std::optional<TablePullOutcome> {
    std::int64_t held = 0;
    {
      // On a reader: at years of history the business's count walks millions of index entries,
      // and the till's sale must not wait for it behind the store's lock.
      auto g = read_db(store);
      auto h = rows_held_from_cloud(*g, t, *target.business, target.counted_products);
      if (!h) return fail(CloudError::store(h.error()));
      auto more = rows_found_not_counted(*g, t, found);
      if (!more) return fail(CloudError::store(more.error()));
      held = *h + *more;
    }
    held_when_counted = held;
    auto req = cloud_request(client, "GET", count_path, access_token);
    req.request.timeout = options.timeout;
    req.header("Prefer", "count=exact");
    auto res = req.send();
    if (!res) return fail(res.error());
    if (res->status == 401) return fail(CloudError::session_ended());
    if (res->status == 403 || res->status == 404) return TablePullOutcome{K::Refused};
    if (res->status < 200 || res->status > 299) {
      return fail(CloudError::api(cloud_error_body(res->status, lossy_utf8(res->body))));
    }
    missing.reset();
    const std::string range = res->header("content-range");
    const auto slash = range.rfind('/');
    const std::string_view total = slash == std::string::npos ? std::string_view{} : std::string_view(range).substr(slash + 1);
    if (!total.empty() && total.size() < 19 && std::ranges::all_of(total, [](char c) { return c >= '0' && c <= '9'; })) {
      missing = std::stoll(std::string(total)) - held;
    }
    return std::nullopt;
  };
  // Whether the counts still say which movements are missing. A cloud that gives no total, or
  // fewer than this till holds (a movement held here that the cloud lost), or more missing than
  // held (a till that never had them), leaves the whole read by key, to its last page.
  bool counts_trusted = counted;
  // The net's read by key, after the counts agreed.
  bool net_reading = false;
  std::int64_t offset = 0;
  std::int64_t pages_read = 0;
  // The ids of the page's rows that could not be read, with why; such a row without an id cannot
  // be told from another and fails the pull as a row without its id does.
  const auto unread_ids = [](const JsonRowsPage& page) -> std::optional<std::vector<std::pair<std::string, std::string>>> {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& u : page.unread) {
      const auto id = u.members.is_object() ? u.members.find("id") : u.members.end();
      if (!u.members.is_object() || id == u.members.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        return std::nullopt;
      }
      out.emplace_back(id->get<std::string>(), u.reason);
    }
    return out;
  };
  // The ids alone of every row of the target the cloud has, by key as the rows' pages go, into
  // `seen`: a big shop's check of which rows went stays cheap.
  const std::string ids_path =
      target.filter ? "/rest/v1/" + table + "?" + selecting("id") + "&order=id.asc" : std::string();
  auto read_ids = [&]() -> std::optional<TablePullOutcome> {
    std::optional<std::string> last_seen;
    for (;;) {
      JsonRowsPage page;
      bool last_page = false;
      if (auto f = get_page(ids_path, last_seen, page, last_page)) return *f;
      if (page.empty()) break;
      const auto unread = unread_ids(page);
      if (!unread) return fail(CloudError::other("a row came back without its id"));
      for (const auto& el : page.rows) {
        if (auto id = el.find("id"); id != el.end() && id->is_string()) seen.insert(id->get<std::string>());
      }
      for (const auto& [id, reason] : *unread) seen.insert(id);
      if (last_page) break;
    }
    return std::nullopt;
  };
  auto prune = [&](const std::string& condition,
                   const std::vector<std::string>& params) -> std::optional<TablePullOutcome> {
    auto g = lock_db(store);
    auto tx = Tx::begin(*g);
    if (!tx) return fail(CloudError::store(tx.error()));
    // A row the cloud answered a command with after the first page was asked for may be missing
    // from every page: it stays.
    auto answered = rows_answered_after(tx->conn(), table, first_mark);
    if (!answered) return fail(CloudError::store(answered.error()));
    seen.insert(answered->begin(), answered->end());
    auto removed = select_ids(tx->conn(), table, condition, params, seen);
    if (!removed) return fail(CloudError::store(removed.error()));
    if (auto c = tx->commit(); !c) return fail(CloudError::store(c.error()));
    out.written += static_cast<std::uint64_t>(*removed);
    return std::nullopt;
  };
  // Of a table whose rows the cloud removes, the ids are read once a pull whatever the counts say:
  // a payment taken back and another recorded between two pulls leave the count as it was, and the
  // paid figures here would go on counting the one gone and miss the new one until the day's net.
  // Those gone go here as the whole read would take them out; the counts then find the new ones.
  bool gone_read = !rows_can_go(t);
  std::optional<std::string> last_id;
  for (bool first_page = true;; first_page = false) {
    std::int64_t page_mark = first_mark;
    if (!first_page) {
      auto g = lock_db(store);
      auto mark = answered_rows_mark(*g);
      if (!mark) return fail(CloudError::store(mark.error()));
      page_mark = *mark;
    }
    JsonRowsPage page;
    bool last_page = false;
    std::int64_t limit = options.page;
    if (counts_trusted) {
      std::optional<std::int64_t> missing;
      if (auto f = count_missing(missing)) return *f;
      if (missing && !gone_read) {
        gone_read = true;
        if (auto f = read_ids()) return *f;
        if (auto f = prune(rows_of_business_condition(t), {*target.business})) return *f;
        // Counted again: the rows this till lacks are found next, or the counts agree now.
        continue;
      }
      if (missing && *missing == 0 && !target.net) break;
      if (missing && *missing == 0) {
        counts_trusted = false;
        net_reading = true;
        last_id.reset();
      } else if (!missing || *missing < 0 || *missing > held_when_counted) {
        counts_trusted = false;
        last_id.reset();
      } else {
        // As many as are missing, then twice as many at each page: a late movement lies below the
        // latest ones, and the pages reach it in a few steps.
        limit = std::min<std::int64_t>(options.page, *missing << std::min<std::int64_t>(pages_read, 20));
      }
    }
    if (auto f = counts_trusted ? get_page(newest_first_path, last_id, page, last_page, limit, offset)
                                : get_page(path, last_id, page, last_page)) {
      return *f;
    }
    if (page.empty()) break;
    offset += static_cast<std::int64_t>(page.size());
    ++pages_read;
    const auto unread = unread_ids(page);
    if (!unread) return fail(CloudError::other("a row came back without its id"));
    std::vector<Json> rows;
    rows.reserve(page.rows.size());
    // Only the counts ask for them: the net's read by key keeps none, however long the history.
    if (counts_trusted) {
      for (const auto& [id, reason] : *unread) found.insert(id);
    }
    for (auto& el : page.rows) {
      if (!el.is_object()) continue;
      el.erase("p");
      if (counts_trusted) {
        if (auto id = el.find("id"); id != el.end() && id->is_string()) found.insert(id->get<std::string>());
      }
      if (collect) {
        if (auto id = el.find("id"); id != el.end() && id->is_string()) seen.insert(id->get<std::string>());
      }
      rows.push_back(std::move(el));
    }
    // A row set aside is still the cloud's: the copy this till has of it stays.
    if (collect) {
      for (const auto& [id, reason] : *unread) seen.insert(id);
    }
    if (!unread->empty()) {
      for (const auto& [id, reason] : *unread) log_warn("pos_cloud::pull", "a row could not be read: {} table={} id={}", reason, table, id);
    }
    if (figures_pulled) {
      // Before the page's figures: when the movements cannot be had, the figures wait too.
      std::set<std::string> products;
      for (const auto& row : rows) {
        if (auto id = row.find("id"); id != row.end() && id->is_string()) products.insert(id->get<std::string>());
      }
      auto moved = pull_movements_behind(target, scope, cursor, products, network_lost, store, client, access_token,
                                         options);
      // Movements this till may not read are not behind any figure it could count from.
      if (moved.kind != K::Pulled && moved.kind != K::Refused) return moved;
    }
    {
      auto g = lock_db(store);
      auto tx = Tx::begin(*g);
      if (!tx) return fail(CloudError::store(tx.error()));
      // A row a command stored from the cloud's answer since the page was asked for is newer than
      // the page's copy.
      auto answered = rows_answered_after(tx->conn(), table, page_mark);
      if (!answered) return fail(CloudError::store(answered.error()));
      if (!answered->empty()) {
        std::erase_if(rows, [&](const Json& row) {
          const auto id = row.find("id");
          return id != row.end() && id->is_string() && answered->contains(id->get_ref<const std::string&>());
        });
      }
      // Before the page is stored, so a number of another till with this till's code is told
      // from one this till gave.
      if (auto noted = note_pulled_numbers(tx->conn(), table, rows); !noted) {
        return fail(CloudError::store(noted.error()));
      }
      const bool movements = table == "cloud_stock_adjustments";
      std::int64_t held_before = 0;
      if (movements && target.arrivals) {
        auto held = last_held_movement(tx->conn());
        if (!held) return fail(CloudError::store(held.error()));
        held_before = *held;
      }
      // A delete made here before the pull has stored the rows that moved these versions goes on
      // the versions held before.
      if (auto noted = note_versions_pulled_over(tx->conn(), table, rows); !noted) {
        return fail(CloudError::store(noted.error()));
      }
      auto written = apply_cloud_rows(tx->conn(), table, rows);
      if (!written) return fail(CloudError::store(written.error()));
      // What could not be read is said where a person looks; what now reads is no longer.
      std::vector<std::string> read_ids;
      for (const auto& row : rows) {
        if (auto id = row.find("id"); id != row.end() && id->is_string()) read_ids.push_back(id->get<std::string>());
      }
      if (auto r = take_back_cloud_rows(tx->conn(), table, read_ids); !r) return fail(CloudError::store(r.error()));
      if (auto r = set_aside_cloud_rows(tx->conn(), table, target.business, *unread); !r) {
        return fail(CloudError::store(r.error()));
      }
      if (movements) {
        // With the movements, in the same commit, what they add to the figures here: a figure
        // behind a movement held would be counted from, and a kill must not leave one.
        if (target.arrivals && !net_reading) {
          auto taken = take_arrived_movements(*tx, *target.arrivals, held_before, target.figures_after);
          if (!taken) return fail(CloudError::store(taken.error()));
        }
        // The page's movements' search entries, into the index in one statement.
        if (auto f = finish_stock_movements(tx->conn()); !f) return fail(CloudError::store(f.error()));
      }
      if (auto c = tx->commit(); !c) return fail(CloudError::store(c.error()));
      out.written += static_cast<std::uint64_t>(*written);
    }
    if (target.business && options.cut && options.cut("page")) {
      network_lost.store(true);
      return {K::Offline};
    }
    out.rows += page.size();
    if (last_page) break;
  }
  // A counted read that went on to the end still went by offset, which a row landing meanwhile
  // shifts: only the read by key is whole.
  out.whole = !counts_trusted && !cursor;
  bool ids_wanted = ids_prune;
  if (ids_wanted) {
    // Nothing of the business here, nothing to take out: the ids are not asked for.
    auto g = lock_db(store);
    auto held = g->query_int("SELECT EXISTS (SELECT 1 FROM \"" + table + "\" WHERE business_id = ?1)",
                             {*target.business});
    if (!held) return fail(CloudError::store(held.error()));
    ids_wanted = *held != 0;
  }
  if (ids_wanted) {
    if (auto f = read_ids()) return *f;
  }

  if (target.report_ids) out.ids.assign(seen.begin(), seen.end());
  // Only a read that went to its end by key says which rows the cloud no longer has: a counted
  // read that the counts ended saw the newest alone.
  if ((business_prune && out.whole) || ids_wanted) {
    if (auto f = prune(rows_of_business_condition(t), {*target.business})) return *f;
  }
  if (member_user) {
    if (auto f = prune("json_extract(data, '$.user_id') = ?1", {*member_user})) return *f;
  }
  if (target_prune) {
    if (auto f = prune(target.prune->condition, target.prune->params)) return *f;
  }
  return out;
}

namespace {

// The movements of `ids` this till lacks (those the cloud took since `since` where it keeps a
// version of a movement), stored as the whole business's are; a cut of a few hundred products keeps
// each query short.
TablePullOutcome pull_movements_behind(const PullTarget& products, const PullScope& scope,
                                       const std::optional<std::string>& since, const std::set<std::string>& ids,
                                       std::atomic<bool>& network_lost, Store& store, const CloudClient& client,
                                       std::string_view access_token, const PullOptions& options) {
  const MirrorTable* movements = find_mirror_table("cloud_stock_adjustments");
  if (!movements) return {TablePullOutcome::Kind::Pulled};
  const std::vector<std::string> all(ids.begin(), ids.end());
  constexpr std::size_t kCut = 200;
  for (std::size_t at = 0; at < all.size(); at += kCut) {
    const std::vector<std::string> some(all.begin() + static_cast<std::ptrdiff_t>(at),
                                        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kCut)));
    auto query = RestQuery::table(movements->name);
    query.eq("business_id", *products.business).in("product_id", some);
    if (since && movements->cloud_version) query.gte("updated_at", *since);
    auto path = query.build();
    const auto q = path ? path->find('?') : std::string::npos;
    if (q == std::string::npos) {
      TablePullOutcome failed{TablePullOutcome::Kind::Failed};
      failed.error = "the movements behind the stock figures could not be asked for";
      return failed;
    }
    PullTarget target{movements, path->substr(q + 1), products.business};
    target.arrivals = products.arrivals;
    target.figures_after = &ids;
    // The service keeps no `updated_at` of a movement, and nothing else it stamps on one says when
    // it came: `created_at` is the till's time of the movement, hours older than the cursor for
    // one pushed after a day offline, and ids are random. So the movements are counted: those of
    // the changed products this till lacks are read, newest first, until the cloud's count of them
    // is what this till holds, and a product changed without a movement reads none.
    if (!movements->cloud_version) {
      target.counted = true;
      target.counted_products = &some;
    }
    auto pulled = pull_table(target, scope, network_lost, store, client, access_token, options);
    if (pulled.kind != TablePullOutcome::Kind::Pulled) return pulled;
  }
  return {TablePullOutcome::Kind::Pulled};
}

}  // namespace
}  // namespace pos
