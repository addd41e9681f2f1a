/*
 * Turns a filled-in form, an invoice, a till sale or a web-shop order into a delivery row, and
 * moves existing rows to delivered or cancelled. The makers settle the number and location, build
 * one JSON document and insert it. Manual creation, marking delivered and cancelling also write a
 * log row beside each status they set; the sale and web-order makers insert without one. Each
 * function returns at the first error with its earlier writes still in the transaction, so the
 * caller must roll back. Steps that another till may have overtaken carry a condition for the
 * push.
 */
#include "core/delivery/delivery_orders.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_address.hpp"
#include "core/delivery/delivery_lines.hpp"
#include "core/delivery/delivery_log.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/stock/locations.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kTable = "cloud_delivery_orders";
constexpr std::string_view kByHand = "Marked delivered by hand, without dispatch";

Json opt_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The trimmed text, or none when it is absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto t = trim_ws(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A copy of the key's value, or null when the document lacks it.
Json copied(const Json& doc, std::string_view key) {
  auto it = doc.find(key);
  return it == doc.end() ? Json(nullptr) : *it;
}

// The row of `table` when it is the business's; `missing` otherwise, for another business's row
// too, so a foreign id is answered like an unknown one.
StoreResult<Json> owned_row(Connection& c, std::string_view table, std::string_view business_id, std::string_view id,
                            std::string_view missing) {
  auto row = get_row(c, table, id);
  if (!row) return std::unexpected(row.error());
  // A row with no business_id yields an empty optional, which never equals the wanted id, so it is
  // refused as well.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error(missing));
  }
  return std::move(**row);
}

// Having no default location is not an error: the delivery is then stored with a null location.
// Only a failed lookup stops the caller.
StoreResult<Json> location_value(Connection& c, std::string_view business_id) {
  auto loc = default_location(c, business_id);
  if (!loc) return std::unexpected(loc.error());
  return *loc ? Json(**loc) : Json(nullptr);
}

}  // namespace

StoreResult<Json> create_delivery_row(Tx& c, const ManualDelivery& input) {
  // All input checks come before the first write, so a refused request has neither used up a
  // number nor stored a row.
  if (!input.items.is_array() || input.items.empty()) {
    return std::unexpected(store_error("A delivery needs at least one item."));
  }
  const std::string method = input.delivery_method.value_or("delivery");
  if (method != "delivery" && method != "pickup") {
    return std::unexpected(store_error("A delivery is either delivered or picked up."));
  }

  // The ids are trimmed once here, and the trimmed values are used for both the ownership check
  // and the stored row. An id of only spaces becomes none and is stored as null.
  const auto invoice_id = trimmed_or_none(input.invoice_id);
  const auto transaction_id = trimmed_or_none(input.transaction_id);
  const auto webshop_order_id = trimmed_or_none(input.webshop_order_id);
  // Linked documents and the location must be this business's own: an id from the page must not
  // tie a delivery to another business's invoice, sale, order or stock.
  struct Link {
    // This refers to the optionals declared above without copying them, so they must outlive the
    // loop.
    const std::optional<std::string>& id;
    std::string_view table;
    std::string_view missing;
  };
  for (const Link& link : {Link{invoice_id, "cloud_invoices", "That invoice is not here."},
                           Link{transaction_id, "cloud_transactions", "That sale is not here."},
                           Link{webshop_order_id, "cloud_webshop_orders", "That order is not here."}}) {
    if (!link.id) continue;
    if (auto row = owned_row(c, link.table, input.business_id, *link.id, link.missing); !row) {
      return std::unexpected(row.error());
    }
  }
  // Unlike the document ids, the location id is not trimmed. An empty string falls back to the
  // default location, but one made of spaces counts as given and has to pass the lookup.
  const bool location_given = input.location_id && !input.location_id->empty();
  if (location_given) {
    if (auto loc = business_location_row(c, input.business_id, *input.location_id); !loc) {
      return std::unexpected(loc.error());
    }
  }

  const auto ctx = make_change_context(input.by_user_id, input.business_id);
  std::string number;
  // An empty number counts as none given. A number from the caller is used exactly as it stands
  // and leaves the local series untouched.
  if (input.number && !input.number->empty()) {
    number = *input.number;
  } else {
    auto next = next_local_number(c, input.business_id, "DO");
    if (!next) return std::unexpected(next.error());
    number = std::move(*next);
  }
  Json location;
  if (location_given) {
    location = *input.location_id;
  } else {
    auto loc = location_value(c, input.business_id);
    if (!loc) return std::unexpected(loc.error());
    location = std::move(*loc);
  }

  Json doc = Json::object();
  doc["business_id"] = input.business_id;
  doc["invoice_id"] = opt_json(invoice_id);
  doc["transaction_id"] = opt_json(transaction_id);
  doc["webshop_order_id"] = opt_json(webshop_order_id);
  doc["location_id"] = std::move(location);
  doc["order_number"] = number;
  doc["status"] = "pending";
  doc["items"] = input.items;
  // The address may arrive as an object, a line of text or null, and is normalized before it is
  // stored. The items are stored as they came.
  doc["delivery_address"] = normalize_delivery_address(input.delivery_address);
  doc["delivery_method"] = method;
  doc["delivery_notes"] = opt_json(trimmed_or_none(input.notes));
  doc["delivery_deadline"] = opt_json(trimmed_or_none(input.delivery_deadline));
  doc["scheduled_pickup_time"] = opt_json(trimmed_or_none(input.scheduled_pickup_time));
  doc["carrier"] = opt_json(trimmed_or_none(input.carrier));
  doc["tracking_number"] = opt_json(trimmed_or_none(input.tracking_number));
  doc["shipping_label_data"] = input.shipping_label_data.value_or(Json(nullptr));

  auto stored = insert_row(c, ctx, kTable, std::move(doc), "Delivery " + number);
  if (!stored) return std::unexpected(stored.error());
  const std::string id(json_str(*stored, "id").value_or(""));

  // A field carried blank still says where the delivery came from.
  std::string message = "Delivery order created by hand";
  // The first field present decides the wording, so a delivery naming both an invoice and a sale
  // is logged as created for the invoice. The test is on the raw input and not on the trimmed ids.
  if (input.invoice_id) {
    message = "Delivery order created for an invoice";
  } else if (input.transaction_id) {
    message = "Delivery order created for a sale";
  } else if (input.webshop_order_id) {
    message = "Delivery order created for an order";
  }
  if (auto logged = record_delivery_update(c, ctx, input.business_id, id, "pending", message, opt_view(input.by));
      !logged) {
    return std::unexpected(logged.error());
  }

  // The row is inserted and logged as "pending" before it is handed on, because the assignment
  // needs the new row's id. With open_to_all and no driver, the assignment carries an empty driver
  // id. The caller then gets the result of the assignment and not the row as first stored.
  if (input.driver_user_id || input.open_to_all) {
    DeliveryAssignment assignment{.business_id = input.business_id,
                                  .delivery_id = id,
                                  .driver_user_id = input.driver_user_id,
                                  .minutes = input.minutes.value_or(30),
                                  .by = input.by,
                                  .by_user_id = input.by_user_id};
    return assign_delivery_row(c, ctx, assignment);
  }
  return stored;
}

// A delivery with no status is not done: the empty optional equals neither word.
bool delivery_is_done(const Json& delivery) {
  const auto status = json_str(delivery, "status");
  return status == std::optional<std::string_view>("delivered") || status == std::optional<std::string_view>("completed");
}

bool any_delivered(const std::vector<Json>& deliveries) {
  for (const auto& d : deliveries) {
    if (delivery_is_done(d)) return true;
  }
  return false;
}

// The work runs in a fixed order: check the document, read its deliveries, write the document,
// then write each open delivery, and for an invoice left with nothing delivered make a new one.
// The deliveries are read once, so later tests on them see their state from before this call.
StoreResult<std::vector<Json>> mark_delivered_row(Tx& c, const MarkDelivered& input) {
  const bool is_order = input.kind == "order";
  if (!is_order && input.kind != "invoice") {
    return std::unexpected(store_error("Only an order or an invoice is marked delivered."));
  }
  auto doc = owned_row(c, is_order ? "cloud_webshop_orders" : "cloud_invoices", input.business_id, input.id,
                       fmt::format("That {} is not here.", input.kind));
  if (!doc) return std::unexpected(doc.error());
  const auto status = json_str(*doc, "status");
  // A document without a status passes this loop, as only the listed words refuse it.
  for (std::string_view refused : {"void", "voided", "rejected", "cancelled", "expired"}) {
    if (status == std::optional<std::string_view>(refused)) {
      return std::unexpected(store_error(fmt::format("A cancelled {} is not delivered.", input.kind)));
    }
  }
  if (!is_order && is_quotation(*doc)) {
    return std::unexpected(store_error("A quote is not delivered; convert it to an invoice first."));
  }

  const std::string business_id(json_str(*doc, "business_id").value_or(""));
  const auto ctx = make_change_context(input.by_user_id, business_id);
  // One time is taken for the whole step, so the order's fulfilled_at and the delivered_at of its
  // deliveries are identical.
  const std::string now = now_text();

  auto linked = select_rows(c, kTable,
                            fmt::format("business_id = ?1 AND json_extract(data, '$.{}') = ?2",
                                        is_order ? "webshop_order_id" : "invoice_id"),
                            {business_id, input.id}, "id", kEveryRow, 0);
  if (!linked) return std::unexpected(linked.error());

  // The order or invoice goes first in the step's group, before its deliveries: a cancel that
  // reached the cloud first refuses it all (docs/second_till.md).
  if (is_order) {
    Json patch = Json::object();
    // An order that is already delivered or completed keeps its first fulfilled_at and
    // fulfilled_by, because the patch stays empty. The call below is still made, so the step keeps
    // its condition against a cancel and any open deliveries are still closed.
    if (status != std::optional<std::string_view>("delivered") && status != std::optional<std::string_view>("completed")) {
      patch["status"] = "delivered";
      patch["fulfilled_at"] = now;
      patch["fulfilled_by"] = opt_json(input.by);
    }
    if (auto updated = deliver_unless_cancelled(c, ctx, *doc, std::move(patch)); !updated) {
      return std::unexpected(updated.error());
    }
  } else {
    // An invoice already delivered, with nothing open left, is not written again.
    const bool open = std::ranges::any_of(*linked, [](const Json& d) {
      return !delivery_is_done(d) && json_str(d, "status") != std::optional<std::string_view>("cancelled");
    });
    // An invoice with one delivered and one cancelled delivery stops here with an empty result.
    // With one delivered and one pending it goes on and closes the pending one. With only
    // cancelled ones, or none at all, it goes on to make a new delivery.
    if (!open && any_delivered(*linked)) return std::vector<Json>{};
    // The empty patch sets no invoice field from here; the call is made for its condition, which
    // lets a cancel that got there first refuse the step.
    if (auto stamped =
            step_unless_cancelled(c, ctx, "cloud_invoices", *doc, Json::object(), kInvoiceDeliveredElsewhere);
        !stamped) {
      return std::unexpected(stamped.error());
    }
  }

  std::vector<Json> result;
  for (const auto& delivery : *linked) {
    // Done already (a "completed" one from the cloud too) or cancelled: left as it is.
    if (delivery_is_done(delivery) || json_str(delivery, "status") == std::optional<std::string_view>("cancelled")) {
      continue;
    }
    const std::string id(json_str(delivery, "id").value_or(""));
    Json patch = Json::object();
    patch["status"] = "delivered";
    patch["delivered_at"] = now;
    auto updated = update_row(c, ctx, kTable, id, std::move(patch),
                              "Delivery " + std::string(json_str(delivery, "order_number").value_or("")));
    if (!updated) return std::unexpected(updated.error());
    // Unless the other till cancelled this delivery first: the goods of a cancelled delivery stay.
    if (auto r = push_unless(c, kTable, id, "status", "cancelled", kDeliveryCancelledElsewhere); !r) {
      return std::unexpected(r.error());
    }
    if (auto logged = record_delivery_update(c, ctx, business_id, id, "delivered", kByHand, opt_view(input.by));
        !logged) {
      return std::unexpected(logged.error());
    }
    // The row is moved out last, once its log row is written, so the result holds just the
    // deliveries this call changed, in id order.
    result.push_back(std::move(*updated));
  }

  // An order without deliveries ends here with an empty result: only invoices get a delivery made
  // for them.
  if (is_order) return result;

  // Reaching past this line means the invoice had no deliveries or only cancelled ones. An invoice
  // with one pending delivery returns just that row, now delivered.
  if (!result.empty() || any_delivered(*linked)) return result;

  Json items = order_delivery_items(*doc);
  // This comes before a number is drawn, so an invoice with nothing to deliver does not advance
  // the series.
  if (items.empty()) return std::unexpected(store_error("The invoice has no items to deliver."));
  const std::string invoice_number(json_str(*doc, "invoice_number").value_or(""));
  std::string number;
  if (input.number && !input.number->empty()) {
    number = *input.number;
  } else {
    auto next = next_local_number(c, business_id, "DO");
    if (!next) return std::unexpected(next.error());
    number = std::move(*next);
  }
  Json address_source = copied(*doc, "delivery_address");
  // An invoice whose address is missing, null or plain text gets one built from the customer's
  // name and phone, so the delivery still says whom to contact.
  if (!address_source.is_object()) {
    address_source = Json::object();
    address_source["contactPerson"] = opt_json(json_string(*doc, "customer_name"));
    address_source["contactNo"] = opt_json(json_string(*doc, "customer_phone"));
  }
  // Only the exact word "delivery" counts; a missing method or any other word makes this a pickup.
  // Web-shop orders below lean the other way and default to delivery.
  const bool by_address = json_str(*doc, "delivery_method") == std::optional<std::string_view>("delivery");
  auto location = location_value(c, business_id);
  if (!location) return std::unexpected(location.error());

  Json made = Json::object();
  made["business_id"] = business_id;
  made["invoice_id"] = input.id;
  made["location_id"] = std::move(*location);
  made["order_number"] = number;
  // The new row starts out as delivered and never passes through "pending", so its only log row
  // from here is the delivered one.
  made["status"] = "delivered";
  made["delivered_at"] = now;
  made["items"] = std::move(items);
  made["delivery_address"] = normalize_delivery_address(address_source);
  made["delivery_method"] = by_address ? "delivery" : "pickup";
  made["delivery_notes"] = "Invoice " + invoice_number;
  auto stored = insert_row(c, ctx, kTable, std::move(made), "Delivery " + number);
  if (!stored) return std::unexpected(stored.error());
  if (auto logged = record_delivery_update(c, ctx, business_id, json_str(*stored, "id").value_or(""), "delivered",
                                           kByHand, opt_view(input.by));
      !logged) {
    return std::unexpected(logged.error());
  }
  // The id passed to the log is a view into this row, so the row may be moved only after logging
  // is done.
  result.push_back(std::move(*stored));
  return result;
}

// Nothing is refused here for missing fields: an absent business id or sale number becomes empty
// text. The items are converted from the sale's own lines, and only a failed location lookup or
// insert gives an error.
StoreResult<Json> delivery_from_sale(Tx& c, const ChangeContext& ctx, const Json& sale,
                                     const std::optional<Json>& customer, std::optional<std::string_view> number,
                                     std::optional<std::string_view> notes) {
  const std::string business_id(json_str(sale, "business_id").value_or(""));
  const std::string sale_number(json_str(sale, "transaction_number").value_or(""));
  const Json items = delivery_lines_from_sale_items(copied(sale, "items"));

  const Json no_customer = Json::object();
  const Json& cust = customer ? *customer : no_customer;
  // The customer row's name wins over the name typed on the sale, and "Walk-in" stands when
  // neither has one.
  std::string recipient = "Walk-in";
  if (auto name = json_str(cust, "name")) {
    recipient = *name;
  } else if (auto sale_name = json_str(sale, "customer_name")) {
    recipient = *sale_name;
  }
  const std::string mobile(json_str(cust, "mobile").value_or(""));
  std::optional<std::string> email;
  if (auto e = json_str(cust, "email"); e && !is_blank(*e)) email = std::string(trim_ws(*e));

  Json address = nullptr;
  const Json given = copied(sale, "delivery_address");
  // A text address is wrapped as the "formatted" field of a new object, and an object is copied so
  // the sale itself stays unchanged. With neither, the delivery's address is null and the
  // recipient details are not stored.
  if (given.is_string() || given.is_object()) {
    Json obj = given.is_object() ? given : Json::object();
    if (given.is_string()) obj["formatted"] = given;
    obj["recipientName"] = recipient;
    obj["phone"] = mobile;
    const auto own_email = json_str(obj, "email");
    // Recipient and phone replace whatever the address held, but the customer's email only fills a
    // gap: an address with its own non-blank email keeps it.
    if (email && (!own_email || is_blank(*own_email))) obj["email"] = *email;
    address = normalize_delivery_address(obj);
  }

  auto location = location_value(c, business_id);
  if (!location) return std::unexpected(location.error());
  std::optional<std::string> trimmed_notes;
  if (notes && !is_blank(*notes)) trimmed_notes = std::string(trim_ws(*notes));

  Json doc = Json::object();
  // The id the sale already names its delivery by, when it does.
  if (auto named = json_string(sale, "delivery_order_id"); named && !named->empty()) doc["id"] = *named;
  doc["business_id"] = business_id;
  doc["transaction_id"] = opt_json(json_string(sale, "id"));
  doc["location_id"] = std::move(*location);
  // Without a given number the delivery borrows the sale's: sale "S-12" gives "DO-S-12". No local
  // counter is read or advanced.
  doc["order_number"] = number && !number->empty() ? std::string(*number) : "DO-" + sale_number;
  doc["status"] = "pending";
  doc["items"] = items;
  doc["delivery_address"] = std::move(address);
  doc["delivery_method"] = "delivery";
  doc["delivery_notes"] = opt_json(trimmed_notes);
  return insert_row(c, ctx, kTable, std::move(doc), "Delivery for " + sale_number);
}

StoreResult<std::optional<Json>> delivery_for_web_order(Tx& c, const ChangeContext& ctx, const Json& order,
                                                        std::optional<std::string_view> number) {
  if (json_str(order, "status") == std::optional<std::string_view>("cancelled")) return std::optional<Json>();
  const std::string business_id(json_str(order, "business_id").value_or(""));
  const std::string order_id(json_str(order, "id").value_or(""));
  // The lookup makes this call repeatable: a second call for the same order returns the stored
  // delivery and inserts nothing. If the order has several, the one with the lowest id is given. A
  // cancelled delivery counts too, so it is not replaced by a new one.
  auto existing = select_rows(c, kTable, "business_id = ?1 AND json_extract(data, '$.webshop_order_id') = ?2",
                              {business_id, order_id}, "id", 1, 0);
  if (!existing) return std::unexpected(existing.error());
  if (!existing->empty()) return std::optional<Json>(std::move(existing->front()));

  const std::string order_number(json_str(order, "order_number").value_or(""));
  std::string method = "delivery";
  if (auto m = json_str(order, "delivery_method")) {
    std::string lower(*m);
    // Only ASCII capitals are lowered, by adding 32: 'P' (80) becomes 'p' (112). "Pickup" and
    // "COLLECTION" therefore both give "pickup", and any other word stays "delivery".
    for (auto& ch : lower) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    if (lower == "collection" || lower == "pickup") method = "pickup";
  }
  auto location = location_value(c, business_id);
  if (!location) return std::unexpected(location.error());

  Json doc = Json::object();
  doc["business_id"] = business_id;
  doc["webshop_order_id"] = order_id;
  doc["location_id"] = std::move(*location);
  doc["order_number"] = number && !number->empty() ? std::string(*number) : "DO-" + order_number;
  doc["status"] = "pending";
  doc["items"] = order_delivery_items(order);
  // The address is copied as the order holds it, without the normalizing that the other makers
  // apply. Fields the order lacks become null.
  doc["delivery_address"] = copied(order, "delivery_address");
  doc["delivery_method"] = method;
  doc["delivery_notes"] = copied(order, "notes");
  doc["delivery_deadline"] = copied(order, "estimated_delivery");
  doc["scheduled_pickup_time"] = copied(order, "scheduled_delivery_time");
  auto stored = insert_row(c, ctx, kTable, std::move(doc), "Delivery for " + order_number);
  if (!stored) return std::unexpected(stored.error());
  return std::optional<Json>(std::move(*stored));
}

StoreResult<void> cancel_web_order_delivery(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            std::string_view webshop_order_id, std::string_view note) {
  // With no matching delivery the loop does not run and the call succeeds without writing
  // anything, so it may be called for orders that never had one.
  auto open = select_rows(c, kTable,
                          "business_id = ?1 AND json_extract(data, '$.webshop_order_id') = ?2 AND "
                          "json_extract(data, '$.status') NOT IN ('delivered', 'cancelled')",
                          {std::string(business_id), std::string(webshop_order_id)}, "id", kEveryRow, 0);
  if (!open) return std::unexpected(open.error());
  for (const auto& delivery : *open) {
    const std::string id(json_str(delivery, "id").value_or(""));
    Json patch = Json::object();
    patch["status"] = "cancelled";
    patch["delivery_notes"] = std::string(note);
    // This must run before the patch is moved into the update, since it takes the patch along with
    // the delivery. What it returns goes into the log row below, which keeps the cleared amounts
    // on record.
    const Json cleared = clear_collected_cash(delivery, patch);
    if (auto updated = update_row(c, ctx, kTable, id, std::move(patch)); !updated) {
      return std::unexpected(updated.error());
    }
    // Unless the other till delivered it first: goods handed over are not cancelled here.
    if (auto r = push_unless(c, kTable, id, "status", "delivered", kDeliveryDeliveredElsewhere); !r) {
      return std::unexpected(r.error());
    }
    // No user name is logged for a cancel, but the log row still carries the user id from the
    // context when there is one.
    if (auto logged = record_delivery_update(c, ctx, business_id, id, "cancelled", note, std::nullopt, cleared);
        !logged) {
      return std::unexpected(logged.error());
    }
  }
  return {};
}

}  // namespace pos
