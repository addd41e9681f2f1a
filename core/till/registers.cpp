#include "core/till/registers.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/store/meta.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/till/till_settings.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kRegisters = "cloud_registers";
constexpr std::string_view kSessions = "cloud_register_sessions";

// A register the settings may keep: a row of this business that is not switched off (a row
// without `is_active` counts as active, as in the fallback query).
bool usable_register(const Json& row, std::string_view business_id) {
  const auto owner = json_str(row, "business_id");
  if (!owner || *owner != business_id) return false;
  const auto active = row.find("is_active");
  return active == row.end() || active->is_null() || (active->is_boolean() ? active->get<bool>() : *active == 1);
}

// Lines joined by line feeds; none when there are no lines.
Json joined_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return nullptr;
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

void add_trimmed_note(std::vector<std::string>& lines, const std::optional<std::string>& notes) {
  if (!notes) return;
  const std::string_view trimmed = trim_ws(*notes);
  if (!trimmed.empty()) lines.emplace_back(trimmed);
}

// A counted amount as the close keeps it, in cents; the refusal when it is no amount of money a
// drawer holds: not a number, below zero, or so large a double no longer holds its cents exactly.
std::expected<double, StoreError> counted_amount(double amount) {
  constexpr double kExactCents = 9007199254740992.0;  // 2^53 hundredths
  if (std::isnan(amount) || amount < 0) return std::unexpected(store_error("A counted amount can't be below zero."));
  if (!(amount * 100 < kExactCents)) {
    return std::unexpected(store_error("A counted amount is too large to keep to the cent."));
  }
  return round_money(amount);
}

double method_total(const SessionSummary& s, const char* method) {
  const auto it = s.by_method.find(method);
  return it == s.by_method.end() ? 0.0 : it->second;
}

// What the close keeps of a session's figures: the counted amounts beside the expected ones, their
// differences, and the money taken by method. `closing_bank` none: the bank was not counted.
Json session_figures(const SessionSummary& summary, double closing_cash, std::optional<double> closing_bank) {
  const double expected_cash = summary.expected_cash;
  const double expected_bank = summary.expected_bank;
  return {
      {"closing_cash", closing_cash},
      {"closing_bank", finite_or_null(closing_bank.value_or(expected_bank))},
      {"expected_cash", finite_or_null(expected_cash)},
      {"expected_bank", finite_or_null(expected_bank)},
      {"cash_difference", finite_or_null(round_money(closing_cash - expected_cash))},
      {"bank_difference", finite_or_null(closing_bank ? round_money(*closing_bank - expected_bank) : 0.0)},
      {"total_cash", finite_or_null(method_total(summary, "cash"))},
      {"total_bank", finite_or_null(round_money(method_total(summary, "card") + method_total(summary, "bank_transfer")))},
      {"total_mobile_wallet", finite_or_null(method_total(summary, "mobile_wallet"))},
      {"total_crypto", finite_or_null(method_total(summary, "crypto"))},
      {"total_qr_pay", 0},
  };
}

// Whether two time stamps name one instant: the cloud may give back the close's time written
// otherwise than this till wrote it.
bool same_close_time(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return false;
  const auto at = parse_rfc3339(*a);
  return at ? at == parse_rfc3339(*b) : *a == *b;
}

// "register_session_closed:{business_id}": the session this till last closed, the `closed_at` its
// close wrote and whether it counted the bank, as a JSON object.
std::string closed_session_key(std::string_view business_id) {
  return "register_session_closed:" + std::string(business_id);
}

}  // namespace

const RecordReader<OpenInput>& OpenInput::json_reader() {
  static const auto reader =
      RecordReader<OpenInput>("OpenInput")
          .required("businessId", &OpenInput::business_id)
          .required("openingCash", &OpenInput::opening_cash)
          .with_default("openingBank", &OpenInput::opening_bank, 0.0)
          .with_default("openingBankByAccount", &OpenInput::opening_bank_by_account, {}, read_bank_opening)
          .optional("notes", &OpenInput::notes)
          .optional("by", &OpenInput::by)
          .optional("byUserId", &OpenInput::by_user_id);
  return reader;
}

const RecordReader<CloseInput>& CloseInput::json_reader() {
  static const auto reader = RecordReader<CloseInput>("CloseInput")
                                 .required("businessId", &CloseInput::business_id)
                                 .required("closingCash", &CloseInput::closing_cash)
                                 .optional("closingBank", &CloseInput::closing_bank)
                                 .optional("notes", &CloseInput::notes)
                                 .optional("by", &CloseInput::by)
                                 .optional("byUserId", &CloseInput::by_user_id);
  return reader;
}

StoreResult<std::string> till_register(Tx& c, const ChangeContext& ctx, std::string_view business_id) {
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(std::move(settings.error()));

  // The kept register is trusted only while it is still an active register of this business: a
  // till moved to another business, or a register switched off, must not take this business's
  // sessions.
  if (settings->register_id) {
    auto row = get_row(c, kRegisters, *settings->register_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && usable_register(**row, business_id)) return *settings->register_id;
  }

  std::optional<std::string> id;
  auto oldest = select_rows(c, kRegisters,
                            "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1",
                            {std::string(business_id)}, "json_extract(data, '$.created_at')", 1, 0);
  if (!oldest) return std::unexpected(std::move(oldest.error()));
  if (!oldest->empty()) id = json_string(oldest->front(), "id");

  if (!id) {
    Json row = {{"business_id", business_id},
                {"name", "Till " + settings->till_code},
                {"location_id", text_or_null(settings->location_id)},
                {"default_float", 0},
                {"is_active", true}};
    auto made = insert_row(c, ctx, kRegisters, std::move(row), "Register");
    if (!made) return std::unexpected(std::move(made.error()));
    id = json_string(*made, "id");
    if (!id) return std::unexpected(other_error("the new register was stored without an id"));
  }
  settings->register_id = *id;
  if (auto saved = write_till_settings(c, *settings); !saved) return std::unexpected(std::move(saved.error()));
  return *id;
}

StoreResult<Json> open_register_session(Tx& c, const OpenInput& input) {
  auto open = current_register_session(c, input.business_id);
  if (!open) return std::unexpected(std::move(open.error()));
  if (*open) return std::unexpected(store_error("A session is already open on this till. Close it first."));
  if (input.opening_cash < 0 || input.opening_bank < 0) {
    return std::unexpected(store_error("An opening balance can't be below zero."));
  }

  const ChangeContext ctx = make_change_context(input.by_user_id, input.business_id);
  auto register_id = till_register(c, ctx, input.business_id);
  if (!register_id) return std::unexpected(std::move(register_id.error()));

  std::vector<std::string> lines;
  add_trimmed_note(lines, input.notes);
  for (const auto& account : input.opening_bank_by_account) {
    if (account.amount != 0) lines.push_back("Opening bank " + account.label + ": " + money_text(account.amount));
  }

  Json session = {{"business_id", input.business_id},
                  {"register_id", *register_id},
                  {"opened_by", input.by.value_or(default_staff_name())},
                  {"opened_by_user_id", text_or_null(input.by_user_id)},
                  {"opened_at", now_text()},
                  {"opening_cash", finite_or_null(input.opening_cash)},
                  {"opening_bank", finite_or_null(input.opening_bank)},
                  {"status", "open"},
                  {"notes", joined_lines(lines)}};
  auto stored = insert_row(c, ctx, kSessions, std::move(session), "Register opened");
  if (!stored) return std::unexpected(std::move(stored.error()));
  const auto id = json_string(*stored, "id");
  if (!id) return std::unexpected(other_error("the new register session was stored without an id"));
  if (auto kept = meta_set(c, register_session_key(input.business_id), *id); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  return std::move(*stored);
}

StoreResult<ClosedSession> close_register_session(Tx& c, const CloseInput& input) {
  auto open = current_register_session(c, input.business_id);
  if (!open) return std::unexpected(std::move(open.error()));
  if (!*open) return std::unexpected(store_error("No session is open on this till."));
  const Json& session = **open;
  const auto closing_cash = counted_amount(input.closing_cash);
  if (!closing_cash) return std::unexpected(closing_cash.error());
  std::optional<double> closing_bank;
  if (input.closing_bank) {
    auto bank = counted_amount(*input.closing_bank);
    if (!bank) return std::unexpected(bank.error());
    closing_bank = *bank;
  }

  auto summary = register_session_summary(c, session);
  if (!summary) return std::unexpected(std::move(summary.error()));
  const ChangeContext ctx = make_change_context(input.by_user_id, input.business_id);

  std::vector<std::string> lines;
  add_trimmed_note(lines, input.notes);
  for (const auto& m : summary->movements) {
    lines.push_back(std::string(m.kind == "in" ? "Paid in" : "Paid out") + " " + money_text(m.amount) + ": " +
                    m.reason);
  }

  Json patch = session_figures(*summary, *closing_cash, closing_bank);
  patch["status"] = "closed";
  patch["closed_at"] = now_text();
  patch["closed_by"] = input.by.value_or(default_staff_name());
  patch["closed_by_user_id"] = text_or_null(input.by_user_id);
  patch["notes"] = joined_lines(lines);
  const std::string id = json_string(session, "id").value_or("");
  auto merged = update_row(c, ctx, kSessions, id, std::move(patch), "Register closed");
  if (!merged) return std::unexpected(std::move(merged.error()));
  // Only while the cloud's session is still open: a close of it already there (the same session
  // held by a second till, as a till set up from a copy of this one's folder holds it) keeps its
  // count, and this one is undone with its sentence instead of writing another count over it.
  if (auto r = push_unless(c, kSessions, id, "status", "closed", kSessionClosedElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto gone = meta_delete(c, register_session_key(input.business_id)); !gone) {
    return std::unexpected(std::move(gone.error()));
  }
  const Json mark = {{"id", id}, {"closed_at", (*merged).value("closed_at", Json(nullptr))},
                     {"bank_counted", closing_bank.has_value()}};
  if (auto kept = meta_set(c, closed_session_key(input.business_id), mark.dump()); !kept) {
    return std::unexpected(std::move(kept.error()));
  }
  return ClosedSession{std::move(*merged), std::move(*summary)};
}

namespace {

// What of the sales naming `session` a late sale or a change of one moves: their count, the last
// row and the last write, read through the kept session keys (the session's figures themselves
// read every sale of the business, too much for each pull).
StoreResult<std::string> session_sales_mark(Connection& c, std::string_view business_id, std::string_view session) {
  auto mark = c.query_texts(
      "SELECT count(*) || ' ' || coalesce(max(rowid), 0) || ' ' || coalesce(max(updated_at), '') FROM "
      "cloud_transactions WHERE rowid IN (" +
          session_sale_docs_sql("?1", "?2") +
          ") AND business_id = ?1 AND json_extract(data, '$.register_session_id') = ?2",
      {std::string(business_id), std::string(session)});
  if (!mark) return std::unexpected(std::move(mark.error()));
  return mark->empty() ? std::string() : mark->front();
}

}  // namespace

StoreResult<bool> settle_closed_session(Tx& c, std::string_view business_id) {
  const std::string key = closed_session_key(business_id);
  auto kept = meta_get(c, key);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return false;
  const Json mark = Json::parse(**kept, nullptr, false);
  const std::string id = mark.is_object() ? json_string(mark, "id").value_or("") : "";
  auto row = id.empty() ? StoreResult<std::optional<Json>>(std::nullopt) : get_row(c, kSessions, id);
  if (!row) return std::unexpected(std::move(row.error()));
  const auto forget = [&]() -> StoreResult<bool> {
    if (auto gone = meta_delete(c, key); !gone) return std::unexpected(std::move(gone.error()));
    return false;
  };
  if (!*row) return forget();
  // The close still on its way, or refused and waiting for a person: nothing to work out yet.
  auto waiting = row_has_pending_change(c, kSessions, id);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  if (*waiting) return false;
  const Json& session = **row;
  // Closed with another till's count (this one undone): its figures are that till's, worked out
  // with the drawer movements only it holds.
  if (json_str(session, "status") != std::optional<std::string_view>("closed") ||
      !same_close_time(json_str(session, "closed_at"), json_str(mark, "closed_at"))) {
    return forget();
  }
  // Worked out already, and no sale naming the session came or changed since: nothing to do.
  auto sales = session_sales_mark(c, business_id, id);
  if (!sales) return std::unexpected(std::move(sales.error()));
  if (json_str(mark, "sales_seen") == std::optional<std::string_view>(*sales)) return false;
  auto summary = register_session_summary(c, session);
  if (!summary) return std::unexpected(std::move(summary.error()));
  std::optional<double> closing_bank;
  if (json_bool(mark, "bank_counted")) closing_bank = json_f64(session, "closing_bank").value_or(0);
  const Json figures = session_figures(*summary, json_f64(session, "closing_cash").value_or(0), closing_bank);
  Json patch = Json::object();
  for (const auto& [field, value] : figures.items()) {
    if (!same_field_value(session.value(field, Json(nullptr)), value)) patch[field] = value;
  }
  if (patch.empty()) {
    // The figures agree with every sale naming the session: seen until one comes or changes. A
    // change written is checked once more at the next pull, when it has landed or been refused.
    Json seen = mark;
    seen["sales_seen"] = *sales;
    if (auto kept_seen = meta_set(c, key, seen.dump()); !kept_seen) {
      return std::unexpected(std::move(kept_seen.error()));
    }
    return false;
  }
  const ChangeContext ctx = make_change_context(std::nullopt, std::string(business_id));
  const Json read = fields_as_read(session, patch);
  auto written = update_read_row(c, ctx, kSessions, session, std::move(patch), "Register closed");
  if (!written) return std::unexpected(std::move(written.error()));
  // On the figures as read: a till that worked them out on a later copy first keeps its own.
  if (auto r = push_if_still(c, kSessions, id, read, ""); !r) return std::unexpected(std::move(r.error()));
  return true;
}

}  // namespace pos
