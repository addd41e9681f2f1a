/*
 * Turns the front end's marketing requests into cloud calls and the cloud's answers into command
 * results. A command passes a permission gate that yields the business id and access token, calls
 * the cloud with both, and hands the outcome back as JSON or as an error text. Where input has
 * rules of its own, the gate is split: permission first, then the checks, and the token last. The
 * two procedures that move commissions on share commissions_call, which can tell from the stored
 * rows whether an earlier attempt already did the work. Nothing is kept between calls except the
 * static record readers.
 */
#include "app/marketing/marketing_commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/docprint/input_checks.hpp"
#include "app/storefront/storefront_commands.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/client/running_command.hpp"
#include "cloud/marketing/marketing_cloud.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/documents/coupon_rules.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/pickers/entry_pickers.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A record's "fields": an object, or absent for an empty one.
std::expected<Json, JsonError> read_marketing_fields(const Json& value, const ReadContext&) {
  // Arrays, texts and numbers are refused here, so the code that later looks fields up by key can
  // count on an object.
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  return value;
}

// `save_coupon`'s input: the coupon to edit (none, null or "" for a new one) and its fields.
struct CouponSaveInput {
  std::optional<std::string> id;
  Json fields = Json::object();

  // The reader is built once, on the first call, and lives as long as the program, so the returned
  // reference stays valid. C++ makes that first construction of a local static safe when several
  // threads arrive together.
  static const RecordReader<CouponSaveInput>& json_reader() {
    static const auto reader = RecordReader<CouponSaveInput>("CouponIn")
                                   .optional("id", &CouponSaveInput::id)
                                   .with_default("fields", &CouponSaveInput::fields, Json::object(),
                                                 &read_marketing_fields);
    return reader;
  }
};

// `save_affiliate`'s input: as a coupon's, with the standing a new partner starts in.
struct AffiliateSaveInput {
  std::optional<std::string> id;
  Json fields = Json::object();
  // Looked at only when there is no row to edit, where none counts as "pending". An edit ignores
  // it; cmd_set_affiliate_status is the command that changes a standing.
  std::optional<std::string> status;

  static const RecordReader<AffiliateSaveInput>& json_reader() {
    static const auto reader = RecordReader<AffiliateSaveInput>("AffiliateIn")
                                   .optional("id", &AffiliateSaveInput::id)
                                   .with_default("fields", &AffiliateSaveInput::fields, Json::object(),
                                                 &read_marketing_fields)
                                   .optional("status", &AffiliateSaveInput::status);
    return reader;
  }
};

// `record_affiliate_payout`'s input.
struct PayoutInput {
  std::string affiliate_id;
  // Must not be empty, which the command checks after the record is read. Repeats are sent on as
  // they came and collapse only for the read-back in commissions_call.
  std::vector<std::string> commission_ids;
  std::string bank_account_id;
  // One of kPayoutWays; none means "bank_transfer".
  std::optional<std::string> method;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  // Sent on exactly as given; when absent the command puts in the present time.
  std::optional<std::string> paid_at;

  static const RecordReader<PayoutInput>& json_reader() {
    static const auto reader = RecordReader<PayoutInput>("PayoutIn")
                                   .required("affiliateId", &PayoutInput::affiliate_id)
                                   .required("commissionIds", &PayoutInput::commission_ids)
                                   .required("bankAccountId", &PayoutInput::bank_account_id)
                                   .optional("method", &PayoutInput::method)
                                   .optional("reference", &PayoutInput::reference)
                                   .optional("notes", &PayoutInput::notes)
                                   .optional("paidAt", &PayoutInput::paid_at);
    return reader;
  }
};

// Reads the command's first argument with T's own json_reader(), so a new input type needs only
// that static method. A failed read is reworded by argument_error to carry the command's name and
// "input", and comes back as plain text ready for command_error.
template <class T>
std::expected<T, std::string> marketing_input(std::string_view command, const CommandArgs& args) {
  auto read = object_form_only(T::json_reader())(args.at(0), {});
  if (!read) return std::unexpected(argument_error(command, "input", read.error().message).message);
  return std::move(*read);
}

// The match is exact, so "Cash" is refused. "bank_transfer" has to stay in the list: it is what a
// payout without a method falls back to, and that default goes through the same check.
constexpr std::array<std::string_view, 4> kPayoutWays = {"bank_transfer", "cash", "wallet", "other"};

// For cloud calls that already yield the JSON the page wants; a cloud failure becomes its message
// text.
CommandResult marketing_answer(const CloudResult<Json>& answer) {
  if (!answer) return command_error(cloud_error_message(answer.error()));
  return command_ok(*answer);
}

// The counterpart for calls that yield no value: success is answered with JSON null.
CommandResult marketing_done(const CloudResult<void>& done) {
  if (!done) return command_error(cloud_error_message(done.error()));
  return command_ok(Json(nullptr));
}

// Permission and connection in one step, for commands with no input to check in between. Those
// that do check input call permitted_business_id first and fetch the token afterwards.
Gate<StorefrontAccess> marketing_access(const App& app) {
  return cloud_command_access(app, PermissionArea::Marketing);
}

// A non-empty text id names a row to edit; none, null or "" a new one.
std::optional<std::string> row_to_edit(const std::optional<std::string>& id) {
  if (id && !id->empty()) return id;
  return std::nullopt;
}

// The fields of a partner's "active" standing: when, and by whom.
void stamp_approval(const App& app, Json& body) {
  // Overwrites an approval already in `body`, so callers use it only when the standing being
  // written is "active".
  body["approved_at"] = rfc3339_utc(clock().now());
  body["approved_by"] = text_or_null(current_user_id(app));
}

// A procedure that moves `ids` (commissions) on to `standing` and records what it did (an
// approval, a payout with its posting): after a lost answer, or on the retry of one, the
// commissions are read, and all of them there already is the procedure's work done, answered
// by their rows. So a payout is never recorded twice. `asked` is what the page sent.
CommandResult commissions_call(const App& app, const StorefrontAccess& access, std::string_view procedure,
                               const Json& args, const Json& asked, const Json& ids, std::string_view standing) {
  // Repeats are dropped because the read-back compares counts: for ids a, a, b the cloud holds two
  // rows, and against three wanted ids the work would never look done.
  std::vector<std::string> wanted;
  for (const auto& id : ids) {
    if (id.is_string() && std::ranges::find(wanted, id.get<std::string>()) == wanted.end()) {
      wanted.push_back(id.get<std::string>());
    }
  }
  const auto read_back = [&]() -> CloudResult<RecordingReadBack> {
    // In runs of ids the service's address takes, each paged: a payout of hundreds is read whole.
    const WriteReadBack own_rows;
    auto held = read_rows_of_ids(cloud_page_reader(*app.cloud, access.token, false), wanted,
                                 [&](const std::vector<std::string>& some) {
                                   // Limited to the open business as well as to the ids: an id
                                   // belonging to another business brings no row, which leaves the
                                   // count short.
                                   return RestQuery::table("cloud_affiliate_commissions")
                                       .select("id,status")
                                       .eq("business_id", access.business_id)
                                       .in("id", some)
                                       .build();
                                 });
    // A failed read is passed on as an error and not as "not done", since it proves neither.
    if (!held) return std::unexpected(held.error());
    // All or nothing: with three ids wanted, two rows found, or three with one still in another
    // standing, both mean not done. The test for an empty list matters because 0 equals 0 and
    // all_of is true of no rows, which would otherwise report work that never happened.
    const bool done = !wanted.empty() && held->size() == wanted.size() &&
                      std::all_of(held->begin(), held->end(), [&](const Json& row) {
                        // The object test must come first, as value() throws on anything else. A
                        // row without a status compares as null and so does not match.
                        return row.is_object() && row.value("status", Json()) == standing;
                      });
    // The rows are moved out only when the work is done, and they then stand in for the
    // procedure's own answer.
    return RecordingReadBack{done, done ? Json{{"commissions", std::move(*held)}} : Json()};
  };
  // Keyed on what the page asked: the time a payout is stamped with differs between attempts.
  const RecordingRetry retry =
      recording_retry(app, std::string(procedure) + " " + access.business_id + " " + dump_json(asked));
  // `read_back` holds references to locals and `retry` is passed by address, so both are good only
  // for the length of this call.
  auto answer = send_recording_call(app, "POST", RestQuery::rpc(procedure).build(), access.token, args, {}, read_back,
                                    &retry);
  // This error is already the text to show and goes out without cloud_error_message.
  if (!answer) return command_error(answer.error());
  return command_ok(*answer);
}

}  // namespace

// --- coupons ---

CommandResult cmd_coupons(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  auto rows = coupon_rows(*app->cloud, access->token, access->business_id);
  if (!rows) return command_error(cloud_error_message(rows.error()));
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_coupon(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  return marketing_answer(coupon_with_uses(*app->cloud, access->token, access->business_id, text_arg_at(args, 0)));
}

// The coupon is worked out from the page's fields and the business's currency as this computer
// knows it. The answer is the coupon's id, which is how the page learns the id of a new one.
CommandResult cmd_save_coupon(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = marketing_input<CouponSaveInput>("save_coupon", args);
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Marketing);
  if (!business) return command_error(business.error());
  auto currency = local_business_currency(*app, *business);
  if (!currency) return command_error(currency.error());
  // The checks come before the connection: a wrong coupon is refused offline too.
  auto row = coupon_summary(input->fields, *currency);
  if (!row) return command_error(row.error());
  // Fetched only once the coupon has passed its checks.
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto id = save_coupon_cloud(*app->cloud, *token, *business, row_to_edit(input->id), std::move(*row));
  if (!id) return command_error(cloud_error_message(id.error()));
  return command_ok(Json(*id));
}

CommandResult cmd_set_coupon_active(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  // Only the switch is sent, without the coupon's other fields, so coupon_summary is not involved.
  // The second argument must be a JSON boolean: get<bool> throws on anything else.
  auto id = save_coupon_cloud(*app->cloud, access->token, access->business_id, text_arg_at(args, 0),
                              Json{{"is_active", args.at(1).get<bool>()}});
  if (!id) return command_error(cloud_error_message(id.error()));
  return command_ok(Json(nullptr));
}

CommandResult cmd_delete_coupon(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  return marketing_done(delete_coupon_cloud(*app->cloud, access->token, access->business_id, text_arg_at(args, 0)));
}

// --- marketing settings ---

CommandResult cmd_marketing_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  return marketing_answer(marketing_settings_cloud(*app->cloud, access->token, access->business_id));
}

CommandResult cmd_save_marketing_setting(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Changing a setting asks for the Settings permission, while reading them in
  // cmd_marketing_settings asks for Marketing. A user may therefore see values they cannot save.
  auto access = cloud_command_access(*app, PermissionArea::Settings);
  if (!access) return command_error(access.error());
  const std::string& key = text_arg_at(args, 0);
  // Stored without outer white space: "  5 " is saved as "5", and a value of spaces alone is saved
  // as an empty text.
  const std::string value(trim_ws(text_arg_at(args, 1)));
  // save_cloud_setting takes the key as given, so this test is what confines the command to
  // marketing's own keys.
  if (!is_marketing_setting_key(key)) return command_error("That is not one of Marketing's settings.");
  auto saved = save_cloud_setting(*app->cloud, access->token, access->business_id, key, value);
  if (!saved) return command_error(cloud_error_message(saved.error()));
  return command_ok(Json(nullptr));
}

// --- partners ---

CommandResult cmd_affiliate_programme(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  return marketing_answer(affiliate_programme_cloud(*app->cloud, access->token, access->business_id));
}

CommandResult cmd_affiliate(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = marketing_access(*app);
  if (!access) return command_error(access.error());
  return marketing_answer(affiliate_cloud(*app->cloud, access->token, access->business_id, text_arg_at(args, 0)));
}

// Creates a partner or edits one, depending on row_to_edit. The steps build on each other: fields
// are picked, the e-mail is normalised, the result is validated, and only then does the cloud get
// asked whether the address is taken. Both paths answer with the partner's id.
CommandResult cmd_save_affiliate(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = marketing_input<AffiliateSaveInput>("save_affiliate", args);
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Marketing);
  if (!business) return command_error(business.error());
  const auto partner_id = row_to_edit(input->id);
  Json fields = Json::object();
  // Only the entries the picker yields go further; the page's own object is never sent.
  auto picker = affiliate_fields(input->fields);
  while (auto entry = picker.next()) fields[entry->key] = std::move(entry->value);
  if (auto email = fields.find("email"); email != fields.end() && email->is_string()) {
    *email = lower_text(trim_ws(email->get_ref<const std::string&>()));
  }
  // An edit that touches neither the name nor the e-mail leaves them as they are: nothing to check.
  if (!partner_id || fields.contains("name") || fields.contains("email")) {
    if (auto refusal = validate_affiliate_input(fields)) return command_error(std::move(*refusal));
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (!partner_id) {
    // For a new partner this value is written over a "status" among the picked fields. Starting as
    // "active" is an approval too, so it gets the same stamp as in cmd_set_affiliate_status.
    const std::string standing = input->status.value_or("pending");
    if (!is_partner_standing(standing)) return command_error("That is not a partner's standing.");
    if (standing == "active") stamp_approval(*app, fields);
    fields["status"] = standing;
  }
  if (auto email = json_str(fields, "email")) {
    // A new partner's earlier attempt kept for its retry: the row of its id is this till's own.
    const auto self = partner_id ? partner_id : earlier_affiliate_id(*app->cloud, *business, fields);
    // `self` is the row that may hold the address already; without it, an edit that keeps the
    // partner's own e-mail would be refused as a duplicate.
    auto taken = affiliate_email_taken(*app->cloud, *token, *business, *email, self);
    if (!taken) return command_error(cloud_error_message(taken.error()));
    if (*taken) return command_error(std::string(*email) + " is already one of your partners.");
  }
  if (!partner_id) {
    auto id = insert_affiliate(*app->cloud, *token, *business, std::move(fields));
    if (!id) return command_error(cloud_error_message(id.error()));
    return command_ok(Json(*id));
  }
  // Carries only the picked fields, so what the page left out is not sent.
  if (auto done = patch_affiliate(*app->cloud, *token, *business, *partner_id, fields); !done) {
    return command_error(cloud_error_message(done.error()));
  }
  return command_ok(Json(*partner_id));
}

CommandResult cmd_set_affiliate_status(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto allowed = permitted_business_id(*app, PermissionArea::Marketing);
  if (!allowed) return command_error(allowed.error());
  const std::string& standing = text_arg_at(args, 1);
  // Tested before the token is fetched, so an unknown standing is refused without the cloud.
  if (!is_partner_standing(standing)) return command_error("That is not a partner's standing.");
  // Given the business id that the permission check returned, so the permission and the connection
  // concern the same business.
  auto access = checked_command_access(*app, *allowed);
  if (!access) return command_error(access.error());
  Json body{{"status", standing}};
  // Other standings send the status alone and do not touch the approval fields.
  if (standing == "active") stamp_approval(*app, body);
  return marketing_done(patch_affiliate(*app->cloud, access->token, access->business_id, text_arg_at(args, 0), body));
}

CommandResult cmd_approve_affiliate_commissions(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto allowed = permitted_business_id(*app, PermissionArea::Marketing);
  if (!allowed) return command_error(allowed.error());
  const Json& ids = args.at(0);
  // empty() is true of null as well as of [], so both are refused here.
  if (ids.empty()) return command_error("Pick the commissions to approve.");
  auto access = checked_command_access(*app, *allowed);
  if (!access) return command_error(access.error());
  // The arguments hold no time, so the ids serve both as the request to key the retry on and as
  // the rows to read back.
  return commissions_call(*app, *access, "approve_affiliate_commissions",
                          Json{{"p_business_id", access->business_id}, {"p_commission_ids", ids}}, ids, ids, "approved");
}

// Checks run from the cheapest to the cloud: the record, the permission, the commissions, the
// account and the method, and only then the connection.
CommandResult cmd_record_affiliate_payout(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = marketing_input<PayoutInput>("record_affiliate_payout", args);
  if (!input) return command_error(input.error());
  auto allowed = permitted_business_id(*app, PermissionArea::Marketing);
  if (!allowed) return command_error(allowed.error());
  if (input->commission_ids.empty()) return command_error("Pick the commissions this pays.");
  if (is_blank(input->bank_account_id)) return command_error("Choose the account it was paid from.");
  const std::string way = input->method.value_or("bank_transfer");
  if (std::find(kPayoutWays.begin(), kPayoutWays.end(), way) == kPayoutWays.end()) {
    return command_error("That is not a way of paying out.");
  }
  // Differs between attempts when the page gives no time, which is why it goes into the
  // procedure's arguments but not into the retry's key.
  const std::string paid_at = input->paid_at ? *input->paid_at : rfc3339_utc(clock().now());
  auto access = checked_command_access(*app, *allowed);
  if (!access) return command_error(access.error());
  const Json args_out{{"p_business_id", access->business_id},
                      {"p_affiliate_id", input->affiliate_id},
                      {"p_commission_ids", input->commission_ids},
                      {"p_bank_account_id", input->bank_account_id},
                      {"p_method", way},
                      {"p_reference", trimmed_or_null(opt_view(input->reference))},
                      {"p_notes", trimmed_or_null(opt_view(input->notes))},
                      {"p_paid_at", paid_at}};
  // Passes the page's untouched argument as `asked`: a second try a minute later has a new
  // "p_paid_at" but the same key, so it is recognised as the same payout.
  return commissions_call(*app, *access, "record_affiliate_payout", args_out, args.at(0), input->commission_ids,
                          "paid");
}

}  // namespace pos
