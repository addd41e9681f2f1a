#pragma once
// The stored forms of a sale's payments, a return's refunds and a sale's fee lines.
#include <span>
#include <string_view>

#include "core/json/json.hpp"
#include "core/sales/sale_records.hpp"
#include "core/store/store.hpp"

namespace pos {

// One entry per tender in order; bank-transfer and wallet payments start "pending" verification
// when the business asks for it.
Json sale_payment_rows(Connection& c, std::string_view business_id, std::span<const Tender> tenders,
                       std::string_view paid_at);

// One entry per refund tender, the amount stored negative.
Json refund_payment_rows(std::span<const Tender> tenders, std::string_view paid_at);

// One entry per fee line: trimmed description, a new id when none was given, and the tax, never
// above the amount, only when above 0.
Json sale_fee_entries(std::span<const FeeLine> fees);

}  // namespace pos
