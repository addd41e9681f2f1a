// The tax page: the business's tax switch, rate and GST registration, and its named rates.
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "core/store/rows.hpp"

namespace pos {

CommandResult cmd_taxes(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool all = args.has(0) && args.at(0).is_boolean() && args.at(0).get<bool>();
  return business_list_rows(*app, "cloud_taxes", "$.name", all);
}

CommandResult cmd_save_tax(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = setup_record("save_tax", args, 0, tax_input_reader());
  if (!input) return command_error(input.error());
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  // The rate always belongs to the open business, whatever the page named.
  input->business_id = *business;
  auto saved = setup_change(*app, *business,
                            [&](Tx& c, const ChangeContext& ctx) { return save_tax_rate(c, ctx, *input); });
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

CommandResult cmd_save_business_tax(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool enabled = args.at(0).get<bool>();
  const double rate = args.at(1).get<double>();
  const auto name = optional_text_arg(args, 2);
  const auto tin = optional_text_arg(args, 3);
  const auto registered_on = optional_text_arg(args, 4);
  std::optional<bool> prices_include_tax;
  if (args.has(5) && args.at(5).is_boolean()) prices_include_tax = args.at(5).get<bool>();

  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  auto saved = setup_change(*app, *business, [&](Tx& c, const ChangeContext& ctx) -> StoreResult<Json> {
    auto taxed = save_tax_settings(c, ctx, *business, enabled, rate, name);
    if (!taxed) return taxed;
    if (prices_include_tax) {
      auto w = update_row(c, ctx, "businesses", *business, Json{{"prices_include_tax", *prices_include_tax}},
                          *prices_include_tax ? "Prices include tax" : "Prices exclude tax");
      if (!w) return w;
    }
    // A registration day that is refused takes the tax settings of this call back with it.
    return save_gst_registration(c, ctx, *business, tin, registered_on);
  });
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

}  // namespace pos
