/*
 * Builds the list in the order the caller passes the rows, without sorting or limiting them, and
 * attaches it to the caller's answer object.
 */
#include "core/sales/recent_activity.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos {

void write_recent_activity(OrderedJson& answer, std::span<const RecentActivity> rows) {
  OrderedJson list = OrderedJson::array();
  for (const auto& r : rows) {
    list.push_back(RecordWriter()
                       .put("kind", r.kind)
                       .put("id", r.id)
                       .put("number", r.number)
                       .put("at", r.at)
                       .put("total", r.total)
                       .put("status", r.status)
                       .take());
  }
  // Replaces an earlier "recent" value; the answer's other keys stay.
  answer["recent"] = std::move(list);
}

}  // namespace pos
