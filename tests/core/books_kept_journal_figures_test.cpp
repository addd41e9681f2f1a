// The journal's kept figures by day and account against the trial balance, the statements and the
// account ledgers worked out from every line and entry, as they were read before the figures were
// kept: random
// entries posted or not (and marked in every way a document can), of two businesses or none, dated
// by a day, a time stamp, an empty text or nothing; lines on accounts of the chart, on none or on
// a number, with amounts that are missing, text or fractions of a cent, some of entries not yet
// pulled; then the same after rewrites that move lines between entries and days, a pull, deletions,
// the emptying of a rebuild, and a store opened from before the figures were kept.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/ledger.hpp"
#include "core/kept/journal_figures.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "tests/support/document_ids.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

struct Sums {
  double debit = 0, credit = 0;
};

// The chart of b1: one account of each kind.
const std::map<std::string, std::string> kChart = {
    {"a1", "asset"}, {"a2", "liability"}, {"a3", "equity"}, {"a4", "revenue"}, {"a5", "expense"}};

// The ledger's figures that depend on which lines it reads and in what order.
struct LedgerFigures {
  std::vector<std::string> ids;
  std::vector<double> running;
  double opening = 0, debits = 0, credits = 0;
  // Each line's entry, number, date, description, reference, source and amounts as one text.
  std::vector<std::string> shown;
  bool operator==(const LedgerFigures&) const = default;
};

std::string shown_text(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "-"; }

std::string shown_line(const LedgerLine& l) {
  return fmt::format("{} {} {} {} {} {} {:a} {:a}", l.entry_id, shown_text(l.entry_number), shown_text(l.entry_date),
                     shown_text(l.description), shown_text(l.reference), shown_text(l.source_type), l.debit, l.credit);
}

class KeptJournalFiguresTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    int code = 1000;
    for (const auto& [id, type] : kChart) {
      // Balances in fractions of a cent, so an opening worked back from them shows the order its
      // lines were added in.
      put("cloud_chart_of_accounts", {{"id", id}, {"business_id", "b1"}, {"account_code", std::to_string(code += 10)},
                                      {"name", id}, {"account_type", type}, {"current_balance", code / 7.0},
                                      {"normal_balance", type == "asset" || type == "expense" ? "debit" : "credit"}});
    }
  }
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }

  std::mt19937 rng{2026};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  Json random_entry(int n) {
    Json e = {{"id", fmt::format("e{}", n)}};
    const int business = pick(10);
    if (business < 8) e["business_id"] = "b1";
    if (business == 8) e["business_id"] = "b2";
    const Json posted[] = {true, true, true, 1, false, 0, "true", nullptr};
    if (const Json& p = posted[pick(8)]; !p.is_null()) e["is_posted"] = p;
    const int day = 1 + pick(28), month = 1 + pick(3);
    switch (pick(8)) {
      case 0: e["entry_date"] = fmt::format("2025-{:02d}-{:02d}T23:30:00", month, day); break;
      case 1: e["entry_date"] = ""; break;
      case 2: break;
      case 3: e["entry_date"] = 20250200 + day; break;
      default: e["entry_date"] = fmt::format("2025-{:02d}-{:02d}", month, day);
    }
    // Several entries share a day and a time, so the ledger's later sort keys decide; the times
    // fall before, on and after the entries' days, some on the day itself, some are numbers.
    switch (pick(9)) {
      case 0: case 1: break;
      case 2: e["created_at"] = pick(3); break;
      case 3: e["created_at"] = fmt::format("2025-03-30T0{}:00:00Z", pick(3)); break;
      case 4:
        if (e.contains("entry_date") && e["entry_date"].is_string()) {
          e["created_at"] = e["entry_date"].get<std::string>() + fmt::format("T0{}:00:00Z", pick(3));
        }
        break;
      case 5: e["created_at"] = fmt::format("2025-0{}-14", 1 + pick(3)); break;
      default: e["created_at"] = fmt::format("2025-01-01T0{}:00:00Z", pick(3));
    }
    // The texts the ledger shows, as text, as another type or missing.
    for (const char* key : {"entry_number", "description", "reference", "source_type"}) {
      if (const Json t = random_text(key, n); !t.is_null()) e[key] = t;
    }
    // The source types the system's entries carry, and texts that read as their kept numbers.
    const char* sources[] = {"pos_sale", "expense", "manual", "0", "1"};
    if (pick(2) == 0) e["source_type"] = sources[pick(5)];
    return e;
  }

  Json random_text(const char* key, int n) {
    switch (pick(9)) {
      case 0: return nullptr;
      case 1: return n;
      case 2: return Json::array({key});
      case 3: return "";
      case 4: return fmt::format("{} \"{}\"\t\u00e9\\", key, n);  // written escaped
      // A text naming documents by their ids, as a sale's entry does ("pos_sale <id>").
      case 5: return fmt::format("pos_sale {}", document_id("s", n));
      case 6: return fmt::format("{} & {}", document_id("s", n), document_id("s", n + 4));
      default: return fmt::format("{} {}", key, n);
    }
  }

  Json random_amount() {
    switch (pick(11)) {
      case 0: return nullptr;
      case 1: return "5";
      case 8: return true;
      case 9: return pick(1000);  // a whole number written without a point
      case 10: return -0.0;
      case 2: return pick(1000) / 1000.0;  // fractions of a cent
      default: return pick(100000) / 100.0;
    }
  }

  Json random_line(int n, int entries) {
    Json l = {{"id", fmt::format("l{}", n)}, {"journal_entry_id", fmt::format("e{}", pick(entries + 10))}};
    const int account = pick(9);
    if (account < 5) l["account_id"] = fmt::format("a{}", account + 1);
    if (account == 5) l["account_id"] = "gone";
    if (account == 6) l["account_id"] = 7;
    for (const char* key : {"debit", "credit"}) {
      if (Json a = random_amount(); !a.is_null()) l[key] = a;
    }
    if (pick(2) == 0) l["line_order"] = pick(3);
    if (const Json t = random_text("description", n); !t.is_null()) l["description"] = t;
    return l;
  }

  // The posted sums by account from every line joined to its entry, as the trial balance read them.
  std::map<std::string, Sums> plain_sums(std::optional<std::string> from, std::optional<std::string> to) {
    auto st = UNWRAP(conn().prepare(
        "SELECT json_extract(l.data, '$.account_id'), substr(json_extract(e.data, '$.entry_date'), 1, 10), "
        "json_extract(l.data, '$.debit'), json_extract(l.data, '$.credit') FROM cloud_journal_lines l JOIN "
        "cloud_journal_entries e ON e.id = json_extract(l.data, '$.journal_entry_id') WHERE e.business_id = 'b1' "
        "AND json_extract(e.data, '$.is_posted') = 1"));
    std::map<std::string, Sums> out;
    while (UNWRAP(st.step())) {
      auto account = st.text(0);
      if (!account) continue;
      const auto day = UNWRAP(st.opt_text(1));
      if ((from || to) && !day) continue;
      if (from && *day < *from) continue;
      if (to && *day > *to) continue;
      Sums& s = out[*account];
      s.debit += st.real(2).value_or(0);
      s.credit += st.real(3).value_or(0);
    }
    return out;
  }

  void expect_figures_agree(const char* when) {
    using Bound = std::optional<std::string>;
    const std::pair<Bound, Bound> periods[] = {{std::nullopt, std::nullopt}, {std::nullopt, "2025-01-31"},
                                               {"2025-02-01", "2025-02-28"}, {"2025-01-15", "2025-03-31"},
                                               {"2025-03-28", std::nullopt}, {"2025-02-14", "2025-02-14"}};
    for (const auto& [from, to] : periods) {
      const std::string label = fmt::format("{} {}..{}", when, from.value_or("-"), to.value_or("-"));
      // The trial balance: an account of the chart with a line in the period, whatever its sum.
      const auto plain = plain_sums(from, to);
      std::map<std::string, Sums> kept;
      for (const auto& row : UNWRAP(trial_balance_rows(conn(), "b1", from, to))) kept[row.id] = {row.debit, row.credit};
      std::vector<std::string> plain_ids, kept_ids;
      for (const auto& [id, s] : plain) {
        if (kChart.contains(id)) plain_ids.push_back(id);
      }
      for (const auto& [id, s] : kept) kept_ids.push_back(id);
      ASSERT_EQ(kept_ids, plain_ids) << label;
      for (const auto& id : kept_ids) {
        EXPECT_NEAR(kept[id].debit, plain.at(id).debit, 1e-6) << label << " " << id;
        EXPECT_NEAR(kept[id].credit, plain.at(id).credit, 1e-6) << label << " " << id;
      }

      // The statements: the period's income, everything up to its end on the balance sheet.
      const StatementFigures f = UNWRAP(statement_figures(conn(), "b1", from, to));
      const auto whole = plain_sums(std::nullopt, to);
      const auto signed_sum = [](const std::map<std::string, Sums>& sums, const std::string& id) {
        const auto it = sums.find(id);
        if (it == sums.end()) return 0.0;
        const std::string& type = kChart.at(id);
        const bool debit_side = type == "asset" || type == "expense";
        return debit_side ? it->second.debit - it->second.credit : it->second.credit - it->second.debit;
      };
      std::map<std::string, double> got;
      for (const auto* list : {&f.revenue, &f.expenses, &f.assets, &f.liabilities, &f.equity}) {
        for (const auto& a : *list) {
          EXPECT_GE(std::fabs(a.amount), 0.005) << label << " " << a.account_id;
          got[a.account_id] = a.amount;
        }
      }
      double earnings = 0;
      for (const auto& [id, type] : kChart) {
        // The income statement sums the period, the balance sheet everything up to its end; an
        // amount that rounds to nothing is left out.
        const bool income = type == "revenue" || type == "expense";
        const double plain_amount = signed_sum(income ? plain : whole, id);
        // The kept sums are exact, the plain ones floating: an exact half cent (amounts in
        // fractions of a cent) may round either way.
        const bool half_cent = std::fabs(std::fabs(std::fmod(plain_amount * 100, 1.0)) - 0.5) < 1e-6;
        const double kept_amount = got.contains(id) ? got[id] : 0.0;
        if (half_cent) {
          EXPECT_NEAR(kept_amount, plain_amount, 0.0051) << label << " " << id;
        } else {
          EXPECT_EQ(kept_amount, round_money(plain_amount)) << label << " " << id;
        }
        const double to_date = round_money(signed_sum(whole, id));
        if (type == "revenue") earnings += to_date;
        if (type == "expense") earnings -= to_date;
      }
      EXPECT_NEAR(f.earnings_to_date, round_money(earnings), 0.0101) << label;
      EXPECT_EQ(f.unposted, UNWRAP(conn().query_int("SELECT count(*) FROM cloud_journal_entries WHERE business_id = "
                                                    "'b1' AND coalesce(json_extract(data, '$.is_posted'), 0) <> 1")))
          << label;
    }
  }

  // The account's ledger as it was read before the kept lines: every line of the business's
  // entries since `from` joined to its entry, kept when posted unless marked false or 0, in
  // ledger order; the opening worked back from the balance through every line since `from`.
  LedgerFigures plain_ledger(const std::string& account, const std::string& from, const std::string& to) {
    auto st = UNWRAP(conn().prepare(
        "SELECT l.id, substr(json_extract(e.data, '$.entry_date'), 1, 10), CASE WHEN json_type(l.data, '$.debit') "
        "IN ('integer', 'real') THEN json_extract(l.data, '$.debit') ELSE 0 END, CASE WHEN json_type(l.data, "
        "'$.credit') IN ('integer', 'real') THEN json_extract(l.data, '$.credit') ELSE 0 END, e.id, e.data, l.data "
        "FROM "
        "cloud_journal_lines l JOIN cloud_journal_entries e ON json_extract(l.data, '$.journal_entry_id') = +e.id "
        "WHERE e.business_id = 'b1' AND json_extract(e.data, '$.business_id') = 'b1' AND "
        "coalesce(json_extract(e.data, '$.is_posted'), 1) <> 0 AND json_extract(l.data, '$.account_id') = ?1 AND "
        "json_extract(e.data, '$.entry_date') >= ?2 ORDER BY json_extract(e.data, '$.entry_date'), "
        "json_extract(e.data, '$.created_at'), coalesce(json_extract(l.data, '$.line_order'), 0), l.id"));
    UNWRAP(st.bind_all({account, from}));
    const bool credit_side = !(kChart.at(account) == "asset" || kChart.at(account) == "expense");
    auto chart = UNWRAP(conn().prepare("SELECT json_extract(data, '$.current_balance') FROM cloud_chart_of_accounts "
                                       "WHERE id = ?1"));
    UNWRAP(chart.bind_all({account}));
    EXPECT_TRUE(UNWRAP(chart.step()));
    const double balance = UNWRAP(chart.real(0));
    struct Row {
      std::string id, day;
      double move, debit, credit;
      std::string shown;
    };
    std::vector<Row> rows;
    double moved = 0;
    // A member of a document as the ledger shows it: its text, nothing when it is no text.
    const auto text_of = [](const Json& doc, const char* key) -> std::optional<std::string> {
      const auto it = doc.find(key);
      if (it == doc.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    while (UNWRAP(st.step())) {
      Row r{UNWRAP(st.text(0)), UNWRAP(st.text(1)), 0, UNWRAP(st.real(2)), UNWRAP(st.real(3)), {}};
      const Json entry = Json::parse(UNWRAP(st.text(5))), line = Json::parse(UNWRAP(st.text(6)));
      LedgerLine shown{r.id, UNWRAP(st.text(4)), text_of(entry, "entry_number").value_or(""), "", {}, {}, {}, r.debit,
                       r.credit};
      if (auto date = text_of(entry, "entry_date")) shown.entry_date = date->substr(0, 10);
      shown.description = text_of(line, "description");
      if (!shown.description) shown.description = text_of(entry, "description");
      shown.reference = text_of(entry, "reference");
      shown.source_type = text_of(entry, "source_type");
      r.shown = shown_line(shown);
      r.move = credit_side ? r.credit - r.debit : r.debit - r.credit;
      moved += r.move;
      rows.push_back(std::move(r));
    }
    LedgerFigures out;
    out.opening = round_money(balance - moved);
    double running = out.opening;
    for (const auto& r : rows) {
      if (r.day > to) continue;
      out.ids.push_back(r.id);
      out.shown.push_back(r.shown);
      out.running.push_back(running = round_money(running + r.move));
      out.debits += r.debit;
      out.credits += r.credit;
    }
    out.debits = round_money(out.debits);
    out.credits = round_money(out.credits);
    return out;
  }

  // Every account's ledger over periods of a day, a month, a quarter, one that ends before it
  // begins and one that begins within a day, against the plain reading, to the last binary digit.
  void expect_ledgers_agree(const char* when) {
    const std::pair<std::string, std::string> periods[] = {
        {"2025-01-01", "2025-12-31"}, {"2025-02-01", "2025-02-28"}, {"2025-02-14", "2025-02-14"},
        {"2025-03-01", "2025-01-31"}, {"2025-01-15T12:00", "2025-03-31"}, {"", "2025-01-31"}};
    int lines = 0;
    for (const auto& [account, type] : kChart) {
      for (const auto& [from, to] : periods) {
        const std::string label = fmt::format("{} {} {}..{}", when, account, from, to);
        const AccountLedger got = UNWRAP(account_ledger_rows(conn(), "b1", account, from, to));
        // The answer written as the lines are read: the record's own text, byte for byte.
        EXPECT_EQ(UNWRAP(account_ledger_text(conn(), "b1", account, from, to)), write_account_ledger(got)) << label;
        LedgerFigures kept{{}, {}, got.opening, got.debits, got.credits};
        for (const auto& l : got.lines) {
          kept.ids.push_back(l.id);
          kept.running.push_back(l.running);
          kept.shown.push_back(shown_line(l));
        }
        lines += static_cast<int>(kept.ids.size());
        EXPECT_EQ(kept, plain_ledger(account, from, to)) << label;
      }
    }
    EXPECT_GT(lines, 20) << when;
  }

  // The journal by month as it was read before the kept counts: every posted entry (unless marked
  // false or 0) of the business from the first month on with its lines and their debits.
  void expect_months_agree(const char* when) {
    for (const auto& [month, count] : {std::pair{"2025-03", 3}, {"2025-02", 1}, {"2025-04", 24}}) {
      const std::string label = fmt::format("{} {} x{}", when, month, count);
      const auto got = UNWRAP(journal_months_rows(conn(), "b1", month, count));
      ASSERT_FALSE(got.empty()) << label;
      auto st = UNWRAP(conn().prepare(
          "SELECT substr(json_extract(e.data, '$.entry_date'), 1, 7), count(DISTINCT e.id), total(CASE WHEN "
          "json_type(l.data, '$.debit') IN ('integer', 'real') THEN json_extract(l.data, '$.debit') ELSE 0 END) FROM "
          "cloud_journal_entries e JOIN cloud_journal_lines l ON json_extract(l.data, '$.journal_entry_id') = +e.id "
          "WHERE e.business_id = 'b1' AND json_extract(e.data, '$.business_id') = 'b1' AND "
          "coalesce(json_extract(e.data, '$.is_posted'), 1) <> 0 AND json_extract(e.data, '$.entry_date') >= ?1 "
          "GROUP BY 1"));
      UNWRAP(st.bind_all({got.front().month + "-01"}));
      std::map<std::string, std::pair<std::int64_t, double>> plain;
      while (UNWRAP(st.step())) plain[UNWRAP(st.text(0))] = {UNWRAP(st.int64(1)), UNWRAP(st.real(2))};
      std::int64_t entries = 0;
      for (const auto& m : got) {
        const auto [n, total] = plain.contains(m.month) ? plain[m.month] : std::pair<std::int64_t, double>{0, 0};
        EXPECT_EQ(m.entries, n) << label << " " << m.month;
        entries += m.entries;
        // Kept millionths against a floating sum: an exact half cent may round either way.
        const bool half_cent = std::fabs(std::fabs(std::fmod(total * 100, 1.0)) - 0.5) < 1e-6;
        if (half_cent) {
          EXPECT_NEAR(m.total, total, 0.0051) << label << " " << m.month;
        } else {
          EXPECT_EQ(m.total, round_money(total)) << label << " " << m.month;
        }
      }
      if (count > 1) {
        EXPECT_GT(entries, 5) << label;
      }
    }
  }

  void write_journal(int entries, int lines) {
    for (int n = 0; n < entries; ++n) put("cloud_journal_entries", random_entry(n));
    for (int n = 0; n < lines; ++n) put("cloud_journal_lines", random_line(n, entries));
  }
};

TEST_F(KeptJournalFiguresTest, AgreeWithTheJournalThroughWritesPullsAndDeletions) {
  write_journal(80, 400);
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM journal_day_figures")), 20);
  // An entry whose id a line names as a number, and entries of b2 whose column says b1 (written
  // past the pull): the kept lines take both, the ledger neither.
  put("cloud_journal_entries", {{"id", "77"}, {"business_id", "b1"}, {"entry_date", "2025-02-14"}, {"is_posted", true}});
  put("cloud_journal_lines", {{"id", "by-number"}, {"journal_entry_id", 77}, {"account_id", "a1"}, {"debit", 40}});
  UNWRAP(conn().execute("UPDATE cloud_journal_entries SET business_id = 'b1' WHERE business_id = 'b2'"));
  expect_figures_agree("written");
  expect_ledgers_agree("written");
  expect_months_agree("written");
  // A description naming a document by a canonical id is kept packed, and only such a one.
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM journal_ledger_lines WHERE typeof(description) = 'blob'")), 5);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_ledger_lines WHERE typeof(description) = 'text' AND "
                                    "typeof(pos_packed_ids(description)) = 'blob'")),
            0);

  // Entries posted, unposted, moved to another day or business; lines moved between entries and
  // accounts; then entries for lines that came first.
  for (int n = 0; n < 80; n += 2) put("cloud_journal_entries", random_entry(n));
  for (int n = 0; n < 400; n += 3) put("cloud_journal_lines", random_line(n, 80));
  for (int n = 80; n < 90; ++n) put("cloud_journal_entries", random_entry(n));
  expect_figures_agree("rewritten");
  expect_ledgers_agree("rewritten");
  expect_months_agree("rewritten");

  // A pull of changed and new rows, then deletions of entries and lines.
  std::vector<Json> entries, lines;
  for (int n = 60; n < 120; ++n) entries.push_back(random_entry(n));
  for (int n = 350; n < 600; ++n) lines.push_back(random_line(n, 120));
  UNWRAP(apply_cloud_rows(conn(), "cloud_journal_lines", lines));
  UNWRAP(apply_cloud_rows(conn(), "cloud_journal_entries", entries));
  UNWRAP(conn().execute("DELETE FROM cloud_journal_entries WHERE id IN ('e1', 'e2', 'e3', 'e70')"));
  UNWRAP(conn().execute("DELETE FROM cloud_journal_lines WHERE id IN ('l4', 'l5', 'l360', 'l599')"));
  expect_figures_agree("pulled and deleted");
  expect_ledgers_agree("pulled and deleted");
  expect_months_agree("pulled and deleted");

  // Emptied and filled again, as a rebuild from the cloud does.
  UNWRAP(conn().execute("DELETE FROM cloud_journal_entries"));
  UNWRAP(conn().execute("DELETE FROM cloud_journal_lines"));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_line_figures")), 0);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_day_figures")), 0);
  UNWRAP(apply_cloud_rows(conn(), "cloud_journal_entries", entries));
  UNWRAP(apply_cloud_rows(conn(), "cloud_journal_lines", lines));
  expect_figures_agree("rebuilt");
  expect_ledgers_agree("rebuilt");
  expect_months_agree("rebuilt");
}

// The ledger keeps most amounts as whole cents: each amount still shows as its document gives it,
// to the last binary digit, whole cents or not, a negative zero, a whole number and one too large
// for cents in an integer.
TEST_F(KeptJournalFiguresTest, TheLedgerShowsEachAmountAsItsDocumentGivesIt) {
  const Json amounts[] = {19.99, 0.1 + 0.2, -0.0, 0.0, 7, -45.5, 123456789012.5, 1e20, 0.125};
  int n = 0;
  for (const Json& amount : amounts) {
    const std::string entry = fmt::format("e{}", n), line = fmt::format("l{}", n);
    put("cloud_journal_entries", {{"id", entry}, {"business_id", "b1"}, {"entry_date", "2025-02-14"},
                                  {"created_at", fmt::format("2025-02-14T10:00:0{}Z", n)}, {"is_posted", true}});
    put("cloud_journal_lines", {{"id", line}, {"journal_entry_id", entry}, {"account_id", "a5"}, {"debit", amount},
                                {"credit", 0}});
    put("cloud_journal_lines",
        {{"id", line + "c"}, {"journal_entry_id", entry}, {"account_id", "a4"}, {"credit", amount}});
    ++n;
  }
  for (const char* account : {"a4", "a5"}) {
    const AccountLedger got = UNWRAP(account_ledger_rows(conn(), "b1", account, "2025-01-01", "2025-12-31"));
    ASSERT_EQ(got.lines.size(), std::size(amounts)) << account;
    LedgerFigures kept{{}, {}, got.opening, got.debits, got.credits};
    for (const auto& l : got.lines) {
      kept.ids.push_back(l.id);
      kept.running.push_back(l.running);
      kept.shown.push_back(shown_line(l));
    }
    EXPECT_EQ(kept, plain_ledger(account, "2025-01-01", "2025-12-31")) << account;
    EXPECT_EQ(UNWRAP(account_ledger_text(conn(), "b1", account, "2025-01-01", "2025-12-31")), write_account_ledger(got))
        << account;
  }
}

// A document's text may hold a NUL (written "\u0000"), which SQLite's JSON readers end a text at:
// the ledger shows every text whole, as its document gives it, from its kept rows, from the
// documents while they are made again in the background, part made and whole again. The texts
// hold a NUL alone, first, last, beside an id the kept row holds packed (one id alone or two),
// and a written "\u0000" that is no NUL; on the line's description, the entry's one it falls back
// to, the entry's number, reference and source type.
TEST_F(KeptJournalFiguresTest, TheLedgerShowsTextsHoldingANulWhole) {
  using namespace std::string_literals;
  const std::string id = document_id("s", 0), other = document_id("s", 4);
  const std::string texts[] = {"a\0b"s,
                               "\0"s,
                               "\0lead"s,
                               "trail\0"s,
                               "pos_sale " + id + "\0 again"s,
                               id + "\0"s + other,
                               "\0"s + id,
                               "written \\u0000, no NUL"};
  int n = 0;
  for (const std::string& text : texts) {
    const std::string entry = fmt::format("e{}", n);
    Json e = {{"id", entry},
              {"business_id", "b1"},
              {"entry_date", "2025-02-14"},
              {"created_at", fmt::format("2025-02-14T10:00:{:02d}Z", n)},
              {"is_posted", true},
              {"entry_number", "JE\0"s + std::to_string(n)},
              {"reference", text + "ref"},
              {"source_type", n % 2 ? text : "pos_sale\0"s},
              {"description", "entry " + text}};
    put("cloud_journal_entries", e);
    put("cloud_journal_lines", {{"id", fmt::format("l{}", n)}, {"journal_entry_id", entry}, {"account_id", "a5"},
                                {"debit", 10 + n}, {"description", text}});
    // No description of its own: the entry's shows.
    put("cloud_journal_lines",
        {{"id", fmt::format("l{}c", n)}, {"journal_entry_id", entry}, {"account_id", "a4"}, {"credit", 10 + n}});
    ++n;
  }
  const auto expect_whole = [&](const char* when) {
    for (const char* account : {"a4", "a5"}) {
      const AccountLedger got = UNWRAP(account_ledger_rows(conn(), "b1", account, "2025-01-01", "2025-12-31"));
      ASSERT_EQ(got.lines.size(), std::size(texts)) << when << " " << account;
      LedgerFigures kept{{}, {}, got.opening, got.debits, got.credits};
      for (const auto& l : got.lines) {
        kept.ids.push_back(l.id);
        kept.running.push_back(l.running);
        kept.shown.push_back(shown_line(l));
      }
      EXPECT_EQ(kept, plain_ledger(account, "2025-01-01", "2025-12-31")) << when << " " << account;
      EXPECT_EQ(UNWRAP(account_ledger_text(conn(), "b1", account, "2025-01-01", "2025-12-31")),
                write_account_ledger(got))
          << when << " " << account;
    }
  };
  expect_whole("kept");
  UNWRAP(conn().execute("DELETE FROM meta WHERE key = 'journal_figures_version'"));
  reopen();
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
  expect_whole("from the documents");
  advance_kept_builds_by(5, 1);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
  expect_whole("part made");
  advance_kept_builds_by(100000, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
  expect_whole("made again");
}

// Sums past what one 64-bit integer holds in millionths (9.2e12 of the currency: a shop in a currency
// of small units over years, or one large entry), on one day so the day's own sum passes it: lines
// of 5e12, one of 1.25e13, one with a fraction past 9e12, negative ones, then small lines added and
// a large one taken away after the sum has passed it. The trial balance, the statements, the
// ledgers and the journal by month equal the documents' walk (every amount here is exact in a
// double, so that walk is exact too), with the figures whole, while they are made again in the
// background, and part made.
TEST_F(KeptJournalFiguresTest, SumsPastTheRangeOfOneIntegerInMillionthsStayExact) {
  int n = 0;
  const auto entry = [&](std::vector<std::tuple<const char*, const char*, double>> lines) {
    const std::string id = fmt::format("big{}", n++);
    put("cloud_journal_entries", {{"id", id}, {"business_id", "b1"}, {"entry_date", "2025-02-14"}, {"is_posted", true},
                                  {"created_at", fmt::format("2025-02-14T10:{:02d}:00Z", n % 60)}});
    int k = 0;
    for (const auto& [account, side, amount] : lines) {
      put("cloud_journal_lines", {{"id", fmt::format("{}-{}", id, k++)}, {"journal_entry_id", id}, {"account_id", account},
                                  {side, amount}});
    }
    return id;
  };
  entry({{"a5", "debit", 5e12}, {"a4", "credit", 5e12}});
  entry({{"a5", "debit", 5e12}, {"a4", "credit", 5e12}});
  entry({{"a1", "debit", 1.25e13}, {"a3", "credit", 1.25e13}});
  entry({{"a1", "debit", 9500000000000.5}, {"a2", "credit", 9500000000000.5}});
  entry({{"a2", "debit", -6e12}, {"a1", "credit", -6e12}});
  entry({{"a2", "debit", -6e12}, {"a1", "credit", -6e12}});
  const std::string gone = entry({{"a4", "credit", 4e12}, {"a5", "debit", 4e12}});
  for (int k = 0; k < 40; ++k) {
    entry({{"a5", "debit", 0.25}, {"a1", "credit", 0.25}, {"a2", "debit", 0.75}, {"a4", "credit", 0.75}});
  }
  UNWRAP(conn().execute("DELETE FROM cloud_journal_lines WHERE json_extract(data, '$.journal_entry_id') = ?1", {gone}));
  UNWRAP(conn().execute("DELETE FROM cloud_journal_entries WHERE id = ?1", {gone}));
  expect_figures_agree("whole");
  expect_ledgers_agree("whole");
  expect_months_agree("whole");

  // Made again in the background: from the documents first, then part made, then whole.
  UNWRAP(conn().execute("DELETE FROM meta WHERE key = 'journal_figures_version'"));
  reopen();
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
  expect_figures_agree("from the documents");
  expect_months_agree("from the documents");
  advance_kept_builds_by(40, 1);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
  expect_figures_agree("part made");
  expect_months_agree("part made");
  advance_kept_builds_by(100000, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
  expect_figures_agree("made again");
  expect_months_agree("made again");
}

// Every kept row of the four tables, in key order, as one text (each value quoted with its type); the
// ledger's rows with their business and account for the number they are kept by, which depends on
// the order the accounts came in.
std::string kept_rows(Connection& c) {
  const std::pair<const char*, const char*> tables[] = {
      {"journal_line_figures", "entry_id, line_id"},
      {"journal_day_figures", "business_id, dated, day, account_id, debit, credit, lines, debit_high, credit_high"},
      {"journal_day_entries", "business_id, dated, day, entries"},
      {"journal_ledger_lines JOIN journal_ledger_accounts ON n = account_n",
       "business_id, account_id, sort_date, created_rank, created, line_order, line_id, "
                               "entry_id, entry_number, description, reference, source_type, debit, credit"}};
  std::string out;
  for (const auto& [table, columns] : tables) {
    std::string quoted = "''";
    for (std::string_view rest = columns; !rest.empty();) {
      const auto comma = rest.find(", ");
      const std::string_view column = rest.substr(0, comma);
      quoted += fmt::format(" || typeof({0}) || ':' || quote({0}) || '|'", column);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    for (const auto& row : UNWRAP(c.query_texts(fmt::format("SELECT {} FROM {} ORDER BY {}", quoted, table, columns)))) {
      out += row + "\n";
    }
    out += "--\n";
  }
  return out;
}

// A store whose figures are missing or of the form kept before gets them made in the background:
// at open the tables are empty and the reads answer from the documents; part way, with writes on
// both sides of the build's mark, the same; stopped and opened again, the build goes on from its
// mark and ends with the rows a whole build from the documents makes.
TEST_F(KeptJournalFiguresTest, AStoreOfAnotherFormGetsItsFiguresMadeInTheBackground) {
  const std::pair<const char*, const char*> olds[] = {
      {"no tables", ""},
      // The form kept before, its day sums in one integer each, with a sum of its own the new form
      // must not keep.
      {"sums in one integer",
       "CREATE TABLE journal_line_figures (entry_id TEXT NOT NULL, line_id TEXT NOT NULL, PRIMARY KEY (entry_id, "
       "line_id)) WITHOUT ROWID;"
       "CREATE TABLE journal_day_figures (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day TEXT NOT NULL, "
       "account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, lines INTEGER NOT NULL, PRIMARY "
       "KEY (business_id, dated, day, account_id)) WITHOUT ROWID;"
       "CREATE TABLE journal_day_entries (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day TEXT NOT NULL, "
       "entries INTEGER NOT NULL, PRIMARY KEY (business_id, dated, day)) WITHOUT ROWID;"
       "CREATE TABLE IF NOT EXISTS journal_ledger_accounts (n INTEGER PRIMARY KEY, business_id TEXT NOT NULL, "
       "account_id TEXT NOT NULL, UNIQUE (business_id, account_id));"
       "CREATE TABLE journal_ledger_lines (account_n INTEGER NOT NULL, sort_date NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, line_order NOT NULL, line_id TEXT NOT NULL, entry_id TEXT NOT NULL, entry_number "
       "TEXT, description TEXT, reference TEXT, source_type, debit, credit, PRIMARY KEY (account_n, sort_date, "
       "created_rank, created, line_order, line_id)) WITHOUT ROWID;"
       "INSERT INTO journal_day_figures VALUES ('b1', 1, '2025-02-14', 'a1', 99000000, 0, 1);"
       "INSERT INTO journal_day_entries VALUES ('b1', 1, '2025-02-14', 1);"
       "INSERT INTO meta (key, value) VALUES ('journal_figures_version', '4');"},
      // The form kept before (each kept line with what it counts, the ledger's amounts as the
      // documents give them and its `created_at` whole), with a line of its own the new form must
      // not keep.
      {"the form before",
       "CREATE TABLE journal_line_figures (entry_id TEXT NOT NULL, line_id TEXT NOT NULL, business_id TEXT NOT NULL, "
       "day TEXT, account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, PRIMARY KEY (entry_id, "
       "line_id)) WITHOUT ROWID;"
       "CREATE TABLE journal_day_figures (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day TEXT NOT NULL, "
       "account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, lines INTEGER NOT NULL, PRIMARY "
       "KEY (business_id, dated, day, account_id)) WITHOUT ROWID;"
       "CREATE TABLE journal_day_entries (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day TEXT NOT NULL, "
       "entries INTEGER NOT NULL, PRIMARY KEY (business_id, dated, day)) WITHOUT ROWID;"
       "CREATE TABLE journal_ledger_lines (business_id TEXT NOT NULL, account_id TEXT NOT NULL, sort_date NOT NULL, "
       "has_created INTEGER NOT NULL, created NOT NULL, line_order NOT NULL, line_id TEXT NOT NULL, entry_id TEXT NOT "
       "NULL, entry_number TEXT, description TEXT, reference TEXT, source_type TEXT, debit, credit, PRIMARY KEY "
       "(business_id, account_id, sort_date, has_created, created, line_order, line_id)) WITHOUT ROWID;"
       "INSERT INTO journal_line_figures VALUES ('e1', 'gone', 'b1', '2025-02-14', 'a1', 99000000, 0);"
       "INSERT INTO journal_day_figures VALUES ('b1', 1, '2025-02-14', 'a1', 99000000, 0, 1);"
       "INSERT INTO journal_day_entries VALUES ('b1', 1, '2025-02-14', 1);"
       "INSERT INTO journal_ledger_lines VALUES ('b1', 'a1', '2025-02-14', 0, 0, 0, 'gone', 'e1', 'JE-9', NULL, "
       "NULL, NULL, 99, 0);"
       "INSERT INTO meta (key, value) VALUES ('journal_figures_version', '3');"},
      // An older form (lines keyed by their id, an index by line on the ledger's rows).
      {"an older form",
       "CREATE TABLE journal_line_figures (line_id TEXT PRIMARY KEY NOT NULL, entry_id TEXT NOT NULL, business_id "
       "TEXT NOT NULL, day TEXT, account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL) WITHOUT "
       "ROWID; CREATE INDEX journal_line_figures_entry ON journal_line_figures(entry_id);"
       "CREATE INDEX journal_line_figures_account ON journal_line_figures(business_id, account_id, day, entry_id);"
       "CREATE TABLE journal_day_figures (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day TEXT NOT NULL, "
       "account_id TEXT NOT NULL, debit INTEGER NOT NULL, credit INTEGER NOT NULL, lines INTEGER NOT NULL, PRIMARY "
       "KEY (business_id, dated, day, account_id)) WITHOUT ROWID;"
       "CREATE TABLE journal_day_entries (business_id TEXT NOT NULL, dated INTEGER NOT NULL, day TEXT NOT NULL, "
       "entries INTEGER NOT NULL, PRIMARY KEY (business_id, dated, day)) WITHOUT ROWID;"
       "CREATE TABLE journal_ledger_lines (business_id TEXT NOT NULL, account_id TEXT NOT NULL, sort_date NOT NULL, "
       "has_created INTEGER NOT NULL, created NOT NULL, line_order NOT NULL, line_id TEXT NOT NULL, entry_id TEXT NOT "
       "NULL, entry_number TEXT, entry_date TEXT, description TEXT, reference TEXT, source_type TEXT, debit, credit, "
       "PRIMARY KEY (business_id, account_id, sort_date, has_created, created, line_order, line_id)) WITHOUT ROWID;"
       "CREATE INDEX journal_ledger_lines_line ON journal_ledger_lines(line_id);"
       "INSERT INTO journal_line_figures VALUES ('gone', 'e1', 'b1', '2025-02-14', 'a1', 99000000, 0);"
       "INSERT INTO journal_day_figures VALUES ('b1', 1, '2025-02-14', 'a1', 99000000, 0, 1);"
       "INSERT INTO journal_day_entries VALUES ('b1', 1, '2025-02-14', 1);"
       "INSERT INTO journal_ledger_lines VALUES ('b1', 'a1', '2025-02-14', 0, 0, 0, 'gone', 'e1', 'JE-9', "
       "'2025-02-14', NULL, NULL, NULL, 99, 0);"},
  };
  for (const auto& [what, form] : olds) {
    SCOPED_TRACE(what);
    UNWRAP(conn().execute("DELETE FROM cloud_journal_lines"));
    UNWRAP(conn().execute("DELETE FROM cloud_journal_entries"));
    write_journal(60, 300);
    UNWRAP(conn().execute_batch(
        "DROP TRIGGER journal_figures_line_insert; DROP TRIGGER journal_figures_line_update; DROP TRIGGER "
        "journal_figures_line_delete; DROP TRIGGER journal_figures_entry_insert; DROP TRIGGER "
        "journal_figures_entry_update; DROP TRIGGER journal_figures_entry_delete; DROP TRIGGER "
        "journal_figures_line_unkept; DROP TRIGGER journal_figures_entry_unkept; DROP TABLE journal_line_figures; "
        "DROP TABLE journal_day_figures; DROP TABLE journal_day_entries; DROP TABLE journal_ledger_lines; DELETE FROM "
        "meta WHERE key = 'journal_figures_version';"));
    UNWRAP(conn().execute_batch(form));
    // Written while no trigger kept them.
    put("cloud_journal_entries", {{"id", "late"}, {"business_id", "b1"}, {"entry_date", "2025-02-02"}, {"is_posted", true}});
    put("cloud_journal_lines", {{"id", "late-1"}, {"journal_entry_id", "late"}, {"account_id", "a1"}, {"debit", 12.5}});
    reopen();
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_line_figures")), 0);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_ledger_lines")), 0);
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
    expect_figures_agree("reopened, none made");
    expect_ledgers_agree("reopened, none made");
    expect_months_agree("reopened, none made");

    advance_kept_builds_by(41, 3);
    const KeptBuildState part = UNWRAP(kept_build_state(conn(), kJournalFiguresBuild));
    ASSERT_FALSE(part.whole);
    ASSERT_GT(part.mark, 0);
    EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM journal_ledger_lines")), 0);
    expect_figures_agree("part made");
    expect_ledgers_agree("part made");
    expect_months_agree("part made");

    // Lines and entries rewritten, added and deleted on both sides of the mark while the build
    // runs: each line kept once.
    for (const int n : {2, 30, 59, 70}) put("cloud_journal_entries", random_entry(n));
    for (const int n : {1, 5, 150, 299, 310, 311}) put("cloud_journal_lines", random_line(n, 70));
    UNWRAP(conn().execute("DELETE FROM cloud_journal_lines WHERE id IN ('l3', 'l200')"));
    UNWRAP(conn().execute("DELETE FROM cloud_journal_entries WHERE id = 'e40'"));
    expect_figures_agree("written while made");
    expect_ledgers_agree("written while made");

    // Stopped part way and opened again: the build goes on from its mark.
    reopen();
    EXPECT_EQ(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).mark, part.mark);
    advance_kept_builds_by(53, 0);
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_line_figures WHERE line_id = 'late-1'")), 1);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM journal_ledger_lines WHERE line_id = 'gone'")), 0);
    expect_figures_agree("whole");
    expect_ledgers_agree("whole");
    expect_months_agree("whole");

    // The same rows as a build in one go from the documents as they are now.
    const std::string resumed = kept_rows(conn());
    UNWRAP(conn().execute("DELETE FROM meta WHERE key = 'journal_figures_version'"));
    reopen();
    advance_kept_builds_by(100000, 0);
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kJournalFiguresBuild)).whole);
    EXPECT_EQ(kept_rows(conn()), resumed);
  }
}

}  // namespace
}  // namespace pos::test
