#pragma once
// The quarterly tax reports of a business (`cloud_tax_filings`): drafted, filed, and paid or
// refunded through a "post_tax_payment" job that the cloud turns into a journal entry. The paid
// state is not stored on the report: it is read from that entry, or from the job still waiting.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The figures of a report as the front end sends them; `business_id` is replaced by the caller
// with the open business's.
struct FilingInput {
  std::string business_id;
  std::optional<std::string> id;  // none: a new report
  std::string quarter_label;
  double gross_sales = 0;
  double tax_collected = 0;
  double input_tax = 0;
  double adjustments = 0;
  std::optional<std::string> adjustment_notes;
  static const RecordReader<FilingInput>& json_reader();
};

// True when the business has a journal entry for the filing's tax payment, or a job with the
// dedupe key "tax:{filing id}" that was not refused.
StoreResult<bool> tax_payment_posted(Connection& c, std::string_view business_id, std::string_view filing_id);

// The next filing row with whether its payment is recorded, advancing past it; none at the end.
StoreResult<std::optional<std::pair<Json, bool>>> next_filing_with_posted(std::span<const Json>& filings,
                                                                          Connection& c,
                                                                          std::string_view business_id);

// Creates a report (no id) or changes a draft; gives the stored document. Refuses "Choose the
// quarter the report is for.", "{label} already has a report. Open it to change its figures.",
// "That tax report is not here." and "{label} is filed. Mark it as not filed to change it.".
// Requires: the caller's transaction open.
StoreResult<Json> save_tax_filing_row(Tx& c, const ChangeContext& group, const FilingInput& input);

// Deletes a draft of the group's business. "That tax report is not here.", "{label} is filed.
// Mark it as not filed before deleting it.".
StoreResult<void> delete_tax_filing_row(Tx& c, const ChangeContext& group, std::string_view id);

// The business's reports, newest quarter first (at most 1000), each with its paid flag.
StoreResult<std::vector<std::pair<Json, bool>>> list_tax_filings(Connection& c, std::string_view business_id);

// Marks a report of the group's business filed (stamping who and when) or back to draft; gives the
// stored document. "{label} is already filed.", "{label} is not filed.", "{label}'s tax is paid, so
// it stays filed.".
StoreResult<Json> set_tax_filing_status(Tx& c, const ChangeContext& group, std::string_view id, bool filed);

// Records the payment (net above 0) or refund (below 0) of a filed report by queuing its posting
// job, dated `posting_date`; the money moved through 1010 when `money_source` is exactly "cash",
// else 1100. Gives the report as read, with paid true; the row itself is not changed.
StoreResult<std::pair<Json, bool>> pay_tax_filing_row(Connection& c, std::string_view business_id, std::string_view id,
                                                      std::string_view money_source, std::string_view tax_name,
                                                      std::string_view posting_date);

}  // namespace pos
