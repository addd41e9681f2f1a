#include "core/store/text_suffixes.hpp"

#include <fmt/core.h>

#include "core/store/sales_figures_index.hpp"
#include "core/store/trigram_search.hpp"

namespace pos {

// The suffixes of a text of 3 to kSuffixedTextChars characters from each of its characters but
// the last two (positions counted as substr counts them, from the keys of a
// JSON array as long as the text less two), or the empty suffix for anything else but NULL.
// SQLite's lower() folds ASCII letters only, as LIKE does.
std::string text_suffix_rows(std::string_view v, std::string_view source) {
  const std::string from = source.empty() ? std::string() : fmt::format(" FROM {}", source);
  return fmt::format(
      "SELECT lower(substr({0}, p.key + 1)), {0} FROM {1}{3}json_each('[' || substr(replace(hex(zeroblob(length({0}) "
      "- 2)), '00', ',0'), 2) || ']') AS p WHERE typeof({0}) = 'text' AND length({0}) <= {2} "
      "UNION ALL SELECT '', {0}{4} WHERE {0} IS NOT NULL AND (typeof({0}) <> 'text' OR length({0}) > {2})",
      v, source, kSuffixedTextChars, source.empty() ? "" : " AS t, ", from.empty() ? "" : from + " AS t");
}

namespace {

// The sales list searches each sale's number and customer name. A text kept already is left as it
// is by the upsert's own clause: an OR IGNORE inside a trigger gives way to the conflict rule of
// the statement that fired it.
std::string sale_trigger() {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS text_suffixes_sale AFTER INSERT ON {0} BEGIN "
      "INSERT INTO {1} (suffix, text) {2} ON CONFLICT DO NOTHING; INSERT INTO {1} (suffix, text) {3} ON CONFLICT DO "
      "NOTHING; END;",
      kSaleListRows, kTextSuffixes, text_suffix_rows("new.number", ""), text_suffix_rows("new.customer_name", ""));
}

// The documents page searches each kept invoice row's number and customer name; a row is kept
// again (deleted and inserted) on every write of its document, so inserts alone see every text.
constexpr std::string_view kDocumentSuffixesTrigger = "document_text_suffixes_row";

std::string document_trigger() {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER INSERT ON invoice_list_rows BEGIN "
      "INSERT INTO {1} (suffix, text) {2} ON CONFLICT DO NOTHING; INSERT INTO {1} (suffix, text) {3} ON CONFLICT DO "
      "NOTHING; END;",
      kDocumentSuffixesTrigger, kDocumentTextSuffixes, text_suffix_rows("new.f_invoice_number", ""),
      text_suffix_rows("new.f_customer_name", ""));
}

}  // namespace

StoreResult<void> create_document_text_suffixes(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                         {std::string(kDocumentSuffixesTrigger)});
  if (!had) return std::unexpected(had.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TABLE IF NOT EXISTS {} (suffix NOT NULL, text NOT NULL, PRIMARY KEY (suffix, text)) WITHOUT ROWID;",
          kDocumentTextSuffixes));
      !r) {
    return r;
  }
  if (auto r = c.execute_batch(document_trigger() + ";"); !r) return r;
  if (*had == 0) {
    const auto values =
        "(SELECT f_invoice_number AS v FROM invoice_list_rows UNION SELECT f_customer_name FROM invoice_list_rows)";
    if (auto r = c.execute_batch(fmt::format("INSERT OR IGNORE INTO {} (suffix, text) SELECT * FROM ({}) ORDER BY 1, 2;",
                                             kDocumentTextSuffixes, text_suffix_rows("t.v", values)));
        !r) {
      return r;
    }
  }
  return tx->commit();
}

StoreResult<void> create_text_suffixes(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {std::string(kTextSuffixes)});
  if (!had) return std::unexpected(had.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // Untyped, so a text found is compared with a row's value without affinity (an index on the
  // value can then serve the comparison, and a number is not taken for its digits).
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TABLE IF NOT EXISTS {} (suffix NOT NULL, text NOT NULL, PRIMARY KEY (suffix, text)) WITHOUT ROWID;",
          kTextSuffixes));
      !r) {
    return r;
  }
  if (auto r = c.execute_batch(sale_trigger() + ";"); !r) return r;
  if (*had == 0) {
    // A store made before the table: every distinct text its sales hold, in the key's order.
    const auto values = fmt::format("(SELECT number AS v FROM {0} UNION SELECT customer_name FROM {0})", kSaleListRows);
    if (auto r = c.execute_batch(fmt::format("INSERT OR IGNORE INTO {} (suffix, text) SELECT * FROM ({}) ORDER BY 1, 2;",
                                             kTextSuffixes, text_suffix_rows("t.v", values)));
        !r) {
      return r;
    }
  }
  return tx->commit();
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
