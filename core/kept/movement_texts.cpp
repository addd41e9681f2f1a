#include "core/kept/movement_texts.hpp"

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/store/meta.hpp"
#include "core/store/trigram_search.hpp"

namespace pos {
namespace {

constexpr std::string_view kMovementTextsTable = "cloud_stock_adjustments";
// Which parts the build under way makes: "f" the other movements' figures, "i" their index, "r"
// the sale movements' references.
constexpr std::string_view kMovementTextsPartsKey = "movement_texts_parts";

std::string movement_reference(std::string_view row) { return fmt::format("json_extract({}data, '$.reference')", row); }

// A sale movement's reference, put among the kept texts unless they hold it already (most often
// the sale's own number, written with the sale): one look-up for the till's movements.
std::string sale_reference_trigger(std::string_view name, std::string_view event) {
  const auto reference = movement_reference("new.");
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0} AFTER {1} ON {2} WHEN CASE WHEN {3} THEN ({4}) IS NULL ELSE 0 END BEGIN "
      "{5}END;",
      name, event, kMovementTextsTable, sale_movement_condition("new."), sale_text_tid_sql(reference),
      sale_text_inserts(reference));
}

// The other movements' index entry, as the index of every movement writes it.
std::string other_search_entry(std::string_view condition) {
  return fmt::format(
      "INSERT INTO {0}(rowid, reference, reason) SELECT new.rowid, json_extract(new.data, '$.reference'), "
      "json_extract(new.data, '$.reason') WHERE json_valid(new.data){1};",
      kMovementOtherSearch, condition);
}

// The other movements' figures (movement_texts.hpp), declared with the kept figures
// (kept_tables.hpp): a movement of a business whose document reads and is not a sale's is counted,
// while the build is under way only once it has passed the movement; the build counts the others.
StoreResult<const kept::Figure*> other_days_figure() { return kept::declared_figure(kOtherMovementDaysTable); }

std::string folded_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string sale_movement_condition(std::string_view row) {
  const auto reference = movement_reference(row);
  std::string reasons;
  for (const auto reason : kSaleMovementReasons) {
    if (!reasons.empty()) reasons += ", ";
    reasons += fmt::format("'{}' || {}", reason, reference);
  }
  // Each step only once the one before holds: json_extract fails on a document that does not read.
  return fmt::format(
      "(CASE WHEN NOT json_valid({0}data) THEN 0 WHEN typeof({1}) <> 'text' THEN 0 ELSE "
      "coalesce(json_extract({0}data, '$.reason') IN ({2}), 0) END)",
      row, reference, reasons);
}

StoreResult<void> create_movement_texts(Connection& c) {
  // The other movements' figures by the engine's open: made again, their build started, where one
  // of their objects is missing (a write may have gone by without its trigger).
  auto figure = other_days_figure();
  if (!figure) return std::unexpected(figure.error());
  const kept::Figure& days = **figure;
  auto days_whole = kept::sums_whole(c, days);
  if (!days_whole) return std::unexpected(days_whole.error());
  if (!*days_whole) {
    if (auto r = kept::open_sums(c, days); !r) return r;
  }
  auto had_index = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {std::string(kMovementOtherSearch)});
  if (!had_index) return std::unexpected(had_index.error());
  auto had_references = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'text_suffixes_movement'");
  if (!had_references) return std::unexpected(had_references.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  const std::string batch = fmt::format(
      "CREATE VIRTUAL TABLE IF NOT EXISTS {0} USING fts5(reference, reason, tokenize = 'trigram');"
      "CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON {1} WHEN NOT {2} BEGIN {3} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON {1} BEGIN DELETE FROM {0} WHERE rowid = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF data ON {1} WHEN "
      "old.rowid IS NOT new.rowid OR NOT json_valid(old.data) OR NOT json_valid(new.data) OR "
      "json_extract(old.data, '$.reference') IS NOT json_extract(new.data, '$.reference') OR "
      "json_extract(old.data, '$.reason') IS NOT json_extract(new.data, '$.reason') BEGIN "
      "DELETE FROM {0} WHERE rowid = old.rowid; {4} END;"
      "{5}{6}",
      kMovementOtherSearch, kMovementTextsTable, sale_movement_condition("new."), other_search_entry(""),
      other_search_entry(" AND NOT " + sale_movement_condition("new.")),
      sale_reference_trigger("text_suffixes_movement", "INSERT"),
      sale_reference_trigger("text_suffixes_movement_update", "UPDATE OF data"));
  if (auto r = c.execute_batch(batch); !r) return r;
  // A store made before the index, the figures or the kept references (or whose kept texts were
  // made again): the movements it holds are read in the background, the triggers keeping every
  // write from now on (the figures only those the build has passed, so they start empty).
  if (*had_index == 0 || *had_references == 0 || !*days_whole) {
    if (auto r = c.execute_batch(fmt::format("DELETE FROM {};", kOtherMovementDaysTable)); !r) return r;
    // What the runs make: the figures always (they started empty), the index and the references
    // only where they were missing. An index whole since its triggers were on is left alone; written
    // again run by run it would hold its old entries' traces until merged.
    std::string parts = "f";
    if (*had_index == 0) parts += "i";
    if (*had_references == 0) parts += "r";
    if (auto r = meta_set(c, kMovementTextsPartsKey, parts); !r) return r;
    if (auto r = start_kept_build(c, kMovementTextsBuild); !r) return r;
  }
  return tx->commit();
}

StoreResult<void> run_movement_texts_build(Connection& c, std::int64_t from, std::int64_t to) {
  auto parts = meta_get(c, kMovementTextsPartsKey);
  if (!parts) return std::unexpected(parts.error());
  // Without a note (a build begun before there was one), everything.
  const std::string made = parts->value_or("fir");
  // The run's movements taken out of the other movements' index and put back as the triggers put
  // them, so one written meanwhile is there once; the references are texts, kept once whoever
  // reached them first.
  if (made.find('i') != std::string::npos) {
    if (auto r = c.execute(fmt::format("DELETE FROM {} WHERE rowid > ?1 AND rowid <= ?2", kMovementOtherSearch),
                           {from, to});
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = c.execute(fmt::format("INSERT INTO {0}(rowid, reference, reason) SELECT rowid, json_extract(data, "
                                       "'$.reference'), json_extract(data, '$.reason') FROM {1} WHERE rowid > ?1 AND "
                                       "rowid <= ?2 AND json_valid(data) AND NOT {2}",
                                       kMovementOtherSearch, kMovementTextsTable, sale_movement_condition("")),
                           {from, to});
        !r) {
      return std::unexpected(r.error());
    }
  }
  // The other movements' figures count nothing past the mark, so a run adds its movements'.
  if (auto r = kept::run_declared_build(c, kMovementTextsBuild, from, to); !r) return r;
  if (made.find('r') == std::string::npos) return {};
  return keep_sale_texts(c, fmt::format("SELECT {} AS v FROM {} WHERE rowid > {} AND rowid <= {} AND {}",
                                        movement_reference(""), kMovementTextsTable, from, to,
                                        sale_movement_condition("")));
}

bool search_finds_every_sale_movement(std::string_view search) {
  const std::string text = folded_ascii(search_literal(search));
  // A NUL ends LIKE's pattern early: what it then finds is left to the LIKE.
  if (text.find('\0') != std::string::npos) return false;
  for (const auto reason : kSaleMovementReasons) {
    if (folded_ascii(reason).find(text) == std::string::npos) return false;
  }
  return true;
}

StoreResult<std::optional<SaleSuffixRanges>> sale_movement_ranges(Connection& c, std::string_view search,
                                                                  std::int64_t cap) {
  using Out = std::optional<SaleSuffixRanges>;
  auto whole = suffix_range(search);
  if (!whole) return Out{};
  // The whole text may lie anywhere in a reference; a rest begins one, where every suffix is kept.
  auto anywhere = sale_suffix_ranges(c, *whole);
  if (!anywhere) return std::unexpected(anywhere.error());
  SaleSuffixRanges out = std::move(*anywhere);
  std::vector<SuffixRange>& ranges = out.ranges;
  // The text folded as the kept suffixes are: LIKE folds ASCII letters only.
  const std::string& text = whole->from;
  for (const auto reason : kSaleMovementReasons) {
    const std::string words = folded_ascii(reason);
    if (words.find(text) != std::string::npos) return Out{};
    // The text's head ends the reason's words and its rest begins the reference (the words are
    // ASCII, so the rest begins on a character).
    for (std::size_t k = 1; k < text.size() && k <= words.size(); ++k) {
      if (words.compare(words.size() - k, k, text, 0, k) != 0) continue;
      auto rest = literal_suffix_range(text.substr(k));
      if (!rest) return Out{};
      ranges.push_back(std::move(*rest));
    }
  }
  auto suffixes = suffixes_in_ranges(c, out, cap);
  if (!suffixes) return std::unexpected(suffixes.error());
  if (*suffixes > cap) return Out{};
  return Out{std::move(out)};
}

StoreResult<void> run_movement_search_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The index's triggers keep nothing past the build's mark, so a run only adds.
  auto r = c.execute(
      "INSERT INTO movement_search(rowid, reference, reason) SELECT rowid, json_extract(data, '$.reference'), "
      "json_extract(data, '$.reason') FROM cloud_stock_adjustments WHERE rowid > ?1 AND rowid <= ?2 AND "
      "json_valid(data)",
      {from, to});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string ranged_texts_sql(const std::vector<std::pair<std::string, std::string>>& bounds,
                             std::string_view prefixes) {
  return sale_texts_in_ranges_sql(bounds, prefixes);
}

}  // namespace pos
