#include "app/img/photo_cache.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "core/pickers/picture_pickers.hpp"
#include "core/store/rows.hpp"
#include "core/util/log.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

std::atomic<bool> pass_running{false};

}  // namespace

std::vector<std::string> wanted_photos(App& app, const std::string& business_id) {
  std::vector<Json> rows;
  {
    // On a reader: the pass starts as the business opens, and a walk of every product (a
    // hundred thousand took 100 ms) held on the store's lock held up the till's first sale.
    const ReadGuard db = read_db(*app.store);
    auto read = select_rows(*db, "cloud_products",
                            "business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND "
                            "json_extract(data, '$.image') LIKE 'http%'",
                            {business_id}, "id", kEveryRow, 0);
    if (read) rows = std::move(*read);
  }
  return collect(photos_to_cache(app.data_dir, rows));
}

PhotoPass cache_product_photos(App& app, const PictureFetcher& fetch) {
  PhotoPass pass;
  const auto business = app.business_id();
  if (!business || !app.store) return pass;
  const auto wanted = wanted_photos(app, *business);
  if (wanted.empty()) return pass;
  pass.wanted = wanted.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> got{0};
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        for (std::size_t k; (k = next.fetch_add(1)) < wanted.size();) {
          if (fetch(app.data_dir, wanted[k])) ++got;
        }
      });
    }
  }
  pass.got = got.load();
  log_info("radidev_pos::images", "product photos kept for offline use wanted={} got={}", pass.wanted, pass.got);
  return pass;
}

bool start_photo_cache_once(Runtime& runtime, std::shared_ptr<App> app, PictureFetcher fetch) {
  if (pass_running.exchange(true)) return false;
  // The mark goes with the task: cleared when the pass ends, and also when a runtime that is
  // stopping drops the task unrun, so no later pass is refused for good.
  struct PhotoPassMark {
    ~PhotoPassMark() { pass_running = false; }
  };
  auto mark = std::make_shared<PhotoPassMark>();
  runtime.post([app = std::move(app), fetch = std::move(fetch), mark = std::move(mark)] { cache_product_photos(*app, fetch); });
  return true;
}

bool photo_pass_running() { return pass_running.load(); }

}  // namespace pos
