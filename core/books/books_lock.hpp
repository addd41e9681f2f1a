#pragma once
// The books lock: once the owner closes the books up to a date, nothing dated on or before it
// may be recorded or changed. Writers of dated records ask here before they write; quotes and
// invoices also may not be dated ahead.
#include <optional>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The hint for a date the user is giving now.
inline constexpr std::string_view kLockHintNewDate = "Date it after that, or ask the owner to reopen.";
// The hint for the stored date of a record being changed.
inline constexpr std::string_view kLockHintStoredDate = "What is dated in them can't be changed; ask the owner to reopen.";

// The first ten characters of the "books_lock" setting's `lock_date` text (trimmed); none when it
// is not text or shorter than a date. Fails only when the setting cannot be read.
StoreResult<std::optional<std::string>> books_lock_date(Connection& c, std::string_view business_id);

// Refuses a date on or before the lock date with "The books are closed up to {day}. {hint}". A
// time stamp counts by its day in the business's zone; a blank date is not checked.
StoreResult<void> check_books_lock(Connection& c, std::string_view business_id, std::string_view date,
                                   std::string_view hint);

// Refuses a quote or invoice dated after tomorrow in the business's zone ("A quote is dated today
// or earlier." or the invoice's sentence); tomorrow passes for a zone ahead of the user's. A
// blank date is not checked.
StoreResult<void> check_document_date(Connection& c, std::string_view business_id, std::string_view date,
                                      bool is_quote);

}  // namespace pos
