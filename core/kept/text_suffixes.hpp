#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The kept suffixes of the texts a list searches (a sale's number and customer name, and the
// reference of a till sale's stock movement, see movement_texts.hpp): for each
// distinct text, every one of its suffixes of three characters or more, ASCII letters folded as
// LIKE folds them. A text holds the search text exactly where one of its suffixes begins with it,
// so "which texts hold this" is one range of the table's key, however many texts share the
// search's common pieces ("P-T", "-T1" of every sale number), where the trigram index reads an
// entry per row holding each piece.
//
// The sales' table holds (suffix, number of the text in `suffixed_texts`); the other lists' tables
// below hold (suffix, text). Of a text of ASCII alone (a sale number, most names) the sales' table
// keeps the suffixes from every fourth character position only (`kSaleSuffixStride`), a quarter
// of the rows: the search text lies at a position past a kept one exactly where the suffix kept
// before it begins with the one to three characters between and the search text, so a search
// reads its own range and one for each such beginning of a kept suffix (`sale_suffix_ranges`). A
// text holding any other character keeps every suffix.
//
// The table holds texts, not rows: a text once seen stays (a sale deleted or renamed leaves its
// old text behind, which finds no row), so a search joins the found texts to its rows by equality
// and its LIKE still decides. Texts seen again (a customer's next sale, a sale paid later) write
// nothing. A text too long for its suffixes to be kept (`kSuffixedTextChars`), and a value that is
// not text (a number stored as a JSON number), is kept once under the empty suffix, which every
// search's candidates include.
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kTextSuffixes = "text_suffixes";
// The sales' texts themselves, each once under a number: `text_suffixes` names a text by it, so
// a text's every suffix does not copy the whole text again.
inline constexpr std::string_view kSuffixedTexts = "suffixed_texts";
// The same for the texts the documents page searches (a quote's or invoice's number and customer
// name), kept apart so each list's searches count and read only their own texts.
inline constexpr std::string_view kDocumentTextSuffixes = "document_text_suffixes";
// The expenses page's (an expense's description, number and reference, from its kept row) and the
// web-shop orders page's (an order's number and customer's name, phone and e-mail).
inline constexpr std::string_view kExpenseTextSuffixes = "expense_text_suffixes";
inline constexpr std::string_view kOrderTextSuffixes = "order_text_suffixes";

// The longest text whose suffixes are kept; a longer one is always a candidate.
inline constexpr int kSuffixedTextChars = 64;

// The sales' table keeps an ASCII text's suffixes from the positions this divides. A search reads
// past every run of up to three characters kept suffixes begin with (a shop's sale numbers alone
// hold a thousand of three), about a millisecond more than every third position took; every third
// kept 5.4 MB of them at 100,000 one-line sales, every fourth 3.9 MB.
inline constexpr int kSaleSuffixStride = 4;

// Creates the table and the trigger that keeps the sales' numbers and names in it; the texts of
// the sales a store made before it (or under another version) already holds are kept in the
// background (core/kept/kept_builds.hpp). A search takes them only once that build is whole.
StoreResult<void> create_text_suffixes(Connection& c);
inline constexpr std::string_view kSaleTextsBuild = "text_suffixes";
// The build's run: the texts of the sales of rowids in (from, to].
StoreResult<void> run_sale_texts_build(Connection& c, std::int64_t from, std::int64_t to);

// The sales' trigram index of the release before the kept texts (transaction_search: the
// full-text table of every sale's number and customer name, and its triggers, which keep it as the
// sales are written). It stays while the list's kept rows or their texts are made in the
// background, so a search meanwhile finds its candidates there rather than in every document; once
// both are whole the kept suffixes find them, and a piece too many texts hold is tested on every
// sale, which its trigrams would have named nearly all of. At open it is dropped where the rows
// and texts are whole, where it is of another form, or where a build of its own was making it.
StoreResult<void> settle_transaction_search(Connection& c);
// Left to drop by the rows' and the texts' builds (`KeptBuild::left_to_drop`): once both are whole,
// the index in steps of its own after the last run (which at a million sales held the lock for all
// of it): its triggers, then its rows a piece of some 1 MB a step, then the index. A start that
// finds it part way drops what is left (`settle_transaction_search`).
StoreResult<bool> drop_transaction_search_left(Connection& c, bool drop);
// Sets the pieces the index's rows are taken out in to about `bytes` each for a test's small
// fixture; the bound before comes back when it ends.
class SearchPieceBytesForTests {
 public:
  explicit SearchPieceBytesForTests(std::int64_t bytes);
  ~SearchPieceBytesForTests();
  SearchPieceBytesForTests(const SearchPieceBytesForTests&) = delete;
  SearchPieceBytesForTests& operator=(const SearchPieceBytesForTests&) = delete;

 private:
  std::int64_t before_;
};
// Before the rows' or the texts' last run, on a reader: the tables dropped with the index read
// through, so the drop finds their pages in the disk's cache.
void read_transaction_search_drops(Store& s);
// Whether the index is there: kept only whole and only while the rows or the texts are made.
StoreResult<bool> transaction_search_kept(Connection& c);
// The index and its triggers as that release made them (their text in sqlite_master).
std::vector<std::string> release_before_search_sql();

// Creates the documents' table and the trigger on the kept invoice rows that keeps it, filling it
// from those rows whenever the trigger was missing (a store made before it, or kept rows made
// again, which takes their triggers with them).
StoreResult<void> create_document_text_suffixes(Connection& c);
// The same for the kept expense rows.
StoreResult<void> create_expense_text_suffixes(Connection& c);
// The orders' table, its triggers on the orders, and the indexes that find an order by each text
// it is searched in; filled from the orders whenever its insert trigger was missing, in the
// background: the build of core/kept/kept_builds.hpp named `kOrderTextSuffixes`, whose run over
// the orders' rowids in (from, to] is `run_order_text_suffixes_build`. Until it is whole the
// orders page searches the orders themselves.
StoreResult<void> create_order_text_suffixes(Connection& c);
StoreResult<void> run_order_text_suffixes_build(Connection& c, std::int64_t from, std::int64_t to);

// The keys of the suffixes that begin with the search text as the lists' LIKE takes it (trimmed,
// without "%", ASCII letters folded): [from, before). None when the text is shorter than three
// characters or holds a NUL (which ends LIKE's pattern early), which the LIKE alone then decides.
struct SuffixRange {
  std::string from;
  std::string before;
};
std::optional<SuffixRange> suffix_range(std::string_view search);

// The same for a text taken exactly as it stands (not trimmed, "%" kept).
std::optional<SuffixRange> literal_suffix_range(std::string literal);

// The rows (suffix, text) kept for the value `v`, read from `source` ("" when `v` needs none, as a
// column of new in a trigger; else a FROM item whose rows are named t); `key`, when given, is the
// second column in place of `v`. With `sale_positions`, an ASCII text's suffixes from the positions
// `kSaleSuffixStride` divides alone, as the sales' table keeps them.
std::string text_suffix_rows(std::string_view v, std::string_view source, std::string_view key = "",
                             bool sale_positions = false);

// The number of the sales' kept text equal to the value `v` (SQL), NULL where none is kept.
std::string sale_text_tid_sql(std::string_view v);

// The statements of a trigger's body that keep the value `v` (SQL over new) among the sales'
// texts: the text unless it is kept already, then its suffixes.
std::string sale_text_inserts(std::string_view v);

// Keeps among the sales' texts every value of `values` (a statement of one column, v) that they
// do not hold yet, with its suffixes.
StoreResult<void> keep_sale_texts(Connection& c, const std::string& values);

// Keeps the texts of the sales list's kept rows of sales in (from, to] as the rows' insert trigger
// keeps them a row at a time, for a background run whose inserts held a `RunKeepsRowWork`
// (core/kept/background_runs.hpp): each text not kept yet numbered in the order those inserts
// meet it, its suffixes with it.
StoreResult<void> keep_sale_list_row_texts(Connection& c, std::int64_t from, std::int64_t to);

// A statement of one column, `text`: the sales' kept texts with a suffix that passes `condition`
// (over s.suffix).
std::string sale_texts_where(std::string_view condition);

// Ranges of the sales' kept suffixes: each of `ranges` as it stands, and the first of them also
// behind each of `prefixes` (its bounds each following the prefix).
struct SaleSuffixRanges {
  std::vector<SuffixRange> ranges;
  std::vector<std::string> prefixes;
};

// The ranges of the sales' kept suffixes whose texts hold the search text of `range`: the range
// itself and, unless the search holds a byte past ASCII, the same behind each run of one to three
// ASCII characters (fewer than `kSaleSuffixStride`) a kept suffix begins with, where that range
// holds a suffix. The runs are found by skip-scans of the key, a few look-ups for each run there is.
StoreResult<SaleSuffixRanges> sale_suffix_ranges(Connection& c, const SuffixRange& range);

// The number of the sales' kept suffixes in the ranges, counted up to `cap` + 1.
StoreResult<std::int64_t> suffixes_in_ranges(Connection& c, const SaleSuffixRanges& ranges, std::int64_t cap);

// The prefixes of `ranges` as the parameter `sale_texts_in_ranges_sql` reads them: a JSON array.
std::string sale_range_prefixes(const SaleSuffixRanges& ranges);

// A statement of one column, `text`: the sales' kept texts in the ranges whose bounds are the given
// parameters (each pair "?3", "?4"), those of the first also behind each prefix of the parameter
// `prefixes` (as `sale_range_prefixes` writes them; none when empty), with the texts every search
// includes.
std::string sale_texts_in_ranges_sql(const std::vector<std::pair<std::string, std::string>>& bounds,
                                     std::string_view prefixes = {});

// A statement of one column, `text`: every text of one of the other lists' tables holding the
// range's search text, with the texts every search includes; `from` and `before` are the range's
// bound parameters ("?3"). (The sales' texts take `sale_suffix_ranges`.)
std::string suffixed_texts_sql(std::string_view from, std::string_view before, std::string_view table);

// The number of suffixes in the range, counted up to `cap` + 1.
StoreResult<std::int64_t> suffixes_in_range(Connection& c, const SuffixRange& range, std::int64_t cap,
                                            std::string_view table = kTextSuffixes);

}  // namespace pos
