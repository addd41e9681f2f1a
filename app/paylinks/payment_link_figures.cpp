/*
 * Sums a business's payments per link in one walk, then lets payment_link_views look each link up
 * in that map, so the payments are not scanned again for each link.
 */
#include "app/paylinks/payment_link_figures.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos {

std::unordered_map<std::string, LinkFigures> gather_link_figures(std::span<const Json> payments) {
  std::unordered_map<std::string, LinkFigures> out;
  for (const Json& p : payments) {
    const auto link = json_str(p, "link_id");
    if (!p.is_object() || !link) continue;
    LinkFigures& f = out[std::string(*link)];
    const auto status = json_str(p, "status");
    // A waiting payment leaves before the sums: one waiting with 30 and one succeeded with
    // base_amount 40 and amount 10 give waiting 1, taken 1, collected 40.
    if (status && *status == "pending_review") {
      ++f.waiting;
      continue;
    }
    ++f.taken;
    if (const auto base = json_f64(p, "base_amount")) {
      f.collected += *base;
    } else if (const auto amount = json_f64(p, "amount")) {
      f.collected += *amount;
    }
  }
  return out;
}

Json payment_link_views(const Json& business, std::vector<Json> links,
                        const std::unordered_map<std::string, LinkFigures>& figures) {
  Json views = Json::array();
  for (Json& link : links) {
    std::optional<LinkFigures> own;
    // The id is read and the figures copied before the link is moved into its view below.
    if (const auto id = json_str(link, "id"); id && link.is_object()) {
      const auto it = figures.find(std::string(*id));
      own = it != figures.end() ? it->second : LinkFigures{};
    }
    views.push_back(payment_link_view(business, std::move(link), own));
  }
  return views;
}

}  // namespace pos
