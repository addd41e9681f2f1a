#pragma once
// Small records that cross between the backend and the front end: the payment-link share handed
// to the front end, the media and pipeline-stage inputs of the customer pipeline, and the key rule
// of the local shop's site record. (The kept session's writer is `write_tokens` of the cloud
// session.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace pos {

struct PayLinkShare {
  std::string slug;
  std::string url;
  std::optional<std::string> qr_svg;
  std::optional<double> amount;
  std::optional<std::string> currency;
};
// Appends {"slug","url","qrSvg","amount","currency"} to `out`; every key written, absent or
// non-finite values as null.
void write_pay_link_share(const PayLinkShare& share, std::string& out);

// A recording or picture attached to a customer activity.
struct MediaIn {
  std::string base64;
  std::string mime;
  std::optional<double> seconds;
  std::string extension;
  static const RecordReader<MediaIn>& json_reader();
};

// A stage of a sales pipeline being created (no id) or changed.
struct StageIn {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> kind;
  std::optional<std::int64_t> probability;
  static const RecordReader<StageIn>& json_reader();
};

// The fields of the local shop's site record, in order; `Ignore` for every other key.
enum class ShopSiteField { Slug, Hostname, Url, Token, Key, Ignore };
// Exact, case-sensitive: "slug", "hostname", "url", "token", "key".
ShopSiteField shop_host_and_slug(std::string_view key);

}  // namespace pos
