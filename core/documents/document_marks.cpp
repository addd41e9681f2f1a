/*
 * Puts small changes on a stored quote or invoice inside the caller's transaction. The row is
 * looked up for its business first, then checked, then written, and last push_if_still ties the
 * change to the values the row held before. Those values must therefore be collected before the
 * write. push_if_still can fail after the row is written, so a caller that gets an error must not
 * commit.
 */
#include "core/documents/document_marks.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/documents/document_rows.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// Tells a failed lookup from an absent row: the first passes its own error on, the second becomes
// the refusal. The type is not looked at, so a quote gets through and set_reminders_row has to
// turn it away itself.
StoreResult<Json> owned_invoice(Connection& c, std::string_view business_id, std::string_view id) {
  auto found = business_document(c, business_id, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(store_error("That invoice is not here."));
  return std::move(**found);
}

std::optional<std::string> business_of(const Json& row) { return json_string(row, "business_id"); }

// A person's mark of the invoice, sent on the value each field it sets held here: the row's version
// moves with every payment, which is no reason to refuse a mark, while the same mark set otherwise
// on the other till first is one. Set the same way there, it stands.
StoreResult<Json> mark_invoice(Tx& c, const ChangeContext& ctx, const Json& row, Json patch, std::string label,
                               std::string_view refusal) {
  const std::string id(json_str(row, "id").value_or(""));
  // Taken before the next line moves `patch` away, as its keys decide which fields are compared.
  // Taking a document out of the archive, for example, is compared on the old `archived_at` alone.
  const Json read = fields_as_read(row, patch);
  auto written = update_row(c, ctx, kInvoicesTable, id, std::move(patch), label);
  if (!written) return written;
  if (auto r = push_if_still(c, kInvoicesTable, id, read, refusal); !r) return std::unexpected(std::move(r.error()));
  return written;
}

}  // namespace

// Absent days give an empty list, so reminders can be on with none before the due date. The
// frequency is read as any text here; set_reminders_row checks its spelling.
const RecordReader<ReminderOptions>& ReminderOptions::json_reader() {
  using R = ReminderOptions;
  static const auto reader = RecordReader<R>("ReminderOptions")
                                 .with_default("before_due_days", &R::before_due_days, std::vector<std::int64_t>{})
                                 .required("after_due_frequency", &R::after_due_frequency);
  return reader;
}

StoreResult<Json> archive_document_row(Tx& c, std::string_view business_id, std::string_view id, bool archive,
                                       const std::optional<std::string>& user_id) {
  auto found = business_document(c, business_id, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(missing_document_error());
  // A reference into `found`, which has to stay alive until mark_invoice is done.
  const Json& row = **found;
  // A row with no status is refused as well, since an empty optional differs from "cancelled".
  // Taking out of the archive skips this test.
  if (archive && json_str(row, "status") != "cancelled") {
    return std::unexpected(store_error("Only a cancelled document is archived; cancel it first."));
  }
  const ChangeContext ctx = make_change_context(user_id, business_of(row));
  return mark_invoice(c, ctx, row, Json{{"archived_at", archive ? Json(now_text()) : Json(nullptr)}},
                      stored_invoice_number(row) + (archive ? " archived" : " taken out of the archive"),
                      kDocumentArchivedElsewhere);
}

StoreResult<Json> set_reminders_row(Tx& c, std::string_view business_id, std::string_view id,
                                    const std::optional<ReminderOptions>& options,
                                    const std::optional<std::string>& user_id) {
  auto row = owned_invoice(c, business_id, id);
  if (!row) return row;
  // The stored type is "quotation", while the input's kind for the same thing is "quote".
  if (json_str(*row, "type") == "quotation") return std::unexpected(store_error("A quote has no payment reminders."));
  const ChangeContext ctx = make_change_context(user_id, business_of(*row));
  // The patch names the switch alone, so the stored schedule is neither overwritten nor part of
  // the comparison.
  if (!options) {
    return mark_invoice(c, ctx, *row, Json{{"reminders_enabled", false}}, stored_invoice_number(*row) + " reminders off",
                        kRemindersSetElsewhere);
  }
  static constexpr std::array<std::string_view, 4> kFrequencies = {"daily", "weekly", "monthly", "once_after"};
  if (std::ranges::find(kFrequencies, options->after_due_frequency) == kFrequencies.end()) {
    return std::unexpected(store_error("Choose how often to remind after the due date."));
  }
  // Other days are dropped without a refusal: 14, 5, 3, 3 is stored as 3, 14.
  std::vector<std::int64_t> days;
  for (const std::int64_t d : options->before_due_days) {
    if (d == 3 || d == 7 || d == 14) days.push_back(d);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::ranges::sort(days);
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return mark_invoice(c, ctx, *row,
                      Json{{"reminders_enabled", true},
                           {"reminder_options",
                            {{"before_due_days", days}, {"after_due_frequency", options->after_due_frequency}}}},
                      stored_invoice_number(*row) + " reminders set", kRemindersSetElsewhere);
}

StoreResult<Json> stop_recurring_row(Tx& c, const ChangeContext& ctx, std::string_view id) {
  auto row = owned_invoice(c, ctx.business_id.value_or(""), id);
  if (!row) return row;
  const auto enabled = row->find("recurring_enabled");
  // Stopping twice is harmless: the second call leaves here with no write. A missing or
  // non-boolean switch counts as off, and is_boolean must be asked first because get<bool> throws
  // on another type.
  if (enabled == row->end() || !enabled->is_boolean() || !enabled->get<bool>()) return row;
  // On the switch alone: the other till's run of the repeat moves the next date, and the stop still
  // stands over it.
  const Json read = {{"recurring_enabled", true}};
  // The next run date is cleared along with the switch. mark_invoice is not used because it would
  // compare that date too.
  auto written = update_row(c, ctx, kInvoicesTable, id, Json{{"recurring_enabled", false}, {"recurring_next_run_at", nullptr}},
                            "Invoice " + stored_invoice_number(*row) + " stops recurring");
  if (!written) return written;
  if (auto r = push_if_still(c, kInvoicesTable, id, read, kRepeatChangedElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return written;
}

StoreResult<Json> patch_document_row(Tx& c, const ChangeContext& ctx, std::string_view id, Json patch,
                                     std::string_view label, std::string_view refusal,
                                     const std::function<std::optional<std::string>(Json&)>& complete) {
  auto row = business_document(c, ctx.business_id.value_or(""), id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(missing_document_error());
  // Runs before the old values are collected because it may change the patch; a key it adds is
  // then compared like the rest.
  if (complete) {
    if (auto refused = complete(patch)) return std::unexpected(store_error(*refused));
  }
  // Must precede the write, which moves both the row and the patch away; neither may be used after
  // it.
  const Json read = fields_as_read(**row, patch);
  auto written = update_read_row(c, ctx, kInvoicesTable, std::move(**row), std::move(patch), label);
  if (!written) return written;
  if (auto r = push_if_still(c, kInvoicesTable, id, read, refusal); !r) return std::unexpected(std::move(r.error()));
  return written;
}

}  // namespace pos
