// Product photos carried up to the cloud's file storage, and file addresses handed back to the
// storage cleanup once nothing uses them.
#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"
#include "cloud/jobs/staged_files.hpp"
#include "core/images/pending_photos.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/ids.hpp"

namespace pos::jobs {
namespace {

// The photo is sent as a JPEG whatever its file says: the photo command already converted it.
constexpr std::string_view kPhotoType = "image/jpeg";

// Whether the product still waits for this job's photo: its pending mark holds the name the photo
// command gave the staged file. A photo taken off clears the mark and a newer photo replaces it;
// either way this job's file is no longer the product's.
// Requires: `c` locked.
StoreResult<bool> photo_still_pending(Connection& c, std::string_view product_id, const std::string& file) {
  auto mark = meta_get(c, pending_photo_key(product_id));
  if (!mark) return std::unexpected(mark.error());
  return *mark && **mark == std::filesystem::path(file).filename().string();
}

// None while the photo still waits; otherwise what the job comes to: done when the photo was
// replaced or taken off, tried again later when the mark cannot be read.
std::optional<JobOutcome> photo_gone(const JobContext& ctx, std::string_view product_id, const std::string& file) {
  auto g = lock_db(ctx.store);
  auto pending = photo_still_pending(*g, product_id, file);
  if (!pending) return JobOutcome::retry(pending.error().text);
  if (!*pending) return JobOutcome::done();
  return std::nullopt;
}

JobOutcome upload_product_photo(const JobContext& ctx, const JobRow& job) {
  const std::string file = payload_str(job.payload, "file");
  const std::string product_id = payload_str(job.payload, "productId");
  const std::string business_id = payload_str(job.payload, "businessId");

  auto staged = staged_file(data_dir_of(ctx), file);
  if (!staged && staged.error().kind == StagedFileProblem::Kind::Outside) return JobOutcome::failed(staged.error().text);
  // A photo replaced or taken off before its upload ran: nothing is sent or written.
  if (auto gone = photo_gone(ctx, product_id, file)) return *gone;
  auto bytes = staged ? read_whole_file(*staged) : std::unexpected(staged.error().text);
  if (!bytes) {
    // The command that replaced it deletes its file after it took the mark.
    if (auto gone = photo_gone(ctx, product_id, file)) return *gone;
    return JobOutcome::failed("the photo is no longer on this computer: " + bytes.error());
  }

  std::string name = std::filesystem::path(file).filename().string();
  if (name.empty()) name = "photo.jpg";
  auto upload = post_form(ctx, "zivavavede-upload-to-r2",
                          {FormPart{"file", std::move(*bytes), name, std::string(kPhotoType)},
                           FormPart{"path", "product-images/" + business_id + "/" + name, std::nullopt, std::nullopt},
                           FormPart{"contentType", std::string(kPhotoType), std::nullopt, std::nullopt}});
  if (auto* o = std::get_if<JobOutcome>(&upload)) return *o;
  const Json& answer = std::get<Json>(upload);
  const auto url = answer.is_object() ? answer.find("publicUrl") : answer.end();
  if (!answer.is_object() || url == answer.end() || !url->is_string()) {
    return JobOutcome::failed("the upload gave no address: " + dump_json(answer));
  }
  const std::string address = url->get<std::string>();

  // Taken off or replaced while the file went up: the product keeps what it has now.
  if (auto gone = photo_gone(ctx, product_id, file)) return *gone;
  auto patched = call(ctx, "PATCH", RestQuery::table("cloud_products").eq("id", product_id),
                      Json{{"image", address}, {"updated_at", now_text()}}, true);
  if (auto* o = std::get_if<JobOutcome>(&patched)) return *o;

  // The cloud row is right now; the local copies are only conveniences, so their failures pass.
  // A newer photo set in the meantime keeps its own mark for its own job.
  {
    auto g = lock_db(ctx.store);
    if (photo_still_pending(*g, product_id, file).value_or(false)) {
      (void)merge_row_local(*g, "cloud_products", product_id, Json{{"image", address}});
      (void)meta_delete(*g, pending_photo_key(product_id));
    }
  }
  // The photo is the cloud's now; no mark names the copy any more.
  std::error_code ec;
  std::filesystem::remove(*staged, ec);
  return JobOutcome::done();
}

JobOutcome release_files(const JobContext& ctx, const JobRow& job) {
  auto r = post(ctx, RestQuery::function("retail-storage-cleanup"),
                Json{{"action", "release"},
                     {"businessId", payload_str(job.payload, "businessId")},
                     {"urls", payload_value(job.payload, "urls", Json::array())}});
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

}  // namespace

void register_storage_jobs() {
  register_job_handler("upload_product_photo", upload_product_photo);
  register_job_handler("release_files", release_files);
}

}  // namespace pos::jobs
