// Checks: the orders of a table (or of a takeaway guest) built up before payment. The cloud keeps
// them and decides between two tills by the check's version; this side sends the version as the
// front end last read it and never raises it. A close after a sale and a merge read the check
// first, since their procedures take no version of it. A close after a sale takes only a sale that
// paid the check, and names the check on the cloud's sale row first, only while it names none, so
// one sale closes one check even when another till holds the sale too.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/restaurant/resto_commands.hpp"
#include "app/restaurant/resto_frame.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/push.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// The three commands that take an `args` object copy the listed members only, whatever their
// type; `p_another` and `p_bill_printed` are flags that only a JSON true sets.
constexpr std::array kRestoOpenCheckBody{
    RestoBodyKey{"p_table_id", RestoSource::Member, 0, "tableId"},
    RestoBodyKey{"p_order_type", RestoSource::Member, 0, "orderType"},
    RestoBodyKey{"p_covers", RestoSource::Member, 0, "covers"},
    RestoBodyKey{"p_guest_name", RestoSource::Member, 0, "guestName"},
    RestoBodyKey{"p_server_name", RestoSource::Member, 0, "serverName"},
    RestoBodyKey{"p_another", RestoSource::MemberTrue, 0, "another"},
};

constexpr std::array kRestoCheckBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
};

constexpr std::array kRestoSaveCheckBody{
    RestoBodyKey{"p_id", RestoSource::Member, 0, "id"},
    RestoBodyKey{"p_version", RestoSource::Member, 0, "version"},
    RestoBodyKey{"p_cart", RestoSource::Member, 0, "cart"},
    RestoBodyKey{"p_total", RestoSource::Member, 0, "total"},
    RestoBodyKey{"p_covers", RestoSource::Member, 0, "covers"},
    RestoBodyKey{"p_guest_name", RestoSource::Member, 0, "guestName"},
    RestoBodyKey{"p_notes", RestoSource::Member, 0, "notes"},
    RestoBodyKey{"p_fire", RestoSource::Member, 0, "fire"},
    RestoBodyKey{"p_bill_printed", RestoSource::MemberTrue, 0, "billPrinted"},
    RestoBodyKey{"p_server_name", RestoSource::Member, 0, "serverName"},
};

// resto_close_check(id, transactionId, voidReason)
constexpr std::array kRestoCloseCheckBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_transaction_id", RestoSource::Argument, 1},
    RestoBodyKey{"p_void_reason", RestoSource::Argument, 2},
};

constexpr std::array kRestoMergeChecksBody{
    RestoBodyKey{"p_from", RestoSource::Member, 0, "from"},
    RestoBodyKey{"p_into", RestoSource::Member, 0, "into"},
    RestoBodyKey{"p_into_version", RestoSource::Member, 0, "intoVersion"},
    RestoBodyKey{"p_cart", RestoSource::Member, 0, "cart"},
    RestoBodyKey{"p_total", RestoSource::Member, 0, "total"},
};

// resto_move_check(id, tableId)
constexpr std::array kRestoMoveCheckBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_table_id", RestoSource::Argument, 1},
};

// Only opening a check names the business; the others name the check by its id.
constexpr RestoCommand kRestoOpenCheck{"resto_open_check", PermissionArea::Pos, true, kRestoOpenCheckBody};
constexpr RestoCommand kRestoCheck{"resto_check", PermissionArea::Pos, false, kRestoCheckBody};
constexpr RestoCommand kRestoSaveCheck{"resto_save_check", PermissionArea::Pos, false, kRestoSaveCheckBody};
constexpr RestoCommand kRestoCloseCheck{"resto_close_check", PermissionArea::Pos, false, kRestoCloseCheckBody};
constexpr RestoCommand kRestoMergeChecks{"resto_merge_checks", PermissionArea::Pos, false, kRestoMergeChecksBody};
constexpr RestoCommand kRestoMoveCheck{"resto_move_check", PermissionArea::Pos, false, kRestoMoveCheckBody};

constexpr std::string_view kCheckChanged = "This check changed on another till. Open it again before you take payment.";
constexpr std::string_view kCloseSaleNotHere = "That sale is not a sale of this till, so it cannot close the check.";
constexpr std::string_view kCloseSaleVoided = "That sale was voided, so it cannot close the check.";
constexpr std::string_view kCloseSaleNotCompleted = "That sale is not completed, so it cannot close the check.";
constexpr std::string_view kCloseSaleReturned = "That sale was returned, so it cannot close the check.";
constexpr std::string_view kCloseSaleUnpaid =
    "That sale is not fully paid, so it cannot close the check. Take the rest of the payment first.";
constexpr std::string_view kCloseSaleTaken = "That sale already closed another check.";
constexpr std::string_view kCloseSaleNotInCloud =
    "That sale has not reached the cloud yet, so it cannot close the check. Try again once it has synced.";
// The column of a till sale's cloud row naming the check its sale closed: the cloud takes a close
// only while it names none, whichever till holds the sale.
constexpr std::string_view kSaleCheckColumn = "resto_check_id";

// Cents, for comparing what a check holds with what was paid: the till rounds half away from zero.
std::optional<long long> resto_cents(const Json& amount) {
  if (!amount.is_number()) return std::nullopt;
  const double v = amount.get<double>();
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return std::nullopt;
  return std::llround(v * 100);
}

// The check as the cloud holds it now, read as `resto_check` reads it; the cloud's refusal as its sentence.
std::expected<Json, std::string> current_check(const App& app, const std::string& token, const Json& id) {
  auto answer = cloud_read_rpc(*app.cloud, token, "resto_check", Json{{"p_id", id}});
  if (!answer) return std::unexpected(cloud_error_message(answer.error()));
  return std::move(*answer);
}

// What a sale paid toward a check, in cents of the check's currency (the business's), and how far
// the check's total may lie from it: a sale in another currency is priced in that currency's cents,
// so it can only come within one of them of the check.
struct RestoPaid {
  long long cents = 0;
  long long slack = 0;
};

// Whether the check read now still is the one last read: the same version where one was read, and
// the same total where one is known. Another till adding a line between the two raises both.
bool check_unchanged(const Json& check, const Json& version, const std::optional<RestoPaid>& total) {
  if (!check.is_object()) return false;
  if (!version.is_null() && json_member(check, "version") != version) return false;
  if (total) {
    const auto held = resto_cents(json_member(check, "total"));
    if (!held || std::llabs(*held - total->cents) > total->slack) return false;
  }
  return true;
}

// The sale's own figure for the check: its total less the cash rounding the till added (the check
// holds the amount before rounding); a sale in another currency by its total in the business's
// currency, the rounding (none such a sale takes) converted with it.
std::optional<RestoPaid> paid_toward_check(const Json& sale) {
  const Json rounding = json_member(json_member(sale, "adjustments"), "cash_rounding");
  const double adjustment = rounding.is_number() ? rounding.get<double>() : 0;
  const Json rate = json_member(sale, "exchange_rate");
  const Json base = json_member(sale, "base_currency_total");
  if (rate.is_number() && rate.get<double>() > 0 && rate.get<double>() != 1 && base.is_number()) {
    const double r = rate.get<double>();
    if (!std::isfinite(r) || r > 1e9) return std::nullopt;
    const auto cents = resto_cents(Json(base.get<double>() - r * adjustment));
    if (!cents) return std::nullopt;
    // Less than one cent of the sale's currency, in the business's cents.
    const auto slack = static_cast<long long>(std::ceil(r - 1e-9)) - 1;
    return RestoPaid{*cents, std::max(0LL, slack)};
  }
  const Json total = json_member(sale, "total");
  if (!total.is_number()) return std::nullopt;
  const auto cents = resto_cents(Json(total.get<double>() - adjustment));
  if (!cents) return std::nullopt;
  return RestoPaid{*cents, 0};
}

// The meta marks naming the check a sale closed: a sale pays one check only. Kept on this computer,
// where the till that took the sale closes its check; each mark is the time it was made, a space
// and the check's id. A check is closed on its sale at once, so marks older than kSaleCheckDays are
// let go as new ones are made, and the marks stay a few weeks of checks.
constexpr std::string_view kSaleCheckPrefix = "resto_check_of_sale:";
constexpr int kSaleCheckDays = 30;

std::string sale_check_key(const std::string& transaction_id) { return std::string(kSaleCheckPrefix) + transaction_id; }

// The check a sale's mark names.
std::string_view marked_check(std::string_view mark) {
  const auto space = mark.find(' ');
  return space == std::string_view::npos ? mark : mark.substr(space + 1);
}

// What the sale `transaction_id` paid toward the check `check_id`, or why it cannot close it: it
// must be a till sale kept here for `business_id` (the business the gate checked), completed (not
// voided, nothing of it returned), with nothing left to pay but what went on the customer's
// account, and not the sale of another check's close.
std::expected<RestoPaid, std::string> closing_sale(const App& app, const std::string& business_id,
                                                   const std::string& transaction_id, const std::string& check_id) {
  const Json business(business_id);
  auto guard = read_db(*app.store);
  auto row = get_row(*guard, "cloud_transactions", transaction_id);
  if (!row) return std::unexpected(row.error().text);
  const Json type = *row ? json_member(**row, "transaction_type") : Json(nullptr);
  if (!*row || json_member(**row, "business_id") != business || !(type.is_null() || type == Json("sale"))) {
    return std::unexpected(std::string(kCloseSaleNotHere));
  }
  const Json& sale = **row;
  const Json status = json_member(sale, "status");
  if (status == Json("cancelled")) return std::unexpected(std::string(kCloseSaleVoided));
  if (status != Json("completed")) return std::unexpected(std::string(kCloseSaleNotCompleted));
  auto returns = sale_return_rows(*guard, business_id, transaction_id);
  if (!returns) return std::unexpected(returns.error().text);
  if (!returns->empty()) return std::unexpected(std::string(kCloseSaleReturned));
  const double left = number_or_zero(sale, "balance_due") - std::max(number_or_zero(sale, "credit_due"), 0.0);
  if (!std::isfinite(left) || left > 0.005) return std::unexpected(std::string(kCloseSaleUnpaid));
  auto claimed = meta_get(*guard, sale_check_key(transaction_id));
  if (!claimed) return std::unexpected(claimed.error().text);
  if (*claimed && marked_check(**claimed) != check_id) return std::unexpected(std::string(kCloseSaleTaken));
  // The check the cloud's row named when this till last had it.
  if (const auto named = json_string(sale, std::string(kSaleCheckColumn)); named && *named != check_id) {
    return std::unexpected(std::string(kCloseSaleTaken));
  }
  auto paid = paid_toward_check(sale);
  if (!paid) return std::unexpected(std::string(kCloseSaleNotHere));
  return *paid;
}

// Names the sale as the one that closes `check_id`, unless another check's close took it meanwhile;
// whether it was named by this call (false when it already named this check).
std::expected<bool, std::string> claim_sale(const App& app, const std::string& transaction_id,
                                            const std::string& check_id) {
  auto guard = lock_db(*app.store);
  auto claimed = meta_get(*guard, sale_check_key(transaction_id));
  if (!claimed) return std::unexpected(claimed.error().text);
  if (*claimed) {
    if (marked_check(**claimed) != check_id) return std::unexpected(std::string(kCloseSaleTaken));
    return false;
  }
  const TimePoint now = clock().now();
  const std::string oldest = utc_text(now - std::chrono::days(kSaleCheckDays));
  if (auto r = meta_delete_with_prefix_below(*guard, kSaleCheckPrefix, oldest); !r) return std::unexpected(r.error().text);
  if (auto r = meta_set(*guard, sale_check_key(transaction_id), utc_text(now) + " " + check_id); !r) {
    return std::unexpected(r.error().text);
  }
  return true;
}

void release_sale(const App& app, const std::string& transaction_id) {
  auto guard = lock_db(*app.store);
  (void)meta_delete(*guard, sale_check_key(transaction_id));
}

// How the cloud's row of the sale took the check: named by this call or an earlier one of the same
// check, named for another check already, or not there (the sale rung here has not reached it).
// `Unnamed`: a cloud without the column, which keeps no such name; the mark here alone decides.
enum class CloudClaim { Named, NamedElsewhere, NotThere, Unnamed };

std::expected<CloudClaim, std::string> name_check_on_sale(const App& app, const std::string& token,
                                                          const std::string& business_id,
                                                          const std::string& transaction_id,
                                                          const std::string& check_id) {
  const std::string column(kSaleCheckColumn);
  // The sale's own push may land between the named write finding no row and the read after it
  // (the sync loop runs beside the close): a row found then naming no check is named again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto q = RestQuery::table("cloud_transactions");
    q.eq("id", transaction_id).eq("business_id", business_id);
    q.any_of({RestCondition{column, "is", "null"}, RestCondition{column, "eq", check_id}});
    auto path = q.build();
    if (!path) return std::unexpected(cloud_error_message(path.error()));
    auto req = cloud_request(*app.cloud, "PATCH", *path, token);
    req.header("Prefer", "return=representation").json(Json{{column, check_id}});
    auto answer = cloud_send_json(req);
    if (!answer) {
      const std::string message = cloud_error_message(answer.error());
      if (missing_column_name(message) == column) return CloudClaim::Unnamed;
      return std::unexpected(message);
    }
    if (answer->is_array() && !answer->empty()) return CloudClaim::Named;
    // Nothing matched: the row names another check, or there is no such row yet.
    auto read = RestQuery::table("cloud_transactions").select("id," + column).eq("id", transaction_id).build();
    if (!read) return std::unexpected(cloud_error_message(read.error()));
    auto rows = cloud_send_json(cloud_request(*app.cloud, "GET", *read, token));
    if (!rows) return std::unexpected(cloud_error_message(rows.error()));
    if (!rows->is_array() || rows->empty()) return CloudClaim::NotThere;
    const auto named = json_string(rows->front(), column);
    if (named && *named != check_id) return CloudClaim::NamedElsewhere;
  }
  return CloudClaim::NotThere;
}

// Takes the check's name off the cloud's sale row again after a close the cloud refused.
void unname_check_on_sale(const App& app, const std::string& token, const std::string& transaction_id,
                          const std::string& check_id) {
  const std::string column(kSaleCheckColumn);
  auto path = RestQuery::table("cloud_transactions").eq("id", transaction_id).eq(column, check_id).build();
  if (!path) return;
  auto req = cloud_request(*app.cloud, "PATCH", *path, token);
  req.header("Prefer", "return=minimal").json(Json{{column, nullptr}});
  (void)cloud_send_json(req);
}

// The sale's own row here names the check (`check_id`, none: no check) as the cloud's now does.
void name_check_here(const App& app, const std::string& transaction_id, const std::optional<std::string>& check_id) {
  auto guard = lock_db(*app.store);
  (void)merge_row_local(*guard, "cloud_transactions", transaction_id,
                        Json{{std::string(kSaleCheckColumn), check_id ? Json(*check_id) : Json(nullptr)}});
}

}  // namespace

CommandResult cmd_resto_open_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoOpenCheck, args);
}

CommandResult cmd_resto_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoCheck, args);
}

CommandResult cmd_resto_save_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSaveCheck, args);
}

CommandResult cmd_resto_close_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A close after a sale: the sale must have paid the check, and the check must still hold what
  // the sale paid for, else a line another till added since is closed unpaid. A void closes
  // whatever the check holds.
  if (!args.has(1) || !args.at(1).is_string()) return run_resto_command(*app, kRestoCloseCheck, args);
  const std::string transaction_id = args.at(1).get<std::string>();
  const std::string check_id = args.at(0).is_string() ? args.at(0).get<std::string>() : args.at(0).dump();
  bool claimed_now = false;
  // What this call named on the cloud's sale row (or queued to name there with the sale), to take
  // off again should the close be refused.
  bool named_now = false;
  std::string token_used;
  CommandResult result = run_resto_command(
      *app, kRestoCloseCheck, args,
      [&](const std::string& business, const std::string& token) -> std::optional<std::string> {
        auto paid = closing_sale(*app, business, transaction_id, check_id);
        if (!paid) return paid.error();
        const Json version = args.has(3) ? args.at(3) : Json(nullptr);
        auto check = current_check(*app, token, args.at(0));
        if (!check) return check.error();
        if (!check_unchanged(*check, version, *paid)) return std::string(kCheckChanged);
        auto claim = claim_sale(*app, transaction_id, check_id);
        if (!claim) return claim.error();
        claimed_now = *claim;
        // The cloud decides between two tills holding the sale: it names one check on the sale's row.
        // A sale rung here that has not reached it yet is sent first, so no other till can take it
        // between this close and its push.
        auto named = name_check_on_sale(*app, token, business, transaction_id, check_id);
        if (named && *named == CloudClaim::NotThere) {
          (void)app->sync_link->run_sync_cycle(false);
          named = name_check_on_sale(*app, token, business, transaction_id, check_id);
        }
        std::optional<std::string> refused;
        if (!named) {
          refused = named.error();
        } else if (*named == CloudClaim::NamedElsewhere) {
          refused = std::string(kCloseSaleTaken);
        } else if (*named == CloudClaim::NotThere) {
          refused = std::string(kCloseSaleNotInCloud);
        }
        if (refused) {
          if (claimed_now) release_sale(*app, transaction_id);
          claimed_now = false;
          return refused;
        }
        if (*named == CloudClaim::Named) name_check_here(*app, transaction_id, check_id);
        // Named before by this till's earlier close of the check: not this call's to take off.
        named_now = claimed_now && *named == CloudClaim::Named;
        token_used = token;
        return std::nullopt;
      },
      [&](bool may_have_landed) {
        // A close the cloud refused leaves the sale free for the check it paid.
        if (!claimed_now || may_have_landed) return;
        release_sale(*app, transaction_id);
        if (named_now) {
          unname_check_on_sale(*app, token_used, transaction_id, check_id);
          name_check_here(*app, transaction_id, std::nullopt);
        }
      });
  return result;
}

CommandResult cmd_resto_merge_checks(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The check moved is read first as well, held to its version (`fromVersion`) and total
  // (`fromTotal`) as last read: a line added to it since would be on no open check after the merge.
  // A call naming a check to move without either (a page from before they were sent) cannot be held
  // to anything, so it is refused unsent as a missing argument; one naming none merges nothing.
  const Json from = args.has(0) ? json_member(args.at(0), "from") : Json(nullptr);
  const Json version = args.has(0) ? json_member(args.at(0), "fromVersion") : Json(nullptr);
  const auto from_total = args.has(0) ? resto_cents(json_member(args.at(0), "fromTotal")) : std::nullopt;
  const auto total = from_total ? std::optional<RestoPaid>(RestoPaid{*from_total, 0}) : std::nullopt;
  if (from.is_null()) return run_resto_command(*app, kRestoMergeChecks, args);
  if (version.is_null() && !total) {
    const std::string_view name = kRestoMergeChecks.procedure;
    return std::unexpected(
        argument_error(name, "fromVersion", "command " + std::string(name) + " missing required key fromVersion")
            .message);
  }
  return run_resto_command(*app, kRestoMergeChecks, args,
                           [&](const std::string&, const std::string& token) -> std::optional<std::string> {
                             auto check = current_check(*app, token, from);
                             if (!check) return check.error();
                             if (!check_unchanged(*check, version, total)) return std::string(kCheckChanged);
                             return std::nullopt;
                           });
}

CommandResult cmd_resto_move_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoMoveCheck, args);
}

}  // namespace pos
