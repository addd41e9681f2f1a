#pragma once
// The GST report of a period from the local store: the period's sales and the expense and
// supplier-bill payments made in it, counted from the day the business registered for GST when
// that falls after the period's first day.
#include <string_view>

#include "core/sales/sales_report_records.hpp"
#include "core/store/store.hpp"

namespace pos {

// The report of `from`..`to` (day texts, compared as text); "from" is `from` as given even when
// the registration day moved the start, and "registeredOn" that day when it did. Reads only.
StoreResult<TaxReport> tax_payments_data(Connection& c, std::string_view business_id, std::string_view from,
                                         std::string_view to);

}  // namespace pos
