/*
 * Reads a PlanSnap strictly, or leniently with the failure turned into none, from one shared
 * declaration.
 */
#include "solar/records/plan_snap.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/tolerant.hpp"

namespace pos::solar {

const RecordReader<PlanSnap>& PlanSnap::json_reader() {
  // The null default lets `["a", "b"]` read without a spec.
  static const auto reader = RecordReader<PlanSnap>("PlanSnap")
                                 .required("key", &PlanSnap::key)
                                 .required("label", &PlanSnap::label)
                                 .with_default("spec", &PlanSnap::spec, Json())
                                 .keep_last_repeat();
  return reader;
}

std::expected<PlanSnap, JsonError> read_plan_snap(const Json& value, const ReadContext& ctx) {
  return PlanSnap::json_reader().read(value, ctx);
}

// The error is dropped, so `{"key": "a"}`, which lacks its label, gives none just as null does.
std::optional<PlanSnap> read_optional_plan_snap(const Json& value) { return read_or_none(PlanSnap::json_reader(), value); }

}  // namespace pos::solar
