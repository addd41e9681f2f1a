/*
 * Answers the ledger commands: monthly totals, the entry list, a manual posting and the financial
 * statements. Each one obtains its business through the Accounting permission before touching the
 * store. The three reads take a short read guard and shape the rows or figures into JSON, while
 * the manual posting writes in a transaction and then asks for a sync.
 */
#include "app/commands/journal_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/store_transaction.hpp"
#include "core/books/business_zone.hpp"
#include "core/books/manual_entries.hpp"
#include "core/books/statement_records.hpp"
#include "core/json/record.hpp"
#include "core/json/record_write.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
// The permission check comes first, so a refused user never causes a read. Both kinds of failure
// leave as plain text, which lets cmd_journal pass them on without telling them apart.
Gate<std::vector<JournalEntryWithLines>> journal_query(const App& app, const JournalFilter& filter) {
  auto business = permitted_business_id(app, PermissionArea::Accounting);
  if (!business) return std::unexpected(business.error());
  auto guard = read_db(*app.store);
  auto rows = journal_entries_rows(*guard, *business, filter);
  if (!rows) return std::unexpected(rows.error().text);
  return std::move(*rows);
}

// Writes the object by hand, so the order of these calls is the order of the keys in the answer.
// The opening brace must be in place before the first helper runs, as each one appends to the same
// text.
std::string write_statement_figures(const StatementFigures& f) {
  std::string out = "{";
  write_account_amounts(out, "revenue", f.revenue);
  write_account_amounts(out, "expenses", f.expenses);
  write_answer_number(out, "totalRevenue", f.total_revenue);
  write_answer_number(out, "totalExpenses", f.total_expenses);
  write_answer_number(out, "netIncome", f.net_income);
  write_account_amounts(out, "assets", f.assets);
  write_account_amounts(out, "liabilities", f.liabilities);
  write_account_amounts(out, "equity", f.equity);
  write_answer_number(out, "totalAssets", f.total_assets);
  write_answer_number(out, "totalLiabilities", f.total_liabilities);
  write_answer_number(out, "totalEquity", f.total_equity);
  write_answer_number(out, "earningsToDate", f.earnings_to_date);
  write_trial_balance(out, f.trial);
  write_answer_number(out, "trialDebit", f.trial_debit);
  write_answer_number(out, "trialCredit", f.trial_credit);
  // The count is appended directly as a whole number instead of going through write_answer_number
  // like the amounts.
  open_answer_key(out, "unposted");
  out += std::to_string(f.unposted);
  out += "}";
  return out;
}

std::optional<std::string> statement_bound(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view head = leading_chars(*text, 10);
  // size() counts bytes, so ten characters that include a multi-byte one are also refused. A time
  // stamp such as "2025-03-01T08:00" passes as "2025-03-01".
  if (head.size() != 10) return std::nullopt;
  return std::string(head);
}

// Lists as many months as asked for, six by default, relative to the current month.
CommandResult cmd_journal_months(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::uint64_t count = args.has(0) ? args.at(0).get<std::uint64_t>() : 6;
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto months = [&] {
    auto guard = read_db(*app->store);
    // The current month is judged in the business's time zone, not the computer's, which matters
    // around midnight at a month's end. A today of "2025-03-14" is passed on as "2025-03".
    const auto zone = business_timezone(*guard, *business);
    const std::string today = today_in_zone(opt_view(zone));
    return journal_months_rows(*guard, *business, leading_chars(today, 7), count);
  }();
  if (!months) return command_error(months.error().text);
  OrderedJson out = OrderedJson::array();
  for (const auto& m : *months) {
    OrderedJson o = OrderedJson::object();
    o["month"] = m.month;
    // JSON has no form for NaN or infinity, so such a total is answered as null.
    o["total"] = ordered_finite_or_null(m.total);
    o["entries"] = m.entries;
    out.push_back(std::move(o));
  }
  return command_ok(out);
}

// The first five arguments are optional text filters in the field order of JournalFilter;
// reordering that struct would silently shift them. The sixth is the limit, left unset when not
// given.
CommandResult cmd_journal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  JournalFilter filter{optional_text_arg(args, 0), optional_text_arg(args, 1), optional_text_arg(args, 2),
                       optional_text_arg(args, 3), optional_text_arg(args, 4), std::nullopt};
  if (args.has(5)) filter.limit = args.at(5).get<std::uint64_t>();
  auto rows = journal_query(*app, filter);
  if (!rows) return command_error(rows.error());
  Json out = Json::array();
  for (auto& r : *rows) out.push_back(Json{{"entry", std::move(r.entry)}, {"lines", std::move(r.lines)}});
  return command_ok(out);
}

// Input is read first, then the permission checked, then the entry written in one transaction. The
// answer is the reference returned by that write, and a failure returns before any sync is
// requested.
CommandResult cmd_post_manual_entry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto entry = ManualEntry::json_reader().read(args.at(0));
  if (!entry) return command_error(argument_error("post_manual_entry", "input", entry.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto reference = in_store_transaction(*app, [&](Tx& c) { return post_manual_entry_rows(c, *business, *entry); });
  if (!reference) return command_error(reference.error().text);
  // The job runs with the next round; ask for it now rather than at the next timed one.
  app_request_full_sync(*app);
  return command_ok(Json(*reference));
}

// A missing or unusable end becomes no bound rather than an error. The bounds are passed as views,
// so from and to must outlive the read.
CommandResult cmd_statements(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto from = statement_bound(optional_text_arg(args, 0));
  const auto to = statement_bound(optional_text_arg(args, 1));
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto figures = [&] {
    auto guard = read_db(*app->store);
    return statement_figures(*guard, *business, opt_view(from), opt_view(to));
  }();
  if (!figures) return command_error(figures.error().text);
  return write_statement_figures(*figures);
}

}  // namespace pos
