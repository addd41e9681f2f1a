/*
 * Reads and changes a business's chart of accounts, kept as JSON rows in one table. The operations
 * on one account by id first fetch it through the same lookup, which also proves that it belongs
 * to the business, then test their refusals, and write last. A refusal therefore returns before
 * the write, as an error value that the caller must check. Adding and changing share one rule for
 * which side a kind of account sits on, while putting away and deleting look at the journal lines
 * instead of the balance stored on the row.
 */
#include "core/books/chart_of_accounts.hpp"

#include <algorithm>

#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/store/push_conditions.hpp"
#include "core/books/ledger.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kChart = "cloud_chart_of_accounts";

// Shared by adding and changing, so both refuse an unknown kind in the same words.
StoreError not_a_kind_error(std::string_view type) { return store_error(fmt::format("{} is not a kind of account.", type)); }

// Shared by putting away and deleting, the two ways an account could leave the chart.
StoreError system_account_stays_error() {
  return store_error(
      "Automatic bookkeeping posts to this account, so it stays in the chart. Make an account of your own for "
      "anything custom.");
}

// A stored code or name for a label: empty when missing or not text.
std::string_view chart_label_text(const Json& row, std::string_view key) { return json_str(row, key).value_or(""); }

}  // namespace

// The reader is built on the first call and lives until the program ends, so the returned
// reference stays valid. The quoted names are the JSON keys, which differ from the member names:
// "accountType" fills account_type.
const RecordReader<AccountInput>& AccountInput::json_reader() {
  static const auto reader = RecordReader<AccountInput>("AccountInput")
                                 .required("code", &AccountInput::code)
                                 .required("name", &AccountInput::name)
                                 .required("accountType", &AccountInput::account_type)
                                 .optional("subtype", &AccountInput::subtype);
  return reader;
}

// There is no "code" key here, which is what keeps an edit from changing an account's code.
const RecordReader<AccountEdit>& AccountEdit::json_reader() {
  static const auto reader = RecordReader<AccountEdit>("AccountEdit")
                                 .required("id", &AccountEdit::id)
                                 .required("name", &AccountEdit::name)
                                 .required("accountType", &AccountEdit::account_type)
                                 .optional("subtype", &AccountEdit::subtype);
  return reader;
}

// The views point at string literals, so they outlive the argument. The match is exact: "asset"
// gives "debit", while "Asset" or an empty text gives none, which callers turn into a refusal.
std::optional<std::string_view> normal_balance_of(std::string_view account_type) {
  if (account_type == "asset" || account_type == "expense") return "debit";
  if (account_type == "liability" || account_type == "equity" || account_type == "revenue") return "credit";
  return std::nullopt;
}

// The row is fetched by id alone, so the business is compared afterwards. A row of another
// business, or one with no business_id text, gets the same answer as a missing row. A failed read
// is passed on as its own error.
StoreResult<Json> account_row(Connection& c, std::string_view business_id, std::string_view account_id) {
  auto row = get_row(c, kChart, account_id);
  if (!row) return std::unexpected(row.error());
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That account is not in the chart."));
  }
  return std::move(**row);
}

// Code and name are trimmed before the checks, so " 1000 " is tested and stored as "1000", and a
// code of blanks alone counts as empty.
StoreResult<Json> add_account_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                  const AccountInput& input) {
  const std::string code(trim_ws(input.code));
  const std::string name(trim_ws(input.name));
  if (code.empty() || name.empty()) return std::unexpected(store_error("An account needs a code and a name."));
  const auto side = normal_balance_of(input.account_type);
  if (!side) return std::unexpected(not_a_kind_error(input.account_type));
  // The condition does not look at is_active, so the code of a put-away account stays taken. The
  // count runs in the caller's transaction, as the insert does.
  auto taken = count_rows(c, kChart, "business_id = ?1 AND json_extract(data, '$.account_code') = ?2",
                          {std::string(business_id), code});
  if (!taken) return std::unexpected(taken.error());
  if (*taken > 0) return std::unexpected(store_error(fmt::format("Account {} is already in the chart.", code)));

  // Only a failed read stops the add. When the business row is absent or gives no currency, the
  // account takes country_currency() instead.
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());
  std::optional<std::string> currency = *business ? currency_of_row(**business) : std::nullopt;

  Json doc = Json::object();
  doc["business_id"] = std::string(business_id);
  doc["account_code"] = code;
  doc["name"] = name;
  doc["account_type"] = input.account_type;
  doc["account_subtype"] = trimmed_or_null(opt_view(input.subtype));
  doc["normal_balance"] = std::string(*side);
  doc["is_system"] = false;
  doc["is_active"] = true;
  doc["current_balance"] = 0;
  doc["currency"] = currency ? *currency : country_currency();
  return insert_row(c, ctx, kChart, std::move(doc), fmt::format("Account {} {}", code, name));
}

// The kind is checked against the known ones only when it changes, so a rename passes with the
// stored kind as it is.
StoreResult<Json> update_account_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                     const AccountEdit& edit) {
  auto stored = account_row(c, business_id, edit.id);
  if (!stored) return stored;
  const std::string name(trim_ws(edit.name));
  if (name.empty()) return std::unexpected(store_error("An account needs a name."));
  // A stored row without a kind compares as empty text, so giving it one counts as a change.
  const bool kind_changes = edit.account_type != json_str(*stored, "account_type").value_or("");
  if (kind_changes && json_bool(*stored, "is_system")) {
    return std::unexpected(store_error("A system account keeps its kind: automatic postings rely on it."));
  }
  Json patch = Json::object();
  patch["name"] = name;
  patch["account_type"] = edit.account_type;
  patch["account_subtype"] = trimmed_or_null(opt_view(edit.subtype));
  if (kind_changes) {
    const auto side = normal_balance_of(edit.account_type);
    if (!side) return std::unexpected(not_a_kind_error(edit.account_type));
    // Asset to expense stays on the debit side, so the balance is left alone. Asset to liability
    // turns debit into credit, and a balance of 120 becomes -120: the same money told from the
    // other side. Side and balance go in one patch because either without the other would misstate
    // the account.
    if (json_str(*stored, "normal_balance") != side) {
      patch["normal_balance"] = std::string(*side);
      // 0.0 - b rather than -b: a zero balance stays 0, never -0.
      patch["current_balance"] = 0.0 - json_f64(*stored, "current_balance").value_or(0);
    }
  }
  // Made before the stored row is moved into the update below, since it reads the code from that
  // row. The name in it is the new one.
  const std::string label = fmt::format("Account {} {}", chart_label_text(*stored, "account_code"), name);
  return update_page_row(c, ctx, kChart, std::move(*stored), std::move(patch), label);
}

// Bringing an account back skips both the system test and the balance test; those guard only
// putting away.
StoreResult<Json> set_account_active_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view account_id, bool active) {
  auto stored = account_row(c, business_id, account_id);
  if (!stored) return stored;
  if (!active && json_bool(*stored, "is_system")) return std::unexpected(system_account_stays_error());
  if (!active) {
    // The trial balance and the balance sheet leave a put-away account out with all its lines, so
    // only an account whose lines net to nothing may go.
    auto net = account_lines_net(c, business_id, account_id);
    if (!net) return std::unexpected(std::move(net.error()));
    // The net is negated for a credit account so that the message shows the balance on the
    // account's own side: a net of -250 on a credit account is reported as 250. A row with no
    // normal_balance is treated as debit.
    const bool credit_side = json_str(*stored, "normal_balance") == std::optional<std::string_view>("credit");
    const double balance = round_money(credit_side ? -*net : *net);
    // Amounts are doubles, so zero is tested as less than half a cent: a leftover of 0.001 lets
    // the account go, 0.01 keeps it in use.
    if (std::fabs(balance) >= 0.005) {
      return std::unexpected(store_error(fmt::format(
          "Account {} still carries a balance of {}: move it to another account with a journal entry, then put this "
          "one away.",
          chart_label_text(*stored, "account_code"), money_text(balance))));
    }
  }
  const std::string label = fmt::format("Account {} {}", chart_label_text(*stored, "account_code"),
                                        active ? "back in use" : "put away");
  return update_row(c, ctx, kChart, account_id, Json{{"is_active", active}}, label);
}

// A single journal line is enough to refuse, even if the lines net to zero, because a line refers
// to its account by id and would be left naming a row that is gone. Putting away asks only that
// they net to nothing.
StoreResult<void> delete_account_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                     std::string_view account_id) {
  auto stored = account_row(c, business_id, account_id);
  if (!stored) return std::unexpected(stored.error());
  if (json_bool(*stored, "is_system")) return std::unexpected(system_account_stays_error());
  auto lines = count_rows(c, "cloud_journal_lines", "json_extract(data, '$.account_id') = ?1", {std::string(account_id)});
  if (!lines) return std::unexpected(lines.error());
  if (*lines > 0) {
    return std::unexpected(store_error(
        "Entries have posted to this account, so it stays in the books. Put it away instead: it keeps its history "
        "and is no longer offered."));
  }
  const std::string label = fmt::format("Account {} {} deleted", chart_label_text(*stored, "account_code"),
                                        chart_label_text(*stored, "name"));
  // The delete is tied to the row's version, the counterpart of the version move that a posting
  // makes for the codes found by deletable_account_codes.
  return delete_row(c, ctx, kChart, account_id, DeleteWay::on_version(kAccountDeletedElsewhere), label);
}

// With codes 4000, 1000, 4000 and 1000 a system account, the result is just 4000. Unknown codes
// are dropped without an error, but one failed count fails the whole call. An empty list gives an
// empty result.
StoreResult<std::vector<std::string>> deletable_account_codes(Connection& c, std::string_view business_id,
                                                              const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  for (const auto& code : codes) {
    if (std::ranges::find(out, code) != out.end()) continue;
    // A row without is_system counts as the user's own, hence the coalesce to 0. Put-away accounts
    // are included, as nothing here tests is_active.
    auto n = count_rows(c, kChart,
                        "business_id = ?1 AND json_extract(data, '$.account_code') = ?2 AND "
                        "coalesce(json_extract(data, '$.is_system'), 0) = 0",
                        {std::string(business_id), code});
    if (!n) return std::unexpected(n.error());
    if (*n > 0) out.push_back(code);
  }
  return out;
}

// No match is a success holding an empty optional, so callers must test both layers. System and
// put-away accounts are found too. Ordering by id with a limit of one makes the pick repeatable
// should several rows share a code.
StoreResult<std::optional<Json>> account_by_code(Connection& c, std::string_view business_id, std::string_view code) {
  auto found = select_rows(c, kChart, "business_id = ?1 AND json_extract(data, '$.account_code') = ?2",
                           {std::string(business_id), std::string(code)}, "id", 1, 0);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(found->front()));
}

// A row without is_active counts as in use. Codes sort as text, so "1000" comes before "200".
StoreResult<std::vector<Json>> list_account_rows(Connection& c, std::string_view business_id, bool all) {
  const std::string_view condition =
      all ? "business_id = ?1" : "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1";
  return select_rows(c, kChart, condition, {std::string(business_id)}, "json_extract(data, '$.account_code')", kEveryRow, 0);
}

}  // namespace pos
