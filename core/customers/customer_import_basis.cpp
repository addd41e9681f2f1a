/*
 * Collects what an import needs to know beforehand: the few customer texts it compares, and the
 * address form of the business. The customers are read in id order through one statement, then the
 * business row settles the form; a store error at any step ends the call.
 */
#include "core/customers/customer_import_basis.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A country entry without an address object, or with another form, gives false and so leads to
// postal addresses. Only a missing business or country falls back to true.
bool atoll_island_form(const std::optional<Json>& business) {
  if (!business) return true;
  const auto country = json_str(*business, "country");
  if (!country || is_blank(*country)) return true;
  const CountryConfig& entry = country_config(*country);
  const auto address = entry.find("address");
  if (address == entry.end() || !address->is_object()) return false;
  const auto form = address->find("form");
  return form != address->end() && form->is_string() && form->get_ref<const std::string&>() == "atoll-island";
}

}  // namespace

StoreResult<CustomerImportBasis> customer_import_basis(Connection& c, std::string_view business_id) {
  // Must stay in the order of the SELECT columns below, because column i is stored under kKeys[i].
  static constexpr std::array<std::string_view, 4> kKeys = {"name", "email", "mobile", "tin_number"};
  CustomerImportBasis basis;
  // The four texts straight from SQL: a business of many customers is not parsed document by
  // document. A value of another JSON type reads as absent, as the import's readers take it.
  auto st = c.prepare(
      "SELECT CASE WHEN json_type(data, '$.name') = 'text' THEN json_extract(data, '$.name') END, "
      "CASE WHEN json_type(data, '$.email') = 'text' THEN json_extract(data, '$.email') END, "
      "CASE WHEN json_type(data, '$.mobile') = 'text' THEN json_extract(data, '$.mobile') END, "
      "CASE WHEN json_type(data, '$.tin_number') = 'text' THEN json_extract(data, '$.tin_number') END "
      "FROM cloud_customers WHERE business_id = ?1 ORDER BY id");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(b.error());
  auto rows = collect_rows<Json>(*st, [](Stmt& row) -> StoreResult<Json> {
    Json customer = Json::object();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto text = row.opt_text(static_cast<int>(i));
      if (!text) return std::unexpected(std::move(text.error()));
      // A null column leaves its key out, so a customer with only a name text becomes an object
      // with that single member, and one with none an empty object.
      if (*text) customer[std::string(kKeys[i])] = std::move(**text);
    }
    return customer;
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  basis.existing = std::move(*rows);
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  basis.postal_form = !atoll_island_form(*business);
  return basis;
}

}  // namespace pos
