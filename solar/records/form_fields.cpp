/*
 * Holds the rows that describe what a form asks for: the datasheet values of each kind of
 * component and the fields of the two utility application forms. A caller picks a table with
 * material_spec_fields or utility_form_fields, which return a view of it, and can pass that view
 * to the matching write function to get JSON in the same row order. The tables are function-local
 * statics, filled on the first call and constant afterwards, so the views stay valid until the
 * program ends. Their texts are views of string literals, so no row owns text.
 */
#include "solar/records/form_fields.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos::solar {
// The tables, row for row as the forms and datasheet import expect them.
namespace form_field_tables {

using namespace std::string_view_literals;

// The keys are ones that PanelSpec reads, so values filled in under them can go to its reader.
// height_mm is accepted there as an alias and ends up in thickness_mm. PanelSpec also has
// temp_coeff_isc and max_series_fuse, for which this table has no row.
const std::vector<MaterialSpecField>& panel_spec_fields() {
  // Columns are filled by position: key, label, short caption, unit, required, is_text,
  // match_regex, aliases. The two booleans stand side by side and the compiler cannot tell them
  // apart: true, false on wp means a required number, and swapped it would mean an optional text.
  // An empty optional column needs its std::nullopt written out, because the values after it would
  // otherwise move one place to the left.
  static const std::vector<MaterialSpecField> rows = {
      {"wp"sv, "Rated power"sv, "Pmax"sv, "W"sv, true, false, std::nullopt, {"rated power"sv, "max power"sv, "pmax"sv, "power output"sv, "wattage"sv}},
      {"vmp"sv, "Max power voltage (Vmp)"sv, "Vmp"sv, "V"sv, true, false, std::nullopt, {"max power voltage"sv, "vmp"sv, "voltage at pmax"sv}},
      {"imp"sv, "Max power current (Imp)"sv, "Imp"sv, "A"sv, true, false, std::nullopt, {"max power current"sv, "imp"sv, "current at pmax"sv}},
      {"voc"sv, "Open circuit voltage (Voc)"sv, "Voc"sv, "V"sv, true, false, std::nullopt, {"open circuit voltage"sv, "voc"sv}},
      {"isc"sv, "Short circuit current (Isc)"sv, "Isc"sv, "A"sv, true, false, std::nullopt, {"short circuit current"sv, "isc"sv}},
      {"temp_coeff_voc"sv, "Temp. coefficient of Voc"sv, "TC Voc"sv, "%/°C"sv, true, false, std::nullopt, {"voc"sv, "temperature coefficients of voc"sv, "temp coefficient voc"sv}},
      {"temp_coeff_pmax"sv, "Temp. coefficient of Pmax"sv, "TC Pmax"sv, "%/°C"sv, false, false, std::nullopt, {"pmax"sv, "temperature coefficients of pmax"sv}},
      {"length_mm"sv, "Length"sv, "Length"sv, "mm"sv, true, false, std::nullopt, {"length"sv, "dimensions"sv}},
      {"width_mm"sv, "Width"sv, "Width"sv, "mm"sv, true, false, std::nullopt, {"width"sv}},
      {"height_mm"sv, "Frame depth"sv, std::nullopt, "mm"sv, false, false, std::nullopt, {"height"sv, "thickness"sv, "frame depth"sv}},
      {"weight_kg"sv, "Weight"sv, std::nullopt, "kg"sv, false, false, std::nullopt, {"weight"sv}},
      {"efficiency"sv, "Module efficiency"sv, std::nullopt, "%"sv, false, false, std::nullopt, {"module efficiency"sv, "efficiency"sv}},
      {"max_system_v"sv, "Max system voltage"sv, std::nullopt, "V"sv, false, false, std::nullopt, {"max system voltage"sv, "maximum system voltage"sv}},
      {"bifacial_factor"sv, "Bifacial factor"sv, std::nullopt, "%"sv, false, false, std::nullopt, {"bifacial factor"sv, "refer.bifacial factor"sv}},
  };
  // Aliases in these rows are not unique: "voc" stands under both voc and temp_coeff_voc, and
  // "pmax" under both wp and temp_coeff_pmax. A lookup by alias alone can therefore hit two rows
  // and needs something more to decide, such as the unit, V against %/°C.
  return rows;
}

// All fourteen keys are the declared keys of InverterSpec, with no alias involved. The required
// mark is stricter than the record: ac_nominal_a is required in this table, yet InverterSpec reads
// without it and then holds none.
const std::vector<MaterialSpecField>& inverter_spec_fields() {
  // phase is the one row with is_text set, which fits InverterSpec, where it is a text and the
  // other fields are numbers. mppt_v_min and mppt_v_max share the alias "mppt voltage range", so a
  // single datasheet line of that name, say 160 to 950 V, can concern both rows.
  static const std::vector<MaterialSpecField> rows = {
      {"kw"sv, "Rated AC power"sv, "Rated"sv, "kW"sv, true, false, std::nullopt, {"rated ac power"sv, "rated power"sv, "output power"sv, "rated ac input/output active power"sv}},
      {"kva"sv, "Rated apparent power"sv, "kVA"sv, "kVA"sv, false, false, std::nullopt, {"rated apparent power"sv, "apparent power"sv, "rated ac output apparent power"sv, "max ac output apparent power"sv}},
      {"phase"sv, "Phase"sv, "Phase"sv, std::nullopt, true, true, std::nullopt, {"phase"sv}},
      {"mppt_count"sv, "MPPT trackers"sv, "MPPTs"sv, std::nullopt, true, false, std::nullopt, {"mppt trackers"sv, "no. of mpp trackers"sv, "number of mppt"sv}},
      {"strings_per_mppt"sv, "Strings per MPPT"sv, "Strings"sv, std::nullopt, true, false, std::nullopt, {"strings per mppt"sv, "no. of strings mpp tracker"sv}},
      {"mppt_v_min"sv, "MPPT voltage, minimum"sv, "MPPT min"sv, "V"sv, true, false, std::nullopt, {"mppt voltage range"sv}},
      {"mppt_v_max"sv, "MPPT voltage, maximum"sv, "MPPT max"sv, "V"sv, true, false, std::nullopt, {"mppt voltage range"sv}},
      {"max_dc_v"sv, "Max DC input voltage"sv, "Max DC"sv, "V"sv, true, false, std::nullopt, {"max dc input voltage"sv, "max. pv input voltage"sv}},
      {"startup_v"sv, "Start-up voltage"sv, "Start"sv, "V"sv, false, false, std::nullopt, {"start-up voltage"sv, "startup voltage"sv}},
      {"isc_per_mppt"sv, "Max short-circuit current / MPPT"sv, "Isc/MPPT"sv, "A"sv, true, false, std::nullopt, {"max short-circuit current / mppt"sv, "max. input short-circuit current"sv}},
      {"idc_per_mppt"sv, "Max input current / MPPT"sv, "Idc/MPPT"sv, "A"sv, true, false, std::nullopt, {"max input current / mppt"sv, "max. operating pv input current"sv}},
      {"ac_nominal_a"sv, "Nominal AC output current"sv, "Nom AC"sv, "A"sv, true, false, std::nullopt, {"nominal ac output current"sv, "rated ac input/output current"sv}},
      {"ac_max_a"sv, "Max AC output current"sv, "Max AC"sv, "A"sv, true, false, std::nullopt, {"max ac output current"sv, "max. ac input/output current"sv}},
      {"max_pv_w"sv, "Max PV input power"sv, std::nullopt, "W"sv, false, false, std::nullopt, {"max pv input power"sv, "max. pv input power"sv}},
  };
  return rows;
}

// These keys are not those of BatteryClass: nominal_v here is "nominalV" there, while kwh is
// spelled the same in both. Values cannot be handed from one to the other without renaming.
const std::vector<MaterialSpecField>& battery_spec_fields() {
  // kwh is the only row in the tables with a match_regex. The (?i) makes the pattern ignore letter
  // case, so it finds "kWh" and "KWH" but not "Ah", which helps with an alias as broad as
  // "capacity". Nothing here runs the pattern; it goes out as text under "matchRegex". v_min and
  // v_max share both of their aliases, as the MPPT limits of an inverter share theirs.
  static const std::vector<MaterialSpecField> rows = {
      {"kwh"sv, "Usable energy"sv, std::nullopt, "kWh"sv, true, false, "(?i)kwh"sv, {"nominal energy"sv, "usable energy"sv, "energy"sv, "capacity"sv}},
      {"nominal_v"sv, "Nominal voltage"sv, std::nullopt, "V"sv, true, false, std::nullopt, {"nominal voltage"sv}},
      {"v_min"sv, "Minimum voltage"sv, std::nullopt, "V"sv, false, false, std::nullopt, {"operating voltage"sv, "voltage range"sv}},
      {"v_max"sv, "Maximum voltage"sv, std::nullopt, "V"sv, false, false, std::nullopt, {"operating voltage"sv, "voltage range"sv}},
      {"max_charge_a"sv, "Max charge current"sv, std::nullopt, "A"sv, false, false, std::nullopt, {"max charge current"sv, "max. charging current"sv}},
      {"max_discharge_a"sv, "Max discharge current"sv, std::nullopt, "A"sv, false, false, std::nullopt, {"max discharge current"sv, "max. discharging current"sv}},
  };
  return rows;
}

const std::vector<MaterialSpecField>& cable_spec_fields() {
  // A missing unit says nothing about the type of the value: cores and circuit both have none, but
  // only circuit is marked as text. Code that chooses an input or a parser has to go by is_text.
  static const std::vector<MaterialSpecField> rows = {
      {"cross_section_mm2"sv, "Cross-section"sv, std::nullopt, "mm²"sv, true, false, std::nullopt, {"cross section"sv, "cable"sv, "size"sv}},
      {"current_rating_a"sv, "Current rating"sv, std::nullopt, "A"sv, true, false, std::nullopt, {"current rating"sv, "ampacity"sv}},
      {"voltage_rating_v"sv, "Voltage rating"sv, std::nullopt, "V"sv, false, false, std::nullopt, {"voltage rating"sv}},
      {"cores"sv, "Cores"sv, std::nullopt, std::nullopt, false, false, std::nullopt, {"cores"sv, "number of cores"sv}},
      {"circuit"sv, "Circuit"sv, std::nullopt, std::nullopt, true, true, std::nullopt, {"circuit"sv, "type"sv}},
  };
  return rows;
}

// Keys and aliases have meaning only within the table of their own kind. circuit is optional here
// but required for a cable, and the alias "voltage rating" leads to voltage_v here but to
// voltage_rating_v in the cable table.
const std::vector<MaterialSpecField>& protection_spec_fields() {
  static const std::vector<MaterialSpecField> rows = {
      {"device_type"sv, "Device type"sv, std::nullopt, std::nullopt, true, true, std::nullopt, {"device type"sv, "type"sv}},
      {"rating_a"sv, "Current rating"sv, std::nullopt, "A"sv, true, false, std::nullopt, {"current rating"sv, "rating"sv, "max over current"sv}},
      {"poles"sv, "Poles"sv, std::nullopt, std::nullopt, true, false, std::nullopt, {"poles"sv, "number of poles"sv}},
      {"voltage_v"sv, "Voltage rating"sv, std::nullopt, "V"sv, false, false, std::nullopt, {"voltage rating"sv, "rated voltage"sv}},
      {"breaking_capacity_ka"sv, "Breaking capacity"sv, std::nullopt, "kA"sv, false, false, std::nullopt, {"breaking capacity"sv}},
      {"imax_ka"sv, "Max discharge current (Imax)"sv, "Imax"sv, "kA"sv, false, false, std::nullopt, {"max discharge current"sv, "maximum discharge current"sv, "imax"sv}},
      {"in_ka"sv, "Nominal discharge current (In)"sv, "In"sv, "kA"sv, false, false, std::nullopt, {"nominal discharge current"sv}},
      {"circuit"sv, "Circuit"sv, std::nullopt, std::nullopt, false, true, std::nullopt, {"circuit"sv}},
      {"strings_in"sv, "String inputs"sv, "In"sv, std::nullopt, false, false, std::nullopt, {"string inputs"sv, "inputs"sv}},
      {"outputs"sv, "Outputs"sv, "Out"sv, std::nullopt, false, false, std::nullopt, {"outputs"sv, "isolated outputs"sv}},
  };
  return rows;
}

const std::vector<MaterialSpecField>& mounting_spec_fields() {
  // per_panel is the only value that has to be given, so a mounting item without a material is
  // still complete by this table.
  static const std::vector<MaterialSpecField> rows = {
      {"per_panel"sv, "Units per panel"sv, std::nullopt, std::nullopt, true, false, std::nullopt, {"units per panel"sv, "per panel"sv}},
      {"material"sv, "Material"sv, std::nullopt, std::nullopt, false, true, std::nullopt, {"material"sv, "frame"sv}},
  };
  return rows;
}

// A row is tied to its place on the form by its acro text alone; position and options stay empty
// throughout. The numbers in those texts do not follow row order, so they cannot be worked out by
// counting: applicantAddress has Text4 and the next row, applicantIsland, has Text2. A row that is
// moved must keep its acro text.
const std::vector<UtilityFormField>& fenaka_form_fields() {
  // Columns by position: key, label, Dhivehi caption, script, group, kind, date style, hint, acro,
  // position, options. Hint and acro are neighbours that both take an optional text, so the empty
  // hint must be written out: without it, the Text6 of meterNumber would become its hint and the
  // row would lose its place on the form, with no compile error.
  static const std::vector<UtilityFormField> rows = {
      {"applicantName"sv, "Full name"sv, "ފުރިހަމަ ނަން"sv, "thaana"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text1"sv, std::nullopt, {}},
      {"applicantAddress"sv, "Address"sv, "އެޑްރެސް"sv, "thaana"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text4"sv, std::nullopt, {}},
      {"applicantIsland"sv, "Island"sv, std::nullopt, "thaana"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text2"sv, std::nullopt, {}},
      {"applicantPhone"sv, "Phone number"sv, "ފޯނު ނަންބަރު"sv, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text5"sv, std::nullopt, {}},
      {"applicantEmail"sv, "Email address"sv, "އީމެއިލް އެޑްރެސް"sv, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text3"sv, std::nullopt, {}},
      {"meterNumber"sv, "Meter number"sv, std::nullopt, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text6"sv, std::nullopt, {}},
      {"creditMeterNumbers"sv, "Credit meter numbers"sv, std::nullopt, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       "The meters the credit is shared to. More than one, separated by commas"sv, "Text7"sv, std::nullopt, {}},
      {"subscriptionNumbers"sv, "Subscription numbers"sv, std::nullopt, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text8"sv, std::nullopt, {}},
      {"distributionPercentage"sv, "Distribution percentage"sv, std::nullopt, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       "The share of what is generated. 100 where it all goes to one meter"sv, "Text9"sv, std::nullopt, {}},
      {"installerName"sv, "Installer name"sv, "ނަން"sv, "thaana"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text11"sv, std::nullopt, {}},
      {"installerAddress"sv, "Installer address"sv, "އެޑްރެސް"sv, "thaana"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text12"sv, std::nullopt, {}},
      {"installerPhone"sv, "Installer phone"sv, "ފޯނު ނަންބަރު"sv, "latin"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text13"sv, std::nullopt, {}},
      {"installerLicence"sv, "Licence number"sv, std::nullopt, "latin"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text14"sv, std::nullopt, {}},
      {"pvCapacity"sv, "Solar PV capacity"sv, "ސޯލާ ޕީވީ ކެޕޭސިޓީ"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       "From the array"sv, "Text15"sv, std::nullopt, {}},
      {"panelBrand"sv, "Panel brand"sv, "ސޯލާ ޕީވީ ބްރޭންޑް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       "From the panel on the strings"sv, "Text16"sv, std::nullopt, {}},
      {"panelModel"sv, "Panel model"sv, std::nullopt, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text17"sv, std::nullopt, {}},
      {"annualGeneration"sv, "Annual generation"sv, std::nullopt, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       "Units expected in a year, from the yield model"sv, "Text18"sv, std::nullopt, {}},
      {"inverterCapacity"sv, "Inverter capacity"sv, "އިންވަޓަރ ކެޕޭސިޓީ"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       "From the inverter"sv, "Text19"sv, std::nullopt, {}},
      {"inverterBrand"sv, "Inverter brand"sv, "އިންވަޓަރ ބްރޭންޑް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text20"sv, std::nullopt, {}},
      {"inverterModel"sv, "Inverter model"sv, "އިންވަޓަރ މޮޑެލް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text21"sv, std::nullopt, {}},
      {"discharge"sv, "Discharge"sv, std::nullopt, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text22"sv, std::nullopt, {}},
      {"voltage"sv, "Voltage"sv, "ވޯލްޓޭޖް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text23"sv, std::nullopt, {}},
      {"frequency"sv, "Frequency"sv, "ފްރީކުއެންސީ"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text24"sv, std::nullopt, {}},
      {"estimatedStartDate"sv, "Estimated start date"sv, std::nullopt, "latin"sv, "Dates"sv, "date"sv, "spaced"sv,
       std::nullopt, "Text27"sv, std::nullopt, {}},
      {"estimatedConnectionDate"sv, "Estimated connection date"sv, std::nullopt, "latin"sv, "Dates"sv, "date"sv, "spaced"sv,
       std::nullopt, "Text28"sv, std::nullopt, {}},
      {"declarationName"sv, "Declared by"sv, "ނަން"sv, "thaana"sv, "Declaration"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text29"sv, std::nullopt, {}},
      {"declarationAddress"sv, "Address"sv, "އެޑްރެސް"sv, "thaana"sv, "Declaration"sv, "text"sv, "slashed"sv,
       std::nullopt, "Text30"sv, std::nullopt, {}},
      {"declarationDate"sv, "Date"sv, "ތާރީޚް"sv, "latin"sv, "Declaration"sv, "date"sv, "slashed"sv,
       std::nullopt, "Text32"sv, std::nullopt, {}},
  };
  // The script is set row by row and cannot be derived from the Dhivehi caption: applicantIsland
  // has no caption but uses thaana, while applicantPhone has one and uses latin. The date style is
  // filled in on text rows too, so check kind first; among the date rows, the two estimated dates
  // are "spaced" and declarationDate is "slashed".
  return rows;
}

// Rows here are placed by page and coordinates, and acro stays empty throughout. Text and date
// rows carry one FormPosition. The two choice rows, applicantRelation and serviceType, carry none,
// because each of their options has a spot of its own. Code that places a value must test for the
// position before using it.
const std::vector<UtilityFormField>& stelco_form_fields() {
  // A position is page, x, y and width: applicantName sits on page 0 at x 347, y 716 and is 210
  // wide, so it ends at x 557. y falls through the applicant rows, 716, 695, 678, 658, in line
  // with PDF coordinates, where y grows upwards.
  static const std::vector<UtilityFormField> rows = {
      {"applicantName"sv, "Name"sv, "ނަން"sv, "thaana"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 347.0f, 716.0f, 210.0f}, {}},
      {"applicantIdCard"sv, "ID card number"sv, "އައި.ޑީ ކާޑް ނަންބަރު"sv, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 349.0f, 695.0f, 161.0f}, {}},
      {"applicantAddress"sv, "Address"sv, "އެޑްރެސް"sv, "thaana"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 349.0f, 678.0f, 196.0f}, {}},
      {"applicantPhone"sv, "Phone number"sv, "ފޯނު ނަންބަރު"sv, "latin"sv, "Applicant"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 350.0f, 658.0f, 175.0f}, {}},
      {"accountNumber"sv, "Account number"sv, "އެކައުންޓް ނަންބަރު"sv, "latin"sv, "Premises"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 168.0f, 717.0f, 99.0f}, {}},
      {"meterNumber"sv, "Meter number"sv, "މީޓަރ ނަންބަރު"sv, "latin"sv, "Premises"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 27.0f, 715.5f, 82.0f}, {}},
      {"premisesAddress"sv, "Premises address"sv, "އެޑްރެސް"sv, "thaana"sv, "Premises"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 27.0f, 697.0f, 274.0f}, {}},
      {"premisesName"sv, "Owner's name"sv, "ވެރިފަރާތުގެ ނަން"sv, "thaana"sv, "Premises"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 28.0f, 676.0f, 247.0f}, {}},
      {"stelcoAccountNumber"sv, "Secondary account"sv, "ސެކަންޑަރީ އެކައުންޓް ނަންބަރު"sv, "latin"sv, "Premises"sv, "text"sv, "slashed"sv,
       "Only where the credit is shared to a second account"sv, std::nullopt, FormPosition{0, 171.0f, 654.5f, 57.0f}, {}},
      {"secondaryMeterNumber"sv, "Secondary meter"sv, "މީޓަރ ނަންބަރު"sv, "latin"sv, "Premises"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 27.0f, 655.0f, 82.0f}, {}},
      {"applicantRelation"sv, "Applicant relation"sv, "ހިދުމަތަށް އެދޭ ފަރާތަކީ"sv, "latin"sv, "Application"sv, "choice"sv, "slashed"sv,
       std::nullopt, std::nullopt, std::nullopt, {{"owner"sv, "The owner"sv, 0, 565.2f, 618.7f}, {"family"sv, "The owner's family"sv, 0, 445.2f, 619.7f}, {"coOwner"sv, "One of the owners"sv, 0, 565.2f, 601.9f}, {"tenant"sv, "A tenant"sv, 0, 445.2f, 602.3f}}},
      {"serviceType"sv, "Service type"sv, "ހިދުމަތުގެ ބާވަތް"sv, "latin"sv, "Application"sv, "choice"sv, "slashed"sv,
       std::nullopt, std::nullopt, std::nullopt, {{"domestic"sv, "Domestic"sv, 0, 290.9f, 618.3f}, {"business"sv, "Business"sv, 0, 210.9f, 618.7f}, {"government"sv, "Government"sv, 0, 290.9f, 601.9f}}},
      {"contactName"sv, "Contact name"sv, "ނަން"sv, "thaana"sv, "Contact"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 22.0f, 613.1f, 95.0f}, {}},
      {"contactPhone"sv, "Contact phone"sv, "ފޯނު ނަންބަރު"sv, "latin"sv, "Contact"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 22.0f, 597.7f, 62.0f}, {}},
      {"panelBrand"sv, "Manufacturer"sv, "އުފެއްދި ފަރާތް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 21.0f, 541.0f, 507.0f}, {}},
      {"technologyType"sv, "Technology type"sv, "ޓެކްނޮލޮޖީގެ ބާވަތް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 21.0f, 520.0f, 490.0f}, {}},
      {"capacityKwpKva"sv, "Capacity (kWp and kVA)"sv, "ކެޕޭސިޓީ"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       "The array in kWp, and the inverter in kVA"sv, std::nullopt, FormPosition{0, 21.0f, 501.0f, 390.0f}, {}},
      {"voltage"sv, "Voltage"sv, "ވޯލްޓޭޖް"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 21.0f, 479.0f, 474.0f}, {}},
      {"frequency"sv, "Frequency"sv, "ފްރީކުއެންސީ"sv, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 22.0f, 458.0f, 461.0f}, {}},
      {"annualGeneration"sv, "Expected yearly generation"sv, std::nullopt, "latin"sv, "System"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 23.0f, 438.0f, 246.0f}, {}},
      {"installerName"sv, "Installer's name"sv, "ނަން"sv, "thaana"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 306.0f, 381.0f, 247.0f}, {}},
      {"installerAddress"sv, "Installer's address"sv, "އެޑްރެސް"sv, "thaana"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 306.0f, 359.0f, 237.0f}, {}},
      {"installerLicence"sv, "Licence number"sv, std::nullopt, "latin"sv, "Installer"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 306.0f, 341.0f, 57.0f}, {}},
      {"installerDate"sv, "Installer's date"sv, "ތާރީޚް"sv, "latin"sv, "Installer"sv, "date"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 306.0f, 321.0f, 111.0f}, {}},
      {"completionDate"sv, "Installation completed on"sv, std::nullopt, "latin"sv, "Dates"sv, "date"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 27.0f, 379.0f, 81.0f}, {}},
      {"commencementDate"sv, "Net metering starts on"sv, std::nullopt, "latin"sv, "Dates"sv, "date"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 27.0f, 338.0f, 70.0f}, {}},
      {"declarationName"sv, "Declared by"sv, "ނަން"sv, "thaana"sv, "Declaration"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 305.0f, 232.0f, 237.0f}, {}},
      {"declarationAddress"sv, "Address"sv, "އެޑްރެސް"sv, "thaana"sv, "Declaration"sv, "text"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 30.0f, 232.3f, 229.0f}, {}},
      {"declarationDate"sv, "Date"sv, "ތާރީޚް"sv, "latin"sv, "Declaration"sv, "date"sv, "slashed"sv,
       std::nullopt, std::nullopt, FormPosition{0, 30.0f, 214.4f, 229.0f}, {}},
  };
  // Several keys, such as meterNumber and voltage, occur in both utility tables, but the labels
  // may differ: panelBrand is "Panel brand" in the Fenaka table and "Manufacturer" here. Match
  // fields of the two forms by key, not by label.
  return rows;
}
}  // namespace form_field_tables

namespace {

// Writes the key in both cases, as text or as null, so that rows written by the same function have
// the same set of keys and whoever reads them need not handle a missing one.
void put_optional_text(ValueRecordWriter& w, std::string_view key, const std::optional<std::string_view>& text) {
  if (text) w.put(key, *text);
  else w.put_null(key);
}

Json form_position_value(const FormPosition& at) {
  // The coordinates are floats and are widened to double on the way out. A value with an exact
  // binary form keeps its digits, so 715.5f gives 715.5, but 613.1f gives about 613.0999756.
  // Compare written coordinates with the table's decimals only within a tolerance.
  return ValueRecordWriter()
      .put("page", at.page)
      .put("x", static_cast<double>(at.x))
      .put("y", static_cast<double>(at.y))
      .put("width", static_cast<double>(at.width))
      .take();
}

// An option has a page, x and y but no width, unlike a FormPosition, because it marks a single
// spot. The option "owner" gives page 0, x about 565.2 and y about 618.7.
Json form_option_value(const FormOption& o) {
  return ValueRecordWriter()
      .put("value", o.value)
      .put("label", o.label)
      .put("page", o.page)
      .put("x", static_cast<double>(o.x))
      .put("y", static_cast<double>(o.y))
      .take();
}

}  // namespace

std::span<const MaterialSpecField> material_spec_fields(ComponentKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a kind is added. The kind other leaves the switch and gets an empty span, which
  // write_material_spec_fields turns into [].
  switch (kind) {
    case ComponentKind::panel: return form_field_tables::panel_spec_fields();
    case ComponentKind::inverter: return form_field_tables::inverter_spec_fields();
    case ComponentKind::battery: return form_field_tables::battery_spec_fields();
    case ComponentKind::cable: return form_field_tables::cable_spec_fields();
    case ComponentKind::protection: return form_field_tables::protection_spec_fields();
    case ComponentKind::mounting: return form_field_tables::mounting_spec_fields();
    case ComponentKind::other: break;
  }
  return {};
}

std::span<const UtilityFormField> utility_form_fields(ElectricUtility utility) {
  // Only stelco is tested, so a utility added to the enum later would get the Fenaka table without
  // a compiler warning. A third utility needs its own branch here along with its table.
  return utility == ElectricUtility::stelco ? std::span<const UtilityFormField>(form_field_tables::stelco_form_fields())
                                            : std::span<const UtilityFormField>(form_field_tables::fenaka_form_fields());
}

Json write_material_spec_fields(std::span<const MaterialSpecField> rows) {
  // Starting from an explicit array matters for an empty span: a default Json value is null, and
  // with no rows to append it would stay null instead of becoming [].
  Json out = Json::array();
  for (const auto& r : rows) {
    ValueRecordWriter w;
    w.put("key", r.key).put("label", r.label);
    put_optional_text(w, "short", r.short_caption);
    put_optional_text(w, "unit", r.unit);
    w.put("required", r.required).put("isText", r.is_text);
    put_optional_text(w, "matchRegex", r.match_regex);
    // A Json string owns its text, so each view is copied into a std::string first.
    w.put_list("aliases", r.aliases, [](std::string_view a) { return Json(std::string(a)); });
    out.push_back(w.take());
  }
  return out;
}

// An empty optional column is written as null, not left out. The Fenaka row meterNumber gives
// "hint": null, "acro": "Text6", "at": null and no options; the STELCO row serviceType gives null
// for hint, acro and at, and three options.
Json write_utility_form_fields(std::span<const UtilityFormField> rows) {
  Json out = Json::array();
  for (const auto& r : rows) {
    ValueRecordWriter w;
    w.put("key", r.key).put("label", r.label);
    put_optional_text(w, "dhivehi", r.dhivehi);
    w.put("script", r.script).put("group", r.group).put("kind", r.kind).put("dateStyle", r.date_style);
    put_optional_text(w, "hint", r.hint);
    put_optional_text(w, "acro", r.acro);
    // The test has to come before the dereference, since reading an empty optional is undefined
    // behaviour. Fenaka rows and STELCO choice rows both arrive here without a position.
    if (r.at) w.put_json("at", form_position_value(*r.at));
    else w.put_null("at");
    w.put_list("options", r.options, form_option_value);
    out.push_back(w.take());
  }
  return out;
}

}  // namespace pos::solar
