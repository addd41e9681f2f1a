#pragma once
// The cloud reads and writes of import shipments, which live only in the cloud: the links and
// invoices behind their orders, one import's whole detail, its edits, the guarded status moves of
// orders this computer does not keep, putting orders on an import, and an import made from a
// customer's document. Ids reach the paths only as their hyphens and hexadecimal digits.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"

namespace pos {

inline constexpr std::string_view kNoImportReference = "The cloud did not give the import a reference.";
inline constexpr std::string_view kImportNotOpened = "The import was not opened.";
inline constexpr std::string_view kImportNotHere = "That import is not here.";

struct OrderLinksAndInvoices {
  std::vector<Json> links;
  std::vector<Json> invoices;
};

// The document links of `orders` (by their text ids) and the invoices and quotations they name,
// each document asked for once. No order id: both empty, nothing sent.
CloudResult<OrderLinksAndInvoices> purchase_order_links_and_invoices(const CloudClient& client, std::string_view token,
                                                                     std::string_view business_id,
                                                                     std::span<const Json> orders);

// PATCH of the business's import with `patch` plus `updated_at`; an empty patch sends nothing.
// No row changed: Api "That import is not here.".
CloudResult<void> update_import_shipment(const CloudClient& client, std::string_view token, std::string_view business_id,
                                         std::string_view import_id, Json patch);

// Sets `status` on the business's orders among `ids` whose current status is one of `from`
// ("sent" also stamps `sent_at`). No id: nothing sent.
CloudResult<void> set_cloud_po_status(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::span<const std::string> ids, std::string_view status,
                                      std::span<const std::string_view> from);

// One order row per id in one POST, each with an id made here (`row_ids`, one per order, when the
// caller keeps them for a retry), so a retry after a lost answer finds the rows instead of being
// refused for them; an order already on another import gives the Api sentence about several
// orders. No id: nothing sent.
CloudResult<void> add_import_shipment_orders(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::string_view import_id,
                                             std::span<const std::string> po_ids,
                                             std::span<const std::string> row_ids = {});

// The procedure's reference text (an empty one included); any other answer is refused.
CloudResult<std::string> next_import_reference(const CloudClient& client, std::string_view token,
                                               std::string_view business_id);

// {shipment, orders, costs, bills, payments, suppliers, products, links, invoices} of one import of
// the business, or null when it has no such import.
CloudResult<Json> read_import_detail(const CloudClient& client, std::string_view token, std::string_view business_id,
                                     std::string_view import_id);

// The ids the rows of an import made from a document carry: the import, its goods order, and the
// row putting that order on it. The same ids make a retry finish the same import.
struct SourcedImportIds {
  std::string import_id;
  std::string goods_id;
  std::string link_id;
};

// A new import with one goods order of one supplier made from a customer's invoice or quotation:
// {id, reference, goodsId}. Its refusals are Api errors carrying the sentence. An import already
// holding `ids.import_id` is the one a lost answer left: its reference is kept and the rows it
// lacks are added.
CloudResult<Json> source_import_from_document(const CloudClient& client, std::string_view token,
                                              std::string_view business_id, const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& user_email, std::string_view today,
                                              const Json& input, const SourcedImportIds& ids);

}  // namespace pos
