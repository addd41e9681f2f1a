#pragma once
// The figures of the list of payment links, gathered in one pass over the business's payments.
#include <span>
#include <string>
#include <unordered_map>

#include "app/paylinks/pay_link_address.hpp"

namespace pos {

// By link id: "pending_review" counts as waiting; every other payment as taken, adding its
// `base_amount` when that is a number, else its `amount` when that is, else 0. Payments that are
// not objects or carry no text `link_id` are passed over.
std::unordered_map<std::string, LinkFigures> gather_link_figures(std::span<const Json> payments);

// The views of `links` in their order, each with its figures (all zero without payments); a
// link without a text id gets none.
Json payment_link_views(const Json& business, std::vector<Json> links,
                        const std::unordered_map<std::string, LinkFigures>& figures);

}  // namespace pos
