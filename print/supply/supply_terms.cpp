/*
 * Builds the terms of a supply agreement in layers: defaults drawn from the invoice, then the
 * edits stored under "supply_agreement", then the figures, number and goods label computed from
 * the merged result. For signing, a snapshot of the invoice members, goods and edits is taken, and
 * later an invoice is rebuilt from it that the same merge can read like a live one. The functions
 * work on copies and leave the caller's JSON unchanged.
 */
#include "print/supply/supply_terms.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "print/supply/supply_parties.hpp"
#include "print/supply/supply_text.hpp"

namespace pos::print {
namespace {
// Markup is stripped here, so the defaults taken from the invoice are single plain lines; a value
// that json_str does not yield becomes empty text.
std::string supply_plain(const Json& obj, std::string_view key) {
  return html_to_plain_text(json_str(obj, key).value_or(""));
}
}  // namespace

Json default_supply_terms(const Json& invoice, std::string_view date) {
  Json terms = Json::object();
  terms["date"] = std::string(date);
  terms["reference"] = supply_plain(invoice, "invoice_number");
  terms["customers"] = Json::array({Json{{"name", supply_plain(invoice, "customer_name")},
                                         {"idNumber", ""},
                                         {"address", supply_plain(invoice, "customer_address")},
                                         {"phone", supply_plain(invoice, "customer_phone")}}});
  terms["supplierRepName"] = "";
  terms["supplierRepTitle"] = "Owner";
  terms["supplierRepIdNumber"] = "";
  terms["quantity"] = 1;
  terms["productLabel"] = "Goods as scheduled";
  // The whole invoice total becomes the price of one unit. With the default quantity of 1, a total
  // of 1200 gives a gross of 1200; editing only the quantity to 2 makes it 2400.
  terms["unitPrice"] = finite_or_null(json_str_field(invoice, "total"));
  terms["discountLabel"] = "Discount";
  terms["discountAmount"] = 0;
  terms["paymentTerms"] = "full_upfront";
  terms["depositPercent"] = 50;
  terms["bankAccountName"] = "";
  terms["bankAccountNumber"] = "";
  terms["bankName"] = "Bank of Maldives PLC";
  terms["deliveryLocation"] = "Male' City, Maldives";
  terms["deliveryMinDays"] = 45;
  terms["deliveryMaxDays"] = 70;
  terms["longStopDays"] = 60;
  terms["installationIncluded"] = false;
  terms["exclusions"] = std::string(kDefaultSupplyExclusions);
  terms["importedToOrder"] = true;
  terms["gstApplicable"] = false;
  terms["gstRate"] = 8;
  terms["warranties"] = Json::array();
  terms["inspectionDays"] = 7;
  terms["latentDefectDays"] = 30;
  terms["forceMajeureDays"] = 90;
  terms["stampIncluded"] = true;
  // Unlike customers, witnesses are not merged by position: a stored list replaces these two blank
  // entries whole.
  terms["witnesses"] = Json::array({Json{{"name", ""}, {"idNumber", ""}}, Json{{"name", ""}, {"idNumber", ""}}});
  terms["specialConditions"] = "";
  return terms;
}

Json merge_supply_terms(Json defaults, const Json& edits) {
  // Legacy customer keys have to be converted before the merge, or they would land as separate
  // terms while the default customer stayed in place.
  const Json normal = supply_customers(edits.is_object() ? edits : Json::object());
  // Copied before the loop, which overwrites defaults["customers"] with the edited list; the merge
  // by position below still needs the original entries.
  Json default_customers = defaults.is_object() && defaults.contains("customers") ? defaults["customers"] : Json();
  // Null means "keep the default", whereas "", 0 and false are real edits and replace it.
  for (const auto& [key, value] : normal.items())
    if (!value.is_null() && key != kSigningValuesKey) defaults[key] = value;
  if (const auto it = normal.find("customers"); it != normal.end() && it->is_array())
    defaults["customers"] = merge_supply_customers(default_customers, *it);
  return defaults;
}

Json merged_supply_terms(const Json& invoice, std::string_view date) {
  const Json none = Json::object();
  const auto stored = invoice.is_object() ? invoice.find("supply_agreement") : invoice.end();
  const Json& edits = invoice.is_object() && stored != invoice.end() && stored->is_object() ? *stored : none;
  return merge_supply_terms(default_supply_terms(invoice, date), edits);
}

Json read_supply_agreement_terms(const Json& invoice, const Json& products, std::string_view date) {
  Json stored = Json::object();
  if (invoice.is_object())
    if (const auto it = invoice.find("supply_agreement"); it != invoice.end() && it->is_object()) stored = *it;
  Json values = merge_supply_terms(default_supply_terms(invoice, date), stored);
  const SupplyAmounts amounts = supply_amounts(values);
  Json view = Json::object();
  // The merge above already passes over this key; it is dropped here so that the "edits" handed to
  // the front end do not carry the snapshot either.
  stored.erase(std::string(kSigningValuesKey));
  view["edits"] = supply_customers(std::move(stored));
  view["items"] = supply_agreement_items(invoice, products);
  view["totals"] = Json{{"count", static_cast<double>(amounts.count)},
                        {"gross", amounts.gross},
                        {"discount", amounts.discount},
                        {"total", amounts.total}};
  view["number"] = supply_reference(values);
  view["goods"] = supply_goods_label(static_cast<double>(amounts.count), json_str(values, "productLabel").value_or(""));
  // Moved last, because the number and the goods label above still read from it.
  view["values"] = std::move(values);
  return view;
}

namespace {

// The invoice's members that the terms' defaults and the schedule read.
constexpr std::string_view kSignedInvoiceKeys[] = {"invoice_number", "customer_name", "customer_address",
                                                   "customer_phone", "total",         "currency",
                                                   "items"};

}  // namespace

Json supply_signing_values(const Json& invoice, const Json& goods) {
  Json kept = Json::object();
  // A key the invoice lacks is left out, not stored as null; signed_supply takes that absence as
  // an order to remove the key.
  for (const auto key : kSignedInvoiceKeys)
    if (invoice.is_object())
      if (const auto it = invoice.find(key); it != invoice.end()) kept[std::string(key)] = *it;
  Json edits = Json::object();
  if (invoice.is_object())
    if (const auto it = invoice.find("supply_agreement"); it != invoice.end() && it->is_object()) edits = *it;
  // Without this, a snapshot taken again would contain the previous one and nest deeper each time
  // it is stored.
  edits.erase(std::string(kSigningValuesKey));
  return Json{{"invoice", std::move(kept)}, {"goods", goods.is_object() ? goods : Json::object()}, {"edits", edits}};
}

std::optional<SignedSupply> signed_supply(const Json& invoice) {
  if (!invoice.is_object()) return std::nullopt;
  const auto stored = invoice.find("supply_agreement");
  if (stored == invoice.end() || !stored->is_object()) return std::nullopt;
  const auto values = stored->find(kSigningValuesKey);
  if (values == stored->end() || !values->is_object()) return std::nullopt;
  const Json none = Json::object();
  // Returns a reference, either into the stored values or to `none`, so `none` has to outlive its
  // uses. A missing or wrong-shaped member reads as an empty object.
  const auto member = [&](const char* key) -> const Json& {
    const auto it = values->find(key);
    return it != values->end() && it->is_object() ? *it : none;
  };
  // `stored` and `values` point into the caller's invoice, not into this copy, so the changes to
  // out.invoice below do not disturb them.
  SignedSupply out{invoice, member("goods")};
  // The listed members go back to their state at signing: a customer_phone added afterwards is
  // erased again. Members outside the list keep their present values.
  for (const auto key : kSignedInvoiceKeys) {
    const Json& kept = member("invoice");
    if (const auto it = kept.find(key); it != kept.end())
      out.invoice[std::string(key)] = *it;
    else
      out.invoice.erase(std::string(key));
  }
  Json edits = member("edits");
  // The snapshot's witnesses are dropped even when the live edits have none, in which case a later
  // merge falls back to the two blank defaults.
  edits.erase("witnesses");
  if (const auto witnesses = stored->find("witnesses"); witnesses != stored->end()) edits["witnesses"] = *witnesses;
  // Kept, so that the invoice read this way reads the same way again.
  edits[std::string(kSigningValuesKey)] = *values;
  out.invoice["supply_agreement"] = std::move(edits);
  return out;
}

std::string supply_reference(const Json& terms) {
  // Stripped again because a stored edit may have replaced the plain default with marked-up text.
  // "INV-12" gives "INV-12-AGR-S", and text that is markup alone counts as no reference.
  const std::string reference = supply_plain(terms, "reference");
  return reference.empty() ? std::string("SUPPLY AGREEMENT") : reference + "-AGR-S";
}

std::string supply_goods_label(double count, std::string_view product_label) {
  std::string label = html_to_plain_text(product_label);
  if (label.empty()) label = "Goods as scheduled";
  return count_in_words(count) + " x " + label;
}

bool supply_flag(const Json& terms, std::string_view key) {
  if (!terms.is_object()) return false;
  const auto it = terms.find(key);
  if (it == terms.end()) return false;
  // Any other form is false, including the number 1 and the text "True".
  return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get_ref<const std::string&>() == "true");
}

SupplyAmounts supply_amounts(const Json& terms) {
  SupplyAmounts a;
  // A quantity of 2.5 counts as 3 units; 0, a negative or not-a-number counts as 1.
  a.count = std::max<long long>(1, round_whole(json_str_field(terms, "quantity")));
  a.unit_price = json_str_field(terms, "unitPrice");
  a.gross = static_cast<double>(a.count) * a.unit_price;
  // At 3 units of 100 the gross is 300, so a discount of 350 is cut to 300 and the total is 0. A
  // negative gross allows no discount, since the upper bound is then 0.
  a.discount = std::min(std::max(json_str_field(terms, "discountAmount"), 0.0), std::max(a.gross, 0.0));
  a.total = a.gross - a.discount;
  // A total of 900 at 30 percent gives a deposit of 270 and a balance of 630. The balance is what
  // remains, not a second percentage, and nothing is rounded here.
  a.deposit = json_str_field(terms, "depositPercent") * a.total / 100.0;
  a.balance = a.total - a.deposit;
  return a;
}

}  // namespace pos::print
