#pragma once
// `CloudClient`: the one client of all cloud calls (address, key, HTTP client, credential store
// and the session slot), `cloud_request` that prepares every request, and the two send routines.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/auth/tokens.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/client/unconfirmed_writes.hpp"
#include "cloud/http/http_client.hpp"

namespace pos {

class CredentialStore;

// The signed-in session; its lock is held only to test, copy, replace or empty it, never across a
// request or a credential-store call. Every change gives the slot a new generation, so a writer
// of the credential store can tell whether what it keeps is still what the slot holds.
class SessionSlot {
 public:
  std::optional<Tokens> get() const;
  // The generation of `t` in the slot.
  std::uint64_t put(Tokens t);
  std::optional<Tokens> take();
  // Puts `next` in the slot only while it still holds the session renewed with `refresh_token`;
  // the generation of `next` when it did.
  std::optional<std::uint64_t> replace_if_current(std::string_view refresh_token, Tokens next);
  // Empties the slot only while it holds the session renewed with `refresh_token`; the generation
  // of the empty slot when it did.
  std::optional<std::uint64_t> take_if_current(std::string_view refresh_token);
  // Whether the slot is unchanged since the change that gave `generation`.
  bool holds_generation(std::uint64_t generation) const;

  // What became of the session that `refresh_token` renews: still held, renewed since (the held
  // tokens descend from it), or gone (signed out, or another sign-in holds the slot).
  struct Standing {
    enum class Kind { Current, Renewed, Gone };
    Kind kind = Kind::Gone;
    std::optional<Tokens> held;
  };
  Standing standing_of(std::string_view refresh_token) const;

 private:
  mutable std::mutex mutex_;
  std::optional<Tokens> tokens_;
  std::uint64_t generation_ = 0;
  // The refresh tokens the held session was renewed with, oldest first (a few, the newest kept).
  std::vector<std::string> renewed_from_;
};

// One refresh request at a time: callers that find the same session expiring join the refresh
// already under way (with rotation a second refresh of the same token ends the session); a caller
// of another session waits for it to end, then looks again at what the slot holds.
struct RefreshFlight {
  std::mutex mutex;
  std::string refresh_token;  // of the refresh under way; empty when none
  std::shared_future<CloudResult<Tokens>> result;
};

struct CloudClient {
  std::string base_url;  // no trailing "/"
  std::string anon_key;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<CredentialStore> credentials;  // where the session is kept between runs
  std::chrono::milliseconds request_timeout{60000};
  std::chrono::milliseconds connect_timeout{8000};
  // The whole-request limit of the calls that wait on slow cloud work (an invoice being read).
  // Atomic: a test shortens it on a running program while the command workers read it.
  std::atomic<std::chrono::milliseconds> reading_timeout{std::chrono::milliseconds(120000)};
  SessionSlot session;
  RefreshFlight refresh;
  // Orders the credential store's writes and removals: held across them (never together with the
  // slot's lock), so a sign-out's removal lands after a keep that was under way, and a keep whose
  // session was replaced or signed out meanwhile writes nothing.
  std::mutex kept_mutex;
  // Under kept_mutex: the last keep failed, so the credential store may still hold a refresh token
  // the cloud has rotated away; `keep_held_session` tries again.
  bool kept_behind = false;
  // The writes whose answer was lost, so the retry they invite carries the same id.
  mutable UnconfirmedWrites unconfirmed;
};

// A request prepared on the client's HTTP client, not yet sent. A problem found while building it
// (a header value that may not be sent) stays here and surfaces as Other when it is sent.
struct CloudRequest {
  std::shared_ptr<HttpClient> http;
  HttpRequest request;
  std::optional<std::string> problem;
  // A POST that only reads (a file read by the cloud, a search): its failure is a read's, never
  // "may already be recorded".
  bool reads_only = false;

  // Adds a header; values must be printable ASCII (tab allowed).
  CloudRequest& header(std::string_view name, std::string_view value);
  // Sets a JSON body with Content-Type application/json.
  CloudRequest& json(const Json& body);
  CloudRequest& body(std::string bytes);
  CloudRequest& reading();
  // Whether the request may change something in the cloud: any method but GET and HEAD, unless
  // marked `reading`.
  bool writes() const;
  // The raw answer, or the transport failure mapped to a CloudError; an answer outside 2xx and 4xx
  // that is no verdict of the service (`cloud_error_from_answer`) fails here too, as an unknown
  // outcome for a write.
  CloudResult<HttpResponse> send() const;
  // What a non-2xx answer to this request means (`cloud_error_from_answer`): every caller that
  // reads a failed answer itself takes its meaning from here.
  CloudError error_of(const HttpResponse& answer) const;
};

// `base_url` + `path` (nothing escaped here: paths come from RestQuery or fixed texts), with
// "apikey" always and "Authorization: Bearer <token>" when a token is given.
CloudRequest cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                           std::optional<std::string_view> access_token = std::nullopt);

// A PUT or other request to an outside address on the client's HTTP client, without the cloud's
// key or bearer (signed upload addresses).
CloudRequest plain_request(const CloudClient& client, std::string_view method, std::string url);

// Sends and reads the answer as JSON (null when a success body is empty or not JSON; a read's
// answer that is a list holding a row the reader refuses is refused in words naming it). Error
// texts without the status.
CloudResult<Json> cloud_send_json(const CloudRequest& request);
// The same, keeping "<status>: " in front of an error text.
CloudResult<Json> send_cloud_json(const CloudRequest& request);

// A success body as JSON, null when it is empty or not JSON.
Json json_or_null(std::string_view body);
// The success body of a read as JSON: null when empty or no JSON, refused in words naming the row
// when it is a list holding a row the reader refuses.
CloudResult<Json> read_answer_json(std::string_view body);

}  // namespace pos
