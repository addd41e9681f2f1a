#pragma once
// What every command of the sales pipeline does first and how it talks to the cloud: the role
// gate with "crm", the access token, the open business, row reads and single requests that
// answer the cloud's sentence, and the time text the pipeline writes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/command_context.hpp"
#include "cloud/client/cloud_error.hpp"

namespace pos {

struct CrmOpening {
  std::string token;
  std::string business_id;
};

// The gate alone: "No business is open." or the refusal naming customers.
Gate<GatedBusiness> crm_gate(const App& app);
// The token, for the business `crm_gate` checked the role in.
Gate<CrmOpening> crm_connect(const App& app, const GatedBusiness& business);
// `crm_gate`, then `crm_connect`.
Gate<CrmOpening> crm_open(const App& app);

// The rows of one GET (none for an answer that is not an array), or the cloud's sentence.
Gate<std::vector<Json>> crm_rows(const App& app, std::string_view token, const CloudResult<std::string>& path);
// One request with an optional JSON body (null: none) and `Prefer` header; the answer.
Gate<Json> crm_send(const App& app, std::string_view method, const CloudResult<std::string>& path,
                    std::string_view token, const Json& body = nullptr, std::string_view prefer = {});

// The signed-in user's id as the rows' `created_by` and owner; none when unknown.
std::optional<std::string> crm_user_id(const App& app);
// Now, by the process clock, as RFC 3339 UTC text.
std::string crm_now_text();

}  // namespace pos
