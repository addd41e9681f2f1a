#include "core/books/manual_entries.hpp"

#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A random id can repeat only by a freak; a source that keeps repeating is broken, not unlucky.
constexpr int kReferenceDraws = 16;

std::string reference_from_id(std::string_view id) {
  std::string out = "ADJ-";
  for (char ch : id.substr(0, id.find('-'))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

StoreResult<bool> manual_reference_taken(Connection& c, std::string_view business_id, const std::string& reference) {
  auto entries = count_rows(c, "cloud_journal_entries", "business_id = ?1 AND json_extract(data, '$.reference') = ?2",
                            {std::string(business_id), reference});
  if (!entries) return std::unexpected(entries.error());
  if (*entries > 0) return true;
  auto jobs = c.query_int(
      "SELECT count(*) FROM jobs WHERE dedupe = ?1 OR (kind = 'post_manual_entry' AND json_valid(payload) AND "
      "json_extract(payload, '$.reference') = ?2)",
      {"manual:" + reference, reference});
  if (!jobs) return std::unexpected(jobs.error());
  return *jobs > 0;
}

}  // namespace

const RecordReader<ManualEntry>& ManualEntry::json_reader() {
  static const auto reader = RecordReader<ManualEntry>("ManualEntry")
                                 .required("description", &ManualEntry::description)
                                 .required("date", &ManualEntry::date)
                                 .required("lines", &ManualEntry::lines, &read_entry_line);
  return reader;
}

StoreResult<std::string> unused_manual_reference(Connection& c, std::string_view business_id,
                                                 const std::function<std::string()>& draw) {
  for (int i = 0; i < kReferenceDraws; ++i) {
    std::string reference = reference_from_id(draw());
    auto taken = manual_reference_taken(c, business_id, reference);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return reference;
  }
  return std::unexpected(other_error("no unused reference came from the id source"));
}

StoreResult<std::string> post_manual_entry_rows(Connection& c, std::string_view business_id, const ManualEntry& entry) {
  const std::string description(trim_ws(entry.description));
  if (description.empty()) {
    return std::unexpected(store_error("Say what the entry is for: it is what the journal shows."));
  }
  std::vector<const EntryLine*> kept;
  for (const auto& line : entry.lines) {
    if (!is_blank(line.account_code) && (line.debit > 0 || line.credit > 0)) kept.push_back(&line);
  }
  if (kept.size() < 2) return std::unexpected(store_error("An entry needs two lines at least."));

  double debits = 0, credits = 0;
  for (const EntryLine* line : kept) {
    if (line->debit < 0 || line->credit < 0 || (line->debit > 0 && line->credit > 0)) {
      return std::unexpected(store_error("Each line is a debit or a credit, above nothing."));
    }
    const std::string code(trim_ws(line->account_code));
    auto found = count_rows(c, "cloud_chart_of_accounts", "business_id = ?1 AND json_extract(data, '$.account_code') = ?2",
                            {std::string(business_id), code});
    if (!found) return std::unexpected(found.error());
    if (*found == 0) return std::unexpected(store_error(fmt::format("Account {} is not in the chart.", code)));
    debits += line->debit;
    credits += line->credit;
  }
  debits = round_money(debits);
  credits = round_money(credits);
  if (std::fabs(debits - credits) > 0.005) {
    return std::unexpected(store_error(
        fmt::format("Debits ({}) must equal credits ({}).", two_decimals(debits), two_decimals(credits))));
  }

  auto reference = unused_manual_reference(c, business_id, [] { return new_id(); });
  if (!reference) return reference;

  Json lines = Json::array();
  for (const EntryLine* line : kept) {
    lines.push_back(Json{{"account_code", std::string(trim_ws(line->account_code))},
                         {"debit", round_money(line->debit)},
                         {"credit", round_money(line->credit)},
                         {"description", trimmed_or_null(opt_view(line->description))}});
  }
  const Json payload = {{"businessId", std::string(business_id)},
                        {"date", entry.date},
                        {"description", description},
                        {"reference", *reference},
                        {"lines", std::move(lines)}};
  auto queued = enqueue_job(c, business_id, "post_manual_entry", payload, {},
                            fmt::format("Journal entry {}: {}", *reference, description), "manual:" + *reference);
  if (!queued) return std::unexpected(queued.error());
  // An answer must name an entry that will be made.
  if (!*queued) return std::unexpected(other_error(fmt::format("journal entry {} was already queued", *reference)));
  return reference;
}

}  // namespace pos
