#pragma once
// The program's side of the cloud's payment links: the one server function that makes and
// changes links and settles their payments, and the read of the payments waiting for review on
// the links of one invoice, order or instalment plan. Links and their payments live only in the
// cloud; nothing here keeps a copy.
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

inline constexpr std::string_view kPaymentLinksFunction = "retail-payment-links";

// POSTs `data` with its "action" set to `action` (replacing one sent) to the payment-links
// function. A success whose "error" member is a text is the function's refusal: Api with that
// text (an empty one too). Otherwise the parsed answer as it came. "list-payments" is sent as a
// read.
CloudResult<Json> payment_links_action(const CloudClient& client, std::string_view token, std::string_view action,
                                       Json data);

// The "create" action; the new link's row from the answer's "data" object, else Api
// "No link came back.".
CloudResult<Json> create_payment_link_cloud(const CloudClient& client, std::string_view token, Json data);

// The payments waiting for review ("pending_review") on the business's links whose `column`
// ("invoice_id", "order_id", "installment_plan_id") is `value`, newest first. A record without
// links costs one request.
CloudResult<std::vector<Json>> load_payment_links(const CloudClient& client, std::string_view token,
                                                  std::string_view business_id, std::string_view column,
                                                  std::string_view value);

}  // namespace pos
