#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The instalment plans' summaries kept beside the plan mirror, so the plan list and the plan
// figures read one small row per plan instead of every plan's instalment documents. Per
// instalment, the facts its plan's summary reads (`plan_schedule_facts`); per plan, the summary's
// figures that do not depend on the day, with the running sums of its unsettled instalments by
// due date (`plan_kept_figures`). Both are kept by triggers on the mirror tables through the SQL
// functions below, which work them out by the very rule `plan_figures` uses, so every writer (a
// refresh, a pull, a rebuild, a restore) keeps them. What depends on the business's today (the
// overdue instalments) is read from the kept due dates as of that day.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/documents/plan_figures.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// What one instalment gives its plan's summary.
struct ScheduleFacts {
  std::string due_key;             // the due date's text, "" when it has none: the summary's order
  std::int64_t number = 0;         // installment_number when a whole number, else 0: the order's tie
  std::optional<std::string> due;  // the due date when it is text
  std::optional<std::string> id;
  double paid = 0;
  double fine = 0;
  double left = 0;  // schedule_left
  bool settled = false;
};

ScheduleFacts schedule_facts(const Json& schedule);

// A plan's summary without the day's figures, and what they are read from.
struct KeptPlanFigures {
  PlanSummary summary;  // overdue_count and overdue_amount 0
  std::optional<std::string> status;
  // Each unsettled instalment with a due date, in the summary's order: its due date and the sum of
  // what is left on it and on every such one before it.
  std::vector<std::pair<std::string, double>> dues;
};

// `facts` in the order that holds between instalments due on the same day with the same number.
KeptPlanFigures kept_plan_figures(const Json& plan, std::vector<ScheduleFacts> facts);

// The summary as of `today` ("%Y-%m-%d").
PlanSummary plan_summary_on(const KeptPlanFigures& kept, std::string_view today);

std::string encode_schedule_facts(const ScheduleFacts& facts);
std::optional<ScheduleFacts> decode_schedule_facts(std::string_view bytes);
std::string encode_kept_plan_figures(const KeptPlanFigures& kept);
std::optional<KeptPlanFigures> decode_kept_plan_figures(std::string_view bytes);

inline constexpr std::string_view kPlanKeptFiguresTable = "plan_kept_figures";

// The value the plans are listed by (newest first), over cloud_installment_plans as `p`; kept as
// `created` beside each plan's figures, so the list sorts on the same values without reading
// every plan's document.
inline constexpr std::string_view kPlanCreatedOrder = "json_extract(p.data, '$.created_at')";

// pos_plan_schedule_facts(data): an instalment document's facts as a blob, NULL when it does not
// read. pos_plan_facts(id, facts): an aggregate of a plan's instalments' ids and facts, any order;
// NULL over none. pos_plan_kept(data, list): the plan document's kept figures over that list, NULL
// when the document or any instalment's facts do not read (the readers then work it out from the
// rows). None of them fails a statement.
int register_plan_figure_functions(sqlite3* db);

// Creates the tables and their triggers. A store made before them gets its instalments' facts
// at once; the plans' figures, and those of a store kept by another version of their rules, are
// made in the background (core/kept/kept_builds.hpp): the plan reads take a kept row only for a
// plan the build has passed, and work out the others from their rows.
StoreResult<void> create_plan_kept_figures(Connection& c);

// The background build of the plans' figures: those of the plan rowids in (from, to], again.
inline constexpr std::string_view kPlanFiguresBuild = "plan_kept_figures";
StoreResult<void> run_plan_figures_build(Connection& c, std::int64_t from, std::int64_t to);

}  // namespace pos
