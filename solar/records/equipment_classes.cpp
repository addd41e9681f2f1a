/*
 * Reads and writes the lists of panel, battery and inverter classes. A list goes from its public
 * read function through one shared template, and the static json_reader tables say how an entry is
 * read; the spec inside a panel or inverter entry goes on to the lenient readers of
 * equipment_specs. The writers use the same keys as the tables, so a key changed on one side must
 * change on the other for written lists to read back.
 */
#include "solar/records/equipment_classes.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "solar/records/value_members.hpp"

namespace pos::solar {
namespace {

template <class T>
std::expected<std::optional<std::vector<T>>, JsonError> read_optional_class_list(const Json& value,
                                                                                 const ReadContext& ctx) {
  // T cannot be deduced from the arguments, so callers must name it. None and an empty list stay
  // apart: null gives none and [] a list without entries, so test for a value before using the
  // list.
  return JsonRead<std::optional<std::vector<T>>>::read(value, ctx);
}

}  // namespace

const RecordReader<PanelClass>& PanelClass::json_reader() {
  // The order of these calls is the element order of the array form. The spec itself must be
  // present, but its own fields are all defaulted, so "spec": {} reads as a panel of zeros and
  // nones.
  static const auto reader = RecordReader<PanelClass>("PanelClass")
                                 .required("key", &PanelClass::key)
                                 .required("label", &PanelClass::label)
                                 .with_default("technology", &PanelClass::technology, std::string())
                                 .required_in_array()
                                 .required("spec", &PanelClass::spec, &read_panel_spec_record)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BatteryClass>& BatteryClass::json_reader() {
  // The defaulted fields come last, so the array form may stop early: ["b", "B", 5.12] gives
  // nominal_v 0 and max_stack 16. The 16 also stands as the member's initialiser in the header,
  // and the two must agree for a class built in code to match one that was read.
  static const auto reader = RecordReader<BatteryClass>("BatteryClass")
                                 .required("key", &BatteryClass::key)
                                 .required("label", &BatteryClass::label)
                                 .required("kwh", &BatteryClass::kwh)
                                 .with_default("nominalV", &BatteryClass::nominal_v, 0.0)
                                 .with_default("maxStack", &BatteryClass::max_stack, 16, &read_usize)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<InverterClass>& InverterClass::json_reader() {
  static const auto reader = RecordReader<InverterClass>("InverterClass")
                                 .required("key", &InverterClass::key)
                                 .required("label", &InverterClass::label)
                                 .with_default("hybrid", &InverterClass::hybrid, false)
                                 .required_in_array()
                                 .required("spec", &InverterClass::spec, &read_inverter_spec_record)
                                 .keep_last_repeat();
  return reader;
}

std::expected<std::optional<std::vector<PanelClass>>, JsonError> read_panel_class(const Json& value,
                                                                                  const ReadContext& ctx) {
  return read_optional_class_list<PanelClass>(value, ctx);
}

std::expected<std::optional<std::vector<BatteryClass>>, JsonError> read_battery_class(const Json& value,
                                                                                      const ReadContext& ctx) {
  return read_optional_class_list<BatteryClass>(value, ctx);
}

std::expected<std::optional<std::vector<InverterClass>>, JsonError> read_inverter_class(const Json& value,
                                                                                        const ReadContext& ctx) {
  return read_optional_class_list<InverterClass>(value, ctx);
}

Json write_panel_class(const std::vector<PanelClass>& classes) {
  return value_array(classes, [](const PanelClass& c) {
    return ValueRecordWriter()
        .put("key", c.key)
        .put("label", c.label)
        .put("technology", c.technology)
        .put_record("spec", write_panel_spec(c.spec))
        .take();
  });
}

Json write_battery_class(const std::vector<BatteryClass>& classes) {
  return value_array(classes, [](const BatteryClass& c) {
    return ValueRecordWriter()
        .put("key", c.key)
        .put("label", c.label)
        .put("kwh", c.kwh)
        .put("nominalV", c.nominal_v)
        .put("maxStack", c.max_stack)
        .take();
  });
}

Json write_inverter_class(const std::vector<InverterClass>& classes) {
  // The spec becomes an object of its own under "spec", with the snake_case keys of a datasheet,
  // while the keys around it belong to the class.
  return value_array(classes, [](const InverterClass& c) {
    return ValueRecordWriter()
        .put("key", c.key)
        .put("label", c.label)
        .put("hybrid", c.hybrid)
        .put_record("spec", write_inverter_spec(c.spec))
        .take();
  });
}

}  // namespace pos::solar
