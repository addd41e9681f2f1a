/*
 * Reads the sections of a proposal, each from a static field table that pairs JSON keys with
 * members. Required sections have a reader that returns the record itself; optional ones have a
 * reader that returns std::optional and goes through a shared template, which settles null before
 * the table sees it. The tables of ProposalDoc and ProposalIncludedList name such optional readers
 * for their own members, so null handling is decided by the reader and not by the section's table.
 * An error is passed up unchanged through each level.
 */
#include "solar/records/proposal_sections.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/record_lists.hpp"

namespace pos::solar::proposal {
namespace {

// Null gives none; anything else is the section's own reading.
template <class T>
std::expected<std::optional<T>, JsonError> proposal_section_or_none(const Json& value, const ReadContext& ctx) {
  // This must come before the table is used: a section's table reads an object or an array and
  // refuses null. The two empty cases differ: null gives no section, while {} gives a section that
  // is present with its members at their defaults.
  if (value.is_null()) return std::optional<T>{};
  auto r = T::json_reader().read(value, ctx);
  // The result has to be tested before it is dereferenced, since *r on a failed std::expected is
  // undefined behaviour. The error is moved on as it is, so the caller sees the inner reading's
  // own message.
  if (!r) return std::unexpected(std::move(r.error()));
  // Moving hands over the section's texts and lists without copying them.
  return std::optional<T>(std::move(*r));
}

// The same rule for the utility, which is read by a free function and not by a json_reader() of
// its type, so the template above cannot serve it. Only null means none: a value that
// read_electric_utility rejects is an error, not an absent utility.
std::expected<std::optional<ElectricUtility>, JsonError> proposal_utility_or_none(const Json& value,
                                                                                  const ReadContext& ctx) {
  if (value.is_null()) return std::optional<ElectricUtility>{};
  auto r = read_electric_utility(value, ctx);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<ElectricUtility>(*r);
}

}  // namespace

// Every table is defaulted as a whole (nothing is ever missing; any prefix of the array form
// reads) and keeps the last of a repeated key, as the JSON reader leaves it.

const RecordReader<ProposalSystem>& ProposalSystem::json_reader() {
  using S = ProposalSystem;
  // Fourteen entries, whose order fixes the array form. systemType is the eleventh, so an array of
  // ten elements leaves it at its default. panelCount and systemType name their readers; the rest
  // are read by the type of the member. kwp stands before kw, the reverse of
  // ProposalInverterCheck, so array values cannot be carried over from one to the other by
  // position.
  static const auto reader = RecordReader<S>("ProposalSystem")
                                 .required("label", &S::label)
                                 .required("kwp", &S::kwp)
                                 .required("kw", &S::kw)
                                 .required("panelCount", &S::panel_count, &read_usize)
                                 .required("panelWatts", &S::panel_watts)
                                 .required("panelLabel", &S::panel_label)
                                 .required("inverterLabel", &S::inverter_label)
                                 .required("inverterKw", &S::inverter_kw)
                                 .required("phase", &S::phase)
                                 .required("batteryKwh", &S::battery_kwh)
                                 .required("systemType", &S::system_type, &read_system_type)
                                 .required("roofM2", &S::roof_m2)
                                 .required("price", &S::price)
                                 .required("installationFee", &S::installation_fee)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalPhaseOption>& ProposalPhaseOption::json_reader() {
  using P = ProposalPhaseOption;
  // paybackYear uses the same reader as in ProposalSavings, so both accept the same input;
  // panelCount is a plain count and uses read_usize. The monthly figures are taken as sent, and
  // nothing here relates them to the lifetime figure or the price.
  static const auto reader = RecordReader<P>("ProposalPhaseOption")
                                 .required("kw", &P::kw)
                                 .required("panelCount", &P::panel_count, &read_usize)
                                 .required("coverage", &P::coverage)
                                 .required("monthlySaving", &P::monthly_saving)
                                 .required("monthlyKwh", &P::monthly_kwh)
                                 .required("price", &P::price)
                                 .required("paybackYear", &P::payback_year, &read_optional_count)
                                 .required("lifetime", &P::lifetime)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalSite>& ProposalSite::json_reader() {
  // The island comes before the atoll, the reverse of the member order in ProjectSite, and the sun
  // hours have the key "sunHours", not "peakSunHours". The two sites also differ on bad input: a
  // member that cannot be read fails this section, where read_project_site falls back to the empty
  // site.
  static const auto reader = RecordReader<ProposalSite>("ProposalSite")
                                 .required("address", &ProposalSite::address)
                                 .required("island", &ProposalSite::island)
                                 .required("atoll", &ProposalSite::atoll)
                                 .required("sunHours", &ProposalSite::sun_hours)
                                 .required("sunBasis", &ProposalSite::sun_basis)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalBill>& ProposalBill::json_reader() {
  // The utility needs the null-aware reader from the top of the file, because null is a valid
  // answer for it. Bills and coverage are independent inputs: a billBefore of 1000 with a
  // billAfter of 400 does not set or correct the coverage.
  static const auto reader = RecordReader<ProposalBill>("ProposalBill")
                                 .required("category", &ProposalBill::category, &read_tariff_category)
                                 .required("utility", &ProposalBill::utility, &proposal_utility_or_none)
                                 .required("unitsPerMonth", &ProposalBill::units_per_month)
                                 .required("billBefore", &ProposalBill::bill_before)
                                 .required("billAfter", &ProposalBill::bill_after)
                                 .required("coverage", &ProposalBill::coverage)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalGeneration>& ProposalGeneration::json_reader() {
  using G = ProposalGeneration;
  // The yearly and the average figure are both read and neither is derived: an annualKwh of 12000
  // with a monthlyAverageKwh of 900 keeps 900, although a twelfth would be 1000.
  static const auto reader = RecordReader<G>("ProposalGeneration")
                                 .required("annualKwh", &G::annual_kwh)
                                 .required("monthlyAverageKwh", &G::monthly_average_kwh)
                                 .required("specificYield", &G::specific_yield)
                                 .required("performanceRatio", &G::performance_ratio)
                                 .required("monthly", &G::monthly)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalSavings>& ProposalSavings::json_reader() {
  // paybackYear is last, so an array of three elements gives the three savings and leaves the
  // payback year at its default.
  static const auto reader = RecordReader<ProposalSavings>("ProposalSavings")
                                 .required("monthly", &ProposalSavings::monthly)
                                 .required("annual", &ProposalSavings::annual)
                                 .required("lifetime", &ProposalSavings::lifetime)
                                 .required("paybackYear", &ProposalSavings::payback_year, &read_optional_count)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalImpact>& ProposalImpact::json_reader() {
  // All three figures are read by the type of their member, and none is computed from the
  // generation, which this table does not see.
  static const auto reader = RecordReader<ProposalImpact>("ProposalImpact")
                                 .required("dieselLitresYear", &ProposalImpact::diesel_litres_year)
                                 .required("co2TonnesYear", &ProposalImpact::co2_tonnes_year)
                                 .required("treesYear", &ProposalImpact::trees_year)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalCapacity>& ProposalCapacity::json_reader() {
  // rooms and atOnce are counts and are not compared, so an atOnce above rooms reads. inverterKw
  // also exists in ProposalSystem; the two are read separately and may differ.
  static const auto reader = RecordReader<ProposalCapacity>("ProposalCapacity")
                                 .required("dailyKwh", &ProposalCapacity::daily_kwh)
                                 .required("rooms", &ProposalCapacity::rooms, &read_usize)
                                 .required("atOnce", &ProposalCapacity::at_once, &read_usize)
                                 .required("inverterKw", &ProposalCapacity::inverter_kw)
                                 .required("scenarios", &ProposalCapacity::scenarios)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalContact>& ProposalContact::json_reader() {
  // Both members are taken as they come, with no check of the form of a phone number or an email
  // address.
  static const auto reader = RecordReader<ProposalContact>("ProposalContact")
                                 .required("phone", &ProposalContact::phone)
                                 .required("email", &ProposalContact::email)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalHome>& ProposalHome::json_reader() {
  // An object without acRooms reads with the default count. Whether the home is there at all is
  // decided earlier, in read_proposal_home, where null gives none.
  static const auto reader = RecordReader<ProposalHome>("ProposalHome")
                                 .required("dailyKwh", &ProposalHome::daily_kwh)
                                 .required("acRooms", &ProposalHome::ac_rooms, &read_usize)
                                 .required("acUse", &ProposalHome::ac_use)
                                 .required("acHoursPerDay", &ProposalHome::ac_hours_per_day)
                                 .required("parts", &ProposalHome::parts)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalUpgrade>& ProposalUpgrade::json_reader() {
  // requiredKw and extraMonthly are read from the JSON and not worked out from today and full. In
  // the array form today is the third element and full the fourth; changing their order here would
  // exchange them for array input.
  static const auto reader = RecordReader<ProposalUpgrade>("ProposalUpgrade")
                                 .required("requiredKw", &ProposalUpgrade::required_kw)
                                 .required("extraMonthly", &ProposalUpgrade::extra_monthly)
                                 .required("today", &ProposalUpgrade::today)
                                 .required("full", &ProposalUpgrade::full)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalApplicationPack>& ProposalApplicationPack::json_reader() {
  // An array with one element fills weProvide only and leaves youProvide at its default.
  static const auto reader = RecordReader<ProposalApplicationPack>("ProposalApplicationPack")
                                 .required("weProvide", &ProposalApplicationPack::we_provide)
                                 .required("youProvide", &ProposalApplicationPack::you_provide)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalElectricalCheck>& ProposalElectricalCheck::json_reader() {
  using E = ProposalElectricalCheck;
  // strings is a number of panel strings read by read_usize, not a list of texts, so an array
  // under that key does not fit. maxCellC comes before minAmbientC, the reverse of the member
  // order in ProjectSite, which matters for array input.
  static const auto reader = RecordReader<E>("ProposalElectricalCheck")
                                 .required("status", &E::status)
                                 .required("strings", &E::strings, &read_usize)
                                 .required("maxCellC", &E::max_cell_c)
                                 .required("minAmbientC", &E::min_ambient_c)
                                 .required("inverters", &E::inverters)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalInstallationFee>& ProposalInstallationFee::json_reader() {
  // The amount is not the product of the other two: a ratePerKw of 1000 and a kw of 5 with an
  // amount of 4500 keep 4500.
  static const auto reader = RecordReader<ProposalInstallationFee>("ProposalInstallationFee")
                                 .required("ratePerKw", &ProposalInstallationFee::rate_per_kw)
                                 .required("kw", &ProposalInstallationFee::kw)
                                 .required("amount", &ProposalInstallationFee::amount)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalIncludedList>& ProposalIncludedList::json_reader() {
  // The table stores only the address of read_proposal_installation_fee; the fee's own table is
  // built when the first fee that is not null is read. The named reader makes null mean a list
  // without an installation fee. ProposalDoc has no member of this type, so the list is read on
  // its own.
  static const auto reader =
      RecordReader<ProposalIncludedList>("ProposalIncludedList")
          .required("quotationNumber", &ProposalIncludedList::quotation_number)
          .required("sections", &ProposalIncludedList::sections)
          .required("installation", &ProposalIncludedList::installation, &read_proposal_installation_fee)
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

// The nine readers from here to read_proposal_contact return the section itself, so null reaches
// the table and is refused there. Use them where the section must be present.
std::expected<ProposalSystem, JsonError> read_proposal_system(const Json& value, const ReadContext& ctx) {
  return ProposalSystem::json_reader().read(value, ctx);
}
std::expected<ProposalPhaseOption, JsonError> read_proposal_phase_option(const Json& value, const ReadContext& ctx) {
  return ProposalPhaseOption::json_reader().read(value, ctx);
}
std::expected<ProposalSite, JsonError> read_proposal_site(const Json& value, const ReadContext& ctx) {
  return ProposalSite::json_reader().read(value, ctx);
}
std::expected<ProposalBill, JsonError> read_proposal_bill(const Json& value, const ReadContext& ctx) {
  return ProposalBill::json_reader().read(value, ctx);
}
std::expected<ProposalGeneration, JsonError> read_proposal_generation(const Json& value, const ReadContext& ctx) {
  return ProposalGeneration::json_reader().read(value, ctx);
}
std::expected<ProposalSavings, JsonError> read_proposal_savings(const Json& value, const ReadContext& ctx) {
  return ProposalSavings::json_reader().read(value, ctx);
}
std::expected<ProposalImpact, JsonError> read_proposal_impact(const Json& value, const ReadContext& ctx) {
  return ProposalImpact::json_reader().read(value, ctx);
}
std::expected<ProposalCapacity, JsonError> read_proposal_capacity(const Json& value, const ReadContext& ctx) {
  return ProposalCapacity::json_reader().read(value, ctx);
}
std::expected<ProposalContact, JsonError> read_proposal_contact(const Json& value, const ReadContext& ctx) {
  return ProposalContact::json_reader().read(value, ctx);
}

// The six readers from here on return an optional and share proposal_section_or_none. Their
// signature matters: ProposalDoc's table names four of them for members that are optional, so
// returning the bare section would no longer match those members.
std::expected<std::optional<ProposalHome>, JsonError> read_proposal_home(const Json& value, const ReadContext& ctx) {
  return proposal_section_or_none<ProposalHome>(value, ctx);
}
std::expected<std::optional<ProposalUpgrade>, JsonError> read_proposal_upgrade(const Json& value,
                                                                               const ReadContext& ctx) {
  return proposal_section_or_none<ProposalUpgrade>(value, ctx);
}
std::expected<std::optional<ProposalApplicationPack>, JsonError> read_proposal_application_pack(
    const Json& value, const ReadContext& ctx) {
  return proposal_section_or_none<ProposalApplicationPack>(value, ctx);
}
// A caller has three outcomes to tell apart: an error, a success holding no check, and a success
// holding one. Testing the std::expected alone does not show that a check is there.
std::expected<std::optional<ProposalElectricalCheck>, JsonError> read_proposal_electrical_check(
    const Json& value, const ReadContext& ctx) {
  return proposal_section_or_none<ProposalElectricalCheck>(value, ctx);
}
std::expected<std::optional<ProposalIncludedList>, JsonError> read_proposal_included_list(const Json& value,
                                                                                          const ReadContext& ctx) {
  return proposal_section_or_none<ProposalIncludedList>(value, ctx);
}
// Named by the table of ProposalIncludedList for its installation member, so a change to how this
// function treats null changes that list too.
std::expected<std::optional<ProposalInstallationFee>, JsonError> read_proposal_installation_fee(
    const Json& value, const ReadContext& ctx) {
  return proposal_section_or_none<ProposalInstallationFee>(value, ctx);
}

}  // namespace pos::solar::proposal
