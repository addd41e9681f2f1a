/*
 * Scripts the two document number procedures over one shared set of counters, kept by business and
 * prefix. Issuing raises a counter under the lock and formats the result; previewing reads the
 * same counter under the same lock and leaves its value alone. The handlers share ownership of the
 * counters with the caller.
 */
#include "tests/support/fake_cloud_documents.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace pos::test {

struct DocumentNumbers {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::uint64_t> last;
};

namespace {

FakeReply number_refusal(const std::string& message) { return FakeReply{400, Json{{"message", message}}}; }

// The result points into `body`, so the parsed body must outlive it. An empty string still counts
// as given.
const std::string* text_param(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::shared_ptr<DocumentNumbers> serve_document_numbers(FakeCloud& cloud) {
  auto numbers = std::make_shared<DocumentNumbers>();
  cloud.on_rpc("next_invoice_document_number", [numbers](const FakeRequest& req) {
    const Json body = req.json();
    const std::string* business = text_param(body, "p_business_id");
    const std::string* prefix = text_param(body, "p_prefix");
    if (!business || !prefix) return number_refusal("p_business_id and p_prefix are required");
    std::lock_guard lock(numbers->mutex);
    // A series not seen before starts at zero in the map, so "INV" first gives "INV-0001"; past
    // 9999 the text grows to "INV-10000".
    const std::uint64_t n = ++numbers->last[{*business, *prefix}];
    return FakeReply{200, Json(fmt::format("{}-{:04}", *prefix, n))};
  });
  cloud.on_rpc("preview_document_number", [numbers](const FakeRequest& req) {
    const Json body = req.json();
    const std::string* business = text_param(body, "p_business_id");
    if (!business) return number_refusal("p_business_id is required");
    const std::string* given = text_param(body, "p_prefix");
    const std::string prefix = given ? *given : (text_param(body, "p_kind") && *text_param(body, "p_kind") == "quote"
                                                     ? "QUO"
                                                     : "INV");
    const auto start = body.find("p_start");
    std::uint64_t n = 0;
    {
      std::lock_guard lock(numbers->mutex);
      n = numbers->last[{*business, prefix}] + 1;
    }
    // Can only raise the number: with 7 issued, a start of 5 leaves 8 and one of 20 gives 20. A
    // negative or non-integer start is ignored.
    if (start != body.end() && start->is_number_unsigned()) n = std::max(n, start->get<std::uint64_t>());
    return FakeReply{200, Json(fmt::format("{}-{:04}", prefix, n))};
  });
  return numbers;
}

}  // namespace pos::test
