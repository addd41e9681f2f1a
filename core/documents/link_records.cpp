/*
 * Turns document and purchase order links into JSON objects, singly or as arrays in the order
 * given. The list writers call the single-link writers, which pass optional texts and totals
 * through two shared helpers that put null for an absent value, so no key is dropped.
 */
#include "core/documents/link_records.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

OrderedJson link_text(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

// JSON has no form for NaN or infinity, so these become null like a missing value. A purchase
// order's total is a plain double and is null only for that reason.
OrderedJson link_number(std::optional<double> value) {
  return value && std::isfinite(*value) ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

OrderedJson write_document_link(const DocumentLink& link) {
  // Keys come out in the order they are assigned below.
  OrderedJson j = OrderedJson::object();
  j["id"] = link.id;
  j["number"] = link_text(link.number);
  j["status"] = link_text(link.status);
  j["total"] = link_number(link.total);
  j["currency"] = link_text(link.currency);
  j["date"] = link_text(link.date);
  j["deleted"] = link.deleted;
  return j;
}

OrderedJson write_purchase_order_link(const PurchaseOrderLink& link) {
  OrderedJson j = OrderedJson::object();
  j["id"] = link.id;
  j["number"] = link_text(link.number);
  j["status"] = link_text(link.status);
  j["total"] = link_number(link.total);
  j["currency"] = link_text(link.currency);
  j["orderDate"] = link_text(link.order_date);
  j["supplier"] = link_text(link.supplier);
  j["importOf"] = link_text(link.import_of);
  return j;
}

OrderedJson write_document_links(std::span<const DocumentLink> links) {
  // Starting from an array makes an empty span give [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const auto& link : links) out.push_back(write_document_link(link));
  return out;
}

OrderedJson write_purchase_order_links(std::span<const PurchaseOrderLink> links) {
  OrderedJson out = OrderedJson::array();
  for (const auto& link : links) out.push_back(write_purchase_order_link(link));
  return out;
}

}  // namespace pos
