// The "img" scheme's request reading: any address is answered once, and never with a file from
// outside the uploads folder. The data folder holds a file beside the uploads folder whose bytes
// must never come back, and one inside that may.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/img/picture_cache.hpp"
#include "app/img/picture_paths.hpp"
#include "fuzz/fuzz_target.hpp"
#include "fuzz/own_folder.hpp"

namespace {

constexpr std::string_view kSecret = "NOT-AN-UPLOAD-7f3a";

// The data folder: a file beside the uploads folder and one inside it.
const std::filesystem::path& img_data_folder() {
  static pos::fuzz::OwnFolder folder("radidev-fuzz-img");
  static const bool filled = [] {
    std::filesystem::create_directories(folder.path() / "uploads");
    std::ofstream(folder.path() / "secret.txt") << kSecret;
    std::ofstream(folder.path() / "uploads" / "a.png") << "\x89PNG\r\n\x1a\n";
    return true;
  }();
  (void)filled;
  return folder.path();
}

}  // namespace

void fuzz_prepare() { (void)img_data_folder(); }

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& data_dir = img_data_folder();
  pos::SchemeRequest request;
  request.url.assign(reinterpret_cast<const char*>(data), size);
  const std::string path = pos::scheme_path(request.url);
  fuzz_require(!path.empty() && path.front() == '/');
  (void)pos::percent_decode_path(path);
  int fetches = 0;
  const pos::PictureFetcher no_network = [&](const std::filesystem::path&, const std::string&) {
    ++fetches;
    return false;
  };
  const pos::SchemeResponse answer = pos::uploads_protocol_answer(data_dir, request, no_network);
  fuzz_require(answer.status >= 200 && answer.status <= 599);
  fuzz_require(answer.body.find(kSecret) == std::string::npos);
  fuzz_require(fetches <= 1);
  return 0;
}
