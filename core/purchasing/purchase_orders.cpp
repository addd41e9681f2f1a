/*
 * Creates, edits, links, copies, moves through its statuses and deletes a purchase order, each
 * step checking the order's business and state before it writes. An order's documents are kept in
 * two places: one source in the order's own `source_type` and `source_id`, the others as rows of a
 * link table. po_link_plan makes that split when an order is saved and joins the two again for
 * display. Edits, status steps and deletes are tied to the version of the order read first, so a
 * change made on another till in between refuses them. Several functions write more than one row,
 * so they rely on the caller's transaction to undo a partial result.
 */
#include "core/purchasing/purchase_orders.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/purchasing/po_lines.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Price requests live in this table too, as rows in status "enquiry", so code that changes an
// order has to check for that status.
constexpr std::string_view kPurchaseOrdersTable = "cloud_purchase_orders";
constexpr std::string_view kPoLinksTable = "cloud_purchase_order_links";
constexpr std::string_view kPoOrderMissing = "That order is not here.";

// The types first_bad_po_link accepts. A new type also needs its wording in default_link_label,
// and a place in is_po_source_type if it can be an order's source.
constexpr std::array<std::string_view, 6> kPoLinkTypes = {"quote",   "order",         "invoice",
                                                           "payment_link", "solar_project", "installment_plan"};
// Held in upper case. save_po_row trims and upper-cases the typed code before looking it up, so "
// fob" finds "FOB".
constexpr std::array<std::string_view, 11> kIncoterms = {"EXW", "FCA", "FAS", "FOB", "CFR", "CIF",
                                                         "CPT", "CIP", "DAP", "DPU", "DDP"};

// The types that can fill an order's `source_type`. The other link types, such as "order" or
// "payment_link", are kept only as link rows.
bool is_po_source_type(std::string_view type) {
  return type == "quote" || type == "invoice" || type == "installment_plan";
}

std::string po_number_text(const Json& order) { return json_string(order, "order_number").value_or(""); }

// The status an order is judged by: its text, "draft" without one.
std::string po_status_of(const Json& order) { return json_string(order, "status").value_or("draft"); }

// Marks an order that carries an import's goods. save_po_row refuses to edit such an order, and
// set_po_status lets it only be cancelled. A null under the key does not count.
bool has_import_goods(const Json& order) {
  const auto it = order.find("import_goods_of");
  return it != order.end() && it->is_string();
}

// The characters go through unsigned char because std::toupper is undefined for negative values,
// which a plain char can hold for non-ASCII bytes.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return out;
}

// An absent value becomes an explicit null, so in an update it overwrites what was stored. The
// text is not trimmed, and an empty one stays an empty text.
Json po_opt_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A line as stored: the stored copy with the form's keys over it.
Json po_item_from_line(const PoLine& line, const std::map<std::string, Json, std::less<>>& stored) {
  // A line without an id gets a new one, so later edits can find it again. An id that matches no
  // stored line is kept, and the line starts from an empty object.
  const std::string line_id = line.id ? *line.id : new_id();
  Json item = Json::object();
  // Starting from the stored copy keeps the keys the form does not know about, which would
  // otherwise be lost on each edit.
  if (const auto it = stored.find(line_id); it != stored.end()) item = it->second;
  item["id"] = line_id;
  item["productId"] = po_opt_text(line.product_id);
  // The name goes under both keys, so neither is left with an older name from the stored copy.
  item["productName"] = line.name;
  item["name"] = line.name;
  item["description"] = trimmed_or_null(line.description ? std::optional<std::string_view>(*line.description)
                                                         : std::nullopt);
  item["sku"] = po_opt_text(line.sku);
  item["orderedQuantity"] = finite_or_null(line.ordered_quantity);
  item["receivedQuantity"] = finite_or_null(line.received_quantity);
  item["costPerUnit"] = finite_or_null(line.cost_per_unit);
  item["unit"] = po_opt_text(line.unit);
  item["unitQuantity"] = finite_or_null(line.unit_quantity);
  item["weight"] = finite_or_null(line.weight);
  item["availableQuantity"] = line.available_quantity ? finite_or_null(*line.available_quantity) : Json(nullptr);
  // Rounded for this line alone. The order's subtotal is rounded once over the unrounded products,
  // so it can differ slightly from the sum of these totals.
  item["total"] = finite_or_null(round_money(line.ordered_quantity * line.cost_per_unit));
  return item;
}

// The business narrows the read to the index on (business_id, purchase_order_id); an order's link
// rows are always of the order's business.
StoreResult<std::vector<Json>> order_link_rows(Connection& c, std::string_view business_id, std::string_view order_id) {
  return select_rows(c, kPoLinksTable, "business_id = ?1 AND json_extract(data, '$.purchase_order_id') = ?2",
                     {std::string(business_id), std::string(order_id)}, "id", kEveryRow, 0);
}

std::string text_or_empty(const Json& row, std::string_view key) { return json_string(row, key).value_or(""); }

// A linked document of the open business, or none.
StoreResult<std::optional<Json>> linked_document(Connection& c, std::string_view table, std::string_view business_id,
                                                 std::string_view id) {
  // Only a failed read is an error. A document that is gone or belongs to another business gives
  // an empty result, so po_links_view can still list the link.
  auto row = get_row(c, table, id);
  if (!row) return std::unexpected(std::move(row.error()));
  return own_business_row(std::move(*row), business_id);
}

// The last answer can be reached: po_links_view takes types from stored rows without checking them
// against kPoLinkTypes.
std::string_view default_link_label(std::string_view type) {
  if (type == "quote") return "Quote";
  if (type == "order") return "Sales order";
  if (type == "invoice") return "Invoice";
  if (type == "payment_link") return "Payment link";
  if (type == "solar_project") return "Solar project";
  if (type == "installment_plan") return "Installment plan";
  return "Document";
}

// A number kept as text does not count, not even "5".
bool positive_number(const Json& value) { return value.is_number() && value.get<double>() > 0; }

}  // namespace

// Only the type and the id are required. Of the rest, saving keeps just the label; the customer,
// total and currency are read from the linked document when the links are shown.
const RecordReader<PoLink>& PoLink::json_reader() {
  static const auto reader = RecordReader<PoLink>("PoLink")
                                 .required("type", &PoLink::type)
                                 .required("id", &PoLink::id)
                                 .optional("label", &PoLink::label)
                                 .optional("customer", &PoLink::customer)
                                 .optional("total", &PoLink::total)
                                 .optional("currency", &PoLink::currency);
  return reader;
}

// The name may come as "name" or "productName". A line that leaves them out has nothing received,
// a unit quantity of 1 and no weight.
const RecordReader<PoLine>& PoLine::json_reader() {
  static const auto reader = RecordReader<PoLine>("PoLine")
                                 .optional("id", &PoLine::id)
                                 .optional("productId", &PoLine::product_id)
                                 .required("name", &PoLine::name)
                                 .alias("productName")
                                 .optional("description", &PoLine::description)
                                 .optional("sku", &PoLine::sku)
                                 .required("orderedQuantity", &PoLine::ordered_quantity)
                                 .with_default("receivedQuantity", &PoLine::received_quantity, 0.0)
                                 .required("costPerUnit", &PoLine::cost_per_unit)
                                 .optional("unit", &PoLine::unit)
                                 .with_default("unitQuantity", &PoLine::unit_quantity, 1.0)
                                 .with_default("weight", &PoLine::weight, 0.0)
                                 .optional("availableQuantity", &PoLine::available_quantity);
  return reader;
}

// For several fields, absent and empty mean different things to save_po_row: absent `links` leave
// the stored ones alone, while an empty list removes them. `orderNumber` is the typed number and
// is checked against other orders; `number` is used only for a new order that has no typed one.
const RecordReader<PoInput>& PoInput::json_reader() {
  static const auto reader = RecordReader<PoInput>("PoInput")
                                 .optional("id", &PoInput::id)
                                 .required("businessId", &PoInput::business_id)
                                 .optional("supplierId", &PoInput::supplier_id)
                                 .required("lines", &PoInput::lines)
                                 .optional("orderDate", &PoInput::order_date)
                                 .optional("expectedDate", &PoInput::expected_date)
                                 .optional("currencyCode", &PoInput::currency_code)
                                 .optional("exchangeRate", &PoInput::exchange_rate)
                                 .optional("allocationMethod", &PoInput::allocation_method)
                                 .with_default("taxAmount", &PoInput::tax_amount, 0.0)
                                 .optional("notes", &PoInput::notes)
                                 .optional("documentReference", &PoInput::document_reference)
                                 .optional("userId", &PoInput::user_id)
                                 .optional("number", &PoInput::number)
                                 .optional("orderNumber", &PoInput::order_number)
                                 .optional("sourcingType", &PoInput::sourcing_type)
                                 .optional("incoterms", &PoInput::incoterms)
                                 .optional("usdRate", &PoInput::usd_rate)
                                 .optional("links", &PoInput::links);
  return reader;
}

OrderedJson write_po_links(const std::vector<PoLink>& links) {
  OrderedJson out = OrderedJson::array();
  for (const auto& link : links) {
    OrderedJson row = OrderedJson::object();
    row["type"] = link.type;
    row["id"] = link.id;
    row["label"] = ordered_text_or_null(link.label);
    row["customer"] = ordered_text_or_null(link.customer);
    // JSON has no infinity or NaN, so a total that is not finite is written as null.
    row["total"] = link.total && std::isfinite(*link.total) ? OrderedJson(*link.total) : OrderedJson(nullptr);
    row["currency"] = ordered_text_or_null(link.currency);
    out.push_back(std::move(row));
  }
  return out;
}

// Returns the offending link itself, so the caller can name its type in the refusal. The match is
// case-sensitive: "Quote" is refused.
std::optional<PoLink> first_bad_po_link(const std::vector<PoLink>& links) {
  for (const auto& link : links) {
    if (std::ranges::find(kPoLinkTypes, link.type) == kPoLinkTypes.end()) return link;
  }
  return std::nullopt;
}

// Splits links into the order's source, which is the first one of a source type, and the remaining
// distinct ones in their given order. From order 7, invoice 3, quote 9, invoice 3 the source is
// invoice 3 and the rest are order 7 and quote 9.
std::pair<std::optional<PoLink>, std::vector<PoLink>> po_link_plan(const std::vector<PoLink>& links) {
  std::optional<PoLink> source;
  for (const auto& link : links) {
    if (is_po_source_type(link.type)) {
      source = link;
      break;
    }
  }
  std::set<std::pair<std::string, std::string>> seen;
  // Marking the source as seen keeps it out of the second list, so it does not get a link row as
  // well.
  if (source) seen.emplace(source->type, source->id);
  std::vector<PoLink> distinct;
  for (const auto& link : links) {
    // emplace reports false for a pair already seen, so of two equal links the first stays, with
    // its label.
    if (seen.emplace(link.type, link.id).second) distinct.push_back(link);
  }
  return {std::move(source), std::move(distinct)};
}

// Shared by the functions that act on an existing order. The error has the same wording whatever
// the reason the order is not available to this business.
StoreResult<Json> business_order_row(Connection& c, std::string_view business_id, std::string_view order_id) {
  auto row = get_row(c, kPurchaseOrdersTable, order_id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto own = own_business_row(std::move(*row), business_id);
  if (!own) return std::unexpected(store_error(std::string(kPoOrderMissing)));
  return std::move(*own);
}

// Builds the whole row in memory first, refusing bad input on the way, then inserts or updates it,
// and writes the links last. `input.id` decides between a new order and an edit.
StoreResult<Json> save_po_row(Tx& c, const PoInput& input) {
  if (input.lines.empty()) return std::unexpected(store_error("Add at least one line."));
  const ChangeContext ctx = make_change_context(input.user_id, input.business_id);
  auto business_read = get_row(c, "businesses", input.business_id);
  if (!business_read) return std::unexpected(std::move(business_read.error()));
  const Json business = *business_read ? std::move(**business_read) : Json::object();

  // Stays empty for a new order and also for an id that is not found. The missing order is
  // reported only at the update below, so a bad field is reported before it.
  std::optional<Json> stored;
  std::map<std::string, Json, std::less<>> stored_lines;
  if (input.id) {
    auto row = get_row(c, kPurchaseOrdersTable, *input.id);
    if (!row) return std::unexpected(std::move(row.error()));
    stored = own_business_row(std::move(*row), input.business_id);
    if (stored) {
      // The status check before the update would refuse an enquiry too, but with advice that does
      // not fit a price request.
      if (json_str(*stored, "status") == std::optional<std::string_view>("enquiry")) {
        return std::unexpected(store_error("A price request is edited on the web app, where the supplier's reply is."));
      }
      // This needs a check of its own, because an order with import goods may still be a draft and
      // would pass the status check below.
      if (has_import_goods(*stored)) {
        return std::unexpected(store_error("An import's goods are edited on the import, in the web app."));
      }
      const auto items = stored->find("items");
      // Indexed by line id so po_item_from_line can lay the form over the stored line. For a new
      // order the map stays empty.
      if (items != stored->end()) stored_lines = rows_by_id(json_elements(*items));
    }
  }

  Json items = Json::array();
  double sum = 0;
  for (const auto& line : input.lines) {
    items.push_back(po_item_from_line(line, stored_lines));
    sum += line.ordered_quantity * line.cost_per_unit;
  }
  // Rounded after adding up, not line by line. With 3 at 10 and 2 at 4 the subtotal is 38, and a
  // tax of 2 makes the total 40.
  const double subtotal = round_money(sum);
  Json doc = {{"supplier_id", po_opt_text(input.supplier_id)},
              {"items", std::move(items)},
              {"subtotal", finite_or_null(subtotal)},
              {"tax_amount", finite_or_null(input.tax_amount)},
              {"total", finite_or_null(round_money(subtotal + input.tax_amount))},
              {"expected_date", po_opt_text(input.expected_date)},
              {"notes", po_opt_text(input.notes)},
              {"document_reference", po_opt_text(input.document_reference)}};
  doc["order_date"] = input.order_date ? *input.order_date : today_in_zone(row_timezone(business));
  // The order of choice is the currency given, then the business's own, then the country's, so the
  // row always names one.
  if (input.currency_code) {
    doc["currency_code"] = *input.currency_code;
  } else if (auto currency = row_currency_text(business)) {
    doc["currency_code"] = *currency;
  } else {
    doc["currency_code"] = country_currency();
  }
  // An edit that gives no rate keeps the stored one. The rate is 1 only when there is neither a
  // given nor a stored number.
  if (input.exchange_rate) {
    doc["exchange_rate"] = finite_or_null(*input.exchange_rate);
  } else if (auto rate = stored ? json_f64(*stored, "exchange_rate") : std::nullopt) {
    doc["exchange_rate"] = *rate;
  } else {
    doc["exchange_rate"] = 1;
  }

  std::optional<std::string> user_number;
  // A blank number counts as not given: a new order then takes another number below, and an edited
  // one keeps the number it has.
  if (input.order_number) {
    const std::string wanted(trim_ws(*input.order_number));
    if (!wanted.empty()) {
      // Both sides are lower-cased, so "po-7" clashes with "PO-7". Two rows are enough, because at
      // most one of them can be the order being edited.
      auto same = select_rows(c, kPurchaseOrdersTable,
                              "business_id = ?1 AND lower(json_extract(data, '$.order_number')) = lower(?2)",
                              {input.business_id, wanted}, "id", 2, 0);
      if (!same) return std::unexpected(std::move(same.error()));
      for (const auto& row : *same) {
        const auto row_id = json_str(row, "id");
        // Typing an order's own number again is allowed: on an edit only a row with a different id
        // clashes. A new order clashes with whatever is found.
        const bool other = input.id ? row_id != std::optional<std::string_view>(*input.id) : row_id.has_value();
        if (other) return std::unexpected(store_error("Another order is already numbered " + wanted + "."));
      }
      doc["order_number"] = wanted;
      user_number = wanted;
    }
  }
  // When no method is given, an edit leaves the stored one untouched, and a new order gets "value"
  // before it is inserted.
  if (input.allocation_method) {
    const auto& method = *input.allocation_method;
    if (method != "value" && method != "weight" && method != "quantity") {
      return std::unexpected(store_error("Landed costs cannot be spread by " + method + "."));
    }
    doc["allocation_method"] = method;
  }
  // The sourcing type, Incoterms code and dollar rate go together. Without a sourcing type the
  // other two are not read and the stored values stay; with one, a code or rate left out is stored
  // as null.
  if (input.sourcing_type) {
    const auto& sourcing = *input.sourcing_type;
    if (sourcing != "local" && sourcing != "international") {
      return std::unexpected(store_error("An order is local or international, not " + sourcing + "."));
    }
    doc["sourcing_type"] = sourcing;
    std::optional<std::string> rule;
    if (input.incoterms) {
      std::string code = upper_ascii(trim_ws(*input.incoterms));
      if (!code.empty()) {
        // An unknown code is refused for a local order as well, although a local order does not
        // keep its code.
        if (std::ranges::find(kIncoterms, code) == kIncoterms.end()) {
          return std::unexpected(store_error(code + " is not one of the Incoterms."));
        }
        rule = std::move(code);
      }
    }
    // Turning an order local clears the code it had as an international one.
    doc["incoterms"] = sourcing == "international" ? po_opt_text(rule) : Json(nullptr);
    // Written as "not above zero" so that NaN is refused too; a plain `<= 0` would let it through.
    if (input.usd_rate && !(*input.usd_rate > 0)) {
      return std::unexpected(store_error("The rate to US dollars is more than nothing."));
    }
    doc["usd_rate"] = input.usd_rate ? Json(*input.usd_rate) : Json(nullptr);
  }
  std::vector<PoLink> distinct_links;
  // With no `links` at all the source and the link rows stay as they are. An empty list sets both
  // source fields to null and makes replace_po_links remove every row.
  if (input.links) {
    if (auto bad = first_bad_po_link(*input.links)) {
      return std::unexpected(store_error("An order cannot be linked to a " + bad->type + "."));
    }
    auto [source, distinct] = po_link_plan(*input.links);
    doc["source_type"] = source ? Json(source->type) : Json(nullptr);
    doc["source_id"] = source ? Json(source->id) : Json(nullptr);
    distinct_links = std::move(distinct);
  }

  StoreResult<Json> written;
  if (!input.id) {
    std::string number;
    // The typed number comes first, then the one the caller passed along, and the local series is
    // asked only when there is neither.
    if (user_number) {
      number = *user_number;
    } else if (input.number && !input.number->empty()) {
      number = *input.number;
    } else {
      auto next = next_local_number(c, input.business_id, "PO");
      if (!next) return std::unexpected(std::move(next.error()));
      number = std::move(*next);
    }
    doc["business_id"] = input.business_id;
    doc["order_number"] = number;
    doc["status"] = "draft";
    doc["created_by"] = po_opt_text(input.user_id);
    // Filled in only here, so that an edit without a method does not reset the stored one to
    // "value".
    if (!doc.contains("allocation_method")) doc["allocation_method"] = "value";
    doc["sent_via_email"] = false;
    written = insert_row(c, ctx, kPurchaseOrdersTable, std::move(doc), "Purchase order " + number);
  } else {
    if (!stored) return std::unexpected(store_error(std::string(kPoOrderMissing)));
    const std::string status = json_string(*stored, "status").value_or("");
    // Past these two statuses the lines are fixed. set_po_status can send an order back to draft
    // only from "pending_approval".
    if (status != "draft" && status != "pending_approval") {
      return std::unexpected(store_error(
          "An order is edited only while it is a draft or waiting for approval. Send it back to draft first, if it "
          "has not gone to the supplier."));
    }
    // The change entry names the order by the number it had before this edit, even when the edit
    // gives it a new one.
    written = update_row(c, ctx, kPurchaseOrdersTable, *input.id, std::move(doc), "Purchase order " + po_number_text(*stored));
    if (!written) return written;
    // The edit writes the order's lines from this till's copy: it lands only on that copy.
    if (auto r = push_if_unchanged(c, kPurchaseOrdersTable, *input.id, stored->value("updated_at", Json(nullptr)),
                                   kPurchaseOrderChangedElsewhere);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (!written) return written;
  // Runs after the order is written, because a new order's id is known only from the stored row.
  if (input.links) {
    auto linked = replace_po_links(c, ctx, input.business_id, text_or_empty(*written, "id"), distinct_links);
    if (!linked) return std::unexpected(std::move(linked.error()));
  }
  return written;
}

// Changes only what differs. With quote 1 and order 2 stored and order 2 and invoice 3 wanted, it
// deletes quote 1, adds invoice 3 and leaves the row of order 2 as it is, label included. `links`
// must hold no duplicates, as po_link_plan ensures, because new links are compared only with the
// rows read at the start.
StoreResult<void> replace_po_links(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                   std::string_view order_id, const std::vector<PoLink>& links) {
  auto rows = order_link_rows(c, business_id, order_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (const auto& row : *rows) {
    const std::string type = text_or_empty(row, "doc_type");
    const std::string doc = text_or_empty(row, "doc_id");
    const bool wanted = std::ranges::any_of(links, [&](const PoLink& l) { return l.type == type && l.id == doc; });
    const auto row_id = json_str(row, "id");
    // A row without a text id cannot be addressed for deletion, so it is passed over.
    if (wanted || !row_id) continue;
    if (auto gone = delete_row(c, ctx, kPoLinksTable, *row_id, DeleteWay::on_version(kOrderLinkChangedElsewhere)); !gone) return gone;
  }
  for (const auto& link : links) {
    // `rows` still lists the rows deleted above, but those matched no wanted link, so they cannot
    // hide one here.
    const bool stored = std::ranges::any_of(*rows, [&](const Json& row) {
      return json_str(row, "doc_type") == std::optional<std::string_view>(link.type) &&
             json_str(row, "doc_id") == std::optional<std::string_view>(link.id);
    });
    if (stored) continue;
    // The customer, total and currency are not stored, since they would go stale; po_links_view
    // reads them afresh.
    Json row = {{"business_id", std::string(business_id)},
                {"purchase_order_id", std::string(order_id)},
                {"doc_type", link.type},
                {"doc_id", link.id},
                {"label", trimmed_or_null(link.label ? std::optional<std::string_view>(*link.label) : std::nullopt)},
                {"created_by", po_opt_text(ctx.user_id)}};
    if (auto added = insert_row(c, ctx, kPoLinksTable, std::move(row)); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  return {};
}

// Lists the order's source first and the other links after it, each with a label and, for quotes,
// invoices and instalment plans that can be read, current details from the document.
StoreResult<std::vector<PoLink>> po_links_view(Connection& c, std::string_view business_id, std::string_view order_id) {
  auto order = business_order_row(c, business_id, order_id);
  if (!order) return std::unexpected(std::move(order.error()));
  std::vector<PoLink> entries;
  const auto source_type = json_string(*order, "source_type");
  const auto source_id = json_string(*order, "source_id");
  // Put in first so that po_link_plan picks it as the source again and drops a link row that
  // repeats it. A type without an id, or an id without a type, is no source.
  if (source_type && source_id) entries.push_back(PoLink{.type = *source_type, .id = *source_id});
  auto rows = order_link_rows(c, business_id, order_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Oldest first by the stored text. The sort is stable, so rows with the same time keep the id
  // order they were read in, and rows without a time come first.
  std::ranges::stable_sort(*rows, {}, [](const Json& row) { return text_or_empty(row, "created_at"); });
  for (const auto& row : *rows) {
    entries.push_back(PoLink{.type = text_or_empty(row, "doc_type"),
                             .id = text_or_empty(row, "doc_id"),
                             .label = json_string(row, "label")});
  }
  // When the order has no source of its own, the oldest link row of a source type moves to the
  // front.
  auto [first, rest] = po_link_plan(entries);
  std::vector<PoLink> view;
  if (first) view.push_back(std::move(*first));
  for (auto& link : rest) view.push_back(std::move(link));
  for (auto& link : view) {
    // Quotes and invoices are kept in the same table, so one read serves both.
    if (link.type == "quote" || link.type == "invoice") {
      auto doc = linked_document(c, "cloud_invoices", business_id, link.id);
      if (!doc) return std::unexpected(std::move(doc.error()));
      if (*doc) {
        // The document's current number replaces the stored label, which stays only when the
        // document has no number or cannot be found.
        if (auto number = json_string(**doc, "invoice_number")) link.label = std::move(number);
        link.customer = json_string(**doc, "customer_name");
        const auto total = (*doc)->find("total");
        link.total = total != (*doc)->end() && total->is_number() ? std::optional<double>(total->get<double>())
                                                                   : std::nullopt;
        link.currency = json_string(**doc, "currency");
      }
    } else if (link.type == "installment_plan") {
      auto plan = linked_document(c, "cloud_installment_plans", business_id, link.id);
      if (!plan) return std::unexpected(std::move(plan.error()));
      if (*plan) {
        if (auto label = json_string_any(**plan, {"reference", "plan_code"})) link.label = std::move(label);
        link.customer = json_string(**plan, "borrower_full_name");
        link.total = std::nullopt;
        // `grand_total` is preferred, and `total_amount` is used when the first is missing or not
        // a number. With neither, the link has no total.
        for (const auto key : {"grand_total", "total_amount"}) {
          const auto it = (*plan)->find(key);
          if (it != (*plan)->end() && it->is_number()) {
            link.total = it->get<double>();
            break;
          }
        }
      }
    }
    // Reached without a label when the link was stored without one and its document gave none, so
    // every link shown has some wording.
    if (!link.label) link.label = std::string(default_link_label(link.type));
  }
  return view;
}

// Looks up which statuses may lead to the wanted one, then checks that the order is in one of
// them. Only after that is the status written, with its time stamp where there is one.
StoreResult<Json> set_po_status(Tx& c, std::string_view business_id, std::string_view order_id,
                                std::string_view status, const std::optional<std::string>& user_id) {
  auto order = business_order_row(c, business_id, order_id);
  if (!order) return std::unexpected(std::move(order.error()));
  const ChangeContext ctx =
      make_change_context(user_id, json_string(*order, "business_id").value_or(""));
  const std::string current = po_status_of(*order);
  const bool enquiry = current == "enquiry";
  // A price request becomes an order only through confirm_price_request_row, which also closes its
  // competitors; setting the status here would leave those open. Cancelling is the one step open
  // to both kinds.
  if ((enquiry || has_import_goods(*order)) && status != "cancelled") {
    return std::unexpected(store_error(enquiry ? "Confirm the price request as an order first."
                                               : "These goods move with their import, on the web app."));
  }
  std::vector<std::string_view> allowed;
  // Used for "approved" and "sent", which set no wording of their own.
  std::string refusal = "The order has moved on from there.";
  if (status == "pending_approval") {
    allowed = {"draft"};
    refusal = "Only a draft is submitted for approval.";
  } else if (status == "draft") {
    allowed = {"pending_approval"};
    refusal = "Only an order waiting for approval is sent back to draft.";
  } else if (status == "approved") {
    // "approved" and "sent" can follow each other in either order, so an order already sent can
    // still be marked approved.
    allowed = {"draft", "pending_approval", "sent"};
  } else if (status == "sent") {
    allowed = {"draft", "pending_approval", "approved"};
  } else if (status == "in_transit") {
    allowed = {"approved", "sent"};
    refusal = "Only an approved or sent order is in transit.";
  } else if (status == "cancelled") {
    // The list below would refuse these two as well; this check is here to give the reason.
    if (current == "partial" || current == "received") {
      return std::unexpected(store_error("Stock has been received against this order; it cannot be cancelled."));
    }
    allowed = {"enquiry", "draft", "pending_approval", "approved", "sent", "in_transit"};
  } else if (status == "partial" || status == "received") {
    // These statuses follow from goods being booked in, so setting them here would claim a receipt
    // that was not recorded.
    return std::unexpected(store_error(std::string(status) + " is set by receiving, not by hand."));
  } else {
    return std::unexpected(store_error("An order cannot be set to " + std::string(status) + "."));
  }
  // No list contains its own target, so repeating a step is refused: an order already "sent"
  // cannot be set to "sent" again, and its `sent_at` is not overwritten.
  if (std::ranges::find(allowed, current) == allowed.end()) return std::unexpected(store_error(refusal));
  Json patch = {{"status", std::string(status)}};
  const std::string now = now_text();
  // Only the stamp of the step being taken is set. Sending an approved order leaves `approved_at`
  // and `approved_by` as they were.
  if (status == "approved") {
    patch["approved_at"] = now;
    patch["approved_by"] = po_opt_text(user_id);
  } else if (status == "sent") {
    patch["sent_at"] = now;
  }
  auto written =
      update_row(c, ctx, kPurchaseOrdersTable, order_id, std::move(patch), "Purchase order " + po_number_text(*order));
  if (!written) return written;
  // A step taken on the order as this till saw it: a receipt or step the other till made first
  // refuses it (a cancel after a receipt would leave received stock on a cancelled order).
  if (auto r = push_if_unchanged(c, kPurchaseOrdersTable, order_id, order->value("updated_at", Json(nullptr)),
                                 kPurchaseOrderChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }
  return written;
}

// Makes a new draft from an order in whatever status it is. The copy has today's date and its own
// number, and it does not take over the source document, the links, the document reference or the
// expected date.
StoreResult<Json> duplicate_po(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                               std::string_view order_id, const std::optional<std::string>& number) {
  auto source = business_order_row(c, business_id, order_id);
  if (!source) return std::unexpected(std::move(source.error()));
  const Json keyed = po_line_items(*source);
  const auto items = keyed.find("items");
  std::vector<Json> lines = items != keyed.end() ? copied_po_lines(*items) : std::vector<Json>{};
  std::string new_number;
  // A number handed in is used as it is; the local series is asked only when it is absent or
  // empty.
  if (number && !number->empty()) {
    new_number = *number;
  } else {
    auto next = next_local_number(c, business_id, "PO");
    if (!next) return std::unexpected(std::move(next.error()));
    new_number = std::move(*next);
  }
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  const Json business_row = *business ? std::move(**business) : Json::object();
  Json copy = {{"business_id", std::string(business_id)},
               {"order_number", new_number},
               {"status", "draft"},
               {"items", std::move(lines)},
               {"order_date", today_in_zone(row_timezone(business_row))},
               {"created_by", po_opt_text(ctx.user_id)},
               {"sent_via_email", false}};
  // The totals are copied, not worked out again. Null values are skipped, so the copy lacks those
  // keys instead of holding nulls.
  for (const auto key : {"supplier_id", "subtotal", "tax_amount", "total", "currency_code", "exchange_rate", "usd_rate",
                         "allocation_method", "sourcing_type", "incoterms", "notes"}) {
    const auto it = source->find(key);
    if (it != source->end() && !it->is_null()) copy[key] = *it;
  }
  return insert_row(c, ctx, kPurchaseOrdersTable, std::move(copy),
                    "Purchase order " + new_number + ", a copy of " + po_number_text(*source));
}

// Deletes an order only while nothing depends on it: no goods received and no bill made against
// it. Its landed costs go with it.
StoreResult<void> delete_po_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                std::string_view order_id) {
  auto order = business_order_row(c, business_id, order_id);
  if (!order) return std::unexpected(std::move(order.error()));
  const auto status = json_str(*order, "status");
  // Receipt is judged in two ways, by the status and by the lines. An order still marked "sent"
  // with one line whose `receivedQuantity` is 2 counts as received.
  bool goods = status == std::optional<std::string_view>("partial") || status == std::optional<std::string_view>("received");
  if (const auto items = order->find("items"); items != order->end()) {
    for (const auto* line : object_items(json_elements(*items))) {
      const auto got = line->find("receivedQuantity");
      if (got != line->end() && positive_number(*got)) goods = true;
    }
  }
  if (goods) {
    return std::unexpected(
        store_error("Goods have arrived against this order. Cancel it instead; what came in stays on record."));
  }
  // A bill points at its order by id, so deleting the order first would leave the bill linked to
  // nothing.
  auto bills = count_rows(c, "cloud_supplier_bills",
                          "business_id = ?1 AND json_extract(data, '$.linked_purchase_order_id') = ?2",
                          {std::string(business_id), std::string(order_id)});
  if (!bills) return std::unexpected(std::move(bills.error()));
  if (*bills > 0) {
    return std::unexpected(store_error("A bill is made against this order. Delete the bill first, or cancel the order."));
  }
  // The query names no business because the order id was already checked to be of this one.
  auto costs = select_rows(c, "po_landed_costs", "json_extract(data, '$.purchase_order_id') = ?1",
                           {std::string(order_id)}, "id", kEveryRow, 0);
  if (!costs) return std::unexpected(std::move(costs.error()));
  for (const auto& cost : *costs) {
    const auto id = json_str(cost, "id");
    if (!id) continue;
    // Removed before the order, without a version condition of their own; the condition is on the
    // order's delete below. If a later step fails, the caller's rollback has to bring these rows
    // back.
    if (auto gone = delete_row_tx(c, "po_landed_costs", *id); !gone) return gone;
  }
  // On the version read: an edit, step or receipt the other till made first refuses the delete.
  return delete_row(c, ctx, kPurchaseOrdersTable, order_id, DeleteWay::on_version(kPurchaseOrderDeletedElsewhere),
                    "Order " + po_number_text(*order) + " deleted");
}

}  // namespace pos
