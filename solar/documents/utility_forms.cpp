/*
 * Fills the utilities' net-metering forms and the quota request letter from a stored project.
 * autofill_system_facts first reduces project, catalogue and customer to plain facts;
 * autofill_form_values and quota_request_defaults then turn those facts into text. What is unknown
 * mostly stays unset among the facts and becomes empty text on paper. Dates derive from the day
 * the request gives, never from a clock. run_autofill_net_metering ties the steps together and
 * also returns the facts themselves.
 */
#include "solar/documents/utility_forms.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "solar/bridge_arms.hpp"
#include "solar/design/electrical_model.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/project_computation.hpp"
#include "solar/design/run_lengths.hpp"
#include "solar/design/system_blocks.hpp"
#include "solar/documents.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/form_fields.hpp"
#include "solar/records/request.hpp"
#include "solar/records/utility_requests.hpp"
#include "solar/request_checks.hpp"
#include "solar/tariff.hpp"

namespace pos::solar {
namespace {

constexpr std::string_view kFenakaAddressee = "ފެނަކަ ކޯޕަރޭޝަން";
constexpr std::string_view kStelcoAddressee = "ސްޓޭޓް އިލެކްޓްރިކް ކޮމްޕެނީ ލިމިޓެޑްގެ";
constexpr std::string_view kFenakaOffice = "ފެނަކަ އޮފީސް";
// These two enclose the island's name in utility_name_dhivehi; the space at the end of one and the
// start of the other keeps the words apart.
constexpr std::string_view kStelcoOfficeBefore = "ސްޓެލްކޯ ";
constexpr std::string_view kStelcoOfficeAfter = " އޮފީސް";
constexpr std::string_view kDefaultPanelTechnology = "TopCon Mono Crystalline Cells";
// Added to the request's day for the start, connection, completion and commencement dates alike.
constexpr std::int64_t kMonthsToConnection = 3;

// Gives the first material with this id, or null when there is no id or no match. The pointer
// leads into the caller's vector, so it holds only while that vector lives unchanged.
const SolarMaterial* catalogue_material(const std::optional<std::string>& id, const std::vector<SolarMaterial>& materials) {
  if (!id) return nullptr;
  for (const auto& m : materials)
    if (m.id == *id) return &m;
  return nullptr;
}

// The datasheet's text under `key`, trimmed; none when it is no text.
std::optional<std::string> spec_text(const Json& spec, const char* key) {
  if (!spec.is_object()) return std::nullopt;
  const auto it = spec.find(key);
  if (it == spec.end() || !it->is_string()) return std::nullopt;
  // Blank text comes back as an empty string, not as none, so a caller that needs real text must
  // test for that too.
  return std::string(trim_ws(it->get_ref<const std::string&>()));
}

// Zero and negative ratings count as missing, so the forms never print "0 kVA".
std::optional<double> positive_figure(const Json& spec, const char* key) {
  const auto v = json_get(spec, key);
  if (v && *v > 0) return v;
  return std::nullopt;
}

// The design's own panel reference supplies the wattage, and the catalogue supplies brand, model
// and technology. A panel with no catalogue match shows its label as the brand and leaves the
// model unset.
void fill_panel_facts(SystemFacts& facts, const SystemPanelRef& panel, const std::vector<SolarMaterial>& materials) {
  const auto* material = catalogue_material(panel.material_id, materials);
  facts.panel_brand = material && material->brand ? *material->brand : panel.label;
  if (material) facts.panel_model = material->model;
  facts.panel_watts = json_get(panel.spec, "wp");
  if (material) {
    auto technology = spec_text(material->spec, "technology");
    // An empty technology is left unset, so the form falls back to its default wording.
    if (technology && !technology->empty()) facts.panel_technology = std::move(technology);
  }
}

// Unlike the panel, an inverter without a catalogue model uses its label there as well, so an
// unmatched one shows the same text as brand and model. Ratings and phase come from the design's
// inverter, not from the catalogue entry.
void fill_inverter_facts(SystemFacts& facts, const SystemInverter& inverter, const std::vector<SolarMaterial>& materials) {
  const auto* material = catalogue_material(inverter.material_id, materials);
  facts.inverter_brand = material && material->brand ? *material->brand : inverter.label;
  facts.inverter_model = material && material->model ? *material->model : inverter.label;
  facts.inverter_kw = positive_figure(inverter.spec, "kw");
  facts.inverter_kva = positive_figure(inverter.spec, "kva");
  facts.phase = spec_text(inverter.spec, "phase");
}

// A figure of the forms: grouped, to the nearest whole number with halves away from zero (the
// grouping alone would round halves to even).
std::string whole_grouped(double value) { return format_grouped_number(std::round(value), 0); }

// Text of nothing but white space counts as absent.
bool holds_text(const std::optional<std::string>& text) { return text && !is_blank(*text); }

std::string capacity_kwp_kva(const SystemFacts& f) {
  // Written as a negation so that NaN is turned away along with zero and negative sizes.
  if (!(f.kwp > 0)) return {};
  std::string out = format_number_trimmed(f.kwp) + " kWp";
  // kVA is preferred and kW stands in for it: 12.5 kWp with 10 kVA gives "12.5 kWp / 10 kVA", and
  // with only 10 kW known "12.5 kWp / 10 kW".
  if (f.inverter_kva) out += " / " + format_number_trimmed(*f.inverter_kva) + " kVA";
  else if (f.inverter_kw) out += " / " + format_number_trimmed(*f.inverter_kw) + " kW";
  return out;
}

// Joins just the pieces that are known, so a gap leaves no double space. Model "ABC", 550 W and 20
// panels give "ABC 550 W x 20"; without a model it is "550 W x 20".
std::string panel_model_text(const SystemFacts& f) {
  std::vector<std::string> pieces;
  if (holds_text(f.panel_model)) pieces.push_back(*f.panel_model);
  if (f.panel_watts && *f.panel_watts > 0) pieces.push_back(format_grouped_number(*f.panel_watts, 0) + " W");
  if (f.panel_count && *f.panel_count != 0) pieces.push_back(fmt::format("x {}", *f.panel_count));
  return fmt::format("{}", fmt::join(pieces, " "));
}

// Here kW leads and kVA is an addition, as in "10 kW / 11 kVA". Without kW the field stays empty
// even when kVA is known.
std::string discharge_text(const SystemFacts& f) {
  if (!f.inverter_kw) return {};
  std::string out = format_number_trimmed(*f.inverter_kw) + " kW";
  if (f.inverter_kva) out += " / " + format_number_trimmed(*f.inverter_kva) + " kVA";
  return out;
}

// Only the single letter counts. Anything else, a missing category included, is treated as
// domestic by the caller.
bool is_business_category(const std::optional<std::string>& category) {
  return category && (*category == "b" || *category == "B");
}

// 2024 and 2000 are leap years, 1900 is not.
constexpr bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Expects a month from 1 to 12; any number not listed gets 31 days. add_months_to_date keeps to
// that range.
constexpr std::uint64_t days_in_month(std::int64_t year, std::int64_t month) {
  switch (month) {
    case 2: return is_leap_year(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

}  // namespace

SystemFacts autofill_system_facts(const std::optional<SolarProject>& project, const std::vector<SolarMaterial>& materials,
                                  const std::optional<std::string>& customer_name,
                                  const std::optional<std::string>& customer_phone,
                                  const std::optional<std::string>& customer_email) {
  SystemFacts facts;
  facts.customer_name = customer_name;
  facts.customer_phone = customer_phone;
  facts.customer_email = customer_email;
  // The customer's details are already set, so a request without a project still fills the
  // applicant's fields.
  if (!project) return facts;

  facts.project_id = project->id;
  facts.reference = project->reference;
  facts.site_address = project->site.address;

  const ProjectDesign& design = project->design;
  const SolarSystem model = electrical_model(design, materials);
  // Without an inverter there are no blocks to size: kWp stays 0 and the count unknown. The
  // totals do not depend on the site's temperatures, so the design site serves.
  if (!model.inverters.empty()) {
    // Covers every inverter block, so kWp and panel count describe the whole system.
    const SystemBlocks blocks = system_blocks(model, SiteConditions{});
    facts.kwp = blocks.kwp;
    facts.panel_count = blocks.panels;
  }

  // Uses the runs measured in the drawings. A design that does not compute leaves only the annual
  // energy unset; the other facts are still filled in.
  const auto computed = compute_project(group_design_materials(design, project->drawings), materials,
                                        project->site.shading_loss, project->site.tariff);
  if (computed) facts.annual_kwh = computed->yield_result.annual_kwh;

  // The first string's panel and the first inverter stand for the whole system on the forms. The
  // emptiness tests are needed because front() on an empty vector is undefined.
  if (!model.strings.empty()) fill_panel_facts(facts, model.strings.front().panel, materials);
  if (!model.inverters.empty()) fill_inverter_facts(facts, model.inverters.front(), materials);
  // Every category other than business becomes "D".
  facts.bill_category = bill_category_from_text(design) == TariffCategory::business ? "B" : "D";
  return facts;
}

FormValues autofill_form_values(const SystemFacts& f, std::string_view today) {
  // Converted once and reused below: the name also serves the premises and the declaration, and
  // the address likewise.
  const std::string name = to_thaana(opt_view(f.customer_name));
  const std::string address = to_thaana(opt_view(f.site_address));
  const std::string later = add_months_to_date(today, kMonthsToConnection);
  // An unknown phase, or one that does not begin with "three" once lower-cased, gives the single
  // 230V.
  const std::string voltage = f.phase && lower_text(*f.phase).starts_with("three") ? "400V / 230V" : "230V";

  // Each key is written even when its fact is missing, with empty text as the value. Power is
  // turned into watts before rounding, so 7.25 kWp reads "7,250W".
  return FormValues{
      {"applicantName", name},
      {"applicantPhone", f.customer_phone.value_or("")},
      {"applicantEmail", f.customer_email.value_or("")},
      {"applicantAddress", address},
      {"premisesAddress", address},
      {"premisesName", name},
      {"declarationName", name},
      {"declarationAddress", address},
      {"applicantRelation", "owner"},
      {"serviceType", is_business_category(f.bill_category) ? "business" : "domestic"},
      {"technologyType", holds_text(f.panel_technology) ? *f.panel_technology : std::string(kDefaultPanelTechnology)},
      {"capacityKwpKva", capacity_kwp_kva(f)},
      {"pvCapacity", f.kwp > 0 ? whole_grouped(f.kwp * 1000) + "W" : std::string()},
      {"panelBrand", f.panel_brand.value_or("")},
      {"panelModel", panel_model_text(f)},
      {"inverterBrand", f.inverter_brand.value_or("")},
      {"inverterModel", f.inverter_model.value_or("")},
      {"inverterCapacity", f.inverter_kw ? format_number_trimmed(*f.inverter_kw) + " kW" : std::string()},
      {"discharge", discharge_text(f)},
      {"voltage", voltage},
      {"frequency", "50 Hz"},
      {"annualGeneration", f.annual_kwh ? whole_grouped(*f.annual_kwh) + " kWh" : std::string()},
      {"estimatedStartDate", later},
      {"estimatedConnectionDate", later},
      {"completionDate", later},
      {"commencementDate", later},
      {"installerDate", std::string(today)},
      {"declarationDate", std::string(today)},
  };
}

std::string add_months_to_date(std::string_view date, std::int64_t months) {
  const auto d = read_date_numbers(date);
  // A date that cannot be read is handed back unchanged, so odd input shows up on the form instead
  // of failing the request.
  if (!d) return std::string(date);
  // Counts months from zero so that one division splits year and month. 2024-11-30 plus 3 gives n
  // = 24301, which is year 2025 and month 2.
  const std::int64_t n = d->year * 12 + (d->month - 1) + months;
  // Floor division, so months before year 0 land in the year below.
  const std::int64_t year = n >= 0 ? n / 12 : -((-n + 11) / 12);
  // The floored year keeps the remainder between 0 and 11, and so the month between 1 and 12. For
  // n = -1 the year is -1 and the month 12.
  const std::int64_t month = n - year * 12 + 1;
  // Cuts the day to the length of the target month, using the new year for February: 2024-11-30
  // plus 3 months ends as 2025-02-28, not in March.
  const std::uint64_t day = std::min(d->day, days_in_month(year, month));
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// Blanks the fields that the utility's own form puts in the "Installer" group. Indexing the map
// adds a missing key with empty text, so each of those fields is present afterwards.
FormValues utility_installer_fields(ElectricUtility utility, FormValues values) {
  for (const auto& row : utility_form_fields(utility))
    if (row.group == "Installer") values[std::string(row.key)].clear();
  return values;
}

std::string_view utility_addressee_dhivehi(ElectricUtility utility) {
  return utility == ElectricUtility::fenaka ? kFenakaAddressee : kStelcoAddressee;
}

// The island matters only for the second utility. Splitting and rejoining on white space shrinks
// the two spaces an empty island would leave to one, and does the same for stray spaces inside the
// name.
std::string utility_name_dhivehi(ElectricUtility utility, std::string_view island) {
  if (utility == ElectricUtility::fenaka) return std::string(kFenakaOffice);
  const std::string joined = fmt::format("{}{}{}", kStelcoOfficeBefore, island, kStelcoOfficeAfter);
  return fmt::format("{}", fmt::join(split_white_space(joined), " "));
}

QuotaRequestValues quota_request_defaults(const SystemFacts& facts, const std::optional<std::string>& island,
                                          const std::optional<std::string>& meter_number,
                                          const std::optional<std::string>& subscription_number,
                                          std::optional<ElectricUtility> utility, std::string_view today) {
  // A request that names no utility gets a letter to STELCO.
  const ElectricUtility to = utility.value_or(ElectricUtility::stelco);
  // Absent texts are empty; the temporaries live to the end of each assignment.
  const std::string place(trim_ws(island.value_or("")));
  QuotaRequestValues q;
  q.utility = to;
  q.addressee = utility_addressee_dhivehi(to);
  q.address = trim_ws(facts.site_address.value_or(""));
  q.island = place;
  // The applicant's island also serves as the office's island, and the office name below is built
  // from the same trimmed text.
  q.office_island = place;
  q.meter_number = trim_ws(meter_number.value_or(""));
  q.subscription_number = trim_ws(subscription_number.value_or(""));
  q.phone = trim_ws(facts.customer_phone.value_or(""));
  q.name = trim_ws(facts.customer_name.value_or(""));
  q.date = today;
  // No fact is consulted for this; the letter starts with this value for every customer.
  q.salutation = "male";
  q.office_name = utility_name_dhivehi(to, place);
  return q;
}

// Appends to the caller's string instead of returning one, so the handler can write the facts in
// place under "source". The writer is a temporary that lives until the end of the chain, so
// finish() has to belong to the same expression.
void write_system_facts_json(std::string& out, const SystemFacts& f) {
  CompactWriter(out)
      .put("projectId", f.project_id)
      .put("reference", f.reference)
      .put("customerName", f.customer_name)
      .put("customerPhone", f.customer_phone)
      .put("customerEmail", f.customer_email)
      .put("siteAddress", f.site_address)
      .put("kwp", f.kwp)
      .put("panelBrand", f.panel_brand)
      .put("panelModel", f.panel_model)
      .put("panelWatts", f.panel_watts)
      .put("panelCount", f.panel_count)
      .put("inverterBrand", f.inverter_brand)
      .put("inverterModel", f.inverter_model)
      .put("inverterKw", f.inverter_kw)
      .put("inverterKva", f.inverter_kva)
      .put("phase", f.phase)
      .put("annualKwh", f.annual_kwh)
      .put("billCategory", f.bill_category)
      .put("panelTechnology", f.panel_technology)
      .finish();
}

SolarOutcome run_autofill_net_metering(std::string_view op, Json request) {
  return solar_with_request(
      read_request_taking_materials(op, std::move(request), AutofillReq::json_reader(), &AutofillReq::materials),
      [op](AutofillReq req) {
    // The project is optional here and is checked only when given; without one the answer still
    // carries the customer's details and the dates.
    if (req.project)
      if (auto fault = project_fault(*req.project)) return refused_request(op, *fault);
    // Selects the form's fields and the installer fields to blank. The letter takes the request's
    // own optional utility instead and applies its own default.
    const ElectricUtility utility = req.form_utility();
    const SystemFacts facts =
        autofill_system_facts(req.project, req.materials, req.customer_name, req.customer_mobile, req.customer_email);
    FormValues values = autofill_form_values(facts, req.today_iso);
    // Must follow the autofill, which would otherwise write over the blanked fields. The letter is
    // built from the facts and is not affected.
    if (req.without_engineer) values = utility_installer_fields(utility, std::move(values));
    const QuotaRequestValues letter = quota_request_defaults(facts, req.island, req.meter_number,
                                                             req.subscription_number, req.utility, req.today_iso);
    std::string out;
    // Keys go out in alphabetical order, and the text is moved into the answer only after
    // finish().
    CompactWriter(out)
        .put_json("fields", write_utility_form_fields(utility_form_fields(utility)))
        .put_json("quotaDefaults", write_quota_request_values(letter))
        .put_with("source", [&](std::string& into) { write_system_facts_json(into, facts); })
        .put("utility", spelling(utility))
        .put_json("values", Json(values))
        .finish();
    return solar_answer(std::move(out));
  });
}

}  // namespace pos::solar
