#pragma once
// The numbering of quotes and invoices without the cloud: the business's rule (a prefix and a
// start per kind, setting "document_numbering") and the next number no stored document or
// instalment bill uses yet, which the number preview shows while the cloud gives none.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

struct NumberingRule {
  std::string prefix;       // 1 to 10 ASCII letters and digits
  std::uint64_t start = 1;  // at least 1
};

// The ASCII letters and digits of `text`, in order, at most 10; case kept.
std::string clean_number_prefix(std::string_view text);

// The rule of "quote" (exactly) or of "invoice" (any other kind). A prefix that cleans to nothing
// gives "QUO" or "INV"; a start that is no whole number of 1 or more (a number, or a text of
// digits with an optional "+") gives 1. Fails only when the setting cannot be read.
StoreResult<NumberingRule> document_numbering_rule(Connection& c, std::string_view business_id,
                                                   std::string_view kind);

// "{prefix}-{n:04}": one above the highest number used behind `prefix` in the business's invoice
// numbers and instalment bill numbers, at least `start`. Counts nothing.
StoreResult<std::string> next_free_document_number(Connection& c, std::string_view business_id,
                                                   std::string_view prefix, std::uint64_t start);

}  // namespace pos
