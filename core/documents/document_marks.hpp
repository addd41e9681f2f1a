#pragma once
// Small marks on one quote or invoice: the archive of cancelled documents, an invoice's payment
// reminders, and the end of its monthly recurrence. Each writes the row and its outbox entry and
// refuses a document of another business with the missing-row sentence.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// A reminder schedule as the front end sends it (snake_case keys). Array form: before_due_days,
// after_due_frequency. A key given twice is refused when the reader is handed the text's repeated
// keys, as the reminder command does.
struct ReminderOptions {
  std::vector<std::int64_t> before_due_days;  // absent: none
  std::string after_due_frequency;

  static const RecordReader<ReminderOptions>& json_reader();
};

// Sets `archived_at` to now (only a "cancelled" document) or back to null (any document).
StoreResult<Json> archive_document_row(Tx& c, std::string_view business_id, std::string_view id, bool archive,
                                       const std::optional<std::string>& user_id);

// Options switch the invoice's reminders on with them (days kept: 3, 7 and 14, sorted, once each;
// frequency exactly "daily", "weekly", "monthly" or "once_after"); none switches them off and
// keeps the stored options. A quote has none.
StoreResult<Json> set_reminders_row(Tx& c, std::string_view business_id, std::string_view id,
                                    const std::optional<ReminderOptions>& options,
                                    const std::optional<std::string>& user_id);

// Stops the invoice's recurrence when `recurring_enabled` is JSON true; otherwise writes nothing
// and gives the row as stored. The row must be of `ctx.business_id`.
StoreResult<Json> stop_recurring_row(Tx& c, const ChangeContext& ctx, std::string_view id);

// Writes the keys of `patch` (a document's printing options, its customer e-mail, its profit
// workings) over `ctx.business_id`'s document `id` without saving it whole, with the outbox label
// `label`. Sent on the value each field held here: the same field set otherwise on the other till
// first refuses it with `refusal`; the document's other changes meanwhile (a payment, an edit) do
// not. `complete`, when given, may refuse the patch once the document is known to be there.
StoreResult<Json> patch_document_row(Tx& c, const ChangeContext& ctx, std::string_view id, Json patch,
                                     std::string_view label, std::string_view refusal,
                                     const std::function<std::optional<std::string>(Json&)>& complete = nullptr);

}  // namespace pos
