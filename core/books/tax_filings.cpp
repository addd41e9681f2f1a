/*
 * Keeps a business's quarterly tax reports and moves each between draft and filed, then queues the
 * payment or refund. Saving and deleting accept only a draft, and paying accepts only a filed
 * report whose payment is not yet recorded. Each function that takes a report's id first reads the
 * row through one check of its business. An edit or a change of status writes the row, then adds a
 * condition for the cloud built from the values read beforehand. Paying leaves the row alone and
 * queues a job, so whether a report is paid is worked out from journal entries and jobs each time
 * it is asked.
 */
#include "core/books/tax_filings.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kFilingTable = "cloud_tax_filings";
// The figures a report is filed with.
constexpr std::string_view kFiledFigures[] = {"gross_sales", "tax_collected", "input_tax", "adjustments",
                                              "net_tax_due"};
// Enough to see a clash; a label is meant to be unique per business.
constexpr std::uint64_t kLabelClashRows = 10;

// One text for both a missing report and another business's, so the answer does not show which of
// the two it was.
StoreError filing_not_here() { return store_error("That tax report is not here."); }

// The report `id` of `business_id`; another business's report is as missing as an unknown one.
StoreResult<Json> read_business_filing(Connection& c, std::string_view business_id, std::string_view id) {
  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when no row has the id. A row with no `business_id` is refused too, since an empty optional
  // never equals the one compared with.
  auto row = get_row(c, kFilingTable, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(filing_not_here());
  }
  return std::move(**row);
}

// Matches the exact text. A row without a status is neither "draft" nor "filed", so it can't be
// edited, deleted, paid or taken back here, but it can still be filed.
bool filing_status_is(const Json& row, std::string_view status) {
  return json_str(row, "status") == std::optional<std::string_view>(status);
}

std::string filing_name(const Json& row, std::string_view fallback) {
  return std::string(json_str(row, "quarter_label").value_or(fallback));
}

// A journal line with the amount on one side and the integer 0 on the other.
Json tax_posting_line(std::string_view code, double debit, double credit, std::string description) {
  // The zero side is an integer because a double zero would be written as 0.0 in the JSON text.
  // For a debit of 300 the line holds 300.0 and 0.
  return Json{{"account_code", std::string(code)},
              {"debit", debit != 0 ? Json(debit) : Json(0)},
              {"credit", credit != 0 ? Json(credit) : Json(0)},
              {"description", std::move(description)}};
}

}  // namespace

const RecordReader<FilingInput>& FilingInput::json_reader() {
  static const auto reader = RecordReader<FilingInput>("FilingInput")
                                 .required("businessId", &FilingInput::business_id)
                                 .optional("id", &FilingInput::id)
                                 .required("quarterLabel", &FilingInput::quarter_label)
                                 .required("grossSales", &FilingInput::gross_sales)
                                 .required("taxCollected", &FilingInput::tax_collected)
                                 .with_default("inputTax", &FilingInput::input_tax, 0.0)
                                 .with_default("adjustments", &FilingInput::adjustments, 0.0)
                                 .optional("adjustmentNotes", &FilingInput::adjustment_notes);
  return reader;
}

// Looks for the journal entry first and for the job only when there is none. A job in any state
// but "refused" counts, so a report stays paid between the queuing of the job and the arrival of
// its entry. A refused job makes the report unpaid here, although its key can still stop a new
// payment in `pay_tax_filing_row`.
StoreResult<bool> tax_payment_posted(Connection& c, std::string_view business_id, std::string_view filing_id) {
  auto entries = count_rows(c, "cloud_journal_entries",
                            "business_id = ?1 AND json_extract(data, '$.source_type') = 'tax_payment' AND "
                            "json_extract(data, '$.source_id') = ?2",
                            {std::string(business_id), std::string(filing_id)});
  if (!entries) return std::unexpected(entries.error());
  if (*entries > 0) return true;
  // The key has to be spelled as `pay_tax_filing_row` writes it, "tax:" and the filing id. If the
  // two differ, a queued payment goes unnoticed until its entry exists.
  auto jobs = c.query_int("SELECT count(*) FROM jobs WHERE dedupe = ?1 AND status <> 'refused'",
                          {std::string("tax:") + std::string(filing_id)});
  if (!jobs) return std::unexpected(jobs.error());
  return *jobs > 0;
}

// Takes one row off the front of the caller's span. The span moves on before the lookup, so after
// an error the failed row is already behind it. Each row costs one query, or two when it has no
// journal entry.
StoreResult<std::optional<std::pair<Json, bool>>> next_filing_with_posted(std::span<const Json>& filings,
                                                                          Connection& c,
                                                                          std::string_view business_id) {
  if (filings.empty()) return std::nullopt;
  const Json& filing = filings.front();
  filings = filings.subspan(1);
  auto posted = tax_payment_posted(c, business_id, json_str(filing, "id").value_or(""));
  if (!posted) return std::unexpected(posted.error());
  return std::make_pair(filing, *posted);
}

// Checks the label and its uniqueness, works out the figures, then either inserts a draft or
// changes the stored one. An error can come back after the row is written, so the caller must not
// commit when this fails.
StoreResult<Json> save_tax_filing_row(Tx& c, const ChangeContext& group, const FilingInput& input) {
  const std::string label(trim_ws(input.quarter_label));
  // The bounds are worked out from the label and stored beside it, so the period can't disagree
  // with the quarter named. Text that gives no bounds is refused before anything is read or
  // written.
  const auto bounds = quarter_bounds(label);
  if (!bounds) return std::unexpected(store_error("Choose the quarter the report is for."));

  // The label is compared as stored, so "Q1  2025" and "Q01 2025" are other quarters' names.
  auto same_label = select_rows(c, kFilingTable, "business_id = ?1 AND json_extract(data, '$.quarter_label') = ?2",
                                {input.business_id, label}, "id", kLabelClashRows, 0);
  if (!same_label) return std::unexpected(std::move(same_label.error()));
  for (const Json& other : *same_label) {
    const auto other_id = json_str(other, "id");
    // When an existing report is edited, its own row carries the same label and must not count as
    // a clash. For a new report, a row with an id under that label is one.
    const bool clash = input.id ? other_id != std::optional<std::string_view>(*input.id) : other_id.has_value();
    if (clash) {
      return std::unexpected(store_error(fmt::format("{} already has a report. Open it to change its figures.", label)));
    }
  }

  Json figures = Json::object();
  figures["quarter_label"] = label;
  figures["period_start"] = bounds->first;
  figures["period_end"] = bounds->second;
  // Each figure is rounded before the net is taken. With 100.004 collected and 20.006 of input tax
  // the stored figures are 100.00 and 20.01, so the net is 79.99, where the unrounded ones would
  // give 80.00. Adjustments carry their own sign: a negative one lowers the net.
  const double collected = round_money(input.tax_collected);
  const double input_tax = round_money(input.input_tax);
  const double adjustments = round_money(input.adjustments);
  figures["gross_sales"] = round_money(input.gross_sales);
  figures["tax_collected"] = collected;
  figures["input_tax"] = input_tax;
  figures["adjustments"] = adjustments;
  figures["adjustment_notes"] = trimmed_or_null(opt_view(input.adjustment_notes));
  // From the figures as stored, so the net is what they add up to: worked from the unrounded
  // figures it could differ from them, and from the report they were taken from, by a cent.
  figures["net_tax_due"] = round_money(collected - input_tax + adjustments);
  const std::string outbox_label = "Tax report " + label;

  if (!input.id) {
    // The business is set on a new row only. The edit below leaves it out of its patch, so saving
    // can't move a report to another business.
    figures["business_id"] = input.business_id;
    figures["status"] = "draft";
    return insert_row(c, group, kFilingTable, std::move(figures), outbox_label);
  }
  auto stored = read_business_filing(c, input.business_id, *input.id);
  if (!stored) return stored;
  if (!filing_status_is(*stored, "draft")) {
    return std::unexpected(store_error(
        fmt::format("{} is filed. Mark it as not filed to change it.", filing_name(*stored, "This report"))));
  }
  // On the figures and the state this till read: a report filed on the other till first keeps the
  // figures it was filed with, and figures saved there first are not written over.
  figures["status"] = "draft";
  // Has to come before the write, which moves both `stored` and `figures` away. As the status is
  // among the figures by now, it is part of what the cloud must still hold.
  const Json read = fields_as_read(*stored, figures);
  auto written = update_read_row(c, group, kFilingTable, std::move(*stored), std::move(figures), outbox_label);
  if (!written) return written;
  if (auto r = push_if_still(c, kFilingTable, *input.id, read, kTaxFilingChangedElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return written;
}

// Only a draft can go. A filed report has to be taken back first, and `set_tax_filing_status`
// refuses that once the tax is paid, so a paid report can't be deleted by this route.
StoreResult<void> delete_tax_filing_row(Tx& c, const ChangeContext& group, std::string_view id) {
  auto stored = read_business_filing(c, group.business_id.value_or(""), id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::string name = filing_name(*stored, "The report");
  if (!filing_status_is(*stored, "draft")) {
    return std::unexpected(store_error(fmt::format("{} is filed. Mark it as not filed before deleting it.", name)));
  }
  return delete_row(c, group, kFilingTable, id, DeleteWay::on_version(kTaxFilingDeletedElsewhere), "Tax report " + name + " deleted");
}

StoreResult<std::vector<std::pair<Json, bool>>> list_tax_filings(Connection& c, std::string_view business_id) {
  // Sorted by the start of the period and not by the label, because labels begin with the quarter:
  // "Q4 2024" would come before "Q1 2025" in descending order.
  auto rows = select_rows(c, kFilingTable, "business_id = ?1", {std::string(business_id)},
                          "json_extract(data, '$.period_start') DESC", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::pair<Json, bool>> out;
  out.reserve(rows->size());
  // A view into `rows`, which has to outlive the loop. An error on one report fails the whole
  // list, so no report is shown with an unknown paid state.
  std::span<const Json> unread(*rows);
  while (true) {
    auto next = next_filing_with_posted(unread, c, business_id);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    out.push_back(std::move(**next));
  }
  return out;
}

// Filing and taking back are separate paths, and each refuses a report already in the state asked
// for. The name is copied out at the start because `stored` is moved into the write before the
// function ends.
StoreResult<Json> set_tax_filing_status(Tx& c, const ChangeContext& group, std::string_view id, bool filed) {
  auto stored = read_business_filing(c, group.business_id.value_or(""), id);
  if (!stored) return stored;
  const std::string name = filing_name(*stored, "The report");
  Json patch = Json::object();
  if (filed) {
    if (filing_status_is(*stored, "filed")) return std::unexpected(store_error(fmt::format("{} is already filed.", name)));
    // Filed on the figures this till shows: sent with them as they are here, and only while the
    // cloud still holds them, so figures changed on the other till first are never filed unseen.
    // Filed there first on the same figures, it stands filed.
    for (const auto key : kFiledFigures) patch[std::string(key)] = stored->value(std::string(key), Json(nullptr));
    // Taken while the patch holds the five figures alone. The status is added to the condition
    // below as it was read, while `filed_at` and `filed_by` are written without being compared.
    const Json read = fields_as_read(*stored, patch);
    patch["status"] = "filed";
    patch["filed_at"] = now_text();
    patch["filed_by"] = text_or_null(group.user_id);
    Json was = read;
    was["status"] = stored->value("status", Json(nullptr));
    auto written = update_read_row(c, group, kFilingTable, std::move(*stored), std::move(patch), name + " filed");
    if (!written) return written;
    if (auto r = push_if_still(c, kFilingTable, id, was, kTaxFilingFiledElsewhere); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return written;
  }
  if (!filing_status_is(*stored, "filed")) return std::unexpected(store_error(fmt::format("{} is not filed.", name)));
  const std::string business(json_str(*stored, "business_id").value_or(""));
  // A paid report stays filed because its journal entry, or the job for it, was made from the net
  // it was filed with. As a draft its figures could be changed or the row deleted, leaving that
  // posting without a matching report.
  auto paid = tax_payment_posted(c, business, id);
  if (!paid) return std::unexpected(std::move(paid.error()));
  if (*paid) return std::unexpected(store_error(fmt::format("{}'s tax is paid, so it stays filed.", name)));
  patch["status"] = "draft";
  patch["filed_at"] = nullptr;
  patch["filed_by"] = nullptr;
  // Only while the cloud holds the filing this till read: filed again on the other till meanwhile,
  // it is not taken back here.
  const Json read = fields_as_read(*stored, Json{{"status", nullptr}, {"filed_at", nullptr}});
  auto written = update_read_row(c, group, kFilingTable, std::move(*stored), std::move(patch), name + " a draft again");
  if (!written) return written;
  if (auto r = push_if_still(c, kFilingTable, id, read, kTaxFilingUnfiledElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return written;
}

// Refuses in order a report that is not filed, one already paid and one with no amount, so nothing
// is queued unless all three checks pass.
StoreResult<std::pair<Json, bool>> pay_tax_filing_row(Connection& c, std::string_view business_id, std::string_view id,
                                                      std::string_view money_source, std::string_view tax_name,
                                                      std::string_view posting_date) {
  auto stored = read_business_filing(c, business_id, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::string label = filing_name(*stored, "");
  const std::string business(json_str(*stored, "business_id").value_or(""));
  if (!filing_status_is(*stored, "filed")) {
    return std::unexpected(store_error(fmt::format("Mark {} as filed before recording its payment.", label)));
  }
  auto paid = tax_payment_posted(c, business, id);
  if (!paid) return std::unexpected(std::move(paid.error()));
  if (*paid) return std::unexpected(store_error(fmt::format("{}'s payment is already recorded.", label)));
  // A missing net counts as 0 and is refused below. The finite check is needed as well, since NaN
  // is not equal to 0 and would otherwise reach the journal lines.
  const double amount = round_money(json_f64(*stored, "net_tax_due").value_or(0));
  if (amount == 0 || !std::isfinite(amount)) {
    return std::unexpected(store_error(fmt::format("{} has nothing to pay or refund.", label)));
  }

  const std::string_view money_account = money_source == "cash" ? "1010" : "1100";
  const std::string tax = trim_ws(tax_name).empty() ? std::string("GST") : std::string(trim_ws(tax_name));
  // The sign picks the direction and the lines carry the size. A net of 300 debits 2200 and
  // credits the money account with 300; a net of -125.50 debits the money account and credits 2200
  // with 125.50. Both lines use the same amount, so the entry balances.
  const double a = std::fabs(amount);
  const bool payment = amount > 0;
  Json lines = Json::array();
  if (payment) {
    lines.push_back(tax_posting_line("2200", a, 0, fmt::format("{} settled \u2014 {}", tax, label)));
    lines.push_back(tax_posting_line(money_account, 0, a, fmt::format("Paid to the tax authority \u2014 {}", label)));
  } else {
    lines.push_back(
        tax_posting_line(money_account, a, 0, fmt::format("Refund from the tax authority \u2014 {}", label)));
    lines.push_back(tax_posting_line("2200", 0, a, fmt::format("{} refunded \u2014 {}", tax, label)));
  }
  // Only the label's spaces become hyphens, and the tax name is kept as given: "GST" and "Q1 2025"
  // make "GST-Q1-2025". The descriptions keep the label unchanged.
  std::string reference_label = label;
  std::ranges::replace(reference_label, ' ', '-');
  const Json payload = {{"businessId", business},
                        {"filingId", std::string(id)},
                        {"date", std::string(posting_date)},
                        {"description", payment ? fmt::format("{} paid for {}", tax, label) : fmt::format("{} refund for {}", tax, label)},
                        {"reference", fmt::format("{}-{}", tax, reference_label)},
                        {"lines", std::move(lines)}};
  // The last argument is the key that `tax_payment_posted` looks up, so from here on the report
  // counts as paid. It holds the filing id alone, which gives each report one key for payment and
  // refund alike.
  auto queued = enqueue_job(c, business, "post_tax_payment", payload, {{std::string(kFilingTable), std::string(id)}},
                            fmt::format("{} for {}", payment ? "Tax paid" : "Tax refund", label),
                            "tax:" + std::string(id));
  if (!queued) return std::unexpected(std::move(queued.error()));
  // Paid means a posting will be made: a key held by a refused job would make none.
  if (!*queued) return std::unexpected(other_error(fmt::format("the payment of {} was already queued", label)));
  // The flag is set without asking again, because the job just queued is what makes the report
  // paid.
  return std::make_pair(std::move(*stored), true);
}

}  // namespace pos
