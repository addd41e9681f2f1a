// FakeCloud in a process of its own, so that a program killed in a trial is killed alone and the
// cloud keeps what it was sent. It prints one line {"url":...} once it listens, then answers one
// JSON line per control line on its standard input, and ends at the end of its input:
//   {"op":"user","email":e,"password":p}          -> {"id":user id}
//   {"op":"session","user":id}                    -> a signed-in session's token answer
//   {"op":"put","table":t,"rows":[...]}           -> {}
//   {"op":"rows","table":t}                       -> {"rows":[...]}
//   {"op":"faults","fail":f,"drop":d,"seed":n}    -> {} (random faults on /rest/v1/)
//   {"op":"counts"}                               -> {"failed":n,"dropped":n}
//   {"op":"delay","path":p,"ms":n,"times":k}      -> {} (the next k requests under p wait n ms)
//   {"op":"hold","path":p,"ms":n,"times":k,"method":m}
//                                                 -> {} (the next k answers under p, of method m when
//                                                    given, made and then held back n ms)
//   {"op":"keep_log"}                             -> {} (the requests are kept from now on)
//   {"op":"requests","path":p,"method":m}         -> {"count":n} (kept requests under p of method m)
// The procedures a till day calls answer as the cloud would: order numbers from a counter, a
// document code per row, delivery numbers; the customer notices are taken. A product's stock moves
// with each new stock movement, as FakeCloud keeps it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_cloud.hpp"

using pos::Json;
using pos::test::FakeCloud;
using pos::test::FakeReply;
using pos::test::FakeRequest;

namespace {

Json control(FakeCloud& cloud, const Json& call) {
  const std::string op = call.value("op", std::string());
  if (op == "user") return {{"id", cloud.add_user(call.at("email"), call.at("password"))}};
  if (op == "session") return cloud.issue_session(call.at("user"));
  if (op == "put") {
    cloud.put_rows(call.at("table"), call.at("rows").get<std::vector<Json>>());
    return Json::object();
  }
  if (op == "rows") return {{"rows", cloud.rows(call.at("table"))}};
  if (op == "faults") {
    cloud.random_faults("/rest/v1/", call.value("fail", 0.0), call.value("drop", 0.0), call.value("seed", 1u));
    return Json::object();
  }
  if (op == "delay") {
    cloud.delay_next(call.at("path"), std::chrono::milliseconds(call.at("ms").get<int>()), call.value("times", 1));
    return Json::object();
  }
  if (op == "hold") {
    cloud.hold_answer_next(call.at("path"), std::chrono::milliseconds(call.at("ms").get<int>()), call.value("times", 1),
                           0, call.value("method", std::string()));
    return Json::object();
  }
  if (op == "keep_log") {
    cloud.keep_request_log(true);
    return Json::object();
  }
  if (op == "requests") {
    return {{"count", cloud.requests_to(call.at("path"), call.at("method")).size()}};
  }
  if (op == "counts") return {{"failed", cloud.random_failed()}, {"dropped", cloud.random_dropped()}};
  return {{"error", "unknown op " + op}};
}

}  // namespace

int main() {
  FakeCloud cloud;
  cloud.keep_request_log(false);
  std::atomic<int> orders{0}, deliveries{0};
  cloud.on_rpc("generate_pos_order_number",
               [&](const FakeRequest&) { return FakeReply{200, Json("POS-" + std::to_string(++orders))}; });
  cloud.on_rpc("generate_delivery_order_number",
               [&](const FakeRequest&) { return FakeReply{200, Json("DEL-" + std::to_string(++deliveries))}; });
  cloud.on_rpc("issue_document_code", [](const FakeRequest& req) {
    return FakeReply{200, Json("VC-" + req.json().value("p_ref_id", std::string("?")))};
  });
  cloud.on_function("retail-send-order-customer-notification",
                    [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
  std::cout << Json{{"url", cloud.range_url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    Json answer;
    try {
      answer = control(cloud, Json::parse(line));
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
