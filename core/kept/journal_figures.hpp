#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The journal's posted figures kept beside the mirror, so the trial balance and the statements
// read a few rows per day and account instead of every line of the history up to their end:
// "journal_line_figures" holds which lines count (a line of a posted entry, on a text account),
// keyed by the line's entry and itself, and "journal_day_figures" their sums by business, day and
// account. Triggers on the journal's two mirror tables keep the lines (so a pull, a manual entry, a
// rebuild or a restore keep them alike), and triggers on the lines keep the sums, reading what a
// line counts from its two documents: a kept line is taken away before either changes.
//
// "journal_ledger_lines" holds, of each kept line the account ledger counts, the texts, numbers
// and sort keys the ledger reads from the line and its entry, keyed in the ledger's order, kept by
// two triggers on the kept lines, so a ledger reads no document. A kept line is taken away before
// its documents change, so its ledger row is found by that row's own key (no index by line). Its
// amounts are whole cents where those give the number back (journal_ledger_amount_sql reads
// them), the common source types small numbers (journal_ledger_source_sql), and the entry's
// `created_at` is a rank and a rest (journal_created_rank_sql); the business and account are a
// number that "journal_ledger_accounts" gives them.
//
// "journal_day_entries" counts, by business and day, the entries that have a kept line, so the
// journal by month reads a row per day.
//
// The day sums are kept in millionths, as integers: sums that are added to and taken from line by
// line never drift, and the readers round to cents. Each is two integers, high * 10^12 + low
// millionths, as one would overflow past 9.2e12 of the currency (a shop in a currency of small
// units over years, or one large entry).
//
// A store whose figures are missing or of another form gets them made in the background
// (core/kept/kept_builds.hpp); until they are whole, the reads work them out from the documents
// (`journal_read_sql`), with the same answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/store/store.hpp"
#include "core/util/text.hpp"

namespace pos {

// An entry not posted, as the statements count them (also the condition of the index that serves
// that count: the query must write it exactly).
inline constexpr std::string_view kEntryNotPostedSql = "coalesce(json_extract(data, '$.is_posted'), 0) <> 1";

// An entry whose document names another business than its column (or none), and a line on no text
// account, naming its entry other than by text or with a debit of true or false (kept as 1 and 0,
// no amount to the readers): the rows whose kept lines differ from what the
// readers that join every line to its entry count. Each is the condition of an index that finds
// them (a query must write it exactly); a pulled journal has none.
inline constexpr std::string_view kEntryBusinessApartSql = "json_extract(data, '$.business_id') IS NOT business_id";
inline constexpr std::string_view kLineApartSql =
    "typeof(json_extract(data, '$.account_id')) <> 'text' OR json_type(data, '$.journal_entry_id') IS NOT 'text' OR "
    "json_type(data, '$.debit') IN ('true', 'false')";

// SQL of the document key `key` of the row `alias` read as text (whole, a NUL in it kept:
// document_text_sql), `fallback` when it is missing or not text; and read as a number, 0 when it
// is missing or not a number (as the ledger reads them).
std::string journal_text_sql(std::string_view alias, std::string_view key, std::string_view fallback);
std::string journal_number_sql(std::string_view alias, std::string_view key);

// SQL of a line's amount key as the kept figures count it, in millionths (0 for no number): its low
// part, and its high part in 10^12 millionths, as the day sums are kept.
std::string journal_kept_amount_sql(std::string_view line, std::string_view key);
std::string journal_kept_amount_high_sql(std::string_view line, std::string_view key);

// The amount of a sum of kept parts, (high * 10^12 + low) millionths, rounded once.
double journal_kept_value(__int128 millionths);

// SQL of the ledger's order keys for the `created_at` of the entry `entry`, within its entry date:
// a rank by the value's type and its place beside the date, and the rest of the value (what
// follows the date where the value begins with it), so (rank, rest) orders as the value does and
// a time stamp of the entry's own day is kept without its day.
std::string journal_created_rank_sql(std::string_view entry);
std::string journal_created_rest_sql(std::string_view entry);

// SQL of the number an amount column of journal_ledger_lines holds: an integer is whole cents.
std::string journal_ledger_amount_sql(std::string_view column);

// SQL of the source type the column `source_type` of journal_ledger_lines holds: the common ones
// are kept as small numbers, any other as its text (or NULL).
std::string journal_ledger_source_sql(std::string_view column);

// The tables, their triggers, and the index of the entries not posted; a store that had no tables,
// or tables of another form, gets them empty and made from the journal it holds in the background.
StoreResult<void> create_journal_figures(Connection& c);

// The background build of the kept lines (core/kept/kept_builds.hpp): the lines of the journal
// line rowids in (from, to] that the triggers have not kept meanwhile.
inline constexpr std::string_view kJournalFiguresBuild = "journal_figures";
StoreResult<void> run_journal_figures_build(Connection& c, std::int64_t from, std::int64_t to);

// `sql`, a read of the kept tables, as it reads while they are not whole: with each table worked
// out from the documents under its own name (a common table expression shadows the table).
StoreResult<std::string> journal_read_sql(Connection& c, std::string_view sql);

struct AccountPostedSums {
  double debit = 0, credit = 0;                // the lines between the bounds
  double period_debit = 0, period_credit = 0;  // those of them on or after `period_from` (all without it)
};

// The posted sums by account of the business's lines whose entry day ("YYYY-MM-DD", the first ten
// characters of `entry_date`) lies between the bounds (inclusive, either open; an entry without a
// day only when both are open); an account appears when it has a line there, whatever its sum.
StoreResult<std::unordered_map<std::string, AccountPostedSums, TextHash, std::equal_to<>>> journal_posted_sums(
    Connection& c, std::string_view business_id, std::optional<std::string_view> from,
    std::optional<std::string_view> to, std::optional<std::string_view> period_from);

}  // namespace pos
