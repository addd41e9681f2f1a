#pragma once
// What a customer import is planned against: the business's customers as the duplicate marks
// compare them, and how the business writes addresses.
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct CustomerImportBasis {
  // Every customer of the business (whatever its state), each as an object holding only those of
  // `name`, `email`, `mobile` and `tin_number` that are texts: all the import's marks read.
  std::vector<Json> existing;
  // The business writes postal addresses (a postcode and a town) rather than an atoll and island.
  bool postal_form = false;
};

// The address form is atoll and island when the business row is missing, names no country (or a
// blank one), or its country's pack entry says "atoll-island" under "address" → "form".
StoreResult<CustomerImportBasis> customer_import_basis(Connection& c, std::string_view business_id);

}  // namespace pos
