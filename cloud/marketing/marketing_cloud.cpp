/*
 * Reads and writes a business's coupons, marketing settings and partners through the cloud's REST
 * tables. A path is built first, and a path that could not be built is handed back as the error
 * before anything is sent. Reads take one answer through marketing_get_rows, or go through
 * cloud_get_all_pages where the row cap could cut the list short. Functions with several reads
 * stop at the first failure, so a caller gets the whole result or an error. Nothing is remembered
 * here between calls; the id of an earlier insert attempt comes from earlier_insert_id.
 */
#include "cloud/marketing/marketing_cloud.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Compared exactly by is_partner_standing, so the spelling and the lower case matter.
constexpr std::array<std::string_view, 4> kPartnerStandings = {"pending", "active", "paused", "rejected"};

// Takes the path as a result, so callers can pass build() straight in and its error comes back as
// the error of the send. A null `body` sends none, and an empty `prefer` leaves the header out.
// `body` is only read during the call, so a pointer to a local is enough.
CloudResult<Json> marketing_send(const CloudClient& client, std::string_view method,
                                 const CloudResult<std::string>& path, std::string_view token, const Json* body,
                                 std::string_view prefer = {}) {
  if (!path) return std::unexpected(path.error());
  // A new row carries an id made here: the retry of a lost answer is the same row.
  if (body && plain_table_insert(method, *path, prefer)) return insert_rows_once(client, token, *path, *body, prefer);
  auto req = cloud_request(client, method, *path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  if (body) req.json(*body);
  return cloud_send_json(req);
}

// Null for a row that is not an object, a missing key or a value that is not text, so one test
// covers all three. The pointer looks into `row` and holds only while that row lives unchanged.
const std::string* marketing_text(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Whether a returned row is a row other than `self` (any row with a text id for a new one).
bool another_row(const Json& row, const std::optional<std::string>& self) {
  const std::string* id = marketing_text(row, "id");
  if (!self) return id != nullptr;
  // A row without a text id cannot be shown to be `self`, so it counts as another one. With self
  // "a", a row "a" gives false, while a row "b" or one without an id gives true.
  return !id || *id != *self;
}

// The number of rows the path's filters match, as the cloud counts them: every row, however many
// (a count stopped at a fixed number would show a busy partner short). A refused read fails
// rather than counting 0.
CloudResult<std::int64_t> exact_count(const CloudClient& client, std::string_view token,
                                      const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "GET", *path, token);
  // Asks for the full total in the Content-Range header, apart from the rows sent. That is why
  // callers can add limit(1): a header of "0-0/2537" tells of 2537 matches though one row came
  // back.
  req.header("Prefer", "count=exact");
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  // The request is sent directly because the header is needed, so the status has to be judged
  // here. The whole 2xx range passes, as a counted read that returns part of the rows may answer
  // 206.
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(strip_status_prefix(CloudError::api(cloud_error_body(res->status, lossy_utf8(res->body)))));
  }
  // A negative total becomes 0, so callers never see a count below zero.
  return std::max<std::int64_t>(content_range_total(res->header("Content-Range")), 0);
}

}  // namespace

// Gives the rows of a single answer, so it suits queries with a small limit or a short list of
// keys. A list that can outgrow the row cap needs cloud_get_all_pages instead.
CloudResult<std::vector<Json>> marketing_get_rows(const CloudClient& client, std::string_view token,
                                                  const CloudResult<std::string>& path) {
  auto answer = marketing_send(client, "GET", path, token, nullptr);
  if (!answer) return std::unexpected(answer.error());
  return answer_rows(*answer);
}

// Prepares text for a LIKE pattern inside a query, in two layers: a backslash before each pattern
// mark, then the query encoding. "A_1.5%" first becomes "A\_1.5\%" and leaves as
// "A%5C%5F1%2E5%5C%25".
std::string percent_encode_value(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // The backslash is escaped too; otherwise one in the text would act on the character after it.
    if (c == '%' || c == '\\' || c == '_') escaped += '\\';
    escaped += c;
  }
  // The query encoding, with the three unreserved marks it keeps written out as well.
  std::string out;
  // Must follow the escaping: done the other way round, every "%" the encoding writes would get a
  // backslash of its own.
  for (const char c : percent_encode(escaped)) {
    if (c == '.') {
      out += "%2E";
    } else if (c == '_') {
      out += "%5F";
    } else if (c == '~') {
      out += "%7E";
    } else {
      out += c;
    }
  }
  return out;
}

// Counts back from this moment in whole 24-hour steps, not from the start of a day: 30 days are
// 2,592,000 seconds. The text comes back already encoded, so it belongs in filter_encoded and
// would be encoded twice in a filter that encodes for itself.
std::string marketing_since(std::int64_t days) {
  const auto start = clock().now() - std::chrono::seconds(days * 86'400);
  return encode_timestamp_filter(rfc3339_utc(start));
}

// Expects the answer of a write sent with "return=representation", which carries the saved rows.
// An empty array or a first row without a text id is an error even though the request itself went
// through. `what` ends the message, as in "The cloud did not save the coupon."
CloudResult<std::string> saved_row_id(const Json& answer, std::string_view what) {
  if (answer.is_array() && !answer.empty()) {
    if (const std::string* id = marketing_text(answer.front(), "id")) return *id;
  }
  return std::unexpected(CloudError::api("The cloud did not save the " + std::string(what) + "."));
}

// --- coupons ---

CloudResult<std::vector<Json>> coupon_rows(const CloudClient& client, std::string_view token,
                                           std::string_view business_id) {
  // Every coupon ever made stays a row: read past the service's row cap.
  auto path =
      RestQuery::table("cloud_coupons").select("*").eq("business_id", business_id).order("created_at", true).build();
  if (!path) return std::unexpected(path.error());
  return cloud_get_all_pages(client, token, *path);
}

// A coupon that does not exist is a success holding JSON null, so a caller can tell it from a
// failed read. The uses are the newest 100, not the full history, and must not be counted as a
// total.
CloudResult<Json> coupon_with_uses(const CloudClient& client, std::string_view token, std::string_view business_id,
                                   std::string_view coupon_id) {
  auto coupon = marketing_get_rows(
      client, token,
      RestQuery::table("cloud_coupons").select("*").eq("business_id", business_id).eq("id", coupon_id).limit(1).build());
  if (!coupon) return std::unexpected(coupon.error());
  if (coupon->empty()) return Json(nullptr);
  auto uses = marketing_get_rows(client, token,
                                 RestQuery::table("cloud_coupon_redemptions")
                                     .select("id,order_id,customer_id,customer_email,customer_phone,currency,"
                                             "discount_amount,base_currency_discount,channel,redeemed_at")
                                     .eq("business_id", business_id)
                                     .eq("coupon_id", coupon_id)
                                     .order("redeemed_at", true)
                                     .limit(100)
                                     .build());
  if (!uses) return std::unexpected(uses.error());
  return Json{{"coupon", std::move(coupon->front())}, {"redemptions", Json(std::move(*uses))}};
}

namespace {

// Whether another coupon of the business has `code` (as stored: trimmed, in capitals). The
// pattern filter is only a first cut: the cloud may read "*" in it as a wildcard, so every row
// it gives is read (no limit can hide the real clash) and only an equal code counts.
CloudResult<bool> coupon_code_taken(const CloudClient& client, std::string_view token, std::string_view business_id,
                                    const std::string& code, const std::optional<std::string>& self) {
  // The encoded code goes in through filter_encoded because percent_encode_value has done the
  // encoding. Ordering by id gives the paged read a steady sequence to walk.
  auto path = RestQuery::table("cloud_coupons")
                  .select("id,code")
                  .eq("business_id", business_id)
                  .filter_encoded("code", "ilike", percent_encode_value(code))
                  .order("id")
                  .build();
  if (!path) return std::unexpected(path.error());
  auto rows = cloud_get_all_pages(client, token, *path);
  if (!rows) return std::unexpected(rows.error());
  // Both sides are lowered, so a stored "Save10" clashes with "SAVE10". Should the filter for
  // "SALE*" also bring back "SALE20", the comparison drops it.
  const std::string wanted = lower_text(code);
  for (const auto& row : *rows) {
    const std::string* other = marketing_text(row, "code");
    if (other && lower_text(*other) == wanted && another_row(row, self)) return true;
  }
  return false;
}

}  // namespace

// Adds a coupon when `coupon_id` is empty and changes that coupon otherwise. Either way the code
// is checked for a clash before anything is written, and the id of the saved row comes back.
CloudResult<std::string> save_coupon_cloud(const CloudClient& client, std::string_view token,
                                           std::string_view business_id, const std::optional<std::string>& coupon_id,
                                           Json row) {
  // Built before the branches because both the lookup of an earlier attempt and the insert itself
  // use it.
  const auto insert_path = RestQuery::table("cloud_coupons").select("id").build();
  if (!insert_path) return std::unexpected(insert_path.error());
  // A new coupon whose earlier attempt is kept for its retry carries that attempt's id: its code
  // on the row of that id is this till's own coupon, not a clash.
  std::optional<std::string> self = coupon_id;
  if (!coupon_id) {
    // A copy gets the business id so that the lookup sees the same path and fields the POST below
    // will send. A field added to only one of the two would make them describe different rows.
    Json inserted = row;
    inserted["business_id"] = std::string(business_id);
    self = earlier_insert_id(client, *insert_path, inserted);
  }
  // A row without a text code, such as a change that leaves the code alone, skips the clash check.
  if (const std::string* code = marketing_text(row, "code")) {
    auto taken = coupon_code_taken(client, token, business_id, *code, self);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::unexpected(CloudError::api("Another coupon already uses the code " + *code + "."));
  }
  if (coupon_id) {
    auto answer = marketing_send(
        client, "PATCH",
        RestQuery::table("cloud_coupons").eq("business_id", business_id).eq("id", *coupon_id).select("id").build(),
        token, &row, "return=representation");
    if (!answer) return std::unexpected(answer.error());
    // A PATCH whose filters match nothing still succeeds, with an empty list. Asking for the
    // changed row back is what lets a deleted coupon, or one of another business, show up here.
    if (!answer->is_array() || answer->empty()) return std::unexpected(CloudError::api("That coupon is gone."));
    return *coupon_id;
  }
  row["business_id"] = std::string(business_id);
  auto answer = marketing_send(client, "POST", insert_path, token, &row, "return=representation");
  if (!answer) return std::unexpected(answer.error());
  return saved_row_id(*answer, "coupon");
}

CloudResult<void> delete_coupon_cloud(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::string_view coupon_id) {
  // One use is enough to keep the coupon, hence limit(1). A failed read ends the call, so a coupon
  // is not deleted while its uses are unknown.
  auto used = marketing_get_rows(client, token,
                                 RestQuery::table("cloud_coupon_redemptions")
                                     .select("id")
                                     .eq("business_id", business_id)
                                     .eq("coupon_id", coupon_id)
                                     .limit(1)
                                     .build());
  if (!used) return std::unexpected(used.error());
  if (!used->empty()) {
    return std::unexpected(
        CloudError::api("This coupon has been used, so it stays on record. Switch it off instead."));
  }
  // No rows are asked back, so success means the cloud accepted the request, not that a coupon was
  // there to delete.
  auto gone = marketing_send(client, "DELETE",
                             RestQuery::table("cloud_coupons").eq("business_id", business_id).eq("id", coupon_id).build(),
                             token, nullptr);
  if (!gone) return std::unexpected(gone.error());
  return {};
}

// --- marketing settings ---

bool is_marketing_setting_key(std::string_view key) {
  // The same list marketing_settings_cloud reads by, so a key accepted here is also one that read
  // asks for. The match is exact, case included.
  return std::find(kMarketingSettingKeys.begin(), kMarketingSettingKeys.end(), key) != kMarketingSettingKeys.end();
}

CloudResult<Json> marketing_settings_cloud(const CloudClient& client, std::string_view token,
                                           std::string_view business_id) {
  // Copied into strings because the filter takes a list of strings.
  const std::vector<std::string> keys(kMarketingSettingKeys.begin(), kMarketingSettingKeys.end());
  auto rows = marketing_get_rows(
      client, token,
      RestQuery::table("cloud_settings").select("key,value").eq("business_id", business_id).in("key", keys).build());
  if (!rows) return std::unexpected(rows.error());
  auto business = marketing_get_rows(client, token,
                                     RestQuery::table("businesses")
                                         .select("store_slug,custom_domain,custom_domain_verified,currency")
                                         .eq("id", business_id)
                                         .limit(1)
                                         .build());
  if (!business) return std::unexpected(business.error());
  // `rows` holds only the settings that have a row, so fewer rows than keys is normal. `business`
  // is null when no row has that id.
  return Json{{"rows", Json(std::move(*rows))},
              {"business", business->empty() ? Json(nullptr) : std::move(business->front())}};
}

// --- partners ---

bool is_partner_standing(std::string_view status) {
  return std::find(kPartnerStandings.begin(), kPartnerStandings.end(), status) != kPartnerStandings.end();
}

// Gathers the partners, commissions, payouts and clicks of the whole business. The reads run one
// after another, and a failure in any of them ends the call without the lists already read.
CloudResult<Json> affiliate_programme_cloud(const CloudClient& client, std::string_view token,
                                            std::string_view business_id) {
  // The newest `limit` rows, one answer's worth at most; every row without one, read past the
  // service's row cap.
  auto newest = [&](std::string_view table, std::optional<std::uint64_t> limit) -> CloudResult<std::vector<Json>> {
    // The query is shared by both ways of reading; only the limit decides between a single answer
    // and all pages.
    auto q = RestQuery::table(table).select("*").eq("business_id", business_id).order("created_at", true);
    if (limit) return marketing_get_rows(client, token, q.limit(*limit).build());
    auto path = q.build();
    if (!path) return std::unexpected(path.error());
    return cloud_get_all_pages(client, token, *path);
  };
  // No limit here: the other lists refer to partners by id, and a partner left out would leave
  // such rows without a match.
  auto affiliates = newest("cloud_affiliates", std::nullopt);
  if (!affiliates) return std::unexpected(affiliates.error());
  auto commissions = newest("cloud_affiliate_commissions", 500);
  if (!commissions) return std::unexpected(commissions.error());
  auto payouts = newest("cloud_affiliate_payouts", 200);
  if (!payouts) return std::unexpected(payouts.error());
  // The newest 2,000 clicks of 90 days: more than one answer of the cloud holds.
  const auto clicks_path = RestQuery::table("cloud_affiliate_clicks")
                               .select("id,affiliate_id,created_at")
                               .eq("business_id", business_id)
                               .filter_encoded("created_at", "gte", marketing_since(90))
                               .order("created_at", true)
                               .build();
  if (!clicks_path) return std::unexpected(clicks_path.error());
  // The last argument stops the paged read at 2,000 rows; with the newest first, the oldest clicks
  // are the ones left out.
  auto clicks = cloud_get_all_pages(client, token, *clicks_path, 2000);
  if (!clicks) return std::unexpected(clicks.error());
  return Json{{"affiliates", Json(std::move(*affiliates))},
              {"commissions", Json(std::move(*commissions))},
              {"payouts", Json(std::move(*payouts))},
              {"clicks", Json(std::move(*clicks))}};
}

// Gives one partner with its codes, latest commissions and payouts, and two counts.
CloudResult<Json> affiliate_cloud(const CloudClient& client, std::string_view token, std::string_view business_id,
                                  std::string_view affiliate_id) {
  auto partner = marketing_get_rows(
      client, token,
      RestQuery::table("cloud_affiliates").select("*").eq("business_id", business_id).eq("id", affiliate_id).limit(1).build());
  if (!partner) return std::unexpected(partner.error());
  // Null for an unknown partner or one of another business. The reads below filter on the
  // partner's id alone, so this one, which also asks for the business, has to come first and end
  // the call.
  if (partner->empty()) return Json(nullptr);
  // Every code the partner was given, past the service's row cap.
  const auto codes_path = RestQuery::table("cloud_affiliate_codes")
                              .select("*")
                              .eq("affiliate_id", affiliate_id)
                              .order("is_primary", true)
                              .order("created_at")
                              .build();
  if (!codes_path) return std::unexpected(codes_path.error());
  auto codes = cloud_get_all_pages(client, token, *codes_path);
  if (!codes) return std::unexpected(codes.error());
  // Unlike the helper in affiliate_programme_cloud, this one filters by partner and always has a
  // limit, so the lists are the latest entries and not a full history.
  auto newest = [&](std::string_view table, std::uint64_t limit) {
    return marketing_get_rows(
        client, token,
        RestQuery::table(table).select("*").eq("affiliate_id", affiliate_id).order("created_at", true).limit(limit).build());
  };
  auto commissions = newest("cloud_affiliate_commissions", 200);
  if (!commissions) return std::unexpected(commissions.error());
  auto payouts = newest("cloud_affiliate_payouts", 100);
  if (!payouts) return std::unexpected(payouts.error());
  // Counted by the cloud rather than by reading the rows: a backend that caps every answer (at
  // 1000 rows by default) would otherwise count a busy partner short.
  auto clicks = exact_count(client, token,
                             RestQuery::table("cloud_affiliate_clicks")
                                 .select("created_at")
                                 .eq("affiliate_id", affiliate_id)
                                 .filter_encoded("created_at", "gte", marketing_since(30))
                                 .limit(1)
                                 .build());
  if (!clicks) return std::unexpected(clicks.error());
  auto orders = exact_count(
      client, token, RestQuery::table("cloud_affiliate_attributions").select("id").eq("affiliate_id", affiliate_id).limit(1).build());
  if (!orders) return std::unexpected(orders.error());
  // `clicks_30` covers the last 30 days, and its name has to change along with the days given to
  // marketing_since. `orders` has no date filter and counts every attribution of the partner.
  return Json{{"affiliate", std::move(partner->front())},
              {"codes", Json(std::move(*codes))},
              {"commissions", Json(std::move(*commissions))},
              {"payouts", Json(std::move(*payouts))},
              {"clicks_30", *clicks},
              {"orders", *orders}};
}

// Two rows are enough to decide. When `self` is set, one of them may be the partner itself: {self}
// gives false and {self, other} gives true, while a limit of 1 could return only self and hide the
// other. The filter tests for equality, so `email` must be written the way it is stored.
CloudResult<bool> affiliate_email_taken(const CloudClient& client, std::string_view token,
                                        std::string_view business_id, std::string_view email,
                                        const std::optional<std::string>& self) {
  auto rows = marketing_get_rows(
      client, token,
      RestQuery::table("cloud_affiliates").select("id").eq("business_id", business_id).eq("email", email).limit(2).build());
  if (!rows) return std::unexpected(rows.error());
  return std::any_of(rows->begin(), rows->end(), [&](const Json& row) { return another_row(row, self); });
}

namespace {
// Shared by earlier_affiliate_id and insert_affiliate, so the lookup asks about the very path the
// insert is sent to.
CloudResult<std::string> affiliate_insert_path() { return RestQuery::table("cloud_affiliates").select("id").build(); }
}  // namespace

// The id found here can serve as `self` in affiliate_email_taken, so a retry does not clash with
// the row its first attempt saved. `fields` must be what insert_affiliate will get, as both add
// the business id in the same way. A path that cannot be built gives no id; the insert then
// reports that error.
std::optional<std::string> earlier_affiliate_id(const CloudClient& client, std::string_view business_id, Json fields) {
  const auto path = affiliate_insert_path();
  if (!path) return std::nullopt;
  fields["business_id"] = std::string(business_id);
  return earlier_insert_id(client, *path, fields);
}

// Does not look at the email itself, so a caller that wants no duplicates asks
// affiliate_email_taken first. `fields` is a copy, and a business id already in it is replaced by
// `business_id`.
CloudResult<std::string> insert_affiliate(const CloudClient& client, std::string_view token,
                                          std::string_view business_id, Json fields) {
  fields["business_id"] = std::string(business_id);
  auto answer = marketing_send(client, "POST", affiliate_insert_path(), token, &fields, "return=representation");
  if (!answer) return std::unexpected(answer.error());
  return saved_row_id(*answer, "partner");
}

// Changes only the fields in `body`. The row is not asked back, so unlike in save_coupon_cloud,
// success does not tell whether a partner matched.
CloudResult<void> patch_affiliate(const CloudClient& client, std::string_view token, std::string_view business_id,
                                  std::string_view affiliate_id, const Json& body) {
  auto answer = marketing_send(
      client, "PATCH",
      RestQuery::table("cloud_affiliates").eq("business_id", business_id).eq("id", affiliate_id).build(), token, &body);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace pos
