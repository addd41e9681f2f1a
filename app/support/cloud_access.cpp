/*
 * Turns cloud requests into answers or readable sentences, and guards writes whose answer was lost
 * against being repeated. cloud_access_token supplies the token that the senders take. The guarded
 * writers share app.cloud->unconfirmed, which maps a key to an id or place: it is looked up before
 * sending, remembered when the outcome is unknown, and marked landed or forgotten once it is
 * settled. send_recording_call holds the central order of send, read back and decide, and
 * insert_row_for, send_making_call and send_changing_call give it different proofs that a write
 * stands.
 */
#include "app/support/cloud_access.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/push.hpp"
#include "core/numbering/local_series.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/sha256.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {
constexpr std::string_view kTarget = "radidev_pos::commands";
}  // namespace

// Checks the connection before the sign-in, so someone offline is told about the internet rather
// than the session. An app marked offline probes the cloud once before giving up, which lets a
// command through when the connection is back; without a sync link there is nothing to probe with.
Gate<std::string> cloud_access_token(const App& app) {
  if (!app_online(app)) {
    if (!app.sync_link || !app.sync_link->probe_cloud_health()) return std::unexpected(std::string(kNeedsInternet));
  }
  if (!app.cloud) return std::unexpected(cloud_error_message(CloudError::session_ended()));
  auto token = valid_access_token(*app.cloud);
  if (!token) return std::unexpected(cloud_error_message(token.error()));
  return std::move(*token);
}

std::string cloud_failure_sentence(const CloudError& e) {
  if (e.kind == CloudError::Kind::Unreachable || e.kind == CloudError::Kind::Other) {
    return cloud_error_message(CloudError::unreachable());
  }
  return cloud_error_message(e);
}

// An error that may have landed must not read as a plain failure, or the person would repeat a
// write that may already stand. The test therefore comes before cloud_failure_sentence, which
// folds unclassified errors into the unreachable message.
std::string cloud_write_failure_sentence(const CloudError& e) {
  if (may_have_landed(e)) return std::string(kRecordingNotConfirmed);
  return cloud_failure_sentence(e);
}

std::string cloud_call_failure_sentence(std::string_view method, const CloudError& e) {
  return method == "GET" ? cloud_failure_sentence(e) : cloud_write_failure_sentence(e);
}

// A path that failed to build is reported here and nothing is sent. A plain table insert with an
// object or array body goes through insert_rows_once; other calls are sent as they stand, and a
// lost answer is only reported, not remembered here.
Gate<Json> send_cloud_call(const App& app, std::string_view method, const CloudResult<std::string>& path,
                           std::string_view token, const Json& body, std::string_view prefer) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  if (plain_table_insert(method, *path, prefer) && (body.is_object() || body.is_array())) {
    auto inserted = insert_rows_once(*app.cloud, token, *path, body, prefer);
    if (!inserted) return std::unexpected(cloud_write_failure_sentence(inserted.error()));
    return std::move(*inserted);
  }
  auto req = cloud_request(*app.cloud, method, *path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  if (!body.is_null()) req.json(body);
  auto answer = send_cloud_json(req);
  if (!answer) return std::unexpected(cloud_call_failure_sentence(method, answer.error()));
  return std::move(*answer);
}

// A read whose arguments travel in a POST body. It chooses the read wording itself, because
// cloud_call_failure_sentence would take the POST for a write.
Gate<Json> send_cloud_read(const App& app, const CloudResult<std::string>& path, std::string_view token, const Json& body) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto req = cloud_request(*app.cloud, "POST", *path, token);
  req.reading().json(body);
  auto answer = send_cloud_json(req);
  if (!answer) return std::unexpected(cloud_failure_sentence(answer.error()));
  return std::move(*answer);
}

Gate<Json> send_cloud_insert(const App& app, const CloudResult<std::string>& path, std::string_view token,
                             const Json& rows, std::string_view asked, std::string_view prefer) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto inserted = insert_asked_rows_once(*app.cloud, token, *path, rows, asked, prefer);
  if (!inserted) return std::unexpected(cloud_write_failure_sentence(inserted.error()));
  return std::move(*inserted);
}

// The record step only hands the stored address back and cannot fail, so the place counts as
// landed as soon as the upload succeeds.
Gate<std::string> upload_public_file_once(const App& app, std::string_view token, std::string_view bytes,
                                          std::string_view asked, const StampedPlace& fresh,
                                          std::string_view content_type) {
  auto address = upload_then_record_once(app, token, bytes, asked, fresh, content_type,
                                         [](const std::string& stored) -> Gate<Json> { return Json(stored); });
  if (!address) return std::unexpected(std::move(address.error()));
  return address->get<std::string>();
}

Gate<StampedPlace> stamped_place_now(std::string_view business_id, std::string_view name, std::string_view extension) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  auto place = stamped_place(business_id, name, extension, ms);
  if (!place) return std::unexpected(cloud_error_message(place.error()));
  return std::move(*place);
}

// Stores the file, then lets record write what names it; record is not called if the upload
// failed. The key joins what was asked with the SHA-256 of the bytes, so the same request with the
// same file finds its earlier place, while a changed file goes to the fresh one.
Gate<Json> upload_then_record_once(const App& app, std::string_view token, std::string_view bytes,
                                   std::string_view asked, const StampedPlace& fresh, std::string_view content_type,
                                   const std::function<Gate<Json>(const std::string& address)>& record) {
  const std::string key = std::string(asked) + " " + sha256_hex(bytes);
  StampedPlace place = fresh;
  // The earlier attempt's place, kept as "<object path>\n<file name>".
  if (auto earlier = app.cloud->unconfirmed.id_for(key)) {
    if (const auto cut = earlier->find('\n'); cut != std::string::npos) {
      place = StampedPlace{earlier->substr(0, cut), earlier->substr(cut + 1)};
    }
  }
  const auto keep_place = [&] { app.cloud->unconfirmed.remember(key, place.object_path + "\n" + place.file_name); };
  const auto ahead = app.cloud->unconfirmed.sending(key, place.object_path + "\n" + place.file_name);
  auto address = upload_public_file(*app.cloud, token, bytes, place.object_path, place.file_name, content_type);
  if (!address) {
    if (may_have_landed(address.error())) keep_place();
    return std::unexpected(cloud_write_failure_sentence(address.error()));
  }
  // The file is stored: until what names it is recorded, a retry stores it here again, whatever
  // became of the record (its answer lost, or refused and asked again), so no second file is made.
  keep_place();
  auto recorded = record(*address);
  // Recorded, the place is held with the command's other landed writes until it answers done.
  if (recorded) app.cloud->unconfirmed.landed(key, place.object_path + "\n" + place.file_name);
  return recorded;
}

// Sends to a place the cloud hands out, reusing it across attempts. Success marks the place landed
// and a lost answer remembers it; a refusal keeps it the first time and drops it the second. For
// example, attempt one is refused at place A and A is kept; attempt two goes to A and is refused
// too, so A is forgotten and attempt three calls ask again.
Gate<Json> send_to_given_place_once(const App& app, std::string_view asked,
                                    const std::function<CloudResult<std::string>()>& ask,
                                    const std::function<CloudResult<Json>(const std::string& place)>& send) {
  const std::string key = "given place " + std::string(asked);
  std::string place;
  const auto earlier = app.cloud->unconfirmed.id_for(key);
  if (earlier) {
    place = *earlier;
  } else {
    // A place is only an address to send to: asking for one stores nothing, so a lost answer here
    // is a failed read and the retry asks again.
    auto given = ask();
    if (!given) return std::unexpected(cloud_failure_sentence(given.error()));
    place = std::move(*given);
  }
  const auto ahead = app.cloud->unconfirmed.sending(key, place);
  auto sent = send(place);
  if (sent) {
    app.cloud->unconfirmed.landed(key, place);
    return std::move(*sent);
  }
  if (may_have_landed(sent.error())) {
    app.cloud->unconfirmed.remember(key, place);
  } else if (!earlier) {
    // Refused at a later step (the file's confirmation), the file sent to the place may stand:
    // the retry sends it there again, never to a second place.
    app.cloud->unconfirmed.landed(key, place);
  } else {
    // Refused again at the same place: the next attempt asks for a new one.
    app.cloud->unconfirmed.forget(key);
  }
  return std::unexpected(cloud_write_failure_sentence(sent.error()));
}

// Tells a first attempt from a retry: a key with a remembered id gives that id back with retried
// set, otherwise a new id is made. Nothing is stored here; the senders update the memory as the
// outcome becomes known.
RecordingRetry recording_retry(const App& app, std::string key) {
  if (auto earlier = app.cloud->unconfirmed.id_for(key)) return RecordingRetry{std::move(key), std::move(*earlier), true};
  return RecordingRetry{std::move(key), new_id(), false};
}

Gate<Json> send_recording_call(const App& app, std::string_view method, const CloudResult<std::string>& path,
                               std::string_view token, const Json& body, std::string_view prefer,
                               const std::function<CloudResult<RecordingReadBack>()>& read_back,
                               const RecordingRetry* retry) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  const auto send = [&] {
    auto req = cloud_request(*app.cloud, method, *path, token);
    if (!prefer.empty()) req.header("Prefer", prefer);
    if (!body.is_null()) req.json(body);
    return send_cloud_json(req);
  };
  return send_recording_call(app, *path, send, read_back, retry);
}

// Settles a write by its answer or, when that is lost, by read_back, which looks for the write in
// the cloud. With no retry given, a lost answer is still looked up, but nothing is remembered for
// a later attempt. A retry whose earlier attempt is not found is sent again under the same id.
Gate<Json> send_recording_call(const App& app, std::string_view what, const std::function<CloudResult<Json>()>& send,
                               const std::function<CloudResult<RecordingReadBack>()>& read_back,
                               const RecordingRetry* retry) {
  // The retry of an attempt whose answer never came: that attempt may have landed since.
  if (retry && retry->retried) {
    auto found = read_back();
    if (found && found->recorded) {
      log_info(kTarget, "a retried recording call was already in the cloud: {}", what);
      app.cloud->unconfirmed.landed(retry->key, retry->id);
      return std::move(found->answer);
    }
    // What the earlier attempt left could not be read: sent again it could be recorded twice, so
    // it stays unknown until a look succeeds.
    if (!found) {
      log_warn(kTarget, "a retried recording call was not sent: the look for the earlier attempt failed: {}", what);
      return std::unexpected(std::string(kRecordingNotConfirmed));
    }
  }
  // Held in a named variable so that what sending returns lives through the send and the read
  // back; a bare temporary would be destroyed before the call went out.
  const auto ahead = app.cloud->unconfirmed.sending(retry ? retry->key : std::string(), retry ? retry->id : std::string());
  auto answer = send();
  const auto settled = [&] {
    if (retry) app.cloud->unconfirmed.forget(retry->key);
  };
  const auto landed = [&] {
    if (retry) app.cloud->unconfirmed.landed(retry->key, retry->id);
  };
  if (answer) {
    landed();
    return std::move(*answer);
  }
  // A refusal is an answer, and a connection never made sent nothing: nothing was recorded.
  // Otherwise the request may have reached the cloud and been applied, so what it holds decides.
  if (!may_have_landed(answer.error())) {
    settled();
    return std::unexpected(cloud_failure_sentence(answer.error()));
  }
  auto found = read_back();
  if (found && found->recorded) {
    log_info(kTarget, "a recording call's answer was lost; the cloud holds it: {}", what);
    landed();
    return std::move(found->answer);
  }
  // A request whose time ran out may still land after this read: nothing is called not recorded,
  // and its retry carries the same id.
  if (retry) app.cloud->unconfirmed.remember(retry->key, retry->id);
  if (!found) {
    log_warn(kTarget, "a recording call's answer was lost and the read after it failed: {}", what);
    return std::unexpected(std::string(kRecordingNotConfirmed));
  }
  // The look worked and found nothing. If the request can no longer arrive, a plain failure is
  // reported, yet the id was remembered above, so a repeat with the same key still looks before it
  // sends.
  if (may_land_later(answer.error())) return std::unexpected(std::string(kRecordingNotConfirmed));
  return std::unexpected(cloud_failure_sentence(answer.error()));
}

// The id is chosen before the row exists and written into it, which makes the insert recognisable:
// one row under that id proves it landed. row_of runs only after the look for an earlier attempt,
// so no row is built when one already stands. The same request must come with the same key, since
// the key is what brings the id back.
Gate<Json> insert_row_for(const App& app, std::string_view token, std::string_view table, std::string key,
                          const std::function<Gate<Json>()>& row_of, std::string_view columns) {
  const RecordingRetry retry = recording_retry(app, "insert " + std::string(table) + " " + key);
  const auto path = RestQuery::table(table).select(columns).eq("id", retry.id).build();
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  const auto read_back = [&]() -> CloudResult<RecordingReadBack> {
    auto found = send_cloud_json(cloud_request(*app.cloud, "GET", *path, token));
    if (!found) return std::unexpected(found.error());
    const bool there = found->is_array() && !found->empty();
    return RecordingReadBack{there, there ? std::move(*found) : Json()};
  };
  if (retry.retried) {
    auto found = read_back();
    if (found && found->recorded) {
      app.cloud->unconfirmed.landed(retry.key, retry.id);
      return std::move(found->answer);
    }
    // Not read: the earlier attempt stays unknown rather than sent again.
    if (!found) return std::unexpected(std::string(kRecordingNotConfirmed));
  }
  auto row = row_of();
  if (!row) return std::unexpected(std::move(row.error()));
  (*row)["id"] = retry.id;
  // Already looked for above: the call below is sent as a first attempt, its own loss remembered.
  const RecordingRetry sent{retry.key, retry.id, false};
  return send_recording_call(app, "POST", RestQuery::table(table).select(columns).build(), token, *row,
                             "return=representation", read_back, &sent);
}

// send_making_call, earlier_call_unconfirmed and earlier_call_settled must build the same key, or
// settling a call would miss the entry it left. Callers pass the bare key, without this prefix.
std::string making_call_key(std::string_view key) { return "make " + std::string(key); }

bool earlier_call_unconfirmed(const App& app, std::string_view key) {
  return app.cloud->unconfirmed.id_for(making_call_key(key)).has_value();
}

void earlier_call_settled(const App& app, std::string_view key) { app.cloud->unconfirmed.forget(making_call_key(key)); }

// For calls whose new row has no id known beforehand. The ids present before the first attempt are
// remembered, and a later look takes the first row whose id is not among them as the one made. A
// retry keeps the first attempt's list: reading it afresh would count a row that attempt had made
// as an old one.
Gate<Json> send_making_call(const App& app, std::string key, const std::function<CloudResult<Json>()>& send,
                            const std::function<CloudResult<std::vector<Json>>()>& made,
                            const std::function<Json(const Json&)>& found, bool sent_unread) {
  RecordingRetry retry = recording_retry(app, making_call_key(key));
  // The retry's id is the rows there before the first attempt, joined by commas.
  if (!retry.retried) {
    auto before = made();
    if (!before && sent_unread) {
      // Without the rows before, a lost answer cannot be settled: it stays unconfirmed.
      return send_recording_call(
          app, key, send, [&]() -> CloudResult<RecordingReadBack> { return std::unexpected(before.error()); }, nullptr);
    }
    if (!before) return std::unexpected(cloud_failure_sentence(before.error()));
    retry.id.clear();
    for (const auto& row : *before) retry.id += (retry.id.empty() ? "" : ",") + row.value("id", std::string());
  }
  const auto read_back = [&]() -> CloudResult<RecordingReadBack> {
    auto now = made();
    if (!now) return std::unexpected(now.error());
    for (const auto& row : *now) {
      const std::string id = row.value("id", std::string());
      // The commas on both sides force a whole-id match. With "a1,a2" remembered and a1, a2 and
      // a12 there now, ",a12," is not in ",a1,a2,", so a12 is the new row. Without them, a new a1
      // would be taken for part of an old a12.
      if (("," + retry.id + ",").find("," + id + ",") == std::string::npos) return RecordingReadBack{true, found(row)};
    }
    return RecordingReadBack{};
  };
  return send_recording_call(app, key, send, read_back, &retry);
}

// Treats a change to one row as the making of a new one, with the hash of its content as the id.
// If the row hashed to h1 before and h2 after, h2 is not in the list and the change counts as
// made; h1 again means it was not recorded. What row returns must stay the same between reads
// while nothing changes, or a change that was not applied would count as made.
Gate<Json> send_changing_call(const App& app, std::string key, const std::function<CloudResult<Json>()>& send,
                              const std::function<CloudResult<Json>()>& row,
                              const std::function<Json(const Json&)>& found) {
  // The row's state as one id, since what a retry remembers is ids: any change gives another.
  const auto state = [&]() -> CloudResult<std::vector<Json>> {
    auto now = row();
    if (!now) return std::unexpected(now.error());
    const std::string id = sha256_hex(dump_json(*now));
    return std::vector<Json>{Json{{"id", id}, {"row", std::move(*now)}}};
  };
  return send_making_call(app, std::move(key), send, state, [&](const Json& made) { return found(made["row"]); });
}

// Errors stay CloudError, the form send_making_call expects from made. Rows without a string id
// are dropped, because value("id", std::string()) there throws when the id is present but of
// another type.
CloudResult<std::vector<Json>> cloud_id_rows(const App& app, std::string_view token, const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  auto rows = send_cloud_json(cloud_request(*app.cloud, "GET", *path, token));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Json> out;
  for (auto& row : answer_rows(*rows)) {
    if (row.is_object() && row.value("id", Json()).is_string()) out.push_back(std::move(row));
  }
  return out;
}

Gate<std::vector<Json>> cloud_rows(const App& app, std::string_view token, const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto rows = setup_cloud_get(*app.cloud, token, *path);
  if (!rows) return std::unexpected(cloud_error_message(rows.error()));
  return std::move(*rows);
}

Gate<std::vector<Json>> cloud_all_rows(const App& app, std::string_view token, const CloudResult<std::string>& path,
                                       bool counted) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto rows = counted ? read_all_pages(cloud_page_reader(*app.cloud, std::string(token), false), *path,
                                       std::numeric_limits<std::size_t>::max(), true)
                      : cloud_get_all_pages(*app.cloud, token, *path);
  if (!rows) return std::unexpected(cloud_failure_sentence(rows.error()));
  return std::move(*rows);
}

// Filtering on the business as well as the id makes another business's id look like one that does
// not exist: both give an empty optional. A failed read is an error instead, so callers have to
// test both levels.
Gate<std::optional<Json>> business_row(const App& app, std::string_view token, std::string_view table,
                                       std::string_view business_id, std::string_view id, std::string_view columns) {
  auto rows = cloud_rows(app, token,
                         RestQuery::table(table).eq("business_id", business_id).eq("id", id).select(columns).limit(1).build());
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->front()));
}

// Every failure gives nullopt rather than a sentence, since document_number then draws a local
// number. Only a non-empty string is accepted: an answer of 17 or an empty text is logged and
// treated as no number.
std::optional<std::string> cloud_document_number(const App& app, std::string_view procedure, const Json& args) {
  if (!app_online(app) || !app.cloud) return std::nullopt;
  auto token = valid_access_token(*app.cloud);
  if (!token) return std::nullopt;
  // The short limit of procedure calls: a cloud that takes the connection and never answers must
  // not keep a cashier waiting for the client's whole-request limit.
  auto answer = cloud_rpc_json(*app.cloud, procedure, args, *token);
  if (answer) {
    if (answer->is_string() && !answer->get_ref<const std::string&>().empty()) {
      return answer->get<std::string>();
    }
    log_warn(kTarget, "unexpected number from the cloud: {} rpc={}", dump_json(*answer), procedure);
    return std::nullopt;
  }
  if (answer.error().kind == CloudError::Kind::Unreachable) {
    if (app.sync_link) app.sync_link->set_connectivity(false);
    return std::nullopt;
  }
  log_warn(kTarget, "the cloud would not give a number: {} rpc={}", cloud_error_log_text(answer.error()), procedure);
  return std::nullopt;
}

Gate<std::string> document_number(const App& app, std::string_view business_id, std::string_view procedure,
                                  const Json& args, std::string_view series) {
  if (auto n = cloud_document_number(app, procedure, args)) return std::move(*n);
  // The database is locked only after the cloud call has ended, so waiting on the network does not
  // hold up other users of the store.
  auto guard = lock_db(*app.store);
  auto local = next_local_number(*guard, business_id, series);
  if (!local) return std::unexpected(local.error().text);
  return std::move(*local);
}

Gate<std::vector<Json>> cloud_rows_of_ids(
    const App& app, std::string_view token, const std::vector<std::string>& ids,
    const std::function<CloudResult<std::string>(const std::vector<std::string>&)>& path_of, bool one_row_each) {
  if (ids.empty()) return std::vector<Json>{};
  auto rows = read_rows_of_ids(cloud_page_reader(*app.cloud, std::string(token), false), ids, path_of, one_row_each);
  if (!rows) return std::unexpected(cloud_failure_sentence(rows.error()));
  return std::move(*rows);
}

// For calls whose lost answer is not settled by a read back. With held given, the first retry is
// refused with that sentence and the memory cleared, so the attempt after it goes out. With held
// empty the retry is sent at once, and the result tells the caller that an earlier one may have
// gone out too.
Gate<UnrecordedSend> send_unrecorded_call(const App& app, std::string key, const std::function<CloudResult<Json>()>& send,
                                          std::string_view held) {
  key = "unrecorded " + key;
  const bool after_lost_answer = app.cloud->unconfirmed.id_for(key).has_value();
  if (after_lost_answer && !held.empty()) {
    // The key holds what the page asked (an address, a note): it stays out of the log.
    log_info(kTarget, "the retry of a call whose answer was lost was held back");
    app.cloud->unconfirmed.forget(key);
    return std::unexpected(std::string(held));
  }
  const auto ahead = app.cloud->unconfirmed.sending(key, "sent");
  auto answer = send();
  if (!answer) {
    if (may_have_landed(answer.error())) {
      app.cloud->unconfirmed.remember(key, "sent");
      return std::unexpected(std::string(kRecordingNotConfirmed));
    }
    app.cloud->unconfirmed.forget(key);
    return std::unexpected(cloud_failure_sentence(answer.error()));
  }
  app.cloud->unconfirmed.forget(key);
  return UnrecordedSend{std::move(*answer), after_lost_answer};
}

// Zero or less counts as one minute, so the sentence does not offer a wait of 0 minutes.
// words.look lands in mid-sentence in both wordings and has to read as an instruction there,
// without a capital or full stop.
std::string held_send_sentence(const HeldSend& words, long minutes, bool just_sent) {
  minutes = std::max(minutes, 1L);
  const std::string wait = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  const std::string what(words.message);
  if (just_sent) {
    return "The cloud did not confirm the " + what + ". It may already have gone out: " + std::string(words.look) +
           " before sending another. Another can be sent in " + wait + ".";
  }
  return "The last " + what + " may already have gone out: the cloud did not confirm it. Before sending another, " +
         std::string(words.look) + "; another can be sent in " + wait + ".";
}

// Where send_unrecorded_call holds back one retry, this holds back by time: an unknown outcome
// starts a wait of kSendHeldFor, and attempts within it are refused without restarting it. An
// error that cannot have landed starts no wait.
Gate<Json> send_held_back(const App& app, std::string key, const HeldSend& words,
                          const std::function<CloudResult<Json>()>& send) {
  key = "held send " + key;
  // Rounded up, so 61 seconds left reads as 2 minutes and the wait named does not end before the
  // hold does.
  const auto minutes_left = [](std::chrono::system_clock::duration left) {
    return static_cast<long>(std::chrono::ceil<std::chrono::minutes>(left).count());
  };
  if (const auto since = app.cloud->unconfirmed.remembered_at(key)) {
    const auto left = *since + kSendHeldFor - clock().now();
    if (left > std::chrono::system_clock::duration::zero()) {
      // The key holds an address: it stays out of the log.
      log_info(kTarget, "a send whose outcome is unknown was held back");
      return std::unexpected(held_send_sentence(words, minutes_left(left), false));
    }
    app.cloud->unconfirmed.forget(key);
  }
  const auto ahead = app.cloud->unconfirmed.sending(key, "sent");
  auto answer = send();
  if (!answer) {
    if (may_have_landed(answer.error())) {
      app.cloud->unconfirmed.remember(key, "sent");
      return std::unexpected(held_send_sentence(words, minutes_left(kSendHeldFor), true));
    }
    return std::unexpected(cloud_error_message(answer.error()));
  }
  return std::move(*answer);
}

}  // namespace pos
