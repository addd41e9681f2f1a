#pragma once
// The sections of a solar PV proposal: the offered system and the two columns of its upgrade
// (ProposalSystem, ProposalPhaseOption), the seven sections every document carries (site, bill,
// generation, savings, impact, capacity, contact), the four it may leave out (home, upgrade,
// application pack, electrical check) and the equipment list the proposal request carries with its
// installation fee.
//
// Every member is defaulted, so {} and [] are complete sections and no reader reports a missing
// field; an array longer than the record fails with "fewer elements in array". The readers of the
// optional sections and of the included list give none for null. Money is in the document's
// currency; shares are fractions (1 the whole); nothing is compared with a range.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/proposal_rows.hpp"

namespace pos::solar::proposal {

struct ProposalSystem {
  std::string label;
  double kwp = 0;
  double kw = 0;
  std::uint64_t panel_count = 0;  // "panelCount"
  double panel_watts = 0;         // "panelWatts"
  std::string panel_label;        // "panelLabel"
  std::string inverter_label;     // "inverterLabel"
  double inverter_kw = 0;         // "inverterKw"
  std::string phase;
  double battery_kwh = 0;  // "batteryKwh"
  SystemType system_type = SystemType::net_metering;  // "systemType"
  double roof_m2 = 0;                                  // "roofM2"
  std::optional<double> price;
  std::optional<double> installation_fee;  // "installationFee"

  bool operator==(const ProposalSystem&) const = default;
  static const RecordReader<ProposalSystem>& json_reader();
};

// One column of the upgrade: what today's single-phase supply allows, or the full capacity.
struct ProposalPhaseOption {
  double kw = 0;
  std::uint64_t panel_count = 0;  // "panelCount"
  double coverage = 0;
  double monthly_saving = 0;  // "monthlySaving"
  double monthly_kwh = 0;     // "monthlyKwh"
  std::optional<double> price;
  std::optional<std::uint64_t> payback_year;  // "paybackYear"
  double lifetime = 0;

  bool operator==(const ProposalPhaseOption&) const = default;
  static const RecordReader<ProposalPhaseOption>& json_reader();
};

struct ProposalSite {
  std::optional<std::string> address;
  std::optional<std::string> island;
  std::optional<std::string> atoll;
  double sun_hours = 0;   // "sunHours"
  std::string sun_basis;  // "sunBasis"; "atoll" marks the atoll's figure

  bool operator==(const ProposalSite&) const = default;
  static const RecordReader<ProposalSite>& json_reader();
};

struct ProposalBill {
  TariffCategory category = TariffCategory::domestic;
  std::optional<ElectricUtility> utility;
  double units_per_month = 0;  // "unitsPerMonth", kWh
  double bill_before = 0;      // "billBefore"
  double bill_after = 0;       // "billAfter"
  double coverage = 0;

  bool operator==(const ProposalBill&) const = default;
  static const RecordReader<ProposalBill>& json_reader();
};

struct ProposalGeneration {
  double annual_kwh = 0;           // "annualKwh"
  double monthly_average_kwh = 0;  // "monthlyAverageKwh"
  double specific_yield = 0;       // "specificYield", kWh per kWp
  double performance_ratio = 0;    // "performanceRatio"
  std::vector<ProposalMonthGen> monthly;

  bool operator==(const ProposalGeneration&) const = default;
  static const RecordReader<ProposalGeneration>& json_reader();
};

struct ProposalSavings {
  double monthly = 0;
  double annual = 0;
  double lifetime = 0;
  std::optional<std::uint64_t> payback_year;  // "paybackYear", counted from 1

  bool operator==(const ProposalSavings&) const = default;
  static const RecordReader<ProposalSavings>& json_reader();
};

struct ProposalImpact {
  double diesel_litres_year = 0;  // "dieselLitresYear"
  double co2_tonnes_year = 0;     // "co2TonnesYear"
  double trees_year = 0;          // "treesYear"

  bool operator==(const ProposalImpact&) const = default;
  static const RecordReader<ProposalImpact>& json_reader();
};

struct ProposalCapacity {
  double daily_kwh = 0;      // "dailyKwh"
  std::uint64_t rooms = 0;
  std::uint64_t at_once = 0;  // "atOnce"
  double inverter_kw = 0;     // "inverterKw"
  std::vector<ProposalCapacityScenario> scenarios;

  bool operator==(const ProposalCapacity&) const = default;
  static const RecordReader<ProposalCapacity>& json_reader();
};

struct ProposalContact {
  std::optional<std::string> phone;
  std::optional<std::string> email;

  bool operator==(const ProposalContact&) const = default;
  static const RecordReader<ProposalContact>& json_reader();
};

// The household's loads; kept with the document, not printed.
struct ProposalHome {
  double daily_kwh = 0;           // "dailyKwh"
  std::uint64_t ac_rooms = 0;     // "acRooms"
  std::string ac_use;             // "acUse"
  double ac_hours_per_day = 0;    // "acHoursPerDay"
  std::vector<ProposalHomePart> parts;

  bool operator==(const ProposalHome&) const = default;
  static const RecordReader<ProposalHome>& json_reader();
};

// What a three-phase supply would add; `today` and `full` refuse null.
struct ProposalUpgrade {
  double required_kw = 0;    // "requiredKw"
  double extra_monthly = 0;  // "extraMonthly"
  ProposalPhaseOption today;
  ProposalPhaseOption full;

  bool operator==(const ProposalUpgrade&) const = default;
  static const RecordReader<ProposalUpgrade>& json_reader();
};

struct ProposalApplicationPack {
  std::vector<std::string> we_provide;         // "weProvide"
  std::vector<ProposalTheirItem> you_provide;  // "youProvide"

  bool operator==(const ProposalApplicationPack&) const = default;
  static const RecordReader<ProposalApplicationPack>& json_reader();
};

struct ProposalElectricalCheck {
  std::string status;  // "pass" shows "All clear"; anything else "Review"
  std::uint64_t strings = 0;
  double max_cell_c = 0;     // "maxCellC"
  double min_ambient_c = 0;  // "minAmbientC"
  std::vector<ProposalInverterCheck> inverters;

  bool operator==(const ProposalElectricalCheck&) const = default;
  static const RecordReader<ProposalElectricalCheck>& json_reader();
};

// The installation fee, charged apart from the system price.
struct ProposalInstallationFee {
  std::optional<double> rate_per_kw;  // "ratePerKw"; null gives none
  double kw = 0;
  double amount = 0;

  bool operator==(const ProposalInstallationFee&) const = default;
  static const RecordReader<ProposalInstallationFee>& json_reader();
};

// The equipment list the proposal request carries as "included".
struct ProposalIncludedList {
  std::optional<std::string> quotation_number;  // "quotationNumber"
  std::vector<ProposalIncludedSection> sections;
  std::optional<ProposalInstallationFee> installation;

  bool operator==(const ProposalIncludedList&) const = default;
  static const RecordReader<ProposalIncludedList>& json_reader();
};

std::expected<ProposalSystem, JsonError> read_proposal_system(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalPhaseOption, JsonError> read_proposal_phase_option(const Json& value,
                                                                         const ReadContext& ctx = {});
std::expected<ProposalSite, JsonError> read_proposal_site(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalBill, JsonError> read_proposal_bill(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalGeneration, JsonError> read_proposal_generation(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalSavings, JsonError> read_proposal_savings(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalImpact, JsonError> read_proposal_impact(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalCapacity, JsonError> read_proposal_capacity(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalContact, JsonError> read_proposal_contact(const Json& value, const ReadContext& ctx = {});

// Null gives none; an object or an array the section; anything else "struct <name>".
std::expected<std::optional<ProposalHome>, JsonError> read_proposal_home(const Json& value,
                                                                         const ReadContext& ctx = {});
std::expected<std::optional<ProposalUpgrade>, JsonError> read_proposal_upgrade(const Json& value,
                                                                               const ReadContext& ctx = {});
std::expected<std::optional<ProposalApplicationPack>, JsonError> read_proposal_application_pack(
    const Json& value, const ReadContext& ctx = {});
std::expected<std::optional<ProposalElectricalCheck>, JsonError> read_proposal_electrical_check(
    const Json& value, const ReadContext& ctx = {});
std::expected<std::optional<ProposalIncludedList>, JsonError> read_proposal_included_list(
    const Json& value, const ReadContext& ctx = {});
std::expected<std::optional<ProposalInstallationFee>, JsonError> read_proposal_installation_fee(
    const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar::proposal
