#include "cloud/sync/pull_figures.hpp"

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/documents/payment_moves.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// The figures the payment rows give `row`, with the label of the change; none when they decide
// nothing (an invoice without payment rows).
struct WorkedOut {
  Json patch;
  std::string label;
};
StoreResult<std::optional<WorkedOut>> worked_out_figures(Connection& c, const PaidFiguresTable& entry, const Json& row) {
  if (entry.table == "cloud_supplier_bills") {
    auto patch = bill_paid_figures(c, row);
    if (!patch) return std::unexpected(std::move(patch.error()));
    return WorkedOut{std::move(*patch), "Paid figures of bill " + json_string(row, "bill_number").value_or("")};
  }
  auto figures = invoice_paid_figures(c, row);
  if (!figures) return std::unexpected(std::move(figures.error()));
  // The list follows the rows as the figures do: each till's payments listed on both.
  auto list = invoice_payments_list(c, row);
  if (!list) return std::unexpected(std::move(list.error()));
  if (figures->payments == 0) {
    // No payment row names the invoice. An older invoice lists payments that never had rows, and
    // those decide nothing; but when every payment it listed has a row here that names another
    // invoice (moved there, perhaps by the other till), the rows say it is paid nothing.
    const auto held = row.find("payments");
    const bool listed_any = held != row.end() && held->is_array() && !held->empty();
    if (!listed_any || !list->empty()) return std::optional<WorkedOut>();
  }
  Json patch = invoice_paid_figures_patch(*figures);
  patch["payments"] = std::move(*list);
  return WorkedOut{std::move(patch), "Paid figures of " + json_string(row, "invoice_number").value_or("invoice")};
}

bool same_amount(const Json& row, const Json& patch, const char* key) {
  const auto want = json_f64(patch, key);
  const auto have = json_f64(row, key);
  return !want || (have && std::fabs(*want - *have) <= 0.005);
}

// Whether the stored row already says what the payments say: the amount paid within half a cent,
// the payment state the same, and an invoice's list of its payments the same. The balance follows
// from them (a bill's is this till's own and never sent), and an invoice's status also moves with
// the date: neither alone is sent.
bool figures_agree(const Json& row, const Json& patch) {
  if (const auto list = patch.find("payments"); list != patch.end()) {
    const auto held = row.find("payments");
    if (held == row.end() || *held != *list) return false;
  }
  return same_amount(row, patch, "amount_paid") && json_str(row, "payment_status") == json_str(patch, "payment_status");
}

}  // namespace

StoreResult<Refigured> refigure_pulled_rows(Tx& c, const PaidFiguresTable& entry, std::size_t limit) {
  auto ids = queued_paid_figures(c, entry, limit);
  if (!ids) return std::unexpected(ids.error());
  Refigured out;
  for (const auto& id : *ids) {
    ++out.seen;
    auto row = get_row(c, entry.table, id);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto worked = worked_out_figures(c, entry, **row);
      if (!worked) return std::unexpected(worked.error());
      if (*worked && !figures_agree(**row, (*worked)->patch)) {
        const ChangeContext ctx = make_change_context(std::nullopt, json_string(**row, "business_id"));
        const Json version = (**row).value("updated_at", Json(nullptr));
        auto written = update_read_row(c, ctx, entry.table, std::move(**row), std::move((*worked)->patch),
                                       (*worked)->label);
        if (!written) return std::unexpected(written.error());
        // Sent on the version it was worked out on: the figures carry the status, so a copy another
        // till cancelled since is never written back over. Refused, it is worked out again on the
        // cloud's row, with no one to tell.
        if (auto r = push_if_unchanged(c, entry.table, id, version, ""); !r) return std::unexpected(r.error());
        ++out.changed;
      } else if (*worked && !same_amount(**row, (*worked)->patch, "balance_due")) {
        // A pulled bill comes without the balance this till keeps for it.
        Json balance = {{"balance_due", (*worked)->patch["balance_due"]}};
        if (auto kept = merge_read_row_local(c, entry.table, **row, balance); !kept) return std::unexpected(kept.error());
      }
    }
    if (auto cleared = clear_queued_paid_figures(c, entry, id); !cleared) return std::unexpected(cleared.error());
  }
  return out;
}

}  // namespace pos
