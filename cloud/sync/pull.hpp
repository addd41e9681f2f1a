#pragma once
// The pull of one cloud table into its mirror table: which rows a scope covers, the resume cursor
// of the incremental tables, and the paged read that never overwrites a row with unpushed changes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "cloud/sync/stock_arrivals.hpp"
#include "core/store/meta.hpp"
#include "core/store/registry.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PullScope {
  enum class Kind { First, Business, Changes };
  Kind kind = Kind::First;
  std::string id;  // the user id for First, else the business id

  static PullScope first(std::string user_id) { return {Kind::First, std::move(user_id)}; }
  static PullScope business(std::string id) { return {Kind::Business, std::move(id)}; }
  static PullScope changes(std::string id) { return {Kind::Changes, std::move(id)}; }
  bool operator==(const PullScope&) const = default;
};

// "First { user_id: \"..\" }" and the like, for the log.
std::string scope_text(const PullScope& scope);

// Local rows of the target that the cloud no longer has: those `condition` covers (its params
// bound in order) and no page brought are removed once every page is stored, rows with unpushed
// changes aside.
struct PullPrune {
  std::string condition;
  std::vector<std::string> params;
};

struct PullTarget {
  const MirrorTable* table = nullptr;
  std::optional<std::string> filter;    // appended to the request's query
  std::optional<std::string> business;  // none in the First scope
  std::optional<PullPrune> prune;       // read without a cursor only
  bool report_ids = false;              // the outcome lists the ids of the rows received
  // What the figures here were before the pull: each page of movements adds to them as it is
  // stored (cloud/sync/stock_arrivals.hpp). None in the First scope.
  const StockArrivals* arrivals = nullptr;
  // Movements only: the products whose figures the pull writes right after them (a changes pull's
  // page of products). Until then, or when the pull stops first, each is moved by them too.
  const std::set<std::string>* figures_after = nullptr;
  // Movements only, read newest first, a page at a time, until the cloud holds none this till
  // lacks: the two counts are taken before each page. A movement has no version on the cloud, so a
  // pull cannot ask for those changed since. Those of `counted_products`, or without them all the
  // business's.
  bool counted = false;
  const std::vector<std::string>* counted_products = nullptr;
  // With `counted`: once the counts agree, every movement is read by key too. Those it brings the
  // counts hid (one held here that the cloud lacks evened them out), long on the cloud, so their
  // figures came with the pulls since: they are stored without adding to the figures here.
  bool net = false;
};

struct TablePullOutcome {
  enum class Kind { Pulled, Refused, SignedOut, Offline, Failed };
  Kind kind = Kind::Pulled;
  std::uint64_t rows = 0;
  std::uint64_t written = 0;
  std::optional<std::chrono::sys_seconds> server_time;
  std::string error;             // Failed only
  std::vector<std::string> ids;  // Pulled, when the target asks for them
  // Pulled, every row of the target read by key to the last page (not a counted read the counts
  // ended, which can miss a movement whose count another evens out).
  bool whole = false;
};

struct PullOptions {
  std::int64_t page = 1000;
  std::chrono::milliseconds timeout{60000};
  // Tests only: the program killed inside a pull of a business. Asked at each point where the pull
  // has just committed something ("page", "tables", "figures"); answering true ends it there with
  // nothing after it done, as a kill would. Once it has answered true it must go on doing so.
  std::function<bool(std::string_view)> cut;
};

// The target of `table` in `scope`, or none when the scope does not pull it.
std::optional<PullTarget> pull_target(const MirrorTable& table, const PullScope& scope);
// The cursor written after a pull: the server's time less 300 s, whole seconds, "+00:00".
std::string cursor_from_server_time(std::chrono::sys_seconds server_time);
// An HTTP date in any of its three forms; none for anything else (non-printable bytes included).
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// Reads every covered row page by page. Never fails: every problem is an outcome.
TablePullOutcome pull_table(const PullTarget& target, const PullScope& scope, std::atomic<bool>& network_lost,
                            Store& store, const CloudClient& client, std::string_view access_token,
                            const PullOptions& options = {});

}  // namespace pos
