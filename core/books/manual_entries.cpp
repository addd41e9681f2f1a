/*
 * Turns a hand-written journal entry into one queued job, or refuses it with a sentence for the
 * user. post_manual_entry_rows rounds and filters the lines, looks up their codes in the local
 * chart, compares the totals, settles the day and tests it against the books lock; only then does
 * it draw a reference and enqueue. The reference ties the steps together: it travels in the
 * payload and forms the job's dedupe key, and the search for an unused one looks at both. That
 * search and the enqueue belong in one transaction, so that a reference found unused is still
 * unused when the job is written.
 */
#include "core/books/manual_entries.hpp"

#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A random id can repeat only by a freak; a source that keeps repeating is broken, not unlucky.
constexpr int kReferenceDraws = 16;

// Keeps the part before the first hyphen: "3f2a9c01-77de" gives "ADJ-3F2A9C01". An id without a
// hyphen is taken whole, since find then gives npos and substr stops at the end.
std::string reference_from_id(std::string_view id) {
  std::string out = "ADJ-";
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char ch : id.substr(0, id.find('-'))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// A failed read comes back as an error, so it cannot pass for a free reference.
StoreResult<bool> manual_reference_taken(Connection& c, std::string_view business_id, const std::string& reference) {
  auto entries = count_rows(c, "cloud_journal_entries", "business_id = ?1 AND json_extract(data, '$.reference') = ?2",
                            {std::string(business_id), reference});
  if (!entries) return std::unexpected(entries.error());
  if (*entries > 0) return true;
  // This search has no business filter, so another business's job with the same reference counts
  // as taken too. json_valid is asked because json_extract fails on malformed text.
  auto jobs = c.query_int(
      "SELECT count(*) FROM jobs WHERE dedupe = ?1 OR (kind = 'post_manual_entry' AND json_valid(payload) AND "
      "json_extract(payload, '$.reference') = ?2)",
      {"manual:" + reference, reference});
  if (!jobs) return std::unexpected(jobs.error());
  return *jobs > 0;
}

// A line as it is sent: its code trimmed and each amount in cents.
struct SentLine {
  // Points into the caller's entry, which must outlive this; the line's description is read
  // through it when the payload is built.
  const EntryLine* line;
  std::string code;
  double debit;
  double credit;
};

// The day the entry is made on: a "YYYY-MM-DD" day as given, or a time stamp's day in the
// business's zone (the day the ledger files it under); none for any other text.
std::optional<std::string> manual_entry_day(Connection& c, std::string_view business_id, std::string_view date) {
  const std::string_view text = trim_ws(date);
  if (parse_day(text)) return std::string(text);
  // The zone can change the day: 2025-03-31T23:30:00Z falls on 1 April in a zone two hours ahead.
  if (parse_rfc3339(text)) return date_in_zone(text, opt_view(business_timezone(c, business_id)));
  return std::nullopt;
}

}  // namespace

// The reader is built on the first call and kept for later ones.
const RecordReader<ManualEntry>& ManualEntry::json_reader() {
  static const auto reader = RecordReader<ManualEntry>("ManualEntry")
                                 .required("description", &ManualEntry::description)
                                 .required("date", &ManualEntry::date)
                                 .required("lines", &ManualEntry::lines, &read_entry_line);
  return reader;
}

StoreResult<std::string> unused_manual_reference(Connection& c, std::string_view business_id,
                                                 const std::function<std::string()>& draw) {
  // The bound turns a `draw` that keeps giving taken ids into an error instead of an endless loop.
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
  // Cents first: a line that rounds to nothing is no line, and the balance is tested on the
  // amounts the cloud will be sent.
  std::vector<SentLine> kept;
  for (const auto& line : entry.lines) {
    SentLine sent{&line, std::string(trim_ws(line.account_code)), round_money(line.debit), round_money(line.credit)};
    // One positive side is enough to pass, so a line with debit 0.004 and no credit rounds to 0
    // and is dropped here, while debit 5 with credit -2 is kept for the next loop to refuse.
    if (!sent.code.empty() && (sent.debit > 0 || sent.credit > 0)) kept.push_back(std::move(sent));
  }
  if (kept.size() < 2) return std::unexpected(store_error("An entry needs two lines at least."));

  double debits = 0, credits = 0;
  for (const SentLine& line : kept) {
    // The filter looked for one good side only; the other may still be negative, not finite, or
    // positive as well.
    if (!std::isfinite(line.debit) || !std::isfinite(line.credit) || line.debit < 0 || line.credit < 0 ||
        (line.debit > 0 && line.credit > 0)) {
      return std::unexpected(store_error("Each line is a debit or a credit, above nothing."));
    }
    auto found = count_rows(c, "cloud_chart_of_accounts", "business_id = ?1 AND json_extract(data, '$.account_code') = ?2",
                            {std::string(business_id), line.code});
    if (!found) return std::unexpected(found.error());
    if (*found == 0) return std::unexpected(store_error(fmt::format("Account {} is not in the chart.", line.code)));
    debits += line.debit;
    credits += line.credit;
  }
  // Sums of doubles drift: 0.1 + 0.2 is not exactly 0.3. Rounding the totals again and allowing
  // half a cent lets such sums match, while a difference of one cent is still refused.
  debits = round_money(debits);
  credits = round_money(credits);
  if (std::fabs(debits - credits) > 0.005) {
    return std::unexpected(store_error(
        fmt::format("Debits ({}) must equal credits ({}).", two_decimals(debits), two_decimals(credits))));
  }

  const auto day = manual_entry_day(c, business_id, entry.date);
  if (!day) return std::unexpected(store_error("Date the entry with a day, such as 2025-03-31."));
  // The lock is tested on the resolved day, the same one the payload carries, not on the text as
  // given.
  if (auto open = check_books_lock(c, business_id, *day, kLockHintNewDate); !open) {
    return std::unexpected(std::move(open.error()));
  }

  auto reference = unused_manual_reference(c, business_id, [] { return new_id(); });
  if (!reference) return reference;

  Json lines = Json::array();
  for (const SentLine& line : kept) {
    lines.push_back(Json{{"account_code", line.code},
                         {"debit", line.debit},
                         {"credit", line.credit},
                         {"description", trimmed_or_null(opt_view(line.line->description))}});
  }
  std::vector<std::string> codes;
  for (const SentLine& line : kept) codes.push_back(line.code);
  auto named = deletable_account_codes(c, business_id, codes);
  if (!named) return std::unexpected(named.error());
  Json payload = {{"businessId", std::string(business_id)},
                  {"date", *day},
                  {"description", description},
                  {"reference", *reference},
                  {"lines", std::move(lines)}};
  if (!named->empty()) payload["namedAccounts"] = *named;
  // The last argument must keep the "manual:" prefix that manual_reference_taken searches for, or
  // queued entries would no longer be found by their dedupe key.
  auto queued = enqueue_job(c, business_id, "post_manual_entry", payload, {},
                            fmt::format("Journal entry {}: {}", *reference, description), "manual:" + *reference);
  if (!queued) return std::unexpected(queued.error());
  // An answer must name an entry that will be made.
  if (!*queued) return std::unexpected(other_error(fmt::format("journal entry {} was already queued", *reference)));
  return reference;
}

}  // namespace pos
