/*
 * Puts a small CRM backend on the fake cloud: its tables, the relations from events to cards and
 * customers, two pipeline procedures and a file function. The procedures edit rows in place, and
 * moving a card takes its new status from the stage rows that creating a pipeline wrote. The file
 * function works on objects named by folder and path, and notes its requests in a CrmFiles shared
 * with the caller. The handlers keep a plain pointer to the cloud, which must outlive them.
 */
#include "tests/support/fake_crm.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

namespace pos::test {
namespace {

std::string crm_fake_text(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One counter serves all prefixes and all clouds in the process, so a pipeline with two stages may
// get "pl-1", "st-2" and "st-3". Tests should read ids back and not expect fixed numbers; the
// atomic keeps them distinct across threads.
std::string crm_fake_id(const char* prefix) {
  static std::atomic<unsigned long long> n{0};
  return std::string(prefix) + "-" + std::to_string(++n);
}

}  // namespace

// "/a/b.wav" and "a/b.wav" give the same key, "pipeline-recordings/a/b.wav". That is the key the
// file function below builds from the folder "pipeline-recordings" and a path without a leading
// slash.
std::string recording_object_key(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  return "pipeline-recordings/" + p;
}

std::shared_ptr<CrmFiles> serve_crm(FakeCloud& cloud) {
  auto files = std::make_shared<CrmFiles>();
  for (auto t : {"cloud_pipelines", "cloud_pipeline_stages", "cloud_pipeline_cards", "cloud_pipeline_card_links",
                 "cloud_crm_events"}) {
    cloud.put_rows(t, {});
  }
  // Touched only when there are no customers yet, so a test may fill them before this call.
  if (cloud.rows("cloud_customers").empty()) cloud.put_rows("cloud_customers", {});
  cloud.relate("cloud_crm_events", "cloud_pipeline_cards", "card_id", "id", true);
  cloud.relate("cloud_crm_events", "cloud_customers", "customer_id", "id", true);
  FakeCloud* c = &cloud;

  // Makes the pipeline, not archived, and its stages at positions 0, 1, 2 ... in order.
  cloud.on_rpc("pipeline_create_with_stages", [c](const FakeRequest& r) {
    const Json b = r.json();
    const std::string id = crm_fake_id("pl");
    const std::string business = crm_fake_text(b, "p_business_id");
    c->edit_rows("cloud_pipelines", [&](std::vector<Json>& rows) {
      // The row is built before push_back grows the list, so the first pipeline gets position 0.
      // The count covers the pipelines of all businesses.
      rows.push_back(Json{{"id", id}, {"business_id", business}, {"name", b.value("p_name", Json())},
                          {"description", b.value("p_description", Json())}, {"accent", b.value("p_accent", Json())},
                          {"position", static_cast<std::int64_t>(rows.size())}, {"is_archived", false}});
    });
    c->edit_rows("cloud_pipeline_stages", [&](std::vector<Json>& rows) {
      std::int64_t position = 0;
      for (const auto& s : b.value("p_stages", Json::array())) {
        rows.push_back(Json{{"id", crm_fake_id("st")}, {"business_id", business}, {"pipeline_id", id},
                            {"name", s.value("name", Json())}, {"kind", s.value("kind", Json())},
                            {"probability", s.value("probability", Json())}, {"position", position++}});
      }
    });
    return FakeReply{200, Json(id)};
  });

  // Puts the card on the stage; a won or lost stage closes it, an open one opens it again.
  cloud.on_rpc("pipeline_move_card", [c](const FakeRequest& r) {
    const Json b = r.json();
    const std::string card = crm_fake_text(b, "p_card_id");
    const std::string stage = crm_fake_text(b, "p_stage_id");
    // Stays "open" when the stage is unknown or has no text `kind`.
    std::string kind = "open";
    for (const auto& s : c->rows("cloud_pipeline_stages")) {
      if (crm_fake_text(s, "id") == stage && s.value("kind", Json()).is_string()) kind = s["kind"].get<std::string>();
    }
    const std::string stamp = c->stamp();
    c->edit_rows("cloud_pipeline_cards", [&](std::vector<Json>& rows) {
      for (auto& row : rows) {
        if (crm_fake_text(row, "id") != card) continue;
        row["stage_id"] = stage;
        // A missing or null `p_position` keeps the card's old position.
        if (b.contains("p_position") && !b["p_position"].is_null()) row["position"] = b["p_position"];
        row["stage_entered_at"] = stamp;
        row["status"] = kind;
        // Uses the same stamp as `stage_entered_at`, so a card closed by this move shows equal
        // times in both.
        row["closed_at"] = kind == "open" ? Json(nullptr) : Json(stamp);
      }
    });
    return FakeReply{204, Json(nullptr)};
  });

  // serve_sync_jobs scripts the same function name with other actions: there "upload-url" makes up
  // a key, here "put-url" uses the caller's path.
  cloud.on_function("retail-private-files", [c, files](const FakeRequest& r) {
    const Json b = r.json();
    {
      // Noted before the action is looked at, so refused requests are recorded too. The inner
      // block releases the lock before any call into the cloud.
      std::lock_guard lock(files->mutex);
      files->calls.push_back(b);
    }
    const std::string action = crm_fake_text(b, "action");
    const std::string key = crm_fake_text(b, "folder") + "/" + crm_fake_text(b, "path");
    if (action == "put-url") {
      return FakeReply{200, Json{{"uploadUrl", c->upload_url(key)},
                                 {"headers", {{"Content-Type", crm_fake_text(b, "contentType")}}},
                                 {"key", key}}};
    }
    if (action == "complete") return FakeReply{200, Json{{"success", true}}};
    if (action == "download-url") return FakeReply{200, Json{{"url", c->download_url(key)}}};
    if (action == "delete") {
      c->remove_object(key);
      return FakeReply{200, Json{{"success", true}}};
    }
    return FakeReply{400, Json{{"error", "unknown action"}}};
  });
  return files;
}

}  // namespace pos::test
