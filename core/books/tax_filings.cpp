#include "core/books/tax_filings.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

StoreResult<bool> tax_payment_posted(Connection& c, std::string_view business_id, std::string_view filing_id) {
  auto entries = count_rows(c, "cloud_journal_entries",
                            "business_id = ?1 AND json_extract(data, '$.source_type') = 'tax_payment' AND "
                            "json_extract(data, '$.source_id') = ?2",
                            {std::string(business_id), std::string(filing_id)});
  if (!entries) return std::unexpected(entries.error());
  if (*entries > 0) return true;
  auto jobs = c.query_int("SELECT count(*) FROM jobs WHERE dedupe = ?1 AND status <> 'refused'",
                          {std::string("tax:") + std::string(filing_id)});
  if (!jobs) return std::unexpected(jobs.error());
  return *jobs > 0;
}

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

}  // namespace pos
