// A file attached to an expense, a bill or a payment: read from the staging folder, uploaded to
// the store the payload names, recorded on its row, and the local copy removed.
#include <system_error>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/jobs/staged_files.hpp"

namespace pos::jobs {
namespace {

JobOutcome outcome_of(const CallResult& r) {
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

std::string answer_text(const CallResult& r, std::string_view key) {
  const Json& a = std::get<Json>(r);
  if (!a.is_object()) return {};
  auto it = a.find(std::string(key));
  return it != a.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_text(const CallResult& r, std::string_view key) {
  const Json& a = std::get<Json>(r);
  if (!a.is_object()) return false;
  auto it = a.find(std::string(key));
  return it != a.end() && it->is_string();
}

// The private store: an upload address first, the bytes there, then the confirmation. The
// stored address is the key the cloud chose.
std::variant<std::string, JobOutcome> to_private(const JobContext& ctx, const Json& p, const std::string& bytes) {
  const std::string folder = payload_str(p, "objectPath");
  const std::string business_id = payload_str(p, "businessId");
  auto start = post(ctx, RestQuery::function("retail-private-files"),
                    Json{{"action", "upload-url"},
                         {"businessId", business_id},
                         {"fileName", payload_name(p)},
                         {"bytes", bytes.size()},
                         {"folder", folder}});
  if (auto* o = std::get_if<JobOutcome>(&start)) return *o;
  if (!has_text(start, "uploadUrl") || !has_text(start, "key")) {
    return JobOutcome::failed("the upload could not be started: " + dump_json(std::get<Json>(start)));
  }
  const std::string key = answer_text(start, "key");
  if (!key.starts_with(folder + "/")) return JobOutcome::retry("the cloud cannot take " + folder + " files yet");

  std::string content_type = payload_str(p, "mime");
  if (const Json& a = std::get<Json>(start); a.contains("headers") && a["headers"].is_object()) {
    if (auto t = a["headers"].find("Content-Type"); t != a["headers"].end() && t->is_string()) {
      content_type = t->get<std::string>();
    }
  }
  auto put = plain_request(ctx.client, "PUT", answer_text(start, "uploadUrl"));
  put.header("Content-Type", content_type).body(bytes);
  if (auto o = outcome_of(job_request(std::move(put))); o.kind != JobOutcome::Kind::Done) return o;

  auto done = post(ctx, RestQuery::function("retail-private-files"),
                   Json{{"action", "complete"}, {"businessId", business_id}, {"key", key}});
  if (auto* o = std::get_if<JobOutcome>(&done)) return *o;
  return key;
}

std::variant<std::string, JobOutcome> to_r2(const JobContext& ctx, const Json& p, const std::string& bytes) {
  const std::string mime = payload_str(p, "mime");
  if (auto problem = mime_type_problem(mime)) return JobOutcome::failed(*problem);
  // The upload function folds "." and ".." steps too: such a path would land another place.
  const std::string object = payload_str(p, "objectPath");
  if (!valid_private_path(object)) return JobOutcome::failed("the job names no valid place for the file: " + object);
  auto r = post_form(ctx, "zivavavede-upload-to-r2",
                     {FormPart{"file", bytes, payload_name(p), mime},
                      FormPart{"path", object, std::nullopt, std::nullopt},
                      FormPart{"contentType", mime, std::nullopt, std::nullopt}});
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  if (!has_text(r, "publicUrl")) return JobOutcome::failed("the upload gave no address: " + dump_json(std::get<Json>(r)));
  return answer_text(r, "publicUrl");
}

std::variant<std::string, JobOutcome> to_bucket(const JobContext& ctx, const Json& p, const std::string& bytes) {
  const std::string object = payload_str(p, "objectPath");
  // A "." or ".." step would be folded away on the way and land the file elsewhere in storage.
  if (!valid_private_path(object)) return JobOutcome::failed("the job names no valid place for the file: " + object);
  auto request = cloud_request(ctx.client, "POST", "/storage/v1/object/expense-attachments/" + percent_encode_path(object),
                               ctx.access_token);
  request.header("Content-Type", payload_str(p, "mime")).header("x-upsert", "true").body(bytes);
  if (auto o = outcome_of(job_request(std::move(request))); o.kind != JobOutcome::Kind::Done) return o;
  return object;
}

}  // namespace

void register_attachment_job(AttachmentRecorder recorder) {
  register_job_handler("upload_attachment", [recorder](const JobContext& ctx, const JobRow& job) {
    const Json& p = job.payload;
    // Without a way to file it, the upload waits, and the staged copy with it.
    if (!recorder.readable || !recorder.record) {
      return JobOutcome::retry("attachments cannot be filed by this program yet");
    }
    const Json target = payload_value(p, "target", nullptr);
    if (target.is_null() || !recorder.readable(target)) {
      return JobOutcome::failed("the job does not say what the file is for");
    }
    auto staged = staged_file(data_dir_of(ctx), payload_str(p, "file"));
    if (!staged && staged.error().kind == StagedFileProblem::Kind::Outside) {
      return JobOutcome::failed(staged.error().text);
    }
    auto bytes = staged ? read_whole_file(*staged) : std::unexpected(staged.error().text);
    if (!bytes) return JobOutcome::failed("the file is no longer on this computer: " + bytes.error());

    const std::string storage = payload_str(p, "storage");
    auto stored = storage == "private" ? to_private(ctx, p, *bytes)
                  : storage == "r2"    ? to_r2(ctx, p, *bytes)
                                       : to_bucket(ctx, p, *bytes);
    if (auto* o = std::get_if<JobOutcome>(&stored)) return *o;

    {
      // The rows and their outbox entries land together or not at all: a row changed without its
      // entry would list the file, a rerun would take it as filed, and the next pull would drop it.
      auto g = lock_db(ctx.store);
      auto tx = Tx::begin(*g);
      if (!tx) return JobOutcome::failed(tx.error().text);
      auto recorded = recorder.record(*tx, payload_str(p, "businessId"), target,
                                      StoredAttachment{std::get<std::string>(stored), payload_name(p),
                                                       bytes->size(), payload_str(p, "mime")});
      if (!recorded) return JobOutcome::failed(recorded.error().text);
      if (auto committed = tx->commit(); !committed) return JobOutcome::failed(committed.error().text);
    }
    std::error_code ec;
    std::filesystem::remove(*staged, ec);  // a copy left behind costs only space
    return JobOutcome::done();
  });
}

}  // namespace pos::jobs

namespace pos {

AttachmentRecorder books_attachment_recorder() {
  AttachmentRecorder r;
  r.readable = [](const Json& target) { return deserialize_target(target).has_value(); };
  r.record = [](Tx& c, std::string_view business_id, const Json& target,
                const StoredAttachment& file) -> StoreResult<void> {
    auto read = deserialize_target(target);
    if (!read) return std::unexpected(other_error("the job does not say what the file is for"));
    auto recorded = record_attachment(c, business_id, *read, file);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return {};
  };
  return r;
}

}  // namespace pos
