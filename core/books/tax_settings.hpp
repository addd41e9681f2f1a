#pragma once
// The business's tax: its settings on the business row (name, rate, GST on, TIN, registration
// day) and its rates in `cloud_taxes`, one of them the default, kept in line with the settings.
// Every operation runs in the caller's transaction and refuses before it writes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// One rate as the front end sends it.
struct TaxInput {
  std::string business_id;
  std::optional<std::string> id;  // none for a new rate
  std::string name;
  double rate = 0;
  bool is_default = false;
  bool is_active = false;
};

// "Tax 8%": the name of a rate saved without one.
std::string tax_rate_name(double rate);

// Writes the tax settings on the business row, then brings the rates in line: with GST on and a
// rate above 0 the default (else the highest) rate takes the name and rate, or a first rate is
// made; otherwise every rate still offered is switched off. Gives the business row.
StoreResult<Json> save_tax_settings(Tx& c, const ChangeContext& ctx, std::string_view business_id, bool gst,
                                    double rate, const std::optional<std::string>& tax_name);

// Writes the TIN and the day of GST registration that are given (blank clears); a day must be a
// date no later than today in the business's zone, else nothing is written, the TIN included.
// With neither given, gives the business row unchanged.
StoreResult<Json> save_gst_registration(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                        const std::optional<std::string>& tin,
                                        const std::optional<std::string>& registered_on);

// Adds or changes one rate; a new default first takes the mark off the others, and a default
// rate that is offered carries its rate onto the business row. A rate changed by id must be one
// of the business's own. Gives the stored rate row.
StoreResult<Json> save_tax_rate(Tx& c, const ChangeContext& ctx, const TaxInput& input);

// The rate an owner change gives untaxed products: of the rates offered (`is_active` true), the
// default before the others, then the highest; of equals, the later one. None without any.
std::optional<Json> preferred_tax_rate(const std::vector<Json>& rows);

}  // namespace pos
