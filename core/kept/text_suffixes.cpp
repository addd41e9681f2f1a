#include "core/kept/text_suffixes.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/core.h>

#include "core/json/json.hpp"
#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/store/meta.hpp"
#include "core/store/trigram_search.hpp"

namespace pos {

// The suffixes of a text of 3 to kSuffixedTextChars characters from each of its characters but
// the last two (positions counted as substr counts them, from the keys of a
// JSON array as long as the text less two), or the empty suffix for anything else but NULL.
// SQLite's lower() folds ASCII letters only, as LIKE does.
std::string text_suffix_rows(std::string_view v, std::string_view source, std::string_view key, bool sale_positions) {
  const std::string from = source.empty() ? std::string() : fmt::format(" FROM {}", source);
  // A text of ASCII alone has as many bytes as characters.
  const std::string positions =
      sale_positions
          ? fmt::format(" AND (p.key % {1} = 0 OR length(CAST({0} AS BLOB)) <> length({0}))", v, kSaleSuffixStride)
          : std::string();
  return fmt::format(
      "SELECT lower(substr({0}, p.key + 1)) AS suffix, {5} AS text FROM {1}{3}json_each('[' || "
      "substr(replace(hex(zeroblob(length({0}) - 2)), '00', ',0'), 2) || ']') AS p WHERE typeof({0}) = 'text' AND "
      "length({0}) <= {2}{6} UNION ALL SELECT '', {5}{4} WHERE {0} IS NOT NULL AND (typeof({0}) <> 'text' OR "
      "length({0}) > {2})",
      v, source, kSuffixedTextChars, source.empty() ? "" : " AS t, ", from.empty() ? "" : from + " AS t",
      key.empty() ? v : key, positions);
}

namespace {

// The texts kept with no suffix of their own (not text, or of fewer than three characters or more
// than kSuffixedTextChars), over the column {0}: the only ones the texts' index holds. Every other
// text is found by its first suffix, the whole text folded, which the suffixes' own key holds.
constexpr std::string_view kUnsuffixedText = "(typeof({0}) <> 'text' OR length({0}) NOT BETWEEN 3 AND {1})";

std::string unsuffixed(std::string_view v) { return fmt::format(fmt::runtime(kUnsuffixedText), v, kSuffixedTextChars); }

}  // namespace

std::string sale_text_tid_sql(std::string_view v) {
  // A text with suffixes is named by its first (from position 0, kept whatever its positions), as
  // `text_suffix_rows` writes it; the few texts sharing that folded suffix are told apart by their
  // own text. The others are looked up in the index of the unsuffixed texts.
  return fmt::format(
      "CASE WHEN {3} THEN (SELECT k.tid FROM {0} AS k WHERE k.text = {2} AND {4}) ELSE (SELECT k.tid FROM {1} AS s "
      "CROSS JOIN {0} AS k ON k.tid = s.tid WHERE s.suffix = lower(substr({2}, 1)) AND k.text = {2}) END",
      kSuffixedTexts, kTextSuffixes, v, unsuffixed(v), unsuffixed("k.text"));
}

std::string sale_text_inserts(std::string_view v) {
  // The text's number is the one just written: the suffixes are written only when the text was.
  return fmt::format(
      "INSERT INTO {0} (text) SELECT {2} WHERE {2} IS NOT NULL AND ({4}) IS NULL; "
      "INSERT INTO {1} (suffix, tid) SELECT s.suffix, last_insert_rowid() FROM ({3}) AS s WHERE changes() = 1 "
      "ON CONFLICT DO NOTHING; ",
      kSuffixedTexts, kTextSuffixes, v, text_suffix_rows(v, "", "", true), sale_text_tid_sql(v));
}

StoreResult<void> keep_sale_texts(Connection& c, const std::string& values) {
  // The values' table is the connection's own, made at its first use and emptied after each: a
  // temporary table made and dropped at every call changes the temporary schema, after which
  // SQLite prepares every statement of the connection again at its next step (the till's sale,
  // its kept work's copies of the triggers), and the sale after each run of a build paid that.
  // Each value's number where it is kept already (found as the triggers find it), in the key's order.
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TEMP TABLE IF NOT EXISTS sale_texts_kept (v, tid, fresh);"
          "DELETE FROM temp.sale_texts_kept;"
          "INSERT INTO temp.sale_texts_kept (v, tid, fresh) SELECT v, {1}, 0 FROM (SELECT DISTINCT v FROM ({0}) "
          "WHERE v IS NOT NULL) ORDER BY v;",
          values, sale_text_tid_sql("v")));
      !r) {
    return r;
  }
  // The texts not kept yet get the numbers after the last (as the table would number them), then
  // their suffixes, in the key's order. A text kept already has its own: every text is numbered in
  // the statement, or the run, that writes its suffixes, and one with suffixes is found by its
  // first. Only the few without suffixes (found by their text) are looked at again, their one
  // empty suffix written where it is missing. Written again for every value, each sale number a
  // till kept with its sale cost the movements' texts a look-up of every suffix once more.
  auto kept = c.execute_batch(fmt::format(
      "UPDATE temp.sale_texts_kept SET tid = (SELECT coalesce(max(tid), 0) FROM {0}) + n.place, fresh = 1 FROM "
      "(SELECT rowid AS r, row_number() OVER (ORDER BY rowid) AS place FROM temp.sale_texts_kept WHERE tid IS NULL) "
      "AS n WHERE temp.sale_texts_kept.rowid = n.r;"
      "INSERT INTO {0} (tid, text) SELECT tid, v FROM temp.sale_texts_kept WHERE fresh ORDER BY tid;"
      "INSERT OR IGNORE INTO {1} (suffix, tid) SELECT * FROM ({2}) ORDER BY 1, 2;",
      kSuffixedTexts, kTextSuffixes,
      text_suffix_rows("t.v",
                       fmt::format("(SELECT n.tid, n.v FROM temp.sale_texts_kept AS n WHERE n.fresh OR {})",
                                   unsuffixed("n.v")),
                       "t.tid", true)));
  auto emptied = c.execute_batch("DELETE FROM temp.sale_texts_kept;");
  if (!kept) return kept;
  return emptied;
}

std::string sale_texts_where(std::string_view condition) {
  return fmt::format("SELECT t.text FROM {} AS s CROSS JOIN {} AS t ON t.tid = s.tid WHERE {}", kTextSuffixes,
                     kSuffixedTexts, condition);
}

std::string sale_texts_in_ranges_sql(const std::vector<std::pair<std::string, std::string>>& bounds,
                                     std::string_view prefixes) {
  std::string sql = sale_texts_where("s.suffix = ''");
  for (const auto& [from, before] : bounds) {
    sql += " UNION ALL " + sale_texts_where(fmt::format("s.suffix >= {} AND s.suffix < {}", from, before));
  }
  if (!prefixes.empty() && !bounds.empty()) {
    // One statement whatever the number of prefixes: each a look-up of the key from the array.
    sql += fmt::format(
        " UNION ALL SELECT t.text FROM json_each({0}) AS x CROSS JOIN {1} AS s CROSS JOIN {2} AS t ON t.tid = s.tid "
        "WHERE s.suffix >= x.value || {3} AND s.suffix < x.value || {4}",
        prefixes, kTextSuffixes, kSuffixedTexts, bounds.front().first, bounds.front().second);
  }
  return sql;
}

StoreResult<SaleSuffixRanges> sale_suffix_ranges(Connection& c, const SuffixRange& range) {
  SaleSuffixRanges out{{range}, {}};
  // A search holding a byte past ASCII is only in texts that are not ASCII, whose every suffix is kept.
  if (std::ranges::any_of(range.from, [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) return out;
  // The runs of ASCII characters kept suffixes begin with, as rows (head, run), each run found among
  // those beginning with its head, one character shorter: the first run of one character; from
  // each run found, the next of its length among those of its head, and the first one character
  // longer among its own. Each is one look-up of the key, about twice as many as there are runs,
  // and one more a run takes those whose range holds a suffix.
  static const std::string sql = [] {
    const auto next = [](std::string_view chars, std::string_view from, std::string_view head) {
      return fmt::format(
          "(SELECT substr(suffix, 1, {1}) FROM {0} WHERE suffix >= {2} AND suffix < {3} || ?3 ORDER BY suffix LIMIT 1)",
          kTextSuffixes, chars, from, head);
    };
    return fmt::format(
        "WITH RECURSIVE found(head, run) AS (SELECT '', {0} UNION ALL SELECT head, {1} FROM found WHERE run IS NOT "
        "NULL UNION ALL SELECT run, {2} FROM found WHERE run IS NOT NULL AND length(run) < ?4) SELECT run FROM found "
        "WHERE run IS NOT NULL AND EXISTS (SELECT 1 FROM {3} WHERE suffix >= run || ?1 AND suffix < run || ?2) ORDER "
        "BY run",
        next("1", "char(1)", "''"), next("length(run)", "head || char(unicode(substr(run, -1)) + 1)", "head"),
        next("length(run) + 1", "run || char(1)", "run"), kTextSuffixes);
  }();
  auto runs = c.query_texts(sql, {range.from, range.before, std::string(1, '\x80'),
                                  std::int64_t{kSaleSuffixStride - 1}});
  if (!runs) return std::unexpected(runs.error());
  out.prefixes = std::move(*runs);
  return out;
}

StoreResult<std::int64_t> suffixes_in_ranges(Connection& c, const SaleSuffixRanges& ranges, std::int64_t cap) {
  std::int64_t suffixes = 0;
  for (const auto& range : ranges.ranges) {
    auto n = suffixes_in_range(c, range, cap - suffixes);
    if (!n) return std::unexpected(n.error());
    suffixes += *n;
    if (suffixes > cap) return suffixes;
  }
  if (ranges.prefixes.empty() || ranges.ranges.empty()) return suffixes;
  const SuffixRange& first = ranges.ranges.front();
  auto behind = c.query_int(
      fmt::format("SELECT count(*) FROM (SELECT 1 FROM json_each(?1) AS x CROSS JOIN {} AS s WHERE s.suffix >= "
                  "x.value || ?2 AND s.suffix < x.value || ?3 LIMIT ?4)",
                  kTextSuffixes),
      {sale_range_prefixes(ranges), first.from, first.before, cap - suffixes + 1});
  if (!behind) return std::unexpected(behind.error());
  return suffixes + *behind;
}

std::string sale_range_prefixes(const SaleSuffixRanges& ranges) { return Json(ranges.prefixes).dump(); }

namespace {

// The sales list searches each sale's number and customer name.
// A background run's inserts keep their texts once for the run (`keep_sale_list_row_texts`).
constexpr std::string_view kSaleTrigger = "text_suffixes_sale";
std::string sale_trigger() {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON {1} WHEN NOT {2} BEGIN {3}{4}END;",
                     kSaleTrigger, kSaleListRows, kRunKeepsRowWorkSql, sale_text_inserts("new.number"),
                     sale_text_inserts("new.customer_name"));
}

// The version of the sales' texts' form: texts kept in another are made again when the store
// opens, from the sales (and, through their own trigger's absence, the stock movements' references).
// (3: the suffixes of an ASCII text kept from its even positions alone. 4: the texts without the
// index of every text, which held each text a second time: a text is found by its first suffix.
// 5: an ASCII text's suffixes from every fourth position alone, a search reading the ranges
// behind the runs of one to three characters kept suffixes begin with.)
constexpr std::string_view kSaleTextsVersion = "5";
constexpr std::string_view kSaleTextsVersionKey = "text_suffixes_version";

// The statements that keep each of `texts` (SQL over new) in `table`, for a trigger's body.
std::string suffix_inserts(std::string_view table, std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const auto text : texts) {
    out += fmt::format("INSERT INTO {} (suffix, text) {} ON CONFLICT DO NOTHING; ", table, text_suffix_rows(text, ""));
  }
  return out;
}

// The union of `columns` of `from` as one column v: the distinct texts a store holds already.
std::string suffixed_values(std::string_view from, std::initializer_list<std::string_view> columns) {
  std::string out = "(";
  for (const auto column : columns) {
    if (out.size() > 1) out += " UNION ";
    out += fmt::format("SELECT {} AS v FROM {}", column, from);
  }
  return out + ")";
}

// A table of kept suffixes kept by `triggers` (the first of them named `first_trigger`), filled
// from `values` (as `suffixed_values` writes them) whenever that trigger was missing: a store made
// before it, or the rows it watches made again, which takes their triggers with them. With a
// `build` named, it is filled in the background by that build instead.
StoreResult<void> create_kept_suffixes(Connection& c, std::string_view table, std::string_view first_trigger,
                                       const std::string& triggers, const std::string& values,
                                       std::string_view build = {}) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                         {std::string(first_trigger)});
  if (!had) return std::unexpected(had.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TABLE IF NOT EXISTS {} (suffix NOT NULL, text NOT NULL, PRIMARY KEY (suffix, text)) WITHOUT ROWID;",
          table));
      !r) {
    return r;
  }
  if (auto r = c.execute_batch(triggers); !r) return r;
  if (*had == 0 && !build.empty()) {
    if (auto r = start_kept_build(c, build); !r) return r;
  } else if (*had == 0) {
    if (auto r = c.execute_batch(fmt::format("INSERT OR IGNORE INTO {} (suffix, text) SELECT * FROM ({}) ORDER BY 1, 2;",
                                             table, text_suffix_rows("t.v", values)));
        !r) {
      return r;
    }
  }
  return tx->commit();
}

// The documents page searches each kept invoice row's number and customer name; a row is kept
// again (deleted and inserted) on every write of its document, so inserts alone see every text.
// The expenses page the same over the kept expense rows' description, number and reference.
constexpr std::string_view kDocumentSuffixesTrigger = "document_text_suffixes_row";
constexpr std::string_view kExpenseSuffixesTrigger = "expense_text_suffixes_row";
// The orders page reads the orders themselves: their number and customer's name, phone and e-mail
// are kept as an order is written and as its document is rewritten in place.
constexpr std::string_view kOrderSuffixesInsert = "order_text_suffixes_insert";

// The orders' searched texts, each as one column v; `where` picks the orders.
std::string order_searched_values(std::string_view where) {
  std::string out = "(";
  for (const auto key : {"order_number", "customer_name", "customer_phone", "customer_email"}) {
    if (out.size() > 1) out += " UNION ";
    out += fmt::format("SELECT json_extract(data, '$.{}') AS v FROM cloud_webshop_orders{}", key, where);
  }
  return out + ")";
}

}  // namespace

StoreResult<void> run_order_text_suffixes_build(Connection& c, std::int64_t from, std::int64_t to) {
  // Texts, not rows: a text once kept stays, so a run only adds what its orders' texts lack.
  auto r = c.execute(fmt::format("INSERT OR IGNORE INTO {} (suffix, text) SELECT * FROM ({}) ORDER BY 1, 2",
                                 kOrderTextSuffixes,
                                 text_suffix_rows("t.v", order_searched_values(" WHERE rowid > ?1 AND rowid <= ?2"))),
                     {from, to});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> create_document_text_suffixes(Connection& c) {
  const auto triggers = fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER INSERT ON invoice_list_rows BEGIN {}END;",
                                    kDocumentSuffixesTrigger,
                                    suffix_inserts(kDocumentTextSuffixes, {"new.f_invoice_number", "new.f_customer_name"}));
  return create_kept_suffixes(c, kDocumentTextSuffixes, kDocumentSuffixesTrigger, triggers,
                              suffixed_values("invoice_list_rows", {"f_invoice_number", "f_customer_name"}));
}

StoreResult<void> create_expense_text_suffixes(Connection& c) {
  const auto triggers = fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {} AFTER INSERT ON expense_list_rows BEGIN {}END;", kExpenseSuffixesTrigger,
      suffix_inserts(kExpenseTextSuffixes, {"new.f_description", "new.f_expense_number", "new.f_reference_number"}));
  return create_kept_suffixes(
      c, kExpenseTextSuffixes, kExpenseSuffixesTrigger, triggers,
      suffixed_values("expense_list_rows", {"f_description", "f_expense_number", "f_reference_number"}));
}

StoreResult<void> create_order_text_suffixes(Connection& c) {
  const auto body = suffix_inserts(kOrderTextSuffixes, {"json_extract(new.data, '$.order_number')",
                                                        "json_extract(new.data, '$.customer_name')",
                                                        "json_extract(new.data, '$.customer_phone')",
                                                        "json_extract(new.data, '$.customer_email')"});
  const auto triggers = fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON cloud_webshop_orders BEGIN {1}END; "
      "CREATE TRIGGER IF NOT EXISTS order_text_suffixes_update AFTER UPDATE OF data ON cloud_webshop_orders BEGIN "
      "{1}END;",
      kOrderSuffixesInsert, body);
  // Each searched text's orders, found from the text (the number's through the registry's index).
  // These begin with the text, so no read of a business's orders takes them for its walk.
  const std::string indexes =
      "CREATE INDEX IF NOT EXISTS cloud_webshop_orders_name_text ON cloud_webshop_orders(json_extract(data, "
      "'$.customer_name'), business_id);"
      "CREATE INDEX IF NOT EXISTS cloud_webshop_orders_phone_text ON cloud_webshop_orders(json_extract(data, "
      "'$.customer_phone'), business_id);"
      "CREATE INDEX IF NOT EXISTS cloud_webshop_orders_email_text ON cloud_webshop_orders(json_extract(data, "
      "'$.customer_email'), business_id);";
  return create_kept_suffixes(c, kOrderTextSuffixes, kOrderSuffixesInsert, triggers + indexes, order_searched_values(""),
                              kOrderTextSuffixes);
}

StoreResult<void> create_text_suffixes(Connection& c) {
  auto version = meta_get(c, kSaleTextsVersionKey);
  if (!version) return std::unexpected(version.error());
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name IN (?1, ?2)",
                         {std::string(kTextSuffixes), std::string(kSuffixedTexts)});
  if (!had) return std::unexpected(had.error());
  const bool current = *version == kSaleTextsVersion && *had == 2;
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (!current) {
    // Another form, or none: made again, with the movements' trigger, which then fills them again.
    if (auto r = put_away_kept_tables(c, {kTextSuffixes, kSuffixedTexts}); !r) return r;
    if (auto r = c.execute_batch(fmt::format(
            "DROP TRIGGER IF EXISTS text_suffixes_sale; DROP TRIGGER IF EXISTS text_suffixes_movement; "
            "DROP TRIGGER IF EXISTS text_suffixes_movement_update; DROP TABLE IF EXISTS {}; DROP TABLE IF EXISTS {};",
            kTextSuffixes, kSuffixedTexts));
        !r) {
      return r;
    }
  }
  // Untyped, so a text found is compared with a row's value without affinity (an index on the
  // value can then serve the comparison, and a number is not taken for its digits). Only the texts
  // without suffixes are indexed by their text (`sale_text_tid_sql`).
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TABLE IF NOT EXISTS {0} (tid INTEGER PRIMARY KEY, text NOT NULL);"
          "CREATE UNIQUE INDEX IF NOT EXISTS {0}_unsuffixed ON {0}(text) WHERE {2};"
          "CREATE TABLE IF NOT EXISTS {1} (suffix NOT NULL, tid INTEGER NOT NULL, PRIMARY KEY (suffix, tid)) "
          "WITHOUT ROWID;",
          kSuffixedTexts, kTextSuffixes, unsuffixed("text")));
      !r) {
    return r;
  }
  // A trigger of the form before the runs kept their own texts is made again; the texts stay as
  // they are, as both forms keep the same.
  auto stale = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1 AND instr(sql, ?2) = 0",
      {std::string(kSaleTrigger), std::string(kRunKeepsRowWorkSql)});
  if (!stale) return std::unexpected(stale.error());
  if (*stale > 0) {
    if (auto r = c.execute_batch(fmt::format("DROP TRIGGER {};", kSaleTrigger)); !r) return r;
  }
  if (auto r = c.execute_batch(sale_trigger() + ";"); !r) return r;
  if (!current) {
    // The texts of the sales the store already holds are kept in the background, unless the list's
    // rows are being made from the first sale: their trigger keeps every sale's texts as it goes.
    auto rows = kept_build_state(c, kSaleListRowsBuild);
    if (!rows) return std::unexpected(rows.error());
    if (rows->whole || rows->mark > 0) {
      if (auto r = start_kept_build(c, kSaleTextsBuild); !r) return r;
    }
    if (auto r = meta_set(c, kSaleTextsVersionKey, kSaleTextsVersion); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> keep_sale_list_row_texts(Connection& c, std::int64_t from, std::int64_t to) {
  // The trigger numbers a text as it first meets it, row after row (a sale's number before its
  // customer's name), unless it is kept already: the same texts get the same numbers here, read
  // before any is written. Then the suffixes of the texts just numbered, in the key's order.
  static const std::string texts = fmt::format(
      "INSERT INTO {0} (tid, text) SELECT ?3 + row_number() OVER (ORDER BY place), v FROM (SELECT v, min(place) AS "
      "place FROM (SELECT v, row_number() OVER (ORDER BY sale, k) AS place FROM (SELECT r.sale AS sale, 0 AS k, "
      "r.number AS v FROM {1} AS r WHERE r.sale > ?1 AND r.sale <= ?2 UNION ALL SELECT r.sale, 1, r.customer_name "
      "FROM {1} AS r WHERE r.sale > ?1 AND r.sale <= ?2) WHERE v IS NOT NULL) GROUP BY v) WHERE ({2}) IS NULL "
      "ORDER BY place",
      kSuffixedTexts, kSaleListRows, sale_text_tid_sql("v"));
  static const std::string suffixes =
      fmt::format("INSERT OR IGNORE INTO {} (suffix, tid) SELECT * FROM ({}) ORDER BY 1, 2", kTextSuffixes,
                  text_suffix_rows("t.v", fmt::format("(SELECT n.tid, n.text AS v FROM {} AS n WHERE n.tid > ?1)",
                                                      kSuffixedTexts),
                                   "t.tid", true));
  auto last = c.query_int(fmt::format("SELECT coalesce(max(tid), 0) FROM {}", kSuffixedTexts));
  if (!last) return std::unexpected(last.error());
  if (auto r = c.execute(texts, {from, to, *last}); !r) return std::unexpected(r.error());
  if (auto r = c.execute(suffixes, {*last}); !r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> run_sale_texts_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The number and name each sale's kept row holds (read from the document as that row reads
  // them); a text kept already is left as it is, so one its trigger reached is kept once.
  return keep_sale_texts(
      c, fmt::format("SELECT json_extract(data, '$.transaction_number') AS v FROM cloud_transactions WHERE rowid > "
                     "{0} AND rowid <= {1} AND business_id IS NOT NULL UNION SELECT json_extract(data, "
                     "'$.customer_name') FROM cloud_transactions WHERE rowid > {0} AND rowid <= {1} AND "
                     "business_id IS NOT NULL",
                     from, to));
}

std::optional<SuffixRange> suffix_range(std::string_view search) { return literal_suffix_range(search_literal(search)); }

std::optional<SuffixRange> literal_suffix_range(std::string literal) {
  std::size_t characters = 0;
  for (const unsigned char ch : literal) {
    if (ch == 0) return std::nullopt;
    characters += (ch & 0xC0) != 0x80 ? 1 : 0;
  }
  if (characters < 3) return std::nullopt;
  for (char& ch : literal) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  // The text just after every text that begins with the literal: its last byte stepped.
  std::string before = literal;
  if (static_cast<unsigned char>(before.back()) == 0xFF) return std::nullopt;
  before.back() = static_cast<char>(static_cast<unsigned char>(before.back()) + 1);
  return SuffixRange{std::move(literal), std::move(before)};
}

std::string suffixed_texts_sql(std::string_view from, std::string_view before, std::string_view table) {
  return fmt::format(
      "SELECT text FROM {0} WHERE suffix = '' UNION ALL SELECT text FROM {0} WHERE suffix >= {1} AND suffix < {2}",
      table, from, before);
}

StoreResult<std::int64_t> suffixes_in_range(Connection& c, const SuffixRange& range, std::int64_t cap,
                                            std::string_view table) {
  return c.query_int(
      fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE suffix >= ?1 AND suffix < ?2 LIMIT ?3)", table),
      {range.from, range.before, cap + 1});
}

}  // namespace pos
