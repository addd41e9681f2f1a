#pragma once
// The JSON forms in which lists report the documents and purchase orders linked to a record:
// one object per link, keys in a fixed order, absent values as null.
#include <optional>
#include <span>
#include <string>

#include "core/documents/document_rows.hpp"
#include "core/json/json.hpp"

namespace pos {

// A purchase order linked to a document.
struct PurchaseOrderLink {
  std::string id;
  std::optional<std::string> number;
  std::optional<std::string> status;
  double total = 0;
  std::optional<std::string> currency;
  std::optional<std::string> order_date;
  std::optional<std::string> supplier;
  std::optional<std::string> import_of;
};

// {"id", "number", "status", "total", "currency", "date", "deleted"}.
OrderedJson write_document_link(const DocumentLink& link);
// {"id", "number", "status", "total", "currency", "orderDate", "supplier", "importOf"}.
OrderedJson write_purchase_order_link(const PurchaseOrderLink& link);
OrderedJson write_document_links(std::span<const DocumentLink> links);
OrderedJson write_purchase_order_links(std::span<const PurchaseOrderLink> links);

}  // namespace pos
