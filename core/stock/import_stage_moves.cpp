/*
 * Steps purchase orders through their statuses by reading each stored order, checking the move,
 * patching the row and then tying the push to the version that was read. Both lists go through one
 * loop, with move_allowed deciding which orders are patched. Store errors return at once, leaving
 * earlier writes to the caller's rollback.
 */
#include "core/stock/import_stage_moves.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 4> kSendable = {"draft", "enquiry", "approved", "pending_approval"};

// An order already "sent" fails the first test, so a repeated call does not overwrite its sent_at.
// A target other than "sent" is treated as the step after it.
bool move_allowed(std::string_view target, std::string_view from) {
  if (target == "sent") return std::find(kSendable.begin(), kSendable.end(), from) != kSendable.end();
  return from == "sent";
}

}  // namespace

StoreResult<std::vector<std::string>> move_po_status(Tx& c, const ChangeContext& ctx,
                                                     std::span<const std::string> to_sent,
                                                     std::span<const std::string> to_in_transit) {
  const std::string sent_at = now_text();
  std::vector<std::string> missing;
  // "sent" first, each move stored before the next read, so an order in both lists goes on to
  // "in_transit" in the same call.
  for (const auto& [target, ids] : {std::pair<std::string_view, std::span<const std::string>>{"sent", to_sent},
                                    {"in_transit", to_in_transit}}) {
    for (const auto& id : ids) {
      auto row = get_row(c, "cloud_purchase_orders", id);
      if (!row) return std::unexpected(row.error());
      if (!*row) {
        // An id that stands in both lists and has no row is reported twice.
        missing.push_back(id);
        continue;
      }
      // An order without a status counts as a draft, so it can be sent but cannot go straight to
      // "in_transit".
      const std::string_view status = json_str(**row, "status").value_or("draft");
      // A refused move is skipped silently; the id does not join `missing`.
      if (!move_allowed(target, status)) continue;
      Json patch = Json::object();
      patch["status"] = std::string(target);
      if (target == "sent") patch["sent_at"] = sent_at;
      const auto label = fmt::format("Purchase order {}", json_str(**row, "order_number").value_or(""));
      // On the order's version: a status step or an edit on another till first refuses the move.
      const Json version = (*row)->value("updated_at", Json(nullptr));
      if (auto r = update_row(c, ctx, "cloud_purchase_orders", id, std::move(patch), label); !r) {
        return std::unexpected(r.error());
      }
      if (auto r = push_if_unchanged(c, "cloud_purchase_orders", id, version, kPurchaseOrderChangedElsewhere); !r) {
        return std::unexpected(r.error());
      }
    }
  }
  return missing;
}

}  // namespace pos
