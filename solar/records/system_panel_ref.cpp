/*
 * Reads the panel reference of one string through a field table built on first use; the free
 * function only forwards to it.
 */
#include "solar/records/system_panel_ref.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

const RecordReader<SystemPanelRef>& SystemPanelRef::json_reader() {
  // The calls stand in array-form order, so moving one changes which element fills which member.
  static const auto reader = RecordReader<SystemPanelRef>("SystemPanelRef")
                                 .optional("materialId", &SystemPanelRef::material_id)
                                 .with_default("label", &SystemPanelRef::label, std::string())
                                 .with_default("spec", &SystemPanelRef::spec, Json())
                                 .keep_last_repeat();
  return reader;
}

std::expected<SystemPanelRef, JsonError> read_system_panel_ref(const Json& value, const ReadContext& ctx) {
  return SystemPanelRef::json_reader().read(value, ctx);
}

}  // namespace pos::solar
