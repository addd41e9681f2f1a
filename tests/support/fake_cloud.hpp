#pragma once
// FakeCloud: the hosted cloud backend as a test double, served over real HTTP on 127.0.0.1 with a
// port the system chooses. It answers sign-in (password, refresh with rotation, a just-used
// refresh token taken again for ten seconds by the cloud's clock as the hosted service does, PKCE, identity
// linking, sign-out by scope, sign-up with its e-mailed code and resend, the user record with its
// identities, password change, unlinking), the password-reset function (the key alone reaches
// it), REST tables with the filter subset the program uses, limit/offset or
// "Range: a-b" paging answered with Content-Range, upserts,
// scripted procedures and server functions, storage uploads; it logs every request and injects
// faults (a status, a delay, "apply, then drop the answer").
// Like the hosted service it answers at most 1,000 rows a read, sorts nulls last going up and
// first going down, and leaves rows whose column is null out of every filter but "is".
// It is as strict as the backend it stands for: REST, procedures and functions need a signed-in
// user's bearer token, and every row written through REST gets `updated_at` from the cloud's own
// clock (as the backend's update trigger does), whatever the till sent. It keeps each product's
// `stock` as the backend does: a new stock movement moves it by its `quantity_change`; a `stock`
// sent on a product it already holds is not taken. Batches likewise: a new movement moves each
// batch of its "batch_changes" by that change; a `quantity` sent on a batch it holds is not taken.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/client/cloud_error.hpp"
#include "cloud/http/http_client.hpp"
#include "core/json/json.hpp"
#include "core/util/clock.hpp"

namespace pos::test {

class LocalHttpServer;

// One part of a multipart/form-data body as the server read it.
struct FakeFormPart {
  std::string name;
  std::string value;  // a file's bytes or a field's text
  std::string file_name;
  std::string content_type;
};

struct FakeRequest {
  std::string method;
  std::string path;                                // decoded path, without the query
  std::string target;                              // the path and raw query as sent
  std::multimap<std::string, std::string> params;  // query parameters, decoded
  HttpHeaders headers;
  std::string body;
  std::vector<FakeFormPart> form;  // the parts of a multipart/form-data body (the body is then empty)

  std::string header(std::string_view name) const;
  const FakeFormPart* part(const std::string& name) const;  // the first part of that name
  std::string param(const std::string& name) const;  // the first value, or empty
  Json json() const;                                 // the body as JSON, null when it is not
};

struct FakeReply {
  int status = 200;
  Json body;             // written as JSON unless `raw` is set; null writes no body
  std::optional<std::string> raw;
  HttpHeaders headers;
};

struct StoredObject {
  std::string bytes;
  std::string content_type;
  HttpHeaders headers;
};

class FakeCloud {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string url(const std::string& path = "") const;
  int port() const;
  // The same cloud behind a relay that lets a PostgREST "Range: 0-999" header through (the HTTP
  // library itself refuses any Range that is not "bytes="). Started on first use.
  std::string range_url();
  // The cloud's clock: the system clock by default. It gives the Date header of every answer and
  // the `updated_at` stamp of every row written. The caller keeps `c` alive; nullptr restores.
  void use_clock(const Clock* c);
  // The cloud's time now as its rows carry it ("2024-05-01T10:00:00.000000+00:00").
  std::string stamp() const;
  // The Date header of every answer: the cloud's clock (default) or a fixed text.
  void set_date_header(std::optional<std::string> value);
  // The next `times` answers to `path_prefix` carry no Date header.
  void omit_date_next(const std::string& path_prefix, int times = 1);
  static std::string anon_key() { return "fake-anon-key"; }
  // An address on 127.0.0.1 where nothing listens.
  static std::string closed_port_url();

  // Sign-in. A user made here has an "email" identity and was created now by the cloud's clock.
  std::string add_user(const std::string& email, const std::string& password, bool confirmed = true);
  // A user who signs in only with the provider ("google", "apple"): no password.
  std::string add_browser_user(const std::string& email, const std::string& provider);
  // Links another sign-in method; its identity id.
  std::string add_identity(const std::string& user_id, const std::string& provider);
  void set_identities(const std::string& user_id, std::vector<Json> identities);
  std::vector<Json> identities(const std::string& user_id) const;
  // The user's metadata as PUT /auth/v1/user with "data" left it.
  Json user_metadata(const std::string& user_id) const;
  void set_user_created_at(const std::string& user_id, TimePoint at);
  // Deletes the account as the cloud's account deletion does: its sessions can no longer be
  // refreshed; an access token already handed out verifies until it expires, and the user
  // record answers 403 "user_not_found" to it.
  void remove_user(const std::string& user_id);
  std::optional<std::string> user_by_email(const std::string& email) const;
  bool password_is(const std::string& user_id, const std::string& password) const;
  // Gives the user this password, as a change the user made elsewhere would.
  void set_password(const std::string& user_id, const std::string& password);
  // Sign-up waits for the e-mailed code (default) or signs the new user in at once.
  void set_signup_confirms(bool on);
  // The code e-mailed to an account waiting for confirmation; empty when none.
  std::string confirmation_code(const std::string& email) const;
  // Replaces that code (a test's own, easy to look for).
  void set_confirmation_code(const std::string& email, const std::string& code);
  // The messages the cloud has sent to an address or number: a sign-up code sent again, a password
  // reset e-mail, and those a scripted function notes with `note_sent`.
  void note_sent(const std::string& to);
  std::size_t sent_to(const std::string& to) const;
  void clear_sent();
  void set_token_lifetime(std::int64_t seconds);
  // A token answer as a password sign-in of `user_id` would give.
  Json issue_session(const std::string& user_id);
  bool access_token_valid(const std::string& token) const;
  // The user whose bearer token the request carries; none without a valid one.
  std::optional<std::string> caller_of(const FakeRequest& request) const;
  // The access token of a new signed-in user, for calls that only need someone signed in.
  std::string user_token();
  // Refresh requests answered with new tokens, and those refused.
  int refreshes_granted() const;
  int refreshes_refused() const;
  // Whose account the browser step of GET /auth/v1/authorize signs in.
  void set_browser_user(const std::string& user_id);
  // REST, procedures and functions answer 401 without a valid bearer token (on by default).
  void require_bearer(bool on);

  // The table's row rules refuse every change (on) or let them through again (off), as the
  // service answers it: a PATCH or DELETE reaches no row (asked for the representation, it answers
  // []); a POST, an upsert too, is refused with 403 and the database's code 42501.
  void refuse_changes(const std::string& table, bool on);
  // The most rows one answer holds (1000, as the hosted service is set up by default): a longer
  // read, whatever its limit or Range, gets that many.
  void set_max_rows(std::size_t rows);

  // Tables. `put_rows` and `edit_rows` are the test's own hands on the data: rows go in as given,
  // with no stamp (a procedure that changes rows stamps them itself with `stamp()`).
  void put_rows(const std::string& table, std::vector<Json> rows);
  std::vector<Json> rows(const std::string& table) const;
  // Changes a table in place under the cloud's lock (what a procedure does to its rows).
  void edit_rows(const std::string& table, const std::function<void(std::vector<Json>&)>& edit);
  // Embeds `name(...)` on `table`: rows of table `name` whose `foreign` equals the row's `local`
  // (an object when `single`, else an array).
  void relate(const std::string& table, const std::string& name, const std::string& local, const std::string& foreign,
              bool single);

  // No two rows of `table` may share a text in `column`: an insert that would repeat one is
  // refused whole with 409 and code 23505.
  void unique_column(const std::string& table, const std::string& column);

  // Scripted procedures and server functions. A function also answers the paths below its name
  // ("/functions/v1/name/more") unless a function has that longer name.
  void on_rpc(const std::string& name, Handler handler);
  void on_function(const std::string& name, Handler handler);

  // Signed read addresses: POST /storage/v1/object/sign/<bucket>/<path> from a signed-in caller
  // answers {"signedURL":"/object/sign/<bucket>/<path>?token=..."} for an object it keeps, 400
  // "Object not found" for one it does not; or whatever `handler` answers, once one is set.
  void on_storage_sign(Handler handler);

  // Uploads: PUT /storage/v1/object/<bucket>/<path> and signed addresses from `upload_url`.
  std::string upload_url(const std::string& key) const;
  std::optional<StoredObject> object(const std::string& key) const;
  // Keeps an object as a server function that stores files would.
  void put_object(const std::string& key, StoredObject object);
  // Removes an object; whether there was one.
  bool remove_object(const std::string& key);
  // Every object key, in order.
  std::vector<std::string> object_keys() const;
  // A signed read address of an object: GET answers its bytes (404 when there is none) without
  // the key or a bearer, as a storage signed address does.
  std::string download_url(const std::string& key) const;

  // The request log, oldest first.
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(const std::string& path_prefix) const;
  // Only those of one method ("PATCH"): the sync loop's reads of the same table pass unseen.
  std::vector<FakeRequest> requests_to(const std::string& path_prefix, const std::string& method) const;
  void clear_requests();

  // Faults for the next `times` requests whose path begins with `path_prefix` (one with a query,
  // "/rest/v1/cloud_customers?id=eq.c2", is matched against the request's path and query as sent).
  // `skip` lets that many matching requests through untouched first (a later page, a second row).
  void fail_next(const std::string& path_prefix, int status, std::string body, int times = 1, int skip = 0);
  // The same for the next request of one method ("PATCH"): a sync loop's reads of the same table
  // running beside the test pass untouched.
  void fail_next_of(const std::string& method, const std::string& path_prefix, int status, std::string body,
                    int skip = 0);
  void delay_next(const std::string& path_prefix, std::chrono::milliseconds delay, int times = 1, int skip = 0);
  // The answer is made from the rows as they are now, then held back for `delay`: what the caller
  // receives is older than the cloud by then. With `method` ("GET"), only requests of that method.
  void hold_answer_next(const std::string& path_prefix, std::chrono::milliseconds delay, int times = 1, int skip = 0,
                        const std::string& method = {});
  // The next request to `path_prefix` waits until `let_held_go`: before it is applied, or with
  // `after_apply` once its answer is made (the cloud has changed, the caller does not know yet).
  // `wait_for_held` is true once it waits. Held requests go when the cloud ends.
  void hold_next(const std::string& path_prefix, bool after_apply);
  // The same for a request of one method ("PATCH") only, after `skip` such requests went through
  // untouched: a till's second change of a row held, its reads and first change passing.
  void hold_next(const std::string& path_prefix, bool after_apply, const std::string& method, int skip);
  bool wait_for_held(std::chrono::milliseconds limit);
  void let_held_go();
  // The request is applied, then the connection is dropped before the answer's body; with
  // `method` ("PATCH") only requests of that method, so reads of the row pass untouched.
  void drop_after_apply(const std::string& path_prefix, int times = 1, const std::string& method = {});
  // Ends every fault still waiting for its request; how many wait.
  void clear_faults();
  std::size_t faults_waiting() const;
  // The ways an answer goes wrong once the request has been sent, as a hosted service and the
  // gateway in front of it answer: the connection dropped before the answer's body (`Dropped`),
  // a gateway's "504 Gateway Time-out" page (`GatewayPage`), a 500 after the write (`ServerError`:
  // a function's own error body, a proxy's bare text elsewhere) — each after the request was
  // applied — and a gateway's 503 page before anything was applied (`UnavailableBefore`).
  // `Withheld`: applied, then no answer until `let_held_go` (and then none: the connection is
  // dropped), for a caller that is killed while it waits; `wait_for_held` tells when it waits.
  enum class AnswerCut { Dropped, GatewayPage, ServerError, UnavailableBefore, Withheld };
  // The next `times` requests to `path_prefix` (of `method` only, when given; "write" for any
  // but GET and HEAD) meet `way`; `skip` lets that many through untouched first (a later step).
  void cut_answer(const std::string& path_prefix, AnswerCut way, int times = 1, const std::string& method = {},
                  int skip = 0);
  // The same with an answer of class `c` as the service at the request's path, or the gateway in
  // front of it, gives it (`classed_answer`): after the request was applied when that class can
  // come so, before it otherwise. `variant` picks among a class's bodies (the gateways' three
  // JSON sentences).
  void cut_answer_as(const std::string& path_prefix, AnswerClass c, int times = 1, const std::string& method = {},
                     int skip = 0, int variant = 0);
  struct ClassedAnswer {
    int status = 0;
    std::string body;
    std::string type;
    // Whether the request was applied before this answer: a gateway's answer, or a 5xx of a
    // server function (its work done before it failed), may come after it; a 4xx, or the REST or
    // sign-in service's own error (its statement rolled back), never.
    bool applied = false;
  };
  static ClassedAnswer classed_answer(AnswerClass c, const std::string& path, int variant = 0);
  // From now on, at random (seeded) among the requests whose path begins with `path_prefix`:
  // a share `fail` answered 503 without being applied, and a share `drop` of the writes (POST,
  // PATCH, DELETE) applied with their answer lost. Zero shares end it. The same seed gives the
  // same faults to the same requests: each request's roll is made from the seed, its method and
  // path and its place among the requests of that method and path, whatever the order in which
  // requests made side by side arrive.
  void random_faults(const std::string& path_prefix, double fail, double drop, std::uint64_t seed);
  // How many requests the random faults failed and how many answers they dropped.
  int random_failed() const;
  int random_dropped() const;
  // Whether every request is kept for `requests()` (on by default); a long run turns it off.
  void keep_request_log(bool on);

 private:
  struct State;
  FakeReply route(const FakeRequest& req);
  FakeReply auth(const FakeRequest& req);
  FakeReply rest(const FakeRequest& req, const std::string& table);

  class RangeRelay;
  std::unique_ptr<State> state_;
  std::unique_ptr<LocalHttpServer> server_;
  std::unique_ptr<RangeRelay> relay_;
};

}  // namespace pos::test
