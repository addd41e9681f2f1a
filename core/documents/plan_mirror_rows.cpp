/*
 * Writes the cloud's answer for one plan over the local mirror: the plan row first, then one child
 * table after another, storing the answered rows before pruning the plan's other ones. The first
 * store call that fails ends the run with its error, and the writes made before it stay in the
 * caller's transaction.
 */
#include "core/documents/plan_mirror_rows.hpp"

#include <set>
#include <string>

#include "core/json/row_read.hpp"
#include "core/store/answered_rows.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"

namespace pos {

StoreResult<void> mirror_plan_rows(Tx& tx, std::string_view plan_id, const Json& plan,
                                   const std::array<Json, 6>& children) {
  if (plan.is_array() && !plan.empty() && plan[0].is_object()) {
    if (auto applied = apply_cloud_row(tx, kInstallmentPlansTable, plan[0]); !applied) return std::unexpected(applied.error());
  } else {
    if (auto removed = delete_row_tx(tx, kInstallmentPlansTable, plan_id); !removed) {
      return std::unexpected(removed.error());
    }
    // Gone from the cloud: a pull's page asked for before must not bring it back.
    if (auto noted = note_answered_row(tx, kInstallmentPlansTable, plan_id); !noted) {
      return std::unexpected(noted.error());
    }
  }
  for (std::size_t i = 0; i < kInstallmentPlanChildTables.size(); ++i) {
    const std::string_view table = kInstallmentPlanChildTables[i];
    std::set<std::string> keep;
    if (children[i].is_array()) {
      for (const auto& row : children[i]) {
        if (!row.is_object()) continue;
        if (auto id = json_str(row, "id")) keep.emplace(*id);
        if (auto applied = apply_cloud_row(tx, table, row); !applied) return std::unexpected(applied.error());
      }
    }
    // The prune looks only at rows of this plan, so other plans' children in the same table stay.
    // With a and b answered and c also stored for the plan, `keep` is {a, b} and c is the one to
    // go.
    auto pruned = delete_rows_not_kept(tx, table, "json_extract(data, '$.plan_id') = ?1", {std::string(plan_id)}, keep);
    if (!pruned) return std::unexpected(pruned.error());
  }
  return {};
}

}  // namespace pos
