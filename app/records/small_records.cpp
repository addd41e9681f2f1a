/*
 * Writes the answer for a shared pay link, describes how two incoming records are read, and sorts
 * shop site keys into fields.
 */
#include "app/records/small_records.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos {

// Appends to `out` and leaves what is already there, so a caller can build a larger text around
// it.
void write_pay_link_share(const PayLinkShare& s, std::string& out) {
  out += dump_json(RecordWriter()
                       .put("slug", s.slug)
                       .put("url", s.url)
                       .put("qrSvg", s.qr_svg)
                       .put("amount", s.amount)
                       .put("currency", s.currency)
                       .take());
}

// "seconds" is the only key that may be missing. The reader is made on first use and shared, so
// the reference stays valid.
const RecordReader<MediaIn>& MediaIn::json_reader() {
  static const auto reader = RecordReader<MediaIn>("MediaIn")
                                 .required("base64", &MediaIn::base64)
                                 .required("mime", &MediaIn::mime)
                                 .optional("seconds", &MediaIn::seconds)
                                 .required("extension", &MediaIn::extension);
  return reader;
}

// Only "name" is required; the other members are marked optional for the reader.
const RecordReader<StageIn>& StageIn::json_reader() {
  static const auto reader = RecordReader<StageIn>("StageIn")
                                 .optional("id", &StageIn::id)
                                 .required("name", &StageIn::name)
                                 .optional("kind", &StageIn::kind)
                                 .optional("probability", &StageIn::probability);
  return reader;
}

// Keys must match exactly: "url" gives `Url`, while "URL" or an unknown key gives `Ignore` and no
// error.
ShopSiteField shop_host_and_slug(std::string_view key) {
  if (key == "slug") return ShopSiteField::Slug;
  if (key == "hostname") return ShopSiteField::Hostname;
  if (key == "url") return ShopSiteField::Url;
  if (key == "token") return ShopSiteField::Token;
  if (key == "key") return ShopSiteField::Key;
  return ShopSiteField::Ignore;
}

}  // namespace pos
