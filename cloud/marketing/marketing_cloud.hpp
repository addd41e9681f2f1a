#pragma once
// The marketing area's side of the cloud: coupons, the marketing settings, and the partner
// programme. It all lives in the cloud's tables; nothing here reads or writes the local store.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// One GET of `path`: the elements of an array answer, in the cloud's order; any other answer
// reads as no rows. No paging.
CloudResult<std::vector<Json>> marketing_get_rows(const CloudClient& client, std::string_view token,
                                                  const CloudResult<std::string>& path);

// `text` as a literal inside an ilike value: "%", "\" and "_" get a backslash in front, then every
// byte but an ASCII letter, a digit or "-" is written "%XX". Only letters, digits, "-" and "%XX"
// come out.
std::string percent_encode_value(std::string_view text);

// The instant `days` days before now (the process clock, full precision) as RFC 3339 with
// "+00:00" and as few fraction digits as it needs, with "+" and ":" encoded for a filter value.
std::string marketing_since(std::int64_t days);

// The "id" text of the first row of an insert's answer; else Api "The cloud did not save the
// {what}.".
CloudResult<std::string> saved_row_id(const Json& answer, std::string_view what);

// --- coupons ---

// The business's coupons, newest first.
CloudResult<std::vector<Json>> coupon_rows(const CloudClient& client, std::string_view token,
                                           std::string_view business_id);
// {"coupon", "redemptions": the latest 100 uses}, or null when the business has no such coupon.
CloudResult<Json> coupon_with_uses(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   std::string_view coupon_id);
// Writes `row` (a new coupon without `coupon_id`) and gives the coupon's id. A text "code" is
// first looked up: another coupon of the business whose code equals it ignoring case refuses the
// write with "Another coupon already uses the code {code}.".
CloudResult<std::string> save_coupon_cloud(const CloudClient& client, std::string_view token,
                                           std::string_view business_id, const std::optional<std::string>& coupon_id,
                                           Json row);
// Deletes a coupon that no redemption names; a used one is refused and stays.
CloudResult<void> delete_coupon_cloud(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::string_view coupon_id);

// --- marketing settings ---

inline constexpr std::array<std::string_view, 9> kMarketingSettingKeys = {
    "coupons_enabled",
    "affiliates_enabled",
    "affiliates_default_commission_pct",
    "affiliates_cookie_window_days",
    "affiliates_holdback_days",
    "affiliates_min_payout_amount",
    "affiliates_payout_currency",
    "affiliates_signup_open",
    "affiliates_auto_approve_signups",
};
// Byte for byte: no trimming, no case folding.
bool is_marketing_setting_key(std::string_view key);
// {"rows": the business's rows of the marketing keys, "business": its address facts and currency
// or null}.
CloudResult<Json> marketing_settings_cloud(const CloudClient& client, std::string_view token,
                                           std::string_view business_id);

// --- partners ---

// The four standings, compared byte for byte.
bool is_partner_standing(std::string_view status);
// {"affiliates", "commissions" (500), "payouts" (200), "clicks" (90 days, 2000)}.
CloudResult<Json> affiliate_programme_cloud(const CloudClient& client, std::string_view token,
                                            std::string_view business_id);
// One partner with its codes, commissions, payouts and the counts "clicks_30" (30 days) and
// "orders", each as the cloud counts them and at most 5000; null, after one read, when the
// business has no such partner.
CloudResult<Json> affiliate_cloud(const CloudClient& client, std::string_view token, std::string_view business_id,
                                  std::string_view affiliate_id);
// Whether a partner of the business other than `self` (none for a new partner) has exactly this
// e-mail.
CloudResult<bool> affiliate_email_taken(const CloudClient& client, std::string_view token,
                                        std::string_view business_id, std::string_view email,
                                        const std::optional<std::string>& self);
// The id the partner row of `fields` carried in an earlier attempt of `insert_affiliate` kept for
// its retry (its answer lost, or its command not answered done): that row is this till's own.
std::optional<std::string> earlier_affiliate_id(const CloudClient& client, std::string_view business_id, Json fields);
// Inserts a partner row of the business; its new id.
CloudResult<std::string> insert_affiliate(const CloudClient& client, std::string_view token,
                                          std::string_view business_id, Json fields);
// Changes a partner row of the business; an id that matches none changes nothing.
CloudResult<void> patch_affiliate(const CloudClient& client, std::string_view token, std::string_view business_id,
                                  std::string_view affiliate_id, const Json& body);

}  // namespace pos
