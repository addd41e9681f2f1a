#pragma once
// Shop customers sign in with an e-mailed one-time code; a session token stands for them after.
// Codes and sessions live in the meta table only, and only as SHA-256 digests: neither the code
// nor the token is ever stored, so the local file tells nobody how to sign in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The address trimmed and with ASCII letters in lower case; "Please enter your email" when it is
// longer than 254 bytes, has no "@" after its first character, no "." after the "@", a domain
// that starts with "." or an address that ends with one, white space, or one of < > " '.
StoreResult<std::string> normalise_shop_email(std::string_view text);

// A code sent for an address: the address as kept and the six digits the customer types.
struct ShopCode {
  std::string email;
  std::string code;
};

// Makes a six-digit code for the address (random, with leading zeros) and keeps nothing: the code
// is kept by `keep_shop_code` as its e-mail goes (and the earlier one put back when the e-mail was
// refused), so a code that never left replaces no earlier one and starts no wait. Refuses "A code was just sent. Wait {n} seconds before asking for
// another." within 40 seconds of the last code kept.
// Requires: the locked store.
StoreResult<ShopCode> make_shop_code(Connection& c, std::string_view business_id, std::string_view email);

// The least time between two codes of one address.
inline constexpr std::int64_t kShopCodeResendSeconds = 40;
// "A code was just sent. Wait {seconds} seconds before asking for another."
std::string shop_code_wait_text(std::int64_t seconds);

// Keeps the digest of a code `make_shop_code` gave, for 600 seconds, in place of any earlier code
// of that address; the 40-second wait starts now.
// Requires: the locked store.
StoreResult<void> keep_shop_code(Connection& c, std::string_view business_id, const ShopCode& made);
// What is kept of the address's code (none: nothing), for `restore_shop_code` to put back when a
// code kept before its e-mail went turns out never sent.
// Requires: the locked store.
StoreResult<std::optional<std::string>> kept_shop_code(Connection& c, std::string_view business_id, const ShopCode& made);
StoreResult<void> restore_shop_code(Connection& c, std::string_view business_id, const ShopCode& made,
                                    const std::optional<std::string>& kept);

// Puts `make` in the random code maker's place until the guard ends; for tests that look for a
// code by its bytes, where six random digits may stand in a file of megabytes by chance.
class ScopedShopCodeMaker {
 public:
  explicit ScopedShopCodeMaker(std::function<std::string()> make);
  ~ScopedShopCodeMaker();
  ScopedShopCodeMaker(const ScopedShopCodeMaker&) = delete;
  ScopedShopCodeMaker& operator=(const ScopedShopCodeMaker&) = delete;
};

// What the customer gives to sign in.
struct ShopSignIn {
  std::string email;
  std::string code;
  std::optional<std::string> guest_name;
  std::optional<std::string> claim_order_number;  // with the claim phone: a guest order to take over
  std::optional<std::string> claim_phone;
  std::optional<std::string> current_session_token;  // a signed-in customer confirming a new address
};

// Checks the code (a wrong one counts; the fifth removes it; an expired one is removed), then, in
// one transaction: the customer of the address (found, created named after the guest name or the
// address, or the session's customer given the address), their guest orders linked, and a new
// 90-day session. Answers {`customer`: the customer view, `sessionToken`, `session_token`,
// `success`: true}. A right code is used up even when a later step fails.
// Requires: the locked store, outside any transaction.
StoreResult<Json> verify_shop_code(Connection& c, const ChangeContext& ctx, std::string_view business_id,
                                   const ShopSignIn& request);

// A new session of 90 days for the customer; gives its token (64 lower-case hex characters).
StoreResult<std::string> start_shop_session(Connection& c, std::string_view business_id,
                                            std::string_view customer_id);

// The customer row the token stands for: none without a token, for one under 32 bytes, an unknown,
// expired or other business's session, or a customer that is gone.
StoreResult<std::optional<Json>> shop_session_customer(Connection& c, std::string_view business_id,
                                                       std::optional<std::string_view> token);

// The business's first kept customer (by row id, of the first 5) whose `email` in lower case is
// `email`.
StoreResult<std::optional<Json>> customer_by_email(Connection& c, std::string_view business_id,
                                                   std::string_view email);

// Links the guest orders (no text `customer_id`) among the business's first 5000 by row id: those
// with the e-mail in any ASCII case, and, with a claim (order number, phone), the one of exactly
// that number without an e-mail whose phone has the same digits (which also gets the e-mail).
StoreResult<void> claim_guest_orders(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                     std::string_view customer_id, std::string_view email,
                                     const std::optional<std::pair<std::string, std::string>>& claim);

// {`address`, `business_id`, `email`, `id`, `mobile`, `name`, `tin_number`} of the row, null where
// it has none.
Json shop_customer_view(const Json& customer);

}  // namespace pos
