#include "cloud/imports/import_calls.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "cloud/imports/import_fields.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/pickers/purchase_pickers.hpp"
#include "core/pickers/text_pickers.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kGoodsNotSaved = "The import's goods were not saved.";

constexpr std::string_view kImportOrderColumns =
    "id,order_number,status,supplier_id,currency_code,exchange_rate,subtotal,tax_amount,total,allocation_method,"
    "source_type,source_id,document_reference,import_goods_of,sourcing_type,items,cloud_suppliers(name)";

// One GET of `path`; the rows of an array answer, none for any other. Only for a read of one row.
CloudResult<std::vector<Json>> import_get_row(const CloudClient& client, std::string_view token, const std::string& path) {
  auto answer = cloud_send_json(cloud_request(client, "GET", path, token));
  if (!answer) return std::unexpected(answer.error());
  return answer_rows(*answer);
}

// Every row of `path` (its rows carry their `id`), past the cloud's row cap.
CloudResult<std::vector<Json>> import_get_rows(const CloudClient& client, std::string_view token, const std::string& path) {
  return cloud_get_all_pages(client, token, path);
}

// The rows of `ids` (distinct), `path_of` giving the read of a run of them joined for an
// `in.(...)` filter: a hundred ids a read, each read paged. With `one_row_each` the filter is on
// `id`; otherwise many rows may name one id.
CloudResult<std::vector<Json>> import_rows_of_ids(const CloudClient& client, std::string_view token,
                                                  const std::vector<std::string>& ids,
                                                  const std::function<std::string(const std::string&)>& path_of,
                                                  bool one_row_each = true) {
  if (ids.empty()) return std::vector<Json>{};
  return read_rows_of_ids(
      cloud_page_reader(client, std::string(token), false), ids,
      [&](const std::vector<std::string>& some) -> CloudResult<std::string> { return path_of(clean_id_list(some)); },
      one_row_each);
}

// A write with a JSON body and a Prefer header; the answer.
CloudResult<Json> import_send(const CloudClient& client, std::string_view token, std::string_view method,
                              const std::string& path, const Json& body, std::string_view prefer) {
  auto req = cloud_request(client, method, path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  if (!body.is_null()) req.json(body);
  return cloud_send_json(req);
}

// The text "id" of an answer's first row, when the answer is a non-empty array.
std::optional<std::string> first_row_id(const Json& answer) {
  if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
  const auto it = answer[0].find("id");
  if (it == answer[0].end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class Picker>
std::vector<std::string> picked_texts(Picker picker) {
  std::vector<std::string> out;
  while (auto t = picker.next()) out.push_back(std::move(*t));
  return out;
}

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool is_unique_violation(const CloudError& e) {
  return e.kind == CloudError::Kind::Api &&
         (e.text.find("23505") != std::string::npos || e.text.find("duplicate") != std::string::npos);
}

Json json_array_of(std::vector<Json> rows) {
  Json out = Json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

}  // namespace

CloudResult<OrderLinksAndInvoices> purchase_order_links_and_invoices(const CloudClient& client, std::string_view token,
                                                                     std::string_view business_id,
                                                                     std::span<const Json> orders) {
  OrderLinksAndInvoices out;
  const auto order_ids = picked_texts(link_row_ids(orders));
  if (order_ids.empty()) return out;
  const std::string business = keep_uuid_chars(business_id);
  auto links = import_rows_of_ids(
      client, token, order_ids,
      [&](const std::string& some) {
        return "/rest/v1/cloud_purchase_order_links?select=id,purchase_order_id,doc_type,doc_id,label"
               "&business_id=eq." + business + "&purchase_order_id=in.(" + some + ")";
      },
      false);
  if (!links) return std::unexpected(links.error());
  out.links = std::move(*links);
  auto doc_ids = picked_texts(invoice_quote_source_ids(orders));
  for (const auto& link : out.links) {
    if (!link.is_object()) continue;
    const auto type = link.find("doc_type");
    const auto doc = link.find("doc_id");
    if (type == link.end() || !type->is_string() || doc == link.end() || !doc->is_string()) continue;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "invoice" || t == "quote") doc_ids.push_back(doc->get<std::string>());
  }
  sort_unique(doc_ids);
  if (doc_ids.empty()) return out;
  auto invoices = import_rows_of_ids(client, token, doc_ids, [&](const std::string& some) {
    return "/rest/v1/cloud_invoices?select=id,invoice_number,customer_name,customer_id,total,"
           "subtotal,tax_amount,currency,exchange_rate,status,type&business_id=eq." + business + "&id=in.(" + some + ")";
  });
  if (!invoices) return std::unexpected(invoices.error());
  out.invoices = std::move(*invoices);
  return out;
}

CloudResult<void> update_import_shipment(const CloudClient& client, std::string_view token, std::string_view business_id,
                                         std::string_view import_id, Json patch) {
  if (!patch.is_object() || patch.empty()) return {};
  patch["updated_at"] = rfc3339_utc(clock().now());
  auto answer = import_send(client, token, "PATCH",
                            "/rest/v1/import_shipments?id=eq." + keep_uuid_chars(import_id) +
                                "&business_id=eq." + keep_uuid_chars(business_id),
                            patch, "return=representation");
  if (!answer) return std::unexpected(answer.error());
  if (answer->is_array() && answer->empty()) return std::unexpected(CloudError::api(std::string(kImportNotHere)));
  return {};
}

CloudResult<void> set_cloud_po_status(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::span<const std::string> ids, std::string_view status,
                                      std::span<const std::string_view> from) {
  if (ids.empty()) return {};
  std::string statuses;
  for (auto s : from) {
    if (!statuses.empty()) statuses += ",";
    statuses += s;
  }
  Json body = {{"status", std::string(status)}, {"updated_at", rfc3339_utc(clock().now())}};
  if (status == "sent") body["sent_at"] = rfc3339_utc(clock().now());
  // In runs the service's address takes: an import of hundreds of orders moves them all. A run
  // sent again after a failure part way moves only those still in a `from` status.
  for (const auto& run : in_chunks({ids.begin(), ids.end()}, kIdsPerRead)) {
    const std::string some = clean_id_list(run);
    auto answer = import_send(client, token, "PATCH",
                              "/rest/v1/cloud_purchase_orders?business_id=eq." + keep_uuid_chars(business_id) +
                                  "&id=in.(" + some + ")&status=in.(" + statuses + ")",
                              body, "return=minimal");
    if (!answer) return std::unexpected(answer.error());
  }
  return {};
}

CloudResult<void> add_import_shipment_orders(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::string_view import_id,
                                             std::span<const std::string> po_ids, std::span<const std::string> row_ids) {
  if (po_ids.empty()) return {};
  Json rows = Json::array();
  for (std::size_t i = 0; i < po_ids.size(); ++i) {
    Json row = {{"business_id", std::string(business_id)},
                {"import_shipment_id", std::string(import_id)},
                {"purchase_order_id", po_ids[i]}};
    if (i < row_ids.size()) row["id"] = row_ids[i];
    rows.push_back(std::move(row));
  }
  auto answer = insert_rows_once(client, token, "/rest/v1/import_shipment_orders", std::move(rows), "return=minimal");
  if (!answer) {
    if (is_unique_violation(answer.error())) {
      return std::unexpected(
          CloudError::api("One of those orders is already on another import. Take it off that one first."));
    }
    return std::unexpected(answer.error());
  }
  return {};
}

CloudResult<std::string> next_import_reference(const CloudClient& client, std::string_view token,
                                               std::string_view business_id) {
  auto answer = import_send(client, token, "POST", "/rest/v1/rpc/next_import_reference",
                            Json{{"p_business", std::string(business_id)}}, {});
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_string()) return std::unexpected(CloudError::api(std::string(kNoImportReference)));
  return answer->get<std::string>();
}

CloudResult<Json> read_import_detail(const CloudClient& client, std::string_view token, std::string_view business_id,
                                     std::string_view import_id) {
  const std::string business = keep_uuid_chars(business_id);
  const std::string import = keep_uuid_chars(import_id);
  auto shipments = import_get_row(client, token,
                                   "/rest/v1/import_shipments?select=*,forwarder:cloud_suppliers!"
                                   "import_shipments_forwarder_id_fkey(name)&id=eq." +
                                       import + "&business_id=eq." + business + "&limit=1");
  if (!shipments) return std::unexpected(shipments.error());
  if (shipments->empty()) return Json(nullptr);
  auto order_rows = import_get_rows(
      client, token, "/rest/v1/import_shipment_orders?select=id,purchase_order_id&import_shipment_id=eq." + import);
  if (!order_rows) return std::unexpected(order_rows.error());
  auto order_ids = picked_texts(purchase_order_ids(*order_rows));
  sort_unique(order_ids);
  std::vector<Json> orders;
  if (!order_ids.empty()) {
    auto got = import_rows_of_ids(client, token, order_ids, [&](const std::string& some) {
      return "/rest/v1/cloud_purchase_orders?select=" + std::string(kImportOrderColumns) + "&business_id=eq." + business +
             "&id=in.(" + some + ")&order=order_date.asc";
    });
    if (!got) return std::unexpected(got.error());
    orders = std::move(*got);
  }
  // The import's own costs and bills, and those of its orders a hundred orders a read: one filter
  // naming every order would outgrow the address the service takes.
  const auto of_import_or_orders = [&](const std::string& own,
                                       const std::function<std::string(const std::string&)>& of_orders,
                                       std::string_view order_by) -> CloudResult<std::vector<Json>> {
    auto rows = import_get_rows(client, token, own);
    if (!rows) return rows;
    auto more = import_rows_of_ids(client, token, order_ids, of_orders, false);
    if (!more) return more;
    IdSet seen;
    for (const auto& row : *rows) seen.insert(row.value("id", ""));
    for (auto& row : *more) {
      if (seen.insert(row.value("id", "")).second) rows->push_back(std::move(row));
    }
    std::stable_sort(rows->begin(), rows->end(), [&](const Json& a, const Json& b) {
      // As the service sorts going up: texts by their bytes, a row without one after them.
      const auto at = [&](const Json& r) {
        const auto it = r.find(order_by);
        return it != r.end() && it->is_string() ? std::pair{false, it->get<std::string>()}
                                                : std::pair{true, std::string()};
      };
      return at(a) < at(b);
    });
    return rows;
  };
  auto costs = of_import_or_orders(
      "/rest/v1/po_landed_costs?select=*,po_cost_categories(name,code)&import_shipment_id=eq." + import +
          "&order=created_at.asc",
      [](const std::string& some) {
        return "/rest/v1/po_landed_costs?select=*,po_cost_categories(name,code)&purchase_order_id=in.(" + some +
               ")&order=created_at.asc";
      },
      "created_at");
  if (!costs) return std::unexpected(costs.error());
  auto bills = of_import_or_orders(
      "/rest/v1/cloud_supplier_bills?select=*&business_id=eq." + business + "&linked_import_shipment_id=eq." + import +
          "&order=bill_date.asc",
      [&](const std::string& some) {
        return "/rest/v1/cloud_supplier_bills?select=*&business_id=eq." + business + "&linked_purchase_order_id=in.(" +
               some + ")&order=bill_date.asc";
      },
      "bill_date");
  if (!bills) return std::unexpected(bills.error());
  std::vector<Json> payments;
  if (const auto bill_ids = picked_texts(link_row_ids(*bills)); !bill_ids.empty()) {
    auto got = import_rows_of_ids(
        client, token, bill_ids,
        [](const std::string& some) {
          return "/rest/v1/cloud_supplier_bill_payments?select=id,bill_id,amount,payment_date,"
                 "payment_method,exchange_rate,bank_charges,stage&bill_id=in.(" + some + ")&order=payment_date.asc";
        },
        false);
    if (!got) return std::unexpected(got.error());
    payments = std::move(*got);
  }
  std::vector<Json> suppliers;
  auto supplier_ids = picked_texts(supplier_and_provider_ids(*bills, *costs));
  sort_unique(supplier_ids);
  if (!supplier_ids.empty()) {
    auto got = import_rows_of_ids(client, token, supplier_ids, [](const std::string& some) {
      return "/rest/v1/cloud_suppliers?select=id,name&id=in.(" + some + ")";
    });
    if (!got) return std::unexpected(got.error());
    suppliers = std::move(*got);
  }
  std::vector<Json> products;
  auto product_ids = picked_texts(po_items_product_ids(orders));
  sort_unique(product_ids);
  if (!product_ids.empty()) {
    auto got = import_rows_of_ids(client, token, product_ids, [](const std::string& some) {
      return "/rest/v1/cloud_products?select=id,name,weight_kg,base_unit_weight,base_unit_volume,"
             "dim_length_cm,dim_width_cm,dim_height_cm,hs_code,duty_rate&id=in.(" + some + ")";
    });
    if (!got) return std::unexpected(got.error());
    products = std::move(*got);
  }
  auto linked = purchase_order_links_and_invoices(client, token, business_id, orders);
  if (!linked) return std::unexpected(linked.error());
  Json detail = Json::object();
  detail["shipment"] = std::move((*shipments)[0]);
  detail["orders"] = json_array_of(std::move(orders));
  detail["costs"] = json_array_of(std::move(*costs));
  detail["bills"] = json_array_of(std::move(*bills));
  detail["payments"] = json_array_of(std::move(payments));
  detail["suppliers"] = json_array_of(std::move(suppliers));
  detail["products"] = json_array_of(std::move(products));
  detail["links"] = json_array_of(std::move(linked->links));
  detail["invoices"] = json_array_of(std::move(linked->invoices));
  return detail;
}

CloudResult<Json> source_import_from_document(const CloudClient& client, std::string_view token,
                                              std::string_view business_id, const std::optional<std::string>& user_id,
                                              const std::optional<std::string>& user_email, std::string_view today,
                                              const Json& input, const SourcedImportIds& ids) {
  const auto refuse = [](std::string_view sentence) { return std::unexpected(CloudError::api(std::string(sentence))); };
  const auto doc_type = json_trimmed_text(input, "docType");
  if (!input.is_object() || !doc_type || (*doc_type != "quote" && *doc_type != "invoice")) {
    return refuse("An import is sourced for an invoice or a quote.");
  }
  const auto doc_id = json_trimmed_text(input, "docId");
  if (!doc_id) return refuse("Which document is it for?");
  const auto supplier = json_trimmed_text(input, "supplierId");
  if (!supplier) return refuse("Pick the supplier.");
  const auto items_it = input.find("items");
  if (items_it == input.end() || !items_it->is_array() || items_it->empty()) {
    return refuse("Nothing on it can be ordered from a supplier \u2014 every line is a service.");
  }
  const std::string mode = json_trimmed_text(input, "mode").value_or("sea");
  if (mode != "sea" && mode != "air" && mode != "courier") return refuse("An import goes by sea, air or courier.");
  const std::string currency = upper_text(json_trimmed_text(input, "currency").value_or("MVR"));
  const auto rate_given = json_number(input, "rate");
  const double rate = rate_given && *rate_given > 0 ? *rate_given : 1.0;
  const double subtotal = json_number(input, "subtotal").value_or(0.0);
  const auto usd_rate = json_number(input, "usdRate");
  const auto notes = json_trimmed_text(input, "notes");
  const auto incoterms = json_trimmed_text(input, "incoterms");
  const auto international = input.find("international");
  const bool abroad = international != input.end() && international->is_boolean() && international->get<bool>();

  // The import a lost answer left keeps its reference: a second would be taken for nothing.
  auto earlier = import_get_rows(client, token,
                                 "/rest/v1/import_shipments?select=id,reference&id=eq." + keep_uuid_chars(ids.import_id) +
                                     "&business_id=eq." + keep_uuid_chars(business_id));
  if (!earlier) return std::unexpected(earlier.error());
  std::optional<std::string> reference;
  if (!earlier->empty() && (*earlier)[0].is_object() && (*earlier)[0].value("reference", Json()).is_string()) {
    reference = (*earlier)[0]["reference"].get<std::string>();
  } else {
    auto given = next_import_reference(client, token, business_id);
    if (!given) return std::unexpected(given.error());
    reference = std::move(*given);
    Json shipment = {{"id", ids.import_id},
                     {"business_id", std::string(business_id)},
                     {"reference", *reference},
                     {"status", "draft"},
                     {"mode", mode},
                     {"forwarder_id", nullptr},
                     {"status_dates", Json{{"draft", std::string(today)}}},
                     {"created_by", user_id ? Json(*user_id) : Json(nullptr)}};
    auto opened = insert_rows_once(client, token, "/rest/v1/import_shipments", shipment);
    if (!opened) return refused_by_row_rules(opened.error()) ? refuse(kImportNotOpened) : std::unexpected(opened.error());
    if (!first_row_id(*opened)) return refuse(kImportNotOpened);
  }
  const auto import_id = std::optional<std::string>(ids.import_id);

  Json order = {{"id", ids.goods_id},
                {"business_id", std::string(business_id)},
                {"supplier_id", *supplier},
                {"order_number", *reference},
                {"status", "draft"},
                {"sent_at", nullptr},
                {"order_date", std::string(today)},
                {"items", *items_it},
                {"subtotal", subtotal},
                {"tax_amount", 0},
                {"total", subtotal},
                {"sourcing_type", abroad ? "international" : "local"},
                {"currency_code", currency},
                {"exchange_rate", rate},
                {"usd_rate", usd_rate ? Json(*usd_rate) : Json(nullptr)},
                {"allocation_method", "value"},
                {"document_reference", nullptr},
                {"source_type", *doc_type},
                {"source_id", *doc_id},
                {"notes", notes ? Json(*notes) : Json(nullptr)},
                {"created_by", user_email ? Json(*user_email) : Json(nullptr)},
                {"import_goods_of", *import_id}};
  auto goods = insert_rows_once(client, token, "/rest/v1/cloud_purchase_orders", order);
  if (!goods) {
    // An order that may have landed is left for the retry, which finishes this import.
    if (may_have_landed(goods.error())) return std::unexpected(goods.error());
    // An import without its goods order is of no use: take it back; the order's error is the answer.
    (void)import_send(client, token, "DELETE", "/rest/v1/import_shipments?id=eq." + keep_uuid_chars(*import_id),
                      Json(nullptr), "return=minimal");
    return refused_by_row_rules(goods.error()) ? refuse(kGoodsNotSaved) : std::unexpected(goods.error());
  }
  const auto goods_id = first_row_id(*goods);
  if (!goods_id) return refuse(kGoodsNotSaved);
  const std::vector<std::string> linked{*goods_id};
  const std::vector<std::string> link_ids{ids.link_id};
  if (auto put = add_import_shipment_orders(client, token, business_id, *import_id, linked, link_ids); !put) {
    return std::unexpected(put.error());
  }
  if (incoterms) {
    auto patched = import_send(client, token, "PATCH",
                               "/rest/v1/cloud_purchase_orders?id=eq." + keep_uuid_chars(*goods_id),
                               Json{{"incoterms", *incoterms}}, "return=minimal");
    if (!patched) return std::unexpected(patched.error());
  }
  return Json{{"id", *import_id}, {"reference", *reference}, {"goodsId", *goods_id}};
}

}  // namespace pos
