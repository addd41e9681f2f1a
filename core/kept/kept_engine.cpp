#include "core/kept/kept_engine.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_counts.hpp"
#include "core/kept/kept_rows.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/log.hpp"

namespace pos::kept {
namespace {

// An entry's own open, else its kind's.
StoreResult<void> open_figure(Connection& c, const Figure& f) {
  if (f.own.open) return f.own.open(c);
  if (f.kind == Kind::sums) return open_sums(c, f);
  if (f.kind == Kind::rows_of_document) return open_rows(c, f);
  if (f.kind == Kind::counts) return open_counts(c, f);
  return std::unexpected(other_error(fmt::format("the kept figure {} has no open", f.step)));
}

// Runs one entry's part of the opening, logging it when it took long enough to be seen (a figure
// made again from a large history).
StoreResult<void> open_timed(const Figure& f, Connection& c, const KeptStepWatch* watch) {
  if (watch) {
    if (auto r = (*watch)(f.step, false); !r) return r;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto r = open_figure(c, f);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (took >= 0.1) log_info("store", "store open: {} took {:.2f} s", f.step, took);
  if (r && watch) return (*watch)(f.step, true);
  return r;
}

}  // namespace

StoreResult<void> open_kept_figures(Connection& c, const KeptStepWatch* watch) {
  // A kept figure of an older form is put away here and emptied in the background
  // (kept_put_away.hpp); what the open still drops (a search table, an older table's indexes) is
  // dropped without SQLite's secure delete, which would write over every freed page of it (a
  // full-size journal's 400 MB took 22 s). Its rows are worked out from documents the store still
  // holds, so nothing is left behind that the store does not hold anyway; the documents' own
  // deletes keep the connection's setting.
  return with_fast_secure_delete(c, [&]() -> StoreResult<void> {
    for (const Figure& f : kept_figures()) {
      // Figures sharing a version are one step, opened with the first of them.
      if (f.kind == Kind::sums && !f.own.open && sums_group(f).front()->name != f.name) continue;
      if (auto made = open_timed(f, c, watch); !made) return made;
    }
    return {};
  });
}

StoreResult<const Figure*> declared_figure(std::string_view name) {
  for (const Figure& f : kept_figures()) {
    if (f.name == name) return &f;
  }
  return std::unexpected(other_error(fmt::format("the kept figure {} is not declared", name)));
}

StoreResult<DeclaredSide> declared_side(std::string_view name, std::size_t side) {
  auto f = declared_figure(name);
  if (!f) return std::unexpected(f.error());
  if (side >= (*f)->sides.size()) return std::unexpected(other_error(fmt::format("{} has no side {}", name, side)));
  return DeclaredSide{*f, &(*f)->sides[side]};
}

std::vector<KeptBuild> builds_in_turn() {
  std::vector<KeptBuild> declared;
  for (const Figure& f : kept_figures()) declared.insert(declared.end(), f.builds.begin(), f.builds.end());
  std::vector<KeptBuild> out;
  std::vector<bool> taken(declared.size(), false);
  const BuildTurns turns = kept_build_turns();
  for (const auto& names : {turns.first, turns.after}) {
    for (const std::string_view name : names) {
      const auto it = std::ranges::find(declared, name, &KeptBuild::name);
      if (it == declared.end() || taken[it - declared.begin()]) continue;
      taken[it - declared.begin()] = true;
      out.push_back(*it);
    }
  }
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (!taken[i]) out.push_back(declared[i]);
  }
  return out;
}

std::size_t builds_made_first() {
  std::size_t first = 0;
  const BuildTurns turns = kept_build_turns();
  for (const Figure& f : kept_figures()) {
    for (const KeptBuild& b : f.builds) first += std::ranges::find(turns.first, b.name) != turns.first.end() ? 1 : 0;
  }
  return first;
}

}  // namespace pos::kept

namespace pos {

StoreResult<bool> kept_objects_present(Connection& c, const std::vector<std::string>& names) {
  auto present = c.query_int("SELECT count(*) FROM sqlite_master WHERE name IN (SELECT value FROM json_each(?1))",
                             {nlohmann::json(names).dump()});
  if (!present) return std::unexpected(present.error());
  return *present == static_cast<std::int64_t>(names.size());
}

std::string drop_kept_objects_sql(const std::vector<std::string>& triggers, const std::vector<std::string>& tables) {
  std::string sql;
  for (const auto& t : triggers) sql += fmt::format("DROP TRIGGER IF EXISTS {};", t);
  for (const auto& t : tables) sql += fmt::format("DROP TABLE IF EXISTS {};", t);
  return sql;
}

}  // namespace pos
