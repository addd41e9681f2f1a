#include "app/sales/commit_sale.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/docprint/email_jobs.hpp"
#include "app/support/cloud_access.hpp"
#include "app/team/manager_pin.hpp"
#include "cloud/auth/session.hpp"
#include "core/books/drawer_events.hpp"
#include "core/books/register_rule.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/disk_faults.hpp"
#include "core/sales/record_sale.hpp"
#include "core/store/jobs.hpp"
#include "core/store/kept_later.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "print/escpos.hpp"
#include "print/transport.hpp"

namespace pos {
namespace {

constexpr std::string_view kCommands = "radidev_pos::commands";
constexpr std::string_view kPrinting = "radidev_pos::printing";

bool real_customer(const std::optional<std::string>& id) { return id && !id->empty() && *id != "walk-in"; }

// Fills the cashier from the signed-in user where the till sent none.
Gate<void> fill_cashier(const App& app, SaleInput& input) {
  auto session = current_session(app);
  if (!session) return {};
  const std::string user_id = session_user_id(*session);
  if (!input.cashier_id && !user_id.empty()) input.cashier_id = user_id;
  if (input.cashier_name) return {};
  std::optional<std::string> full_name;
  {
    auto guard = lock_db(*app.store);
    auto profile = get_row(*guard, "profiles", user_id);
    if (!profile) return std::unexpected(profile.error().text);
    if (*profile) full_name = profile_full_name(**profile);
  }
  input.cashier_name = full_name ? full_name : session_user_email(*session);
  return {};
}

// Sets `credit_approved_by` from a manager's PIN, which is checked whenever one is typed. The PIN
// itself goes no further than the check: it is never stored or logged.
Gate<void> approve_credit(const App& app, std::string_view business_id, SaleInput& input) {
  input.credit_approved_by.reset();
  std::optional<std::string> pin = std::move(input.credit_approval_pin);
  input.credit_approval_pin.reset();
  if (!pin || is_blank(*pin)) return {};
  auto check = check_manager_pin(app, business_id, trim_ws(*pin));
  if (!check) return std::unexpected(check.error());
  if (std::holds_alternative<NoManagerPins>(*check)) {
    return std::unexpected(std::string(
        "No manager has a PIN set yet, so none can approve credit past the limit (Settings \u203a Team)."));
  }
  if (std::holds_alternative<NotAManager>(*check)) return std::unexpected(std::string("That PIN is not a manager's."));
  input.credit_approved_by = std::get<Approved>(*check).name.value_or("a manager");
  return {};
}

// The sale's follow-up jobs, inside its transaction: the document code, and the coupon's use.
StoreResult<void> queue_sale_jobs(Connection& c, std::string_view business_id, const SaleInput& input,
                                  const RecordedSale& sale, const std::string& sale_id) {
  if (auto r = issue_doc_code(c, business_id, "sale", "cloud_transactions", sale_id); !r) return r;
  const auto& coupon = sale.coupon_code;
  if (!coupon || coupon->empty()) return {};
  std::optional<Json> customer;
  if (real_customer(input.customer_id)) {
    auto row = get_row(c, "cloud_customers", *input.customer_id);
    if (!row) return std::unexpected(std::move(row.error()));
    customer = own_business_row(std::move(*row), business_id);
  }
  std::optional<std::string> phone;
  if (customer) phone = json_string(*customer, "mobile") ? json_string(*customer, "mobile") : json_string(*customer, "phone");
  const double amount = sale.totals.coupon_amount;
  const Json payload{
      {"businessId", std::string(business_id)},
      {"transactionId", sale_id},
      {"code", *coupon},
      {"amount", std::isfinite(amount) ? Json(amount) : Json(nullptr)},
      {"currency", text_or_null(json_string(sale.transaction(), "currency"))},
      {"customerId", customer ? Json(*input.customer_id) : Json(nullptr)},
      {"customerEmail", text_or_null(customer ? json_string(*customer, "email") : std::nullopt)},
      {"customerPhone", text_or_null(phone)},
  };
  const std::string number = sale.number.empty() ? std::string("the sale") : sale.number;
  auto queued = enqueue_job(c, business_id, "redeem_coupon", payload, {{"cloud_transactions", sale_id}},
                            "Count coupon " + *coupon + " on " + number, "coupon:" + sale_id);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return {};
}

// Opens the drawer when the till's rule asks for it. Never fails the sale: a failed pulse is a
// warning, a failed drawer event is dropped.
// `till` is the till's settings as the sale's transaction read them; null when they did not read.
void open_drawer_for_sale(const App& app, std::string_view business_id, const RecordedSale& sale,
                          const Settings* till) {
  if (!till || !till->receipt_printer) return;
  const bool open = till->drawer_rule == "always" || (till->drawer_rule == "cash" && sale.paid_in_cash);
  if (!open) return;
  // No store lock while the printer is talked to.
  auto sent = print::send_to_printer(till->receipt_printer->target, print::drawer_kick_bytes());
  if (!sent) {
    log_warn(kPrinting, "the drawer did not open for a sale: {}", sent.error());
    return;
  }
  std::optional<std::string> by_name;
  if (auto session = current_session(app)) by_name = session_user_email(*session);
  const std::string reason = "Sale " + sale.number;
  auto guard = lock_db(*app.store);
  (void)record_drawer_event(*guard, business_id, reason, sale.id, by_name);
}

}  // namespace

namespace {

Gate<void> open_register_on(Connection& c, std::string_view business_id) {
  auto required = require_open_register(c, business_id);
  if (!required) return std::unexpected(required.error().text);
  if (!*required) return {};
  auto session = current_register_session(c, business_id);
  if (!session) return std::unexpected(session.error().text);
  if (!*session) return std::unexpected(std::string("The register is closed. Open it with the float before selling."));
  return {};
}

}  // namespace

Gate<void> open_register_for_sale(const App& app, std::string_view business_id) {
  auto guard = lock_db(*app.store);
  return open_register_on(*guard, business_id);
}

Gate<CommitOutcome> commit_sale(const App& app, SaleInput input, bool email_invoice) {
  // The gate gives the open business it checked: one reading of it, and no second look at who asks.
  // It and the register's check read on the store's own connection, in one hold of the lock the
  // sale takes next anyway: a read begun on a reader would find that reader's cache emptied by the
  // last sale's commit, and a fresh process's first sale would open the reader.
  Gate<std::string> business;
  {
    auto guard = lock_db(*app.store);
    business = permitted_business_id(app, *guard, PermissionArea::Pos);
    if (!business) return std::unexpected(business.error());
    if (auto open = open_register_on(*guard, *business); !open) return std::unexpected(open.error());
  }
  // The sale is always the open business's, whatever the page sent.
  input.business_id = *business;
  if (auto filled = fill_cashier(app, input); !filled) return std::unexpected(filled.error());
  if (auto approved = approve_credit(app, *business, input); !approved) return std::unexpected(approved.error());

  // Numbers from the cloud, asked before the store is locked; none offline.
  input.transaction_number = cloud_document_number(app, "generate_pos_order_number", Json::object());
  const bool numbered_locally = !input.transaction_number.has_value();
  if (input.fulfillment_type == std::optional<std::string>("delivery")) {
    input.delivery_number =
        cloud_document_number(app, "generate_delivery_order_number", Json{{"p_business_id", *business}});
  }

  // The till's settings are read once, in the sale's transaction: the local number's till code and,
  // after the commit, the drawer rule. Settings that do not read fail only a sale that needs a
  // local number, as before; the drawer then stays shut.
  StoreResult<Settings> till = std::unexpected(store_error("the till's settings were not read"));
  const LocalSaleNumber local_number = [&](Connection& c) -> StoreResult<std::string> {
    if (!till) return std::unexpected(till.error());
    return next_local_number(c, *business, "P", till->till_code);
  };
  StoreResult<RecordedSale> recorded = [&]() -> StoreResult<RecordedSale> {
    auto guard = lock_db(*app.store);
    // The till waits for its documents alone: their kept figures are worked out once it has its
    // answer, before anything else takes the lock.
    KeptWorkLater later(*app.store, *guard);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(std::move(tx.error()));
    till = load_till_settings(*guard);
    auto sale = record_sale(*tx, input, local_number);
    if (!sale) return sale;
    if (auto jobs = queue_sale_jobs(*guard, *business, input, *sale, sale->id); !jobs) {
      return std::unexpected(std::move(jobs.error()));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
    return sale;
  }();
  if (!recorded) return std::unexpected(disk_fault_sentence(recorded.error(), "the sale").value_or(recorded.error().text));
  app_request_full_sync(app);

  const std::string& sale_id = recorded->id;
  open_drawer_for_sale(app, *business, *recorded, till ? &*till : nullptr);

  CommitOutcome out;
  // The sale stands whatever becomes of its e-mail.
  if (email_invoice) {
    if (auto queued = queue_sale_invoice_email(app, *business, sale_id); !queued)
      log_warn(kCommands, "sale invoice email for {} not queued: {}", sale_id, queued.error());
  }
  // The answer carries the row as its stored text; the tree is left unbuilt.
  out.result.transaction_text = std::move(recorded->transaction_text);
  out.result.totals = recorded->totals;
  out.result.change_due = recorded->change_due;
  out.result.oversold = std::move(recorded->oversold);
  out.result.numbered_locally = numbered_locally;
  return out;
}

CommandResult cmd_commit_sale(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_sale_input(args.at(0));
  if (!input) return command_error(argument_error("commit_sale", "input", input.error().message).message);
  const bool email = args.has(1) && args.at(1).get<bool>();
  auto outcome = commit_sale(*app, std::move(*input), email);
  if (!outcome) return command_error(outcome.error());
  return write_commit_result_text(outcome->result);
}

}  // namespace pos
