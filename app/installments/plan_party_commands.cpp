// The people and papers of a plan: the borrower's details on the plan row, the guarantors' rows,
// and the stored files of both (identity cards, contract, employment letters). Each command writes
// the cloud first and then brings the plan's rows back into the local store.
#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/img/pictures.hpp"
#include "app/installments/plan_commands.hpp"
#include "app/installments/plan_mirror.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/uploads/public_uploads.hpp"
#include "core/documents/plan_party.hpp"
#include "core/json/row_read.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::string_view kGuarantorNotOnPlan = "That guarantor is not on this plan.";
// 20 × 1024 × 1024 bytes. The refusal in plan_file_of says "20 MB" in words, so the two have to
// change together.
constexpr std::uintmax_t kPlanPdfLargestBytes = 20971520;

// The guarantor row of the loaded plan whose `id` is the text `id`.
const Json* plan_guarantor(const PlanDetail& plan, std::string_view id) {
  // The answer points into plan.guarantors, so it holds only while that plan lives and its
  // guarantor list is not changed. Callers keep the loaded plan for the whole command and make
  // their changes on a copy.
  for (const auto& row : plan.guarantors) {
    // The wanted id is wrapped in an optional so that a row without a text id compares unequal,
    // even when the id asked for is empty.
    if (row.is_object() && json_str(row, "id") == std::optional<std::string_view>(id)) return &row;
  }
  return nullptr;
}

// A guarantor id goes into a storage path as it is, so only ids that cannot leave their folder
// are taken.
bool path_safe_guarantor_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char ch : id) {
    // A list of what may pass, not of what may not: a slash, backslash, dot, percent sign or any
    // non-ASCII byte fails. "g-12_a" passes, "../g1" does not.
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '-';
    if (!ok) return false;
  }
  return true;
}

// A new path segment nobody can guess: 32 lower-case hex digits.
std::string random_path_segment() {
  std::string out;
  for (const char ch : new_id_text()) {
    if (ch != '-') out += ch;
  }
  return out;
}

// The bytes, content type and extension a picked file is stored with.
struct PlanFile {
  std::string bytes;
  // This view and the extension below own nothing. plan_file_of fills them from string literals,
  // which outlive every PlanFile; a view of a local string would dangle once the function
  // returned.
  std::string_view content_type;
  std::string_view extension;
};

// Turns the picked path into what is uploaded. A PDF keeps its bytes; any other file has to decode
// as a picture and is stored as a JPEG, so "card.png" ends up with the extension "jpg". Each
// step's error is handed back as it is, and nothing has gone to the cloud by then.
Gate<PlanFile> plan_file_of(const std::string& path) {
  if (auto picked = ensure_picked_file(path); !picked) return std::unexpected(picked.error());
  // The path's extension alone picks the branch, so a picture named "scan.pdf" is read as a PDF
  // and does not reach the picture decoder.
  if (has_pdf_extension(path)) {
    auto bytes = read_limited_pdf(path, kPlanPdfLargestBytes, "That PDF is over 20 MB. Make it smaller first.");
    if (!bytes) return std::unexpected(bytes.error());
    return PlanFile{std::move(*bytes), "application/pdf", "pdf"};
  }
  auto bytes = read_picked_picture(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto jpeg = decode_picture(*bytes);
  if (!jpeg) return std::unexpected(jpeg.error());
  return PlanFile{std::move(*jpeg), "image/jpeg", "jpg"};
}

// Every party change shows on the agreement, so before anybody signs it withdraws the link shown
// for signing. Once somebody has, a change that names other signers (a borrower or guarantor
// replaced, added or removed) waits for the signature to be withdrawn: the signed agreement names
// the parties who signed it.
Gate<void> parties_may_change(const App& app, std::string_view token, std::string_view business_id, std::string_view plan_id,
                              const PlanDetail& before, const PlanDetail& after) {
  // Compares the lists a signing link would carry: the place and name of each party, and the row
  // id of each guarantor. A new phone number leaves them equal, while a corrected name or a
  // removed guarantor does not. Writing a borrower name equal to the customer name used until then
  // also counts as the same signers, because plan_signing_parties falls back to the customer.
  const bool same_signers = plan_signing_parties(before) == plan_signing_parties(after);
  return withdraw_unsigned_plan_agreement(app, token, business_id, plan_id,
                                          same_signers ? OnceSigned::allow : OnceSigned::refuse);
}

// The plan with one guarantor row changed, added (`id` none) or, `changes` null, removed.
PlanDetail with_guarantor(const PlanDetail& plan, const std::optional<std::string>& id, const Json& changes) {
  // Works on a copy, since the caller still needs the plan as it was for the comparison in
  // parties_may_change. The copy is for that comparison only and is not stored.
  PlanDetail out = plan;
  if (!id) {
    // The new row goes last and so takes the next signer index. The list of parties grows by one,
    // which is why adding a guarantor always counts as a change of signers.
    out.guarantors.push_back(changes);
    return out;
  }
  for (auto it = out.guarantors.begin(); it != out.guarantors.end(); ++it) {
    if (json_str(*it, "id") != std::optional<std::string_view>(*id)) continue;
    if (changes.is_null()) {
      // Erasing invalidates the iterator, so the loop has to stop at the break below before it
      // would be advanced.
      out.guarantors.erase(it);
    } else {
      // Merges key by key: fields named in the changes are replaced and the rest of the row stays,
      // as a patch of the cloud row does. Without a full_name in the changes, the signer's name
      // therefore stays the same.
      it->update(changes);
    }
    break;
  }
  return out;
}

}  // namespace

// Picks a place after every guarantor already listed: one past the largest whole sort_order, but
// at least the number of rows. Orders 0, 1 and 4 give max(3, 5) = 5; orders 0, 0 and 0 give max(3,
// 1) = 3. Rows whose order is missing, a text or a fraction still count towards the number of
// rows.
std::int64_t guarantor_sort_order(const std::vector<Json>& guarantors) {
  std::optional<std::int64_t> largest;
  for (const auto& row : guarantors) {
    if (!row.is_object()) continue;
    const auto it = row.find("sort_order");
    if (it == row.end()) continue;
    std::optional<std::int64_t> whole;
    // Has to be asked before is_number_integer, which is true for unsigned numbers as well. The
    // JSON library keeps parsed non-negative whole numbers as unsigned, so this is the usual
    // branch.
    if (it->is_number_unsigned()) {
      // A number beyond the signed range is passed over; cast as it is, it would turn negative.
      if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        whole = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    } else if (it->is_number_integer()) {
      whole = it->get<std::int64_t>();
    }
    if (whole && (!largest || *whole > *largest)) largest = whole;
  }
  const auto listed = static_cast<std::int64_t>(guarantors.size());
  if (!largest) return listed;
  // Adding one to the largest signed value would overflow, which is undefined, so there the new
  // row shares the last place instead.
  const std::int64_t next = *largest == std::numeric_limits<std::int64_t>::max() ? *largest : *largest + 1;
  return std::max(listed, next);
}

std::string plan_document_path(std::string_view business_id, std::string_view plan_id, std::string_view stem,
                               std::int64_t unix_ms, std::string_view extension) {
  // Gives, for example, "installments/b1/p1/{32 hex digits}/{stem}_1700000000000.pdf". The first
  // three segments have to stay in this form, because plan_file_address accepts only files in that
  // folder and release_plan_file keeps any other. The random segment makes each call's path a new
  // one, even for the same stem and millisecond.
  return "installments/" + std::string(business_id) + "/" + std::string(plan_id) + "/" + random_path_segment() + "/" +
         std::string(stem) + "_" + std::to_string(unix_ms) + "." + std::string(extension);
}

// Everything that can be refused locally (the payload, the permission, the plan, the fields) is
// checked before the first cloud write. The borrower has no row of their own: the fields are
// columns of the plan row, hence the "borrower_" prefix and the patch of the plan itself.
CommandResult cmd_save_plan_borrower(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto party = read_party("save_plan_borrower", *args.payload);
  if (!party) return command_error(party.error().message);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto changes = read_guarantor_row(*party, "borrower_", false);
  if (!changes) return command_error(changes.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Only a preview for comparing the signers. The local store gets the new values from the refresh
  // at the end, once the cloud has taken them.
  PlanDetail after = call->plan;
  after.plan.update(*changes);
  if (auto open = parties_may_change(*app, *token, call->business_id, plan_id, call->plan, after); !open) {
    return command_error(open.error());
  }
  if (auto patched = patch_installment_plan(*app, *token, plan_id, *changes); !patched) {
    return command_error(patched.error());
  }
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_save_plan_guarantor(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const auto guarantor_id = optional_text_arg(args, 1);
  auto party = read_party("save_plan_guarantor", *args.payload);
  if (!party) return command_error(party.error().message);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Without an id this is a new guarantor: a name is required, and the row gets its plan, business
  // and place here, not from the payload.
  if (!guarantor_id) {
    auto changes = read_guarantor_row(*party, "", true);
    if (!changes) return command_error(changes.error());
    (*changes)["plan_id"] = plan_id;
    (*changes)["business_id"] = call->business_id;
    (*changes)["sort_order"] = guarantor_sort_order(call->plan.guarantors);
    if (auto open = parties_may_change(*app, *token, call->business_id, plan_id, call->plan,
                                       with_guarantor(call->plan, std::nullopt, *changes));
        !open) {
      return command_error(open.error());
    }
    auto added = send_cloud_call(*app, "POST", RestQuery::table("cloud_installment_guarantors").build(), *token, *changes);
    if (!added) return command_error(added.error());
  } else {
    // Looked up in the local plan first, so an unknown id, or one from another plan, is refused
    // before the agreement's link is withdrawn for nothing.
    if (!plan_guarantor(call->plan, *guarantor_id)) return command_error(std::string(kGuarantorNotOnPlan));
    // A change that leaves the name out keeps the stored one; one that gives it must give a name.
    auto changes = read_guarantor_row(*party, "", party->full_name.has_value());
    if (!changes) return command_error(changes.error());
    if (auto open = parties_may_change(*app, *token, call->business_id, plan_id, call->plan,
                                       with_guarantor(call->plan, guarantor_id, *changes));
        !open) {
      return command_error(open.error());
    }
    if (auto patched = patch_plan_guarantor(*app, *token, plan_id, *guarantor_id, *changes); !patched) {
      return command_error(patched.error());
    }
  }
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_remove_plan_guarantor(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const std::string& guarantor_id = text_arg_at(args, 1);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  const Json* guarantor = plan_guarantor(call->plan, guarantor_id);
  if (!guarantor) return command_error(std::string(kGuarantorNotOnPlan));
  // Copied out as owned strings, because json_str gives views into the row. They are gathered
  // before the delete, as the row is the only place here that names these files. A missing address
  // is left out.
  std::vector<std::string> files;
  for (const char* key : {"id_document_url", "id_document_back_url", "employment_letter_url"}) {
    if (auto url = json_str(*guarantor, key)) files.emplace_back(*url);
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Null changes stand for removal, so the plan after has one signer fewer and a signed agreement
  // refuses the command.
  if (auto open = parties_may_change(*app, *token, call->business_id, plan_id, call->plan,
                                     with_guarantor(call->plan, guarantor_id, Json(nullptr)));
      !open) {
    return command_error(open.error());
  }
  // Both ids have to match, so the delete cannot reach a guarantor of another plan.
  auto removed = send_cloud_call(
      *app, "DELETE",
      RestQuery::table("cloud_installment_guarantors").eq("id", guarantor_id).eq("plan_id", plan_id).build(), *token,
      Json(nullptr));
  if (!removed) return command_error(removed.error());
  // Only after the row is gone: released earlier, a failed delete would leave a guarantor whose
  // papers had been given up. It also comes before the refresh, so that a failed refresh does not
  // leave the files behind.
  release_plan_file(*app, call->business_id, plan_id, files);
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

// Fills, replaces or clears one document slot. Without a guarantor id the slot is on the plan row,
// with one it is on that guarantor's row; without a path the slot is cleared. The new file is
// uploaded and recorded first, then the old one is released, then the local store is refreshed.
CommandResult cmd_set_plan_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const std::string& slot = text_arg_at(args, 1);
  const auto guarantor_id = optional_text_arg(args, 2);
  const auto path = optional_text_arg(args, 3);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  const Json* holder = &call->plan.plan;
  if (guarantor_id) {
    // The id becomes part of the stored file's name, so its characters are checked before the
    // lookup. Both refusals give the same sentence.
    holder = path_safe_guarantor_id(*guarantor_id) ? plan_guarantor(call->plan, *guarantor_id) : nullptr;
    if (!holder) return command_error(std::string(kGuarantorNotOnPlan));
  }
  auto column = plan_document_kind(slot, guarantor_id.has_value());
  if (!column) return command_error(column.error());
  const auto old_text = json_str(*holder, *column);
  // An owned copy of the address the slot holds now, needed after the write to release the file it
  // replaces.
  const std::optional<std::string> old_address = old_text ? std::optional<std::string>(*old_text) : std::nullopt;
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());

  // Stays empty when the slot is cleared; the release and the answer below both rely on that.
  std::optional<std::string> address;
  // The slot's row pointed at `stored` (none: cleared).
  const auto point_at = [&](const std::optional<std::string>& stored) -> Gate<Json> {
    auto changes = plan_document_change(slot, guarantor_id.has_value(), stored, rfc3339_utc(clock().now()));
    if (!changes) return std::unexpected(changes.error());
    auto written = guarantor_id ? patch_plan_guarantor(*app, *token, plan_id, *guarantor_id, *changes)
                                : patch_installment_plan(*app, *token, plan_id, *changes);
    if (!written) return std::unexpected(written.error());
    // The patches yield no value, so null fills the result that the upload's record step hands
    // back.
    return Json(nullptr);
  };
  if (path) {
    // The file is read and converted before the upload starts, so one that cannot be used leaves
    // the slot and its old file untouched.
    auto file = plan_file_of(*path);
    if (!file) return command_error(file.error());
    auto stem = plan_document_file_name(slot, guarantor_id);
    if (!stem) return command_error(stem.error());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
    const StampedPlace place{
        plan_document_path(call->business_id, plan_id, *stem, static_cast<std::int64_t>(ms), file->extension),
        *stem + "." + std::string(file->extension)};
    // Each attempt is stamped anew: the retry of one whose answer was lost stores the file at that
    // attempt's place again, so the slot names one file and none is left behind.
    const std::string asked = "set_plan_document " + plan_id + " " + slot + " " + guarantor_id.value_or("") + " " + *path;
    auto recorded = upload_then_record_once(*app, *token, file->bytes, asked, place, file->content_type,
                                            [&](const std::string& stored) {
                                              // Taken from what was really stored and not from
                                              // `place`, since a retry may end up at the place of
                                              // an earlier attempt.
                                              address = stored;
                                              return point_at(stored);
                                            });
    if (!recorded) return command_error(recorded.error());
  } else if (auto cleared = point_at(std::nullopt); !cleared) {
    return command_error(cleared.error());
  }
  // The old file goes only when the slot no longer names it. If a retry stored the file at the
  // address the slot already held, the two are equal, and releasing it would take away the
  // document just recorded. On clearing, `address` is empty and differs from any old one, so the
  // old file is released.
  if (old_address && old_address != address) release_plan_file(*app, call->business_id, plan_id, {*old_address});
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(address ? Json(*address) : Json(nullptr));
}

}  // namespace pos
