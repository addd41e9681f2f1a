#include "core/numbering/local_series.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/documents/document_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/till/till_code.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A whole unsigned decimal text, one leading "+" allowed, nothing else.
std::optional<std::uint64_t> read_counter(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Where the local series' numbers end up. Every series shares one counter key space, so a
// number is looked for in all of them.
struct NumberedColumn {
  std::string_view table;
  std::string_view key;
};
constexpr NumberedColumn kNumberedColumns[] = {
    {"cloud_transactions", "transaction_number"}, {"cloud_invoices", "invoice_number"},
    {"cloud_delivery_orders", "order_number"},    {"cloud_purchase_orders", "order_number"},
    {"cloud_supplier_bills", "bill_number"},      {"cloud_webshop_orders", "order_number"},
};

constexpr std::string_view kRegistersTable = "cloud_registers";
constexpr std::string_view kNoticeKey = "notice:other_till_code";

// The code as numbers spelled it before the settings' cleaning reached the series: its ASCII
// letters and digits, case kept.
std::string raw_series_spelling(std::string_view till_code) {
  std::string out;
  for (char ch : till_code) {
    if (ascii_alnum(ch)) out.push_back(ch);
  }
  return out;
}

std::string counter_prefix(std::string_view business_id, std::string_view series) {
  return fmt::format("counter:{}:{}:", business_id, series);
}

// The counters of the series kept under any spelling of `till` (the cleaned code): each key's
// till part and its stored text.
struct SpelledCounter {
  std::string spelling;
  std::string key;
  std::string value;
};
StoreResult<std::vector<SpelledCounter>> spelled_counters(Connection& c, std::string_view business_id,
                                                          std::string_view series, std::string_view till) {
  const std::string prefix = counter_prefix(business_id, series);
  auto entries = meta_with_prefix(c, prefix);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<SpelledCounter> out;
  for (auto& entry : *entries) {
    std::string spelling = entry.key.substr(prefix.size());
    if (spelling.find(':') != std::string::npos || series_till_code(spelling) != till) continue;
    out.push_back(SpelledCounter{std::move(spelling), std::move(entry.key), std::move(entry.value)});
  }
  return out;
}

// The highest number "{series}-{spelling}-n" the store already holds, over every spelling.
StoreResult<std::uint64_t> highest_series_number_stored(Connection& c, std::string_view business_id,
                                                        std::string_view series,
                                                        const std::set<std::string>& spellings) {
  std::uint64_t highest = 0;
  for (const auto& spelling : spellings) {
    const std::string prefix = fmt::format("{}-{}-", series, spelling);
    for (const auto& column : kNumberedColumns) {
      auto used = highest_number_with_prefix(c, business_id, column.table, column.key, prefix);
      if (!used) return std::unexpected(std::move(used.error()));
      highest = std::max(highest, *used);
    }
  }
  return highest;
}

// A local number "{series}-{till}-{digits}" taken apart; none for any other text.
struct LocalNumber {
  std::string_view series;
  std::string_view till;
  std::uint64_t n = 0;
};
std::optional<LocalNumber> read_local_number(std::string_view number) {
  const auto first = number.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = number.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view series = number.substr(0, first);
  const std::string_view till = number.substr(first + 1, second - first - 1);
  const std::string_view digits = number.substr(second + 1);
  const auto alnum = [](std::string_view part) { return !part.empty() && std::ranges::all_of(part, ascii_alnum); };
  if (!alnum(series) || !alnum(till) || digits.empty() || digits.size() > 15) return std::nullopt;
  if (!std::ranges::all_of(digits, [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
  LocalNumber out{series, till, 0};
  std::from_chars(digits.data(), digits.data() + digits.size(), out.n);
  return out;
}

// Whether a numbered row of the business already holds one of `numbers` (the same number in its
// spellings). One statement for every table (each sale asks it): the tables in turn, the first
// that holds one ending the look; each spelling is one probe of the key's index.
StoreResult<bool> number_held(Connection& c, std::string_view business_id, const std::vector<std::string>& numbers) {
  if (numbers.empty()) return false;
  SqlParams params{std::string(business_id)};
  for (const auto& number : numbers) params.emplace_back(number);
  // One seek of the key's index per number and table. An IN list here made SQLite build a
  // temporary table of the numbers for each of the tables, on every sale: most of the check's time.
  std::string sql = "SELECT CASE";
  for (const auto& column : kNumberedColumns) {
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      sql += fmt::format(" WHEN EXISTS (SELECT 1 FROM \"{}\" WHERE business_id = ?1 AND json_extract(data, '$.{}') = ?{}) "
                         "THEN 1",
                         column.table, column.key, k + 2);
    }
  }
  sql += " ELSE 0 END";
  auto n = c.query_int(sql, params);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

// Every spelling of a cleaned till code that cleans back to it: each of its letters in either case
// ("t1" and "T1"). A code is at most six characters, so at most 64 spellings.
std::set<std::string> case_spellings(std::string_view till) {
  std::set<std::string> out{std::string(till)};
  for (std::size_t i = 0; i < till.size(); ++i) {
    const char ch = till[i];
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) continue;
    std::set<std::string> more;
    for (auto spelling : out) {
      spelling[i] = static_cast<char>(ch ^ 0x20);
      more.insert(std::move(spelling));
    }
    out.merge(more);
  }
  return out;
}

// The longer till parts that the cleaning cuts to a six-character code ("Till01Front" to "TILL01"),
// as numbers were spelled before the cleaning reached the series. Only stored numbers whose till
// part begins with a spelling of the code and goes on are looked at: each distinct part is one
// seek of the key's index, and unreadable values past a few are left alone.
StoreResult<void> add_longer_spellings(Connection& c, std::string_view business_id, std::string_view series,
                                       std::string_view till, std::set<std::string>& spellings) {
  if (till.size() < 6) return {};
  constexpr int kUnreadableLooks = 16;
  for (const auto& column : kNumberedColumns) {
    const std::string sql = fmt::format(
        "SELECT json_extract(data, '$.{0}') FROM \"{1}\" WHERE business_id = ?1 AND "
        "json_extract(data, '$.{0}') >= ?2 AND json_extract(data, '$.{0}') < ?3 "
        "ORDER BY json_extract(data, '$.{0}') LIMIT 1",
        column.key, column.table);
    for (const auto& spelling : case_spellings(till)) {
      // After "{series}-{spelling}" comes "-" for the code's own spelling; a longer part goes on
      // with a letter or digit, between "0" and "z".
      std::string from = fmt::format("{}-{}0", series, spelling);
      const std::string below = fmt::format("{}-{}{{", series, spelling);
      int unreadable = 0;
      for (;;) {
        auto found = c.query_texts(sql, {std::string(business_id), from, below});
        if (!found) return std::unexpected(std::move(found.error()));
        if (found->empty()) break;
        const std::string& value = found->front();
        const auto local = read_local_number(value);
        if (local && local->series == series) {
          if (series_till_code(local->till) == till) spellings.insert(std::string(local->till));
          from = fmt::format("{}-{}.", series, local->till);  // past every number of that part
        } else {
          if (++unreadable > kUnreadableLooks) break;
          from = value + '\x01';
        }
      }
    }
  }
  return {};
}

// Whether a row of `column`'s table other than `id` holds `number` for the business.
StoreResult<bool> number_held_elsewhere(Connection& c, const NumberedColumn& column, std::string_view business_id,
                                        std::string_view number, std::string_view id) {
  auto n = c.query_int(fmt::format("SELECT count(*) FROM (SELECT 1 FROM \"{}\" WHERE business_id = ?1 AND "
                                   "json_extract(data, '$.{}') = ?2 AND id <> ?3 LIMIT 1)",
                                   column.table, column.key),
                       {std::string(business_id), std::string(number), std::string(id)});
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

// The last number the series gave as this till knows it, and the spellings its numbers were given
// under. A counter kept under another spelling is carried over (the series goes on after the larger
// counter and after the highest stored number of any spelling) and its key dropped, so the look at
// the stored numbers is made once.
struct SeriesState {
  std::uint64_t last = 0;
  std::set<std::string> spellings;
};
StoreResult<SeriesState> series_state(Connection& c, std::string_view business_id, std::string_view series,
                                      std::string_view till_code) {
  const std::string till = series_till_code(till_code);
  SeriesState out;
  // A stored number is this till's when its till part cleans to the code, whatever its spelling.
  out.spellings = case_spellings(till);
  const std::string raw = raw_series_spelling(till_code);
  if (!raw.empty() && series_till_code(raw) == till) out.spellings.insert(raw);
  auto counters = spelled_counters(c, business_id, series, till);
  if (!counters) return std::unexpected(std::move(counters.error()));
  std::optional<std::uint64_t> own;
  std::optional<std::uint64_t> carried;
  std::vector<std::string> carried_keys;
  for (const auto& counter : *counters) {
    const auto value = read_counter(counter.value);
    if (counter.spelling == till) {
      own = value;
      continue;
    }
    out.spellings.insert(counter.spelling);
    carried_keys.push_back(counter.key);
    if (value) carried = std::max(carried.value_or(0), *value);
  }
  if (own && carried_keys.empty()) {
    out.last = *own;
    return out;
  }
  // No readable counter of the cleaned code, or one of another spelling to carry over: starting
  // again would hand out numbers the documents already carry. Only here are the stored numbers
  // looked through for longer spellings: they come from before the cleaning, when the series was
  // counted under them too.
  if (auto longer = add_longer_spellings(c, business_id, series, till, out.spellings); !longer) {
    return std::unexpected(std::move(longer.error()));
  }
  auto used = highest_series_number_stored(c, business_id, series, out.spellings);
  if (!used) return std::unexpected(std::move(used.error()));
  out.last = std::max({own.value_or(0), carried.value_or(0), *used});
  for (const auto& key : carried_keys) {
    if (auto gone = meta_delete(c, key); !gone) return std::unexpected(std::move(gone.error()));
  }
  return out;
}

StoreResult<void> write_counter(Connection& c, const std::string& key, std::uint64_t n) {
  auto wrote = c.execute(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, std::to_string(n)});
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  return {};
}

std::string notice_sentence(std::string_view code) {
  return fmt::format("Another till of this business uses the till code {}. Give this till its own code in Settings.",
                     code);
}

// Leaves the notice for `code` unless one for it already stands: the user is told once.
StoreResult<void> leave_notice(Connection& c, const std::string& code) {
  auto stored = meta_get(c, kNoticeKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto doc = parse_json(**stored);
    if (doc && json_str(*doc, "code") == std::optional<std::string_view>(code)) return {};
  }
  return meta_set(c, kNoticeKey, dump_json(Json{{"code", code}, {"at", now_text()}}));
}

// A register named as this program names a till's register ("Till {code}") for `till`.
bool register_named_for(const Json& row, std::string_view till) {
  const auto name = json_str(row, "name");
  if (!name) return false;
  const std::string_view text = trim_ws(*name);
  if (text.size() <= 5 || !ascii_iequal(text.substr(0, 5), "Till ")) return false;
  return series_till_code(text.substr(5)) == till;
}

}  // namespace

std::string local_series_key(std::string_view business_id, std::string_view series, std::string_view till_code) {
  return counter_prefix(business_id, series) + series_till_code(till_code);
}

StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series) {
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return next_local_number(c, business_id, series, settings->till_code);
}

StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series,
                                           std::string_view till_code) {
  const std::string till = series_till_code(till_code);
  auto state = series_state(c, business_id, series, till_code);
  if (!state) return std::unexpected(std::move(state.error()));
  const auto used_up = [&] {
    return std::unexpected(store_error(fmt::format("The number series {} of this till is used up.", series)));
  };
  // Wrapping round would hand out numbers already used.
  if (state->last == std::numeric_limits<std::uint64_t>::max()) return used_up();
  std::uint64_t n = state->last + 1;
  // A counter restored from an older copy, or one another till with this code shares, stands below
  // numbers the documents already carry: those are skipped, in every spelling of the code.
  for (;;) {
    std::vector<std::string> spelled;
    spelled.reserve(state->spellings.size());
    for (const auto& spelling : state->spellings) spelled.push_back(fmt::format("{}-{}-{:04}", series, spelling, n));
    auto held = number_held(c, business_id, spelled);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) break;
    if (n == std::numeric_limits<std::uint64_t>::max()) return used_up();
    ++n;
  }
  if (auto wrote = write_counter(c, local_series_key(business_id, series, till_code), n); !wrote) {
    return std::unexpected(std::move(wrote.error()));
  }
  return fmt::format("{}-{}-{:04}", series, till, n);
}

StoreResult<void> note_pulled_numbers(Connection& c, std::string_view table, const std::vector<Json>& rows) {
  const NumberedColumn* column = nullptr;
  for (const auto& candidate : kNumberedColumns) {
    if (candidate.table == table) column = &candidate;
  }
  if (!column && table != kRegistersTable) return {};
  if (rows.empty()) return {};
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(std::move(settings.error()));
  const std::string till = series_till_code(settings->till_code);

  if (!column) {
    for (const auto& row : rows) {
      if (!register_named_for(row, till)) continue;
      if (json_str(row, "id") == opt_view(settings->register_id)) continue;
      return leave_notice(c, till);
    }
    return {};
  }

  // The last number of each business's series as it stood before this page; raised as the page
  // shows numbers past it.
  std::map<std::pair<std::string, std::string>, std::uint64_t> last;
  bool other_till = false;
  for (const auto& row : rows) {
    const auto business = json_str(row, "business_id");
    const auto number = json_str(row, column->key);
    if (!business || !number) continue;
    const auto local = read_local_number(*number);
    if (!local || series_till_code(local->till) != till) continue;
    const auto at = std::pair{std::string(*business), std::string(local->series)};
    auto known = last.find(at);
    if (known == last.end()) {
      auto state = series_state(c, *business, local->series, settings->till_code);
      if (!state) return std::unexpected(std::move(state.error()));
      known = last.emplace(at, state->last).first;
    }
    if (local->n <= known->second) {
      // A number this series has given, on a row other than the one that holds it here: another
      // device gave it too.
      if (!other_till) {
        auto twice = number_held_elsewhere(c, *column, *business, *number, json_str(row, "id").value_or(""));
        if (!twice) return std::unexpected(std::move(twice.error()));
        other_till = *twice;
      }
      continue;
    }
    // This till never gave that number: another device numbers with the same code.
    known->second = local->n;
    other_till = true;
    if (auto wrote = write_counter(c, local_series_key(*business, local->series, settings->till_code), local->n);
        !wrote) {
      return wrote;
    }
  }
  if (other_till) return leave_notice(c, till);
  return {};
}

StoreResult<std::optional<TillCodeNotice>> till_code_notice(Connection& c) {
  auto stored = meta_get(c, kNoticeKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<TillCodeNotice>();
  auto doc = parse_json(**stored);
  if (!doc) return std::optional<TillCodeNotice>();
  const auto code = json_string(*doc, "code");
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // A till given its own code since has nothing to be told.
  if (!code || *code != series_till_code(settings->till_code)) return std::optional<TillCodeNotice>();
  return std::optional<TillCodeNotice>(TillCodeNotice{*code, notice_sentence(*code), json_string(*doc, "at").value_or("")});
}

}  // namespace pos
