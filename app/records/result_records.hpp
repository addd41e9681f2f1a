#pragma once
// The answers many commands share, written in the fixed forms the front end reads: one page of a
// paged list, the local web shop's state, the phone status, the outcome of setting up a business,
// the linked sign-in methods and a queued e-mail. Each writer gives the compact JSON text of the
// answer, keys in the record's own order; a value the program holds as a map (a list row, the
// counts and facets) comes out in byte order of its keys, and a number that is not finite as
// null. The writers never fail: the JSON writer replaces invalid UTF-8 rather than refusing it.
//
// The other shared answers have their writers beside their records: `write_settings` (the till's
// settings), `update_status_response`, `auth_state_response`, `write_role_permissions`.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// One page of a paged list.
struct ListPage {
  std::vector<Json> rows;  // objects as the command built them
  std::int64_t total = 0;
  std::optional<std::map<std::string, std::int64_t>> counts;  // left out when none or empty
  std::optional<std::map<std::string, std::int64_t>> facets;  // left out when none or empty
  std::optional<double> sum;                                 // left out when none
};
// {"rows":[...],"total":n[,"counts":{...}][,"facets":{...}][,"sum":x]}
std::string write_list_page(const ListPage& page);

// The tunnel's last reported state.
struct TunnelStatus {
  std::string state;
  std::optional<std::string> url;
  std::optional<std::string> error;
};

// The web shop served from this computer, as the local-shop commands answer it.
struct LocalShopState {
  bool available = false;
  bool on = false;
  bool serving = false;
  std::string local_url;
  TunnelStatus tunnel;
  bool tunnel_found = false;
  std::optional<std::string> address;
  std::optional<std::string> domain;
  std::string cname_target;
};
// {available, on, serving, localUrl, tunnel: {state, url, error}, tunnelFound, address, domain,
// cnameTarget}; every key written, null for what is absent.
std::string write_local_shop_state(const LocalShopState& state);

struct PhoneStatus {
  std::string phone;
  bool verified = false;
};
std::string write_phone_status(const PhoneStatus& status);  // {phone, verified}

// What setting up a business answers: the sign-in state it leaves and the steps that failed.
struct SetupResult {
  AuthState auth;
  std::vector<std::string> warnings;
};
std::string write_setup_result(const SetupResult& result);  // {auth, warnings}

// Which sign-in methods the signed-in user has linked.
struct SignInMethods {
  bool google = false;
  bool apple = false;
  bool email = false;
};
std::string write_sign_ins(const SignInMethods& methods);  // {google, apple, email}

// The answer of the e-mail commands.
struct EmailQueued {
  bool queued = false;
  std::optional<std::int64_t> job_id;  // the job's number; written as null, never left out
};
std::string write_queued_email(const EmailQueued& queued);  // {queued, jobId}

}  // namespace pos
