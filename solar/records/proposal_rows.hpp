#pragma once
// The rows of a solar PV proposal's lists (steps, household parts, months, papers, years,
// appliances, equipment lines) and the four records that carry a list or a set of amounts of
// their own (inverter checks, equipment sections, instalment plans, capacity scenarios). The
// front end composes them; the backend reads them as they come and recomputes nothing, so a
// negative kWh, a falling cumulative or a share above 1 read unchanged.
//
// Every field is defaulted: {} and [] are valid rows, any prefix of the array form reads, and
// the only length failure is an array longer than the record ("fewer elements in array"). Null
// is refused by the field's kind, except for a paper's `note`, where it is none.
//
// The proposal's records live in their own namespace: the scenario calculation answers with
// capacity records of the same names but another shape (quote_results.hpp), which the front end
// copies from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar::proposal {

// One step from the customer's yes to the switched-on system ("struct ProposalStep").
struct ProposalStep {
  std::string title;
  std::string detail;
  std::vector<std::string> who;    // "Us", "You", the utility; not printed
  std::vector<std::string> needs;  // printed after "BRING: " when not empty

  bool operator==(const ProposalStep&) const = default;
  static const RecordReader<ProposalStep>& json_reader();
};

// One part of a household's daily use: "ac", "kitchen", "fridges", "everyday", "extras".
struct ProposalHomePart {
  std::string key;
  double daily_kwh = 0;  // "dailyKwh"

  bool operator==(const ProposalHomePart&) const = default;
  static const RecordReader<ProposalHomePart>& json_reader();
};

// One month of the expected generation ("Jan" to "Dec" by use; any text reads).
struct ProposalMonthGen {
  std::string month;
  double kwh = 0;

  bool operator==(const ProposalMonthGen&) const = default;
  static const RecordReader<ProposalMonthGen>& json_reader();
};

// One paper the customer provides for the net-metering application.
struct ProposalTheirItem {
  std::string item;
  std::optional<std::string> note;  // null gives none

  bool operator==(const ProposalTheirItem&) const = default;
  static const RecordReader<ProposalTheirItem>& json_reader();
};

// One year of the system's life, year 1 first; money in the document's currency.
struct ProposalYearPoint {
  std::uint64_t year = 0;
  double kwh = 0;
  double saving = 0;
  double cumulative = 0;

  bool operator==(const ProposalYearPoint&) const = default;
  static const RecordReader<ProposalYearPoint>& json_reader();
};

// One kind of appliance in a capacity scenario and how many of it.
struct ProposalCapacityItem {
  std::string icon;
  std::string key;
  std::string name;
  std::string use;
  std::uint64_t count = 0;

  bool operator==(const ProposalCapacityItem&) const = default;
  static const RecordReader<ProposalCapacityItem>& json_reader();
};

// One line of the equipment list: "pcs", "m", "job" or any unit.
struct ProposalIncludedItem {
  std::string name;
  double qty = 0;
  std::string unit;

  bool operator==(const ProposalIncludedItem&) const = default;
  static const RecordReader<ProposalIncludedItem>& json_reader();
};

// One inverter of the proposal's electrical check with the checks of its trackers.
struct ProposalInverterCheck {
  std::string name;
  double kw = 0;   // rated AC power
  double kwp = 0;  // DC power of the panels on it
  std::vector<ProposalTrackerCheck> trackers;

  bool operator==(const ProposalInverterCheck&) const = default;
  static const RecordReader<ProposalInverterCheck>& json_reader();
};

// One group of the equipment list.
struct ProposalIncludedSection {
  std::string title;
  std::vector<ProposalIncludedItem> items;

  bool operator==(const ProposalIncludedSection&) const = default;
  static const RecordReader<ProposalIncludedSection>& json_reader();
};

// One way of paying by instalments; `total` below `advance` reads as it comes.
struct ProposalInstallmentPlan {
  std::uint64_t months = 0;
  double monthly = 0;
  double advance = 0;
  double total = 0;

  bool operator==(const ProposalInstallmentPlan&) const = default;
  static const RecordReader<ProposalInstallmentPlan>& json_reader();
};

// One typical way to spend a day of the system's energy; `share` 1 is one average day.
struct ProposalCapacityScenario {
  std::string title;
  std::string description;
  double share = 0;
  std::vector<ProposalCapacityItem> items;

  bool operator==(const ProposalCapacityScenario&) const = default;
  static const RecordReader<ProposalCapacityScenario>& json_reader();
};

std::expected<ProposalStep, JsonError> read_proposal_step(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalHomePart, JsonError> read_proposal_home_part(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalMonthGen, JsonError> read_proposal_month_gen(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalTheirItem, JsonError> read_proposal_their_item(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalYearPoint, JsonError> read_proposal_year_point(const Json& value, const ReadContext& ctx = {});
std::expected<ProposalCapacityItem, JsonError> read_proposal_capacity_item(const Json& value,
                                                                           const ReadContext& ctx = {});
std::expected<ProposalIncludedItem, JsonError> read_proposal_included_item(const Json& value,
                                                                           const ReadContext& ctx = {});
std::expected<ProposalInverterCheck, JsonError> read_proposal_inverter_check(const Json& value,
                                                                             const ReadContext& ctx = {});
std::expected<ProposalIncludedSection, JsonError> read_proposal_included_section(const Json& value,
                                                                                 const ReadContext& ctx = {});
std::expected<ProposalInstallmentPlan, JsonError> read_proposal_installment_plan(const Json& value,
                                                                                 const ReadContext& ctx = {});
std::expected<ProposalCapacityScenario, JsonError> read_proposal_capacity_scenario(const Json& value,
                                                                                   const ReadContext& ctx = {});

// The lists, each a JSON array read element by element; the first bad element fails the list.
std::expected<std::vector<ProposalStep>, JsonError> read_proposal_step_list(const Json& value,
                                                                            const ReadContext& ctx = {});
std::expected<std::vector<ProposalYearPoint>, JsonError> read_proposal_year_point_list(const Json& value,
                                                                                      const ReadContext& ctx = {});
std::expected<std::vector<ProposalInstallmentPlan>, JsonError> read_proposal_installment_plan_list(
    const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar::proposal
