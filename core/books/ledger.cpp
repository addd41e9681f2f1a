#include "core/books/ledger.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "core/books/chart_of_accounts.hpp"
#include "core/json/ordered_text.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/journal_figures.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/report_tasks.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A line joined to its entry; the ledger and the journal months count an entry without
// `is_posted` as posted, so only false or 0 leaves one out.
constexpr std::string_view kLinesOfEntries =
    " FROM cloud_journal_lines l JOIN cloud_journal_entries e ON e.id = json_extract(l.data, '$.journal_entry_id')";
constexpr std::string_view kPostedUnlessMarkedNot = "coalesce(json_extract(e.data, '$.is_posted'), 1) <> 0";

// The account's lines since `from` in ledger order: the ledger's kept rows of the account (by the
// number kept for it and its business) from the first day on (see journal_figures.hpp: the lines
// of posted entries, with what the ledger reads of their documents), and the lines of the
// business's entries not marked posted, read from their documents through the index of those
// entries (the ledger counts an entry without `is_posted`, or with a flag other than false or 0,
// which the kept lines leave out). The two sets never share
// an entry; both give the same columns, so the sort keys compare as the documents' members do.
// The kept rows come in ledger order from their key, so SQLite merges them with the few others
// sorted, never sorting the period's lines.
const std::string& ledger_lines_sql() {
  static const std::string sql = fmt::format(
      "SELECT line_id, entry_id, entry_number, sort_date, description, reference, {}, {}, {}, "
      "sort_date, created_rank, created, line_order FROM journal_ledger_lines WHERE account_n = (SELECT n FROM "
      "journal_ledger_accounts WHERE business_id = ?2 AND account_id = ?1) AND sort_date >= ?3 UNION ALL SELECT "
      "l.id, e.id, {}, {}, coalesce({}, {}), {}, {}, {}, {}, "
      "json_extract(e.data, '$.entry_date'), {}, {}, coalesce(json_extract(l.data, '$.line_order'), 0) FROM "
      "(SELECT id FROM cloud_journal_entries WHERE business_id = ?2 AND {}) u CROSS JOIN cloud_journal_entries e ON "
      "e.id = u.id CROSS JOIN cloud_journal_lines l ON json_extract(l.data, '$.journal_entry_id') = +e.id WHERE "
      "json_extract(l.data, '$.account_id') = ?1 AND e.business_id = ?2 AND json_extract(e.data, '$.business_id') = "
      "?2 AND {} AND json_extract(e.data, '$.entry_date') >= ?3 ORDER BY 10, 11, 12, 13, 1",
      journal_ledger_source_sql("source_type"), journal_ledger_amount_sql("debit"), journal_ledger_amount_sql("credit"),
      journal_text_sql("e", "entry_number", "''"), journal_text_sql("e", "entry_date", "NULL"),
      journal_text_sql("l", "description", "NULL"), journal_text_sql("e", "description", "NULL"),
      journal_text_sql("e", "reference", "NULL"), journal_text_sql("e", "source_type", "NULL"),
      journal_number_sql("l", "debit"), journal_number_sql("l", "credit"), journal_created_rank_sql("e"),
      journal_created_rest_sql("e"), kEntryNotPostedSql, kPostedUnlessMarkedNot);
  return sql;
}

// The business's entries whose kept lines differ from what the journal months count (see
// journal_figures.hpp), each found through its own small index: their months are read from their
// documents, and what they keep is taken off the kept sums.
const std::string& journal_entries_apart_sql() {
  static const std::string sql = fmt::format(
      "WITH apart(id) AS (SELECT id FROM cloud_journal_entries WHERE business_id = ?1 AND {} UNION SELECT id FROM "
      "cloud_journal_entries WHERE business_id = ?1 AND {} UNION SELECT e.id FROM (SELECT json_extract(data, "
      "'$.journal_entry_id') AS entry FROM cloud_journal_lines WHERE {}) a JOIN cloud_journal_entries e ON e.id = "
      "a.entry WHERE e.business_id = ?1) ",
      kEntryNotPostedSql, kEntryBusinessApartSql, kLineApartSql);
  return sql;
}

// The months of the entries apart as the journal months count them: from the entries (from the
// first day asked for on) to their lines through the lines' index by entry; the "+" takes the text
// affinity off the entry's id, which would otherwise keep that index from serving the join.
const std::string& journal_months_apart_sql() {
  static const std::string sql = fmt::format(
      "{}SELECT substr(json_extract(e.data, '$.entry_date'), 1, 7), count(DISTINCT e.id), total({}) FROM apart CROSS "
      "JOIN cloud_journal_entries e ON e.id = apart.id CROSS JOIN cloud_journal_lines l ON json_extract(l.data, "
      "'$.journal_entry_id') = +e.id WHERE e.business_id = ?1 AND json_extract(e.data, '$.business_id') = ?1 AND {} "
      "AND json_extract(e.data, '$.entry_date') >= ?2 GROUP BY 1",
      journal_entries_apart_sql(), journal_number_sql("l", "debit"), kPostedUnlessMarkedNot);
  return sql;
}

// What the entries apart keep by month, in millionths (high and low, as the kept sums): their kept
// lines, what each counts read from its documents as the kept sums read it. The CROSS JOINs keep
// the few entries apart as the outer loop.
const std::string& journal_months_apart_kept_sql() {
  static const std::string sql = fmt::format(
      "{}SELECT substr(json_extract(e.data, '$.entry_date'), 1, 7), count(DISTINCT k.entry_id), coalesce(sum({}), 0), "
      "coalesce(sum({}), 0) FROM apart "
      "CROSS JOIN journal_line_figures k ON k.entry_id = apart.id CROSS JOIN cloud_journal_entries e ON e.id = "
      "k.entry_id CROSS JOIN cloud_journal_lines l ON l.id = k.line_id WHERE e.business_id = ?1 AND "
      "substr(json_extract(e.data, '$.entry_date'), 1, 10) >= ?2 GROUP BY 1",
      journal_entries_apart_sql(), journal_kept_amount_high_sql("l", "debit"), journal_kept_amount_sql("l", "debit"));
  return sql;
}

// The kept entries and debits (millionths, high and low) by month from the first day asked for on.
constexpr std::string_view kJournalMonthsKeptSql =
    "SELECT m, total(entries), sum(debit_high), sum(debit) FROM (SELECT substr(day, 1, 7) AS m, debit_high, debit, 0 "
    "AS entries FROM journal_day_figures WHERE business_id = ?1 AND dated = 1 AND day >= ?2 UNION ALL SELECT "
    "substr(day, 1, 7), 0, 0, entries FROM journal_day_entries WHERE business_id = ?1 AND dated = 1 AND day >= ?2) "
    "GROUP BY m";

// The accounts in use of the business by code, each with sums of 0 to fill.
const std::string& chart_in_use_sql() {
  static const std::string sql = fmt::format(
      "SELECT a.id, {}, {}, {}, {}, 0.0, 0.0 FROM cloud_chart_of_accounts a WHERE a.business_id = ?1 AND "
      "coalesce(json_extract(a.data, '$.is_active'), 1) = 1 ORDER BY json_extract(a.data, '$.account_code')",
      journal_text_sql("a", "account_code", "''"), journal_text_sql("a", "name", "''"),
      journal_text_sql("a", "account_type", "''"), journal_text_sql("a", "normal_balance", "''"));
  return sql;
}

// A trial balance row over the whole range and over the part from `period_from` on.
struct SplitSums {
  TrialBalanceRow whole;
  TrialBalanceRow period;
};

// The posted sums of each account in use that has lines between the bounds, by code: the kept
// sums by day and account (see journal_figures.hpp), then the chart in code order. With
// `period_from`, the sums of the lines on or after it come beside those of the whole range, so
// the statements take one pass.
StoreResult<std::vector<SplitSums>> account_sums(Connection& c, std::string_view business_id,
                                                 std::optional<std::string_view> from,
                                                 std::optional<std::string_view> to,
                                                 std::optional<std::string_view> period_from) {
  auto by_account = journal_posted_sums(c, business_id, from, to, period_from);
  if (!by_account) return std::unexpected(by_account.error());
  auto st = c.prepare(chart_in_use_sql());
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  std::vector<SplitSums> out;
  for (;;) {
    auto row = read_trial_balance_row(*st);
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto it = by_account->find(std::string_view((*row)->id));
    if (it == by_account->end()) continue;
    SplitSums sums{**row, **row};
    sums.whole.debit = it->second.debit;
    sums.whole.credit = it->second.credit;
    sums.period.debit = it->second.period_debit;
    sums.period.credit = it->second.period_credit;
    out.push_back(std::move(sums));
  }
}

bool debit_side_type(std::string_view type) { return type == "asset" || type == "expense"; }

// The amount of a row signed by its kind: debit less credit for assets and expenses.
double signed_by_type(const TrialBalanceRow& row) {
  return debit_side_type(row.account_type) ? row.debit - row.credit : row.credit - row.debit;
}

bool is_credit_side(const TrialBalanceRow& row) {
  if (row.normal_balance == "credit") return true;
  if (!row.normal_balance.empty()) return false;
  return !debit_side_type(row.account_type);
}

AccountAmount amount_of(const TrialBalanceRow& row, double amount) { return {row.id, row.code, row.name, amount}; }

double sum_amounts(const std::vector<AccountAmount>& list) {
  double sum = 0;
  for (const auto& a : list) sum += a.amount;
  return sum;
}

const std::string& account_net_sql() {
  static const std::string sql = fmt::format(
      "SELECT total({}) - total({}){} WHERE {} AND e.business_id = ?2 AND {}", journal_number_sql("l", "debit"),
      journal_number_sql("l", "credit"), kLinesOfEntries,
      indexed_json_equals("cloud_journal_lines", "$.account_id", "?1", "l"), kPostedUnlessMarkedNot);
  return sql;
}

}  // namespace

StoreResult<double> account_lines_net(Connection& c, std::string_view business_id, std::string_view account_id) {
  auto st = c.prepare(account_net_sql());
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(account_id), std::string(business_id)}); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0.0;
  return st->real(0);
}

StoreResult<AccountLedger> account_ledger_rows(Connection& c, std::string_view business_id,
                                               std::string_view account_id, std::string_view from,
                                               std::string_view to) {
  auto account = account_row(c, business_id, account_id);
  if (!account) return std::unexpected(account.error());
  auto sql = journal_read_sql(c, ledger_lines_sql());
  if (!sql) return std::unexpected(sql.error());
  auto st = c.prepare(*sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(account_id), std::string(business_id), std::string(from)}); !b) {
    return std::unexpected(b.error());
  }
  std::vector<LedgerLine> since_from;
  for (;;) {
    auto line = read_ledger_line(*st);
    if (!line) return std::unexpected(line.error());
    if (!*line) break;
    since_from.push_back(std::move(**line));
  }

  const bool credit_normal = json_str(*account, "normal_balance") == std::optional<std::string_view>("credit");
  auto movement = [&](const LedgerLine& l) { return credit_normal ? l.credit - l.debit : l.debit - l.credit; };
  double moved = 0;
  for (const auto& l : since_from) moved += movement(l);

  AccountLedger out;
  out.opening = round_money(json_f64(*account, "current_balance").value_or(0) - moved);
  double running = out.opening, debits = 0, credits = 0;
  out.points.push_back({std::string(from), out.opening});
  for (auto& l : since_from) {
    if (l.entry_date > to) continue;
    running = round_money(running + movement(l));
    l.running = running;
    debits += l.debit;
    credits += l.credit;
    if (out.points.back().date == l.entry_date) {
      out.points.back().balance = running;
    } else {
      out.points.push_back({l.entry_date, running});
    }
    out.lines.push_back(std::move(l));
  }
  out.closing = out.lines.empty() ? out.opening : out.lines.back().running;
  out.debits = round_money(debits);
  out.credits = round_money(credits);
  if (out.points.back().date < to) out.points.push_back({std::string(to), out.closing});
  return out;
}

namespace {

// One line of the period as read: its texts (id, entry id, entry number, date cut to its day,
// description, reference, source type) as places in its batch's bytes, a size of kNoLedgerText
// for a NULL; its amounts.
constexpr std::size_t kNoLedgerText = SIZE_MAX;
struct ReadLedgerLine {
  std::size_t at[7];
  std::size_t size[7];
  double debit;
  double credit;
};

// A run of the period's lines as read, then written: their text but for each running balance
// (which waits for the opening), and where each line's text ends.
struct LedgerBatch {
  std::string bytes;
  std::vector<ReadLedgerLine> read;
  std::string text;
  std::vector<std::size_t> ends;
  bool first = false;        // begins the list: no comma before its first line
  std::size_t first_line = 0;  // its first line's place in the period
  // Once the opening is known: the lines' running balances written one after another, where
  // each ends, and where the batch's text begins in the answer.
  std::string running;
  std::vector<std::size_t> running_ends;
  std::size_t at = 0;
};

// Lines are read into batches of this many and written on other threads while the read goes on:
// the same text whatever the number of threads.
constexpr std::size_t kLedgerBatchLines = 1024;
constexpr unsigned kMostLedgerWriters = 3;

void write_ledger_batch(LedgerBatch& b) {
  using namespace std::string_view_literals;
  b.text.reserve(b.bytes.size() + b.read.size() * 176);
  b.ends.reserve(b.read.size());
  const std::string_view bytes = b.bytes;
  for (const ReadLedgerLine& r : b.read) {
    const auto put = [&](std::string_view key, int k) {
      b.text += key;
      if (r.size[k] == kNoLedgerText) {
        b.text += "null"sv;
      } else {
        append_json_string(b.text, bytes.substr(r.at[k], r.size[k]));
      }
    };
    b.text += (b.first && b.ends.empty()) ? "{\"id\":"sv : ",{\"id\":"sv;
    append_json_string(b.text, bytes.substr(r.at[0], r.size[0]));
    put(",\"entryId\":"sv, 1);
    put(",\"entryNumber\":"sv, 2);
    put(",\"entryDate\":"sv, 3);
    put(",\"description\":"sv, 4);
    put(",\"reference\":"sv, 5);
    put(",\"sourceType\":"sv, 6);
    b.text += ",\"debit\":"sv;
    append_json_number(b.text, r.debit);
    b.text += ",\"credit\":"sv;
    append_json_number(b.text, r.credit);
    b.text += ",\"running\":"sv;
    b.ends.push_back(b.text.size());
  }
  b.bytes = std::string();
  b.read = std::vector<ReadLedgerLine>();
}

// `work(i)` for each i below `count`, on this thread and up to kMostLedgerWriters of the report
// threads; the first failure rethrown once all are done.
template <class Work>
void on_ledger_threads(std::size_t count, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i; (i = next++) < count;) work(i);
  };
  ReportTasks tasks;
  for (unsigned t = 0; t < kMostLedgerWriters && t + 1 < count; ++t) tasks.run(take);
  take();
  tasks.join();
}

}  // namespace

std::string write_account_ledger(const AccountLedger& ledger) {
  std::string out = "{";
  out.reserve(256 + ledger.lines.size() * 260 + ledger.points.size() * 48);
  put_number_member(out, "opening", ledger.opening);
  put_number_member(out, "closing", ledger.closing);
  put_number_member(out, "debits", ledger.debits);
  put_number_member(out, "credits", ledger.credits);
  put_object_list_member(out, "lines", ledger.lines, [](std::string& o, const LedgerLine& l) {
    put_text_member(o, "id", l.id);
    put_text_member(o, "entryId", l.entry_id);
    put_text_member(o, "entryNumber", l.entry_number);
    put_text_member(o, "entryDate", l.entry_date);
    put_optional_text_member(o, "description", l.description);
    put_optional_text_member(o, "reference", l.reference);
    put_optional_text_member(o, "sourceType", l.source_type);
    put_number_member(o, "debit", l.debit);
    put_number_member(o, "credit", l.credit);
    put_number_member(o, "running", l.running);
  });
  put_object_list_member(out, "points", ledger.points, [](std::string& o, const LedgerPoint& p) {
    put_text_member(o, "date", p.date);
    put_number_member(o, "balance", p.balance);
  });
  out += '}';
  return out;
}

StoreResult<std::string> account_ledger_text(Connection& c, std::string_view business_id, std::string_view account_id,
                                             std::string_view from, std::string_view to) {
  auto account = account_row(c, business_id, account_id);
  if (!account) return std::unexpected(account.error());
  auto sql = journal_read_sql(c, ledger_lines_sql());
  if (!sql) return std::unexpected(sql.error());
  auto st = c.prepare(*sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(account_id), std::string(business_id), std::string(from)}); !b) {
    return std::unexpected(b.error());
  }
  const bool credit_normal = json_str(*account, "normal_balance") == std::optional<std::string_view>("credit");

  // The period's lines are read in batches, which other threads write while the read goes on,
  // all but each line's running balance: that waits for the opening, worked back through every
  // line since `from`, those after `to` too.
  std::vector<std::unique_ptr<LedgerBatch>> batches;
  std::vector<double> moves;           // what each line of the period moves the account by
  std::vector<std::uint32_t> line_dates;  // each line's date among `dates`
  std::vector<std::string> dates;      // the dates of the lines, each once where it starts
  ReportTasks writers;                 // each full batch written on the report threads; dropped
                                       // before the batches: joined first
  LedgerBatch* batch = nullptr;
  double moved = 0, debits = 0, credits = 0;
  bool null[7] = {};
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto debit = st->real(7);
    if (!debit) return std::unexpected(debit.error());
    auto credit = st->real(8);
    if (!credit) return std::unexpected(credit.error());
    const double move = credit_normal ? *credit - *debit : *debit - *credit;
    moved += move;
    // A stored time stamp counts by its calendar date; a line without one shows an empty date.
    std::string_view date;
    if (st->is_text(3)) {
      date = leading_chars(st->bytes(3), 10);
    } else if (!st->is_null(3)) {
      auto wrong = st->text(3);
      if (!wrong) return std::unexpected(wrong.error());
    }
    // A line after `to` only moves the opening.
    if (date > to) continue;
    // The texts' types as the row reader takes them: three texts, then three texts or NULL. A
    // kept line's description is a text, NULL or its packed form (core/kept/packed_ids.hpp), the
    // only BLOB its column holds.
    bool packed_description = false;
    for (const int col : {0, 1, 2, 4, 5, 6}) {
      if (st->is_text(col)) {
        null[col] = false;
        continue;
      }
      if (col >= 4 && st->is_null(col)) {
        null[col] = true;
        continue;
      }
      if (col == 4) {
        null[col] = false;
        packed_description = true;
        continue;
      }
      // The text reader's own error for a column of another type.
      auto wrong = st->text(col);
      if (!wrong) return std::unexpected(wrong.error());
    }
    debits += *debit;
    credits += *credit;
    if (dates.empty() || dates.back() != date) dates.emplace_back(date);
    moves.push_back(move);
    line_dates.push_back(static_cast<std::uint32_t>(dates.size() - 1));

    if (!batch) {
      batch = batches.emplace_back(std::make_unique<LedgerBatch>()).get();
      batch->first = batches.size() == 1;
      batch->first_line = moves.size() - 1;
      batch->read.reserve(kLedgerBatchLines);
      batch->bytes.reserve(kLedgerBatchLines * 128);
    }
    ReadLedgerLine& r = batch->read.emplace_back();
    r.debit = *debit;
    r.credit = *credit;
    for (int k = 0; k < 7; ++k) {
      r.at[k] = batch->bytes.size();
      if (k == 4 && packed_description) {
        if (!unpack_ids_into(st->bytes(k), batch->bytes)) {
          return std::unexpected(store_error("a kept ledger line's description does not read"));
        }
        r.size[k] = batch->bytes.size() - r.at[k];
        continue;
      }
      const std::string_view text = k == 3 ? date : null[k] ? std::string_view() : st->bytes(k);
      r.size[k] = (k >= 4 && null[k]) ? kNoLedgerText : text.size();
      batch->bytes += text;
    }
    if (batch->read.size() == kLedgerBatchLines) {
      writers.run([b = batch] { write_ledger_batch(*b); });
      batch = nullptr;
    }
  }
  // A ledger of one batch is written here, without a thread.
  if (batch && batches.size() == 1) {
    write_ledger_batch(*batch);
  } else if (batch) {
    writers.run([b = batch] { write_ledger_batch(*b); });
  }
  writers.join();

  const double opening = round_money(json_f64(*account, "current_balance").value_or(0) - moved);
  std::vector<double> running(moves.size());
  double balance = opening;
  for (std::size_t i = 0; i < moves.size(); ++i) running[i] = balance = round_money(balance + moves[i]);
  const double closing = running.empty() ? opening : running.back();
  std::vector<LedgerPoint> points{{std::string(from), opening}};
  for (std::size_t i = 0; i < running.size(); ++i) {
    const std::string& date = dates[line_dates[i]];
    if (points.back().date == date) {
      points.back().balance = running[i];
    } else {
      points.push_back({date, running[i]});
    }
  }
  if (points.back().date < to) points.push_back({std::string(to), closing});

  std::string head = "{";
  put_number_member(head, "opening", opening);
  put_number_member(head, "closing", closing);
  put_number_member(head, "debits", round_money(debits));
  put_number_member(head, "credits", round_money(credits));
  put_member_key(head, "lines");
  head += '[';
  std::string tail = "]";
  put_object_list_member(tail, "points", points, [](std::string& o, const LedgerPoint& p) {
    put_text_member(o, "date", p.date);
    put_number_member(o, "balance", p.balance);
  });
  tail += '}';

  // The batches' running balances on the threads, then each batch copied into its place.
  on_ledger_threads(batches.size(), [&](std::size_t i) {
    LedgerBatch& b = *batches[i];
    b.running.reserve(b.ends.size() * 12);
    b.running_ends.reserve(b.ends.size());
    for (std::size_t k = 0; k < b.ends.size(); ++k) {
      append_json_number(b.running, running[b.first_line + k]);
      b.running_ends.push_back(b.running.size());
    }
  });
  std::size_t size = head.size();
  for (const auto& b : batches) {
    b->at = size;
    size += b->text.size() + b->running.size() + b->ends.size();
  }
  std::string out;
  out.resize_and_overwrite(size + tail.size(), [&](char* p, std::size_t n) {
    std::memcpy(p, head.data(), head.size());
    on_ledger_threads(batches.size(), [&](std::size_t i) {
      const LedgerBatch& b = *batches[i];
      char* at = p + b.at;
      std::size_t text_from = 0, running_from = 0;
      for (std::size_t k = 0; k < b.ends.size(); ++k) {
        std::memcpy(at, b.text.data() + text_from, b.ends[k] - text_from);
        at += b.ends[k] - text_from;
        std::memcpy(at, b.running.data() + running_from, b.running_ends[k] - running_from);
        at += b.running_ends[k] - running_from;
        *at++ = '}';
        text_from = b.ends[k];
        running_from = b.running_ends[k];
      }
    });
    std::memcpy(p + size, tail.data(), tail.size());
    return n;
  });
  return out;
}

std::vector<std::string> month_labels(std::string_view month, int n) {
  const int y = std::atoi(std::string(month.substr(0, 4)).c_str());
  const int m = month.size() >= 7 ? std::atoi(std::string(month.substr(5, 2)).c_str()) : 0;
  const long h = static_cast<long>(y) * 12 + m - n;
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (long k = 0; k < n; ++k) {
    const long at = h + k;
    // Floor division keeps labels right for years before 1 as well.
    const long year = at >= 0 ? at / 12 : -((-at + 11) / 12);
    const long mon = at - year * 12 + 1;
    out.push_back(fmt::format("{:04}-{:02}", year, mon));
  }
  return out;
}

StoreResult<std::vector<JournalMonth>> journal_months_rows(Connection& c, std::string_view business_id,
                                                           std::string_view current_month, std::uint64_t count) {
  const int n = count == 0 ? 1 : count > 24 ? 24 : static_cast<int>(count);
  const auto labels = month_labels(current_month, n);
  // Each month's kept debits less those of the entries apart (millionths, exact), the entries
  // apart's own debits as read, and the entries counted both ways.
  struct Sums {
    __int128 kept = 0;
    double read = 0, entries = 0;
  };
  std::unordered_map<std::string, Sums> by_month;
  const SqlParams params{std::string(business_id), labels.front() + "-01"};
  // Each pass: its query and the sign it adds with; after the month, its entries, then its debits:
  // read from documents (one number), or kept (high and low).
  struct Pass {
    std::string_view sql;
    int sign;
    bool read;
  };
  for (const Pass& p : {Pass{kJournalMonthsKeptSql, 1, false}, Pass{journal_months_apart_kept_sql(), -1, false},
                        Pass{journal_months_apart_sql(), 1, true}}) {
    auto sql = journal_read_sql(c, p.sql);
    if (!sql) return std::unexpected(sql.error());
    auto st = c.prepare(*sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      std::string month;
      double entries = 0, read = 0;
      std::int64_t high = 0, low = 0;
      for (auto e : {take_column(st->text(0), month), take_column(st->real(1), entries)}) {
        if (e) return std::unexpected(std::move(*e));
      }
      if (p.read) {
        if (auto e = take_column(st->real(2), read)) return std::unexpected(std::move(*e));
      } else {
        for (auto e : {take_column(st->int64(2), high), take_column(st->int64(3), low)}) {
          if (e) return std::unexpected(std::move(*e));
        }
      }
      Sums& m = by_month[month];
      m.read += p.sign * read;
      m.kept += p.sign * (static_cast<__int128>(high) * 1000000000000 + low);
      m.entries += p.sign * entries;
    }
  }
  std::vector<JournalMonth> out;
  out.reserve(labels.size());
  for (const auto& label : labels) {
    JournalMonth m{label, 0, 0};
    if (auto it = by_month.find(label); it != by_month.end() && it->second.entries > 0) {
      m = {label, round_money(journal_kept_value(it->second.kept) + it->second.read),
           static_cast<std::int64_t>(it->second.entries)};
    }
    out.push_back(std::move(m));
  }
  return out;
}

StoreResult<std::vector<TrialBalanceRow>> trial_balance_rows(Connection& c, std::string_view business_id,
                                                             std::optional<std::string_view> from,
                                                             std::optional<std::string_view> to) {
  auto sums = account_sums(c, business_id, from, to, std::nullopt);
  if (!sums) return std::unexpected(sums.error());
  std::vector<TrialBalanceRow> out;
  out.reserve(sums->size());
  for (auto& s : *sums) out.push_back(std::move(s.whole));
  return out;
}

StoreResult<StatementFigures> statement_figures(Connection& c, std::string_view business_id,
                                                std::optional<std::string_view> from, std::optional<std::string_view> to) {
  // One pass gives both trial balances: the period's (from `from` to `to`) and everything up to
  // `to`. An account without lines in the period sums to 0 there and is skipped as the period's
  // own trial balance would leave it out.
  auto sums = account_sums(c, business_id, std::nullopt, to, from);
  if (!sums) return std::unexpected(sums.error());
  StatementFigures f;
  for (const auto& s : *sums) {
    const TrialBalanceRow& row = s.period;
    const double a = round_money(signed_by_type(row));
    if (std::fabs(a) < 0.005) continue;
    if (row.account_type == "revenue") f.revenue.push_back(amount_of(row, a));
    if (row.account_type == "expense") f.expenses.push_back(amount_of(row, a));
  }
  f.total_revenue = round_money(sum_amounts(f.revenue));
  f.total_expenses = round_money(sum_amounts(f.expenses));
  f.net_income = round_money(f.total_revenue - f.total_expenses);

  double earnings = 0, trial_debit = 0, trial_credit = 0;
  for (const auto& s : *sums) {
    const TrialBalanceRow& row = s.whole;
    const double w = round_money(signed_by_type(row));
    if (row.account_type == "revenue") earnings += w;
    if (row.account_type == "expense") earnings -= w;

    const bool credit_side = is_credit_side(row);
    const double b = round_money(credit_side ? row.credit - row.debit : row.debit - row.credit);
    if (std::fabs(b) >= 0.005) {
      TrialBalanceLine line = row;
      // A net balance stands in its own column as a positive amount.
      const bool in_debit = credit_side ? b < 0 : b > 0;
      line.debit = in_debit ? std::fabs(b) : 0;
      line.credit = in_debit ? 0 : std::fabs(b);
      trial_debit += line.debit;
      trial_credit += line.credit;
      f.trial.push_back(std::move(line));
    }
    if (std::fabs(w) >= 0.005) {
      if (row.account_type == "asset") f.assets.push_back(amount_of(row, w));
      if (row.account_type == "equity") f.equity.push_back(amount_of(row, w));
      if (row.account_type == "liability") f.liabilities.push_back(amount_of(row, w));
    }
  }
  f.earnings_to_date = round_money(earnings);
  f.total_assets = round_money(sum_amounts(f.assets));
  f.total_liabilities = round_money(sum_amounts(f.liabilities));
  f.total_equity = round_money(f.earnings_to_date + sum_amounts(f.equity));
  f.trial_debit = round_money(trial_debit);
  f.trial_credit = round_money(trial_credit);

  // Through the index of the entries not posted: the query writes its condition.
  auto unposted = c.query_int(fmt::format("SELECT count(*) FROM cloud_journal_entries WHERE business_id = ?1 AND {}",
                                          kEntryNotPostedSql),
                              {std::string(business_id)});
  if (!unposted) return std::unexpected(unposted.error());
  f.unposted = *unposted;
  return f;
}

}  // namespace pos
