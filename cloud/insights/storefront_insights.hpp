#pragma once
// The web shop's figures as the cloud keeps them: the analytics function's traffic summary, the
// newest visitor events since a time, and the payment links with their payments since a time.
// Rows are passed on as the cloud gave them; nothing is counted or totalled here.
#include <cstdint>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// The summary over `days`, bounded to 1..365.
CloudResult<Json> storefront_traffic_summary(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::uint32_t days);
// Up to 1,000 visitor events at or after `since`, newest first, in one read.
CloudResult<Json> storefront_live_events(const CloudClient& client, std::string_view token,
                                         std::string_view business_id, std::string_view since);
// {"links": every link not deleted, oldest first; "payments": those made at or after `since`}.
CloudResult<Json> payment_link_report(const CloudClient& client, std::string_view token,
                                      std::string_view business_id, std::string_view since);

}  // namespace pos
