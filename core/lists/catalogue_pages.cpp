#include "core/lists/catalogue_pages.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/catalog/product_search.hpp"
#include "core/images/pending_photos.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/kept/movement_keys.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/store/list_dates.hpp"
#include "core/lists/list_filters.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/trigram_search.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kListProductsTable = "cloud_products";
constexpr std::string_view kListMovementsTable = "cloud_stock_adjustments";

// A search reads up to this many kept suffixes for the sale movements' references; past it (a
// piece most sale numbers share) the index of every movement costs less.
constexpr std::int64_t kSuffixedMovementMatches = 20000;

// The rowids of the products of `ids`, of any business (the page's own condition still decides),
// found through the products' own index by id: a JSON array, each product once however often its
// id is given.
StoreResult<std::string> product_docs_of(Connection& c, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::string("[]");
  std::string placeholders;
  SqlParams params;
  for (const auto& id : ids) {
    params.emplace_back(id);
    placeholders += fmt::format("{}?{}", placeholders.empty() ? "" : ", ", params.size());
  }
  auto st = c.prepare(fmt::format("SELECT json_group_array(rowid) FROM (SELECT rowid FROM {} WHERE id IN ({}))",
                                  sql_identifier(kListProductsTable), placeholders));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  if (auto row = st->step(); !row) return std::unexpected(row.error());
  return st->text(0);
}

}  // namespace

StoreResult<ListPageResult> query_products_page(Connection& c, std::string_view business_id,
                                                const ProductsQuery& q, ListRowsFrom from) {
  // While its kept rows are made in the background, the list reads the documents.
  if (auto ready = whole_rows_from(c, from, {"cloud_products"}); ready) {
    from = *ready;
  } else {
    return std::unexpected(ready.error());
  }
  static constexpr std::array<std::string_view, 5> kTypes = {"all", "skus", "main", "variants", "bundles"};
  static constexpr std::array<std::string_view, 5> kStocks = {"tracked", "low", "out", "in", "untracked"};
  ListRowsSource source = list_rows_source(kListProductsTable, from);

  WhereClause base = where_business(business_id);
  where_and(base, fmt::format("coalesce({}, 0) = 0 AND {} IS NULL", list_field("is_deleted"), list_field("deleted_at")));
  if (!q.include_hidden.value_or(false)) where_and(base, fmt::format("coalesce({}, 1) = 1", list_field("is_active")));
  if (!q.include_not_for_sale.value_or(false)) {
    where_and(base, fmt::format("coalesce({}, 0) = 0", list_field("not_for_sale")));
  }
  // Past this point a filter reads more than the kept flags.
  const std::string flags_only = base.sql;
  where_search(base, {list_field("name"), list_field("sku"), list_field("barcode")}, opt_view(q.search));
  where_equals(base, list_field("category_id"), opt_view(q.category_id));
  if (q.ids) {
    std::string placeholders;
    for (const auto& id : *q.ids) {
      if (!placeholders.empty()) placeholders += ", ";
      placeholders += add_param(base, id);
    }
    // An empty list asks for no product at all, not for every one.
    where_and(base, q.ids->empty() ? std::string("0") : fmt::format("id IN ({})", placeholders));
    // The kept rows hold no index by id: those of the given ids are read by their keys, each found
    // through the products' own index by id, and the counts and stock value add them in the order
    // the documents' own read meets them (by id through that index, or by name where SQLite
    // walks the business's products: it has no figures of them).
    if (source.kept) {
      auto docs = product_docs_of(c, *q.ids);
      if (!docs) return std::unexpected(docs.error());
      source.candidates = std::move(*docs);
    }
  }
  if (q.photo) {
    const auto photo = trim_ws(*q.photo);
    // A photo picked here and still waiting for its upload counts as there. The id is the listed
    // row's own (the meta table has none), whether the rows are the documents or the kept rows.
    const std::string has = fmt::format(
        "(coalesce({}, '') <> '' OR EXISTS (SELECT 1 FROM meta m WHERE m.key = 'pending_photo:' || id))",
        list_field("image"));
    if (photo == "has") where_and(base, has);
    if (photo == "missing") where_and(base, "NOT " + has);
  }

  std::optional<std::string> type_cond;
  if (auto w = list_filter_word(q.type)) type_cond = list_variant_filter(*w);
  std::optional<std::string> stock_cond;
  if (auto w = list_filter_word(q.stock)) stock_cond = list_stock_filter(*w);

  // The type counts under the stock filter, the stock counts under the type filter, and the
  // listed products' number and stock value, as columns of one pass over the products (each a
  // count or sum under its own condition equals that count or sum over the rows the condition
  // keeps, in the same order), so the catalogue is read once, not four times. From the kept rows,
  // added in the order the documents would be read.
  const auto both = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && b) return std::optional(fmt::format("({}) AND ({})", *a, *b));
    return a ? a : b;
  };
  // Each count over the rows (a row weighing 1) or over the kept classes (a class weighing its rows).
  const auto counts_of = [&](std::string_view weight, std::string_view all) {
    const auto count_of = [&](const std::optional<std::string>& cond) {
      return cond ? fmt::format("coalesce(sum(CASE WHEN {} THEN {} ELSE 0 END), 0)", *cond, weight) : std::string(all);
    };
    std::string out;
    for (const auto word : kTypes) out += count_of(both(stock_cond, list_variant_filter(word))) + ", ";
    for (const auto word : kStocks) out += count_of(both(type_cond, list_stock_filter(word))) + ", ";
    return out + count_of(both(type_cond, stock_cond));
  };
  const auto listed = both(type_cond, stock_cond);
  const auto stock = fmt::format("coalesce(CAST({} AS REAL), 0)", product_stock_sql());
  const auto value = fmt::format("CASE WHEN coalesce({}, 0) = 1 THEN max(0, {}) * {} ELSE 0 END",
                                 list_field("track_stock"), stock, list_money("cost"));
  const std::string summed = listed ? fmt::format("CASE WHEN {} THEN ({}) END", *listed, value) : value;
  const std::string columns = fmt::format("{}, coalesce(sum({}), 0)", counts_of("1", "count(*)"), summed);
  ListPageResult page;
  page.counts.emplace();
  // The counts and total (the first eleven columns of `st`) into the page.
  const auto read_counts = [&](Stmt& st) -> StoreResult<void> {
    int column = 0;
    for (const auto& [prefix, words] : {std::pair{"type:", std::span<const std::string_view>(kTypes)},
                                        std::pair{"stock:", std::span<const std::string_view>(kStocks)}}) {
      for (const auto word : words) {
        auto n = st.int64(column++);
        if (!n) return std::unexpected(n.error());
        (*page.counts)[std::string(prefix) + std::string(word)] = *n;
      }
    }
    auto total = st.int64(column);
    if (!total) return std::unexpected(total.error());
    page.total = *total;
    return {};
  };
  // Filtered by the kept flags alone: the counts from the kept classes, and the stock value alone
  // summed over the walk index in the pass's order (a row's twelve counted conditions were most
  // of the pass's work). Else, or when either cannot answer, the one pass over the rows.
  bool figured = false;
  if (source.kept && base.sql == flags_only) {
    auto value_sum = kept_walk_sum(c, source, columns, base, summed);
    if (!value_sum) return std::unexpected(value_sum.error());
    const auto counted = kept_list_sql(
        kept_product_counts(),
        fmt::format("SELECT {} FROM {} WHERE {}", counts_of("n", "coalesce(sum(n), 0)"), kept_product_counts().kept,
                    base.sql));
    if (*value_sum && counted) {
      auto st = c.prepare(*counted);
      if (!st) return std::unexpected(st.error());
      for (std::size_t i = 0; i < base.params.size(); ++i) {
        if (auto b = st->bind(static_cast<int>(i + 1), base.params[i]); !b) return std::unexpected(b.error());
      }
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (auto r = read_counts(*st); !r) return std::unexpected(r.error());
      page.sum = **value_sum;
      figured = true;
    }
  }
  if (!figured) {
    auto st = source_aggregate(c, source, columns, base);
    if (!st) return std::unexpected(st.error());
    if (auto r = read_counts(*st); !r) return std::unexpected(r.error());
    auto sum = st->real(11);
    if (!sum) return std::unexpected(sum.error());
    page.sum = *sum;
  }

  WhereClause where = base;
  if (type_cond) where_and(where, *type_cond);
  if (stock_cond) where_and(where, *stock_cond);
  if (source.kept) {
    auto rows = source_page_rows(c, source, where, PRODUCT_SORTS, q.window, page.total);
    if (!rows) return std::unexpected(rows.error());
    page.rows = std::move(rows->rows);
  } else {
    auto rows = list_window_rows(c, kListProductsTable, where, PRODUCT_SORTS, q.window);
    if (!rows) return std::unexpected(rows.error());
    page.rows = std::move(*rows);
  }
  mark_pending_photos(c, page.rows);
  return page;
}

namespace {

// The movements list's figures: the counts by kind, and the number and net change of the movements
// the kind filter lists.
struct MovementFigures {
  ListCounts counts;
  std::int64_t total = 0;
  double sum = 0;
};

// Movements of one stored type, as the kept figures or the rows give them: their changes in whole
// millionths, so that adding them is exact.
struct MovementTypeFigures {
  SqlValue type;
  std::int64_t movements = 0;
  std::int64_t millionths = 0;
};

void add_movement_type(std::vector<MovementTypeFigures>& out, SqlValue type, std::int64_t movements,
                       std::int64_t millionths) {
  for (auto& t : out) {
    if (t.type == type) {
      t.movements += movements;
      t.millionths += millionths;
      return;
    }
  }
  out.push_back({std::move(type), movements, millionths});
}

bool movement_type_is_one_of(const SqlValue& type, const std::vector<std::string>& types) {
  const auto* text = std::get_if<std::string>(&type);
  return text && std::ranges::find(types, *text) != types.end();
}

// The figures of the kinds from the movements' types, as the list's conditions count them: a
// type that is not text is in no kind's list. A kind word the list does not know lists them all.
MovementFigures movement_figures_of(const std::vector<MovementTypeFigures>& types,
                                    std::span<const std::string_view> words, std::optional<std::string_view> kind) {
  MovementFigures out;
  const std::vector<std::string>* listed = nullptr;
  if (kind) {
    const auto word = trim_ws(*kind);
    if (!word.empty() && word != "all") listed = stock_movement_kind_types(word);
  }
  for (const auto word : words) {
    const auto* members = stock_movement_kind_types(word);
    std::int64_t n = 0;
    for (const auto& t : types) {
      if (!members || movement_type_is_one_of(t.type, *members)) n += t.movements;
    }
    out.counts[std::string(word)] = n;
  }
  std::int64_t millionths = 0;
  for (const auto& t : types) {
    if (listed && !movement_type_is_one_of(t.type, *listed)) continue;
    out.total += t.movements;
    millionths += t.millionths;
  }
  out.sum = static_cast<double>(millionths) / 1e6;
  return out;
}

// The first ten characters of a bound's instant when they are a day, else none.
std::optional<std::string> bound_day(const LocalTimeSide& side) {
  const std::string_view v = side.text;
  if (v.size() < 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? v[i] != '-' : (v[i] < '0' || v[i] > '9')) return std::nullopt;
  }
  return std::string(v.substr(0, 10));
}

// The smallest text above every text that begins with `day` (its last digit one up).
std::string past_day_texts(std::string day) {
  day.back() = static_cast<char>(day.back() + 1);
  return day;
}

StoreResult<void> read_movement_types(Connection& c, const std::string& sql, const SqlParams& params,
                                      std::vector<MovementTypeFigures>& out) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto movements = st->int64(1);
    if (!movements) return std::unexpected(movements.error());
    auto millionths = st->int64(2);
    if (!millionths) return std::unexpected(millionths.error());
    add_movement_type(out, st->value(0), *movements, *millionths);
  }
}

// The business's movements' types over the whole history or the period of the list's date filter
// (`sides`), from the kept figures: the days wholly inside the
// period from their figures, the days of its bounds from their rows. None when the kept figures
// cannot say: a bound that is no instant, movements whose stored time does not begin with a day
// while the period has a bound, or figures still being made. From `table` (the other movements'
// figures, whose bounds' days read the rows that pass `edge_rows` too) in place of every movement's.
StoreResult<std::optional<std::vector<MovementTypeFigures>>> kept_movement_types(
    Connection& c, std::string_view business_id, const LocalTimeSides& sides,
    std::string_view table = kMovementDaysTable, std::string_view edge_rows = "") {
  using Out = std::optional<std::vector<MovementTypeFigures>>;
  // While the figures are made in the background the rows answer, as they did before them.
  auto build = kept_build_state(c, kMovementFiguresBuild);
  if (!build) return std::unexpected(build.error());
  if (!build->whole) return Out{};
  std::optional<std::string> first, last;
  for (const auto& [side, day] : {std::pair{&sides.from, &first}, std::pair{&sides.to, &last}}) {
    if (!*side) continue;
    if (!(*side)->instant) return Out{};
    *day = bound_day(**side);
    if (!*day) return Out{};
  }
  const std::string business(business_id);
  if (first || last) {
    auto undated = c.query_int(fmt::format("SELECT count(*) FROM {} WHERE business_id = ?1 AND day = ''", table),
                               {business});
    if (!undated) return std::unexpected(undated.error());
    if (*undated > 0) return Out{};
  }
  std::vector<MovementTypeFigures> types;
  std::string sql = fmt::format("SELECT type, movements, millionths FROM {} WHERE business_id = ?1", table);
  SqlParams params{business};
  if (first) {
    params.emplace_back(*first);
    sql += fmt::format(" AND day > ?{}", params.size());
  }
  if (last) {
    params.emplace_back(*last);
    sql += fmt::format(" AND day < ?{}", params.size());
  }
  if (auto r = read_movement_types(c, sql, params, types); !r) return std::unexpected(r.error());
  // The bounds' own days: their rows under the list's own date condition, written as the one
  // range it leaves of the day (the tighter of each pair of sides), so the index walks only that
  // day and not the whole period.
  std::vector<std::string> edges;
  if (first) edges.push_back(*first);
  if (last && last != first) edges.push_back(*last);
  const auto created = list_field("created_at");
  for (const auto& day : edges) {
    WhereClause w = where_business(business_id);
    if (!edge_rows.empty()) where_and(w, std::string(edge_rows));
    const std::string& lower = sides.from && sides.from->text > day ? sides.from->text : day;
    where_and(w, fmt::format("{} >= {}", created, add_param(w, lower)));
    const std::string upper = past_day_texts(day);
    if (sides.to && sides.to->text < upper) {
      where_and(w, fmt::format("{} {} {}", created, sides.to->inclusive ? "<=" : "<", add_param(w, sides.to->text)));
    } else {
      where_and(w, fmt::format("{} < {}", created, add_param(w, upper)));
    }
    SqlParams bound;
    for (const auto& p : w.params) bound.emplace_back(p);
    const auto edge_sql = fmt::format("SELECT {}, 1, {} FROM {} WHERE {}", fmt::format(fmt::runtime(kMovementTypeExpr), ""),
                                      fmt::format(fmt::runtime(kMovementMillionthsExpr), ""),
                                      sql_identifier(kListMovementsTable), w.sql);
    if (auto r = read_movement_types(c, edge_sql, bound, types); !r) return std::unexpected(r.error());
  }
  return Out{std::move(types)};
}

// A page of the movements by change from their kept keys (business, change, id; `keys` the
// business's and the period's condition over them), then their documents by rowid. Smallest first
// the keys are walked in their order. Largest first, the keys read backwards give the changes
// largest first but each change's movements by id descending, where the page orders them by id; so
// the page is read a change at a time: the change of the key at the offset (walking backwards) and
// the count of the keys of larger changes place the page's start within that change, whose keys
// are then read by id, then those of each next smaller change, until the page is full. Every read
// walks at most the offset and the page.
StoreResult<std::vector<Json>> movements_by_change(Connection& c, const WhereClause& keys, const PageWindow& window,
                                                   bool largest_first) {
  const std::string source(kMovementChangeKeys);
  SqlParams params;
  for (const auto& p : keys.params) params.emplace_back(p);
  const std::string at = fmt::format("?{}", params.size() + 1);
  const auto with_change = [&](const SqlValue& v) {
    SqlParams out = params;
    out.push_back(v);
    return out;
  };
  const std::int64_t limit = list_window_limit(window);
  const std::int64_t offset = list_window_offset(window);
  std::vector<std::int64_t> movements;
  const auto read_movements = [&](const std::string& sql, const SqlParams& bound) -> StoreResult<void> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(bound); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      auto movement = st->int64(0);
      if (!movement) return std::unexpected(movement.error());
      movements.push_back(*movement);
    }
  };
  if (!largest_first) {
    if (auto r = read_movements(fmt::format("SELECT movement FROM {} WHERE {} ORDER BY change, id LIMIT {} OFFSET {}",
                                            source, keys.sql, limit, offset),
                                params);
        !r) {
      return std::unexpected(r.error());
    }
  } else {
    const auto change_at = [&](std::string_view condition, std::int64_t skip,
                               const SqlParams& bound) -> StoreResult<std::optional<SqlValue>> {
      auto st = c.prepare(fmt::format("SELECT change FROM {} WHERE {}{} ORDER BY change DESC LIMIT 1 OFFSET {}", source,
                                      keys.sql, condition, skip));
      if (!st) return std::unexpected(st.error());
      if (auto b = st->bind_all(bound); !b) return std::unexpected(b.error());
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::optional<SqlValue>{};
      return std::optional<SqlValue>{st->value(0)};
    };
    auto value = change_at("", offset, params);
    if (!value) return std::unexpected(value.error());
    if (*value) {
      auto above = c.query_int(fmt::format("SELECT count(*) FROM {} WHERE {} AND change > {}", source, keys.sql, at),
                               with_change(**value));
      if (!above) return std::unexpected(above.error());
      std::int64_t skip = offset - *above;
      while (static_cast<std::int64_t>(movements.size()) < limit) {
        if (auto r = read_movements(fmt::format("SELECT movement FROM {} WHERE {} AND change = {} ORDER BY id LIMIT {} "
                                                "OFFSET {}",
                                                source, keys.sql, at, limit - static_cast<std::int64_t>(movements.size()),
                                                skip),
                                    with_change(**value));
            !r) {
          return std::unexpected(r.error());
        }
        skip = 0;
        value = change_at(fmt::format(" AND change < {}", at), 0, with_change(**value));
        if (!value) return std::unexpected(value.error());
        if (!*value) break;
      }
    }
  }
  std::vector<Json> rows;
  if (movements.empty()) return rows;
  // The page's documents in the keys' order, read in the same transaction as the keys.
  auto st = c.prepare(fmt::format("SELECT {} FROM json_each(?1) AS j CROSS JOIN {} AS m ON m.rowid = j.value ORDER BY "
                                  "j.key",
                                  row_document_sql(kListMovementsTable, "m"), sql_identifier(kListMovementsTable)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({Json(movements).dump()}); !b) return std::unexpected(b.error());
  if (auto read = read_documents(*st, rows); !read) return std::unexpected(read.error());
  return rows;
}

// A deep page of the movements by date. Sorted whole, every movement up to the page is read for
// its id (the ties' order), where the movements' index by time gives their times without reading
// them: the time of the movement at the offset (walking the index) and the count of those before
// that time place the page's start among that time's movements, and only the movements from that
// time on are read and sorted. None when a listed movement has no time (SQLite puts those first
// ascending and last descending, which the walk does not place): the page is then sorted whole.
StoreResult<std::optional<std::vector<Json>>> movements_by_date_from(Connection& c, const WhereClause& where,
                                                                     const PageWindow& window, bool newest_first) {
  using Out = std::optional<std::vector<Json>>;
  const std::string table = sql_identifier(kListMovementsTable);
  const std::string created = list_field("created_at");
  SqlParams params;
  for (const auto& p : where.params) params.emplace_back(p);
  // Asked of the business's every movement: one index entry, where the listed ones' condition
  // would walk a period's.
  auto untimed = c.query_int(
      fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE business_id = ?1 AND {} IS NULL LIMIT 1)", table, created),
      {params.front()});
  if (!untimed) return std::unexpected(untimed.error());
  if (*untimed > 0) return Out{};
  const std::int64_t offset = list_window_offset(window);
  std::vector<Json> rows;
  SqlValue at;
  {
    auto st = c.prepare(fmt::format("SELECT {0} FROM {1} WHERE {2} ORDER BY {0} {3} LIMIT 1 OFFSET {4}", created, table,
                                    where.sql, newest_first ? "DESC" : "ASC", offset));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return Out{std::move(rows)};
    at = st->value(0);
  }
  const std::string time = fmt::format("?{}", params.size() + 1);
  params.push_back(at);
  // Counted among the entries up to the offset, as walked for the time: a period's own bound
  // would otherwise start the count at the period's far end.
  auto before = c.query_int(fmt::format("SELECT count(*) FROM (SELECT {0} AS at FROM {1} WHERE {2} ORDER BY {0} {3} LIMIT "
                                        "{4}) WHERE at {5} {6}",
                                        created, table, where.sql, newest_first ? "DESC" : "ASC", offset + 1,
                                        newest_first ? ">" : "<", time),
                            params);
  if (!before) return std::unexpected(before.error());
  auto st = c.prepare(fmt::format("SELECT {} FROM {} WHERE {} AND {} {} {} ORDER BY {} {}, id LIMIT {} OFFSET {}",
                                  row_document_sql(kListMovementsTable), table, where.sql, created,
                                  newest_first ? "<=" : ">=", time, created, newest_first ? "DESC" : "ASC",
                                  list_window_limit(window), offset - *before));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  if (auto read = read_documents(*st, rows); !read) return std::unexpected(read.error());
  return Out{std::move(rows)};
}

}  // namespace

StoreResult<ListPageResult> query_stock_movements_page(Connection& c, std::string_view business_id,
                                                       const MovementsQuery& q) {
  static constexpr std::array<std::string_view, 7> kKinds = {"all",    "sales",     "received", "returned",
                                                             "orders", "transfers", "manual"};
  const StatusBuilder builder = [](std::string_view word, WhereClause&) { return stock_movement_type_filter(word); };

  WhereClause base = where_business(business_id);
  const std::string business_only = base.sql;
  // A search that finds every sale movement (a text inside the till's sale reasons): the
  // business's other movements it finds, whose figures beside every movement's and the other
  // movements' kept ones give its own.
  std::optional<WhereClause> found_others;
  where_equals(base, list_field("product_id"), opt_view(q.product_id));
  if (auto location = list_filter_word(q.location_id)) {
    const auto p = add_param(base, std::move(*location));
    // Stock moved into the location, or moved in an inventory item held there.
    where_and(base, fmt::format("({} = {} OR {} IN (SELECT id FROM cloud_product_inventory WHERE business_id = ?1 AND "
                                "json_extract(data, '$.location_id') = {}))",
                                list_field("to_location_id"), p, list_field("inventory_item_id"), p));
  }
  if (q.search) {
    const auto text = trim_ws(*q.search);
    if (!text.empty()) {
      // A NUL ends LIKE's pattern early, so such a text is left to the LIKE alone.
      const auto phrase = search_literal(text).find('\0') == std::string::npos ? trigram_phrase(text) : std::nullopt;
      const auto p = add_param(base, list_search_pattern(text));
      // The products the text finds; from the products' search index when it can answer, which
      // offers a superset the LIKE then narrows to the same products.
      std::string products = "business_id = ?1";
      if (const auto match = phrase ? product_search_match(text) : std::nullopt) {
        auto candidates = product_search_condition(c, add_param(base, *match));
        if (!candidates) return std::unexpected(candidates.error());
        products = "+" + products + " AND " + *candidates;
      }
      products = fmt::format("SELECT id FROM cloud_products WHERE {0} AND (json_extract(data, '$.name') LIKE {1} "
                             "ESCAPE '\\' OR json_extract(data, '$.sku') LIKE {1} ESCAPE '\\' OR "
                             "json_extract(data, '$.barcode') LIKE {1} ESCAPE '\\')",
                             products, p);
      const auto found = fmt::format("({0} LIKE {1} ESCAPE '\\' OR {2} LIKE {1} ESCAPE '\\' OR {3} IN ({4}))",
                                     list_field("reference"), p, list_field("reason"), list_field("product_id"),
                                     products);
      const bool every_sale = search_finds_every_sale_movement(text);
      if (every_sale && base.sql == business_only) {
        // The other movements as the other movements' index holds them (made whole) that the search
        // finds: the candidates of that index and of the found products, tested by the search.
        found_others = base;
        where_and(*found_others, found);
        if (!phrase) {
          where_and(*found_others, fmt::format("rowid IN (SELECT rowid FROM {})", kMovementOtherSearch));
        } else {
          // Each candidate looked up in the other movements' index, which would otherwise hand
          // SQLite every other movement to start from.
          found_others->sql = "+" + found_others->sql;
          where_and(*found_others, fmt::format("EXISTS (SELECT 1 FROM {0} WHERE rowid = {1}.rowid)", kMovementOtherSearch,
                                               sql_identifier(kListMovementsTable)));
          const auto match = add_param(*found_others, "{reference reason} : " + *phrase);
          where_and(*found_others,
                    fmt::format("rowid IN (SELECT rowid FROM {0} WHERE {0} MATCH {1} UNION ALL SELECT m.rowid FROM "
                                "({2}) AS found CROSS JOIN {3} AS m WHERE m.business_id = ?1 AND json_extract(m.data, "
                                "'$.product_id') IN (+found.id, CAST(found.id AS NUMERIC)))",
                                kMovementOtherSearch, match, products, sql_identifier(kListMovementsTable)));
        }
      }
      where_and(base, found);
      // Every sale movement is found: the candidates would be almost every movement, where the
      // page's walk of the business's movements in its order soon meets its rows.
      if (phrase && !every_sale) {
        // The candidates: movements whose texts the movements' indexes find, and the found products'
        // movements; the LIKE above still decides. The business's own indexes are kept out of the
        // plan ("+"), so SQLite starts from the candidates rather than walking every movement.
        base.sql = "+" + base.sql;
        auto ranges = sale_movement_ranges(c, text, kSuffixedMovementMatches);
        if (!ranges) return std::unexpected(ranges.error());
        const auto match = add_param(base, "{reference reason} : " + *phrase);
        std::string texts;
        if (*ranges) {
          // The sale movements by their references among the kept texts holding the search (through
          // the movements' kept keys of what they name), the others from their own index.
          std::vector<std::pair<std::string, std::string>> bounds;
          for (auto& range : (*ranges)->ranges) {
            auto from = add_param(base, std::move(range.from));
            bounds.emplace_back(std::move(from), add_param(base, std::move(range.before)));
          }
          const auto prefixes =
              (*ranges)->prefixes.empty() ? std::string() : add_param(base, sale_range_prefixes(**ranges));
          texts = fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH {1} UNION ALL SELECT m.rowid FROM ({2}) AS f "
                              "CROSS JOIN {3} AS k CROSS JOIN {4} AS m WHERE k.key = {5} AND m.rowid = k.doc AND "
                              "m.business_id = ?1 AND json_extract(m.data, '$.reference') = f.text",
                              kMovementOtherSearch, match, ranged_texts_sql(bounds, prefixes), kMovementReferenceKeys,
                              sql_identifier(kListMovementsTable), movement_reference_key_sql("f.text"));
          // While the movements a store held before these were made are read into them in the
          // background, those they have not reached are all candidates.
          for (const auto name : {kMovementTextsBuild, kMovementReferenceKeysBuild}) {
            auto build = kept_rows_state(c, name);
            if (!build) return std::unexpected(build.error());
            if (!build->whole) {
              texts += fmt::format(" UNION ALL SELECT rowid FROM {} WHERE rowid > {}",
                                   sql_identifier(kListMovementsTable), build->mark);
            }
          }
        } else {
          // Every movement's index, which holds no positions: the rows with each of the text's
          // trigrams, and those of the movements whose entries wait to be folded in (none once a
          // writer has committed). While it is made in the background, the movements it has not
          // reached are all candidates.
          auto build = kept_build_state(c, kMovementSearchBuild);
          if (!build) return std::unexpected(build.error());
          texts = fmt::format("SELECT rowid FROM movement_search WHERE movement_search MATCH {} UNION ALL SELECT rowid "
                              "FROM {}",
                              add_param(base, trigram_terms(text).value_or(std::string())), kMovementSearchWaiting);
          if (!build->whole) {
            texts += fmt::format(" UNION ALL SELECT rowid FROM {} WHERE rowid > {}", sql_identifier(kListMovementsTable),
                                 build->mark);
          }
        }
        // Each found product's movements come from the movements' index by product: compared
        // without affinity ("+", and the id read as a number for a product id stored as one, which
        // the IN above matches through the id's text affinity), or that index cannot serve.
        where_and(base, fmt::format("rowid IN ({} UNION ALL SELECT m.rowid FROM ({}) AS found CROSS JOIN {} AS m WHERE "
                                    "m.business_id = ?1 AND json_extract(m.data, '$.product_id') IN (+found.id, "
                                    "CAST(found.id AS NUMERIC)))",
                                    texts, products, sql_identifier(kListMovementsTable)));
      }
    }
  }
  // Only the business and the dates: the kept figures can count that.
  const bool whole_business = base.sql == business_only;
  const auto zone = business_tz(c, business_id);
  where_local_time_between(base, list_field("created_at"), opt_view(q.from), opt_view(q.to), zone);

  std::optional<MovementFigures> figures;
  if (whole_business || found_others) {
    const auto sides = local_time_sides(opt_view(q.from), opt_view(q.to), zone);
    auto types = kept_movement_types(c, business_id, sides);
    if (!types) return std::unexpected(types.error());
    if (*types && found_others) {
      // Every movement but the other ones (all found), and the other ones found: the other
      // movements' kept figures taken away, those the search finds among them added.
      auto texts = kept_build_state(c, kMovementTextsBuild);
      if (!texts) return std::unexpected(texts.error());
      std::optional<std::vector<MovementTypeFigures>> others;
      if (texts->whole) {
        auto kept = kept_movement_types(c, business_id, sides, kOtherMovementDaysTable,
                                        fmt::format("rowid IN (SELECT rowid FROM {})", kMovementOtherSearch));
        if (!kept) return std::unexpected(kept.error());
        others = std::move(*kept);
      }
      if (others) {
        for (auto& t : *others) add_movement_type(**types, std::move(t.type), -t.movements, -t.millionths);
        where_local_time_between(*found_others, list_field("created_at"), opt_view(q.from), opt_view(q.to), zone);
        SqlParams bound;
        for (const auto& v : found_others->params) bound.emplace_back(v);
        if (auto r = read_movement_types(c,
                                         fmt::format("SELECT {}, 1, {} FROM {} WHERE {}",
                                                     fmt::format(fmt::runtime(kMovementTypeExpr), ""),
                                                     fmt::format(fmt::runtime(kMovementMillionthsExpr), ""),
                                                     sql_identifier(kListMovementsTable), found_others->sql),
                                         bound, **types);
            !r) {
          return std::unexpected(r.error());
        }
      } else {
        types->reset();
      }
    }
    if (*types) figures = movement_figures_of(**types, kKinds, opt_view(q.kind));
  }
  if (!figures) {
    // Counts, the listed movements and their sum in one pass over the rows.
    // The sum in millionths as the kept figures add it, so a filter does not change its rounding.
    auto read = list_status_figures(c, kListMovementsTable, base, kKinds, builder, opt_view(q.kind),
                                    fmt::format(fmt::runtime(kMovementMillionthsExpr), ""));
    if (!read) return std::unexpected(read.error());
    figures = MovementFigures{std::move(read->counts), read->total, read->sum / 1e6};
  }

  // The change sorts over the whole business (a period at most, every kind) walk their own index up
  // to the page where that passes fewer entries than sorting reads movements: about
  // (offset + limit) * all / listed entries, against every listed movement read from its document.
  WhereClause rows_where = list_with_status(base, opt_view(q.kind), builder);
  bool by_change_keys = false;
  const std::string_view sort = q.window.sort ? std::string_view(*q.window.sort) : std::string_view();
  if ((sort == "change_desc" || sort == "change_asc") && whole_business && rows_where.sql == base.sql &&
      figures->total > 0) {
    double walk = static_cast<double>(list_window_offset(q.window) + list_window_limit(q.window));
    if (q.from || q.to) {
      auto all = kept_movement_types(c, business_id, LocalTimeSides{});
      if (!all) return std::unexpected(all.error());
      std::int64_t movements = 0;
      for (const auto& t : all->value_or(std::vector<MovementTypeFigures>{})) movements += t.movements;
      walk *= static_cast<double>(movements) / static_cast<double>(figures->total);
    }
    // A key passed costs a small share of a document read and sorted. While the keys of a store
    // brought up from an older version are made in the background the documents answer.
    auto kept = movement_keys_whole(c);
    if (!kept) return std::unexpected(kept.error());
    by_change_keys = *kept && walk < 20.0 * static_cast<double>(figures->total);
  }
  ListPageResult out;
  // The date sorts past the first page (date_desc is also the order without a sort).
  const bool by_date = sort.empty() || sort == "date_desc" || sort == "date_asc" ||
                       std::ranges::none_of(MOVEMENT_SORTS, [&](const ListSort& s) { return s.key == sort; });
  std::optional<std::vector<Json>> dated;
  if (by_date && list_window_offset(q.window) > 0) {
    auto read = movements_by_date_from(c, rows_where, q.window, sort != "date_asc");
    if (!read) return std::unexpected(read.error());
    dated = std::move(*read);
  }
  if (dated) {
    out.rows = std::move(*dated);
  } else if (by_change_keys) {
    WhereClause keys{fmt::format("shop = {}", kept::number_of_bound_sql(kMovementShopNumbers)),
                     {std::string(business_id)}};
    keys.sql += movement_keys_period_sql(local_time_sides(opt_view(q.from), opt_view(q.to), zone), keys);
    auto rows = movements_by_change(c, keys, q.window, sort == "change_desc");
    if (!rows) return std::unexpected(rows.error());
    out.rows = std::move(*rows);
  } else {
    auto rows = list_window_rows(c, kListMovementsTable, rows_where, MOVEMENT_SORTS, q.window);
    if (!rows) return std::unexpected(rows.error());
    out.rows = std::move(*rows);
  }
  out.total = figures->total;
  out.counts = std::move(figures->counts);
  out.sum = figures->sum;
  for (auto& row : out.rows) {
    const auto product_id = json_string(row, "product_id");
    if (!product_id) continue;
    // A product that cannot be read leaves the movement without its product fields.
    auto product = get_row(c, kListProductsTable, *product_id);
    if (!product || !*product) continue;
    const Json& doc = **product;
    static constexpr std::array<std::pair<const char*, const char*>, 3> kProductFields = {
        {{"product_name", "name"}, {"product_sku", "sku"}, {"product_unit", "base_unit"}}};
    for (const auto& [field, key] : kProductFields) {
      const auto it = doc.find(key);
      row[field] = it == doc.end() ? Json() : *it;
    }
  }
  return out;
}

}  // namespace pos
