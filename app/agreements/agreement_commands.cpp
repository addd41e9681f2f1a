/*
 * Reads, saves, e-mails, shares, amends and resets the supply agreement kept on a cloud invoice. A
 * changing command first passes the invoice role and token gates and loads the invoice into an
 * AgreementFrame, which its later cloud calls draw on. The active signing links and the signatures
 * given through them then decide what may still change and whether a PDF copy has to be drawn
 * again. Save, share, amend and reset finish with document_agreement_state, so their answer
 * describes the agreement after the change. Errors travel as ready sentences in Gate, and
 * agreement_answer turns them into the command's reply.
 */
#include "app/agreements/agreement_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/agreements/agreement_services.hpp"
#include "app/agreements/agreement_state.hpp"
#include "app/docprint/document_business.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/log.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"
#include "print/supply/signing_audit.hpp"
#include "print/supply/supply_agreement.hpp"
#include "print/supply/supply_parties.hpp"
#include "print/supply/supply_terms.hpp"
#include "print/supply/supply_text.hpp"

namespace pos {
namespace {

// What every document agreement command has once its gates pass.
struct AgreementFrame {
  std::string token;
  std::string business_id;
  // The invoice row as fetched at the start. A save of unsigned terms replaces it with a second
  // read, so the copy is drawn from what was stored.
  Json document;
};

// The role for invoices, then the token; the business is the one the role was checked in.
Gate<std::pair<GatedBusiness, std::string>> agreement_gate_token(const App& app) {
  // The role is checked before a token is asked for, so a refused user gets the role's sentence
  // and not a connection error.
  auto business = permitted_business_id(app, PermissionArea::Invoices);
  if (!business) return std::unexpected(business.error());
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return std::pair{std::move(*business), std::move(*token)};
}

// Gates first, then the invoice, looked up under the gated business as well as its id. The first
// step that fails gives the sentence the user sees.
Gate<AgreementFrame> agreement_frame(const App& app, std::string_view document_id) {
  auto gate = agreement_gate_token(app);
  if (!gate) return std::unexpected(gate.error());
  // These names refer into `gate`, so the fetch below has to use them before the return moves them
  // out.
  auto& [business_id, token] = *gate;
  auto document = fetch_cloud_document(app, token, business_id, document_id);
  if (!document) return std::unexpected(document.error());
  return AgreementFrame{std::move(token), std::move(business_id), std::move(*document)};
}

// The date is taken in the business's time zone, not the till's, because it feeds the terms and
// the parties' names derived from them.
Gate<std::string> agreement_today(const App& app, std::string_view business_id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  return today_in_zone(json_str(*business, "timezone"));
}

// Links are read, created and revoked under this one subject. A different kind or id in one place
// would make the commands look at different sets of links.
AgreementSubject invoice_subject(const AgreementFrame& f, std::string_view document_id) {
  return AgreementSubject{f.business_id, "invoice", std::string(document_id)};
}

// Signatures count only through a link listed here, so one given through a link that is no longer
// active is not seen by the rules that ask whether anybody has signed.
struct LiveAgreement {
  std::vector<Json> links;
  std::vector<Json> signatures;
};

// The second read needs the ids from the first. Either failure is returned as an error, so a
// failed read is not mistaken for an agreement nobody has signed.
Gate<LiveAgreement> live_agreement(const App& app, const AgreementFrame& f, std::string_view document_id) {
  auto links = active_agreement_links(*app.cloud, f.token, invoice_subject(f, document_id));
  if (!links) return std::unexpected(cloud_error_message(links.error()));
  auto signatures = signatures_of_links(*app.cloud, f.token, row_ids(*links));
  if (!signatures) return std::unexpected(cloud_error_message(signatures.error()));
  return LiveAgreement{std::move(*links), std::move(*signatures)};
}

// A missing or null `party_scope` marks the customers' link to the whole document; a witness's
// link carries a number such as 101. A link that is not an object also counts as whole, so callers
// still check for its id or token.
bool whole_document_link(const Json& link) {
  if (!link.is_object()) return true;
  auto it = link.find("party_scope");
  return it == link.end() || it->is_null();
}

// Empty when the id is missing or is not text. Callers either skip such a link or stop with a
// sentence.
std::optional<std::string> link_id_text(const Json& link) {
  if (!link.is_object()) return std::nullopt;
  auto it = link.find("id");
  if (it == link.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether the signature's party index is exactly the whole number `i`.
bool signs_as(const Json& signature, std::int64_t i) {
  if (!signature.is_object()) return false;
  auto it = signature.find("party_index");
  if (it == signature.end() || !it->is_number_integer()) return false;
  // The JSON library may hold the number as unsigned, so it is compared that way. The `i >= 0`
  // test matters because -1 cast to unsigned becomes the largest 64-bit value and could equal a
  // stored one.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == static_cast<std::uint64_t>(i) && i >= 0;
  return it->get<std::int64_t>() == i;
}

// Builds the copy for `signatures` and stores it on the link; the command's sentence on failure.
// The customers' copy shown before anybody signs keeps with the terms what it was drawn from:
// what they sign is what every later copy says.
Gate<void> store_copy(const App& app, const AgreementFrame& f, const Json& link, const std::string& link_id,
                      const std::vector<Json>& signatures) {
  auto copy = document_agreement_paper(app, f.business_id, f.token, f.document, signatures);
  if (!copy) return std::unexpected(copy.error());
  if (auto stored = store_agreement_pdf(*app.cloud, f.token, copy->bytes, f.business_id, link_id,
                                        copy_current_to(link, signatures));
      !stored) {
    return std::unexpected(cloud_error_message(stored.error()));
  }
  // Signing values are kept only for an unsigned copy on the whole-document link. A witness's
  // link, or a copy that already carries signatures, leaves the values kept earlier as they are.
  if (signatures.empty() && whole_document_link(link))
    return keep_signing_values(app, f.token, f.business_id, f.document, agreement_line_items(app, f.document));
  return {};
}

// The party scope of a link, when it is a whole number.
std::optional<std::int64_t> link_scope(const Json& link) {
  if (!link.is_object()) return std::nullopt;
  auto it = link.find("party_scope");
  if (it == link.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above INT64_MAX would turn negative in the signed conversion below, so it is
  // treated as no scope.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

// The name and identity number a witness entry is drawn with.
std::pair<std::string, std::string> witness_as_drawn(const Json& entry) {
  // Comparing the text as it is drawn means a change of markup or outer spaces alone does not
  // count as an edit. A missing field compares equal to an empty one.
  return {print::trim_unicode(print::html_to_plain_text(json_str(entry, "name").value_or(""))),
          print::trim_unicode(print::html_to_plain_text(json_str(entry, "idNumber").value_or("")))};
}

// Once anybody has signed, a witness with a link or a signature keeps its place and its details:
// its signature block is matched by position, so moving or editing it would put a signature
// under another witness's heading. Witnesses may still be added after them.
bool witnesses_keep_their_places(const Json& stored_terms, const Json& new_terms, const LiveAgreement& live) {
  // Both sides are merged over the same defaults, so only differences between the two sets of
  // terms show up in the comparison.
  const auto before = print::supply_witnesses(print::merge_supply_terms(print::default_supply_terms(Json::object(), ""),
                                                                        stored_terms));
  const auto after =
      print::supply_witnesses(print::merge_supply_terms(print::default_supply_terms(Json::object(), ""), new_terms));
  // A link alone is enough to hold a witness's place, even before that witness has signed through
  // it.
  auto held = [&](std::int64_t party) {
    for (const auto& l : live.links)
      if (link_scope(l) == party) return true;
    for (const auto& sig : live.signatures)
      if (signs_as(sig, party)) return true;
    return false;
  };
  for (std::size_t j = 0; j < before.size(); ++j) {
    // Witness j is party 100 + j, the number share_document_agreement gives the link. With
    // witnesses A and B and a link for 101, B is held: new terms listing only B fail, because
    // position 1 is gone, while C and B pass, because nobody holds 100.
    if (!held(100 + static_cast<std::int64_t>(j))) continue;
    if (j >= after.size() || witness_as_drawn(before[j]) != witness_as_drawn(after[j])) return false;
  }
  return true;
}


CommandResult agreement_answer(const Gate<Json>& result) {
  if (!result) return command_error(result.error());
  return command_ok(*result);
}

}  // namespace

// The order is: read links and signatures, check what the patch may touch, write the merged terms,
// then redraw the unsigned copies. The patch is merged by top-level key, so a value in it replaces
// the whole stored value under that key.
Gate<Json> save_document_agreement(const App& app, std::string_view document_id, const Json& patch) {
  auto frame = agreement_frame(app, document_id);
  if (!frame) return std::unexpected(frame.error());
  if (!patch.is_object()) return std::unexpected(std::string("The agreement is not in a shape that can be kept."));
  auto live = live_agreement(app, *frame, document_id);
  if (!live) return std::unexpected(live.error());
  const bool signed_any = !live->signatures.empty();
  if (signed_any) {
    // After a signature only `witnesses` may be patched, and one other key refuses the whole patch
    // before anything is written. Changing the rest goes through amend_document_agreement.
    for (const auto& [key, value] : patch.items()) {
      if (key != "witnesses") {
        return std::unexpected(std::string("Somebody has signed these terms. Amend the agreement to change them."));
      }
    }
  }
  Json terms = Json::object();
  // An invoice with no agreement yet, or with something other than an object there, starts from
  // empty terms.
  if (auto it = frame->document.find("supply_agreement"); it != frame->document.end() && it->is_object()) terms = *it;
  terms = print::supply_customers(std::move(terms));
  // Taken after supply_customers and before the patch, so the witness check compares the terms
  // just before and just after the edit.
  const Json stored_terms = terms;
  // What the signing copy was drawn from is kept by the commands, never taken from a patch.
  for (const auto& [key, value] : patch.items())
    if (key != print::kSigningValuesKey) terms[key] = value;
  if (signed_any && !witnesses_keep_their_places(stored_terms, terms, *live))
    return std::unexpected(std::string("A witness who has a signing link or a signature cannot be moved or changed."));

  // Filtering on the business as well as the id confines the write to the business whose role was
  // checked.
  auto path = RestQuery::table("cloud_invoices").id_eq("id", document_id).id_eq("business_id", frame->business_id).build();
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto req = cloud_request(*app.cloud, "PATCH", *path, frame->token);
  // The complete terms are sent, not just the patch, so keys the patch leaves out must already
  // have been carried over from the stored ones.
  req.json(Json{{"supply_agreement", terms}});
  if (auto written = cloud_send_json(req); !written) return std::unexpected(cloud_write_failure_sentence(written.error()));

  // While nobody has signed, the copies behind the customers' links still show the old terms and
  // are redrawn. With a signature present they are left alone here.
  if (!signed_any) {
    auto reread = fetch_cloud_document(app, frame->token, frame->business_id, document_id);
    if (!reread) return std::unexpected(reread.error());
    frame->document = std::move(*reread);
    std::vector<const Json*> whole;
    for (const auto& l : live->links) {
      // Only links with an id are collected, which is what lets the store call below dereference
      // link_id_text without a check. The pointers refer into `live->links`, so that vector must
      // not change while they are used.
      if (whole_document_link(l) && link_id_text(l)) whole.push_back(&l);
    }
    if (!whole.empty()) {
      // The terms are already written by now, so trouble with the copy is logged and the save
      // still succeeds.
      auto copy = document_agreement_paper(app, frame->business_id, frame->token, frame->document, {});
      if (!copy) {
        log_warn("agreements", "the unsigned agreement copy could not be made: {}", copy.error());
      } else {
        // Set once at least one link has received the new copy. If none has, the signing values
        // are not updated, since customers would still be looking at the older copy.
        bool shown = false;
        for (const Json* l : whole) {
          if (auto stored = store_agreement_pdf(*app.cloud, frame->token, copy->bytes, frame->business_id,
                                                *link_id_text(*l), copy_current_to(*l, {}));
              !stored) {
            log_warn("agreements", "the unsigned agreement copy could not be stored: {}",
                     cloud_error_message(stored.error()));
          } else {
            shown = true;
          }
        }
        if (shown)
          if (auto kept = keep_signing_values(app, frame->token, frame->business_id, frame->document,
                                              agreement_line_items(app, frame->document));
              !kept)
            log_warn("agreements", "the agreement's signing values could not be kept: {}", kept.error());
      }
    }
  }
  return document_agreement_state(app, frame->business_id, frame->token, document_id, false);
}

// Mails the agreement PDF with a short summary. The links and signatures are read first because
// they decide three things: the wording source, whether the mail says signed or draft, and whether
// it carries a signing address.
Gate<Json> send_document_agreement(const App& app, std::string_view document_id, std::string_view to,
                                   const std::optional<std::string>& note) {
  auto frame = agreement_frame(app, document_id);
  if (!frame) return std::unexpected(frame.error());
  auto business = document_business_of(app, frame->business_id);
  if (!business) return std::unexpected(business.error());
  auto live = live_agreement(app, *frame, document_id);
  if (!live) return std::unexpected(live.error());

  // Signed, the e-mail says what was signed.
  const AgreementSource source = agreement_source(app, frame->token, *business, frame->document, live->signatures);
  const Json terms = print::merged_supply_terms(source.document, source.today);
  const auto customers = print::supply_customer_entries(terms);
  // Signed means every customer index has a signature. With two customers and signatures for
  // parties 0 and 100, index 1 is not found and the state stays draft, since 100 is a witness.
  // With no customers listed, any one signature is enough.
  bool signed_all = !live->signatures.empty();
  for (std::size_t i = 0; signed_all && i < customers.size(); ++i) {
    bool found = false;
    for (const auto& s : live->signatures) found = found || signs_as(s, static_cast<std::int64_t>(i));
    signed_all = found;
  }
  const print::SupplyAmounts amounts = print::supply_amounts(terms);
  // The document's own currency wins, then the business's, then the default.
  std::string currency;
  if (auto c = json_str(source.document, "currency")) {
    currency = std::string(*c);
  } else if (auto b = json_str(*business, "currency")) {
    currency = std::string(*b);
  } else {
    currency = default_currency();
  }
  // Stays null, so the mail has no signing address, when all customers have signed, when there is
  // no whole-document link, or when that link gives no address.
  Json signing_url = Json(nullptr);
  if (!signed_all) {
    for (const auto& l : live->links) {
      if (!whole_document_link(l)) continue;
      // The key is tested first because `[]` on a constant JSON object must not be used with a
      // missing key.
      if (l.is_object() && l.contains("token")) {
        if (auto url = signing_address(l["token"])) signing_url = *url;
      }
      // Only the first whole-document link is considered, even if it had no usable token.
      break;
    }
  }
  // Drawn from the same source document as the facts in the mail, so the attachment and the
  // summary agree.
  auto copy = document_agreement_paper(app, frame->business_id, frame->token, source.document, live->signatures);
  if (!copy) return std::unexpected(copy.error());

  // The first customer is addressed by name; the name stays empty when there is no customer or the
  // first one has none.
  std::string recipient;
  if (!customers.empty()) {
    if (auto n = json_str(customers.front(), "name"); n && !n->empty()) recipient = std::string(*n);
  }
  const auto label = json_str(terms, "productLabel");
  Json body{{"subjectType", "invoice"},
            {"subjectId", std::string(document_id)},
            {"documentState", signed_all ? "signed" : "draft"},
            {"documentTitle", "Supply agreement"},
            {"fileName", print::supply_file_name(terms, signed_all)},
            {"to", print::trim_unicode(to)},
            {"recipientName", recipient},
            {"note", note.value_or("")},
            {"reference", print::supply_reference(terms)},
            {"facts", Json::array({Json{{"label", "Supplying"},
                                        {"value", print::supply_goods_label(static_cast<double>(amounts.count),
                                                                            label.value_or(""))}},
                                   Json{{"label", "Total"}, {"value", print::format_money(amounts.total, currency)}}})},
            {"signingUrl", signing_url}};
  // The e-mail function keeps no record of what it sent and takes no key: after a lost answer
  // the same send asked again is held back once, so one click does not mail it twice.
  const std::string asked = "agreement email invoice " + std::string(document_id) + "\n" + print::trim_unicode(to) +
                            "\n" + note.value_or("");
  // The text in `asked` identifies the send by document, trimmed address and note. An extra space
  // after the address is still the same send, while a different note or address makes it a new one
  // that is not held back.
  auto sent = send_unrecorded_call(
      app, asked,
      [&] { return send_agreement_email(*app.cloud, frame->token, copy->bytes, frame->business_id, body); },
      kEmailMayHaveGone);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::move(sent->answer);
}

// Without a witness this gives the customers' whole-document link; with one it gives a link for
// that witness alone. A new link gets a copy at once, so whoever opens it has a document to read.
Gate<Json> share_document_agreement(const App& app, std::string_view document_id,
                                    std::optional<std::int64_t> witness) {
  auto frame = agreement_frame(app, document_id);
  if (!frame) return std::unexpected(frame.error());
  auto today = agreement_today(app, frame->business_id);
  if (!today) return std::unexpected(today.error());

  std::optional<std::int64_t> scope;
  Json parties;
  if (witness) {
    const auto witnesses = print::supply_witnesses(print::merged_supply_terms(frame->document, *today));
    std::optional<std::string> name;
    // A negative or too large position leaves the name unset and ends in the same sentence as an
    // unnamed witness. The sign is tested before the cast, which would otherwise turn -1 into a
    // huge index.
    if (*witness >= 0 && static_cast<std::uint64_t>(*witness) < witnesses.size()) {
      auto value = json_name_value(&witnesses[static_cast<std::size_t>(*witness)]);
      if (value && value->is_string()) name = print::trim_unicode(value->get<std::string>());
    }
    if (!name || name->empty()) {
      return std::unexpected(std::string("Name the witness first: the link says who it is for."));
    }
    // Witness 0 becomes party 100 and witness 2 becomes 102, while customers count from 0. The
    // witness check on saving relies on the same offset, so the two must change together.
    scope = 100 + *witness;
    parties = Json::array({Json{{"index", *scope}, {"name", *name}}});
  } else {
    parties = document_agreement_parties(frame->document, *today);
  }
  const AgreementSubject subject = invoice_subject(*frame, document_id);
  // Has to be asked before the link is created, because afterwards a link is there in either case
  // and a reused one could not be told from a new one.
  auto existing = kept_agreement_link(*app.cloud, frame->token, subject, scope);
  if (!existing) return std::unexpected(cloud_failure_sentence(existing.error()));
  const bool existed = !existing->is_null();
  auto link = create_agreement_link(*app.cloud, frame->token, subject, parties, scope);
  if (!link) return std::unexpected(cloud_write_failure_sentence(link.error()));
  // Read after the link exists, so a new link's copy carries the signatures already given through
  // the other active links.
  auto live = live_agreement(app, *frame, document_id);
  if (!live) return std::unexpected(live.error());
  // The copy is drawn for a new link, and again for an existing customers' link that nobody has
  // signed. It is left as it is for an existing witness link, or for an existing link once there
  // is any signature.
  if (!(existed && (witness || !live->signatures.empty()))) {
    auto id = link_id_text(*link);
    if (!id) return std::unexpected(std::string("The signing link has no id."));
    if (auto stored = store_copy(app, *frame, *link, *id, live->signatures); !stored)
      return std::unexpected(stored.error());
  }
  return document_agreement_state(app, frame->business_id, frame->token, document_id, false);
}

// Starts a fresh round of signing: earlier links are revoked, a new customers' link is made, and
// its copy is drawn without signatures. The date and parties are worked out first, so a failure
// there leaves the old links untouched.
Gate<Json> amend_document_agreement(const App& app, std::string_view document_id) {
  auto frame = agreement_frame(app, document_id);
  if (!frame) return std::unexpected(frame.error());
  auto today = agreement_today(app, frame->business_id);
  if (!today) return std::unexpected(today.error());
  const AgreementSubject subject = invoice_subject(*frame, document_id);
  const Json parties = document_agreement_parties(frame->document, *today);
  if (auto revoked = revoke_agreement_links_before(*app.cloud, frame->token, subject, parties); !revoked) {
    return std::unexpected(cloud_write_failure_sentence(revoked.error()));
  }
  auto link = create_agreement_link(*app.cloud, frame->token, subject, parties, std::nullopt);
  if (!link) return std::unexpected(cloud_write_failure_sentence(link.error()));
  auto id = link_id_text(*link);
  if (!id) return std::unexpected(std::string("The signing link has no id."));
  // The empty signature list is deliberate input to store_copy: for a whole-document link it also
  // keeps the signing values afresh from the present terms.
  if (auto stored = store_copy(app, *frame, *link, *id, {}); !stored) return std::unexpected(stored.error());
  return document_agreement_state(app, frame->business_id, frame->token, document_id, false);
}

// Clears the signatures on the customers' link and then gives the customers a link with a redrawn
// copy. Unlike an amendment, it revokes nothing here, so signatures given through witnesses' links
// can remain.
Gate<Json> reset_document_agreement(const App& app, std::string_view document_id) {
  auto frame = agreement_frame(app, document_id);
  if (!frame) return std::unexpected(frame.error());
  auto today = agreement_today(app, frame->business_id);
  if (!today) return std::unexpected(today.error());
  const AgreementSubject subject = invoice_subject(*frame, document_id);
  auto current = kept_agreement_link(*app.cloud, frame->token, subject, std::nullopt);
  if (!current) return std::unexpected(cloud_failure_sentence(current.error()));
  // Null means there is no customers' link yet, so there is nothing to clear and the command goes
  // on to make one.
  if (!current->is_null()) {
    if (auto cleared = clear_agreement_signatures(*app.cloud, frame->token, frame->business_id, *current); !cleared) {
      return std::unexpected(cloud_write_failure_sentence(cleared.error()));
    }
  }
  // The signatures that stay (given through the witnesses' links): the new link's copy carries
  // them, and while any stays the agreement they signed names the customers.
  auto live = live_agreement(app, *frame, document_id);
  // This read must follow the clearing, or the removed signatures would be drawn into the new copy
  // and would also decide the parties' names.
  if (!live) return std::unexpected(live.error());
  Json parties = document_agreement_parties(frame->document, *today);
  if (!live->signatures.empty()) {
    auto business = document_business_of(app, frame->business_id);
    if (!business) return std::unexpected(business.error());
    const AgreementSource source = agreement_source(app, frame->token, *business, frame->document, live->signatures);
    parties = document_agreement_parties(source.document, source.today);
  }
  auto link = create_agreement_link(*app.cloud, frame->token, subject, parties, std::nullopt);
  if (!link) return std::unexpected(cloud_write_failure_sentence(link.error()));
  auto id = link_id_text(*link);
  if (!id) return std::unexpected(std::string("The signing link has no id."));
  // If no signature is left, this also renews the kept signing values for a whole-document link;
  // if some remain, the earlier values stand.
  if (auto stored = store_copy(app, *frame, *link, *id, live->signatures); !stored)
    return std::unexpected(stored.error());
  return document_agreement_state(app, frame->business_id, frame->token, document_id, false);
}

// Reading needs only the gates; the document is not loaded into a frame first, since
// document_agreement_state is given its id.
CommandResult cmd_document_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& document_id = text_arg_at(args, 0);
  auto gate = agreement_gate_token(*app);
  if (!gate) return command_error(gate.error());
  return agreement_answer(document_agreement_state(*app, gate->first, gate->second, document_id, true));
}

// The patch is handed on unchecked here; save_document_agreement refuses one that is not an object
// before it writes.
CommandResult cmd_save_document_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return agreement_answer(save_document_agreement(*app, text_arg_at(args, 0), args.at(1)));
}

CommandResult cmd_send_document_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return agreement_answer(send_document_agreement(*app, text_arg_at(args, 0), text_arg_at(args, 1),
                                                  optional_text_arg(args, 2)));
}

CommandResult cmd_share_document_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  std::optional<std::int64_t> witness;
  // A missing or null second argument means the customers' link, while 0 means the first witness,
  // so the two must not be merged into one default.
  if (args.has(1) && !args.at(1).is_null()) witness = args.at(1).get<std::int64_t>();
  return agreement_answer(share_document_agreement(*app, text_arg_at(args, 0), witness));
}

CommandResult cmd_amend_document_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return agreement_answer(amend_document_agreement(*app, text_arg_at(args, 0)));
}

CommandResult cmd_reset_document_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return agreement_answer(reset_document_agreement(*app, text_arg_at(args, 0)));
}

}  // namespace pos
