/*
 * Turns typed request data back into Json objects, member by member, through a ValueRecordWriter.
 * The helpers at the top build small nested values; the field writers below hang such a value
 * under its key in the caller's writer, or null when the optional is empty. Bill readings and home
 * inputs are composed from these field writers. The resolved rows writer borrows the material
 * field from here, while the "resolved" field calls that writer in turn.
 */
#include "solar/records/request_values.hpp"

#include "solar/records/result_values.hpp"

namespace pos::solar {
namespace {

Json meter_readings_value(const MeterReadings& m) {
  return ValueRecordWriter().put("previous", m.previous).put("current", m.current).take();
}

Json ac_unit_value(const AcUnit& u) {
  return ValueRecordWriter().put("btu", u.btu).put("count", u.count).put("inverter", u.inverter).take();
}

// The form kept in the entry picks the shape. For 2 strings of 11 panels the object form gives
// {"strings": 2, "panelsPerString": 11}, and otherwise the result is [2, 11].
Json tracker_entry_value(const TrackerEntry& t) {
  if (t.form == TrackerEntryForm::object)
    return ValueRecordWriter().put("strings", t.strings).put("panelsPerString", t.panels_per_string).take();
  Json pair = Json::array();
  // Position is the only label in the pair, so the string count must go first: [11, 2] would mean
  // 11 strings of 2 panels.
  pair.push_back(t.strings);
  pair.push_back(t.panels_per_string);
  return pair;
}

Json site_conditions_value(const SiteConditions& s) {
  return ValueRecordWriter()
      .put("minAmbientC", s.min_ambient_c)
      .put("maxCellC", s.max_cell_c)
      .put("peakSunHours", s.peak_sun_hours)
      .take();
}

Json on_site_constraint_value(const OnSiteConstraint& c) {
  return ValueRecordWriter().put("dailyUseKwh", c.daily_use_kwh).put("storageKwh", c.storage_kwh).take();
}

Json battery_summary_value(const BatterySummaryInput& b) {
  return ValueRecordWriter().put("name", b.name).put("kwh", b.kwh).put("count", b.count).take();
}

}  // namespace

// Plain members are chained with put, while utility, category, phase, meter readings and home go
// through helpers that take the writer by reference. That is why the writer is a named variable
// and the chain breaks at those points.
Json write_bill_reading(const BillReading& b) {
  ValueRecordWriter w;
  write_electric_utility_field(w, b.utility);
  w.put("units", b.units).put("days", b.days);
  write_tariff_category_field(w, b.category);
  write_phase_field(w, b.phase);
  w.put("meter", b.meter)
      .put("account", b.account)
      .put("customerName", b.customer_name)
      .put("phone", b.phone)
      .put("addressLine", b.address_line)
      .put("island", b.island)
      .put("atoll", b.atoll)
      .put("amount", b.amount)
      .put("period", b.period);
  write_meter_readings(w, b.meter_readings);
  w.put("charge", b.charge).put("typed", b.typed);
  // The home is built in a writer of its own, so its utility stays apart from the bill's, which
  // uses the same field helper.
  write_home_field(w, b.home);
  w.put("readAt", b.read_at);
  return w.take();
}

// Gives the bare object without a key; write_home_field puts the same object under "home", so both
// uses share one shape.
Json write_home_inputs(const HomeInputs& h) {
  ValueRecordWriter w;
  w.put("kind", h.kind)
      .put("bedrooms", h.bedrooms)
      .put("acRooms", h.ac_rooms)
      .put("acHours", h.ac_hours)
      .put("kitchens", h.kitchens)
      .put("electricCooking", h.electric_cooking)
      .put("people", h.people)
      .put("waterHeater", h.water_heater)
      .put("washingMachine", h.washing_machine)
      .put("freezer", h.freezer)
      .put("waterPump", h.water_pump);
  write_electric_utility_field(w, h.utility);
  write_ac_units(w, h.ac_units);
  w.put("acHoursPerDay", h.ac_hours_per_day).put("acSetpointC", h.ac_setpoint_c);
  return w.take();
}

void write_home_field(ValueRecordWriter& into, const std::optional<HomeInputs>& home) {
  put_value_or_null(into, "home", home, write_home_inputs);
}

void write_meter_readings(ValueRecordWriter& into, const std::optional<MeterReadings>& readings) {
  put_value_or_null(into, "meterReadings", readings, meter_readings_value);
}

// Three cases stay apart: no list gives null, an empty list gives [], and two units give an array
// of two objects. The lambda is there because ac_unit_value handles one unit, not a list.
void write_ac_units(ValueRecordWriter& into, const std::optional<std::vector<AcUnit>>& units) {
  put_value_or_null(into, "acUnits", units, [](const std::vector<AcUnit>& list) { return value_array(list, ac_unit_value); });
}

void write_optional_losses(ValueRecordWriter& into, const std::optional<LossBreakdown>& losses) {
  put_value_or_null(into, "losses", losses, write_loss_breakdown);
}

void write_on_site_constraint(ValueRecordWriter& into, const std::optional<OnSiteConstraint>& limits) {
  put_value_or_null(into, "onSite", limits, on_site_constraint_value);
}

// The form is chosen entry by entry, so one list may mix them: [[2, 11], {"strings": 1,
// "panelsPerString": 8}].
void write_manual_trackers(ValueRecordWriter& into, const std::optional<std::vector<TrackerEntry>>& trackers) {
  put_value_or_null(into, "manualTrackers", trackers,
                    [](const std::vector<TrackerEntry>& list) { return value_array(list, tracker_entry_value); });
}

void write_site_conditions(ValueRecordWriter& into, const std::optional<SiteConditions>& site) {
  put_value_or_null(into, "site", site, site_conditions_value);
}

// write_panel_class is passed without a value_array around it, despite its singular name: it takes
// the list as a whole. The battery and inverter choices work the same way.
void write_panel_choices(ValueRecordWriter& into, const std::optional<std::vector<PanelClass>>& choices) {
  put_value_or_null(into, "panelChoices", choices, write_panel_class);
}

void write_battery_choices(ValueRecordWriter& into, const std::optional<std::vector<BatteryClass>>& choices) {
  put_value_or_null(into, "batteryChoices", choices, write_battery_class);
}

void write_inverter_choices(ValueRecordWriter& into, const std::optional<std::vector<InverterClass>>& choices) {
  put_value_or_null(into, "inverterChoices", choices, write_inverter_class);
}

void write_battery_summary_input(ValueRecordWriter& into, const std::optional<BatterySummaryInput>& battery) {
  put_value_or_null(into, "battery", battery, battery_summary_value);
}

// write_bom_component handles one part, so unlike the class writers above it has to be mapped over
// the list.
void write_bom_components(ValueRecordWriter& into, const std::optional<std::vector<BomComponent>>& components) {
  put_value_or_null(into, "components", components,
                    [](const std::vector<BomComponent>& list) { return value_array(list, write_bom_component); });
}

void write_bom_needs(ValueRecordWriter& into, const std::optional<BomNeeds>& needs) {
  put_value_or_null(into, "needs", needs, write_json_map);
}

void write_material_field(ValueRecordWriter& into, const std::optional<SolarMaterial>& material) {
  put_value_or_null(into, "material", material, write_solar_material);
}

void write_resolved_field(ValueRecordWriter& into, const std::optional<std::vector<ResolvedRow>>& rows) {
  put_value_or_null(into, "resolved", rows, write_resolved_rows);
}

// There is no null case here, since the map is not optional. The caller also picks the key, which
// must differ from those it has already put.
void write_json_object_field(ValueRecordWriter& into, std::string_view key, const std::map<std::string, Json>& object) {
  into.put_record(key, write_json_object(object));
}

}  // namespace pos::solar
