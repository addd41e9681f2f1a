#pragma once
// What the suite proposes for a project's net-metering papers: the facts of the designed system
// and the customer, the text of every field of the two utilities' application forms, and the
// lines of the quota request letter. They are proposals the user checks and edits before the
// papers are printed; a fact that cannot be worked out is left absent, never an error.
//   auto facts = autofill_system_facts(project, materials, "Ahmed Ali", "7771234", std::nullopt);
//   auto values = autofill_form_values(facts, "2024-11-30");  // "estimatedStartDate" "2025-02-28"
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solar/records/enums.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/solar_project.hpp"

namespace pos::solar {

struct SystemFacts {
  std::optional<std::string> project_id;      // "projectId"
  std::optional<std::string> reference;
  std::optional<std::string> customer_name;   // "customerName"
  std::optional<std::string> customer_phone;  // "customerPhone"
  std::optional<std::string> customer_email;  // "customerEmail"
  std::optional<std::string> site_address;    // "siteAddress"
  double kwp = 0;                             // 0 when the blocks cannot be worked out
  std::optional<std::string> panel_brand;     // "panelBrand"
  std::optional<std::string> panel_model;     // "panelModel"
  std::optional<double> panel_watts;          // "panelWatts"
  std::optional<std::uint64_t> panel_count;   // "panelCount"
  std::optional<std::string> inverter_brand;  // "inverterBrand"
  std::optional<std::string> inverter_model;  // "inverterModel"
  std::optional<double> inverter_kw;          // "inverterKw", only above 0
  std::optional<double> inverter_kva;         // "inverterKva", only above 0
  std::optional<std::string> phase;           // as the inverter's datasheet writes it
  std::optional<double> annual_kwh;           // "annualKwh"
  std::optional<std::string> bill_category;   // "billCategory": "B" or "D"
  std::optional<std::string> panel_technology;  // "panelTechnology"

  bool operator==(const SystemFacts&) const = default;
};

// Form values by field key; each utility's form takes the keys it has.
using FormValues = std::map<std::string, std::string>;

SystemFacts autofill_system_facts(const std::optional<SolarProject>& project, const std::vector<SolarMaterial>& materials,
                                  const std::optional<std::string>& customer_name,
                                  const std::optional<std::string>& customer_phone,
                                  const std::optional<std::string>& customer_email);

// The 28 keys both forms draw from: names and addresses in Thaana, capacities with their units,
// the supply voltage and frequency, and dates (the later ones three months after `today`).
FormValues autofill_form_values(const SystemFacts& facts, std::string_view today);

// `date` ("YYYY-MM-DD") `months` later, the day lowered to the new month's length; a text that is
// no such date comes back unchanged.
std::string add_months_to_date(std::string_view date, std::int64_t months);

// A copy with the installer section of that utility's form empty, for a customer who files
// without an engineer.
FormValues utility_installer_fields(ElectricUtility utility, FormValues values);

// The utility's company name in Thaana, as a letter addresses it.
std::string_view utility_addressee_dhivehi(ElectricUtility utility);

// The utility's office in Thaana; STELCO's names the island as it is typed.
std::string utility_name_dhivehi(ElectricUtility utility, std::string_view island);

// An absent utility is STELCO.
QuotaRequestValues quota_request_defaults(const SystemFacts& facts, const std::optional<std::string>& island,
                                          const std::optional<std::string>& meter_number,
                                          const std::optional<std::string>& subscription_number,
                                          std::optional<ElectricUtility> utility, std::string_view today);

// Every field in record order, an absent one as null.
void write_system_facts_json(std::string& out, const SystemFacts& facts);

}  // namespace pos::solar
