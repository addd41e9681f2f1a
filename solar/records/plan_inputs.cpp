/*
 * Declares the members of three calculation requests and reads each through read_request, which
 * words a failure with the operation's name. None of the readers asks for keep_last_repeat, which
 * is why a repeated key can be refused here. Only YieldInput has members that must be present; the
 * other two are defaulted as a whole.
 */
#include "solar/records/plan_inputs.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/request.hpp"

namespace pos::solar {

const RecordReader<YieldInput>& YieldInput::json_reader() {
  using Y = YieldInput;
  static const auto reader =
      RecordReader<Y>("YieldInput")
          .required("kwp", &Y::kwp)
          .required("peakSunHours", &Y::peak_sun_hours)
          .optional("tempCoeffPmax", &Y::temp_coeff_pmax)
          .optional("tariff", &Y::tariff)
          .optional("losses", &Y::losses, read_on_its_own(&read_loss_breakdown))
          .optional("annualDegradation", &Y::annual_degradation)
          .optional("firstYearDegradation", &Y::first_year_degradation)
          .with_default("onSite", &Y::on_site, std::nullopt, read_on_its_own(&read_on_site_constraint));
  return reader;
}

// A key left out keeps the value the struct gives it: `{"unitsPerMonth": 600}` reads as 600 units,
// domestic, net metering and no site. Changing a default in the struct therefore changes what
// short requests mean.
const RecordReader<SizeInput>& SizeInput::json_reader() {
  using S = SizeInput;
  static const auto reader = RecordReader<S>("SizeInput")
                                 .required("unitsPerMonth", &S::units_per_month)
                                 .required("category", &S::category, &read_tariff_category)
                                 .required("systemType", &S::system_type, &read_system_type)
                                 .optional("backupHours", &S::backup_hours)
                                 .optional("phase", &S::phase)
                                 .optional("coverage", &S::coverage)
                                 .optional("peakSunHours", &S::peak_sun_hours)
                                 .optional("tempCoeffPmax", &S::temp_coeff_pmax)
                                 .required("site", &S::site, read_on_its_own(&read_site_conditions))
                                 .optional("atoll", &S::atoll)
                                 .defaulted_as_whole();
  return reader;
}

// The three choice lists must keep none apart from empty: without "panelChoices" the field is none
// and the built-in classes apply, while `"panelChoices": []` gives a list with nothing to choose
// from. Each list is declared with the reader of a single class.
const RecordReader<PlanInput>& PlanInput::json_reader() {
  using P = PlanInput;
  static const auto reader =
      RecordReader<P>("PlanInput")
          .required("targetKw", &P::target_kw)
          .optional("backupKwh", &P::backup_kwh)
          .optional("phase", &P::phase)
          .optional("maxKw", &P::max_kw)
          .required("site", &P::site, read_on_its_own(&read_site_conditions))
          .required("panelChoices", &P::panel_choices, read_on_its_own(&read_panel_class))
          .required("inverterChoices", &P::inverter_choices, read_on_its_own(&read_inverter_class))
          .optional("minInverterKw", &P::min_inverter_kw)
          .required("catalogue", &P::catalogue)
          .required("batteryChoices", &P::battery_choices, read_on_its_own(&read_battery_class))
          .defaulted_as_whole();
  return reader;
}

std::expected<YieldInput, JsonError> read_yield_input(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, YieldInput::json_reader(), ctx);
}

std::expected<SizeInput, JsonError> read_size_input(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, SizeInput::json_reader(), ctx);
}

// `op` matters most here, since candidates and shortfall share this one reader.
std::expected<PlanInput, JsonError> read_plan_input(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, PlanInput::json_reader(), ctx);
}

}  // namespace pos::solar
