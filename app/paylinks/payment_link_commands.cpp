/*
 * Answers the payment-link commands: listing, showing, creating, switching and deleting links, and
 * finding or making links for invoices, orders and instalment plans. Each command passes its
 * permission checks first, then takes a cloud token, then calls the cloud; documents and plans are
 * read from the local store, links from the cloud. Commands share no state here, so each call
 * reads its rows anew. Addresses are worked out on this side from the business's row, and new
 * links go through made_link so that a lost answer does not lead to a second link.
 */
#include "app/paylinks/payment_link_commands.hpp"

#include <cmath>
#include <future>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/installments/plan_mirror.hpp"
#include "app/paylinks/pay_link_address.hpp"
#include "app/paylinks/payment_link_figures.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/paylinks/paylinks_cloud.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/log.hpp"
#include "core/util/money.hpp"
#include "print/verification.hpp"

namespace pos {
namespace {

constexpr std::string_view kLinksTable = "cloud_payment_links";
constexpr std::string_view kPayLinksLog = "radidev_pos::paylinks";

// What a link command has passed: the open business, its local row when asked for, the token.
struct LinkAccess {
  std::string business_id;
  // Stays an empty object when the row was not asked for, so commands that build an address must
  // pass with_row.
  Json business = Json::object();
  std::string token;
};

// The gates in their order: the "payment links" role, owner or admin (when `action` is given) in
// the business that role was checked in, its row (when `with_row`), the token.
Gate<LinkAccess> link_access(const App& app, std::string_view action, bool with_row) {
  auto business = permitted_business_id(app, PermissionArea::PaymentLinks);
  if (!business) {
    return std::unexpected(business.error());
  }
  // Commands that only read pass an empty action and so need no more than the role.
  if (!action.empty()) {
    if (auto owner = owner_or_admin_in(app, *business, action); !owner) return std::unexpected(owner.error());
  }
  LinkAccess access;
  access.business_id = std::move(*business);
  if (with_row) {
    auto row = business_row(app, access.business_id);
    if (!row) return std::unexpected(row.error());
    access.business = std::move(*row);
  }
  // The token comes last, so a refused role or a failed store read ends the command before the
  // cloud is involved.
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  access.token = std::move(*token);
  return access;
}

// The path may hold a build error instead of a text; it is handed on unopened, so callers can pass
// build() straight in and check one result.
Gate<Json> cloud_get(const App& app, std::string_view token, const CloudResult<std::string>& path) {
  return send_cloud_call(app, "GET", path, token, Json(nullptr));
}

// The first row of an array answer; none for an empty array or any other answer.
std::optional<Json> first_answer_row(const Json& answer) {
  if (answer.is_array() && !answer.empty()) return answer.front();
  return std::nullopt;
}

// These actions have nothing to show, so success is a null answer.
CommandResult link_action_done(const CloudResult<Json>& answer) {
  if (!answer) return command_error(cloud_error_message(answer.error()));
  return command_ok(Json(nullptr));
}

// --- pay links of documents ---

struct PayLinkKind {
  std::string_view table;
  PermissionArea area;
  // The column of the links table that holds the document's id; document_active_links filters on
  // it.
  std::string_view link_key;
  bool invoice;
};

// The kind also decides which permission is needed, so commands resolve it before they check
// access.
std::optional<PayLinkKind> pay_link_kind(std::string_view kind) {
  if (kind == "invoice") return PayLinkKind{"cloud_invoices", PermissionArea::Invoices, "invoice_id", true};
  if (kind == "order") return PayLinkKind{"cloud_webshop_orders", PermissionArea::Orders, "order_id", false};
  return std::nullopt;
}

// The document's links still on in the cloud, with `columns`.
RestQuery document_active_links(const PayLinkKind& kind, std::string_view business_id, std::string_view id,
                                std::string_view columns) {
  // Returned unbuilt so that callers can add an order and a limit. The same filter finds the
  // earlier links, the link just made and the one to hand out, which keeps the three in agreement.
  auto q = RestQuery::table(kLinksTable);
  q.select(columns).eq("business_id", business_id).eq(kind.link_key, id).eq("is_active", "true").is_null("deleted_at");
  return q;
}

std::string not_a_document_kind(std::string_view kind) {
  return "Pay links are for invoices and orders, not " + std::string(kind) + ".";
}

// What is still owed on a document, rounded to cents; none when nothing is (paid, or 0.005 or
// less, negative balances included).
std::optional<double> amount_owed(const Json& row) {
  // A status of "paid" settles it, whatever the balance says.
  if (const auto status = json_str(row, "payment_status"); status && *status == "paid") return std::nullopt;
  const double total = number_or_zero(row, "total");
  const auto balance = row.find("balance_due");
  // A stored balance wins, even a zero; the subtraction is for rows that have none. A total of 120
  // with 50 paid and no balance gives 70, while a balance of 0 gives 0 and so nothing owed.
  const double owed = balance != row.end() && !balance->is_null() ? number_or_zero(row, "balance_due")
                                                                   : total - number_or_zero(row, "amount_paid");
  const double amount = round_money(owed);
  // Written as a negated test so that a NaN, which compares false, also counts as nothing owed.
  if (!(amount > 0.005)) return std::nullopt;
  return amount;
}

// A currency a link can carry: a text that is not empty.
std::optional<std::string> currency_text(const Json& row) {
  auto c = json_string(row, "currency");
  if (c && !c->empty()) return c;
  return std::nullopt;
}

Json document_link_data(const PayLinkKind& kind, std::string_view business_id, std::string_view id,
                        const Json& row, double amount, const std::string& currency) {
  // The amount is fixed when the link is made and does not follow the document, which is why
  // cmd_pay_link compares it with what is owed later.
  Json data = {{"business_id", business_id}, {"pricing_mode", "fixed"}, {"amount", amount},
               {"currency", currency},       {"usage_limit", 1}};
  if (kind.invoice) {
    // The id must sit under the same key as link_key of this kind ("order_id" in the other
    // branch), or document_active_links would not find the link again.
    data["invoice_id"] = id;
    data["title"] = "Payment for Invoice " + json_string(row, "invoice_number").value_or("");
    data["is_active"] = true;
  } else {
    const std::string number = json_string(row, "order_number").value_or("");
    data["order_id"] = id;
    data["title"] = "Payment for order " + number;
    data["description"] = "Outstanding balance for order " + number;
    data["collect_customer_info"] = "optional";
    data["create_order_on_payment"] = false;
    data["notes"] = "order:" + std::string(id);
  }
  return data;
}

// A new link through the function, made once for one request of the page: after a lost answer,
// or on its retry, a link among `like_it` that was not there before is that attempt's.
Gate<Json> made_link(const App& app, std::string_view token, const Json& data, const CloudResult<std::string>& like_it) {
  // The helper gets a label holding the full data, a way to make the link, a way to list links
  // like it, and a last step that returns the row unchanged. The lambdas hold references to the
  // arguments here, which live until the call returns.
  return send_making_call(
      app, "payment link " + dump_json(data), [&] { return create_payment_link_cloud(*app.cloud, token, data); },
      [&] { return cloud_id_rows(app, token, like_it); }, [](const Json& row) { return row; });
}

// The writer's text is already JSON and is returned as it is, without another pass through
// command_ok.
CommandResult share_answer(const PayLinkShare& share) {
  std::string out;
  write_pay_link_share(share, out);
  return out;
}

// --- pay links of plans ---

bool live_link(const Json& link) {
  // A link counts as on unless is_active is an explicit false, so a row without the field is live.
  // A deleted_at that is not null ends it.
  const auto active = link.find("is_active");
  if (active != link.end() && active->is_boolean() && !active->get<bool>()) return false;
  const auto deleted = link.find("deleted_at");
  return deleted == link.end() || deleted->is_null();
}

// The pointer leads into the given vector, so the vector must stay alive and unchanged while it is
// used. A row without a text id matches nothing.
const Json* link_with_id(const std::vector<Json>& links, std::string_view id) {
  for (const Json& l : links) {
    if (json_str(l, "id") == std::optional<std::string_view>(id)) return &l;
  }
  return nullptr;
}

// The named link, live or not; else the newest live link whose schedule id matches `schedule`
// (none: a link tied to no instalment).
const Json* plan_link(const std::vector<Json>& links, std::optional<std::string_view> named,
                      std::optional<std::string_view> schedule) {
  // An id that is not among the links is no dead end: the search below then runs as if none had
  // been named.
  if (named) {
    if (const Json* l = link_with_id(links, *named)) return l;
  }
  // Nothing is sorted here. The first match is the newest only because the caller asks for the
  // links with the latest first.
  for (const Json& l : links) {
    if (!l.is_object() || !live_link(l)) continue;
    const auto tied = json_str(l, "installment_schedule_id");
    // For schedule "s2", links tied to "s1" and untied links are passed over; without a schedule,
    // only an untied link fits. This keeps an instalment's link from being taken for the advance
    // payment.
    if (schedule ? tied == schedule : !tied) return &l;
  }
  return nullptr;
}

}  // namespace

// --- the payment-link commands ---

CommandResult cmd_payment_links(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // The business row is needed because each listed link gets its address from it.
  auto access = link_access(*app, {}, true);
  if (!access) return command_error(access.error());
  // Links whose metadata names a parent link are left out of the list. The id as second sort key
  // gives links made at the same moment one fixed order.
  const auto links_path = RestQuery::table(kLinksTable)
                              .select("*")
                              .eq("business_id", access->business_id)
                              .is_null("deleted_at")
                              .is_null("metadata->>parent_link_id")
                              .order("created_at", true)
                              .order("id")
                              .build();
  // Payments in another status are not fetched, so they cannot enter the figures.
  const auto payments_path = RestQuery::table("cloud_payment_link_payments")
                                 .select("id,link_id,status,base_amount,amount")
                                 .eq("business_id", access->business_id)
                                 .in("status", {"paid", "succeeded", "pending_review"})
                                 .order("id")
                                 .build();
  // Both tables are read at once; the first failure ends the command.
  auto payments_read =
      std::async(std::launch::async, [&] { return cloud_all_rows(*app, access->token, payments_path); });
  // Runs on this thread while the payments are read on another, so the wait is about that of the
  // slower read.
  auto links = cloud_all_rows(*app, access->token, links_path);
  // Waits before either result is checked, because the other thread uses locals of this function.
  // If both reads failed, the links' error is the one reported.
  auto payments = payments_read.get();
  if (!links) return command_error(links.error());
  if (!payments) return command_error(payments.error());
  const auto figures = gather_link_figures(*payments);
  return command_ok(payment_link_views(access->business, std::move(*links), figures));
}

CommandResult cmd_payment_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Gathers one link, its payments and the customer, invoice and order it names into a single
  // answer. The link is read first because the ids for the lookups stand in it.
  const std::string& id = text_arg_at(args, 0);
  auto access = link_access(*app, {}, true);
  if (!access) return command_error(access.error());
  const std::string& b = access->business_id;
  auto answer = cloud_get(*app, access->token,
                          RestQuery::table(kLinksTable).select("*").eq("business_id", b).eq("id", id).limit(1).build());
  if (!answer) return command_error(answer.error());
  auto link = first_answer_row(*answer);
  // An unknown id, or one of another business, answers null and not an error, and spares the
  // remaining calls.
  if (!link) return command_ok(Json(nullptr));

  auto listed = payment_links_action(*app->cloud, access->token, "list-payments", Json{{"business_id", b}, {"link_id", id}});
  if (!listed) return command_error(cloud_error_message(listed.error()));
  Json payments = Json::array();
  // An answer without a "data" array leaves the empty list in place.
  if (listed->is_object()) {
    const auto data = listed->find("data");
    if (data != listed->end() && data->is_array()) payments = *data;
  }

  // Up to three lookups, run together; one without an id to ask for makes no request.
  auto lookup = [&](std::string_view table, std::string_view columns,
                    std::optional<std::string_view> of) -> std::future<Gate<Json>> {
    // A deferred task starts no thread: it yields null when get() is called, so the three futures
    // below can be handled alike.
    if (!of) return std::async(std::launch::deferred, [] { return Gate<Json>(Json(nullptr)); });
    auto path = RestQuery::table(table).select(columns).eq("business_id", b).eq("id", *of).limit(1).build();
    // The token is copied and the path moved in, since path ends with this lambda's scope while
    // the task may still be running.
    return std::async(std::launch::async, [&app, token = access->token, path = std::move(path)]() -> Gate<Json> {
      auto rows = send_cloud_call(*app, "GET", path, token, Json(nullptr));
      if (!rows) return std::unexpected(rows.error());
      // A row that is gone gives null, so a link to a removed customer can still be shown; only a
      // failed request is an error.
      return first_answer_row(*rows).value_or(Json(nullptr));
    });
  };
  // Points into the link row, so it may be used only until the link is moved into its view below.
  // The customer's id stands in this metadata, while those of the invoice and order stand on the
  // link itself.
  const Json* metadata = link->is_object() && link->contains("metadata") ? &(*link)["metadata"] : nullptr;
  auto customer = lookup("cloud_customers", "id,name,email,mobile",
                         metadata ? json_str(*metadata, "customer_id") : std::nullopt);
  auto invoice = lookup("cloud_invoices", "id,invoice_number,type", json_str(*link, "invoice_id"));
  auto order = lookup("cloud_webshop_orders", "id,order_number", json_str(*link, "order_id"));
  // The three results are collected before their errors are looked at; the first error in the
  // order customer, invoice, order is reported.
  auto customer_row = customer.get();
  auto invoice_row = invoice.get();
  auto order_row = order.get();
  for (const auto* r : {&customer_row, &invoice_row, &order_row}) {
    if (!*r) return command_error(r->error());
  }

  // No figures are passed, so the view gains the address alone. The link is moved from here, which
  // is why its ids had to be read earlier.
  Json view = payment_link_view(access->business, std::move(*link), std::nullopt);
  const auto url = json_str(view, "url");
  // A link without a text slug has no address, and its QR code is then null.
  const auto qr = url ? print::verification_qr_svg(*url) : std::nullopt;
  OrderedJson result = OrderedJson::object();
  result["link"] = std::move(view);
  result["qrSvg"] = qr ? OrderedJson(*qr) : OrderedJson(nullptr);
  result["payments"] = std::move(payments);
  result["customer"] = std::move(*customer_row);
  result["invoice"] = std::move(*invoice_row);
  result["order"] = std::move(*order_row);
  return command_ok(result);
}

CommandResult cmd_create_payment_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = link_access(*app, "make a payment link", true);
  if (!access) return command_error(access.error());
  // An argument that is not an object counts as an empty one.
  Json data = args.at(0).is_object() ? args.at(0) : Json::object();
  // Set after the page's data is copied, so the business that passed the checks replaces any id
  // the page sent.
  data["business_id"] = access->business_id;
  // A link of this title (of the business, when it has none) that was not there before is the
  // one a lost answer left.
  auto q = RestQuery::table(kLinksTable);
  q.select("*").eq("business_id", access->business_id).is_null("deleted_at");
  if (const auto title = json_str(data, "title")) q.eq("title", *title);
  // The newest 20 are enough to look among, as a link just made stands at the top of this order.
  auto link = made_link(*app, access->token, data, q.order("created_at", true).limit(20).build());
  if (!link) return command_error(link.error());
  return command_ok(payment_link_view(access->business, std::move(*link), std::nullopt));
}

CommandResult cmd_set_payment_link_active(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The business row is not asked for, since no address is built.
  auto access = link_access(*app, "turn a payment link on or off", false);
  if (!access) return command_error(access.error());
  // The second argument has to be a JSON boolean, as get<bool>() throws on other types. The
  // business id travels with the link id, here and in the deletion below.
  return link_action_done(payment_links_action(
      *app->cloud, access->token, "set-active",
      Json{{"business_id", access->business_id}, {"link_id", text_arg_at(args, 0)}, {"is_active", args.at(1).get<bool>()}}));
}

CommandResult cmd_delete_payment_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = link_access(*app, "delete a payment link", false);
  if (!access) return command_error(access.error());
  return link_action_done(payment_links_action(*app->cloud, access->token, "soft-delete",
                                               Json{{"business_id", access->business_id}, {"link_id", text_arg_at(args, 0)}}));
}

CommandResult cmd_payment_link_ways(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // Lists the ways of being paid that the business has set up: its enabled gateways, its
  // storefront switches and its active bank accounts. The reads run one after another and the
  // first failure ends the command.
  auto access = link_access(*app, {}, false);
  if (!access) return command_error(access.error());
  const std::string& b = access->business_id;
  auto gateways = cloud_get(*app, access->token,
                            RestQuery::table("cloud_payment_gateways")
                                .select("gateway,is_enabled")
                                .eq("business_id", b)
                                .eq("is_enabled", "true")
                                .build());
  if (!gateways) return command_error(gateways.error());
  // A switch that was never stored has no row in this answer; no default is filled in here.
  auto settings = cloud_get(*app, access->token,
                            RestQuery::table("cloud_settings")
                                .select("key,value")
                                .eq("business_id", b)
                                .in("key", {"storefront_bank_transfer_enabled", "storefront_qr_pay_enabled",
                                            "storefront_cod_enabled", "storefront_mobile_wallets_enabled",
                                            "storefront_crypto_enabled"})
                                .build());
  if (!settings) return command_error(settings.error());
  auto banks = cloud_get(*app, access->token,
                         RestQuery::table("cloud_bank_accounts")
                             .select("id,bank_name,account_number")
                             .eq("business_id", b)
                             .eq("is_active", "true")
                             .order("created_at")
                             .build());
  if (!banks) return command_error(banks.error());
  OrderedJson result = OrderedJson::object();
  result["gateways"] = std::move(*gateways);
  result["settings"] = std::move(*settings);
  result["banks"] = std::move(*banks);
  return command_ok(result);
}

// --- pay links of invoices and orders ---

CommandResult cmd_create_pay_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Makes a new link for what the document owes now and then switches its earlier links off. The
  // steps that need only local data come first, so an unknown kind, a missing document or a
  // settled one ends the command without a cloud call for links.
  const std::string& kind_text = text_arg_at(args, 0);
  const std::string& id = text_arg_at(args, 1);
  const auto kind = pay_link_kind(kind_text);
  if (!kind) return command_error(not_a_document_kind(kind_text));
  auto business_id = permitted_business_id(*app, kind->area);
  if (!business_id) return command_error(business_id.error());
  if (auto owner = owner_or_admin_in(*app, *business_id,
      "make a pay link"); !owner) return command_error(owner.error());

  Json business = Json::object();
  std::optional<Json> document;
  {
    // The block gives the reader back before the cloud calls start, so a slow network does not
    // hold it.
    auto reader = read_db(*app->store);
    auto b = get_row(*reader, "businesses", *business_id);
    if (!b) return command_error(b.error().text);
    // A missing business row leaves the empty object, and the link then gets the default pay host.
    if (*b) business = std::move(**b);
    auto d = get_row(*reader, kind->table, id);
    if (!d) return command_error(d.error().text);
    // Another business's document is as good as missing.
    if (*d && json_str(**d, "business_id") == std::optional<std::string_view>(*business_id)) document = std::move(**d);
  }
  if (!document) return command_error("That document is not here.");
  const auto amount = amount_owed(*document);
  if (!amount) return command_error("Nothing is owed on it, so there is nothing to pay by link.");
  // The document's currency goes first, since the amount is in it; the business's and then the
  // default stand in when it has none.
  const std::string currency = currency_text(*document).or_else([&] { return currency_text(business); })
                                   .value_or(default_currency());
  Json data = document_link_data(*kind, *business_id, id, *document, *amount, currency);

  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The document's earlier links ask an amount it may no longer owe: read before the new one is
  // made, so a link made meanwhile by another till is left alone, and switched off after it.
  auto earlier = cloud_get(*app, *token, document_active_links(*kind, *business_id, id, "id").build());
  // Stopping here leaves nothing to undo, because no link has been made yet.
  if (!earlier) return command_error(earlier.error());
  // Looks for the new link with the filter that found the earlier ones, this time with full
  // columns, because the row found may be returned as the new link.
  auto link = made_link(*app, *token, data,
                        document_active_links(*kind, *business_id, id, "*").order("created_at", true).limit(20).build());
  if (!link) return command_error(link.error());
  for (const Json& old : answer_rows(*earlier)) {
    const auto old_id = json_str(old, "id");
    // A row without an id cannot be switched off, and the link just returned must stay on even if
    // it is in the earlier list.
    if (!old_id || json_str(*link, "id") == old_id) continue;
    auto off = payment_links_action(*app->cloud, *token, "set-active",
                                    Json{{"business_id", *business_id}, {"link_id", *old_id}, {"is_active", false}});
    // The new link stands; an old one left on is never handed out by `pay_link` once the amount
    // owed has moved.
    if (!off) log_warn(kPayLinksLog, "an earlier pay link stayed on: {} link={}", cloud_error_message(off.error()), *old_id);
  }
  const auto share = pay_link_address(business, *link);
  if (!share) return command_error("The link came back without its address.");
  return share_answer(*share);
}

CommandResult cmd_pay_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Hands out the document's current link without making one. It needs the document's role but not
  // an owner or admin, and answers null when there is no fitting link.
  const std::string& kind_text = text_arg_at(args, 0);
  const std::string& id = text_arg_at(args, 1);
  const auto kind = pay_link_kind(kind_text);
  if (!kind) return command_error(not_a_document_kind(kind_text));
  auto business_id = permitted_business_id(*app, kind->area);
  if (!business_id) return command_error(business_id.error());
  auto business = business_row(*app, *business_id);
  if (!business) return command_error(business.error());
  // What the document owes here: a link asking another amount is not handed out.
  std::optional<double> owed;
  {
    auto reader = read_db(*app->store);
    auto d = get_row(*reader, kind->table, id);
    if (!d) return command_error(d.error().text);
    if (*d && json_str(**d, "business_id") == std::optional<std::string_view>(*business_id)) owed = amount_owed(**d);
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Only the newest link still on is fetched. If its amount no longer fits, older ones are not
  // tried.
  auto answer = cloud_get(*app, *token,
                          document_active_links(*kind, *business_id, id, "id,slug,amount,currency,is_active,created_at")
                              .order("created_at", true)
                              .limit(1)
                              .build());
  if (!answer) return command_error(answer.error());
  const auto link = first_answer_row(*answer);
  const auto share = link ? pay_link_address(*business, *link) : std::nullopt;
  if (!share) return command_ok(Json(nullptr));
  // With 70 owed, a link over 70 is returned; after a payment of 20 the difference is 20 and the
  // answer is null. Half a cent of difference is allowed, as both are floating-point amounts.
  if (!owed || !share->amount || std::fabs(*share->amount - *owed) > 0.005) return command_ok(Json(nullptr));
  return share_answer(*share);
}

// --- pay links of instalment plans ---

CommandResult cmd_plan_pay_links(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Finds the link for a plan's advance payment and for each of its instalments. It creates
  // nothing, and reads the plan's links in one request instead of one per instalment.
  const std::string& plan_id = text_arg_at(args, 0);
  auto business_id = permitted_business_id(*app, PermissionArea::Installments);
  if (!business_id) {
    return command_error(business_id.error());
  }

  Json business = Json::object();
  std::optional<Json> plan;
  std::vector<Json> schedules;
  {
    auto reader = read_db(*app->store);
    auto b = get_row(*reader, "businesses", *business_id);
    if (!b) return command_error(b.error().text);
    if (*b) business = std::move(**b);
    auto p = get_row(*reader, "cloud_installment_plans", plan_id);
    if (!p) return command_error(p.error().text);
    // Another business's plan is as good as missing.
    if (*p && json_str(**p, "business_id") == std::optional<std::string_view>(*business_id)) plan = std::move(**p);
    // The schedules are selected by plan id alone, without a business filter, so this check must
    // come before them.
    if (!plan) return command_error(std::string(kPlanNotHere));
    auto rows = select_rows(*reader, "cloud_installment_schedules", "json_extract(data, '$.plan_id') = ?1", {plan_id},
                            "id", kEveryRow, 0);
    if (!rows) return command_error(rows.error().text);
    schedules = std::move(*rows);
  }

  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Links that are off or deleted are fetched on purpose: a link named by the plan or an
  // instalment is used in any state, and plan_link sorts out the others with live_link. It also
  // relies on the order, newest first.
  auto answer = cloud_get(*app, *token,
                          RestQuery::table(kLinksTable)
                              .select("id,slug,amount,currency,installment_schedule_id,is_active,deleted_at,created_at")
                              .eq("business_id", *business_id)
                              .eq("installment_plan_id", plan_id)
                              .order("created_at", true)
                              .build());
  if (!answer) return command_error(answer.error());
  // Held until the end of the command, because plan_link returns pointers into it.
  const std::vector<Json> links = answer_rows(*answer);

  auto share_of = [&](const Json* link) -> std::optional<PayLinkShare> {
    return link ? pay_link_address(business, *link) : std::nullopt;
  };
  OrderedJson result = OrderedJson::object();
  // The plan's own link id goes first, else the newest live link tied to no instalment.
  const auto advance = links.empty() ? std::nullopt
                                     : share_of(plan_link(links, json_str(*plan, "advance_payment_link_id"), std::nullopt));
  result["advance"] = advance ? pay_link_share_json(*advance) : OrderedJson(nullptr);
  OrderedJson installments = OrderedJson::object();
  for (const Json& row : schedules) {
    const auto row_id = json_str(row, "id");
    // An instalment without a link gets no key in the object, whereas a missing advance link is an
    // explicit null.
    if (!row_id || links.empty()) continue;
    // The row's id is the schedule to match when the link it names is not found. The same id is
    // the key in the answer, so the page can look a link up by instalment.
    if (const auto share = share_of(plan_link(links, json_str(row, "payment_link_id"), row_id))) {
      installments[std::string(*row_id)] = pay_link_share_json(*share);
    }
  }
  result["installments"] = std::move(installments);
  return command_ok(result);
}

}  // namespace pos
