#pragma once
// Keeping a copy of every product photo of the open business in the picture cache, so the till
// still shows them offline. One pass at a time; four downloads at a time within a pass.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/img/picture_cache.hpp"

namespace pos {

struct App;
class Runtime;

// The photo addresses of the business's products that are public and not kept yet, in row order
// (at most 20000 products, deleted ones left out; duplicates stay).
std::vector<std::string> wanted_photos(App& app, const std::string& business_id);

struct PhotoPass {
  std::size_t wanted = 0;
  std::size_t got = 0;
};

// One pass over the open business's products; nothing without an open business.
PhotoPass cache_product_photos(App& app, const PictureFetcher& fetch);

// Starts a pass on the runtime unless one runs already; false when one was running.
bool start_photo_cache_once(Runtime& runtime, std::shared_ptr<App> app, PictureFetcher fetch);
// Whether a pass is under way (process-wide).
bool photo_pass_running();

}  // namespace pos
