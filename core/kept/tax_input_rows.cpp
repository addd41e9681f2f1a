#include "core/kept/tax_input_rows.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_rows.hpp"
#include "core/kept/sql_args.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

struct InputTaxSide {
  InputTaxKind kind;
  std::string_view payments;  // the payment table
  std::string_view parents;   // the documents they pay
  std::string_view parent_key;
  std::string_view number_key;
  std::string_view build;
};

constexpr std::array<InputTaxSide, 2> kInputSides = {{
    {InputTaxKind::expense, "cloud_expense_payments", "cloud_expenses", "expense_id", "expense_number",
     kTaxExpenseInputsBuild},
    {InputTaxKind::bill, "cloud_supplier_bill_payments", "cloud_supplier_bills", "bill_id", "bill_number",
     kTaxBillInputsBuild},
}};

const InputTaxSide& input_side_of(InputTaxKind kind) { return kInputSides[static_cast<std::size_t>(kind)]; }

// A kept claim: a first byte 0 (read) or 1 (a document that does not read: the report reads the
// documents and fails as they do), then the id and day, the three optional texts (a byte 0 for
// none, else 1, the length and the bytes) and the three figures' bits.
constexpr char kClaimRead = 0;
constexpr char kClaimUnread = 1;

void claim_put_text(std::string& out, std::string_view text) {
  kept_numbers::put_varint(out, text.size());
  out += text;
}

void claim_put_optional(std::string& out, const std::optional<std::string>& text) {
  out += text ? '\1' : '\0';
  if (text) claim_put_text(out, *text);
}

void claim_put_double(std::string& out, double v) {
  char bits[sizeof(double)];
  std::memcpy(bits, &v, sizeof bits);
  out.append(bits, sizeof bits);
}

bool claim_take_text(std::string_view blob, std::size_t& at, std::string& out) {
  unsigned __int128 length = 0;
  if (!kept_numbers::take_varint(blob, at, length) || blob.size() - at < length) return false;
  out.assign(blob.substr(at, static_cast<std::size_t>(length)));
  at += static_cast<std::size_t>(length);
  return true;
}

bool claim_take_optional(std::string_view blob, std::size_t& at, std::optional<std::string>& out) {
  if (at >= blob.size()) return false;
  const char present = blob[at++];
  if (present == '\0') {
    out.reset();
    return true;
  }
  out.emplace();
  return claim_take_text(blob, at, *out);
}

bool claim_take_double(std::string_view blob, std::size_t& at, double& v) {
  if (blob.size() - at < sizeof(double)) return false;
  std::memcpy(&v, blob.data() + at, sizeof(double));
  at += sizeof(double);
  return true;
}

std::string claim_blob(const InputTaxClaim& claim) {
  std::string out(1, kClaimRead);
  claim_put_text(out, claim.id);
  claim_put_text(out, claim.paid_on);
  claim_put_optional(out, claim.number);
  claim_put_optional(out, claim.reference);
  claim_put_optional(out, claim.supplier_id);
  claim_put_double(out, claim.net);
  claim_put_double(out, claim.tax);
  claim_put_double(out, claim.paid);
  return out;
}

// False for a claim that was not worked out, or bytes this program did not write.
bool read_claim(std::string_view blob, InputTaxClaim& out) {
  if (blob.empty() || blob[0] != kClaimRead) return false;
  std::size_t at = 1;
  return claim_take_text(blob, at, out.id) && claim_take_text(blob, at, out.paid_on) &&
         claim_take_optional(blob, at, out.number) && claim_take_optional(blob, at, out.reference) &&
         claim_take_optional(blob, at, out.supplier_id) && claim_take_double(blob, at, out.net) &&
         claim_take_double(blob, at, out.tax) && claim_take_double(blob, at, out.paid) && at == blob.size();
}

// ---- the schema ---------------------------------------------------------------------------------

// The insert of a payment's row, `row` the payment's trigger row ("new") or its table's alias
// `from` names. A payment of no business, or whose date is no text, is in no report and is not
// kept; one that does not read is kept under the empty date, where the report looks for such rows.
// Its document is one of its own business: another's claims nothing here.
std::string input_row_insert_sql(const InputTaxSide& s, std::string_view row, std::string_view from) {
  return fmt::format(
      "INSERT INTO tax_input_rows(business_id, paid_at, kind, doc, parent, claim) SELECT * FROM (SELECT "
      "{1}.business_id AS b, tax_input_paid_at({1}.data) AS d, {0}, {1}.rowid, tax_input_parent({1}.data, {0}), "
      "tax_input_claim({1}.data, (SELECT q.data FROM {2} q WHERE q.id = tax_input_parent({1}.data, {0}) AND "
      "q.business_id = {1}.business_id), {0}) "
      "{3}) WHERE b IS NOT NULL AND d IS NOT NULL",
      static_cast<int>(s.kind), row, s.parents, from);
}

// The documents' triggers of each side: a document written (its tax, total, rate, number or
// supplier changed, or it came after its payment, or went): each payment naming it claims again,
// from the document as it now stands.
std::string parent_triggers_sql() {
  std::string sql;
  for (const InputTaxSide& s : kInputSides) {
    const int kind = static_cast<int>(s.kind);
    const std::string reclaim = fmt::format(
        "UPDATE tax_input_rows SET claim = tax_input_claim((SELECT p.data FROM {1} p WHERE p.rowid = "
        "tax_input_rows.doc), (SELECT q.data FROM {2} q WHERE q.id = tax_input_rows.parent AND q.business_id = "
        "tax_input_rows.business_id), {0}) "
        "WHERE kind = {0} AND parent IN ",
        kind, s.payments, s.parents);
    sql += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {0}_tax_input_insert AFTER INSERT ON {0} BEGIN {1}(new.id); END;"
        "CREATE TRIGGER IF NOT EXISTS {0}_tax_input_update AFTER UPDATE ON {0} BEGIN {1}(old.id, new.id); END;"
        "CREATE TRIGGER IF NOT EXISTS {0}_tax_input_delete AFTER DELETE ON {0} BEGIN {1}(old.id); END;",
        s.parents, reclaim);
  }
  return sql;
}

// Whether the rows are kept in this version, every object of them there, and both builds whole.
StoreResult<bool> tax_input_whole(Connection& c) {
  auto f = kept::declared_figure("tax_input_rows");
  if (!f) return std::unexpected(f.error());
  auto in_form = kept::rows_in_form(c, **f);
  if (!in_form || !*in_form) return in_form;
  for (const InputTaxSide& s : kInputSides) {
    auto state = kept_build_state(c, s.build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return false;
  }
  return true;
}

StoreResult<void> run_inputs_build(Connection& c, const InputTaxSide& s, std::int64_t from, std::int64_t to) {
  auto gone = c.prepare("DELETE FROM tax_input_rows WHERE kind = ?1 AND doc > ?2 AND doc <= ?3");
  if (!gone) return std::unexpected(gone.error());
  if (auto b = gone->bind_all({static_cast<std::int64_t>(s.kind), from, to}); !b) return std::unexpected(b.error());
  if (auto r = gone->step(); !r) return std::unexpected(r.error());
  auto made = c.prepare(
      input_row_insert_sql(s, "m", fmt::format("FROM {} m WHERE m.rowid > ?1 AND m.rowid <= ?2", s.payments)));
  if (!made) return std::unexpected(made.error());
  if (auto b = made->bind_all({from, to}); !b) return std::unexpected(b.error());
  if (auto r = made->step(); !r) return std::unexpected(r.error());
  return {};
}

// ---- SQL functions ------------------------------------------------------------------------------

std::optional<Json> claim_doc_arg(sqlite3_value* v) {
  const auto text = text_value_arg(v);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<InputTaxKind> claim_kind_arg(sqlite3_value* v) {
  const std::int64_t k = sqlite3_value_int64(v);
  if (k == 0) return InputTaxKind::expense;
  if (k == 1) return InputTaxKind::bill;
  return std::nullopt;
}

void claim_result_text(sqlite3_context* ctx, std::optional<std::string_view> text) {
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

// The stored payment date when it is a text, as the payment tables' index reads it; the empty text
// for a payment that does not read.
void sql_tax_input_paid_at(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const auto doc = claim_doc_arg(argv[0]);
    claim_result_text(ctx, doc ? json_str(*doc, "payment_date") : std::optional<std::string_view>(""));
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_tax_input_parent(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const auto doc = claim_doc_arg(argv[0]);
    const auto kind = claim_kind_arg(argv[1]);
    claim_result_text(ctx, doc && kind ? json_str(*doc, input_tax_parent_key(*kind)) : std::nullopt);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

void sql_tax_input_claim(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const auto kind = claim_kind_arg(argv[2]);
    const auto payment = claim_doc_arg(argv[0]);
    const bool has_parent = sqlite3_value_type(argv[1]) != SQLITE_NULL;
    const auto parent = has_parent ? claim_doc_arg(argv[1]) : std::nullopt;
    std::string blob(1, kClaimUnread);
    if (kind && payment && (parent || !has_parent)) {
      // The report finds a payment's document by the id the document itself holds.
      const Json* named = nullptr;
      if (parent) {
        const auto parent_id = json_str(*payment, input_tax_parent_key(*kind));
        if (parent_id && json_str(*parent, "id") == parent_id) named = &*parent;
      }
      blob = claim_blob(input_tax_claim(*payment, named, *kind));
    }
    sqlite3_result_blob(ctx, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

std::string_view input_tax_parent_key(InputTaxKind kind) { return input_side_of(kind).parent_key; }
std::string_view input_tax_parent_table(InputTaxKind kind) { return input_side_of(kind).parents; }

InputTaxClaim input_tax_claim(const Json& payment, const Json* parent, InputTaxKind kind) {
  InputTaxClaim claim;
  claim.kind = kind;
  const auto paid_at = json_str(payment, "payment_date");
  claim.paid_on = paid_at ? std::string(leading_chars(*paid_at, 10)) : std::string();
  double rate = json_str_field(payment, "exchange_rate");
  if (!(rate > 0)) rate = parent ? json_str_field(*parent, "exchange_rate") : 0;
  if (!(rate > 0)) rate = 1;
  const double amount = json_str_field(payment, "amount");
  const double parent_total = parent ? json_str_field(*parent, "total") : 0;
  // A payment claims the part of its document's tax that matches the part of the total it paid.
  const double share = parent_total > 0 ? amount / parent_total : 0;
  claim.id = json_string(payment, "id").value_or("");
  if (parent) {
    claim.number = trimmed_text_field(*parent, input_side_of(kind).number_key);
    claim.reference = trimmed_text_field(*parent, "reference_number");
    if (const auto supplier_id = json_str(*parent, "supplier_id")) claim.supplier_id = std::string(*supplier_id);
    claim.net = json_str_field(*parent, "subtotal") * share * rate;
    claim.tax = json_str_field(*parent, "tax_amount") * share * rate;
  }
  claim.paid = amount * rate;
  return claim;
}

const TaxInputForm& tax_input_form() {
  // Every write is kept, whatever the build has reached: a run deletes what is kept for its rowids
  // before it makes them, so a payment is kept once either way. Deleted, then written: the mirror's
  // upsert's conflict clause would override a trigger's own "OR REPLACE".
  static const TaxInputForm form{{input_row_insert_sql(kInputSides[0], "{row}", "") + ";",
                                  input_row_insert_sql(kInputSides[1], "{row}", "") + ";"}};
  return form;
}

std::string tax_input_parent_triggers(const kept::Figure&) { return parent_triggers_sql(); }

StoreResult<void> run_tax_expense_inputs_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_inputs_build(c, input_side_of(InputTaxKind::expense), from, to);
}

StoreResult<void> run_tax_bill_inputs_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_inputs_build(c, input_side_of(InputTaxKind::bill), from, to);
}

StoreResult<std::optional<std::vector<InputTaxClaim>>> read_input_tax_claims(Connection& c,
                                                                             std::string_view business_id,
                                                                             std::string_view start,
                                                                             std::string_view to) {
  using Answer = std::optional<std::vector<InputTaxClaim>>;
  auto whole = tax_input_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole) return Answer();
  // A payment that does not read is kept under the empty date: one of the business's sends the
  // report to the documents, which fail on it as they always did.
  auto unread = c.query_int(
      "SELECT count(*) FROM (SELECT 1 FROM tax_input_rows WHERE business_id = ?1 AND paid_at = '' AND "
      "substr(claim, 1, 1) <> x'00' LIMIT 1)",
      {std::string(business_id)});
  if (!unread) return std::unexpected(unread.error());
  if (*unread > 0) return Answer();
  // The bounds the payment tables' own read takes (reports/tax_payments.cpp), then the first ten
  // characters of the date as the report cuts the period by them.
  auto st = c.prepare(
      "SELECT kind, claim FROM tax_input_rows WHERE business_id = ?1 AND substr(paid_at, 1, 10) BETWEEN ?2 AND ?3 "
      "AND paid_at >= ?2 AND paid_at < ?4");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id), std::string(start), std::string(to), std::string(to) + "\xff"});
      !b) {
    return std::unexpected(b.error());
  }
  std::vector<InputTaxClaim> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    InputTaxClaim claim;
    if (!read_claim(st->bytes(1), claim)) return Answer();
    auto kind = st->int64(0);
    if (!kind) return std::unexpected(kind.error());
    claim.kind = *kind == 1 ? InputTaxKind::bill : InputTaxKind::expense;
    if (claim.paid_on < start || claim.paid_on > to) continue;
    out.push_back(std::move(claim));
  }
  // Read by stored date, then kind and rowid: by day and id as the report sorts its rows, an
  // expense's before a bill's, and then as read (the order each table's own read gives).
  std::ranges::stable_sort(out, [](const InputTaxClaim& a, const InputTaxClaim& b) {
    if (a.paid_on != b.paid_on) return a.paid_on < b.paid_on;
    if (a.id != b.id) return a.id < b.id;
    return a.kind < b.kind;
  });
  return Answer(std::move(out));
}

int register_tax_input_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "tax_input_paid_at", 1, kFlags, nullptr, sql_tax_input_paid_at, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "tax_input_parent", 2, kFlags, nullptr, sql_tax_input_parent, nullptr, nullptr,
                                  nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "tax_input_claim", 3, kFlags, nullptr, sql_tax_input_claim, nullptr, nullptr,
                                    nullptr);
}

}  // namespace pos
