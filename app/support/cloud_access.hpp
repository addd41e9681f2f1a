#pragma once
// How commands reach the cloud: the online gate with the bearer token, and document numbers from
// the cloud's number procedures with the till's local series when the cloud gives none.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/command_context.hpp"
#include "cloud/uploads/public_uploads.hpp"

namespace pos {

inline constexpr std::string_view kNeedsInternet = "This needs an internet connection.";

// A bearer token for a cloud-only command. Offline by the flag: one health probe first; no cloud
// gives "This needs an internet connection.". A session problem gives its display text.
Gate<std::string> cloud_access_token(const App& app);

// A direct call with the user's token: a body only when `body` is not null, a `Prefer` header
// only when `prefer` is not empty. The answer, or the cloud's sentence without its status. A POST
// that inserts rows into a table goes through `insert_rows_once`: a retry is the same rows. A
// write that got no answer is answered as `cloud_write_failure_sentence` says.
Gate<Json> send_cloud_call(const App& app, std::string_view method, const CloudResult<std::string>& path,
                           std::string_view token, const Json& body, std::string_view prefer = {});

// A public file stored under `fresh`, a place this computer picks anew for each attempt (a moment,
// a new id). `asked` (what the page asked for) with the file's bytes keys the retry of an attempt
// whose answer was lost to that attempt's place, so the file is stored there again instead of a
// second time. Its address, or the sentence of a failed write.
Gate<std::string> upload_public_file_once(const App& app, std::string_view token, std::string_view bytes,
                                          std::string_view asked, const StampedPlace& fresh,
                                          std::string_view content_type);
// The place under the business's assets `stamped_place` gives at this moment, the fresh place of
// an attempt of `upload_public_file_once`; the sentence of a name or extension it refuses.
Gate<StampedPlace> stamped_place_now(std::string_view business_id, std::string_view name, std::string_view extension);

// The same for a file whose address is then recorded by `record` (a row that names it, the
// settings that point to it): the attempt's place is kept until `record` has answered, so the
// retry of an answer lost at either step stores the file at that place again and records the
// same address, and no file of a lost attempt is left behind. `record`'s answer, or the sentence
// of the failed step.
Gate<Json> upload_then_record_once(const App& app, std::string_view token, std::string_view bytes,
                                   std::string_view asked, const StampedPlace& fresh, std::string_view content_type,
                                   const std::function<Gate<Json>(const std::string& address)>& record);

// A file sent to a place the cloud gives it (a signed address and the key the file will have):
// `ask` asks for a place, as text; `send` sends the file there and confirms it. The place of an
// attempt whose answer was lost while sending or confirming is kept under `asked` (what the page
// asked for, with what tells the file apart) for its retry, which sends the file to that place
// again rather than asking for a second one. `send`'s answer, or the sentence of the failed step.
Gate<Json> send_to_given_place_once(const App& app, std::string_view asked,
                                    const std::function<CloudResult<std::string>()>& ask,
                                    const std::function<CloudResult<Json>(const std::string& place)>& send);

// A POST that only reads (a report procedure, a lookup): sent marked `reading`, so a call that
// gets no answer is answered as a read that failed ("The cloud could not be reached").
Gate<Json> send_cloud_read(const App& app, const CloudResult<std::string>& path, std::string_view token, const Json& body);

// An insert of rows that carry what is worked out at sending (a moment, the next place in a list)
// through `insert_asked_rows_once`: `asked`, what the page asked for, makes a retry the same
// rows. The answer, or the sentence as for `send_cloud_call`.
Gate<Json> send_cloud_insert(const App& app, const CloudResult<std::string>& path, std::string_view token,
                             const Json& rows, std::string_view asked, std::string_view prefer = {});

// Calls that record money or make a billed row never record twice: when such a call's answer is
// lost on its way back, what the cloud holds is read before anything is answered.
inline constexpr std::string_view kRecordingNotConfirmed = kCloudNotConfirmed;

// The sentence of a failed call: the cloud's refusal in its words, the session's end, or "The
// cloud could not be reached" for a call that got no answer (the HTTP client's own text is never
// shown).
std::string cloud_failure_sentence(const CloudError& e);
// The same for a call that writes: where the request may have reached the cloud (a time-out once
// sent, an answer cut short) kRecordingNotConfirmed, "could not be reached" only where nothing was
// sent.
std::string cloud_write_failure_sentence(const CloudError& e);
// The sentence of a failed call of `method`: a GET reads, any other writes.
std::string cloud_call_failure_sentence(std::string_view method, const CloudError& e);

// A recording call's retry key: what the page asked for, and the id the call carries so that the
// cloud records it once. `id` is the id of the earlier attempt of the same `key` whose answer was
// lost (the retry that answer invited; `retried` then), else a new one.
struct RecordingRetry {
  std::string key;
  std::string id;
  bool retried = false;
};
RecordingRetry recording_retry(const App& app, std::string key);

// What a read after a lost answer found: whether the call took effect, and the answer that stands
// for the lost one when it did.
struct RecordingReadBack {
  bool recorded = false;
  Json answer;
};

// A call that records money or makes a billed row, sent once. Its answer; after a lost answer,
// `read_back`'s stand-in when the cloud has recorded it, "could not be reached" when it has not
// and the answer broke off, and kRecordingNotConfirmed when the time ran out (the request may
// still land) or the read fails too. With `retry`, a retry of an attempt whose answer was lost
// reads back first and is not sent again when the cloud holds it, and an attempt that ends
// unconfirmed is remembered for its retry.
Gate<Json> send_recording_call(const App& app, std::string_view method, const CloudResult<std::string>& path,
                               std::string_view token, const Json& body, std::string_view prefer,
                               const std::function<CloudResult<RecordingReadBack>()>& read_back,
                               const RecordingRetry* retry = nullptr);

// One row that a request of the page (`key`: what it asked for) adds to `table` ("cloud_x"),
// where attempts differ by what the cloud gives each one (a reference, a number): `row_of` makes
// the row, and it is sent with an id made here. The retry of an attempt whose answer was lost
// carries that attempt's id and looks for the row before anything is made again, so `row_of` is
// not asked again once the row is there. The stored rows' `columns` (an array) when found or
// answered.
Gate<Json> insert_row_for(const App& app, std::string_view token, std::string_view table, std::string key,
                          const std::function<Gate<Json>()>& row_of, std::string_view columns = "*");

// The same for a call made by `send` (a server function with answers of its own), `what` naming
// it in the log.
Gate<Json> send_recording_call(const App& app, std::string_view what, const std::function<CloudResult<Json>()>& send,
                               const std::function<CloudResult<RecordingReadBack>()>& read_back,
                               const RecordingRetry* retry);

// A call (`send`: a procedure or a server function) that makes a row this computer cannot name
// beforehand, sent once for what the page asked (`key`). `made` reads the rows such a call makes
// (the newest few that match what it was asked, each with its text `id`), first before the first
// attempt; after a lost answer, or on its retry, a matching row that was not there before is that
// attempt's work, answered by `found` of it instead of calling again. Other failures as
// `send_recording_call` answers them. With `sent_unread`, a call whose rows could not be read
// before is sent all the same, and its lost answer stays kRecordingNotConfirmed; without, that
// read's failure is the answer and nothing is sent.
Gate<Json> send_making_call(const App& app, std::string key, const std::function<CloudResult<Json>()>& send,
                            const std::function<CloudResult<std::vector<Json>>()>& made,
                            const std::function<Json(const Json&)>& found, bool sent_unread = false);
// A call (`send`: a procedure with rules of its own) that changes one row the cloud keeps in ways
// this computer cannot foretell, sent once for what the page asked (`key`). `row` reads that row
// (null when there is none): its state before the first attempt is remembered with the retry, and
// after a lost answer, or on its retry, a row changed since is that attempt's work, answered by
// `found` of the row as read. Other failures as `send_making_call` answers them.
// Whether the call of `key` (as given to `send_making_call` or `send_changing_call`) was sent by an
// earlier attempt whose outcome is still unknown: its answer lost, or the program stopped first.
bool earlier_call_unconfirmed(const App& app, std::string_view key);
// That call found done (what it does is there): nothing of it is kept any more.
void earlier_call_settled(const App& app, std::string_view key);
Gate<Json> send_changing_call(const App& app, std::string key, const std::function<CloudResult<Json>()>& send,
                              const std::function<CloudResult<Json>()>& row,
                              const std::function<Json(const Json&)>& found);
// The rows with a text `id` that one GET of `path` answers, in its order: what `made` reads.
CloudResult<std::vector<Json>> cloud_id_rows(const App& app, std::string_view token, const CloudResult<std::string>& path);

// The rows of one GET (none for an answer that is not an array), or the cloud's sentence.
Gate<std::vector<Json>> cloud_rows(const App& app, std::string_view token, const CloudResult<std::string>& path);
// Every row of a list (its rows carry their `id`), read by key past the cloud's row cap through
// `cloud_get_all_pages`, or the sentence of the failed read. With `counted` each page asks for the
// total left, so that a list of a few rows (a plan's guarantors) comes in one answer.
Gate<std::vector<Json>> cloud_all_rows(const App& app, std::string_view token, const CloudResult<std::string>& path,
                                       bool counted = false);
// The rows of known `ids` through `read_rows_of_ids` (a hundred ids a read, each read paged),
// `path_of` giving the read of a run of them; the sentence of the failed read. No ids, no request.
Gate<std::vector<Json>> cloud_rows_of_ids(
    const App& app, std::string_view token, const std::vector<std::string>& ids,
    const std::function<CloudResult<std::string>(const std::vector<std::string>&)>& path_of, bool one_row_each = true);

// The row of `table` with this id in the business (its `columns`), none when the business has no
// such row: the check before a write that names only the row.
Gate<std::optional<Json>> business_row(const App& app, std::string_view token, std::string_view table,
                                       std::string_view business_id, std::string_view id, std::string_view columns);

// The number the procedure gives as a non-empty JSON string, else none (offline, signed out,
// an error or any other answer). A call that finds no cloud marks the computer offline.
std::optional<std::string> cloud_document_number(const App& app, std::string_view procedure, const Json& args);

// The cloud's number, else the next number of the local `series` of the business.
Gate<std::string> document_number(const App& app, std::string_view business_id, std::string_view procedure,
                                  const Json& args, std::string_view series);

// What a call that leaves nothing this computer can read back answered, and whether it was the
// page's retry of an attempt whose answer was lost.
struct UnrecordedSend {
  Json answer;
  bool after_lost_answer = false;
};
// What the retry of an e-mail whose answer was lost is answered instead of sending it again.
inline constexpr std::string_view kEmailMayHaveGone =
    "That e-mail may already have gone out: the cloud did not confirm the last send. Ask the recipient, and "
    "send it again if it did not come.";
// A call whose work nothing in the cloud records where it could be read back, and that carries
// no key the cloud keeps (an e-mail sent, a code texted), made by `send` for what the page asked
// (`key`). Its answer; a refusal or a connection never made in the cloud's sentence. A lost answer
// is remembered for the page's retry and answered kRecordingNotConfirmed. That retry, with `held`
// given, is not sent: the earlier attempt may have done the work, so `held` is answered once and
// the next call sends. Without `held` the retry is sent, marked `after_lost_answer`.
Gate<UnrecordedSend> send_unrecorded_call(const App& app, std::string key, const std::function<CloudResult<Json>()>& send,
                                          std::string_view held = {});

// A message sent to a person (an e-mail, a text) through a service that takes no request key
// and keeps nothing this computer could look for: a second send is a second message. What is
// sent and where it lands, in the words of the sentences below.
struct HeldSend {
  std::string_view message;  // "e-mail", "test message"
  std::string_view look;     // where to look for it: "look in the mailbox (and its spam folder)"
};
inline constexpr HeldSend kHeldEmail{"e-mail", "look in the mailbox (and its spam folder)"};
inline constexpr HeldSend kHeldText{"text", "look at the phone"};
// How long the same send is held back after an outcome the cloud did not confirm: long enough for
// a message that went out to arrive, within the time an unconfirmed write is kept.
inline constexpr std::chrono::minutes kSendHeldFor{10};
// What a held-back send answers, `minutes` being the whole minutes (rounded up) before it may be
// sent again: right after the unknown outcome (`just_sent`), and on a retry inside the hold.
std::string held_send_sentence(const HeldSend& words, long minutes, bool just_sent);
// A send of such a message made by `send` for what the page asked (`key`: the command and the
// address or number). After an outcome the cloud did not confirm, the same send is not made again
// for kSendHeldFor, whether this program ran on or was started again: the retry is answered
// `held_send_sentence` with the minutes left. A refusal or a send that never went out holds
// nothing back and answers `cloud_error_message` of its error. `send`'s answer otherwise.
Gate<Json> send_held_back(const App& app, std::string key, const HeldSend& words,
                          const std::function<CloudResult<Json>()>& send);

}  // namespace pos
